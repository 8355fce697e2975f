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
// Coverage targets: media/audio_engine/voice_engine/ch_e_network_impl.cc media/audio_engine/voice_engine/ch_e_base_receive.cc media/audio_engine/voice_engine/output_mixer.cc media/audio_engine/voice_engine/audio_player.cc media/audio_coding/jitter_buffer/*.cc
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "tests/media/audio_engine/voice_engine/voice_engine_harness.h"
#include "tests/media/audio_engine/voice_engine/voice_payload_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (kovra::fuzz::quiet_log(), true);
  (void)quiet;
  // A fresh engine for every input, so that a finding never depends on what
  // earlier inputs left behind and always reduces to one input.
  kovra_test::EngineHarness engine;
  if (engine.base().Init() != 0) std::abort();
  if (kovra_test::RunVoicePayloadSteps(engine, data, size) != 0) std::abort();  // more than asked for
  return 0;
}
