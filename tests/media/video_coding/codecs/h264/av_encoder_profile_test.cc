// AVEncoder and the profile: the "tovu_app" key-frame windows and rate caps
// of the private-mode loop, the receivers' default rate once connected,
// "videoContent"'s movie mode, and the back-channel frame rate that the
// share of bad pictures sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/codecs/h264/av_encoder.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/back_channel/back_channel_payloads.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

namespace KovraRTC {
namespace {

VideoCodec Settings(int w, int h, int kbps) {
  VideoCodec c;
  std::memset(&c, 0, sizeof(c));
  c.codecType = kVideoCodecH264;
  c.width = static_cast<uint16_t>(w);
  c.height = static_cast<uint16_t>(h);
  c.maxBitrate = static_cast<uint32_t>(kbps);
  c.startBitrate = static_cast<uint32_t>(kbps);
  c.maxFramerate = 15;
  c.qpMax = 51;
  return c;
}

std::vector<uint8_t> Datagram(uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> d = {0xAA, 0xAA, type, static_cast<uint8_t>(payload.size()),
                            static_cast<uint8_t>(payload.size() >> 8)};
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

// The profile keys, network types and packet mode of one test, restored
// afterwards.
class ProfileGuard {
 public:
  ProfileGuard(bool tovu, int local_network, int remote_network)
      : saved_mode_(g_tv_fec.load()), saved_app_(gApplicationMode.load()) {
    g_tv_fec = true;
    gApplicationMode = 0;
    gLocalNetworkType = local_network;
    gRemoteNetworkType = remote_network;
    BcManager::SetCodingScheme(0);
    BcManager::Instance()->SetTargetSendRate(0);
    kovra::profile::SetAudioEngineBooleanValue("tovu_app", tovu);
  }
  ~ProfileGuard() {
    g_tv_fec = saved_mode_;
    gApplicationMode = saved_app_;
    gLocalNetworkType = 2;
    gRemoteNetworkType = 2;
    BcManager::Instance()->SetTargetSendRate(0);
    kovra::profile::SetAudioEngineBooleanValue("tovu_app", false);
    kovra::profile::SetAudioEngineIntValue("videoContent", 0);
  }

 private:
  bool saved_mode_;
  int saved_app_;
};

struct WindowCase {
  const char* name;
  bool tovu;
  int local_network, remote_network;
  int width, height;
  int window_ms;        // after InitEncode
  int frame_window_ms;  // once frames come (the flag's window applies while no rate is connected)
};

class KeyWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(KeyWindowTest, RetryWindowFollowsFlagNetworkAndSize) {
  const WindowCase& c = GetParam();
  ProfileGuard guard(c.tovu, c.local_network, c.remote_network);
  SimulatedClock clock(1000000000000LL);
  AVEncoder encoder(&clock);
  vp8test::EncodedRecorder out;
  VideoCodec settings = Settings(c.width, c.height, 400);
  ASSERT_EQ(0, encoder.InitEncode(&settings, 1, 1200));
  encoder.RegisterEncodeCompleteCallback(&out);
  EXPECT_EQ(c.window_ms, encoder.key_retry_window_ms());
  // The next key frame comes when the window has passed, not before.
  vp8test::FramePipe pipe("-f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                              std::to_string(c.height) + ":rate=15",
                          c.width, c.height, 1);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(pipe.Next(&packed));
  I420VideoFrame frame;
  vp8test::ToFrame(packed, c.width, c.height, 0, &frame);
  ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  ASSERT_EQ(1u, out.frames.size());
  EXPECT_EQ(c.frame_window_ms, encoder.key_retry_window_ms());
  clock.AdvanceTimeMilliseconds(c.frame_window_ms - 1);
  ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  EXPECT_EQ(1u, out.frames.size());
  clock.AdvanceTimeMilliseconds(1);
  ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  ASSERT_EQ(2u, out.frames.size());
  EXPECT_EQ(kKeyFrame, out.frames[1].type);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyWindowTest,
    ::testing::Values(WindowCase{"plain", false, 2, 2, 320, 180, 320, 320},
                      WindowCase{"plain_weak_network", false, 3, 3, 320, 180, 320, 320},
                      WindowCase{"tovu", true, 2, 2, 320, 180, 500, 500},
                      WindowCase{"tovu_local_weak", true, 3, 2, 320, 180, 1000, 1000},
                      WindowCase{"tovu_remote_weak", true, 2, 3, 320, 180, 1000, 1000},
                      WindowCase{"plain_720p", false, 2, 2, 1280, 720, 450, 450},
                      WindowCase{"tovu_720p", true, 2, 2, 1280, 720, 450, 500},
                      WindowCase{"tovu_weak_720p", true, 3, 3, 1280, 720, 450, 1000}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// The private-mode loop with one real receiver's back-channel manager.
class ProfileLoopTest : public ::testing::Test {
 protected:
  static constexpr int kW = 320, kH = 180;
  void Start(int kbps) {
    VideoCodec c = Settings(kW, kH, kbps);
    ASSERT_EQ(0, encoder_.InitEncode(&c, 1, 1200));
    encoder_.RegisterEncodeCompleteCallback(&out_);
    encoder_.RegisterBcManager(7, &user_);
    vp8test::FramePipe pipe("-f lavfi -i testsrc2=size=320x180:rate=15", kW, kH, 16);
    std::vector<uint8_t> p;
    while (pipe.Next(&p)) pictures_.push_back(p);
    ASSERT_EQ(16u, pictures_.size());
  }
  // One frame 67 ms after the last; true when one came out.
  bool Step() {
    clock_.AdvanceTimeMilliseconds(67);
    vp8test::ToFrame(pictures_[n_ % pictures_.size()], kW, kH, static_cast<uint32_t>(n_ * 6000), &frame_);
    ++n_;
    const size_t before = out_.frames.size();
    EXPECT_EQ(0, encoder_.Encode(frame_, nullptr, nullptr));
    return out_.frames.size() > before;
  }
  void Report(uint32_t start, const std::vector<uint8_t>& results) {
    const std::vector<uint8_t> d = Datagram(8, WriteGoodBadReport(start, results, {}));
    ASSERT_TRUE(user_.OnIncomingMessage(d.data(), static_cast<int>(d.size())));
  }
  uint32_t AverageTargetKbps() {
    EncoderStats stats;
    EXPECT_EQ(0, encoder_.GetEncoderStatistics(&stats));
    return stats.avgTargetKbps;
  }

  SimulatedClock clock_{1000000000000LL};
  BcManager user_{7, &clock_};
  AVEncoder encoder_{&clock_};
  vp8test::EncodedRecorder out_;
  std::vector<std::vector<uint8_t>> pictures_;
  I420VideoFrame frame_;
  int n_ = 0;
};

struct CapCase {
  const char* name;
  bool tovu;
  int network;
  uint32_t cap_kbps;
};

class RateCapTest : public ProfileLoopTest, public ::testing::WithParamInterface<CapCase> {};

// Key frames before the connection go out at the cap (the main rate is
// well above it).
TEST_P(RateCapTest, KeyFramesBeforeConnectionAtTheCap) {
  const CapCase& c = GetParam();
  ProfileGuard guard(c.tovu, c.network, 2);
  Start(600);
  ASSERT_GT(encoder_.main_bitrate(), 128);
  ASSERT_TRUE(Step());
  EXPECT_EQ(kKeyFrame, out_.frames.back().type);
  EXPECT_EQ(c.cap_kbps, AverageTargetKbps());
}

INSTANTIATE_TEST_SUITE_P(Cases, RateCapTest,
                         ::testing::Values(CapCase{"plain", false, 3, 128}, CapCase{"tovu", true, 2, 80},
                                           CapCase{"tovu_weak_network", true, 3, 40}),
                         [](const ::testing::TestParamInfo<CapCase>& info) { return std::string(info.param.name); });

// With "tovu_app" and no rate from the back channel the loop starts with a
// connected rate of 0; once a receiver acknowledges, delta frames take the
// receivers' default rate, which also becomes the target send rate.
TEST_F(ProfileLoopTest, TovuConnectedDeltasTakeTheReceiversDefaultRate) {
  ProfileGuard guard(true, 3, 2);
  Start(600);
  ASSERT_TRUE(Step());
  EXPECT_EQ(40u, AverageTargetKbps());
  const int expected = std::min(150, user_.GetDefaultSendBitRate());
  Report(out_.frames.back().frame_number, {1});
  bool delta = false;
  for (int i = 0; i < 3 && !delta; ++i) delta = Step() && out_.frames.back().type == kDeltaFrame;
  ASSERT_TRUE(delta);
  EXPECT_TRUE(encoder_.connected());
  EXPECT_EQ(static_cast<uint32_t>(expected), AverageTargetKbps());
  EXPECT_EQ(expected, BcManager::Instance()->GetTargetSendRate());
}

// Once a second, with at least ten results, the share of bad pictures sets
// the frame rate the loop counts with: 800 / (ratio x 0.34 + 66) when the
// rate allows no more (a 60 kbit/s stream at 320 x 180), capped by the
// configured 15 frames per second.
TEST_F(ProfileLoopTest, BadPictureShareSetsTheBackChannelFrameRate) {
  ProfileGuard guard(false, 2, 2);
  Start(60);
  ASSERT_TRUE(Step());
  int good = 0, bad = 0;
  Report(out_.frames.back().frame_number, {1});
  ++good;
  int ratio = 0;
  for (int i = 0; i < 40 && ratio == 0; ++i) {
    if (!Step()) continue;
    // Every fourth picture is reported lost.
    const uint8_t result = (good + bad) % 4 == 1 ? 0 : 1;
    Report(out_.frames.back().frame_number, {result});
    result ? ++good : ++bad;
    ratio = encoder_.bad_picture_ratio();
  }
  ASSERT_GT(ratio, 0);
  // The report fed last is counted at the next frame's loop.
  Step();
  ratio = encoder_.bad_picture_ratio();
  ASSERT_GE(good + bad, 10);
  EXPECT_NEAR(100.0 * bad / (good + bad), ratio, 100.0 / (good + bad) + 1);
  const int by_loss = 800 / (ratio * 34 / 100 + 66);
  const int by_rate = encoder_.main_bitrate() * 1000 / ((kW * kH / 256) * 18);
  ASSERT_LT(by_rate, by_loss);
  EXPECT_EQ(by_loss, static_cast<int>(encoder_.back_channel_frame_rate()));
}

class TraceLines : public TraceCallback {
 public:
  TraceLines() {
    Trace::CreateTrace();
    Trace::set_level_filter(kTraceAll);
    Trace::SetTraceCallback(this);
  }
  ~TraceLines() override {
    Trace::SetTraceCallback(nullptr);
    Trace::set_level_filter(kTraceDefault);
    Trace::ReturnTrace();
  }
  void Print(TraceLevel, const char* message, int) override {
    if (std::strstr(message, "Set movie encoding mode.") != nullptr) ++movie;
  }
  int movie = 0;
};

TEST(AvEncoderVideoContentTest, MovieModeForBothStreamsWhenVideoContentIs1) {
  for (int content : {0, 1, 2}) {
    ProfileGuard guard(false, 2, 2);
    kovra::profile::SetAudioEngineIntValue("videoContent", content);
    TraceLines lines;
    AVEncoder encoder;
    VideoCodec settings = Settings(320, 180, 400);
    ASSERT_EQ(0, encoder.InitEncode(&settings, 1, 1200));
    Trace::Flush();
    EXPECT_EQ(content == 1 ? 2 : 0, lines.movie) << content;
  }
}

}  // namespace
}  // namespace KovraRTC
