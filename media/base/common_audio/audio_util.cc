#include "media/base/common_audio/audio_util.h"

namespace KovraRTC {

void S16ToFloat(const int16_t* src, size_t size, float* dest) {
  for (size_t i = 0; i < size; ++i) dest[i] = S16ToFloat(src[i]);
}

void FloatToS16(const float* src, size_t size, int16_t* dest) {
  for (size_t i = 0; i < size; ++i) dest[i] = FloatToS16(src[i]);
}

void FloatS16ToS16(const float* src, size_t size, int16_t* dest) {
  for (size_t i = 0; i < size; ++i) dest[i] = FloatS16ToS16(src[i]);
}

void SaturateAddS16(int16_t* accumulator, const int16_t* addend, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    int32_t sum = static_cast<int32_t>(accumulator[i]) + addend[i];
    if (sum > 32767) sum = 32767;
    if (sum < -32768) sum = -32768;
    accumulator[i] = static_cast<int16_t>(sum);
  }
}

}  // namespace KovraRTC
