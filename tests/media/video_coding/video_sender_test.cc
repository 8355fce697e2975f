#include "media/video_coding/video_sender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio_file/audio_file_path.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/video_coding_globals.h"
#include "tests/media/base/system/trace/trace_test_util.h"
#include "tests/media/video_coding/vcm_test_util.h"

namespace KovraRTC {
namespace vcm {
namespace {

using kovra::fakes::FakeVideoEncoder;
using kovra::fakes::RecordingPacketizer;

class FixedProtection : public VCMProtectionCallback {
 public:
  FixedProtection(uint32_t video, uint32_t nack, uint32_t fec) : video_(video), nack_(nack), fec_(fec) {}
  int ProtectionRequest(const FecProtectionParams* delta, const FecProtectionParams* key, uint32_t* video,
                        uint32_t* nack, uint32_t* fec) override {
    last_delta = *delta;
    last_key = *key;
    ++calls;
    *video = video_;
    *nack = nack_;
    *fec = fec_;
    return 0;
  }
  FecProtectionParams last_delta{};
  FecProtectionParams last_key{};
  int calls = 0;

 private:
  uint32_t video_, nack_, fec_;
};

class VideoSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tv_fec = true;
    gApplicationMode = 0;
    sender_.RegisterExternalEncoder(&encoder_, 100, false);
    sender_.RegisterTransportCallback(&packetizer_);
  }
  void TearDown() override {
    g_tv_fec = true;
    gApplicationMode = 0;
    SetBroadcastBandwidthManager(nullptr);
  }
  int Register(VideoCodec codec) { return sender_.RegisterSendCodec(&codec, 1, 1440); }
  int Send(int width, int height, uint32_t ts) {
    I420VideoFrame frame;
    vcm_test::MakeFrame(&frame, width, height, ts);
    return sender_.AddVideoFrame(frame, nullptr, nullptr);
  }

  SimulatedClock clock_{5000000000};
  FakeVideoEncoder encoder_;
  RecordingPacketizer packetizer_;
  VideoSender sender_{1, &clock_};
};

TEST_F(VideoSenderTest, EncoderOperationsWithoutEncoder) {
  EXPECT_EQ(VCM_UNINITIALIZED, Send(64, 48, 1));
  EXPECT_EQ(VCM_UNINITIALIZED, sender_.SetRates(1, 1));
  EXPECT_EQ(VCM_UNINITIALIZED, sender_.SetMaxVideoBitrate(500000));
  EXPECT_EQ(VCM_UNINITIALIZED, sender_.SetSendFecLevel(3));
  EXPECT_EQ(VCM_UNINITIALIZED, sender_.SetChannelParameters(100000, 0, 10));
  EXPECT_EQ(VCM_PARAMETER_ERROR, sender_.RegisterSendCodec(nullptr, 1, 1440));
  // The remembered maximum and FEC level reach the encoder at registration.
  ASSERT_EQ(0, Register(vcm_test::Vp8Codec()));
  EXPECT_EQ(500u, encoder_.max_kbps());
  EXPECT_EQ(3u, encoder_.fec_level());
}

TEST_F(VideoSenderTest, SizeCodeAndHeaderForVp8) {
  const struct {
    uint16_t w, h;
    uint8_t code;
  } rows[] = {{640, 360, 82}, {320, 240, 45}, {1280, 720, 165}};
  for (const auto& r : rows) {
    ASSERT_EQ(0, Register(vcm_test::Vp8Codec(r.w, r.h)));
    ASSERT_EQ(0, Send(r.w, r.h, 1000 + r.w));
    const auto sent = packetizer_.sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.back().has_header);
    EXPECT_EQ(r.code, sent.back().size_code) << r.w << "x" << r.h;
    const uint32_t expect = ((r.w >> 4) + ((r.w >> 5) & 127) + (r.h >> 4)) % 256;
    EXPECT_EQ(expect, sent.back().size_code);
  }
}

TEST_F(VideoSenderTest, SecondStreamNeverFeedsTheMediaOptimisation) {
  encoder_.SetStreams(2);
  ASSERT_EQ(0, Register(vcm_test::Vp8Codec(64, 48)));
  for (uint32_t i = 0; i < 5; ++i) {
    clock_.AdvanceTimeMilliseconds(66);
    ASSERT_EQ(0, Send(64, 48, 3000 * (i + 1)));
  }
  const auto sent = packetizer_.sent();
  ASSERT_EQ(10u, sent.size());
  int low = 0;
  for (const auto& s : sent) low += s.stream == 1;
  EXPECT_EQ(5, low);
  VCMFrameCount count{};
  ASSERT_EQ(0, sender_.SentFrameCount(&count));
  EXPECT_EQ(5u, count.numDeltaFrames + count.numKeyFrames);
}

TEST_F(VideoSenderTest, FrameDropperOffAfterEveryRegistration) {
  g_tv_fec = false;
  sender_.EnableFrameDropper(true);
  ASSERT_EQ(0, Register(vcm_test::Vp8Codec()));
  EXPECT_FALSE(sender_.FrameDropperEnabled());
  sender_.EnableFrameDropper(true);
  EXPECT_TRUE(sender_.FrameDropperEnabled());
  ASSERT_EQ(0, Register(vcm_test::Vp8Codec()));
  EXPECT_FALSE(sender_.FrameDropperEnabled());
  g_tv_fec = true;
  sender_.EnableFrameDropper(true);  // no effect in the private mode
  EXPECT_FALSE(sender_.FrameDropperEnabled());
}

TEST_F(VideoSenderTest, RateReportBecomesEncoderTargetAfterProtection) {
  g_tv_fec = false;
  VideoCodec codec = vcm_test::Vp8Codec();
  codec.maxBitrate = 5000;
  ASSERT_EQ(0, Register(codec));
  const struct {
    uint32_t video, nack, fec, target, want_kbps;
  } rows[] = {
      {600000, 60000, 140000, 800000, 600},
      {100000, 400000, 400000, 800000, 400},       // overhead capped at half the target
      {2500000, 1000000, 1000000, 3000000, 1667},  // (nack + fec) x target needs 64 bits
      {0, 0, 0, 800000, 800},
  };
  for (const auto& r : rows) {
    FixedProtection protection(r.video, r.nack, r.fec);
    sender_.RegisterProtectionCallback(&protection);
    ASSERT_EQ(0, sender_.SetVideoProtection(kProtectionNackFEC, true));
    ASSERT_EQ(0, sender_.SetChannelParameters(r.target, 0, 50));
    EXPECT_EQ(r.want_kbps, encoder_.rate_kbps()) << r.video << "/" << r.nack << "/" << r.fec;
    EXPECT_EQ(1, protection.calls);
    sender_.RegisterProtectionCallback(nullptr);
  }
  // Without a protection method the whole (capped) target goes to video.
  ASSERT_EQ(0, sender_.SetVideoProtection(kProtectionNackFEC, false));
  ASSERT_EQ(0, sender_.SetChannelParameters(9000000, 0, 50));
  EXPECT_EQ(5000u, encoder_.rate_kbps());
}

TEST_F(VideoSenderTest, ProtectionKindsAndNackModes) {
  ASSERT_EQ(0, Register(vcm_test::Vp8Codec()));
  EXPECT_EQ(0, sender_.SetVideoProtection(kProtectionKeyOnLoss, true));
  EXPECT_EQ(0, sender_.SetVideoProtection(kProtectionDualDecoder, true));
  EXPECT_EQ(-1, sender_.SetVideoProtection(kProtectionPeriodicKeyFrames, true));  // the fake refuses
  EXPECT_EQ(VCM_NOT_IMPLEMENTED, sender_.SetSenderNackMode(kNackSelective));
  EXPECT_EQ(0, sender_.SetSenderNackMode(kNackAll));
  EXPECT_EQ(0, sender_.SetSenderNackMode(7));
}

class FakeBackChannel : public VCMBroadcastBandwidth {
 public:
  void SetMaxBandwidthSend(uint32_t kbps) override { max_kbps = kbps; }
  void UpdateBweForBroadcast(uint32_t pixels_in, int* rtt, int* loss) override {
    pixels = pixels_in;
    *rtt = 0;
    *loss = 0;
  }
  int GetTargetSendRate() override { return target; }
  void SetTargetSendRate(int kbps) override { target = kbps; }
  void GetRttAndLoss(int* rtt, int* loss) override {
    *rtt = next_rtt;
    *loss = next_loss;
  }
  uint32_t max_kbps = 0;
  uint32_t pixels = 0;
  int target = 0;
  int next_rtt = 0;
  int next_loss = 0;
};

TEST(BroadcastDefaults, TargetTable) {
  const struct {
    uint32_t max_kbps, w, h;
    int want;
  } rows[] = {{0, 640, 360, 350},    {500, 640, 360, 200}, {500, 1920, 1080, 200}, {1400, 1280, 720, 700},
              {1400, 640, 360, 600}, {1400, 320, 180, 400}, {800, 320, 180, 350},  {2000, 640, 480, 600}};
  for (const auto& r : rows)
    EXPECT_EQ(r.want, BroadcastDefaultTargetKbps(r.max_kbps, r.w * r.h)) << r.max_kbps << " " << r.w;
}

TEST_F(VideoSenderTest, LiveBroadcastStepUsesTheBackChannel) {
  FakeBackChannel back_channel;
  SetBroadcastBandwidthManager(&back_channel);
  g_tv_fec = false;
  gApplicationMode = 1;
  ASSERT_EQ(0, Register(vcm_test::Vp8Codec(640, 360)));
  back_channel.next_rtt = 120;
  back_channel.next_loss = 9;
  ASSERT_EQ(0, Send(640, 360, 1));
  EXPECT_EQ(350, back_channel.target);
  EXPECT_EQ(350u, encoder_.broadcast_target_kbps());
  EXPECT_EQ(640u * 360u, back_channel.pixels);
  back_channel.next_rtt = 40;
  back_channel.next_loss = 3;
  ASSERT_EQ(0, Send(640, 360, 2));
  EncoderStats stats{};
  ASSERT_EQ(0, sender_.GetEncoderStatistics(&stats));
  EXPECT_EQ(120u, stats.maxRttMs);
  EXPECT_EQ(9u, stats.maxLoss);
  // A target from the back channel wins over the default.
  back_channel.target = 480;
  ASSERT_EQ(0, Send(640, 360, 3));
  EXPECT_EQ(480u, encoder_.broadcast_target_kbps());
  // Private mode: no broadcast step and the statistics stay the encoder's.
  g_tv_fec = true;
  back_channel.target = 0;
  ASSERT_EQ(0, Send(640, 360, 4));
  EXPECT_EQ(0, back_channel.target);
}

TEST_F(VideoSenderTest, FrameRateReachesMediaOptimisationAsFramesPerSecond) {
  g_tv_fec = false;
  ASSERT_EQ(0, Register(vcm_test::Vp8Codec()));  // 15 fps
  media_optimization::MediaOptimization& mo = *sender_.media_opt_for_testing();
  EXPECT_FLOAT_EQ(1.0f / 150.0f, mo.content_processing()->recursive_avg_factor());
  EXPECT_FLOAT_EQ(15.0f, mo.qm_resolution()->native_frame_rate());
  VideoCodec thirty = vcm_test::Vp8Codec();
  thirty.maxFramerate = 30;
  ASSERT_EQ(0, Register(thirty));
  EXPECT_FLOAT_EQ(1.0f / 300.0f, mo.content_processing()->recursive_avg_factor());
  EXPECT_FLOAT_EQ(30.0f, mo.qm_resolution()->native_frame_rate());
}

TEST_F(VideoSenderTest, SendDataFailureAndListener) {
  ASSERT_EQ(0, Register(vcm_test::Vp8Codec(64, 48)));
  packetizer_.set_answer(-3);
  Send(64, 48, 1);
  VCMFrameCount count{};
  sender_.SentFrameCount(&count);
  EXPECT_EQ(0u, count.numDeltaFrames);  // a refused frame is not counted as sent
  struct Listener : VideoQualityListener {
    void onLocalVideoQualityStat(int) override {}
    int onRequestVideoFrameResize(int, int) override { return 0; }
    void onReportVideoFile() override {}
    void onParserStat(uint32_t, bool) override {}
    void onDecoderStat(uint32_t, bool, uint32_t, int, bool) override {}
    void onDecoderIn(uint32_t) override {}
  } listener;
  sender_.SetListener(&listener);
  EXPECT_EQ(&listener, encoder_.listener());
}

// Error-level trace lines that contain a text.
class ErrorLines : public testing_util::RecordingCallback {
 public:
  ErrorLines() {
    Trace::CreateTrace();
    Trace::set_level_filter(kTraceAll);
    Trace::SetTraceCallback(this);
  }
  ~ErrorLines() override {
    Trace::SetTraceCallback(nullptr);
    Trace::ReturnTrace();
  }
  int Count(const std::string& text) const { return RecordingCallback::Count(text, kTraceError); }
};

// What the encoder answers for a frame decides whether it is an error: a
// frame it produced nothing for (-622) or left out on purpose (0) is none;
// only a negative answer is traced and counted as a failed encode.
TEST_F(VideoSenderTest, OnlyRealEncoderFailuresAreTracedAndCounted) {
  struct Case {
    const char* name;
    int32_t result;
    int32_t answer;
    uint32_t counted;
  };
  const Case cases[] = {
      {"delivered or skipped", 0, VCM_OK, 0},
      {"nothing produced", VCM_ENCODER_NO_OUTPUT, VCM_OK, 0},
      {"encoder failure", -1, -1, 1},
      {"encoder not initialised", -7, -7, 1},
  };
  ASSERT_EQ(0, Register(vcm_test::Vp8Codec(64, 48)));
  EncoderStats drained{};
  ASSERT_EQ(0, sender_.GetEncoderStatistics(&drained));
  uint32_t ts = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorLines errors;
    for (int i = 0; i < 3; ++i) {
      encoder_.PushResult(c.result);
      EXPECT_EQ(c.answer, Send(64, 48, ts++));
    }
    EXPECT_EQ(static_cast<int>(3 * c.counted), errors.Count("Encode error"));
    EncoderStats stats{};
    ASSERT_EQ(0, sender_.GetEncoderStatistics(&stats));
    EXPECT_EQ(3 * c.counted, stats.encodeErrors);
  }
}

// ---- debug recording ----

std::string MakeTempDir() {
  char tmpl[] = "/tmp/kovra_vcm_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  return dir ? dir : "";
}

int RunCommand(const std::string& cmd, std::string* out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out->append(buf, n);
  return pclose(p);
}

TEST_F(VideoSenderTest, DebugRecordingStaysInsideTheDataDirectory) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(0, SetAudioFileDataDirectory(dir));
  const std::string outside_dir = MakeTempDir();
  const std::string outside = outside_dir + "/escape.yuv";
  EXPECT_EQ(-1, sender_.StartDebugRecording(outside.c_str()));
  EXPECT_EQ(-1, sender_.StartDebugRecording((dir + "/../" + outside_dir.substr(5) + "/x.yuv").c_str()));
  EXPECT_EQ(-1, sender_.StartDebugRecording(nullptr));
  struct stat st;
  EXPECT_NE(0, stat(outside.c_str(), &st));

  // testsrc2 at 640x360 through the sender, recorded, compared by ffmpeg.
  const std::string source = dir + "/source.yuv";
  std::string log;
  ASSERT_EQ(0, RunCommand("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=15 -frames:v 5 "
                   "-pix_fmt yuv420p -f rawvideo " + source + " 2>&1", &log)) << log;
  std::ifstream in(source, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frame_size = 640 * 360 * 3 / 2;
  ASSERT_EQ(5 * frame_size, bytes.size());

  ASSERT_EQ(0, Register(vcm_test::Vp8Codec()));
  ASSERT_EQ(0, sender_.StartDebugRecording("recorded.yuv"));
  for (int i = 0; i < 5; ++i) {
    I420VideoFrame frame;
    const uint8_t* p = bytes.data() + i * frame_size;
    ASSERT_EQ(0, frame.CreateFrame(640 * 360, p, 320 * 180, p + 640 * 360, 320 * 180, p + 640 * 360 + 320 * 180,
                                   640, 360, 640, 320, 320));
    frame.set_timestamp(3000 * (i + 1));
    ASSERT_EQ(0, sender_.AddVideoFrame(frame, nullptr, nullptr));
  }
  ASSERT_EQ(0, sender_.StopDebugRecording());
  log.clear();
  RunCommand("ffmpeg -hide_banner -f rawvideo -pix_fmt yuv420p -s 640x360 -i " + dir + "/Recordings/recorded.yuv "
      "-f rawvideo -pix_fmt yuv420p -s 640x360 -i " + source + " -lavfi psnr -f null - 2>&1", &log);
  EXPECT_NE(std::string::npos, log.find("average:inf")) << log;
  SetAudioFileDataDirectory("");
}

}  // namespace
}  // namespace vcm
}  // namespace KovraRTC
