// Helpers of the audio codec tests: temporary folders, files and the
// external tools (sox, ffmpeg, espeak-ng) that check our output.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace codec_test {

inline std::string MakeTempDir() {
  char tmpl[] = "/tmp/kovra_codec_XXXXXX";
  char* d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string();
}

inline void RemoveDir(const std::string& dir) {
  if (dir.rfind("/tmp/kovra_codec_", 0) == 0) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
}

// Runs a shell command; its exit status (0 = success).
inline int Run(const std::string& cmd) {
  int rc = system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Runs a command and returns its standard output.
inline std::string RunOutput(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool HaveTool(const char* name) {
  return Run(std::string("command -v ") + name) == 0;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f),
                              std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::string& path, const void* data, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), n);
  return static_cast<bool>(f);
}

// Headerless little-endian 16-bit samples.
inline std::vector<int16_t> ReadS16(const std::string& path) {
  std::vector<uint8_t> b = ReadBytes(path);
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); i++)
    s[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

inline bool WriteS16(const std::string& path, const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  for (size_t i = 0; i < s.size(); i++) {
    b[2 * i] = static_cast<uint8_t>(s[i] & 0xFF);
    b[2 * i + 1] = static_cast<uint8_t>((s[i] >> 8) & 0xFF);
  }
  return WriteBytes(path, b.data(), b.size());
}

// Speech from espeak-ng at the given rate (resampled by sox), mono s16.
inline std::vector<int16_t> Speech(const std::string& dir, const std::string& text,
                                   int rate) {
  std::string wav = dir + "/speech.wav";
  std::string raw = dir + "/speech.raw";
  if (Run("espeak-ng -w '" + wav + "' '" + text + "'") != 0) return {};
  if (Run("sox '" + wav + "' -r " + std::to_string(rate) +
          " -c 1 -e signed -b 16 -L -t raw '" + raw + "'") != 0)
    return {};
  return ReadS16(raw);
}

// Index of the first sample where a and b differ (a length counts as a
// difference at the shorter one's end), or -1 where they are the same.
inline long FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

inline double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& test,
                    size_t offset, size_t n) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < n; i++) {
    double r = ref[i], t = test[i + offset];
    sig += r * r;
    err += (r - t) * (r - t);
  }
  return 10 * std::log10(sig / (err + 1e-9));
}

}  // namespace codec_test
