/*
 * Checks how packets are put together into one frame, in whatever order they arrive. Tests insert
 * packets and compare the returned code, the state and the bytes, which must lie in sequence order
 * without holes. Refused packets (wrong timestamp, duplicate, too large, out of bounds, bad
 * lengths) must leave the frame as it was. Further parts cover H.264 aggregation packets, decoding
 * with missing packets, frame copies and type conversions, and the VP8 partition table, which is
 * tested on VCMSessionInfo with a buffer of its own.
 */
#include "media/video_coding/receiver/frame_buffer.h"
#include "media/video_coding/receiver/session_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/media/video_coding/receiver/packet_helpers.h"

namespace KovraRTC {
namespace {

using test::MakeHeader;
using test::Payload;

// The payloads are kept in the fixture so that the bytes a packet points to outlive the Insert
// call. A size of 0 sends a null pointer.
class FrameBufferTest : public ::testing::Test {
 protected:
  VCMFrameBufferEnum Insert(uint16_t seq, uint32_t ts, bool first, bool marker, size_t size,
                            FrameType type = kVideoFrameDelta, RtpVideoCodecTypes codec = kRtpVideoGeneric,
                            uint8_t interop = 10, VCMDecodeErrorMode mode = kNoErrors) {
    payloads_.push_back(Payload(seq, size));
    VCMPacket packet(size ? payloads_.back().data() : nullptr, static_cast<uint32_t>(size),
                     MakeHeader(seq, ts, first, marker, type, codec, interop));
    return frame_.InsertPacket(packet, 0, mode, frame_data_);
  }

  std::vector<std::vector<uint8_t>> payloads_;
  FrameData frame_data_;
  VCMFrameBuffer frame_;
};

// First and marker packets alone do not complete the frame; that takes packet 11, which closes the
// gap. Its 3 bytes have to go between the 4 and 5 bytes already stored, so the bytes of packet 12
// must move.
TEST_F(FrameBufferTest, CompletesInAnyOrderAndLaysBytesOutBySequence) {
  EXPECT_EQ(kIncomplete, Insert(12, 3000, false, true, 5));
  EXPECT_EQ(kIncomplete, Insert(10, 3000, true, false, 4));
  EXPECT_EQ(kCompleteSession, Insert(11, 3000, false, false, 3));
  ASSERT_EQ(12u, frame_.Length());
  std::vector<uint8_t> expected;
  for (uint16_t s : {10, 11, 12}) {
    std::vector<uint8_t> p = Payload(s, s == 10 ? 4 : (s == 11 ? 3 : 5));
    expected.insert(expected.end(), p.begin(), p.end());
  }
  EXPECT_EQ(expected, std::vector<uint8_t>(frame_.Buffer(), frame_.Buffer() + frame_.Length()));
  EXPECT_EQ(kStateComplete, frame_.GetState());
}

// Packets of type kFrameEmpty widen the range of sequence numbers, here to 38..40, but are not
// counted as packets.
TEST_F(FrameBufferTest, EmptyPacketSetsTimestampButNotState) {
  EXPECT_EQ(kIncomplete, Insert(40, 9000, false, false, 0, kFrameEmpty));
  EXPECT_EQ(kStateEmpty, frame_.GetState());
  EXPECT_EQ(9000u, frame_.TimeStamp());
  Insert(38, 9000, false, false, 0, kFrameEmpty);
  EXPECT_EQ(38, frame_.GetLowSeqNum());
  EXPECT_EQ(40, frame_.GetHighSeqNum());
  EXPECT_EQ(0, frame_.NumPackets());
}

// A frame has one timestamp, set by its first packet; a packet with another is turned away before
// it touches bytes or counts.
TEST_F(FrameBufferTest, TimestampErrorChangesNothing) {
  Insert(1, 100, true, false, 10);
  EXPECT_EQ(kTimeStampError, Insert(2, 200, false, true, 10));
  EXPECT_EQ(10u, frame_.Length());
  EXPECT_EQ(1, frame_.NumPackets());
}

TEST_F(FrameBufferTest, The801stPacketIsASizeError) {
  // Success codes are above zero, hence the comparison. With one byte each, it is the number of
  // packets that hits the limit, not the size.
  for (uint16_t s = 0; s < 800; ++s) ASSERT_GT(Insert(s, 100, s == 0, false, 1), 0) << s;
  EXPECT_EQ(kSizeError, Insert(800, 100, false, true, 1));
  EXPECT_EQ(800u, frame_.Length());
}

TEST_F(FrameBufferTest, DuplicateWithDataRefusedEmptySizedCopyStored) {
  Insert(5, 100, true, false, 10);
  EXPECT_EQ(kDuplicatePacket, Insert(5, 100, true, false, 10));
  Insert(6, 100, false, false, 0);
  Insert(6, 100, false, false, 0);
  // One packet with data and two without. Unlike kFrameEmpty packets, these are delta packets of
  // size 0, so they count.
  EXPECT_EQ(3, frame_.NumPackets());
  EXPECT_EQ(10u, frame_.Length());
}

TEST_F(FrameBufferTest, GrowsInStepsAndNeverPastTheLimit) {
  Insert(1, 100, true, false, 1000);
  EXPECT_EQ(30000u, frame_.Size());
  // Fill past the per-frame limit with large payloads.
  VCMFrameBufferEnum last = kNoError;
  // The loop can add at most 798 packets to the first, which stays below 800 in total. The size
  // error must therefore come from the bytes.
  for (uint16_t s = 2; s < 800 && last != kSizeError; ++s) last = Insert(s, 100, false, false, 9000);
  EXPECT_EQ(kSizeError, last);
  EXPECT_LE(frame_.Size(), static_cast<uint32_t>(kMaxJBFrameSizeBytes));
}

struct BoundaryCase {
  const char* name;
  RtpVideoCodecTypes codec;
  uint8_t interop;
  uint16_t late_seq;
  VCMFrameBufferEnum expected;
};

// FrameBufferTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class FrameBoundaryTest : public FrameBufferTest, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(FrameBoundaryTest, PacketsOutsideTheFirstAndMarkerPackets) {
  const BoundaryCase& c = GetParam();
  // First packet 20, marker packet 22.
  Insert(20, 500, true, false, 4, kVideoFrameDelta, c.codec, c.interop);
  Insert(22, 500, false, true, 4, kVideoFrameDelta, c.codec, c.interop);
  const uint32_t before = frame_.Length();
  // Packet 21 is the missing one, so it alone can complete the session. For H.264 with interop 10
  // a packet outside 20..22 moves the boundary, and the result stays kIncomplete because 21 is
  // still absent.
  EXPECT_EQ(c.expected, Insert(c.late_seq, 500, false, false, 4, kVideoFrameDelta, c.codec, c.interop));
  if (c.expected == kOutOfBoundsPacket) {
    EXPECT_EQ(before, frame_.Length());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameBoundaryTest,
    ::testing::Values(BoundaryCase{"generic_before_first", kRtpVideoGeneric, 10, 19, kOutOfBoundsPacket},
                      BoundaryCase{"generic_after_marker", kRtpVideoGeneric, 10, 23, kOutOfBoundsPacket},
                      BoundaryCase{"vp8_after_marker", kRtpVideoVp8, 10, 23, kOutOfBoundsPacket},
                      BoundaryCase{"h264_old_interop_before_first", kRtpVideoH264, 1, 19, kOutOfBoundsPacket},
                      BoundaryCase{"h264_rfc_before_first_moves", kRtpVideoH264, 10, 19, kIncomplete},
                      BoundaryCase{"h264_rfc_after_marker_moves", kRtpVideoH264, 10, 23, kIncomplete},
                      BoundaryCase{"generic_inside", kRtpVideoGeneric, 10, 21, kCompleteSession}),
    [](const ::testing::TestParamInfo<BoundaryCase>& info) { return std::string(info.param.name); });

// A STAP-A payload: aggregation header, then length-prefixed units.
std::vector<uint8_t> StapA(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> out = {24};
  for (const auto& u : units) {
    // Each length takes two bytes, high byte first: a unit of 300 bytes is written as 1, 44.
    out.push_back(static_cast<uint8_t>(u.size() >> 8));
    out.push_back(static_cast<uint8_t>(u.size() & 0xFF));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

VCMFrameBufferEnum InsertStap(VCMFrameBuffer* frame, const std::vector<uint8_t>& payload, uint16_t seq, bool first,
                              bool marker) {
  KovraRtcVideoRTPHeader h = MakeHeader(seq, 700, first, marker, kVideoFrameKey, kRtpVideoH264, 10);
  h.video.codecHeader.H264.packetization_type = 1;
  VCMPacket packet(payload.data(), static_cast<uint32_t>(payload.size()), h);
  return frame->InsertPacket(packet, 0, kNoErrors, FrameData());
}

// Splitting changes the size: the payload is 1 + 6 + 4 + 8 = 19 bytes, and 24 are stored, because
// each two-byte length gives way to a four-byte start code and the leading header byte goes.
TEST(FrameBufferStapATest, SplitsUnitsWithStartCodes) {
  const std::vector<std::vector<uint8_t>> units = {{0x67, 1, 2, 3}, {0x68, 4}, {0x65, 5, 6, 7, 8, 9}};
  VCMFrameBuffer frame;
  EXPECT_EQ(kCompleteSession, InsertStap(&frame, StapA(units), 1, true, true));
  // The three unit lengths plus a start code each.
  ASSERT_EQ(4u + 2u + 6u + 12u, frame.Length());
  std::vector<uint8_t> expected;
  for (const auto& u : units) {
    expected.insert(expected.end(), {0, 0, 0, 1});
    expected.insert(expected.end(), u.begin(), u.end());
  }
  EXPECT_EQ(expected, std::vector<uint8_t>(frame.Buffer(), frame.Buffer() + frame.Length()));
}

TEST(FrameBufferStapATest, ManySmallUnitsStayWithinTheBuffer) {
  // 2,000 one-byte units: the split writes 5 bytes per 3 read.
  std::vector<std::vector<uint8_t>> units(2000, std::vector<uint8_t>{0x06});
  VCMFrameBuffer frame;
  // The payload is 1 + 2000 * 3 = 6001 bytes and the result 10000. Room has to be reserved for the
  // result; a buffer sized by the packet would be overrun.
  EXPECT_EQ(kCompleteSession, InsertStap(&frame, StapA(units), 1, true, true));
  EXPECT_EQ(2000u * 5u, frame.Length());
  EXPECT_GE(frame.Size(), frame.Length());
}

TEST(FrameBufferStapATest, LengthsRunningPastThePacketAreRefused) {
  VCMFrameBuffer frame;
  ASSERT_EQ(kIncomplete, InsertStap(&frame, StapA({{0x67, 1, 2}}), 1, true, false));
  const uint32_t before = frame.Length();
  std::vector<uint8_t> bad = StapA({{0x65, 1, 2, 3}});
  // Byte 0 is the aggregation header, and bytes 1 and 2 hold the length, so this changes its low
  // byte.
  bad[2] = 40;  // the unit claims 40 bytes, 4 follow
  EXPECT_EQ(kOutOfBoundsPacket, InsertStap(&frame, bad, 2, false, true));
  // The header is followed by one byte, half a length field, so even reading the length would run
  // past the end.
  std::vector<uint8_t> truncated_length = {24, 0};
  EXPECT_EQ(kOutOfBoundsPacket, InsertStap(&frame, truncated_length, 3, false, true));
  EXPECT_EQ(before, frame.Length());
  EXPECT_EQ(1, frame.NumPackets());
}

TEST(FrameBufferVp8Test, PartitionIdBeyondNineIsOutOfBounds) {
  std::vector<uint8_t> payload = Payload(1, 10);
  KovraRtcVideoRTPHeader h = MakeHeader(1, 100, true, true, kVideoFrameKey, kRtpVideoVp8);
  // 9 is the first ID refused and 8 the last accepted. The refusal leaves the frame empty, so the
  // same object can take the corrected packet.
  h.video.codecHeader.VP8.partitionId = 9;
  VCMFrameBuffer frame;
  EXPECT_EQ(kOutOfBoundsPacket, frame.InsertPacket(VCMPacket(payload.data(), 10, h), 0, kNoErrors, FrameData()));
  EXPECT_EQ(0u, frame.Length());
  EXPECT_EQ(0, frame.NumPackets());
  h.video.codecHeader.VP8.partitionId = 8;
  EXPECT_EQ(kCompleteSession, frame.InsertPacket(VCMPacket(payload.data(), 10, h), 0, kNoErrors, FrameData()));
}

struct SelectiveCase {
  int packets;
  int rtt_ms;
  bool decodable;
};

class SelectiveErrorsTest : public ::testing::TestWithParam<SelectiveCase> {};

// At 150 ms, 2 or 9 packets of an average of 10 make the frame decodable, while 5 do not: a
// middling share is worth waiting for. At 90 ms even 9 packets are not enough.
TEST_P(SelectiveErrorsTest, DecodableByShareOfAveragePackets) {
  const SelectiveCase& c = GetParam();
  FrameData data;
  data.rtt_ms = c.rtt_ms;
  data.rolling_average_packets_per_frame = 10;
  VCMFrameBuffer frame;
  std::vector<uint8_t> payload = Payload(0, 10);
  VCMFrameBufferEnum last = kNoError;
  // Packets 0..n-1 of a delta frame whose marker never comes; the rule is
  // judged at the last packet (before it the round trip is too short).
  for (int i = 0; i < c.packets; ++i) {
    VCMPacket packet(payload.data(), 10, MakeHeader(static_cast<uint16_t>(i), 100, i == 0, false, kVideoFrameDelta));
    FrameData early = data;
    // On its way to 5 packets the session passes through 2, a count that is decodable at 150 ms.
    // The short round trip keeps that intermediate state from deciding the case.
    early.rtt_ms = 50;
    last = frame.InsertPacket(packet, 0, kSelectiveErrors, i + 1 == c.packets ? data : early);
  }
  EXPECT_EQ(c.decodable ? kDecodableSession : kIncomplete, last);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectiveErrorsTest,
                         ::testing::Values(SelectiveCase{5, 150, false}, SelectiveCase{9, 150, true},
                                           SelectiveCase{9, 90, false}, SelectiveCase{2, 150, true}));

// Without its start, the rest of a unit is useless to a decoder. PrepareForDecode cuts the 6 + 6
// bytes of packets 2 and 3 and moves packet 4 to the front of the buffer.
TEST(FrameBufferDecodeTest, FirstUnitWithoutItsStartIsRemoved) {
  // Packet 1 (the unit's start) is lost: 2 and 3 are the rest of that unit,
  // 4 is a unit of its own.
  VCMFrameBuffer frame;
  std::vector<std::vector<uint8_t>> payloads;
  const VCMNaluCompleteness kinds[] = {kNaluIncomplete, kNaluEnd, kNaluComplete};
  for (uint16_t s = 2; s <= 4; ++s) {
    payloads.push_back(Payload(s, 6));
    VCMPacket packet(payloads.back().data(), 6, MakeHeader(s, 100, false, s == 4, kVideoFrameDelta));
    // The kinds are listed from packet 2 on, hence the offset.
    packet.completeNALU = kinds[s - 2];
    ASSERT_GT(frame.InsertPacket(packet, 0, kNoErrors, FrameData()), 0);
  }
  ASSERT_EQ(18u, frame.Length());
  frame.PrepareForDecode(false);
  ASSERT_EQ(6u, frame.Length());
  EXPECT_EQ(payloads[2], std::vector<uint8_t>(frame.Buffer(), frame.Buffer() + 6));
  EXPECT_TRUE(frame.MissingFrame());
  EXPECT_FALSE(frame.Complete());
}

TEST(FrameBufferCopyTest, CopyOwnsItsBytes) {
  VCMFrameBuffer frame;
  std::vector<uint8_t> payload = Payload(3, 8);
  frame.InsertPacket(VCMPacket(payload.data(), 8, MakeHeader(3, 100, true, true, kVideoFrameKey)), 0, kNoErrors,
                     FrameData());
  VCMFrameBuffer copy(frame);
  // Clearing the source shows that the copy shares no buffer with it: bytes, state and type all
  // survive.
  frame.Reset();
  ASSERT_EQ(8u, copy.Length());
  EXPECT_EQ(payload, std::vector<uint8_t>(copy.Buffer(), copy.Buffer() + 8));
  EXPECT_EQ(kStateComplete, copy.GetState());
  EXPECT_EQ(kVideoFrameKey, copy.FrameType());
}

// The two directions are not inverses: kRefreshFrame becomes kVideoFrameRefresh, but the way back
// gives kDeltaFrame. An unknown value such as 42 falls back to delta, and kFrameEmpty in a list of
// requests also becomes kDeltaFrame.
TEST(EncodedFrameTest, FrameTypeConversions) {
  EXPECT_EQ(kVideoFrameKey, VCMEncodedFrame::ConvertFrameType(kKeyFrame));
  EXPECT_EQ(kFrameEmpty, VCMEncodedFrame::ConvertFrameType(kSkipFrame));
  EXPECT_EQ(kVideoFrameRefresh, VCMEncodedFrame::ConvertFrameType(kRefreshFrame));
  EXPECT_EQ(kVideoFrameDelta, VCMEncodedFrame::ConvertFrameType(static_cast<VideoFrameType>(42)));
  EXPECT_EQ(kAltRefFrame, VCMEncodedFrame::ConvertFrameType(kVideoFrameAltRef));
  EXPECT_EQ(kDeltaFrame, VCMEncodedFrame::ConvertFrameType(kVideoFrameRefresh));
  std::vector<VideoFrameType> out;
  VCMEncodedFrame::ConvertFrameTypes({kVideoFrameKey, kFrameEmpty}, &out);
  EXPECT_EQ((std::vector<VideoFrameType>{kKeyFrame, kDeltaFrame}), out);
}

TEST(EncodedFrameTest, FromImageCopiesExactlyTheLength) {
  uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  // The image has 4 valid bytes in a buffer of 6. The copy is sized by the 4, so the capacity of
  // the source is not carried over.
  EncodedImage image(bytes, 4, 6);
  image.timeStamp = 77;
  VCMEncodedFrame frame(image);
  EXPECT_NE(bytes, frame.Buffer());
  EXPECT_EQ(4u, frame.Size());
  EXPECT_EQ(4u, frame.Length());
  EXPECT_EQ(77u, frame.TimeStamp());
  EXPECT_EQ(-1, frame.RenderTimeMs());
  EXPECT_EQ(kVideoCodecUnknown, frame.Codec());
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// The packets lie in the buffer one after another: 30 + 20 bytes for partition 0, 40 for partition
// 1, then 25 from packet 14 and 10 for partition 3, which makes 125. The table describes 100 of
// them.
TEST(SessionInfoVp8Test, PartitionTableFollowsPartitionsAndStopsAtALoss) {
  VCMSessionInfo session;
  std::vector<uint8_t> buffer(1000);
  std::vector<std::vector<uint8_t>> payloads;
  // seq: partition id, begins partition, size. Packet 13 is lost.
  struct P {
    uint16_t seq;
    int pid;
    bool begin;
    uint32_t size;
  };
  const P packets[] = {{10, 0, true, 30}, {11, 0, false, 20}, {12, 1, true, 40}, {14, 1, false, 25},
                       {15, 3, true, 10}};
  for (const P& p : packets) {
    payloads.push_back(test::Payload(p.seq, p.size));
    KovraRtcVideoRTPHeader h = test::MakeHeader(p.seq, 100, p.seq == 10, p.seq == 15, kVideoFrameKey, kRtpVideoVp8);
    h.video.codecHeader.VP8.partitionId = p.pid;
    h.video.codecHeader.VP8.beginningOfPartition = p.begin;
    // The session writes into the caller's buffer, so the same pointer has to be passed each time
    // and again when the table is built.
    ASSERT_GT(session.InsertPacket(VCMPacket(payloads.back().data(), p.size, h), buffer.data(), kNoErrors,
                                   FrameData()),
              0);
  }
  RTPFragmentationHeader fragmentation;
  // Partition 1 ends before the gap; 14 starts no partition and is left out.
  EXPECT_EQ(50 + 40 + 10, session.BuildVP8FragmentationHeader(buffer.data(), 125, &fragmentation));
  // The table reaches up to the highest partition ID seen, 3, so it has four entries, including
  // one for partition 2, which no packet carried.
  ASSERT_EQ(4, fragmentation.fragmentationVectorSize);
  EXPECT_EQ(0u, fragmentation.fragmentationOffset[0]);
  EXPECT_EQ(50u, fragmentation.fragmentationLength[0]);
  EXPECT_EQ(50u, fragmentation.fragmentationOffset[1]);
  EXPECT_EQ(40u, fragmentation.fragmentationLength[1]);
  // Partition 2 is empty: it sits where partition 1 ends.
  EXPECT_EQ(0u, fragmentation.fragmentationLength[2]);
  EXPECT_EQ(90u, fragmentation.fragmentationOffset[2]);
  // The 25 bytes of packet 14 stay in the buffer between 90 and 115; they are stepped over, not
  // removed. Partition 3 is therefore still found where it was inserted.
  EXPECT_EQ(115u, fragmentation.fragmentationOffset[3]);
  EXPECT_EQ(10u, fragmentation.fragmentationLength[3]);
  EXPECT_EQ(0, memcmp(buffer.data() + 115, payloads[4].data(), 10));
}

}  // namespace
}  // namespace KovraRTC
