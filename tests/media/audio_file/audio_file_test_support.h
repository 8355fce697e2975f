// Helpers of the audio file tests: a private data directory, the fixtures
// made by tests/fixtures/audio/make_audio_fixtures.sh, and running the
// outside tools (sox, ffmpeg, python) that check our files.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/audio_file/audio_file_path.h"
#include "tests/support/test_paths.h"

namespace kovra_test {

// Output of a shell command (stderr included) and its exit status.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) output.append(buffer, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return output;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<int16_t> ReadRawS16(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

inline double Rms(const std::vector<int16_t>& x, size_t from = 0, size_t to = SIZE_MAX) {
  if (to > x.size()) to = x.size();
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(sum / (to - from)) : 0;
}

// Normalised correlation of a and b (b shifted by lag) over the overlap.
inline double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, long lag,
                          size_t stride = 1) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); i += stride) {
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || j >= static_cast<long>(b.size())) continue;
    ab += static_cast<double>(a[i]) * b[j];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[j]) * b[j];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The best correlation over lags -max_lag..max_lag (in samples of the
// interleaved arrays, so steps of the channel count keep channels aligned).
inline double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                              long max_lag, long step, long* best_lag = nullptr) {
  double best = -2;
  for (long lag = -max_lag; lag <= max_lag; lag += step) {
    const double c = Correlation(a, b, lag, 7 * step);
    if (c > best) {
      best = c;
      if (best_lag) *best_lag = lag;
    }
  }
  if (best_lag) best = Correlation(a, b, *best_lag);
  return best;
}

// A fresh data directory for the audio file classes, removed at the end.
class ScopedDataDirectory {
 public:
  ScopedDataDirectory() {
    char pattern[] = "/tmp/kovra_audio_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
    KovraRTC::SetAudioFileDataDirectory(path_);
  }
  ~ScopedDataDirectory() {
    KovraRTC::SetAudioFileDataDirectory("");
    if (!path_.empty()) RunCommand("rm -rf '" + path_ + "'");
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Where a writer given name puts the recording.
  std::string Recording(const std::string& name) const { return path_ + "/Recordings/" + name; }

 private:
  std::string path_;
};

// Makes the fixtures once per test program into a directory of its own.
inline const std::string& FixtureDirectory() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/kovra_audio_fixtures_XXXXXX";
    const char* made = mkdtemp(pattern);
    std::string d = made != nullptr ? made : "";
    int status = -1;
    RunCommand(std::string("bash ") + KOVRA_SOURCE_DIR +
                   "/tests/fixtures/audio/make_audio_fixtures.sh '" + d + "'",
               &status);
    return status == 0 ? d : std::string();
  }();
  return dir;
}

inline bool CopyFile(const std::string& from, const std::string& to) {
  int status = -1;
  RunCommand("cp '" + from + "' '" + to + "'", &status);
  return status == 0;
}

}  // namespace kovra_test
