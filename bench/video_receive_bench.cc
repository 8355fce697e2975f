// The video engine's receiveNetPacket: the cost per packet on the media
// adapter's thread, with the diagnostic table on, for packets of 20 remote
// users in the default packet mode. The packets are real: a sending engine
// packs frames (with their parity) and its listener keeps them; a second
// engine receives them as 20 users in turn. The FEC decoders run on their
// own threads, so the figure is what the adapter's thread pays.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/chat_engine_api/i_chat_engine.h"
#include "media/base/data/device_profile.h"
#include "media/video_coding/codec_database.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "media/video_engine/vie_jtag.h"

namespace {

using kovra::media::IVideoListener;
using kovra::media::VideoEngine;

class KeepingListener : public kovra::media::DummyVideoListener {
 public:
  struct Packet {
    PacketInfo info;
    std::vector<uint8_t> bytes;
  };
  int sendVideoPacket(const PacketInfo& packet) override {
    std::lock_guard<std::mutex> lock(mutex);
    Packet p;
    p.info = packet;
    const uint8_t* b = static_cast<const uint8_t*>(packet.buffer);
    p.bytes.assign(b, b + packet.length);
    packets.push_back(std::move(p));
    return 0;
  }
  std::mutex mutex;
  std::vector<Packet> packets;
};

// Frames of a 600 kbps stream at 15 fps (5 KB each, a key frame every 30).
std::vector<KeepingListener::Packet> MakePackets() {
  KovraRTC::g_tv_fec = true;
  kovra::profile::SetProfile("{\"audioEngine\":{\"videoCodecIndex\":0}}");
  KeepingListener keeper;
  {
    std::unique_ptr<VideoEngine> sender(new VideoEngine(nullptr, nullptr));
    if (sender->init() != 0) return {};
    sender->setListener(&keeper);
    std::vector<uint8_t> payload(5000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
    KovraRTC::RTPFragmentationHeader fragmentation;
    for (uint32_t frame = 0; frame < 120; ++frame) {
      payload[0] = static_cast<uint8_t>(frame);
      sender->SendData(frame % 30 == 0 ? KovraRTC::kVideoFrameKey : KovraRTC::kVideoFrameDelta,
                       100, frame * 6000, frame * 66, payload.data(),
                       static_cast<uint32_t>(payload.size()), fragmentation, nullptr, frame, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sender->deregisterTransport();
    sender->terminate();
  }
  std::lock_guard<std::mutex> lock(keeper.mutex);
  return keeper.packets;
}

void BM_ReceiveNetPacket20Users(benchmark::State& state) {
  KovraRTC::SetVideoEncoderFactory([](KovraRTC::VideoCodecType type, bool) {
    return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Encoder::Create() : nullptr;
  });
  KovraRTC::SetVideoDecoderFactory([](KovraRTC::VideoCodecType type, bool) {
    return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Decoder::Create() : nullptr;
  });
  const std::vector<KeepingListener::Packet> packets = MakePackets();
  if (packets.empty()) {
    state.SkipWithError("the sending engine made no packets");
    return;
  }
  KovraRTC::jtagEnable();
  std::unique_ptr<VideoEngine> receiver(new VideoEngine(nullptr, nullptr));
  if (receiver->init() != 0) {
    state.SkipWithError("the receiving engine did not start");
    return;
  }
  constexpr unsigned kUsers = 20;
  // A user's first packet builds its pipeline (record, coding module,
  // decoder thread): once per user and call, measured apart by
  // BM_FirstPacketOfAUser. Here every user is already present, as in the
  // steady state of a call.
  for (unsigned u = 0; u < kUsers; ++u) {
    IVideoListener::PacketInfo info = packets[0].info;
    info.buffer = packets[0].bytes.data();
    receiver->receiveNetPacket(1000 + u, info);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  size_t next = 1 % packets.size();
  unsigned user = 0;
  int64_t accepted = 0;
  for (auto _ : state) {
    const KeepingListener::Packet& p = packets[next];
    IVideoListener::PacketInfo info = p.info;
    info.buffer = p.bytes.data();
    if (receiver->receiveNetPacket(1000 + user, info) >= 0) ++accepted;
    if (++user == kUsers) {
      user = 0;
      if (++next == packets.size()) next = 0;
    }
  }
  state.counters["packets_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["accepted"] = static_cast<double>(accepted);
  state.counters["distinct_packets"] = static_cast<double>(packets.size());
  receiver->stopRemoteRender();
  receiver->terminate();
  receiver.reset();
  kovra::media::gParticipantsManager().Clear(nullptr);
  KovraRTC::SetVideoEncoderFactory(nullptr);
  KovraRTC::SetVideoDecoderFactory(nullptr);
}
// 6000 packets/s for a few seconds' worth.
BENCHMARK(BM_ReceiveNetPacket20Users)->Iterations(18000)->Unit(benchmark::kMicrosecond);

// What the first packet of a new remote user costs the adapter's thread:
// the user's record, its coding module and decoder thread are built.
void BM_FirstPacketOfAUser(benchmark::State& state) {
  KovraRTC::SetVideoEncoderFactory([](KovraRTC::VideoCodecType type, bool) {
    return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Encoder::Create() : nullptr;
  });
  KovraRTC::SetVideoDecoderFactory([](KovraRTC::VideoCodecType type, bool) {
    return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Decoder::Create() : nullptr;
  });
  const std::vector<KeepingListener::Packet> packets = MakePackets();
  if (packets.empty()) {
    state.SkipWithError("the sending engine made no packets");
    return;
  }
  std::unique_ptr<VideoEngine> receiver(new VideoEngine(nullptr, nullptr));
  if (receiver->init() != 0) {
    state.SkipWithError("the receiving engine did not start");
    return;
  }
  unsigned uid = 5000;
  for (auto _ : state) {
    IVideoListener::PacketInfo info = packets[0].info;
    info.buffer = packets[0].bytes.data();
    receiver->receiveNetPacket(uid++, info);
  }
  receiver->stopRemoteRender();
  receiver->terminate();
  receiver.reset();
  kovra::media::gParticipantsManager().Clear(nullptr);
  KovraRTC::SetVideoEncoderFactory(nullptr);
  KovraRTC::SetVideoDecoderFactory(nullptr);
}
// Within the engine's cap on remote video users.
BENCHMARK(BM_FirstPacketOfAUser)->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
