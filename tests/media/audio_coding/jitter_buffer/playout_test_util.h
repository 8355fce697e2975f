// Signals and measures shared by the playout-operation tests: fixtures made
// once per run by playout_fixtures.py, raw file I/O and level helpers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/media/audio_coding/jitter_buffer/jb_test_util.h"
#include "tests/support/test_paths.h"

namespace KovraRTC {
namespace test {

inline std::string PlayoutScript() {
  return std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
         "/tests/media/audio_coding/jitter_buffer/playout_fixtures.py";
}

// The fixture directory, made on first use; empty when the tools failed.
inline const std::string& PlayoutFixtureDir() {
  static const std::string dir = [] {
    char path[] = "/tmp/kovra_playout_XXXXXX";
    if (mkdtemp(path) == nullptr) return std::string();
    int status = 0;
    RunCommand(PlayoutScript() + " make " + path + " 2>&1", &status);
    return status == 0 ? std::string(path) : std::string();
  }();
  return dir;
}

inline std::vector<int16_t> ReadRaw(const std::string& path) {
  std::vector<int16_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  int16_t buffer[4096];
  size_t n;
  while ((n = fread(buffer, sizeof(int16_t), 4096, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  fclose(f);
  return out;
}

inline void WriteRaw(const std::string& path, const std::vector<int16_t>& samples) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  fwrite(samples.data(), sizeof(int16_t), samples.size(), f);
  fclose(f);
}

inline std::vector<int16_t> Fixture(const std::string& name) {
  return ReadRaw(PlayoutFixtureDir() + "/" + name);
}

inline double Rms(const int16_t* x, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

inline double Db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

// Runs a measure of playout_fixtures.py over a list of argument lines and
// returns one value per line (empty on failure).
inline std::vector<double> Measure(const char* command, const std::vector<std::string>& lines) {
  const std::string list = TempPath(".txt");
  FILE* f = fopen(list.c_str(), "w");
  if (f == nullptr) return {};
  for (const std::string& line : lines) fprintf(f, "%s\n", line.c_str());
  fclose(f);
  int status = 0;
  const std::string out = RunCommand(PlayoutScript() + " " + command + " " + list, &status);
  remove(list.c_str());
  std::vector<double> values;
  if (status != 0) return values;
  std::istringstream in(out);
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

}  // namespace test
}  // namespace KovraRTC
