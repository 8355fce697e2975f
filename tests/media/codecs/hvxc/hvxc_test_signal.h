// Deterministic speech-like test signals for the HVXC tests: voiced
// stretches (a glottal pulse train through three formant resonators, with a
// gliding pitch) alternating with unvoiced noise and short pauses.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace hvxc_test {

inline std::vector<int16_t> SpeechLike(int frames, uint32_t seed, float f0 = 120.0f) {
  const size_t total = static_cast<size_t>(frames) * 160;
  std::vector<float> x(total);
  uint32_t r = seed * 2654435761u + 1u;
  auto noise = [&r]() {
    r = r * 1664525u + 1013904223u;
    return (static_cast<int32_t>(r >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
  };
  const float fs = 8000.0f;
  const float formants[3] = {650.0f + 37.0f * (seed % 5), 1150.0f + 53.0f * (seed % 7), 2500.0f};
  float y1[3] = {0}, y2[3] = {0};
  float phase = 0.0f;
  for (size_t n = 0; n < total; n++) {
    int seg = static_cast<int>(n / 2400);  // 0.3 s segments
    int kind = (seg + static_cast<int>(seed)) % 4;  // 0, 1 voiced, 2 unvoiced, 3 pause
    float t = static_cast<float>(n % 2400) / 2400.0f;
    float f = f0 * (1.0f + 0.15f * std::sin(6.2831853f * t));
    float e = 0.0f;
    if (kind <= 1) {
      phase += f / fs;
      if (phase >= 1.0f) {
        phase -= 1.0f;
        e = 1.0f;
      }
      e += 0.01f * noise();
    } else if (kind == 2) {
      e = 0.3f * noise();
    }
    float v = e;
    for (int k = 0; k < 3; k++) {
      float rr = std::exp(-3.14159265f * (80.0f + 40.0f * k) / fs);
      float c = 2.0f * rr * std::cos(6.2831853f * formants[k] / fs);
      float yk = v + c * y1[k] - rr * rr * y2[k];
      y2[k] = y1[k];
      y1[k] = yk;
      v = yk;
    }
    x[n] = kind == 3 ? 0.0f : v;
  }
  // Each segment at a speech level: voiced 3000, unvoiced 1000 RMS; pauses
  // hold faint noise.
  std::vector<int16_t> out(total);
  for (size_t s0 = 0; s0 < total; s0 += 2400) {
    size_t s1 = s0 + 2400 < total ? s0 + 2400 : total;
    double e2 = 0.0;
    for (size_t n = s0; n < s1; n++) e2 += x[n] * x[n];
    int kind = (static_cast<int>(s0 / 2400) + static_cast<int>(seed)) % 4;
    double target = kind <= 1 ? 3000.0 : (kind == 2 ? 1000.0 : 0.0);
    double g = e2 > 0.0 ? target / std::sqrt(e2 / (s1 - s0)) : 0.0;
    for (size_t n = s0; n < s1; n++) {
      double v = kind == 3 ? 6.0 * noise() : x[n] * g;
      if (v > 30000.0) v = 30000.0;
      if (v < -30000.0) v = -30000.0;
      out[n] = static_cast<int16_t>(v);
    }
  }
  return out;
}

}  // namespace hvxc_test
