/*
 * Checks how decoded pictures are matched back to the frames they came from. The first three tests
 * drive VCMTimestampMap alone; the rest use a fixture whose DecodeFrame passes a frame to
 * VCMGenericDecoder, while the picture comes back only when the test calls Deliver on the scripted
 * decoder. That split lets a test omit, delay or reorder pictures. Deliver returns the callback's
 * answer, and the sink records what was passed on for rendering. The callback has to be registered
 * before the first Deliver, which the fixture's constructor sees to.
 */
#include "media/video_coding/receiver/generic_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/video_coding/receiver/timestamp_map.h"

namespace KovraRTC {
namespace {

TEST(TimestampMapTest, WrapAwarePopSkipsEntriesFromBeforeTheWrap) {
  VCMTimestampMap map(32);
  int a = 1, b = 2, c = 3;
  map.Add(0xFFFFF000u, &a);  // gave no picture
  map.Add(0x00000200u, &b);
  map.Add(0x00000400u, &c);
  // Entry a lies 0x1200 ticks earlier, across the 32-bit wrap. This Pop discards it on the way to
  // b, which is why the map ends up empty although a was never returned.
  EXPECT_EQ(&b, map.Pop(0x00000200u));
  EXPECT_EQ(&c, map.Pop(0x00000400u));
  EXPECT_TRUE(map.IsEmpty());
}

TEST(TimestampMapTest, NewerEntryEndsTheSearch) {
  VCMTimestampMap map(4);
  int a = 1;
  map.Add(1000, &a);
  // The stored 1000 is newer than 500, so the search stops there and leaves the entry for the next
  // Pop.
  EXPECT_EQ(nullptr, map.Pop(500));
  EXPECT_EQ(&a, map.Pop(1000));
}

TEST(TimestampMapTest, OverflowLosesTheOldest) {
  VCMTimestampMap map(0);  // 10 entries, 9 usable
  int v[12];
  int overwritten = 0;
  // Add returns -1 when it overwrites an entry. With 9 usable, the last three adds push out 0,
  // 3000 and 6000, so Pop(0) meets 9000 first and finds nothing.
  for (int i = 0; i < 12; ++i) overwritten += map.Add(static_cast<uint32_t>(i * 3000), &v[i]) == -1;
  EXPECT_EQ(3, overwritten);
  EXPECT_EQ(nullptr, map.Pop(0));
  EXPECT_EQ(&v[11], map.Pop(33000));
}

class RecordingReceiveCallback : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(uint32_t, I420VideoFrame& frame) override {
    timestamps.push_back(frame.timestamp());
    render_times.push_back(frame.render_time_ms());
    return 0;
  }
  std::vector<uint32_t> timestamps;
  std::vector<int64_t> render_times;
};

// Answers each decode with a scripted result, delivering pictures later.
class ScriptedDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                 int64_t) override {
    decoded.push_back(image.timeStamp);
    return result;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override {
    callback = cb;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Reset() override { return 0; }
  void SetUid(uint32_t) override {}
  void RegisterBcManager(BcManager*) override {}
  // Only the timestamp ties this picture to an earlier Decode, so a test can deliver one whose
  // entry is already gone.
  int32_t Deliver(uint32_t timestamp, int quality = 0) {
    I420VideoFrame picture;
    picture.CreateEmptyFrame(2, 2, 2, 1, 1);
    picture.set_timestamp(timestamp);
    picture.set_decodeQuality(quality);
    return callback->Decoded(7, picture);
  }
  int32_t result = 0;
  DecodedImageCallback* callback = nullptr;
  std::vector<uint32_t> decoded;
};

class GenericDecoderTest : public ::testing::Test {
 protected:
  GenericDecoderTest() : clock_(1000000), timing_(&clock_), callback_(timing_, &clock_), generic_(decoder_, 1) {
    callback_.SetUserReceiveCallback(&sink_);
    generic_.RegisterDecodeCompleteCallback(&callback_);
  }
  int32_t DecodeFrame(uint32_t timestamp, int64_t render_ms) {
    uint8_t byte = 0;
    EncodedImage image(&byte, 1, 1);
    image.timeStamp = timestamp;
    VCMEncodedFrame frame(image);
    frame.SetRenderTime(render_ms);
    return generic_.Decode(frame, clock_.TimeInMilliseconds());
  }

  // Declaration order matters: timing_ and callback_ take the clock, callback_ takes timing_, and
  // generic_ takes decoder_, so each must be constructed after what it refers to.
  SimulatedClock clock_;
  VCMTiming timing_;
  VCMDecodedFrameCallback callback_;
  ScriptedDecoder decoder_;
  VCMGenericDecoder generic_;
  RecordingReceiveCallback sink_;
};

TEST_F(GenericDecoderTest, PictureGetsItsRenderTime) {
  EXPECT_EQ(0, DecodeFrame(3000, 1234));
  EXPECT_EQ(0, decoder_.Deliver(3000));
  ASSERT_EQ(1u, sink_.render_times.size());
  EXPECT_EQ(1234, sink_.render_times[0]);
}

TEST_F(GenericDecoderTest, NoOutputLeavesNoStaleEntry) {
  // A result of 1 means the frame was taken but gives no picture. Had its entry stayed in the map,
  // the late Deliver(3000) would return 0 and record render time 10.
  decoder_.result = 1;
  EXPECT_EQ(1, DecodeFrame(3000, 10));
  decoder_.result = 0;
  EXPECT_EQ(0, DecodeFrame(6000, 20));
  // A late picture for the frame that gave none is not delivered.
  EXPECT_EQ(-1, decoder_.Deliver(3000));
  EXPECT_EQ(0, decoder_.Deliver(6000));
  EXPECT_EQ(std::vector<int64_t>{20}, sink_.render_times);
}

TEST_F(GenericDecoderTest, ThirtyThreeInFlightLoseTheOldest) {
  // Timestamps run from 1000 to 97000. The 33rd frame overwrites the first, so the picture for
  // 1000 has no entry left.
  for (uint32_t i = 0; i < 33; ++i) DecodeFrame(1000 + i * 3000, i);
  EXPECT_EQ(-1, decoder_.Deliver(1000));
  EXPECT_EQ(0, decoder_.Deliver(1000 + 32 * 3000));
}

TEST_F(GenericDecoderTest, OutOfOrderPicturesDropSkippedInformation) {
  DecodeFrame(3000, 1);
  DecodeFrame(6000, 2);
  DecodeFrame(9000, 3);
  // Finding 6000 discards the older 3000, so the picture delivered next meets 9000 and is refused.
  EXPECT_EQ(0, decoder_.Deliver(6000));
  EXPECT_EQ(-1, decoder_.Deliver(3000));
  EXPECT_EQ(0, decoder_.Deliver(9000));
  EXPECT_EQ((std::vector<uint32_t>{6000, 9000}), sink_.timestamps);
}

TEST_F(GenericDecoderTest, OnePictureLessFrameBeforeTheWrapBlocksNothing) {
  decoder_.result = 0;
  DecodeFrame(0xFFFFF000u, 1);  // its picture never comes
  for (uint32_t i = 1; i <= 5; ++i) {
    DecodeFrame(i * 3000, static_cast<int64_t>(i) + 10);
    // Compared as plain integers, 0xFFFFF000 would look newer than 3000 and end every one of these
    // searches with nothing found.
    EXPECT_EQ(0, decoder_.Deliver(i * 3000)) << i;
  }
  EXPECT_EQ(5u, sink_.timestamps.size());
}

// Damaged pictures are shown (decoded with errors) unless a missing frame
// asked to hold them back; the hold ends at the first intact picture.
TEST_F(GenericDecoderTest, DamagedPictureIsHeldBackAfterAMissingFrameAndReportedOnce) {
  EXPECT_FALSE(callback_.TakeDamaged());
  // The hold set before 9000 also covers 12000 and ends at 15000, so 18000 is shown though
  // damaged. Quality 1 counts as intact here: 21000 is rendered despite the new hold and ends it,
  // which lets 24000 through.
  const struct {
    bool holdFirst;
    uint32_t timestamp;
    int quality;
    bool rendered;
  } cases[] = {{false, 3000, 1, true},
               {false, 6000, kDecodeQualityDamaged, true},
               {true, 9000, kDecodeQualityDamaged, false},
               {false, 12000, kDecodeQualityDamaged, false},
               {false, 15000, 0, true},
               {false, 18000, kDecodeQualityDamaged, true},
               {true, 21000, 1, true},
               {false, 24000, kDecodeQualityDamaged, true}};
  for (const auto& c : cases) {
    if (c.holdFirst) callback_.HoldDamagedUntilIntact();
    const size_t before = sink_.timestamps.size();
    DecodeFrame(c.timestamp, 1);
    EXPECT_EQ(0, decoder_.Deliver(c.timestamp, c.quality)) << c.timestamp;
    EXPECT_EQ(c.rendered ? before + 1 : before, sink_.timestamps.size()) << c.timestamp;
    // TakeDamaged reports pictures held back, not damaged ones that were shown, and clears itself
    // when read.
    EXPECT_EQ(!c.rendered, callback_.TakeDamaged()) << c.timestamp;
    EXPECT_FALSE(callback_.TakeDamaged()) << c.timestamp;
  }
  EXPECT_EQ((std::vector<uint32_t>{3000, 6000, 15000, 18000, 21000, 24000}), sink_.timestamps);
}

}  // namespace
}  // namespace KovraRTC
