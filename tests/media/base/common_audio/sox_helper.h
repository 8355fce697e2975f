// Converts 16-bit mono samples with sox's very-high-quality rate converter,
// an outside reference for the resamplers. Returns an empty vector when sox
// failed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/python_helper.h"

namespace KovraRTC {
namespace test {

inline std::vector<int16_t> SoxRate(const std::vector<int16_t>& input,
                                    int in_rate, int out_rate) {
  const std::string in_path = MakeTempPath(".raw");
  const std::string out_path = MakeTempPath(".raw");
  std::vector<int16_t> output;
  FILE* f = fopen(in_path.c_str(), "wb");
  if (f == nullptr) return output;
  fwrite(input.data(), sizeof(int16_t), input.size(), f);
  fclose(f);
  // -D: no dither, so the output is the converter's alone.
  const std::string command =
      "sox -D -t raw -r " + std::to_string(in_rate) +
      " -e signed -b 16 -c 1 -L " + in_path + " -t raw -e signed -b 16 -L " +
      out_path + " rate -v " + std::to_string(out_rate) + " 2>/dev/null";
  if (std::system(command.c_str()) == 0) {
    f = fopen(out_path.c_str(), "rb");
    if (f != nullptr) {
      int16_t buffer[4096];
      size_t n;
      while ((n = fread(buffer, sizeof(int16_t), 4096, f)) > 0)
        output.insert(output.end(), buffer, buffer + n);
      fclose(f);
    }
  }
  remove(in_path.c_str());
  remove(out_path.c_str());
  return output;
}

}  // namespace test
}  // namespace KovraRTC
