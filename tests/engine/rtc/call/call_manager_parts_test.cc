// The call manager's own parts: with a secret it makes the packet
// encryption (the outer filter, enciphering on the linked OpenSSL), and with
// "rtc.channel_mode" 3 in a communication or game call the peer-to-peer path.
#include <gtest/gtest.h>

#include <string>

#include "engine/rtc/call/call_manager_impl.h"
#include "engine/rtc/call/packet_encryption.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "tests/fakes/call_manager_harness.h"

namespace kovra {
namespace rtc {
namespace {

TEST(CallManagerParts, ASecretMakesTheEncryptionTheOuterFilter) {
  fakes::CallManagerHarness h;
  h.params().misc.encryptionMasterKey.set("a secret");
  h.startCall();
  CallManagerImpl m(*h.call, CallManagerImpl::Parts::standard());
  auto* encryption = dynamic_cast<PacketEncryption*>(m.packetEncryption());
  ASSERT_NE(encryption, nullptr);
  EXPECT_TRUE(encryption->usable());
  ASSERT_EQ(m.outerAudioFilter(), static_cast<AudioPacketFilter*>(encryption));
  ASSERT_EQ(m.outerVideoFilter(), static_cast<VideoPacketFilter*>(encryption));

  audio_packet_t packet;
  packet.seq = 4;
  packet.voiced = 0;  // comfort noise too
  packet.payload = std::string(30, 'n');
  ASSERT_EQ(m.outerAudioFilter()->onFilterAudioPacket(packet), 0);
  EXPECT_EQ(packet.payload.size(), 10u + 32u);
}

TEST(CallManagerParts, NoSecretNoEncryption) {
  fakes::CallManagerHarness h;
  h.startCall();
  CallManagerImpl m(*h.call, CallManagerImpl::Parts::standard());
  EXPECT_EQ(m.packetEncryption(), nullptr);
  EXPECT_EQ(m.outerAudioFilter(), nullptr);
}

TEST(CallManagerParts, ChannelMode3MakesThePeerToPeerPath) {
  struct Row {
    int mode;
    int profile;
    bool path;
  };
  const Row rows[] = {{3, 0, true}, {3, 2, true}, {3, 1, false}, {0, 0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.mode) + "/" + std::to_string(row.profile));
    fakes::CallManagerHarness h;
    h.params().network.channelMode.set(row.mode);
    h.params().misc.channelProfile.set(row.profile);
    h.startCall();
    CallManagerImpl m(*h.call, CallManagerImpl::Parts::standard());
    EXPECT_EQ(m.p2pPath() != nullptr, row.path);
    if (m.p2pPath() != nullptr) {
      // Not started yet: every send goes to the media edge links.
      EXPECT_FALSE(m.p2pPath()->isChannelGood());
      EXPECT_EQ(m.p2pPath()->getP2PSentDataSize(), 0u);
      audio_packet_t audio;
      EXPECT_EQ(m.p2pPath()->sendAudioPacket(audio), -1);
      video_packet_t video;
      EXPECT_EQ(m.p2pPath()->sendVideoPacket(video), -3);
    }
  }
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
