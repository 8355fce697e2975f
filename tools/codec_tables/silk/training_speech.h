// What the SILK table tools share: the raw training speech they read and
// the encoder settings they run the codec with.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "media/codecs/silk/silk_encoder.h"

namespace silk_tools {

// A raw file of little-endian 16-bit samples (empty if it cannot be read).
inline std::vector<int16_t> ReadRawPcm16(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); i++)
    pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return pcm;
}

// 20 ms packets at the input rate (internal rate at most 24 kHz), no loss,
// no in-band redundancy, no DTX.
inline SKP_SILK_SDK_EncControlStruct ToolEncoderSettings(int rate, int bitrate, int complexity) {
  return {rate, rate > 24000 ? 24000 : rate, rate / 50, bitrate, 0, complexity, 0, 0};
}

}  // namespace silk_tools
