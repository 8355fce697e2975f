// Readers for the RTP tests' video fixtures (tests/fixtures/rtp/): IVF
// frames and H.264 Annex B access units cut into NAL units.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace kovra_test {

inline std::string RtpFixture(const std::string& name) {
  return std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/rtp/" + name;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frames of an IVF file (32-byte file header, 12-byte frame headers).
inline std::vector<std::vector<uint8_t>> ReadIvfFrames(const std::string& path) {
  const std::vector<uint8_t> data = ReadFileBytes(path);
  std::vector<std::vector<uint8_t>> frames;
  if (data.size() < 32) return frames;
  size_t pos = 32;
  while (pos + 12 <= data.size()) {
    const uint32_t size = data[pos] | (data[pos + 1] << 8) | (data[pos + 2] << 16) | (uint32_t{data[pos + 3]} << 24);
    pos += 12;
    if (pos + size > data.size()) break;
    frames.emplace_back(data.begin() + pos, data.begin() + pos + size);
    pos += size;
  }
  return frames;
}

// One access unit: its NAL units (header byte included, no start codes).
using AccessUnit = std::vector<std::vector<uint8_t>>;

inline std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& data) {
  std::vector<std::vector<uint8_t>> nalus;
  size_t i = 0;
  auto start_code_at = [&](size_t p) { return p + 3 <= data.size() && data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1; };
  while (i < data.size() && !start_code_at(i)) ++i;
  while (i < data.size()) {
    i += 3;
    size_t end = i;
    while (end < data.size() && !start_code_at(end)) ++end;
    size_t stop = end;
    // A four-byte start code's leading zero (and trailing zeros) are not data.
    while (stop > i && data[stop - 1] == 0 && end < data.size()) --stop;
    if (stop > i) nalus.emplace_back(data.begin() + i, data.begin() + stop);
    i = end;
  }
  return nalus;
}

inline std::vector<AccessUnit> ReadH264AccessUnits(const std::string& path) {
  std::vector<AccessUnit> units;
  bool has_vcl = false;
  for (std::vector<uint8_t>& nalu : SplitAnnexB(ReadFileBytes(path))) {
    const int type = nalu[0] & 0x1F;
    const bool vcl = type >= 1 && type <= 5;
    const bool starts_au = has_vcl && ((!vcl && (type == 6 || type == 7 || type == 8 || type == 9)) ||
                                       (vcl && nalu.size() > 1 && (nalu[1] & 0x80)));
    if (units.empty() || starts_au) {
      units.emplace_back();
      has_vcl = false;
    }
    if (vcl) has_vcl = true;
    units.back().push_back(std::move(nalu));
  }
  return units;
}

}  // namespace kovra_test
