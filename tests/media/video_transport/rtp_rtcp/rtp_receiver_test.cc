/*
 * Drives the receiving side with hand-built headers and payloads and checks what comes out at its
 * callbacks. The payload registry maps payload types to codecs, and the receiver uses it to choose
 * how a payload is parsed. Recording fakes keep the delivered payloads, decoder setups, SSRC
 * changes and CSRC changes for comparison. The registry is also tested alone, for its registration
 * rules and for restoring RTX packets. Types have to be registered before their packets arrive,
 * and the state carries over from packet to packet, so the order of the calls within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_transport/rtp_rtcp/rtp_payload_registry.h"
#include "media/video_transport/rtp_rtcp/rtp_receiver.h"
#include "media/video_transport/rtp_rtcp/rtp_receiver_audio.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"
#include "tests/fakes/recording_rtp_receiver_callbacks.h"

namespace KovraRTC {
namespace {

using kovra_test::RecordingRtpData;
using kovra_test::RecordingRtpFeedback;

// Describes a bare 12-byte header without CSRCs or padding; tests that need either set the fields
// afterwards. The payload is passed separately, so no header bytes are ever built.
RTPHeader Header(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc = 0x1111) {
  RTPHeader h;
  h.payloadType = pt;
  h.sequenceNumber = seq;
  h.timestamp = ts;
  h.ssrc = ssrc;
  h.headerLength = 12;
  h.payload_type_frequency = 90000;
  return h;
}

class RtpReceiverTest : public ::testing::Test {
 protected:
  RtpReceiverTest()
      : clock_(int64_t{100} * 1000000),
        registry_(0, RTPPayloadStrategy::CreateStrategy(false)),
        receiver_(RtpReceiver::CreateVideoReceiver(3, &clock_, &data_, &feedback_, &registry_)) {
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("VP8", 100, 90000, 0, 0));
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("H264", 107, 90000, 0, 0));
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("I420", 96, 90000, 0, 0));
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("red", 116, 90000, 0, 0));
  }
  // Each packet is passed as in order, with cleared payload specifics. Interop version 1 is the
  // default, which makes H.264 use the generic one-byte header; tests of real H.264 payloads pass
  // 10.
  bool Receive(const RTPHeader& h, std::vector<uint8_t> payload, uint8_t interop = 1) {
    PayloadUnion specifics;
    std::memset(&specifics, 0, sizeof(specifics));
    return receiver_->IncomingRtpPacket(h, payload.data(), static_cast<int>(payload.size()), specifics, true, 0,
                                        interop);
  }
  // The receiver is built from pointers to the members above it, so it has to stay declared last:
  // it is then constructed after them and destroyed before them.
  SimulatedClock clock_;
  RecordingRtpData data_;
  RecordingRtpFeedback feedback_;
  RTPPayloadRegistry registry_;
  std::unique_ptr<RtpReceiver> receiver_;
};

TEST(RtpPayloadRegistryTest, RegistrationRules) {
  RTPPayloadRegistry video(0, RTPPayloadStrategy::CreateStrategy(false));
  struct Case {
    int8_t type;
    int32_t expected;
  };
  // With the marker bit set, types 64 and 72 to 79 become the bytes 192 and 200 to 207, which are
  // used as RTCP packet types. The direct neighbours 63, 65, 71 and 80 are accepted, and a
  // negative type is refused.
  const Case cases[] = {{64, -1}, {72, -1}, {75, -1}, {79, -1}, {63, 0}, {65, 0}, {71, 0}, {80, 0}, {-1, -1}};
  for (const Case& c : cases) {
    bool created = false;
    EXPECT_EQ(c.expected, video.RegisterReceivePayload("VP8", c.type, 90000, 0, 0, &created)) << int(c.type);
  }
  bool created = false;
  EXPECT_EQ(0, video.RegisterReceivePayload("VP8", 100, 90000, 0, 0, &created));
  EXPECT_TRUE(created);
  // A second codec on a type already in use reports success for video but creates nothing: the VP8
  // entry stays, as the copy below shows.
  EXPECT_EQ(0, video.RegisterReceivePayload("H264", 100, 90000, 0, 0, &created));
  EXPECT_FALSE(created);
  RtpUtility::Payload payload;
  ASSERT_TRUE(video.PayloadTypeToPayloadCopy(100, &payload));
  EXPECT_STREQ("VP8", payload.name);
  EXPECT_EQ(kRtpVideoVp8, payload.typeSpecific.Video.videoCodecType);
  EXPECT_EQ(90000, video.GetPayloadTypeFrequency(100));
  EXPECT_EQ(-1, video.GetPayloadTypeFrequency(101));
  // The FEC type is only remembered as a number, so created stays false.
  EXPECT_EQ(0, video.RegisterReceivePayload("ulpfec", 117, 90000, 0, 0, &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(117, video.ulpfec_payload_type());
  int8_t pt = 0;
  // The name is matched without regard to case. VP8 is registered under 63, 65, 71, 80 and 100 by
  // now, and the lowest is returned.
  EXPECT_EQ(0, video.ReceivePayloadType("vp8", 90000, 0, 0, &pt));
  EXPECT_EQ(63, pt);
  EXPECT_EQ(-1, video.ReceivePayloadType("VP8", 90000, 0, 0, nullptr));
  EXPECT_EQ(0, video.DeRegisterReceivePayload(100));
  EXPECT_EQ(-1, video.DeRegisterReceivePayload(100));

  RTPPayloadRegistry audio(0, RTPPayloadStrategy::CreateStrategy(true));
  EXPECT_EQ(0, audio.RegisterReceivePayload("opus", 111, 48000, 2, 0, &created));
  // Audio is stricter than video: another codec on an occupied type is refused, while the same
  // codec with a different rate is accepted.
  EXPECT_EQ(-1, audio.RegisterReceivePayload("PCMU", 111, 8000, 1, 0, &created));
  EXPECT_EQ(0, audio.RegisterReceivePayload("opus", 111, 48000, 2, 64000, &created));
  // Audio codecs are unique: the same codec under a new type moves.
  EXPECT_EQ(0, audio.RegisterReceivePayload("opus", 112, 48000, 2, 0, &created));
  EXPECT_FALSE(audio.PayloadTypeToPayloadCopy(111, &payload));
  EXPECT_EQ(48000, audio.GetPayloadTypeFrequency(112));
}

TEST(RtpPayloadRegistryTest, RtxRestore) {
  RTPPayloadRegistry registry(0, RTPPayloadStrategy::CreateStrategy(false));
  registry.SetRtxStatus(true, 0x2222);
  registry.SetRtxPayloadType(97);
  RTPHeader media = Header(100, 1, 0, 0x1111);
  // The registry learns the media type 100 from this packet. An RTX packet carries only its own
  // type, 97, so the restored header takes its type from here.
  registry.SetIncomingPayloadType(media);
  // RTX packet: header (PT 97, marker), original sequence number, payload.
  std::vector<uint8_t> rtx = {0x80, 0x80 | 97, 0x00, 0x09, 0, 0, 0, 1, 0x00, 0x00, 0x22, 0x22, 0x12, 0x34, 0xAA};
  RTPHeader h;
  ASSERT_TRUE(RtpUtility::RTPHeaderParser(rtx.data(), rtx.size()).Parse(h));
  EXPECT_TRUE(registry.IsRtx(h));
  EXPECT_TRUE(registry.IsEncapsulated(h));
  registry.SetIncomingPayloadType(h);  // RTX does not change the incoming type
  uint8_t restored[64];
  int length = static_cast<int>(rtx.size());
  ASSERT_TRUE(registry.RestoreOriginalPacket(restored, rtx.data(), &length, 0x1111, h));
  // The two bytes of the original sequence number are removed: 15 - 2 = 13. Their value 0x1234
  // replaces the packet's own sequence number, and the SSRC becomes 0x1111.
  EXPECT_EQ(13, length);
  // The marker bit is kept while the type changes from 97 to 100: 0x80 | 100 = 0xE4.
  EXPECT_EQ(0xE4, restored[1]);
  EXPECT_EQ(0x12, restored[2]);
  EXPECT_EQ(0x34, restored[3]);
  EXPECT_EQ(0x11, restored[11]);
  EXPECT_EQ(0xAA, restored[12]);
  // One byte less than the 12-byte header and the 2-byte sequence number need together.
  int short_length = 13;
  EXPECT_FALSE(registry.RestoreOriginalPacket(restored, rtx.data(), &short_length, 0x1111, h));
  // A type other than the configured RTX type is refused.
  h.payloadType = 98;
  // Set back to the full length, because the successful call changed it; otherwise the refusal
  // might come from the length and not from the type.
  length = static_cast<int>(rtx.size());
  EXPECT_FALSE(registry.RestoreOriginalPacket(restored, rtx.data(), &length, 0x1111, h));
}

TEST_F(RtpReceiverTest, SsrcAndDecoderCallbacks) {
  // The first packet of the session reports its SSRC, a reset and a decoder setup. In its first
  // payload byte, the generic header, 0x01 marks a key frame and 0x02 a frame's first packet.
  ASSERT_TRUE(Receive(Header(96, 1, 0), {0x03, 1, 2}));
  EXPECT_EQ(std::vector<uint32_t>({0x1111}), feedback_.ssrcs);
  ASSERT_FALSE(feedback_.resets.empty());
  EXPECT_EQ(0u, feedback_.resets[0]);
  ASSERT_EQ(1u, feedback_.decoders.size());
  EXPECT_EQ("I420", feedback_.decoders[0].name);
  EXPECT_EQ(90000, feedback_.decoders[0].frequency);
  // Same type again: nothing changes.
  ASSERT_TRUE(Receive(Header(96, 2, 0), {0x00, 3}));
  EXPECT_EQ(1u, feedback_.decoders.size());
  // New SSRC, same type: the decoder is set up again under the same name.
  ASSERT_TRUE(Receive(Header(96, 3, 3000, 0x3333), {0x00, 3}));
  EXPECT_EQ(0x3333u, receiver_->SSRC());
  ASSERT_EQ(2u, feedback_.decoders.size());
  EXPECT_EQ("I420", feedback_.decoders[1].name);
  // Another registered type (same codec family or not) re-initialises.
  ASSERT_TRUE(Receive(Header(100, 4, 6000, 0x3333), {0x10, 0x01}));
  ASSERT_EQ(3u, feedback_.decoders.size());
  EXPECT_EQ("VP8", feedback_.decoders[2].name);
  // An unregistered type is refused, a keep-alive of it is not.
  EXPECT_FALSE(Receive(Header(99, 5, 6000, 0x3333), {0x00}));
  // An empty payload is taken as a keep-alive, so it passes without its type being known.
  EXPECT_TRUE(Receive(Header(99, 6, 6000, 0x3333), {}));
}

TEST_F(RtpReceiverTest, GenericHeaderFrameAndFirstPacket) {
  // The generic header byte is taken off before delivery, so 03 07 08 arrives as 07 08.
  ASSERT_TRUE(Receive(Header(96, 1, 0), {0x03, 7, 8}));
  ASSERT_TRUE(Receive(Header(96, 2, 0), {0x00, 9}));
  ASSERT_EQ(2u, data_.deliveries.size());
  EXPECT_EQ(kVideoFrameKey, data_.deliveries[0].header.frameType);
  EXPECT_TRUE(data_.deliveries[0].header.type.Video.isFirstPacket);
  EXPECT_EQ(std::vector<uint8_t>({7, 8}), data_.deliveries[0].payload);
  EXPECT_EQ(kVideoFrameDelta, data_.deliveries[1].header.frameType);
  EXPECT_FALSE(data_.deliveries[1].header.type.Video.isFirstPacket);
  EXPECT_EQ(kRtpVideoGeneric, data_.deliveries[1].header.type.Video.codec);
  // Padding only: delivered as an empty payload.
  RTPHeader padded = Header(96, 3, 0);
  // The padding takes up the whole four-byte payload, header byte included, so nothing is left to
  // parse.
  padded.paddingLength = 4;
  ASSERT_TRUE(Receive(padded, {0, 0, 0, 4}));
  EXPECT_TRUE(data_.deliveries.back().payload.empty());
  // Padding beyond the payload is refused.
  padded.paddingLength = 9;
  EXPECT_FALSE(Receive(padded, {0, 0, 0, 9}));
}

TEST_F(RtpReceiverTest, Vp8DescriptorIntoTheHeader) {
  // Key frame of 640x360, picture id 300, partition 0 start.
  std::vector<uint8_t> p = {0x90, 0x80, 0x81, 0x2C, 0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x80, 0x02, 0x68, 0x01};
  ASSERT_TRUE(Receive(Header(100, 1, 0), p));
  ASSERT_EQ(1u, data_.deliveries.size());
  const auto& d = data_.deliveries[0];
  EXPECT_EQ(kVideoFrameKey, d.header.frameType);
  EXPECT_EQ(640, d.header.type.Video.width);
  EXPECT_EQ(360, d.header.type.Video.height);
  EXPECT_EQ(300, d.header.type.Video.codecHeader.VP8.pictureId);
  // The descriptor has no temporal layer field, so the index keeps the value for "none".
  EXPECT_EQ(kNoTemporalIdx, d.header.type.Video.codecHeader.VP8.temporalIdx);
  EXPECT_TRUE(d.header.type.Video.isFirstPacket);
  EXPECT_EQ(10u, d.payload.size());
  EXPECT_FALSE(Receive(Header(100, 2, 0), {0x19, 0x00}));  // partition id 9
}

TEST_F(RtpReceiverTest, H264ByInteropVersion) {
  // 0x7C is an FU-A indicator and 0x85 an FU header with the start bit and type 5. The receiver
  // joins the indicator's upper three bits with the type, 0x60 | 5 = 0x65, and puts that byte
  // before the data in place of the two.
  const std::vector<uint8_t> fu_start = {0x7C, 0x85, 0xAB};
  ASSERT_TRUE(Receive(Header(107, 1, 0), fu_start, 10));
  ASSERT_EQ(1u, data_.deliveries.size());
  EXPECT_EQ(kVideoFrameKey, data_.deliveries[0].header.frameType);
  EXPECT_EQ(kH264FuA, data_.deliveries[0].header.type.Video.codecHeader.H264.packetization_type);
  EXPECT_EQ(std::vector<uint8_t>({0x65, 0xAB}), data_.deliveries[0].payload);
  EXPECT_EQ(10, data_.deliveries[0].header.interopVersion);
  // The plain peer: the generic one-byte header.
  ASSERT_TRUE(Receive(Header(107, 2, 3000), {0x02, 0x41, 0x9A}, 1));
  EXPECT_EQ(kVideoFrameDelta, data_.deliveries[1].header.frameType);
  EXPECT_TRUE(data_.deliveries[1].header.type.Video.isFirstPacket);
  EXPECT_EQ(std::vector<uint8_t>({0x41, 0x9A}), data_.deliveries[1].payload);
  // The aggregate announces a unit of one byte, but nothing follows the length.
  EXPECT_FALSE(Receive(Header(107, 3, 3000), {0x78, 0, 1}, 10));  // STAP-A too short
}

TEST_F(RtpReceiverTest, RedCarriesTheMediaType) {
  // Sets type 96 as the last media type, which the second RED packet below refers to.
  ASSERT_TRUE(Receive(Header(96, 1, 0), {0x03}));
  const size_t decoders = feedback_.decoders.size();
  // RED whose inner type is RED again: refused.
  EXPECT_FALSE(Receive(Header(116, 2, 0), {0x80 | 116, 0x00}));
  // RED carrying the last media type: no new decoder.
  EXPECT_TRUE(Receive(Header(116, 3, 0), {96, 0x00}));
  EXPECT_EQ(decoders, feedback_.decoders.size());
}

// Each packet's CSRC list is compared with that of the packet before, so the rows of the table
// build on each other and can't be reordered. New sources are reported with true first, then the
// missing ones with false. From {5} to {5, 5} the count changes without a new source, which is
// reported as source 0 with true, and the way back as 0 with false.
TEST_F(RtpReceiverTest, CsrcChanges) {
  struct Step {
    std::vector<uint32_t> csrcs;
    std::vector<std::pair<uint32_t, bool>> reported;
  };
  const Step steps[] = {
      {{1, 2}, {{1, true}, {2, true}}},
      {{2, 3}, {{3, true}, {1, false}}},
      {{5}, {{5, true}, {2, false}, {3, false}}},
      {{5, 5}, {{0, true}}},
      {{5}, {{0, false}}},
      {{}, {{5, false}}},
  };
  uint16_t seq = 1;
  for (const Step& s : steps) {
    // Cleared so that each row sees only its own reports.
    feedback_.csrcs.clear();
    RTPHeader h = Header(96, seq++, 0);
    h.numCSRCs = static_cast<uint8_t>(s.csrcs.size());
    for (size_t i = 0; i < s.csrcs.size(); ++i) h.arrOfCSRCs[i] = s.csrcs[i];
    ASSERT_TRUE(Receive(h, {0x00}));
    EXPECT_EQ(s.reported, feedback_.csrcs);
  }
}

TEST(RtpReceiverAudioTest, TelephoneEventsAndCsrcEnergy) {
  SimulatedClock clock(int64_t{100} * 1000000);
  RecordingRtpData data;
  RecordingRtpFeedback feedback;
  RTPPayloadRegistry registry(0, RTPPayloadStrategy::CreateStrategy(true));
  std::unique_ptr<RtpReceiver> receiver(
      RtpReceiver::CreateAudioReceiver(1, &clock, nullptr, &data, &feedback, &registry));
  ASSERT_EQ(0, receiver->RegisterReceivePayload("PCMU", 0, 8000, 1, 0));
  ASSERT_EQ(0, receiver->RegisterReceivePayload("telephone-event", 101, 8000, 1, 0));
  // Comfort noise at 11025 Hz is refused as an unsupported clock rate.
  ASSERT_EQ(-1, receiver->RegisterReceivePayload("CN", 13, 11025, 1, 0));
  PayloadUnion specifics;
  std::memset(&specifics, 0, sizeof(specifics));
  RTPHeader speech = Header(0, 1, 0);
  // 160 one-byte samples at 8000 Hz are 20 ms of audio.
  std::vector<uint8_t> pcm(160, 0xFF);
  ASSERT_TRUE(receiver->IncomingRtpPacket(speech, pcm.data(), 160, specifics, true, 0, 1));
  ASSERT_EQ(1u, data.deliveries.size());
  EXPECT_EQ(kAudioFrameSpeech, data.deliveries[0].header.frameType);
  ASSERT_NE(nullptr, receiver->GetTelephoneEventHandler());
  // With forwarding on, event payloads are delivered as data too, which the count of two at the
  // end depends on.
  receiver->GetTelephoneEventHandler()->SetTelephoneEventForwardToDecoder(true);
  RTPHeader event = Header(101, 2, 160);
  // Telephone events come in blocks of four bytes, so 6 is refused, while the 12 bytes below hold
  // three events and are delivered as one payload.
  std::vector<uint8_t> six(6, 0);
  EXPECT_FALSE(receiver->IncomingRtpPacket(event, six.data(), 6, specifics, true, 0, 1));
  std::vector<uint8_t> three = {1, 10, 0, 160, 2, 10, 0, 160, 3, 10, 0, 160};
  EXPECT_TRUE(receiver->IncomingRtpPacket(event, three.data(), 12, specifics, true, 0, 1));
  EXPECT_EQ(2u, data.deliveries.size());
  EXPECT_EQ(12u, data.deliveries.back().payload.size());
}

}  // namespace
}  // namespace KovraRTC
