/*
 * Runs frames through the coding module's queue and its encode thread into a fake encoder, and
 * checks which frames are encoded, in what order and as which type. The encode thread is a real
 * one, so tests wait for the encoder's call count or hold the encoder inside a call to reach a
 * known state before they look at the queue. Each frame carries its timestamp in its luma bytes as
 * well, which ties the pixels the encoder saw to the frame that was added.
 */
#include "media/video_coding/video_coding_impl.h"

#include <gtest/gtest.h>

#include <thread>

#include "media/video_coding/video_coding_globals.h"
#include "tests/media/video_coding/vcm_test_util.h"

namespace KovraRTC {
namespace {

using kovra::fakes::FakeVideoEncoder;
using kovra::fakes::RecordingPacketizer;

// Registers an encoder and a transport but no send codec, so each test decides when encoding may
// begin by calling Register.
class VideoCodingModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tv_fec = true;
    vcm_.reset(new VideoCodingModuleImpl(1, &clock_, &events_, false));
    ASSERT_EQ(0, vcm_->RegisterExternalEncoder(&encoder_, 100, false));
    ASSERT_EQ(0, vcm_->RegisterTransportCallback(&packetizer_));
  }
  // A test that stopped early may have left the encoder blocked. It is released first, so that the
  // encode thread can leave it, and the module goes next, while the encoder and packetizer it uses
  // still exist.
  void TearDown() override {
    encoder_.Unblock();
    vcm_.reset();
  }
  void Add(uint32_t ts) {
    I420VideoFrame frame;
    vcm_test::MakeFrame(&frame, 64, 48, ts);
    ASSERT_EQ(0, vcm_->AddVideoFrame(frame, nullptr, nullptr));
  }
  std::vector<uint32_t> EncodedTimestamps() {
    std::vector<uint32_t> out;
    for (const auto& c : encoder_.calls()) out.push_back(c.timestamp);
    return out;
  }
  int Register() {
    VideoCodec codec = vcm_test::Vp8Codec(64, 48);
    return vcm_->RegisterSendCodec(&codec, 1, 1440);
  }

  SimulatedClock clock_{1000000000};
  EventFactoryImpl events_;
  FakeVideoEncoder encoder_;
  RecordingPacketizer packetizer_;
  std::unique_ptr<VideoCodingModuleImpl> vcm_;
};

// The three early frames do sit in the queue, but the registration discards them, so the first
// frame encoded is the one added after it.
TEST_F(VideoCodingModuleTest, FramesBeforeFirstRegistrationAreNeverEncoded) {
  for (uint32_t ts = 1; ts <= 3; ++ts) Add(ts);
  EXPECT_EQ(3u, vcm_->QueuedFrames());
  ASSERT_EQ(0, Register());
  Add(10);
  ASSERT_TRUE(encoder_.WaitCalls(1));
  EXPECT_EQ(std::vector<uint32_t>{10}, EncodedTimestamps());
  EXPECT_EQ(0u, vcm_->QueuedFrames());
}

// The queue takes the caller's pixels instead of copying them: only a frame
// that finds no recycled frame of its layout (the first, the first of a new
// size) is copied, every other is swapped in, and the encoder sees each
// picture the caller gave while the caller keeps a frame of the same layout.
TEST_F(VideoCodingModuleTest, QueuedFramesAreMovedNotCopied) {
  ASSERT_EQ(0, Register());
  I420VideoFrame frame;
  struct Step {
    int width;
    int height;
    int frames;
  };
  uint32_t ts = 0;
  size_t calls = 0;
  for (const Step& step : {Step{64, 48, 30}, Step{32, 16, 10}, Step{64, 48, 5}}) {
    for (int i = 0; i < step.frames; ++i) {
      ++ts;
      vcm_test::MakeFrame(&frame, step.width, step.height, ts);
      ASSERT_EQ(0, vcm_->AddVideoFrame(frame, nullptr, nullptr));
      // After the swap the caller holds another frame, a recycled one. Its size and strides must
      // equal those of the frame given away, so that the caller can fill it again without a check.
      EXPECT_EQ(step.width, frame.width());
      EXPECT_EQ(step.height, frame.height());
      EXPECT_EQ(step.width, frame.stride(kYPlane));
      EXPECT_EQ((step.width + 1) / 2, frame.stride(kUPlane));
      // Waiting for each frame keeps the queue from filling up, so no frame is dropped and the
      // counts below are exact.
      ASSERT_TRUE(encoder_.WaitCalls(++calls));
      // The encoder has seen the frame; the encode thread gives it back for
      // reuse just after, and the next frame must find it there.
      for (int wait = 0; wait < 5000 && vcm_->ReturnedFrames() < calls; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(calls, vcm_->ReturnedFrames());
    }
  }
  const std::vector<FakeVideoEncoder::EncodeCall> seen = encoder_.calls();
  ASSERT_EQ(45u, seen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(i + 1, seen[i].timestamp);
    // MakeFrame fills the luma plane with the timestamp, so this shows that the right pixels came
    // along and not merely the right timestamp. With 45 frames the byte doesn't wrap.
    EXPECT_EQ(static_cast<uint8_t>(i + 1), seen[i].first_y) << i;
  }
  // One copy for the first 64x48 frame and one for the first 32x16; the
  // 64x48 frames after the change find their recycled frames again.
  EXPECT_EQ(2u, vcm_->CopiedFrames());
  // 30 + 10 + 5 = 45 frames, less the two copies.
  EXPECT_EQ(43u, vcm_->MovedFrames());
}

TEST_F(VideoCodingModuleTest, QueueKeepsTheNewestFiveInOrder) {
  ASSERT_EQ(0, Register());
  encoder_.Block();
  Add(1);
  // Frame 1 has to have left the queue before the others are added. Otherwise it would count
  // towards the five and could itself be dropped.
  ASSERT_TRUE(encoder_.WaitInside());
  for (uint32_t ts = 2; ts <= 8; ++ts) Add(ts);
  // Seven frames were added behind the one being encoded, and the queue holds five, so the oldest
  // two, 2 and 3, are gone.
  EXPECT_EQ(5u, vcm_->QueuedFrames());
  encoder_.Unblock();
  ASSERT_TRUE(encoder_.WaitCalls(6));
  EXPECT_EQ((std::vector<uint32_t>{1, 4, 5, 6, 7, 8}), EncodedTimestamps());
  const auto sent = packetizer_.sent();
  ASSERT_EQ(6u, sent.size());
  EXPECT_EQ(8u, sent.back().timestamp);
}

TEST_F(VideoCodingModuleTest, ReRegistrationEmptiesTheQueue) {
  ASSERT_EQ(0, Register());
  encoder_.Block();
  Add(1);
  ASSERT_TRUE(encoder_.WaitInside());
  Add(2);
  Add(3);
  Add(4);
  // The registration waits for the encoding in progress; the queue is
  // emptied first.
  std::thread registrar([this] { EXPECT_EQ(0, Register()); });
  for (int i = 0; i < 10000 && vcm_->QueuedFrames() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(0u, vcm_->QueuedFrames());
  encoder_.Unblock();
  registrar.join();
  Add(20);
  ASSERT_TRUE(encoder_.WaitCalls(2));
  // Frame 1 was already with the encoder and is finished; 2, 3 and 4 were dropped with the queue.
  EXPECT_EQ((std::vector<uint32_t>{1, 20}), EncodedTimestamps());
}

TEST_F(VideoCodingModuleTest, NoOutputKeepsTheKeyFrameRequest) {
  ASSERT_EQ(0, Register());
  // Only stream 0 exists here, so indexes on either side of it are refused.
  EXPECT_EQ(-1, vcm_->IntraFrameRequest(1));
  EXPECT_EQ(-1, vcm_->IntraFrameRequest(-1));
  ASSERT_EQ(0, vcm_->IntraFrameRequest(0));
  encoder_.PushResult(VCM_ENCODER_NO_OUTPUT);
  Add(1);
  ASSERT_TRUE(encoder_.WaitCalls(1));
  // Nothing came out of the encoder, so no key frame was sent and the request must stay pending.
  // Frame 2 is again asked for as a key frame, and its output settles the request, which makes
  // frame 3 a delta frame.
  EXPECT_EQ(kVideoFrameKey, vcm_->sender()->NextFrameTypes()[0]);
  Add(2);
  ASSERT_TRUE(encoder_.WaitCalls(2));
  const auto calls = encoder_.calls();
  EXPECT_EQ(kKeyFrame, calls[0].types[0]);
  EXPECT_EQ(kKeyFrame, calls[1].types[0]);
  EXPECT_EQ(kVideoFrameDelta, vcm_->sender()->NextFrameTypes()[0]);
  Add(3);
  ASSERT_TRUE(encoder_.WaitCalls(3));
  EXPECT_EQ(kDeltaFrame, encoder_.calls()[2].types[0]);
}

// The checks before Register see a module without a codec, and some answers change after it, so
// new checks must go on the proper side of that call.
TEST_F(VideoCodingModuleTest, FacadeAnswers) {
  EXPECT_EQ(kVideoCodecUnknown, vcm_->SendCodec());
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->SetRates(100000, 15));
  EXPECT_EQ(VCM_NOT_IMPLEMENTED, vcm_->SetSenderKeyFramePeriod(1000));
  EXPECT_EQ(VCM_NOT_IMPLEMENTED, vcm_->SetSenderReferenceSelection(true));
  EXPECT_EQ(-1, vcm_->GetEncoderStatistics(nullptr));
  // Both sides run their periodic work; the receive side answers for itself.
  EXPECT_LE(vcm_->TimeUntilNextProcess(), 1000);
  EXPECT_EQ(0, vcm_->Process());
  EXPECT_EQ(0, vcm_->SetVideoProtection(kProtectionNackFEC, true));
  EXPECT_EQ(kVideoCodecUnknown, vcm_->ReceiveCodec());
  EXPECT_EQ(10, vcm_->Delay());  // the render delay alone
  EXPECT_EQ(0u, vcm_->DiscardedPackets());
  EXPECT_EQ(0, vcm_->RegisterReceiveCallback(nullptr));
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->Decode(10));
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->PumpFrame(10));
  EXPECT_EQ(0, vcm_->StopDebugRecording());
  ASSERT_EQ(0, Register());
  EXPECT_EQ(kVideoCodecVP8, vcm_->SendCodec());
  EncoderStats stats{};
  EXPECT_EQ(0, vcm_->GetEncoderStatistics(&stats));
  VideoCodec out;
  // A null output is told apart from a bad index, with -4 against -1. Two codecs are listed, so 0
  // and 1 are valid and 2 is the first index out of range.
  EXPECT_EQ(-4, VideoCodingModule::Codec(static_cast<uint8_t>(0), nullptr));
  EXPECT_EQ(-1, VideoCodingModule::Codec(static_cast<uint8_t>(2), &out));
  EXPECT_EQ(0, VideoCodingModule::Codec(kVideoCodecH264, &out));
  EXPECT_EQ(2, VideoCodingModule::NumberOfCodecs());
  EXPECT_EQ(11, VideoCodingModule::NumberOfSizes());
}

TEST(VideoCodingModuleFactory, CreatedEncoderRunsThroughTheQueue) {
  vcm_test::ScopedFakeFactory factory;
  VideoCodingModule* vcm = VideoCodingModule::Create(7);
  RecordingPacketizer packetizer;
  vcm->RegisterTransportCallback(&packetizer);
  VideoCodec codec = vcm_test::Vp8Codec(64, 48);
  ASSERT_EQ(0, vcm->RegisterSendCodec(&codec, 1, 1440));
  // The module owns this encoder, so the pointer may be used only until Destroy.
  FakeVideoEncoder* encoder = vcm_test::LastFactoryEncoder();
  ASSERT_NE(nullptr, encoder);
  I420VideoFrame frame;
  vcm_test::MakeFrame(&frame, 64, 48, 77);
  vcm->AddVideoFrame(frame);
  ASSERT_TRUE(encoder->WaitCalls(1));
  // The encoder's call is counted before its output need have reached the packetizer, so the
  // packets are examined only after the module is gone. Destroy also accepts null.
  VideoCodingModule::Destroy(vcm);
  VideoCodingModule::Destroy(nullptr);
  ASSERT_EQ(1u, packetizer.sent().size());
  EXPECT_EQ(77u, packetizer.sent()[0].timestamp);
  EXPECT_EQ(100, packetizer.sent()[0].payload_type);
}

}  // namespace
}  // namespace KovraRTC
