// The network observer seam as the call manager uses it: one object in the
// audio and the video chains (through its two filter faces), reached through
// the observer interface and destroyed only through release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rtc/call/i_net_observer.h"
#include "engine/rtc/packets/packet_filters.h"

namespace kovra {
namespace rtc {
namespace {

class CountingObserver final : public netob::INetObserver {
 public:
  explicit CountingObserver(bool* released) : released_(released) {}
  int onFilterAudioPacket(audio_packet_t&) override {
    ++audio;
    return 0;
  }
  int onFilterVideoPacket(video_packet_t&) override {
    ++video;
    return 0;
  }
  void release() override { delete this; }
  void onRecvPeerState(uint32_t uid, const netob::PeerState& state) override {
    seen.push_back("state " + std::to_string(uid) + " " + std::to_string(state.networkType));
  }
  void onRecvNetObPayload(uint32_t uid, const std::string& payload) override {
    seen.push_back("payload " + std::to_string(uid) + " " + payload);
  }
  void onCallStat() override { seen.push_back("stat"); }

  int audio = 0;
  int video = 0;
  std::vector<std::string> seen;

 private:
  ~CountingObserver() override { *released_ = true; }
  bool* released_;
};

// Ends the chain, so that the order of the members shows.
class Stop : public AudioPacketFilter, public VideoPacketFilter {
 public:
  int onFilterAudioPacket(audio_packet_t&) override { return 7; }
  int onFilterVideoPacket(video_packet_t&) override { return 7; }
};

TEST(NetObserverInterfaceTest, OneObserverSitsInBothChainsAndPassesPackets) {
  bool released = false;
  auto* observer = new CountingObserver(&released);
  netob::INetObserver* held = observer;
  Stop stop;

  AudioFilterChain send;
  send.add(&stop, 2);
  send.add(held, 1);  // the send chains run it first
  VideoFilterChain receive;
  receive.add(&stop, 3);
  receive.add(held, 4);  // the receive chains after the others

  audio_packet_t audio;
  video_packet_t video;
  EXPECT_EQ(runAudioFilters(send, audio), 7);
  EXPECT_EQ(runVideoFilters(receive, video), 7);
  EXPECT_EQ(observer->audio, 1);
  EXPECT_EQ(observer->video, 0);
  receive.remove(&stop);
  EXPECT_EQ(runVideoFilters(receive, video), 0);
  EXPECT_EQ(observer->video, 1);

  held->onRecvPeerState(42, netob::PeerState{2});
  held->onRecvNetObPayload(43, std::string("\x01\x00z", 3));
  held->onCallStat();
  ASSERT_EQ(observer->seen.size(), 3u);
  EXPECT_EQ(observer->seen[0], "state 42 2");
  EXPECT_EQ(observer->seen[1], std::string("payload 43 \x01\x00z", 14));
  EXPECT_EQ(observer->seen[2], "stat");

  held->release();
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
