// Sample helpers shared by the audio code: conversion between 16-bit and
// float samples, (de)interleaving and saturating addition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

// Sample k of channel c is interleaved[k * channels + c]. Zero or negative
// counts do nothing.
template <typename T>
void Deinterleave(const T* interleaved, int samples_per_channel, int channels,
                  T* const* deinterleaved) {
  if (samples_per_channel <= 0 || channels <= 0) return;
  for (int c = 0; c < channels; ++c) {
    T* channel = deinterleaved[c];
    int index = c;
    for (int k = 0; k < samples_per_channel; ++k) {
      channel[k] = interleaved[index];
      index += channels;
    }
  }
}

template <typename T>
void Interleave(const T* const* deinterleaved, int samples_per_channel,
                int channels, T* interleaved) {
  if (samples_per_channel <= 0 || channels <= 0) return;
  for (int c = 0; c < channels; ++c) {
    const T* channel = deinterleaved[c];
    int index = c;
    for (int k = 0; k < samples_per_channel; ++k) {
      interleaved[index] = channel[k];
      index += channels;
    }
  }
}

// Scales by 1/32767 above zero and 1/32768 otherwise so both ends reach
// exactly +1 and -1.
void S16ToFloat(const int16_t* src, size_t size, float* dest);
// Inverse of S16ToFloat with rounding half away from zero and saturation.
void FloatToS16(const float* src, size_t size, int16_t* dest);
// For floats already on the 16-bit scale.
void FloatS16ToS16(const float* src, size_t size, int16_t* dest);
// accumulator[i] += addend[i], clamped to the 16-bit range.
void SaturateAddS16(int16_t* accumulator, const int16_t* addend, size_t size);

inline float S16ToFloat(int16_t v) {
  return v > 0 ? v * (1.0f / 32767.0f) : v * (1.0f / 32768.0f);
}

inline int16_t FloatToS16(float v) {
  if (v > 0) return v >= 1 ? 32767 : static_cast<int16_t>(v * 32767 + 0.5f);
  return v <= -1 ? -32768 : static_cast<int16_t>(v * 32768 - 0.5f);
}

inline int16_t FloatS16ToS16(float v) {
  if (v > 0) return v >= 32766.5f ? 32767 : static_cast<int16_t>(v + 0.5f);
  return v <= -32767.5f ? -32768 : static_cast<int16_t>(v - 0.5f);
}

}  // namespace KovraRTC
