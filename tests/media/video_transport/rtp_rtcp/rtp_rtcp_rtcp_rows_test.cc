// The module's RTCP rows: CNAMEs, what received RTCP reported (sender info,
// report blocks, NTP, CNAME, round trips, TMMBN set) and the RTCP sender
// settings reached through the module, all without any RTCP going out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_impl.h"
#include "tests/fakes/recording_rtp_transport.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtcp_test_builder.h"

namespace KovraRTC {
namespace {

using test::RtcpBuilder;

// Feeds hand-built RTCP packets into a module and reads back what it stored, through its getters
// or through the RTCP sender and receiver behind it. The fixture turns compound RTCP on and names
// the remote SSRC before a test delivers a packet, and the packets built here come from that same
// SSRC. Several tests query first and get -1, then deliver a packet and query again, so their
// order matters. Settings for outgoing RTCP are checked where the sender keeps them, since the
// transport stays empty.
constexpr uint32_t kRtpRtcpRtcpRowsRemoteSsrc = 0x2000;

class RtpRtcpRowsTest : public ::testing::Test {
 protected:
  RtpRtcpRowsTest() : clock_(int64_t{5000} * 1000000) {
    RtpRtcp::Configuration config;
    config.id = 0;
    config.clock = &clock_;
    config.outgoing_transport = &transport_;
    module_.reset(RtpRtcp::CreateRtpRtcp(config));
    // A non-owning view of module_, valid only while module_ lives. The cast relies on the factory
    // returning a ModuleRtpRtcpImpl.
    impl_ = static_cast<ModuleRtpRtcpImpl*>(module_.get());
    module_->SetRTCPStatus(kRtcpCompound);
    module_->SetRemoteSSRC(kRtpRtcpRtcpRowsRemoteSsrc);
  }

  // Hands the built bytes over as one compound packet. The length is narrowed to 16 bits, so a
  // packet must stay below 65536 bytes.
  int32_t Receive(const RtcpBuilder& b) {
    return module_->IncomingRtcpPacket(b.bytes().data(), static_cast<uint16_t>(b.bytes().size()));
  }

  SimulatedClock clock_;
  kovra_test::RecordingRtpTransport transport_;
  // Declared after the clock and transport, so it is destroyed before them.
  std::unique_ptr<RtpRtcp> module_;
  ModuleRtpRtcpImpl* impl_ = nullptr;
};

TEST_F(RtpRtcpRowsTest, OwnCnameAndMixedCnames) {
  char out[kRtcpCnameSize];
  EXPECT_EQ(-1, module_->SetCNAME(nullptr));
  ASSERT_EQ(0, module_->SetCNAME("agent@127.0.0.1"));
  ASSERT_EQ(0, module_->CNAME(out));
  EXPECT_STREQ("agent@127.0.0.1", out);
  const std::string long_name(300, 'c');
  // An overlong name is cut to 255 characters, not refused, so the call still returns 0.
  ASSERT_EQ(0, module_->SetCNAME(long_name.c_str()));
  ASSERT_EQ(0, module_->CNAME(out));
  EXPECT_EQ(255u, std::strlen(out));
  for (uint32_t ssrc = 1; ssrc <= 15; ++ssrc) ASSERT_EQ(0, module_->AddMixedCNAME(ssrc, "mixed"));
  // Fifteen mixed names fill the table, and a sixteenth is refused.
  EXPECT_EQ(-1, module_->AddMixedCNAME(16, "mixed"));
  EXPECT_EQ(0, module_->RemoveMixedCNAME(3));
  EXPECT_EQ(-1, module_->RemoveMixedCNAME(3));
  // 15 - 1 = 14: neither the refused sixteenth name nor the second removal of 3 changed the count.
  EXPECT_EQ(14u, impl_->rtcp_sender().MixedCNAMECount());
}

TEST_F(RtpRtcpRowsTest, WhatTheRemoteSenderReported) {
  char cname[kRtcpCnameSize];
  // Before any RTCP has arrived the getters fail with -1, which keeps "nothing known" apart from a
  // reported zero.
  EXPECT_EQ(-1, module_->RemoteCNAME(kRtpRtcpRtcpRowsRemoteSsrc, cname));
  RTCPSenderInfo info;
  EXPECT_EQ(-1, module_->RemoteRTCPStat(&info));
  uint16_t rtt = 1;
  EXPECT_EQ(-1, module_->RTT(kRtpRtcpRtcpRowsRemoteSsrc, &rtt, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, module_->ResetRTT(kRtpRtcpRtcpRowsRemoteSsrc));

  RtcpBuilder b;
  // The final 1 is the report block count in the header and must match the number of ReportBlock
  // calls that follow.
  b.Sr(kRtpRtcpRtcpRowsRemoteSsrc, 0xE0000001, 0x80000000, 123456, 700, 90000, 1)
      .ReportBlock(module_->SSRC(), 25, 12, 5000, 33, 0, 0)
      .Sdes({{kRtpRtcpRtcpRowsRemoteSsrc, "peer@127.0.0.2"}});
  ASSERT_EQ(0, Receive(b));

  ASSERT_EQ(0, module_->RemoteCNAME(kRtpRtcpRtcpRowsRemoteSsrc, cname));
  EXPECT_STREQ("peer@127.0.0.2", cname);
  // Names are kept per SSRC, so a neighbouring one is still unknown.
  EXPECT_EQ(-1, module_->RemoteCNAME(kRtpRtcpRtcpRowsRemoteSsrc + 1, cname));
  ASSERT_EQ(0, module_->RemoteRTCPStat(&info));
  EXPECT_EQ(700u, info.sendPacketCount);
  EXPECT_EQ(90000u, info.sendOctetCount);
  uint32_t ntp_s = 0, ntp_f = 0, arrival_s = 0, arrival_f = 0, rtp_ts = 0;
  ASSERT_EQ(0, module_->RemoteNTP(&ntp_s, &ntp_f, &arrival_s, &arrival_f, &rtp_ts));
  EXPECT_EQ(0xE0000001u, ntp_s);
  EXPECT_EQ(0x80000000u, ntp_f);
  EXPECT_EQ(123456u, rtp_ts);
  uint32_t now_s = 0, now_f = 0;
  clock_.CurrentNtp(now_s, now_f);
  // Arrival is stamped with the local clock, which has not moved since the packet came in, so the
  // seconds match exactly.
  EXPECT_EQ(now_s, arrival_s);
  // The output pointers are optional: with all of them null the call still succeeds.
  EXPECT_EQ(0, module_->RemoteNTP(nullptr, nullptr, nullptr, nullptr, nullptr));

  std::vector<RTCPReportBlock> blocks;
  ASSERT_EQ(0, module_->RemoteRTCPStat(&blocks));
  ASSERT_EQ(1u, blocks.size());
  // remoteSSRC is the side that wrote the report, and sourceSSRC is the stream it reports on, here
  // ours.
  EXPECT_EQ(kRtpRtcpRtcpRowsRemoteSsrc, blocks[0].remoteSSRC);
  EXPECT_EQ(module_->SSRC(), blocks[0].sourceSSRC);
  // A fraction out of 256, so 25 means just under 10 percent lost.
  EXPECT_EQ(25, blocks[0].fractionLost);
  EXPECT_EQ(12u, blocks[0].cumulativeLost);
  EXPECT_EQ(5000u, blocks[0].extendedHighSeqNum);
  EXPECT_EQ(33u, blocks[0].jitter);

  // No sender report of ours ever went out, so no round trip can be
  // measured: the table exists and reads 0.
  uint16_t avg = 1, min = 1, max = 1;
  // The same query returned -1 before the report block arrived. The outputs start non-zero, so
  // reading 0 shows that they were written.
  ASSERT_EQ(0, module_->RTT(kRtpRtcpRtcpRowsRemoteSsrc, &rtt, &avg, &min, &max));
  EXPECT_EQ(0, rtt);
  EXPECT_EQ(0, avg);
  EXPECT_EQ(0, module_->ResetRTT(kRtpRtcpRtcpRowsRemoteSsrc));
}

TEST_F(RtpRtcpRowsTest, OutsideRttIsKeptIn16BitsUntilReportsCome) {
  module_->SetRtt(70000);
  // 70000 - 65536 = 4464: the value wraps and is not clamped to the maximum.
  EXPECT_EQ(70000 & 0xFFFF, impl_->rtcp_receiver().RTT());
  module_->SetRtt(120);
  EXPECT_EQ(120, impl_->rtcp_receiver().RTT());
}

TEST_F(RtpRtcpRowsTest, AnnouncedBoundingSet) {
  bool owner = true;
  TMMBRSet set;
  // No set has been announced yet, which gives -1 and not an empty set.
  EXPECT_EQ(-1, module_->BoundingSet(&owner, &set));
  EXPECT_EQ(-1, module_->BoundingSet(nullptr, &set));
  // A TMMBN (format 4) from the remote side naming us and another SSRC.
  RtcpBuilder b;
  // Each entry holds an SSRC, an exponent, a mantissa and the packet overhead. The empty receiver
  // report comes first because a compound packet has to begin with a report.
  b.Rr(kRtpRtcpRtcpRowsRemoteSsrc, 0).Tmmbr(kRtpRtcpRtcpRowsRemoteSsrc, {{module_->SSRC(), 2, 100000, 40}, {0x5555, 3, 90000, 60}}, 4);
  ASSERT_EQ(0, Receive(b));
  // The return value is the number of entries, and owner tells whether our own SSRC is among them.
  ASSERT_EQ(2, module_->BoundingSet(&owner, &set));
  EXPECT_TRUE(owner);
  ASSERT_EQ(2u, set.lengthOfSet());
  EXPECT_EQ(400u, set.Tmmbr(0));  // 100,000 << 2 bit/s in kbit/s
  EXPECT_EQ(40u, set.PacketOH(0));
  EXPECT_EQ(module_->SSRC(), set.Ssrc(0));
  // 90,000 << 3 = 720,000 bit/s, or 720 kbit/s.
  EXPECT_EQ(720u, set.Tmmbr(1));
  // A set without us.
  RtcpBuilder other;
  other.Rr(kRtpRtcpRtcpRowsRemoteSsrc, 0).Tmmbr(kRtpRtcpRtcpRowsRemoteSsrc, {{0x5555, 3, 90000, 60}}, 4);
  ASSERT_EQ(0, Receive(other));
  // A new announcement replaces the previous set: the result is 1, not 3, and ownership is lost
  // with it.
  ASSERT_EQ(1, module_->BoundingSet(&owner, &set));
  EXPECT_FALSE(owner);
}

TEST_F(RtpRtcpRowsTest, SenderSettingsThroughTheModule) {
  RTCPReportBlock block;
  block.fractionLost = 3;
  EXPECT_EQ(-1, module_->AddRTCPReportBlock(1, nullptr));
  EXPECT_EQ(0, module_->AddRTCPReportBlock(1, &block));
  // Only SSRC 1 was added, so removing 2 fails and leaves that block in place.
  EXPECT_EQ(-1, module_->RemoveRTCPReportBlock(2));
  EXPECT_EQ(0, module_->RemoveRTCPReportBlock(1));
  EXPECT_EQ(0u, impl_->rtcp_sender().ExternalReportBlockCount());

  const uint8_t app[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Application data must fill whole 32-bit words: 6 bytes are refused, 8 are taken.
  EXPECT_EQ(-1, module_->SetRTCPApplicationSpecificData(1, 0x4B4F5652, app, 6));
  EXPECT_EQ(0, module_->SetRTCPApplicationSpecificData(1, 0x4B4F5652, app, 8));
  // The data is only queued in the sender; accepting it does not send a packet.
  EXPECT_TRUE(impl_->rtcp_sender().AppPending());
  RTCPVoIPMetric metric;
  EXPECT_EQ(0, module_->SetRTCPVoIPMetrics(&metric));
  EXPECT_TRUE(impl_->rtcp_sender().VoIPMetricPending());

  const uint32_t ssrcs[] = {11, 12};
  // Bitrate and SSRCs are stored even while REMB is off, and storing them does not turn it on.
  // That takes SetREMBStatus.
  EXPECT_EQ(0, module_->SetREMBData(250000, 2, ssrcs));
  EXPECT_EQ(250000u, impl_->rtcp_sender().REMBBitrate());
  EXPECT_EQ((std::vector<uint32_t>{11, 12}), impl_->rtcp_sender().REMBSSRCs());
  EXPECT_FALSE(module_->REMB());
  EXPECT_EQ(0, module_->SetREMBStatus(true));
  EXPECT_TRUE(module_->REMB());
  // Each of these switches starts off and changes only through its own setter.
  EXPECT_FALSE(module_->IJ());
  EXPECT_EQ(0, module_->SetIJStatus(true));
  EXPECT_TRUE(module_->IJ());
  EXPECT_FALSE(module_->TMMBR());
  EXPECT_EQ(0, module_->SetTMMBRStatus(true));
  EXPECT_TRUE(module_->TMMBR());

  // Picture requests go to the RTCP sender and end there.
  EXPECT_EQ(0, module_->SendRTCPReferencePictureSelection(0x123456789ULL));
  EXPECT_EQ(0, module_->SendRTCPSliceLossIndication(7));
  // Still empty, although application data, VoIP metrics and REMB values have all been handed to
  // the sender by now.
  EXPECT_TRUE(transport_.rtcp.empty());
  EXPECT_TRUE(transport_.packets.empty());
}

}  // namespace
}  // namespace KovraRTC
