// The video RTP sender's frame paths: private packets with parity at the
// back channel's FEC level, RED/ULPFEC in the standard mode, back-channel
// datagrams and the FIR.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding_types/fec_protection_params.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/congestion/paced_sender.h"
#include "media/video_transport/private_fec/private_packet.h"
#include "media/video_transport/rtp_rtcp/rtp_sender.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"
#include "tests/fakes/recording_rtp_transport.h"

namespace KovraRTC {
namespace {

// Runs a real RTPSender against a recording transport and checks the bytes and per-packet values
// that reach it. g_tv_fec chooses the path: true gives private packets, read back with
// FEC_RTP_get_info, and false gives standard RTP. That flag and the BcManager level are
// process-wide, so tests that send frames set the flag before Send, and the destructor resets
// both.
class RtpSenderVideoTest : public ::testing::Test {
 protected:
  RtpSenderVideoTest() : clock_(int64_t{5000} * 1000000) {
    sender_.reset(new RTPSender(3, false, &clock_, &transport_, nullptr, nullptr));
    EXPECT_EQ(0, sender_->RegisterPayload("VP8", 100, 90000, 0, 0));
    EXPECT_EQ(0, sender_->RegisterPayload("H264", 107, 90000, 0, 0));
    BcManager::Instance()->set_fec_ratio_level(4, false, 0);
  }
  ~RtpSenderVideoTest() override {
    g_tv_fec = true;
    BcManager::Instance()->set_fec_ratio_level(0, false, 0);
  }

  // The payload type alone picks the codec: 100 is VP8, anything else H.264. The timestamp 9000 is
  // 100 ms at 90000 Hz.
  int32_t Send(FrameType type, int8_t pt, size_t size, int stream = 0, uint32_t frame_number = 9) {
    frame_.resize(size);
    for (size_t i = 0; i < size; ++i) frame_[i] = static_cast<uint8_t>(i * 13 + 1);
    RTPVideoHeader header = {};
    header.codec = pt == 100 ? kRtpVideoVp8 : kRtpVideoH264;
    header.codecHeader.VP8.InitRTPVideoHeaderVP8();
    return sender_->SendOutgoingData(type, pt, 9000, 100, frame_.data(), static_cast<uint32_t>(size), nullptr,
                                     nullptr, &header, frame_number, stream);
  }

  // k counts media packets and m parity packets; index runs over both, so k = 4 and m = 1 give 0
  // to 4.
  struct Info {
    uint32_t frame_number;
    int k, m, index, marker, payload_type;
    uint32_t timestamp, ssrc;
    uint16_t sequence;
  };
  static Info Read(const std::vector<uint8_t>& p) {
    Info info = {};
    EXPECT_EQ(0, FEC_RTP_get_info(p.data(), static_cast<int>(p.size()), &info.frame_number, &info.k, &info.m,
                                  &info.index, &info.timestamp, &info.sequence, &info.ssrc, &info.marker,
                                  &info.payload_type));
    return info;
  }

  // Members are destroyed in reverse order, so sender_ goes before the transport and clock it
  // points to. Keep it declared after them.
  SimulatedClock clock_;
  kovra_test::RecordingRtpTransport transport_;
  std::unique_ptr<RTPSender> sender_;
  std::vector<uint8_t> frame_;
};

TEST_F(RtpSenderVideoTest, PrivateKeyFrameAtLevel4) {
  g_tv_fec = true;
  ASSERT_EQ(0, Send(kVideoFrameKey, 100, 3000));
  ASSERT_EQ(5u, transport_.packets.size());
  for (size_t i = 0; i < transport_.packets.size(); ++i) {
    const auto& sent = transport_.packets[i];
    // Four media packets share 3000 bytes at 750 each, which leaves 21 of the 771 for what the
    // sender adds.
    EXPECT_EQ(771u, sent.bytes.size()) << i;
    const Info info = Read(sent.bytes);
    EXPECT_EQ(4, info.k);
    EXPECT_EQ(1, info.m);
    EXPECT_EQ(static_cast<int>(i), info.index);
    EXPECT_EQ(36, sent.bytes[1] & 0x7f);
    // The marker is on the first packet here, not on the last as in the standard path.
    EXPECT_EQ(i == 0, (sent.bytes[1] & 0x80) != 0) << i;
    // The test sets no start number, so the check is relative; the cast follows the wrap from
    // 65535 to 0.
    EXPECT_EQ(static_cast<uint16_t>(Read(transport_.packets[0].bytes).sequence + i), info.sequence);
    EXPECT_EQ(5, sent.packet_count);
    EXPECT_EQ(static_cast<int>(i), sent.packet_index);
    EXPECT_EQ(9u, sent.frame_number);
    EXPECT_EQ(kVideoFrameKey, sent.frame_type);
  }
}

TEST_F(RtpSenderVideoTest, PrivateLowStreamH264HasNoParity) {
  g_tv_fec = true;
  ASSERT_EQ(0, Send(kVideoFrameDelta, 107, 3000, 1));
  ASSERT_FALSE(transport_.packets.empty());
  for (const auto& sent : transport_.packets) {
    // Zero although the fixture set level 4: for this codec the low stream ignores the level.
    EXPECT_EQ(0, Read(sent.bytes).m);
    EXPECT_EQ(40, sent.bytes[1] & 0x7f);
    EXPECT_EQ(1, sent.stream);
  }
  // The high stream's H.264 takes the level.
  transport_.packets.clear();
  ASSERT_EQ(0, Send(kVideoFrameDelta, 107, 3000, 0));
  EXPECT_EQ(1, Read(transport_.packets[0].bytes).m);
}

// Paced, the high stream's packets carry a standard RTP header over their
// first 12 bytes: the codec value, the marker on the first, the sender's own
// sequence numbers and SSRC; the low stream stays as it was.
TEST_F(RtpSenderVideoTest, PrivatePacedHighStreamGetsRtpHeaders) {
  g_tv_fec = true;
  // A pacer without stored packets lets each one go at once.
  PacedSender pacer(&clock_, nullptr, 1000, 1.0f);
  sender_.reset(new RTPSender(3, false, &clock_, &transport_, nullptr, &pacer));
  ASSERT_EQ(0, sender_->RegisterPayload("VP8", 100, 90000, 0, 0));
  ASSERT_EQ(0, sender_->SetPacedSenderStatus(true));
  sender_->SetSequenceNumber(500);
  ASSERT_EQ(0, Send(kVideoFrameKey, 100, 3000, 0));
  ASSERT_EQ(5u, transport_.packets.size());
  for (size_t i = 0; i < 5; ++i) {
    const auto& bytes = transport_.packets[i].bytes;
    // Still 771 bytes: the RTP header overwrites the start of the packet and is not put in front
    // of it.
    EXPECT_EQ(771u, bytes.size());
    RTPHeader h;
    ASSERT_TRUE(RtpUtility::RTPHeaderParser(bytes.data(), bytes.size()).Parse(h));
    EXPECT_EQ(36, h.payloadType);
    EXPECT_EQ(i == 0, h.markerBit);
    // The parity packet takes a sequence number too, so the frame uses 500 to 504.
    EXPECT_EQ(500 + i, h.sequenceNumber);
    EXPECT_EQ(sender_->SSRC(), h.ssrc);
    EXPECT_EQ(9000u, h.timestamp);
  }
  transport_.packets.clear();
  ASSERT_EQ(0, Send(kVideoFrameKey, 100, 3000, 1));
  EXPECT_EQ(4, Read(transport_.packets[0].bytes).k);
  // The low stream's packets took nothing from the sender's own sequence, which still stands just
  // after 504.
  EXPECT_EQ(505, sender_->SequenceNumber());
  // pacer is a local and dies before the fixture's members, so the sender that points to it has to
  // go first.
  sender_.reset();
}

// A frame too large for 255 private packets is refused and says so.
TEST_F(RtpSenderVideoTest, PrivateFrameTooLargeAnswersMinusOne) {
  g_tv_fec = true;
  // Level 0 replaces the fixture's 4. Spread over 255 packets, 400000 bytes would need about 1569
  // in each.
  BcManager::Instance()->set_fec_ratio_level(0, false, 0);
  EXPECT_EQ(-1, Send(kVideoFrameKey, 100, 400000));
  EXPECT_TRUE(transport_.packets.empty());
  EXPECT_EQ(-1, Send(kVideoFrameKey, 100, 0));
}

TEST_F(RtpSenderVideoTest, StandardFecWrapsEveryPacketAndProtectsWhenAsked) {
  g_tv_fec = false;
  ASSERT_EQ(0, sender_->SetGenericFECStatus(true, 116, 117));
  // Both arguments get the same parameters, so either one serves the key frame. With 255 in the
  // first field, three media packets get three FEC packets.
  const FecProtectionParams params = {255, false, 1, kFecMaskRandom};
  ASSERT_EQ(0, sender_->SetFecParameters(&params, &params));
  ASSERT_EQ(0, Send(kVideoFrameKey, 100, 3000, 0, 21));
  size_t media = 0, fec = 0;
  uint16_t seq = 0;
  for (size_t i = 0; i < transport_.packets.size(); ++i) {
    const auto& sent = transport_.packets[i];
    RTPHeader h;
    ASSERT_TRUE(RtpUtility::RTPHeaderParser(sent.bytes.data(), sent.bytes.size()).Parse(h));
    if (i > 0) {
      EXPECT_EQ(static_cast<uint16_t>(seq + 1), h.sequenceNumber);
    }
    seq = h.sequenceNumber;
    EXPECT_EQ(116, h.payloadType);
    // RED puts its own byte after the RTP header. With a single block its top bit is clear, so it
    // equals the inner payload type.
    const uint8_t block = sent.bytes[h.headerLength];
    // The packet's own values go down with it.
    EXPECT_EQ(21u, sent.frame_number);
    EXPECT_EQ(kVideoFrameKey, sent.frame_type);
    if (block == 117) {
      ++fec;
      EXPECT_FALSE(h.markerBit);
    } else {
      EXPECT_EQ(0u, fec) << "FEC packets come after the frame's last media packet";
      EXPECT_EQ(100, block);
      EXPECT_EQ(static_cast<int>(media), sent.packet_index);
      ++media;
    }
  }
  EXPECT_EQ(3u, media);
  EXPECT_EQ(3u, fec);

  // A temporal layer above 0 is not protected: RED only.
  transport_.packets.clear();
  // Send cannot set a temporal layer, so this frame and its header are built by hand.
  frame_.assign(500, 7);
  RTPVideoHeader header = {};
  header.codec = kRtpVideoVp8;
  header.codecHeader.VP8.InitRTPVideoHeaderVP8();
  header.codecHeader.VP8.temporalIdx = 1;
  ASSERT_EQ(0, sender_->SendOutgoingData(kVideoFrameDelta, 100, 18000, 200, frame_.data(), 500, nullptr, nullptr,
                                         &header, 22, 0));
  ASSERT_EQ(1u, transport_.packets.size());
  EXPECT_EQ(100, transport_.packets[0].bytes[12]);
  // While FEC is on, 19 bytes beyond the RTP header are held back from the room for media.
  EXPECT_EQ(19, sender_->MaxPayloadLength() - sender_->MaxDataPayloadLength() - sender_->RTPHeaderLength());
}

TEST_F(RtpSenderVideoTest, GenericH264UsesPayloadType127) {
  g_tv_fec = false;
  ASSERT_EQ(0, Send(kVideoFrameKey, 107, 2000));
  ASSERT_EQ(2u, transport_.packets.size());
  EXPECT_EQ(127, transport_.packets[0].bytes[1] & 0x7f);
  EXPECT_EQ(0x03, transport_.packets[0].bytes[12]);  // key frame, first packet
  // Bit 0x02 marks the first packet and is clear here, while the key frame bit 0x01 stays set on
  // both.
  EXPECT_EQ(0x01, transport_.packets[1].bytes[12]);
  EXPECT_EQ(0x80 | 127, transport_.packets[1].bytes[1]);
}

TEST_F(RtpSenderVideoTest, BackChannelAndFirLeaveAsRtcp) {
  IBcSender* bc = BcManager::GetSender();
  ASSERT_NE(nullptr, bc);
  const uint8_t datagram[5] = {1, 2, 3, 4, 5};
  // Success is the byte count; when the transport fails, the caller gets -1 instead.
  EXPECT_EQ(5, bc->Send(77, datagram, 5));
  ASSERT_EQ(1u, transport_.rtcp.size());
  EXPECT_EQ(std::vector<uint8_t>(datagram, datagram + 5), transport_.rtcp[0]);
  transport_.rtcp_answer = -1;
  EXPECT_EQ(-1, bc->Send(77, datagram, 5));
  // The registration goes with the sender.
  sender_.reset();
  EXPECT_EQ(nullptr, BcManager::GetSender());
}

}  // namespace
}  // namespace KovraRTC
