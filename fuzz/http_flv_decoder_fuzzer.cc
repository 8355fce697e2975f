// libFuzzer target: arbitrary bytes as an HTTP-FLV response, fed to the FLV
// parser in pieces whose sizes the input picks, as the network would hand
// them over: headers, previous-tag sizes, video tags (NAL units, sequence
// headers) and audio tags, with every short or lying length. Each piece is
// an exact-size heap copy appended to the stream buffer, and every packet
// handed over must fit the single packet's u16 length.
//
// Input: one byte picking the piece size (1 to 256, 0 meaning one 64 KiB
// piece), then the response.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/rtc/packets/rtc_packet.h"
#include "engine/services/flv/http_flv_decoder.h"
#include "fuzz/fuzz_support.h"

namespace {

struct CheckingSink : kovra::rtc::HttpFlvSink {
  void onFlvVideoPacket(kovra::rtc::video_packet_t& p) override {
    if (p.payload.size() > 0xFFFF || p.payload.size() != p.payloadLength ||
        p.payload.size() < kovra::rtc::HttpFlvDecoder::kVideoHeaderSize)
      std::abort();
  }
  void onFlvAudioPacket(kovra::rtc::audio_packet_t& p) override {
    if (p.payload.size() > 0xFFFF || p.payload.size() != p.payloadLength || p.payload.size() < 3)
      std::abort();
  }
  void setPlayJitterBuffer(int ms) override {
    if (ms != kovra::rtc::HttpFlvDecoder::kStartPlayoutDelayMs) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::quiet_log();
  kovra::fuzz::Input in(data, size);
  const uint8_t pick = in.u8();
  const size_t piece = pick == 0 ? 65536 : pick;
  CheckingSink sink;
  kovra::rtc::HttpFlvDecoder decoder(sink);
  std::vector<uint8_t> buffer;
  while (!in.empty()) {
    const std::string bytes = in.bytes(piece);
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i) copy[i] = static_cast<uint8_t>(bytes[i]);
    buffer.insert(buffer.end(), copy, copy + bytes.size());
    std::free(copy);
    decoder.initialize(&buffer);
    if (decoder.parse_buffer() == kovra::rtc::HttpFlvDecoder::kOverflow) break;
  }
  return 0;
}
