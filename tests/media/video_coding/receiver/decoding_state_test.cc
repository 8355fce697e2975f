/*
 * Checks which frame may follow the last decoded one. A test fills a frame, hands it to SetState
 * as the decoded one, then refills the same frame object and asks whether it is continuous or old.
 * Refilling is possible because the state answers from what it took over in SetState. The cases
 * cover picture IDs for VP8, the time window after a key frame for H.264, and wrapping sequence
 * numbers and timestamps. The last two tests move the state on with late or empty packets.
 */
#include "media/video_coding/receiver/decoding_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/media/video_coding/receiver/packet_helpers.h"

namespace KovraRTC {
namespace {

using test::MakeHeader;

// One-packet frame of the given kind.
void Fill(VCMFrameBuffer* frame, uint16_t seq, uint32_t ts, FrameType type, RtpVideoCodecTypes codec,
          int picture_id = kNoPictureId, int temporal = kNoTemporalIdx, int tl0 = kNoTl0PicIdx) {
  static uint8_t byte = 1;
  KovraRtcVideoRTPHeader h = MakeHeader(seq, ts, true, true, type, codec);
  if (codec == kRtpVideoVp8) {
    h.video.codecHeader.VP8.pictureId = static_cast<int16_t>(picture_id);
    h.video.codecHeader.VP8.temporalIdx = static_cast<int8_t>(temporal);
    h.video.codecHeader.VP8.tl0PicIdx = static_cast<int16_t>(tl0);
  }
  // The frame object is reused within a test, so what the previous packet left has to go first.
  // One packet that is both first and marker completes the session at once.
  frame->Reset();
  ASSERT_EQ(kCompleteSession, frame->InsertPacket(VCMPacket(&byte, 1, h), 0, kNoErrors, FrameData()));
}

// A fresh state has nothing a delta frame could build on, while a key frame needs no predecessor.
TEST(DecodingStateTest, AfterResetOnlyKeyFramesAreContinuous) {
  VCMDecodingState state;
  VCMFrameBuffer frame;
  Fill(&frame, 1, 3000, kVideoFrameDelta, kRtpVideoGeneric);
  EXPECT_FALSE(state.ContinuousFrame(&frame));
  Fill(&frame, 1, 3000, kVideoFrameKey, kRtpVideoGeneric);
  EXPECT_TRUE(state.ContinuousFrame(&frame));
  EXPECT_FALSE(state.IsOldFrame(&frame));
}

struct PictureIdCase {
  int last;
  int next;
  bool continuous;
};

class PictureIdWrapTest : public ::testing::TestWithParam<PictureIdCase> {};

// The sequence numbers 10 and 11 always follow each other, yet 200 to 202 is refused: for VP8 the
// picture ID decides.
TEST_P(PictureIdWrapTest, SevenAndFifteenBitWraps) {
  const PictureIdCase& c = GetParam();
  VCMDecodingState state;
  VCMFrameBuffer frame;
  Fill(&frame, 10, 9000, kVideoFrameKey, kRtpVideoVp8, c.last);
  state.SetState(&frame);
  Fill(&frame, 11, 12000, kVideoFrameDelta, kRtpVideoVp8, c.next);
  EXPECT_EQ(c.continuous, state.ContinuousFrame(&frame));
}

// 127 may be followed by 0 (seven bits) or by 128 (fifteen bits). 100 to 0 is no wrap at either
// width.
INSTANTIATE_TEST_SUITE_P(Cases, PictureIdWrapTest,
                         ::testing::Values(PictureIdCase{127, 0, true}, PictureIdCase{32767, 0, true},
                                           PictureIdCase{200, 201, true}, PictureIdCase{200, 202, false},
                                           PictureIdCase{100, 0, false}, PictureIdCase{127, 128, true}));

TEST(DecodingStateTest, H264DeltaFramesWithinTheKeyFrameWindow) {
  VCMDecodingState state;
  VCMFrameBuffer frame;
  const uint32_t key_ts = 0xFFFF0000u;  // the window crosses the timestamp wrap
  Fill(&frame, 1, key_ts, kVideoFrameKey, kRtpVideoH264);
  state.SetState(&frame);
  // Sequence number 9 does not follow 1, so it is the window alone that lets the frame pass.
  // 120000 ticks are 1.33 s at 90 kHz; the timestamp wraps after 65536 of them. The limit itself
  // is still inside, and one tick more is not.
  Fill(&frame, 9, key_ts + 120000u, kVideoFrameDelta, kRtpVideoH264);
  EXPECT_TRUE(state.ContinuousFrame(&frame));
  Fill(&frame, 9, key_ts + 120001u, kVideoFrameDelta, kRtpVideoH264);
  EXPECT_FALSE(state.ContinuousFrame(&frame));
  Fill(&frame, 9, key_ts + 120001u, kVideoFrameKey, kRtpVideoH264);
  EXPECT_TRUE(state.ContinuousFrame(&frame));
}

// Past the window a delta frame passes only as the direct successor.
TEST(DecodingStateTest, H264DeltaFramePastTheWindowIsContinuousWhenNextInSequence) {
  VCMDecodingState state;
  VCMFrameBuffer frame;
  const uint32_t key_ts = 0xFFFF0000u;
  Fill(&frame, 65534, key_ts, kVideoFrameKey, kRtpVideoH264);
  state.SetState(&frame);
  Fill(&frame, 65535, key_ts + 117000u, kVideoFrameDelta, kRtpVideoH264);
  // The window keeps counting from the key frame. If this delta frame moved its start, the frame
  // at 123000 would be 6000 ticks in and the final check would fail.
  state.SetState(&frame);
  // The next frame starts at sequence number 0 (wrap), 1.37 s after the key.
  Fill(&frame, 0, key_ts + 123000u, kVideoFrameDelta, kRtpVideoH264);
  EXPECT_TRUE(state.ContinuousFrame(&frame));
  // One sequence number missing: a frame in between was lost.
  Fill(&frame, 1, key_ts + 123000u, kVideoFrameDelta, kRtpVideoH264);
  EXPECT_FALSE(state.ContinuousFrame(&frame));
}

TEST(DecodingStateTest, OldnessIsWrapAware) {
  VCMDecodingState state;
  VCMFrameBuffer frame;
  Fill(&frame, 65535, 0xFFFFFF00u, kVideoFrameKey, kRtpVideoGeneric);
  state.SetState(&frame);
  // The frame just decoded counts as old itself, which keeps it from being decoded twice.
  EXPECT_TRUE(state.IsOldFrame(&frame));
  // From 0xFFFFFF00 to 0x100 is 512 ticks forward across the wrap, although the number is smaller.
  // 0xFFFFFE00 below lies 256 ticks back.
  Fill(&frame, 0, 0x100, kVideoFrameDelta, kRtpVideoGeneric);
  EXPECT_FALSE(state.IsOldFrame(&frame));
  Fill(&frame, 0, 0xFFFFFE00u, kVideoFrameDelta, kRtpVideoGeneric);
  EXPECT_TRUE(state.IsOldFrame(&frame));
}

TEST(DecodingStateTest, LatePacketsOfTheLastFrameRaiseTheSequenceNumber) {
  VCMDecodingState state;
  VCMFrameBuffer frame;
  Fill(&frame, 100, 5000, kVideoFrameKey, kRtpVideoGeneric);
  state.SetState(&frame);
  uint8_t byte = 0;
  VCMPacket late(&byte, 1, MakeHeader(102, 5000, false, false, kVideoFrameKey));
  // The timestamp matches the last decoded frame, so the sequence number rises from 100 to 102 and
  // the next frame is expected at 103.
  state.UpdateOldPacket(&late);
  EXPECT_EQ(102, state.sequence_num());
  VCMPacket older(&byte, 1, MakeHeader(110, 4000, false, false, kVideoFrameKey));
  // Timestamp 4000 belongs to another frame, so 110 is ignored although it is the higher number.
  state.UpdateOldPacket(&older);
  EXPECT_EQ(102, state.sequence_num());
}

TEST(DecodingStateTest, EmptyFrameFollowingTheStateIsSkipped) {
  VCMDecodingState state;
  VCMFrameBuffer frame;
  Fill(&frame, 100, 5000, kVideoFrameKey, kRtpVideoGeneric);
  state.SetState(&frame);
  VCMFrameBuffer empty;
  VCMPacket padding(nullptr, 0, MakeHeader(101, 8000, false, false, kFrameEmpty));
  empty.InsertPacket(padding, 0, kNoErrors, FrameData());
  // Padding at 101 directly follows 100. Skipping it moves both sequence number and timestamp on,
  // or the next real frame would seem to have a gap before it.
  EXPECT_TRUE(state.UpdateEmptyFrame(&empty));
  EXPECT_EQ(101, state.sequence_num());
  EXPECT_EQ(8000u, state.time_stamp());
  VCMFrameBuffer gap;
  // Neither next in sequence nor within the key-frame window.
  gap.InsertPacket(VCMPacket(nullptr, 0, MakeHeader(105, 5000 + 120001, false, false, kFrameEmpty)), 0, kNoErrors,
                   FrameData());
  EXPECT_FALSE(state.UpdateEmptyFrame(&gap));
}

}  // namespace
}  // namespace KovraRTC
