#include "media/video_coding_types/video_codec_interface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace KovraRTC {
namespace {

TEST(VideoCodecRecords, FrameKindConversions) {
  const struct {
    VideoFrameType in;
    FrameType out;
  } rows[] = {{kKeyFrame, kVideoFrameKey},       {kDeltaFrame, kVideoFrameDelta},
              {kGoldenFrame, kVideoFrameGolden}, {kAltRefFrame, kVideoFrameAltRef},
              {kSkipFrame, kFrameEmpty},         {kRefreshFrame, kVideoFrameRefresh},
              {static_cast<VideoFrameType>(9), kVideoFrameDelta}};
  for (const auto& r : rows) EXPECT_EQ(r.out, ConvertFrameType(r.in)) << r.in;
  const struct {
    FrameType in;
    VideoFrameType out;
  } back[] = {{kVideoFrameKey, kKeyFrame},   {kVideoFrameDelta, kDeltaFrame}, {kVideoFrameGolden, kGoldenFrame},
              {kVideoFrameAltRef, kAltRefFrame}, {kVideoFrameRefresh, kDeltaFrame}, {kFrameEmpty, kDeltaFrame},
              {kAudioFrameSpeech, kDeltaFrame}};
  for (const auto& r : back) EXPECT_EQ(r.out, ConvertFrameType(r.in)) << r.in;
  const auto v = ConvertFrameTypes({kVideoFrameKey, kVideoFrameDelta});
  ASSERT_EQ(2u, v.size());
  EXPECT_EQ(kKeyFrame, v[0]);
  EXPECT_EQ(kDeltaFrame, v[1]);
}

TEST(VideoCodecRecords, FragmentationHeaderGrowsAndCopies) {
  RTPFragmentationHeader h;
  h.VerifyAndAllocateFragmentationHeader(2);
  h.fragmentationOffset[0] = 11;
  h.fragmentationOffset[1] = 22;
  h.fragmentationLength[1] = 7;
  uint32_t* before = h.fragmentationOffset;
  h.VerifyAndAllocateFragmentationHeader(1);  // never shrinks
  EXPECT_EQ(before, h.fragmentationOffset);
  EXPECT_EQ(2, h.fragmentationVectorSize);
  h.VerifyAndAllocateFragmentationHeader(5);
  EXPECT_EQ(5, h.fragmentationVectorSize);
  EXPECT_EQ(11u, h.fragmentationOffset[0]);
  EXPECT_EQ(22u, h.fragmentationOffset[1]);
  EXPECT_EQ(7u, h.fragmentationLength[1]);
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(0u, h.fragmentationOffset[i]);
    EXPECT_EQ(0u, h.fragmentationLength[i]);
    EXPECT_EQ(0u, h.fragmentationTimeDiff[i]);
    EXPECT_EQ(0u, h.fragmentationPlType[i]);
  }
  RTPFragmentationHeader same;
  same.VerifyAndAllocateFragmentationHeader(5);
  uint32_t* kept = same.fragmentationOffset;
  same.CopyFrom(h);
  EXPECT_EQ(kept, same.fragmentationOffset);  // equal sizes copy in place
  EXPECT_EQ(22u, same.fragmentationOffset[1]);
  RTPFragmentationHeader empty;
  same.CopyFrom(empty);
  EXPECT_EQ(0, same.fragmentationVectorSize);
  EXPECT_EQ(nullptr, same.fragmentationOffset);
  same.CopyFrom(same);
  EXPECT_EQ(0, same.fragmentationVectorSize);
}

class DefaultsOnlyEncoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec*, int32_t, uint32_t) override { return 0; }
  int32_t Encode(const I420VideoFrame&, const CodecSpecificInfo*, const std::vector<VideoFrameType>*) override {
    return 0;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }
  int32_t SetFrameRateToEncoder(uint32_t) override { return 0; }
  int32_t SetMaxVideoBitrate(uint32_t, uint32_t) override { return 0; }
  int32_t SetSendFecLevel(uint32_t) override { return 0; }
  int32_t SetFecMode(int, int) override { return 0; }
  int32_t SetCodecApplicationMode(int) override { return 0; }
  int32_t SetCodecSEIInformation(const uint8_t*, uint32_t) override { return 0; }
};

TEST(VideoCodecRecords, InterfaceDefaults) {
  DefaultsOnlyEncoder e;
  uint8_t buf[4];
  EXPECT_EQ(-1, e.Set264spspps(buf, 4));
  EXPECT_EQ(-1, e.SetPeriodicKeyFrames(true));
  EXPECT_EQ(-1, e.CodecConfigParameters(buf, 4));
  EncoderStats stats;
  std::memset(&stats, 0xAB, sizeof(stats));
  EXPECT_EQ(0, e.GetEncoderStatistics(&stats));
  EXPECT_EQ(0xABABABABu, stats.maxRttMs);  // untouched
}

}  // namespace
}  // namespace KovraRTC
