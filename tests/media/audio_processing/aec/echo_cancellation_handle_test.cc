// The canceller's instance interface: codes, clamps, rates, frame sizes,
// and the review of the signal-based delay estimate.
#include "media/audio_processing/aec/echo_cancellation_handle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "media/audio_processing/aec/aec_core.h"
#include "media/audio_processing/aec/aec_core_internal.h"
#include "media/base/data/ring_buffer.h"

namespace {

class AecHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, KovraRtcAec_Create(&aec_)); }
  void TearDown() override { KovraRtcAec_Free(aec_); }

  int Process(int16_t n, int16_t delay_ms, bool high = false) {
    std::vector<int16_t> near(n, 100), out(n), near_h(n, 100), out_h(n);
    return KovraRtcAec_Process(aec_, near.data(), high ? near_h.data() : nullptr, out.data(),
                               high ? out_h.data() : nullptr, n, -1.0f, delay_ms, 0);
  }
  int Buffer(int16_t n) {
    std::vector<int16_t> far(n, 100);
    return KovraRtcAec_BufferFarend(aec_, far.data(), n);
  }
  void EnableAutoDelay() {
    AecHandleConfig config = {1, 2, 1, 0, 0, 1};
    ASSERT_EQ(0, KovraRtcAec_set_config(aec_, config));
  }

  AecHandle* aec_ = nullptr;
};

TEST_F(AecHandleTest, CodesClampsRatesAndFrameSizes) {
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
    int error;  // -1: not checked
  };
  const std::vector<Case> cases = {
      {"process before init", [&] { return Process(160, 40); }, -1, AEC_UNINITIALIZED_ERROR},
      {"far end before init", [&] { return Buffer(160); }, -1, AEC_UNINITIALIZED_ERROR},
      {"44100 refused", [&] { return KovraRtcAec_Init(aec_, 44100, 48000); },
       AEC_BAD_PARAMETER_ERROR, AEC_BAD_PARAMETER_ERROR},
      {"device rate 0 refused", [&] { return KovraRtcAec_Init(aec_, 16000, 0); },
       AEC_BAD_PARAMETER_ERROR, AEC_BAD_PARAMETER_ERROR},
      {"device rate 96001 refused", [&] { return KovraRtcAec_Init(aec_, 16000, 96001); },
       AEC_BAD_PARAMETER_ERROR, AEC_BAD_PARAMETER_ERROR},
      {"16000", [&] { return KovraRtcAec_Init(aec_, 16000, 48000); }, 0, -1},
      {"null far end", [&] { return KovraRtcAec_BufferFarend(aec_, nullptr, 160); }, -1,
       AEC_NULL_POINTER_ERROR},
      {"100 far samples", [&] { return Buffer(100); }, -1, AEC_BAD_PARAMETER_ERROR},
      {"80 far samples", [&] { return Buffer(80); }, 0, -1},
      {"160 far samples", [&] { return Buffer(160); }, 0, -1},
      {"120 near samples", [&] { return Process(120, 40); }, -1, AEC_BAD_PARAMETER_ERROR},
      {"null near end",
       [&] {
         int16_t out[160];
         return KovraRtcAec_Process(aec_, nullptr, nullptr, out, nullptr, 160, -1, 40, 0);
       },
       -1, AEC_NULL_POINTER_ERROR},
      {"delay -5 runs as 0", [&] { return Process(160, -5); }, -1, AEC_BAD_PARAMETER_WARNING},
      {"delay 600 runs as 500", [&] { return Process(160, 600); }, -1, AEC_BAD_PARAMETER_WARNING},
      {"delay 40", [&] { return Process(160, 40); }, 0, -1},
      {"delay metrics without logging",
       [&] {
         int m, s;
         float f;
         return KovraRtcAec_GetDelayMetrics(aec_, &m, &s, &f);
       },
       -1, AEC_UNSUPPORTED_FUNCTION_ERROR},
      {"suppression mode 3",
       [&] {
         AecHandleConfig c = {1, 0, 3, 0, 0, 0};
         return KovraRtcAec_set_config(aec_, c);
       },
       -1, AEC_BAD_PARAMETER_ERROR},
      {"null status", [&] { return KovraRtcAec_get_echo_status(aec_, nullptr); }, -1,
       AEC_NULL_POINTER_ERROR},
      {"48000 as 32000", [&] { return KovraRtcAec_Init(aec_, 48000, 48000); }, 0, -1},
      {"32 kHz without high band", [&] { return Process(160, 40, false); }, -1,
       AEC_NULL_POINTER_ERROR},
      {"32 kHz with high band", [&] { return Process(160, 40, true); }, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.call()) << c.name;
    if (c.error != -1) {
      EXPECT_EQ(c.error, KovraRtcAec_get_error_code(aec_)) << c.name;
    }
  }
  EXPECT_EQ(32000, aec_->sampFreq);
  EXPECT_EQ(16000, aec_->splitSampFreq);
  EXPECT_EQ(32000, KovraRtcAec_aec_core(aec_)->sampFreq);
  EXPECT_EQ(-1, KovraRtcAec_get_error_code(nullptr));
  EXPECT_EQ(nullptr, KovraRtcAec_aec_core(nullptr));
  EXPECT_EQ(-1, KovraRtcAec_Create(nullptr));
}

TEST_F(AecHandleTest, ClampedDelaysAreStoredAsTheClampPlusTen) {
  ASSERT_EQ(0, KovraRtcAec_Init(aec_, 16000, 48000));
  const struct {
    int16_t reported, stored;
    int result;
  } cases[] = {{-5, 10, -1}, {600, 510, -1}, {0, 10, 0}, {500, 510, 0}, {120, 130, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(0, Buffer(160));
    EXPECT_EQ(c.result, Process(160, c.reported)) << c.reported;
    EXPECT_EQ(c.stored, aec_->msInSndCardBuf) << c.reported;
  }
}

TEST_F(AecHandleTest, EightyAndOneSixtySamplesRunOneAndTwoCoreFrames) {
  for (int16_t n : {80, 160}) {
    ASSERT_EQ(0, KovraRtcAec_Init(aec_, 16000, 48000));
    for (int k = 0; k < 8; ++k) {
      ASSERT_EQ(0, Buffer(n));
      ASSERT_EQ(0, Process(n, 40));
    }
    // 80 samples a core frame, 64 a block.
    EXPECT_EQ(8 * n / 64, KovraRtcAec_aec_core(aec_)->frame_counter) << n;
  }
}

TEST_F(AecHandleTest, FarEndIsLedBySixtyFourZerosInOverlappingBlocks) {
  ASSERT_EQ(0, KovraRtcAec_Init(aec_, 16000, 48000));
  AecCoreState* core = KovraRtcAec_aec_core(aec_);
  // 64 zeros + 160 samples: blocks at 0 and 64 are complete, the one at 128
  // needs 32 more.
  ASSERT_EQ(0, Buffer(160));
  EXPECT_EQ(2, static_cast<int>(KovraRtc_available_read(core->far_buf)));
  EXPECT_EQ(160, KovraRtcAec_system_delay(core));
  // 64 + 320 samples: (384 - 128) / 64 + 1 blocks.
  ASSERT_EQ(0, Buffer(160));
  EXPECT_EQ(5, static_cast<int>(KovraRtc_available_read(core->far_buf)));
}

// Review: a confirmed estimate d shifts the alignment by d - 8 ms.
TEST_F(AecHandleTest, FastRuleMetTwiceShiftsBy112MsAndHoldsOffTwoReviews) {
  ASSERT_EQ(0, KovraRtcAec_Init(aec_, 16000, 48000));
  EnableAutoDelay();
  const int known = aec_->knownDelay, filt = aec_->filtDelay;
  KovraRtcAec_ReviewDelayForTesting(aec_, 120, 9000, 0, 0.0f);  // first sighting
  EXPECT_EQ(0, KovraRtcAec_get_report_delay(aec_));
  KovraRtcAec_ReviewDelayForTesting(aec_, 120, 9100, 0, 0.0f);  // fast rule, 1
  EXPECT_EQ(0, KovraRtcAec_get_report_delay(aec_));
  KovraRtcAec_ReviewDelayForTesting(aec_, 120, 9200, 0, 0.0f);  // fast rule, 2
  EXPECT_EQ(112, KovraRtcAec_get_report_delay(aec_));
  EXPECT_EQ(known + 1792, aec_->knownDelay);
  EXPECT_EQ(filt + 1792, aec_->filtDelay);
  // Two confirming reviews during the hold-off shift nothing.
  KovraRtcAec_ReviewDelayForTesting(aec_, 120, 9300, 0, 0.0f);
  KovraRtcAec_ReviewDelayForTesting(aec_, 120, 9400, 0, 0.0f);
  EXPECT_EQ(112, KovraRtcAec_get_report_delay(aec_));
  KovraRtcAec_ReviewDelayForTesting(aec_, 120, 9500, 0, 0.0f);
  KovraRtcAec_ReviewDelayForTesting(aec_, 120, 9600, 0, 0.0f);
  EXPECT_EQ(224, KovraRtcAec_get_report_delay(aec_));
}

// Until the estimator answers it reports -2 blocks: (-2 - 15) x 4 = -68 ms
// at 16 kHz, and the echo leading the far end gives negative delays too.
// Such a review must neither confirm nor shift, whichever rule it meets.
TEST_F(AecHandleTest, NegativeEstimateNeverShifts) {
  ASSERT_EQ(0, KovraRtcAec_Init(aec_, 16000, 48000));
  EnableAutoDelay();
  const int known = aec_->knownDelay;
  for (int d : {-68, -4, -60}) {
    for (int k = 0; k < 6; ++k) {
      // Fast-rule shape (spread 0, fraction 0, rising quality) and the
      // no-countdown shape (fraction 1, quality above 11001).
      KovraRtcAec_ReviewDelayForTesting(aec_, d, 11100 + 100 * k, 0, k % 2 ? 1.0f : 0.0f);
      KovraRtcAec_ReviewDelayForTesting(aec_, d, 11100 + 100 * k, 0, 1.0f);
    }
    EXPECT_EQ(0, aec_->confirmations) << d;
    EXPECT_EQ(0, KovraRtcAec_get_report_delay(aec_)) << d;
    EXPECT_EQ(known, aec_->knownDelay) << d;
  }
}

TEST_F(AecHandleTest, VetoesStopAConfirmedShift) {
  const struct {
    const char* name;
    bool auto_delay;
    int16_t stream_delay;
    int d;
    int expected_offset;
  } cases[] = {
      {"auto delay off", false, 40, 120, 0},
      {"801 ms in all", true, 510, 291, 0},
      {"within 800 ms", true, 400, 300, 292},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0, KovraRtcAec_Init(aec_, 16000, 48000));
    if (c.auto_delay) EnableAutoDelay();
    aec_->msInSndCardBuf = c.stream_delay;
    for (int k = 0; k < 3; ++k) KovraRtcAec_ReviewDelayForTesting(aec_, c.d, 9000 + k, 0, 0.0f);
    EXPECT_EQ(c.expected_offset, KovraRtcAec_get_report_delay(aec_)) << c.name;
  }
}

TEST_F(AecHandleTest, OffsetBeyondTheWindowResetsTheDelayState) {
  ASSERT_EQ(0, KovraRtcAec_Init(aec_, 16000, 48000));
  EnableAutoDelay();
  aec_->msInSndCardBuf = 10;
  // Shifts of 212 ms, one every fourth review once the hold-off allows.
  for (int q = 9000; q < 9011; ++q) KovraRtcAec_ReviewDelayForTesting(aec_, 220, q, 0, 0.0f);
  ASSERT_EQ(636, KovraRtcAec_get_report_delay(aec_));
  ASSERT_EQ(0, Buffer(160));
  ASSERT_EQ(0, Process(160, 40));
  EXPECT_EQ(0, KovraRtcAec_get_report_delay(aec_));
  EXPECT_EQ(0, aec_->knownDelay);
  EXPECT_EQ(0, aec_->filtDelay);
  EXPECT_EQ(0, aec_->last_delay_ms);
}

TEST_F(AecHandleTest, BufferDelayMovesTheKnownDelayAfterTwentySixCounts) {
  ASSERT_EQ(0, KovraRtcAec_Init(aec_, 16000, 48000));
  int calls_until_moved = 0;
  for (int k = 1; k <= 200 && aec_->knownDelay == 0; ++k) {
    ASSERT_EQ(0, Buffer(160));
    ASSERT_EQ(0, Process(160, 200));
    if (aec_->knownDelay != 0) calls_until_moved = k;
  }
  // 200 ms reported: the filtered delay climbs past 384 samples, then 26
  // more calls confirm it.
  ASSERT_GT(calls_until_moved, 26);
  EXPECT_EQ(aec_->filtDelay - 256, aec_->knownDelay);
}

TEST_F(AecHandleTest, SkewIsEstimatedOnceAfterFourHundredDriftValues) {
  ASSERT_EQ(0, KovraRtcAec_Init(aec_, 16000, 48000));
  AecHandleConfig config = {1, 0, 1, 1, 0, 0};
  ASSERT_EQ(0, KovraRtcAec_set_config(aec_, config));
  std::vector<int16_t> near(160, 0), out(160);
  // A device 1 % fast: 4.8 samples of 480 a frame, reported as 4 or 5.
  double acc = 0;
  for (int k = 0; k < 25 + 400 + 5; ++k) {
    ASSERT_EQ(0, Buffer(160));
    acc += 4.8;
    const int drift = static_cast<int>(acc);
    acc -= drift;
    ASSERT_EQ(0, KovraRtcAec_Process(aec_, near.data(), nullptr, out.data(), nullptr, 160, -1, 40,
                                     drift));
    if (k < 25 + 400) {
      EXPECT_EQ(0, aec_->resample) << k;
    }
  }
  EXPECT_EQ(1, aec_->resample);
  EXPECT_NEAR(0.01, aec_->skew, 0.001);
}

TEST_F(AecHandleTest, MetricsStartAtMinusFiftyAndRerlFollowsThem) {
  ASSERT_EQ(0, KovraRtcAec_Init(aec_, 16000, 48000));
  AecLevelMetrics m;
  ASSERT_EQ(0, KovraRtcAec_GetMetrics(aec_, &m));
  for (const AecMetricsRecord* r : {&m.rerl, &m.erl, &m.erle, &m.aNlp}) {
    EXPECT_EQ(-50, r->instant);
    EXPECT_EQ(-50, r->average);
    EXPECT_EQ(-50, r->max);
    EXPECT_EQ(-50, r->min);  // 50 is reported as -50
  }
  AecCoreState* core = KovraRtcAec_aec_core(aec_);
  core->erl.average = 12.7f;
  core->erle.average = 20.2f;
  ASSERT_EQ(0, KovraRtcAec_GetMetrics(aec_, &m));
  EXPECT_EQ(12, m.erl.average);
  EXPECT_EQ(32, m.rerl.average);
  EXPECT_EQ(32, m.rerl.min);
}

TEST(AecCoreMetricsTest, DelayHistogramMedianSpreadAndFraction) {
  AecCoreState* core = nullptr;
  ASSERT_EQ(0, KovraRtcAec_CreateAec(&core));
  const struct {
    int rate, index, median, fraction_percent;
  } cases[] = {{16000, 15, 0, 0}, {16000, 50, 140, 100}, {8000, 20, 40, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(0, KovraRtcAec_InitAec(core, c.rate));
    core->delay_histogram[c.index] = 1000;
    core->num_delay_values = 1000;
    UpdateDelayMetrics(core);
    EXPECT_EQ(c.median, core->delay_median);
    EXPECT_EQ(0, core->delay_std);
    EXPECT_FLOAT_EQ(c.fraction_percent / 100.0f, core->fraction_poor_delays);
    EXPECT_EQ(0, core->num_delay_values);
  }
  // Spread: half at 15, half at 25 blocks (40 ms apart at 16 kHz).
  ASSERT_EQ(0, KovraRtcAec_InitAec(core, 16000));
  int median = 0, std = 0;
  float fraction = 0;
  EXPECT_EQ(0, KovraRtcAec_GetDelayMetricsCore(core, &median, &std, &fraction));
  EXPECT_EQ(-1, median);
  EXPECT_EQ(-1, std);
  EXPECT_FLOAT_EQ(-1.0f, fraction);
  core->delay_histogram[15] = 500;
  core->delay_histogram[25] = 501;
  core->num_delay_values = 1001;
  UpdateDelayMetrics(core);
  EXPECT_EQ(40, core->delay_median);
  EXPECT_EQ(5 * 4, core->delay_std);
  KovraRtcAec_FreeAec(core);
}

TEST(AecCoreMetricsTest, LevelAverageIsFiftyOneFrameLevelsOverFifty) {
  AecPowerLevel level;
  memset(&level, 0, sizeof(level));
  level.minimum_level = 1e17f;
  float spectrum[2][PART_LEN1];
  memset(spectrum, 0, sizeof(spectrum));
  spectrum[0][1] = 128;  // block energy 128^2 / 128 = 128
  for (int block = 0; block < 5 * 51; ++block) UpdateLevel(&level, spectrum);
  // Frame level: 5 x 128 / 256 = 2.5; average: 51 x 2.5 / 50.
  EXPECT_FLOAT_EQ(2.5f, level.frame_level);
  EXPECT_FLOAT_EQ(51 * 2.5f / 50, level.average_level);
  EXPECT_EQ(0, level.frame_count);
}

}  // namespace

namespace {

class AecCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, KovraRtcAec_CreateAec(&core_)); }
  void TearDown() override { KovraRtcAec_FreeAec(core_); }
  AecCoreState* core_ = nullptr;
};

TEST_F(AecCoreTest, FirstFramesAreZerosAndNoiseIsSeededWith777) {
  ASSERT_EQ(0, KovraRtcAec_InitAec(core_, 16000));
  EXPECT_EQ(777u, core_->seed);
  EXPECT_EQ(32, core_->num_partitions);
  EXPECT_FLOAT_EQ(0.4f, core_->mu);
  EXPECT_FLOAT_EQ(1e-6f, core_->errThresh);
  std::vector<int16_t> near(80, 3000), out(80, 1);
  KovraRtcAec_ProcessFrame(core_, near.data(), nullptr, 0, out.data(), nullptr, -1);
  // One block in, none out yet: the output queue is topped up with zeros.
  for (int i = 0; i < 80; ++i) EXPECT_EQ(0, out[i]) << i;
}

TEST_F(AecCoreTest, HighBandLevelFollowsRoutingAndMagicId) {
  const struct {
    int routing, magic_id;
    double max_gain;  // of the high band, given the mean suppression gain <= 1
    double min_gain;
  } cases[] = {
      {4, 0, 1.0, 1.0},     // level 0: unchanged
      {3, 17, 0.001, 0.0},  // level 4
      {1, 3, 1.0, 1.0},     // magic id 3: table entry 0, unchanged
      {0, 12, 0.1, 0.0},    // level 3
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0, KovraRtcAec_InitAec(core_, 32000));
    KovraRtcAec_SetSpecialConfig(core_, c.magic_id, c.routing, 0);
    std::vector<int16_t> near(80, 0), high(80, 1000), out(80), out_high(80);
    for (int k = 0; k < 20; ++k) {
      KovraRtcAec_ProcessFrame(core_, near.data(), high.data(), 0, out.data(), out_high.data(), -1);
    }
    for (int i = 0; i < 80; ++i) {
      EXPECT_LE(std::abs(out_high[i]), 1000 * c.max_gain + 1) << c.routing << " " << c.magic_id;
      EXPECT_GE(std::abs(out_high[i]), 1000 * c.min_gain - 1) << c.routing << " " << c.magic_id;
    }
  }
}

TEST(AecActivityTest, LevelDetectorNeedsASpreadAboveItsThreshold) {
  // A far-end level swinging by 12 dB never turns the far detector on.
  LevelActivityDetector d = {1, 0, 0, 0, 0, 16, 40, 0, 0, 4, 0, 50};
  for (int k = 0; k < 400; ++k) {
    AnalyzeSignal(&d, (k / 20) % 2 ? 42.0f : 30.0f);
    EXPECT_EQ(0, d.active) << k;
  }
  // Swinging by 24 dB it does, on a rise.
  LevelActivityDetector e = {1, 0, 0, 0, 0, 16, 40, 0, 0, 4, 0, 50};
  bool seen = false;
  for (int k = 0; k < 400; ++k) {
    AnalyzeSignal(&e, (k / 20) % 2 ? 50.0f : 26.0f);
    seen = seen || e.active;
  }
  EXPECT_TRUE(seen);
}

TEST(AecActivityTest, SpeechSeenNeedsElevenVoicedBlocksAndAnActiveLowestBand) {
  AecCoreState* core = nullptr;
  ASSERT_EQ(0, KovraRtcAec_CreateAec(&core));
  ASSERT_EQ(0, KovraRtcAec_InitAec(core, 16000));
  for (int k = 0; k < 50; ++k) ActivityBlockStart(core, -1.0f);
  EXPECT_EQ(0, core->speech_seen);  // no voice detector: never
  core->lowest_detector.active = 1;
  for (int k = 1; k <= 11; ++k) {
    ActivityBlockStart(core, 0.9f);
    EXPECT_EQ(k == 11 ? 1 : 0, core->speech_seen) << k;
  }
  ActivityBlockStart(core, 0.9f);
  EXPECT_EQ(1, core->speech_seen);
  core->lowest_detector.active = 0;
  ActivityBlockStart(core, 0.9f);
  EXPECT_EQ(0, core->speech_seen);
  KovraRtcAec_FreeAec(core);
}

}  // namespace

namespace {

// Digital silence on both ends: every level is finite (the trackers hold
// 70 x -100 dB rather than an infinite level cast to 16 bits) and nothing
// is reported as echo.
TEST(AecSilenceTest, DigitalSilenceKeepsLevelsFinite) {
  AecCoreState* core = nullptr;
  ASSERT_EQ(0, KovraRtcAec_CreateAec(&core));
  ASSERT_EQ(0, KovraRtcAec_InitAec(core, 16000));
  KovraRtcAec_SetConfigCore(core, 1, 1, 1);
  std::vector<int16_t> zeros(80, 0), out(80);
  std::vector<float> far(128, 0.0f);
  for (int k = 0; k < 1500; ++k) {
    if (k % 5 != 4) KovraRtcAec_BufferFarendPartition(core, far.data());
    KovraRtcAec_ProcessFrame(core, zeros.data(), nullptr, 0, out.data(), nullptr, -1);
  }
  EXPECT_TRUE(std::isfinite(core->near_low_db));
  EXPECT_TRUE(std::isfinite(core->lowest_db));
  EXPECT_GE(core->lowest_tracker.low, -7000);
  EXPECT_EQ(0, KovraRtcAec_far_signal_state(core));
  for (int16_t v : out) EXPECT_EQ(0, v);
  KovraRtcAec_FreeAec(core);
}

// Steady levels make a minimum that creeps above the average (it grows by
// 0.1 % a frame when not undercut): the echo estimate is then not positive
// and the statistics are left alone instead of taking a NaN.
TEST(AecSilenceTest, EchoMetricsSkipALevelBelowItsFloor) {
  AecCoreState* core = nullptr;
  ASSERT_EQ(0, KovraRtcAec_CreateAec(&core));
  ASSERT_EQ(0, KovraRtcAec_InitAec(core, 16000));
  core->metricsMode = 1;
  core->stateCounter = 200;
  core->far_detector.active = 1;
  core->farlevel.average_level = 1000;
  core->nearlevel.average_level = 100;
  core->nearlevel.minimum_level = 100.2f;  // above its average
  core->linoutlevel.average_level = 50;
  core->linoutlevel.minimum_level = 40;
  core->nlpoutlevel.average_level = 5;
  core->nlpoutlevel.minimum_level = 4;
  UpdateEchoMetrics(core);
  EXPECT_EQ(-50, core->erl.average);
  EXPECT_EQ(0, core->erl.count);
  EXPECT_EQ(0, core->erle.count);
  // With a real echo above the floor the same call updates them.
  core->stateCounter = 200;
  core->nearlevel.minimum_level = 10;
  UpdateEchoMetrics(core);
  EXPECT_EQ(1, core->erl.count);
  EXPECT_NEAR(10 * std::log10(1000 / (100 - 0.99995 * 10)), core->erl.average, 1e-3);
  EXPECT_EQ(1, core->erle.count);
  KovraRtcAec_FreeAec(core);
}

}  // namespace

namespace {

// 80-sample frames against 64-sample blocks leave the output short of a
// frame three times at the start: each shortfall is zeros, and no output
// sample comes out twice.
TEST(AecStartTest, ShortOutputIsFilledWithZerosNotRepeats) {
  AecCoreState* core = nullptr;
  ASSERT_EQ(0, KovraRtcAec_CreateAec(&core));
  ASSERT_EQ(0, KovraRtcAec_InitAec(core, 16000));
  std::vector<int16_t> near(800, 0), out;
  near[50] = 20000;  // leaves in the third frame, where the second shortfall falls
  std::vector<int16_t> frame(80);
  for (int k = 0; k < 10; ++k) {
    KovraRtcAec_ProcessFrame(core, &near[80 * k], nullptr, 0, frame.data(), nullptr, -1);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  int peaks = 0;
  size_t at = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (std::abs(out[i]) > 5000) {
      ++peaks;
      at = i;
    }
  }
  EXPECT_EQ(1, peaks);
  // One block of overlap-add and, before the third shortfall, 32 samples of
  // framing (112 once all three have passed).
  EXPECT_EQ(50u + 96u, at);
  KovraRtcAec_FreeAec(core);
}

}  // namespace
