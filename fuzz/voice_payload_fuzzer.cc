// libFuzzer target: received audio payloads through the voice engine's
// receive path: the network view's checks, the payload splitter (level,
// noise and packing bytes, single frames, length-prefixed frame blocks,
// the redundant-audio form and its inner payload type) and the output
// mixer's per-user players with their decoders and jitter buffers, pulled
// 10 ms at a time on the engine's driven clock.
//
// Input: a run of steps. Each step's first byte chooses: a payload (user id
// from one byte, so at most a few dozen players; payload type, timestamp,
// sequence number, a two-byte length and the bytes), a 10 ms playout pull
// at a rate and channel count of the input's choosing, or a clock step of
// up to 16 s (players expire after 15 s without payloads).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/media/voice_engine/voice_engine_harness.h"

namespace {

kovra_test::EngineHarness& Engine() {
  static kovra_test::EngineHarness* engine = [] {
    kovra::fuzz::quiet_log();
    auto* h = new kovra_test::EngineHarness();
    if (h->base().Init() != 0) std::abort();
    return h;
  }();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra_test::EngineHarness& h = Engine();
  kovra::fuzz::Input in(data, size);
  static const uint32_t kRates[] = {8000, 16000, 32000, 44100, 48000};
  std::vector<int16_t> out;
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    const uint8_t op = in.u8();
    if (op < 176) {
      const uint32_t uid = in.u8();
      const int payload_type = in.u8();
      const uint32_t timestamp = in.u32();
      const uint16_t sequence = in.u16();
      const std::string payload = in.bytes(in.u16() % 1500);
      h.network().ReceivedRawPacket(uid, payload.empty() ? nullptr : payload.data(),
                                    static_cast<uint16_t>(payload.size()), payload_type, timestamp, sequence);
    } else if (op < 240) {
      const uint32_t rate = kRates[in.u8() % 5];
      const uint8_t channels = static_cast<uint8_t>(1 + (in.u8() & 1));
      const uint32_t samples = rate / 100;
      out.assign(samples * channels, 0);
      uint32_t got = 0;
      h.base().NeedMorePlayData(samples, static_cast<uint8_t>(2 * channels), channels, rate, out.data(), got);
      if (got > samples) std::abort();  // more than the device asked for
    } else {
      h.clock.AdvanceTimeMilliseconds(in.u16() % 16001);
    }
  }
  return 0;
}
