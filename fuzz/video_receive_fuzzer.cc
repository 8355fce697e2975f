// libFuzzer target: received video packets through the video engine's
// receive path: the packet-mode and length checks, byte 1's codec and
// rotation, the RED rewrite for older senders, the remote-user cap, the
// unpacker (private packets with their parity and back channel, standard
// RTP), the per-user coding modules with the real VP8 and H.264 decoders on
// their decoding threads, and received RTCP.
//
// Input: a run of steps. Each step's first byte chooses a video packet (user
// id from one byte, so at most a few dozen users; codec, stream type, frame
// type, frame number, packet count and index, flags, interop mode, a
// two-byte length and the bytes) or an RTCP packet for a user; the steps are
// read by tests/media/video_engine/video_receive_steps.h, which the
// regression tests share.
// Coverage targets: media/video_engine/video_engine_receive.cc media/video_engine/video_engine_statistics.cc media/video_engine/send/vie_packet_rules.cc media/video_engine/send/vie_codec_rules.cc media/video_engine/receive/vie_unpacker.cc media/video_engine/vie_video_statistics.cc
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "media/base/data/device_profile.h"
#include "media/video_coding/codecs/factory/video_codec_factory.h"
#include "media/video_engine/video_engine.h"
#include "tests/media/video_engine/video_receive_steps.h"

namespace {

void SetUpOnce() {
  static const bool done = [] {
    kovra::fuzz::quiet_log();
    kovra::profile::SetProfile("{\"audioEngine\":{\"videoCodecIndex\":0}}");
    KovraRTC::InstallVideoCodecFactories();
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  // A fresh engine for every input, so that a finding never depends on what
  // earlier inputs left behind and always reduces to one input.
  kovra::media::DummyVideoListener listener;  // outlives the engine
  kovra::media::VideoEngine engine(nullptr, nullptr);
  if (engine.init() != 0) std::abort();
  engine.setListener(&listener);
  kovra_test::RunVideoReceiveSteps(engine, data, size);
  return 0;
}
