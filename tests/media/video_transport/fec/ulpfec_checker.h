// A test-only ULPFEC checker written from the RFC 5109 layout alone (no
// product code): recomputes an FEC packet from the media packets it names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kovra_test {

// The media sequence numbers an FEC packet (FEC header first) protects.
inline std::vector<uint16_t> UlpfecCovered(const std::vector<uint8_t>& fec) {
  std::vector<uint16_t> out;
  if (fec.size() < 14) return out;
  const bool long_mask = (fec[0] & 0x40) != 0;
  const uint16_t base = static_cast<uint16_t>((fec[2] << 8) | fec[3]);
  const int mask_bytes = long_mask ? 6 : 2;
  for (int i = 0; i < mask_bytes * 8; ++i) {
    if (fec[12 + i / 8] & (0x80 >> (i % 8))) out.push_back(static_cast<uint16_t>(base + i));
  }
  return out;
}

// Empty when the FEC packet matches its media packets (by sequence number),
// else what differs.
inline std::string CheckUlpfec(const std::vector<uint8_t>& fec,
                               const std::map<uint16_t, std::vector<uint8_t>>& media) {
  if (fec.size() < 14) return "short FEC packet";
  const bool long_mask = (fec[0] & 0x40) != 0;
  const size_t header = 10 + (long_mask ? 8 : 4);
  if (fec.size() < header) return "short FEC packet";
  const std::vector<uint16_t> covered = UlpfecCovered(fec);
  if (covered.empty()) return "empty mask";
  uint8_t b01[2] = {0, 0}, ts[4] = {0, 0, 0, 0}, len[2] = {0, 0};
  std::vector<uint8_t> payload;
  size_t longest = 0;
  for (uint16_t seq : covered) {
    auto it = media.find(seq);
    if (it == media.end()) return "covers unknown packet " + std::to_string(seq);
    const std::vector<uint8_t>& m = it->second;
    b01[0] ^= m[0];
    b01[1] ^= m[1];
    for (int i = 0; i < 4; ++i) ts[i] ^= m[4 + i];
    const size_t pl = m.size() - 12;
    len[0] ^= static_cast<uint8_t>(pl >> 8);
    len[1] ^= static_cast<uint8_t>(pl);
    if (pl > payload.size()) payload.resize(pl, 0);
    for (size_t i = 0; i < pl; ++i) payload[i] ^= m[12 + i];
    if (pl > longest) longest = pl;
  }
  if ((fec[0] & 0x80) != 0) return "E bit set";
  if ((fec[0] & 0x3f) != (b01[0] & 0x3f)) return "P/X/CC recovery";
  if (fec[1] != b01[1]) return "M/PT recovery";
  if (std::vector<uint8_t>(fec.begin() + 4, fec.begin() + 8) != std::vector<uint8_t>(ts, ts + 4))
    return "TS recovery";
  if (fec[8] != len[0] || fec[9] != len[1]) return "length recovery";
  const size_t protection = (fec[10] << 8) | fec[11];
  if (protection != longest) return "protection length";
  if (fec.size() != header + longest) return "FEC length";
  if (!std::equal(payload.begin(), payload.end(), fec.begin() + header)) return "payload";
  return "";
}

}  // namespace kovra_test
