// The 7-byte ADTS header (no CRC) that frames each AAC access unit in a
// .aac file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

struct AdtsHeader {
  static const size_t kSize = 7;
  // Largest frame the 13-bit length field can describe.
  static const size_t kMaxFrameLength = 8191;

  int object_type;       // 2 = AAC-LC
  int sample_rate_index; // index into the MPEG-4 rate table
  int channel_config;    // 1..7
  size_t frame_length;   // header + payload bytes
  bool has_crc;

  // -1 for a rate the table does not carry.
  static int RateIndex(int sample_rate);
  // 0 for an index outside the table.
  static int RateFromIndex(int index);

  // Writes kSize bytes; false when a field does not fit its width.
  bool Write(uint8_t* out) const;
  // Parses a header from len bytes; false unless it is a well-formed MPEG
  // ADTS header whose frame length covers at least the header.
  static bool Parse(const uint8_t* data, size_t len, AdtsHeader* header);
};

}  // namespace KovraRTC
