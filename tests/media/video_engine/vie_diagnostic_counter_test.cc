// The coding module's diagnostic counts (here 2501, frames handed to the
// encoder) and the video engine's diagnostic table. A started engine takes
// the counts into its table and gives them back when it ends; without one
// they stay in the coding module's own store. This suite links the engine,
// so the answers must not come from what the program links but from what
// the engine did at run time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "media/base/system/clock.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_engine/video_engine.h"
#include "media/video_engine/vie_jtag.h"
#include "media/video_processing/i420_video_frame.h"
#include "media/video_processing/video_types.h"
#include "tests/fakes/fake_video_encoder.h"

namespace kovra {
namespace media {
namespace {

class Discard : public KovraRTC::EncodedImageCallback {
 public:
  int32_t Encoded(KovraRTC::EncodedImage&, const KovraRTC::CodecSpecificInfo*,
                  const KovraRTC::RTPFragmentationHeader*, uint32_t, int) override {
    return 0;
  }
  int32_t EncodeSEI(uint8_t**, int*) override { return 0; }
};

class DiagnosticCounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KovraRTC::jtagResetForTesting();
    KovraRTC::jtagEnable();
  }
  void TearDown() override {
    KovraRTC::jtagResetForTesting();
    KovraRTC::g_tv_fec = true;
  }

  // Frames into a VP8 encoder of the standard RTP mode (no back channel).
  static void Encode(int frames) {
    KovraRTC::g_tv_fec = false;
    KovraRTC::VideoCodec codec;
    std::memset(&codec, 0, sizeof(codec));
    codec.codecType = KovraRTC::kVideoCodecVP8;
    std::strcpy(codec.payloadName, "VP8");
    codec.payloadType = 100;
    codec.width = 160;
    codec.height = 96;
    codec.startBitrate = 200;
    codec.minBitrate = 30;
    codec.maxFramerate = 15;
    codec.qpMax = 56;
    codec.codecSpecific.VP8.numberOfTemporalLayers = 1;
    KovraRTC::VP8EncoderImpl encoder;
    ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
    Discard sink;
    encoder.RegisterEncodeCompleteCallback(&sink);
    KovraRTC::I420VideoFrame frame;
    ASSERT_EQ(0, frame.CreateEmptyFrame(160, 96, 160, 80, 80));
    std::memset(frame.buffer(KovraRTC::kYPlane), 100, 160 * 96);
    std::memset(frame.buffer(KovraRTC::kUPlane), 128, 80 * 48);
    std::memset(frame.buffer(KovraRTC::kVPlane), 128, 80 * 48);
    for (int i = 0; i < frames; ++i) {
      frame.set_timestamp(static_cast<uint32_t>(i * 6000));
      ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
    }
  }
  static uint64_t Own() { return KovraRTC::jtagCounterValue(KovraRTC::kJtagEncInFrames); }
  static int Table() { return KovraRTC::jtagReadRegister(KovraRTC::kJtagEncInFrames); }
};

TEST_F(DiagnosticCounterTest, WithoutAStartedEngineTheCodingModuleKeepsItsOwnCounts) {
  const uint64_t own = Own();
  const int table = Table();
  ASSERT_NO_FATAL_FAILURE(Encode(3));
  EXPECT_EQ(Own() - own, 3u);
  EXPECT_EQ(Table(), table);
}

// The engine ends either way: terminated, or let go without terminate (as a
// harness may).
TEST_F(DiagnosticCounterTest, AStartedEngineTakesTheCountsIntoItsTableUntilItEnds) {
  for (const bool terminate : {true, false}) {
    KovraRTC::SimulatedClock clock(1000000);
    std::unique_ptr<VideoEngine> engine(new VideoEngine(nullptr, nullptr, &clock));
    fakes::FakeVideoEncoder sendEncoder;
    ASSERT_EQ(0, engine->codingModule()->RegisterExternalEncoder(&sendEncoder, 107, false));
    ASSERT_EQ(0, engine->init());
    uint64_t own = Own();
    int table = Table();
    ASSERT_NO_FATAL_FAILURE(Encode(3));
    EXPECT_EQ(Own(), own) << terminate;
    EXPECT_EQ(Table() - table, 3) << terminate;

    if (terminate) {
      ASSERT_EQ(0, engine->terminate());
    }
    engine.reset();
    own = Own();
    table = Table();
    ASSERT_NO_FATAL_FAILURE(Encode(2));
    EXPECT_EQ(Own() - own, 2u) << terminate;
    EXPECT_EQ(Table(), table) << terminate;
  }
}

// An engine whose start fails (built by hand, with no send encoder to make)
// never takes the counts.
TEST_F(DiagnosticCounterTest, AnEngineThatFailsToStartLeavesTheCountsAlone) {
  KovraRTC::SimulatedClock clock(1000000);
  VideoEngine engine(nullptr, nullptr, &clock);
  ASSERT_NE(0, engine.init());
  const uint64_t own = Own();
  const int table = Table();
  ASSERT_NO_FATAL_FAILURE(Encode(2));
  EXPECT_EQ(Own() - own, 2u);
  EXPECT_EQ(Table(), table);
}

}  // namespace
}  // namespace media
}  // namespace kovra
