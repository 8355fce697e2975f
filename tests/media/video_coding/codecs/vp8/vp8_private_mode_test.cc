// The private packet mode's control loop with real per-user back-channel
// managers fed the datagrams a receiver sends, on a drivable clock; the
// four-frame evaluation; the refresh from an acknowledged reference; the
// dual stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_frame_evaluation.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_transport/back_channel/back_channel_payloads.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "tests/media/base/system/trace/trace_test_util.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

namespace KovraRTC {
namespace vp8test {
namespace {

std::vector<uint8_t> Datagram(uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> d(5 + payload.size());
  d[0] = 0xAA;
  d[1] = 0xAA;
  d[2] = type;
  d[3] = static_cast<uint8_t>(payload.size());
  d[4] = static_cast<uint8_t>(payload.size() >> 8);
  for (size_t i = 0; i < payload.size(); ++i) d[5 + i] = payload[i];
  return d;
}

// Counts the error-level trace lines written while it lives.
class ErrorCounter : public TraceCallback {
 public:
  ErrorCounter() { Trace::SetTraceCallback(this); }
  ~ErrorCounter() override { Trace::SetTraceCallback(nullptr); }
  void Print(TraceLevel level, const char*, int) override {
    if (level == kTraceError) errors_.fetch_add(1);
  }
  int Count() {
    Trace::Flush();
    return errors_.load();
  }

 private:
  std::atomic<int> errors_{0};
};

class PrivateMode : public ::testing::Test {
 protected:
  static constexpr int kW = 320, kH = 180;
  PrivateMode() : clock_(1000000000000LL), user_(7, &clock_), encoder_(&clock_) {}
  void SetUp() override {
    saved_mode_ = g_tv_fec.load();
    g_tv_fec = true;
    BcManager::SetCodingScheme(0);
    Trace::CreateTrace();
    Trace::set_level_filter(kTraceAll);
    Trace::SetTraceCallback(&lines_);
    VideoCodec codec = Vp8Settings(kW, kH, start_kbps_, 0, 15);
    ASSERT_EQ(0, encoder_.InitEncode(&codec, 1, 1200));
    encoder_.RegisterEncodeCompleteCallback(&out_);
    encoder_.RegisterBcManager(7, &user_);
    FramePipe source("-f lavfi -i testsrc2=size=320x180:rate=15", kW, kH, 16);
    std::vector<uint8_t> packed;
    while (source.Next(&packed)) pictures_.push_back(packed);
    ASSERT_EQ(pictures_.size(), 16u);
  }
  void TearDown() override {
    Trace::SetTraceCallback(nullptr);
    Trace::ReturnTrace();
    g_tv_fec = saved_mode_;
    BcManager::SetCodingScheme(0);
  }
  // Encodes the next picture after ms; the result and the frames delivered.
  int32_t Step(int ms) {
    clock_.AdvanceTimeMilliseconds(ms);
    ToFrame(pictures_[n_ % pictures_.size()], kW, kH, static_cast<uint32_t>(n_ * 6000), &frame_);
    ++n_;
    before_ = out_.frames.size();
    return encoder_.Encode(frame_, nullptr, nullptr);
  }
  size_t Delivered() const { return out_.frames.size() - before_; }
  const EncodedFrame& Last() const { return out_.frames.back(); }
  void Feed(const std::vector<uint8_t>& d) {
    ASSERT_TRUE(user_.OnIncomingMessage(d.data(), static_cast<int>(d.size())));
  }
  void Report(uint32_t start, const std::vector<uint8_t>& results) {
    Feed(Datagram(8, WriteGoodBadReport(start, results, {})));
  }

  int start_kbps_ = 400;
  bool saved_mode_ = true;
  SimulatedClock clock_;
  BcManager user_;
  VP8EncoderImpl encoder_;
  EncodedRecorder out_;
  testing_util::RecordingCallback lines_;
  std::vector<std::vector<uint8_t>> pictures_;
  I420VideoFrame frame_;
  int n_ = 0;
  size_t before_ = 0;
};

TEST_F(PrivateMode, ConnectionTimeline) {
  const CodecContextExtension* ext = encoder_.MainExtension();
  // The first frame after initialisation is skipped, before anything was
  // ever encoded.
  EXPECT_EQ(-622, Step(0));
  EXPECT_EQ(Delivered(), 0u);
  // No key frame sent yet: a key frame, at FEC level 1 and at most 128 kbit/s.
  EXPECT_EQ(0, Step(10));
  ASSERT_EQ(Delivered(), 1u);
  EXPECT_EQ(Last().type, kKeyFrame);
  EXPECT_EQ(Last().frame_number, 1u);
  EXPECT_EQ(ext->fecLevel, 1);
  EXPECT_LE(ext->targetKbps, 128);
  // 50 ms later, nothing acknowledged: skipped, which is no error.
  EXPECT_EQ(0, Step(50));
  EXPECT_EQ(Delivered(), 0u);
  // 330 ms after the key frame (window 320 ms): a key frame again.
  EXPECT_EQ(0, Step(280));
  ASSERT_EQ(Delivered(), 1u);
  EXPECT_EQ(Last().type, kKeyFrame);
  EXPECT_EQ(Last().frame_number, 2u);
  EXPECT_EQ(ext->connected, 0);
  EXPECT_EQ(lines_.Count("VP8Encoder : Connection Success"), 0);

  // The receiver confirms the key frame: delta frames follow.
  Report(1, {1, 1});
  EXPECT_EQ(0, Step(60));
  ASSERT_EQ(Delivered(), 1u);
  EXPECT_EQ(Last().type, kDeltaFrame);
  EXPECT_EQ(Last().frame_number, 3u);
  EXPECT_EQ(ext->connected, 1);
  for (uint32_t f = 3; f < 12; ++f) {
    Report(f, {1});
    EXPECT_EQ(0, Step(100));
    ASSERT_EQ(Delivered(), 1u);
    EXPECT_EQ(Last().type, kDeltaFrame) << f;
  }
  EXPECT_EQ(lines_.Count("VP8Encoder : Connection Success"), 1);

  // Bad pictures: 24 at 12 fps are not too many (24 > 24 is false)...
  const uint32_t next = Last().frame_number;
  encoder_.MutableMainExtension()->frameRate = 12.0;
  Report(next, std::vector<uint8_t>(24, 0));
  encoder_.MutableMainExtension()->frameRate = 12.0;
  EXPECT_EQ(0, Step(100));
  ASSERT_EQ(Delivered(), 1u);
  EXPECT_NE(Last().type, kKeyFrame);
  // ...one more is: an intra request, a key frame, the connection lost.
  Report(next + 24, {0});
  encoder_.MutableMainExtension()->frameRate = 12.0;
  EXPECT_EQ(0, Step(100));
  ASSERT_EQ(Delivered(), 1u);
  EXPECT_EQ(Last().type, kKeyFrame);
  EXPECT_EQ(ext->connected, 0);
  EXPECT_EQ(lines_.Count("VP8 Encoder : Intra request is received from remote"), 1);
}

// Frames the control step leaves out on purpose (no acknowledgement within
// the key-frame window) are no errors: the encoder answers 0 for them,
// delivers nothing, traces nothing at error level and counts them as
// skipped, with one stream or two.
struct SkipCase {
  const char* name;
  int codingScheme;  // 1: dual stream
};

class PrivateModeSkip : public PrivateMode, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(PrivateModeSkip, DeliberatelySkippedFramesAreNoErrors) {
  BcManager::SetCodingScheme(GetParam().codingScheme);
  ErrorCounter errors;
  EXPECT_EQ(-622, Step(0));  // nothing encoded yet since initialisation
  ASSERT_EQ(0, Step(10));
  ASSERT_GE(Delivered(), 1u);
  EXPECT_EQ(Last().type, kKeyFrame);
  // Unacknowledged, inside the window: every frame is skipped.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(0, Step(50)) << i;
    EXPECT_EQ(Delivered(), 0u) << i;
  }
  EXPECT_EQ(0, errors.Count());
  EncoderStats stats{};
  ASSERT_EQ(0, encoder_.GetEncoderStatistics(&stats));
  EXPECT_EQ(stats.framesSkipped, 5u);
  EXPECT_EQ(stats.framesOut, 1u);
  // The window over, a key frame goes out again.
  ASSERT_EQ(0, Step(130));
  ASSERT_GE(Delivered(), 1u);
  EXPECT_EQ(Last().type, kKeyFrame);
}

INSTANTIATE_TEST_SUITE_P(Streams, PrivateModeSkip,
                         ::testing::Values(SkipCase{"one_stream", 0}, SkipCase{"dual_stream", 1}),
                         [](const ::testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

TEST_F(PrivateMode, IntraRequestDatagramMakesAKeyFrame) {
  Step(0);
  Step(10);
  Report(1, {1});
  ASSERT_EQ(0, Step(60));
  ASSERT_EQ(Last().type, kDeltaFrame);
  Feed({0xAA, 0xAA, 0x03, 0x00, 0x00});  // intra request (value 2: no quick key)
  ASSERT_EQ(0, Step(100));
  EXPECT_EQ(Last().type, kKeyFrame);
  EXPECT_EQ(user_.GetIntraRequestSend(), 0);
}

TEST_F(PrivateMode, NetworkReportSetsTheTarget) {
  Step(0);
  Step(10);
  Report(1, {1});
  Step(60);
  NetworkReport report;
  report.bandwidth_kbps = 300;
  uint8_t payload[kNetworkReportSize];
  WriteNetworkReport(report, payload);
  Feed(Datagram(0x84, std::vector<uint8_t>(payload, payload + kNetworkReportSize)));
  Report(3, {1});
  ASSERT_EQ(0, Step(100));
  const CodecContextExtension* ext = encoder_.MainExtension();
  EXPECT_EQ(ext->targetKbps, user_.GetTargetBitrate());
  EXPECT_GT(ext->targetKbps, 0);
  EXPECT_EQ(encoder_.main_bridge()->applied_config().rc_target_bitrate,
            static_cast<unsigned>(std::max(50, ext->targetKbps)));
  EXPECT_FALSE(user_.GetBandwidthSendFlag());
}

TEST_F(PrivateMode, LowTargetsStopAt50AndSetTheBufferInMilliseconds) {
  Step(0);
  encoder_.MutableMainExtension()->targetKbps = 30;
  ASSERT_EQ(0, Step(10));  // a key frame keeps the lower target
  const vpx_codec_enc_cfg_t& cfg = encoder_.main_bridge()->applied_config();
  EXPECT_EQ(cfg.rc_target_bitrate, 50u);
  // 320 x 180: 200000 and 120000 bits at 50 kbit/s.
  EXPECT_EQ(cfg.rc_buf_sz, 4000u);
  EXPECT_EQ(cfg.rc_buf_optimal_sz, 2400u);
  EXPECT_EQ(cfg.rc_max_quantizer, 36u);  // quantiser index 51
  // Frame rate 12 (the private mode's start): 7500 ticks a frame.
  EXPECT_EQ(encoder_.main_bridge()->last_duration(), 7500u);
}

TEST_F(PrivateMode, FrameNumberWrapsWithAKeyFrame) {
  Step(0);
  Step(10);
  Report(1, {1});
  ASSERT_EQ(0, Step(60));
  encoder_.MutableMainExtension()->frameNumber = 2147483647u;
  ASSERT_EQ(0, Step(100));
  EXPECT_EQ(Last().type, kKeyFrame);
  EXPECT_EQ(Last().frame_number, 1u);
  // Encoding goes on.
  clock_.AdvanceTimeMilliseconds(330);
  ASSERT_EQ(0, Step(0));
  EXPECT_EQ(Delivered(), 1u);
}

// Before the first feedback window the limiter is off and a 30 fps camera
// has every frame encoded, each against a budget for the start's 12 fps:
// the missing limiter's overspend must not cut the rate it starts with.
// The call's start target.
class PrivateModeStart : public PrivateMode {
 protected:
  PrivateModeStart() { start_kbps_ = 200; }
};

// A target these pictures cannot keep to even at the worst quantiser.
class PrivateModeStarved : public PrivateMode {
 protected:
  PrivateModeStarved() { start_kbps_ = 50; }
};

TEST_F(PrivateModeStart, UnpacedStartKeepsTheStartFrameRate) {
  const CodecContextExtension* ext = encoder_.MainExtension();
  Step(0);
  ASSERT_EQ(0, Step(10));  // key frame 1
  Report(1, {1});
  double lowest = 12;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(0, Step(33)) << i;  // nothing paces these yet
    ASSERT_EQ(Delivered(), 1u) << i;
    ASSERT_EQ(ext->goodPercent, 0) << i;
    lowest = std::min(lowest, ext->frameRate);
  }
  EXPECT_DOUBLE_EQ(lowest, 12.0);
}

TEST_F(PrivateModeStarved, PacedOverspendStillLowersTheFrameRate) {
  const CodecContextExtension* ext = encoder_.MainExtension();
  Step(0);
  ASSERT_EQ(0, Step(10));  // key frame 1
  Report(1, {1});
  // A second of good reports opens the first feedback window: from then on
  // the limiter paces the frames and the evaluation judges them.
  for (int i = 0; i < 13; ++i) {
    ASSERT_EQ(0, Step(90)) << i;
    Report(Last().frame_number, {1});
  }
  ASSERT_EQ(0, Step(90));
  ASSERT_NE(ext->goodPercent, 0);
  // The paced encoder overspends its budget: the rate comes down as before.
  for (int i = 0; i < 12; ++i) {
    Step(90);
  }
  EXPECT_LT(ext->frameRate, 12.0);
}

// Decodes frames with our decoder, post-processing off.
std::vector<std::vector<uint8_t>> DecodeAll(const std::vector<const EncodedFrame*>& frames,
                                            std::vector<int>* quality) {
  VideoCodec codec = Vp8Settings(320, 180, 400, 0, 15);
  VP8DecoderImpl decoder;
  decoder.SetPostProcessing(false);
  EXPECT_EQ(0, decoder.InitDecode(&codec, 1));
  DecodedRecorder rec;
  decoder.RegisterDecodeCompleteCallback(&rec);
  uint32_t previous = 0;
  for (const EncodedFrame* f : frames) {
    EncodedImage image(const_cast<uint8_t*>(f->data.data()), static_cast<uint32_t>(f->data.size()),
                       static_cast<uint32_t>(f->data.size()));
    image.frameType = f->type;
    image.completeFrame = true;
    decoder.SetFrameNumber(f->frame_number);
    const bool gap = previous != 0 && f->frame_number != previous + 1;
    previous = f->frame_number;
    decoder.Decode(image, gap, nullptr, nullptr, 0);
  }
  if (quality) *quality = rec.quality;
  return rec.pictures;
}

TEST_F(PrivateMode, RefreshFromTheAcknowledgedReference) {
  Step(0);
  ASSERT_EQ(0, Step(10));  // key frame 1
  Report(1, {1});
  // Deltas 2, 3, 4, each acknowledged at once; every one passes the
  // reference-update interval, so the newest sits in a spare buffer.
  for (uint32_t f = 2; f <= 4; ++f) {
    ASSERT_EQ(0, Step(150));
    ASSERT_EQ(Last().frame_number, f);
    Report(f, {1});
  }
  ASSERT_EQ(0, Step(150));  // 5
  ASSERT_EQ(0, Step(150));  // 6
  // Frames 5 and 6 were lost at the receiver.
  Report(5, {0, 0});
  ASSERT_EQ(0, Step(150));  // 7: refresh from the confirmed frame 4
  ASSERT_EQ(Last().type, kRefreshFrame);
  const uint32_t refresh = Last().frame_number;
  EXPECT_EQ(refresh, 7u);
  EXPECT_EQ(encoder_.MainExtension()->refNumberB, refresh);
  const uint32_t source = encoder_.MainExtension()->refNumberA;
  EXPECT_EQ(source, 4u);
  ASSERT_EQ(0, Step(150));  // 8 predicts from the refresh frame
  EXPECT_EQ(Last().type, kDeltaFrame);

  std::vector<const EncodedFrame*> all, received;
  for (const EncodedFrame& f : out_.frames) {
    all.push_back(&f);
    // The receiver got everything up to the acknowledged frame, lost what
    // followed, and got the refresh and what came after it.
    if (f.frame_number <= source || f.frame_number >= refresh) received.push_back(&f);
  }
  std::vector<int> full_quality, quality;
  std::vector<std::vector<uint8_t>> full = DecodeAll(all, &full_quality);
  std::vector<std::vector<uint8_t>> part = DecodeAll(received, &quality);
  ASSERT_EQ(full.size(), all.size());
  ASSERT_EQ(part.size(), received.size());
  // The refresh frame and its successor decode exactly as in the full stream.
  EXPECT_EQ(part[part.size() - 2], full[full.size() - 2]);
  EXPECT_EQ(part.back(), full.back());
  EXPECT_EQ(quality[quality.size() - 2], 1);
  EXPECT_EQ(quality.back(), 1);

  // Without the refresh, a frame after the gap predicted from "last" is
  // marked as not from intact references.
  std::vector<const EncodedFrame*> lossy;
  for (const EncodedFrame* f : all) {
    if (f->frame_number != source + 1) lossy.push_back(f);
  }
  std::vector<int> lossy_quality;
  DecodeAll(lossy, &lossy_quality);
  ASSERT_GT(lossy_quality.size(), static_cast<size_t>(source));
  EXPECT_EQ(lossy_quality[source], 2);  // frame source + 2
}

TEST_F(PrivateMode, DualStreamLowStreamAtHalfSizeWithoutNonReferenceFrames) {
  BcManager::SetCodingScheme(1);
  Step(0);
  ASSERT_EQ(0, Step(10));
  Report(1, {1});
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(0, Step(150));
    Report(Last().frame_number, {1});
  }
  std::vector<const EncodedFrame*> main_frames, low_frames;
  for (const EncodedFrame& f : out_.frames) (f.stream == 0 ? main_frames : low_frames).push_back(&f);
  ASSERT_EQ(main_frames.size(), 9u);
  // The parity rule leaves some frames out of the low stream.
  EXPECT_LT(low_frames.size(), main_frames.size());
  EXPECT_GT(low_frames.size(), 2u);
  for (const EncodedFrame* f : low_frames) {
    EXPECT_EQ(f->width, static_cast<uint32_t>(kW));  // reported at the main size
  }
  // The low stream decodes on its own at half size.
  VideoCodec codec = Vp8Settings(kW / 2, kH / 2, 100, 0, 15);
  VP8DecoderImpl decoder;
  ASSERT_EQ(0, decoder.InitDecode(&codec, 1));
  DecodedRecorder rec;
  decoder.RegisterDecodeCompleteCallback(&rec);
  for (const EncodedFrame* f : low_frames) {
    EncodedImage image(const_cast<uint8_t*>(f->data.data()), static_cast<uint32_t>(f->data.size()),
                       static_cast<uint32_t>(f->data.size()));
    image.completeFrame = true;
    EXPECT_EQ(0, decoder.Decode(image, false, nullptr, nullptr, 0));
  }
  ASSERT_EQ(rec.pictures.size(), low_frames.size());
  EXPECT_EQ(rec.pictures[0].size(), static_cast<size_t>(kW / 2 * kH / 2 * 3 / 2));
  for (int q : rec.quality) EXPECT_EQ(q, 1);
  // Its frames carry the main stream's numbers: after the key frame at 1
  // (the parity base), every delta frame at an even distance from it whose
  // predecessor was no key frame is non-reference and stays out.
  std::vector<uint32_t> low_numbers;
  for (const EncodedFrame* f : low_frames) low_numbers.push_back(f->frame_number);
  EXPECT_EQ(low_numbers, (std::vector<uint32_t>{1, 2, 3, 5, 7, 9}));
  for (const EncodedFrame* f : main_frames) {
    const bool low_has_it = std::count(low_numbers.begin(), low_numbers.end(), f->frame_number) > 0;
    EXPECT_EQ(f->vp8.nonReference, !low_has_it) << f->frame_number;
  }
}

TEST(PrivateModeLarge, KeyFrameWindowIs450MsAt720p) {
  bool saved = g_tv_fec.load();
  g_tv_fec = true;
  SimulatedClock clock(1000000000000LL);
  VP8EncoderImpl encoder(&clock);
  VideoCodec codec = Vp8Settings(1280, 720, 500, 0, 30);
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  EncodedRecorder out;
  encoder.RegisterEncodeCompleteCallback(&out);
  FramePipe source("-f lavfi -i testsrc2=size=1280x720:rate=30", 1280, 720, 1);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(source.Next(&packed));
  I420VideoFrame frame;
  ToFrame(packed, 1280, 720, 0, &frame);
  const int steps[] = {0, 10, 330, 130};
  // 330 ms after the key frame, inside the window: skipped, no error.
  const int32_t answers[] = {-622, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    clock.AdvanceTimeMilliseconds(steps[i]);
    frame.set_timestamp(i * 3000);
    EXPECT_EQ(answers[i], encoder.Encode(frame, nullptr, nullptr)) << i;
  }
  ASSERT_EQ(out.frames.size(), 2u);
  EXPECT_EQ(out.frames[0].type, kKeyFrame);
  EXPECT_EQ(out.frames[1].type, kKeyFrame);
  g_tv_fec = saved;
}

TEST(CombinedManagers, BandwidthChecksCombine) {
  struct Case {
    std::vector<VP8EncoderImpl::BandwidthCheck> checks;
    int fec_mode;
    int answer, level, hint, loss;
  } cases[] = {
      // Send rates 300 and 500 at levels 2 and 0: level 2, 500 x 2 / 3.
      {{{2, 5, 1, 300, 280}, {0, 3, 4, 500, 450}}, 0, 333, 2, 3, 4},
      // All levels 0: no FEC, the largest send rate.
      {{{0, 5, 0, 300, 280}, {0, 5, 0, 500, 450}}, 0, 500, 0, 5, 0},
      // One manager: its level and its own target bitrate.
      {{{2, 4, 7, 300, 280}}, 0, 280, 2, 4, 7},
      // FEC mode 1 scales by the rate factor (0.90 at interval 1000).
      {{{1, 5, 0, 400, 380}, {3, 5, 0, 200, 150}}, 1, 180, 1, 5, 0},
  };
  for (const Case& c : cases) {
    int level = -1, hint = -1, loss = -1;
    const int answer = VP8EncoderImpl::CombineBandwidthChecks(c.checks, c.fec_mode, 0.90, &level,
                                                              &hint, &loss);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(hint, c.hint);
    EXPECT_EQ(loss, c.loss);
  }
  int level = -1, hint = -1, loss = -1;
  EXPECT_EQ(0, VP8EncoderImpl::CombineBandwidthChecks({}, 0, 1.0, &level, &hint, &loss));
  EXPECT_EQ(level, 0);
  EXPECT_EQ(hint, 5);
}

TEST(CombinedManagers, TargetSendRateIsTheLargest) {
  SimulatedClock clock(1000000000000LL);
  BcManager a(1, &clock), b(2, &clock);
  a.SetTargetSendRate(300);
  b.SetTargetSendRate(500);
  VP8EncoderImpl encoder(&clock);
  EXPECT_EQ(encoder.VP8GetTargetSendRate(), 0);
  encoder.RegisterBcManager(1, &a);
  encoder.RegisterBcManager(2, &b);
  EXPECT_EQ(encoder.VP8GetTargetSendRate(), 500);
  a.SetIntraRequestSend(2);
  b.SetIntraRequestSend(1);
  EXPECT_EQ(encoder.VP8GetIntraRequestSend(), 1);
  b.SetIntraRequestSend(0);
  EXPECT_EQ(encoder.VP8GetIntraRequestSend(), 2);
  encoder.DeRegisterBcManager(2);
  EXPECT_EQ(encoder.VP8GetTargetSendRate(), 300);
}

struct EvalCase {
  const char* what;
  Vp8FrameEvaluationInput in;
  double frame_rate;
  int request;
};

class Evaluation : public ::testing::TestWithParam<EvalCase> {};

TEST_P(Evaluation, FrameRateAndRequest) {
  const EvalCase& c = GetParam();
  Vp8FrameEvaluation out = Vp8EvaluateFourFrames(c.in);
  EXPECT_DOUBLE_EQ(out.frame_rate, c.frame_rate) << c.what;
  EXPECT_EQ(out.resize_request, c.request) << c.what;
  EXPECT_EQ(out.reset_quantizer, c.request < 0) << c.what;
}

// v = 1000 bits per frame, M = 300000 (or 200000), u = worst quantiser.
INSTANTIATE_TEST_SUITE_P(
    Rows, Evaluation,
    ::testing::Values(
        // 640 x 360, F 8, Q = 4u, drained by less than half a frame: 7 -> -1, 11.
        EvalCase{"230400 smaller", {230400, 67, 268, 0, 150000, 300000, 1000, -400, 8}, 11, -1},
        EvalCase{"230400 three steps", {230400, 67, 268, 0, 150000, 300000, 1000, -5000, 0}, 7, -3},
        EvalCase{"230400 two steps", {230400, 67, 268, 0, 150000, 300000, 1000, -3000, 4}, 9, -2},
        EvalCase{"230400 capped", {230400, 67, 100, 0, 299000, 300000, 1000, 0, 15}, 15, 0},
        // 320 x 180, F 15, Q <= 2u - 40, nearly full: 24.5 -> +1, +2, capped at 15.
        EvalCase{"57600 larger", {57600, 51, 40, 0, 199000, 200000, 1000, 0, 15}, 15, 2},
        EvalCase{"57600 smaller", {57600, 51, 204, 2, 100000, 200000, 1000, -400, 5}, 6, -1},
        EvalCase{"57600 keep", {57600, 51, 150, 0, 100000, 200000, 1000, 0, 10}, 10, 0},
        EvalCase{"28672 larger three", {28672, 51, 40, 0, 199000, 200000, 1000, 0, 15}, 12.5, 3},
        EvalCase{"28672 floor", {28672, 51, 204, 0, 100000, 200000, 1000, -3500, 5}, 4, 0},
        EvalCase{"147456 larger", {147456, 67, 60, 0, 299000, 300000, 1000, 0, 12}, 15, 1},
        EvalCase{"147456 two smaller", {147456, 67, 268, 0, 100000, 300000, 1000, -5000, 4}, 7, -2},
        EvalCase{"other area", {100000, 59, 236, 0, 100000, 300000, 1000, -400, 8}, 7, 0},
        // 1280 x 720 after a key frame drained 20 frames' worth: 12 - 20
        // stops at 4 instead of going below zero.
        EvalCase{"other area drained", {921600, 67, 268, 0, 100000, 300000, 1000, -20000, 12}, 4, 0},
        EvalCase{"other area drops", {921600, 67, 268, 4, 100000, 300000, 1000, -3000, 5}, 4, 0},
        EvalCase{"other area not capped", {921600, 67, 40, 0, 299000, 300000, 1000, 0, 24}, 33.5, 0},
        EvalCase{"drops", {230400, 67, 100, 2, 150000, 300000, 1000, 0, 12}, 11, 0}));

}  // namespace
}  // namespace vp8test
}  // namespace KovraRTC
