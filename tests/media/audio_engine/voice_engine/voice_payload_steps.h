// Drives a voice engine's receive path with a script of steps: payloads,
// playout pulls and clock steps, as the voice_payload fuzz harness reads
// them from its input (the regression tests replay the harness's findings
// through the same steps).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/media/audio_engine/voice_engine/voice_engine_harness.h"

namespace kovra_test {

// Returns the number of playout pulls that delivered more samples than the
// device asked for (never expected).
inline int RunVoicePayloadSteps(EngineHarness& h, const uint8_t* data, size_t size) {
  kovra::fuzz::Input in(data, size);
  static const uint32_t kRates[] = {8000, 16000, 32000, 44100, 48000};
  std::vector<int16_t> out;
  int oversized = 0;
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
      if (got > samples) ++oversized;
    } else {
      h.clock.AdvanceTimeMilliseconds(in.u16() % 16001);
    }
  }
  return oversized;
}

}  // namespace kovra_test
