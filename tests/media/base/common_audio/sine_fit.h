// Measures a sampled sine of known frequency: a least-squares fit of
// a cos(wn) + b sin(wn) + c gives its amplitude and phase, and everything the
// fit leaves over counts as noise and distortion.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace KovraRTC {
namespace test {

struct SineFit {
  double amplitude = 0;
  double phase = 0;  // of cos(w n + phase)
  double snr_db = 0;
};

inline SineFit FitSine(const std::vector<double>& x, size_t begin, size_t end,
                       double frequency_hz, double sample_rate_hz) {
  const double w = 2 * 3.14159265358979323846 * frequency_hz / sample_rate_hz;
  // Normal equations of the three basis functions.
  double m[3][3] = {{0}}, r[3] = {0};
  for (size_t n = begin; n < end; ++n) {
    const double basis[3] = {std::cos(w * n), std::sin(w * n), 1.0};
    for (int i = 0; i < 3; ++i) {
      r[i] += basis[i] * x[n];
      for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
    }
  }
  // Gaussian elimination on the 3x3 system.
  for (int i = 0; i < 3; ++i) {
    for (int k = i + 1; k < 3; ++k) {
      const double f = m[k][i] / m[i][i];
      for (int j = i; j < 3; ++j) m[k][j] -= f * m[i][j];
      r[k] -= f * r[i];
    }
  }
  double c[3];
  for (int i = 2; i >= 0; --i) {
    double s = r[i];
    for (int j = i + 1; j < 3; ++j) s -= m[i][j] * c[j];
    c[i] = s / m[i][i];
  }
  double signal = 0, noise = 0;
  for (size_t n = begin; n < end; ++n) {
    const double sine = c[0] * std::cos(w * n) + c[1] * std::sin(w * n);
    const double e = x[n] - sine - c[2];
    signal += sine * sine;
    noise += e * e;
  }
  SineFit fit;
  fit.amplitude = std::hypot(c[0], c[1]);
  // a cos + b sin = A cos(wn + phase) with phase = atan2(-b, a).
  fit.phase = std::atan2(-c[1], c[0]);
  fit.snr_db = 10 * std::log10(signal / (noise > 0 ? noise : 1e-300));
  return fit;
}

inline std::vector<int16_t> Sine(double frequency_hz, double sample_rate_hz,
                                 double amplitude, size_t count) {
  std::vector<int16_t> x(count);
  for (size_t n = 0; n < count; ++n) {
    x[n] = static_cast<int16_t>(std::lround(
        amplitude * std::sin(2 * 3.14159265358979323846 * frequency_hz * n /
                             sample_rate_hz)));
  }
  return x;
}

inline std::vector<double> ToDouble(const std::vector<int16_t>& x) {
  return std::vector<double>(x.begin(), x.end());
}

// Power of a signal over [begin, end) relative to full scale, in dB.
inline double PowerDbfs(const std::vector<double>& x, size_t begin, size_t end) {
  double sum = 0;
  for (size_t n = begin; n < end; ++n) sum += x[n] * x[n];
  const double mean = sum / (end - begin);
  // A full-scale sine has mean power 32767^2 / 2.
  return 10 * std::log10(mean / (32767.0 * 32767.0 / 2) + 1e-30);
}

}  // namespace test
}  // namespace KovraRTC
