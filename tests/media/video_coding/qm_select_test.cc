/*
 * Checks how picture content and rates lead to a smaller picture or a lower frame rate, and back
 * again. The first tests cover the inputs: content classes, picture types, frame rate levels and
 * averaging. The VCMQmResolution tests follow the order Initialize, UpdateContent, UpdateRates,
 * SelectResolution, and read the decision from the record it hands out. The last two run the whole
 * of MediaOptimization on a simulated clock, one second at a time, and record the settings it asks
 * for through its callback.
 */
#include "media/video_coding/qm_select.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/video_coding/media_optimization.h"

namespace KovraRTC {
namespace {

// The class is three times the motion level plus the spatial level, with low 0, high 1 and default
// 2. High motion with low spatial error gives 3 * 1 + 0 = 3, and default for both gives 3 * 2 + 2
// = 8.
TEST(QmContent, ContentClassTable) {
  const struct {
    float motion, spatial;
    uint16_t w, h;
    uint8_t want;
  } rows[] = {
      {0.05f, 0.03f, 640, 480, 8},   // default, default
      {0.01f, 0.01f, 640, 480, 0},   // low, low
      {0.10f, 0.01f, 640, 480, 3},   // high, low
      {0.10f, 0.04f, 640, 480, 4},   // high, high
      {0.05f, 0.033f, 1280, 720, 7},  // 0.033 is above 0.035 x 0.9 for large pictures
  };
  for (const auto& r : rows) {
    VCMQmResolution qm;
    ASSERT_EQ(0, qm.Initialize(500, 30, r.w, r.h, 1));
    VideoContentMetrics m;
    m.motion_level = r.motion;
    // With the three errors equal, an average of them is r.spatial again.
    m.spatial_error = m.horizontal_error = m.vertical_error = r.spatial;
    qm.UpdateContent(&m);
    EXPECT_EQ(r.want, qm.ComputeContentClass()) << r.motion << " " << r.spatial << " " << r.w;
  }
}

TEST(QmContent, ImageTypesAndFrameRateLevels) {
  VCMQmResolution qm;
  EXPECT_EQ(kVGA, qm.GetImageType(640, 480));
  EXPECT_EQ(kHVGA, qm.GetImageType(480, 360));
  // 640 x 270 is 172800 pixels, the same count as 480 x 360, so the odd shape still lands on
  // kHVGA.
  EXPECT_EQ(kHVGA, qm.GetImageType(640, 270));  // nearest pixel count
  EXPECT_EQ(kFrameRateLow, qm.FrameRateLevel(10));
  EXPECT_EQ(kFrameRateMiddle1, qm.FrameRateLevel(15));
  // The upper bound belongs to the level: 25 is still the middle one and 25.5 is the first value
  // tried above it.
  EXPECT_EQ(kFrameRateMiddle2, qm.FrameRateLevel(25));
  EXPECT_EQ(kFrameRateHigh, qm.FrameRateLevel(25.5f));
  EXPECT_EQ(-4, qm.Initialize(100, 0, 640, 480, 1));
  EXPECT_EQ(-4, qm.Initialize(100, 30, 0, 480, 1));
  VCMResolutionScale* out = nullptr;
  // Both Initialize calls above failed, so the object is not ready and the selection is refused.
  EXPECT_EQ(-7, qm.SelectResolution(&out));
}

TEST(QmContent, AveragingFollowsTheFrameRate) {
  VCMContentMetricsProcessing p;
  EXPECT_EQ(nullptr, p.ShortTermAvgData());
  p.UpdateFrameRate(15);
  // At 15 frames a second the factor is 1/150, the inverse of ten seconds' worth of frames.
  EXPECT_FLOAT_EQ(1.0f / 150.0f, p.recursive_avg_factor());
  VideoContentMetrics m;
  m.motion_level = 0.3f;
  m.spatial_error = 0.6f;
  p.UpdateContentData(&m);
  m.motion_level = 0.1f;
  p.UpdateContentData(&m);
  ASSERT_NE(nullptr, p.ShortTermAvgData());
  // The short-term value is a plain mean: (0.3 + 0.1) / 2 = 0.2.
  EXPECT_FLOAT_EQ(0.2f, p.ShortTermAvgData()->motion_level);
  const float f = 1.0f / 150.0f;
  // The long-term value is recursive and starts from zero, not from the first sample. It is 0.002
  // after the first update and about 0.00265 after the second, far below either input.
  EXPECT_FLOAT_EQ(f * 0.1f + (1 - f) * (f * 0.3f), p.LongTermAvgData()->motion_level);
  p.ResetShortTermAvgData();
  EXPECT_EQ(nullptr, p.ShortTermAvgData());
}

VideoContentMetrics Metrics(float motion, float spatial) {
  VideoContentMetrics m;
  m.motion_level = motion;
  m.spatial_error = m.horizontal_error = m.vertical_error = spatial;
  return m;
}

// The first step takes 640x480 by three quarters to 480x360. A second such step would give
// 360x270; the two are merged into one half of the native size instead, 320x240.
TEST(QmResolution, TwoThreeQuarterStepsMergeIntoOneHalf) {
  VCMQmResolution qm;
  ASSERT_EQ(0, qm.Initialize(150, 30, 640, 480, 1));
  const VideoContentMetrics m = Metrics(0.1f, 0.01f);  // class 3: spatial three-quarters
  qm.UpdateContent(&m);
  for (int i = 0; i < 10; ++i) qm.UpdateRates(150, 150, 30, 0);
  // No encoded frames yet: the low-buffer ratio is 0, not 0/0.
  EXPECT_EQ(0.0f, qm.LowBufferRatio());
  VCMResolutionScale* out = nullptr;
  ASSERT_EQ(0, qm.SelectResolution(&out));
  EXPECT_EQ(kStableEncoding, qm.GetEncoderState());
  ASSERT_TRUE(out->change_resolution_spatial);
  EXPECT_FALSE(out->change_resolution_temporal);
  EXPECT_EQ(480, out->codec_width);
  EXPECT_EQ(360, out->codec_height);

  // Plays the caller's part after a step: the new size is reported and the rates are reset before
  // the lower rate comes in. Without this the second decision would still rest on 640x480 and 150
  // kbit/s.
  qm.UpdateCodecParameters(30, 480, 360);
  qm.ResetRates();
  for (int i = 0; i < 10; ++i) qm.UpdateRates(100, 100, 30, 0);
  ASSERT_EQ(0, qm.SelectResolution(&out));
  ASSERT_TRUE(out->change_resolution_spatial);
  EXPECT_EQ(320, out->codec_width);
  EXPECT_EQ(240, out->codec_height);
  // The factor counts from the native width, 640 / 320 = 2. From the current 480 it would be 1.5.
  EXPECT_FLOAT_EQ(2.0f, out->spatial_width_fact);
}

TEST(QmResolution, NoTemporalStepWithThreeLayers) {
  VCMQmResolution qm;
  ASSERT_EQ(0, qm.Initialize(100, 30, 640, 480, 3));
  const VideoContentMetrics m = Metrics(0.05f, 0.03f);
  qm.UpdateContent(&m);
  for (int i = 0; i < 10; ++i) qm.UpdateRates(100, 100, 30, 0);
  VCMResolutionScale* out = nullptr;
  ASSERT_EQ(0, qm.SelectResolution(&out));
  EXPECT_FALSE(out->change_resolution_temporal);
}

TEST(QmResolution, NoMetricsGivesTheDefaultRecord) {
  VCMQmResolution qm;
  ASSERT_EQ(0, qm.Initialize(100, 30, 640, 480, 1));
  VCMResolutionScale* out = nullptr;
  // Without UpdateContent the call still succeeds and hands out a record with scale 1 and no
  // change, so a caller need not treat missing metrics as an error.
  ASSERT_EQ(0, qm.SelectResolution(&out));
  EXPECT_FALSE(out->change_resolution_spatial);
  EXPECT_FALSE(out->change_resolution_temporal);
  EXPECT_EQ(1.0f, out->spatial_width_fact);
}

// The robustness side leaves protection alone: the factor stays 1 and unequal protection stays
// off, even with lively content and loss.
TEST(QmRobustness, Neutral) {
  VCMQmRobustness r;
  const VideoContentMetrics m = Metrics(0.2f, 0.2f);
  r.UpdateContent(&m);
  EXPECT_EQ(1.0f, r.AdjustFecFactor(100, 500, 30, 100, 20));
  EXPECT_FALSE(r.SetUepProtection(100, 500, 20, true));
}

class RecordingQm : public VCMQMSettingsCallback {
 public:
  struct Call {
    uint32_t fps, w, h;
  };
  int32_t SetVideoQMSettings(uint32_t fps, uint32_t w, uint32_t h) override {
    calls.push_back(Call{fps, w, h});
    return 0;
  }
  std::vector<Call> calls;
};

// The packer's report: all that was asked for went out as video.
class SentAsAsked : public VCMProtectionCallback {
 public:
  // With no NACK or FEC in the report there is no overhead to take off, so the target reaches the
  // resolution logic whole. rate_bps has to be set before SetTargetRates asks for it.
  int ProtectionRequest(const FecProtectionParams*, const FecProtectionParams*, uint32_t* video, uint32_t* nack,
                        uint32_t* fec) override {
    *video = rate_bps;
    *nack = 0;
    *fec = 0;
    return 0;
  }
  uint32_t rate_bps = 0;
};

// Runs the media optimisation as the send side does, one second at a time:
// 15 frames of content and encoded data, then a rate report.
void RunSeconds(media_optimization::MediaOptimization* mo, SimulatedClock* clock, int seconds,
                uint32_t target_bps, const VideoContentMetrics& m, uint32_t* ts, SentAsAsked* sent,
                int fps = 15) {
  sent->rate_bps = target_bps;
  for (int s = 0; s < seconds; ++s) {
    for (int f = 0; f < fps; ++f) {
      // The difference of two rounded-down products lets the steps add up to exactly 1000 ms: at
      // 15 fps they run 66, 67, 67 and so on. A fixed 1000 / 15 would lose 10 ms every second.
      clock->AdvanceTimeMilliseconds((f + 1) * 1000 / fps - f * 1000 / fps);
      mo->UpdateIncomingFrameRate();
      mo->UpdateContentData(&m);
      *ts += 90000 / fps;
      // Each frame gets an equal part of the target, 833 bytes for 100000 bit/s at 15 fps, so the
      // encoder neither overshoots nor falls short. The timestamp lives with the caller and runs
      // on from one call to the next.
      mo->UpdateWithEncodedData(static_cast<int>(target_bps / 8 / fps), *ts, nullptr, kVideoFrameDelta);
    }
    mo->SetTargetRates(target_bps, 0, 50);
  }
}

// The expected widths are 640, 480 and 320 on the way down, then 480 and 640 on the way up. A
// decision needs more than nine seconds of data, so the later phases run in rounds of 11 seconds.
TEST(QmAdaptation, LowTargetStepsDownAndRecoveryRestoresNative) {
  SimulatedClock clock(9000000000);
  media_optimization::MediaOptimization mo(1, &clock);
  RecordingQm qm;
  SentAsAsked sent;
  mo.RegisterVideoQMCallback(&qm);
  mo.RegisterProtectionCallback(&sent);
  mo.EnableProtectionMethod(true, media_optimization::kNack);
  ASSERT_EQ(0, mo.SetEncodingData(kVideoCodecVP8, 2000000, 15, 100000, 640, 480, 1));
  const VideoContentMetrics m = Metrics(0.05f, 0.03f);
  uint32_t ts = 0;
  RunSeconds(&mo, &clock, 9, 100000, m, &ts, &sent);
  EXPECT_TRUE(qm.calls.empty());  // not before ten seconds
  RunSeconds(&mo, &clock, 3, 100000, m, &ts, &sent);
  ASSERT_EQ(1u, qm.calls.size());
  const auto down = qm.calls[0];
  EXPECT_TRUE(down.fps < 15 || down.w * down.h < 640u * 480u) << down.fps << " " << down.w << "x" << down.h;
  // Held lower, it steps further; then the rate recovers.
  RunSeconds(&mo, &clock, 11, 50000, m, &ts, &sent);
  // Taken before the recovery starts, so that steps down and steps up can be told apart in one
  // list of calls.
  const size_t downs = qm.calls.size();
  for (int round = 0; round < 8; ++round) RunSeconds(&mo, &clock, 11, 2000000, m, &ts, &sent);
  ASSERT_EQ(2u, downs);
  EXPECT_EQ(320u, qm.calls[1].w);  // two three-quarter steps made one half
  EXPECT_EQ(240u, qm.calls[1].h);
  ASSERT_EQ(4u, qm.calls.size());
  EXPECT_EQ(480u, qm.calls[2].w);  // the half is undone in two steps
  const auto last = qm.calls.back();
  EXPECT_EQ(15u, last.fps);
  EXPECT_EQ(640u, last.w);
  EXPECT_EQ(480u, last.h);
  // Every step on the way up grows the picture or the frame rate, never
  // past the native settings.
  for (size_t i = downs; i < qm.calls.size(); ++i) {
    EXPECT_LE(qm.calls[i].fps, 15u);
    EXPECT_LE(qm.calls[i].w * qm.calls[i].h, 640u * 480u);
    // Compares pixels per second with the call before. The first pass measures against the last
    // step down, which exists because downs was asserted to be 2.
    EXPECT_GE(qm.calls[i].w * qm.calls[i].h * qm.calls[i].fps,
              qm.calls[i - 1].w * qm.calls[i - 1].h * qm.calls[i - 1].fps);
  }
}

TEST(QmAdaptation, TemporalStepReturnsToTheCodecFrameRate) {
  SimulatedClock clock(9000000000);
  media_optimization::MediaOptimization mo(1, &clock);
  RecordingQm qm;
  SentAsAsked sent;
  mo.RegisterVideoQMCallback(&qm);
  mo.RegisterProtectionCallback(&sent);
  mo.EnableProtectionMethod(true, media_optimization::kNack);
  ASSERT_EQ(0, mo.SetEncodingData(kVideoCodecVP8, 2000000, 30, 100000, 640, 480, 1));
  const VideoContentMetrics m = Metrics(0.01f, 0.045f);  // low motion, ordinary texture
  uint32_t ts = 0;
  RunSeconds(&mo, &clock, 11, 100000, m, &ts, &sent, 30);
  ASSERT_EQ(1u, qm.calls.size());
  EXPECT_EQ(20u, qm.calls[0].fps);  // two thirds of 30
  EXPECT_EQ(640u, qm.calls[0].w);
  // Frames now come at the lowered 20 fps, as they would once the source obeys the first call. The
  // loop ends as soon as the step back is recorded, in at most 33 seconds, so the test does not
  // depend on the exact second.
  for (int round = 0; round < 3 && qm.calls.size() < 2; ++round)
    RunSeconds(&mo, &clock, 11, 2000000, m, &ts, &sent, 20);
  ASSERT_EQ(2u, qm.calls.size());
  EXPECT_EQ(30u, qm.calls[1].fps);  // frames per second, not 30000
}

}  // namespace
}  // namespace KovraRTC
