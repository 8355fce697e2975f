// What the SILK table tools share: the raw training speech they read, the
// encoder settings they run the codec with and the run itself.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "media/codecs/silk/silk_encoder.h"
#include "media/codecs/silk/silk_encoder_state.h"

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

// Encodes a raw file in 20 ms frames on a fresh encoder with the settings
// above, `tap` (if any) collecting the analysis; `packet(ok, bytes, size)`
// is called for each frame, ok the encoder's verdict.
template <typename OnPacket>
void EncodeRawFile(const char* path, int rate, int bitrate, int complexity,
                   const SKP_Silk_analysis_tap* tap, OnPacket packet) {
  const std::vector<int16_t> pcm = ReadRawPcm16(path);
  int32_t size = 0;
  SKP_Silk_SDK_Get_Encoder_Size(&size);
  std::vector<uint8_t> state(static_cast<size_t>(size));
  SKP_SILK_SDK_EncControlStruct c = {};
  SKP_Silk_SDK_InitEncoder(state.data(), &c);
  static_cast<SKP_Silk_encoder_state*>(static_cast<void*>(state.data()))->analysisTap = tap;
  c = ToolEncoderSettings(rate, bitrate, complexity);
  const int frame = rate / 50;
  std::vector<uint8_t> out(1024);
  for (size_t off = 0; off + frame <= pcm.size(); off += static_cast<size_t>(frame)) {
    int16_t n = static_cast<int16_t>(out.size());
    const bool ok = SKP_Silk_SDK_Encode(state.data(), &c, &pcm[off], frame, out.data(), &n, nullptr) == 0;
    packet(ok, out.data(), n);
  }
}

}  // namespace silk_tools
