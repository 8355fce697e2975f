// Helpers of the audio processing tests: WAV fixtures read through sox,
// frames, and the measures the tests compare against.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "media/audio_common/audio_frame.h"
#include "tests/media/audio_file/audio_file_test_support.h"
#include "tests/support/test_paths.h"

namespace apm_test {

// The samples of a fixture WAV (interleaved), decoded by sox.
inline std::vector<int16_t> ReadFixture(const std::string& name) {
  const std::string& dir = kovra_test::FixtureDirectory();
  if (dir.empty()) return {};
  const std::string raw = dir + "/" + name + ".raw";
  int status = -1;
  kovra_test::RunCommand("sox '" + dir + "/" + name + "' -t raw -e signed -b 16 -L '" + raw + "'",
                         &status);
  if (status != 0) return {};
  return kovra_test::ReadRawS16(raw);
}

// The folder that a committed fixture script under tests/fixtures/audio/
// fills: made once per test program and script, removed when the program
// ends; empty when the script fails.
inline const std::string& ScriptFixtureDirectory(const std::string& script) {
  static std::map<std::string, std::string> dirs;
  auto it = dirs.find(script);
  if (it != dirs.end()) return it->second;
  char pattern[] = "/tmp/kovra_apm_fixtures_XXXXXX";
  const char* made = mkdtemp(pattern);
  std::string d = made != nullptr ? made : "";
  if (!d.empty()) {
    static std::vector<std::string> to_remove;
    if (to_remove.empty()) {
      std::atexit([] {
        for (const std::string& r : to_remove) kovra_test::RunCommand("rm -rf '" + r + "'");
      });
    }
    to_remove.push_back(d);
    int status = -1;
    kovra_test::RunCommand(std::string("bash ") + KOVRA_SOURCE_DIR + "/tests/fixtures/audio/" +
                               script + " '" + d + "' 2>&1",
                           &status);
    if (status != 0) d.clear();
  }
  return dirs.emplace(script, d).first->second;
}

// A WAV of such a folder as 16-bit samples (interleaved); empty on failure.
inline std::vector<int16_t> ReadScriptFixture(const std::string& script, const std::string& name) {
  const std::string& dir = ScriptFixtureDirectory(script);
  if (dir.empty()) return {};
  const std::string raw = dir + "/" + name + ".raw";
  int status = -1;
  kovra_test::RunCommand("sox '" + dir + "/" + name + ".wav' -t raw -e signed -b 16 -L '" + raw + "'",
                         &status);
  if (status != 0) return {};
  return kovra_test::ReadRawS16(raw);
}

inline void FillFrame(KovraRTC::AudioFrame* frame, const int16_t* samples, int spc, int rate,
                      int channels) {
  frame->UpdateFrame(0, 0, samples, spc, rate, KovraRTC::AudioFrame::kNormalSpeech,
                     KovraRTC::AudioFrame::kVadUnknown, channels);
}

// SNR in dB of y against x, y delayed by delay samples.
inline double SnrDb(const std::vector<float>& x, const std::vector<float>& y, size_t delay,
                    size_t from, size_t to) {
  double sig = 0, err = 0;
  for (size_t i = from; i < to && i + delay < y.size(); ++i) {
    sig += static_cast<double>(x[i]) * x[i];
    const double d = y[i + delay] - x[i];
    err += d * d;
  }
  return 10 * std::log10(sig / std::max(err, 1e-20));
}

// The delay (0..max_delay) at which y best matches x.
inline size_t BestDelay(const std::vector<float>& x, const std::vector<float>& y,
                        size_t max_delay) {
  size_t best = 0;
  double best_c = -1e300;
  for (size_t d = 0; d <= max_delay; ++d) {
    double c = 0;
    // A stretch from the middle is enough to find the peak.
    const size_t from = x.size() / 3, to = std::min(x.size(), from + 8000);
    for (size_t i = from; i < to && i + d < y.size(); ++i) c += x[i] * y[i + d];
    if (c > best_c) {
      best_c = c;
      best = d;
    }
  }
  return best;
}

// SNR in dB after aligning y to x segment by segment: for each segment of
// seg samples the delay in [min_delay, max_delay] and the two-tap fit
// (a * x[i] + b * x[i - 1], a fractional delay and gain) that best explain y
// are taken. The band splitters are not linear phase, so a narrowband
// stretch of a sweep comes out with a frequency-dependent delay; this
// measures what is left once that is allowed for (band leakage, aliasing,
// ripple).
// skip(s) leaves out the segment starting at s.
template <typename Skip>
inline double AlignedSnrDb(const std::vector<float>& x, const std::vector<float>& y, size_t seg,
                           size_t min_delay, size_t max_delay, size_t from, size_t to, Skip skip) {
  double sig = 0, res = 0;
  for (size_t s = std::max<size_t>(from, 1); s + seg <= to; s += seg) {
    if (skip(s)) continue;
    double best = 1e300, e = 0;
    for (size_t i = s; i < s + seg; ++i) e += static_cast<double>(x[i]) * x[i];
    for (size_t d = min_delay; d <= max_delay; ++d) {
      if (s + seg + d > y.size()) break;
      double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0, yy = 0;
      for (size_t i = s; i < s + seg; ++i) {
        const double u = x[i], v = x[i - 1], w = y[i + d];
        a11 += u * u;
        a12 += u * v;
        a22 += v * v;
        b1 += u * w;
        b2 += v * w;
        yy += w * w;
      }
      const double det = a11 * a22 - a12 * a12;
      double r = yy;
      if (det > 1e-9 * a11 * a22 && det > 0) {
        const double p = (b1 * a22 - b2 * a12) / det, q = (a11 * b2 - a12 * b1) / det;
        r = yy - p * b1 - q * b2;
      }
      best = std::min(best, r);
    }
    sig += e;
    res += std::max(best, 0.0);
  }
  return 10 * std::log10(sig / std::max(res, 1e-20));
}

inline double RmsDb(const int16_t* x, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return 10 * std::log10(std::max(s / n, 1e-9) / (32768.0 * 32768.0));
}

}  // namespace apm_test
