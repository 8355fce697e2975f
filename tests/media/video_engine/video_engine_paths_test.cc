// The engine's send, receive, stream and statistics operations on its real
// modules and a simulated clock: packets of both directions, status codes,
// the packet-mode switch, the liveness of remote users, the periodic key
// frames of a recording and the in-place reset of a user's decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/chat_engine_api/i_chat_engine.h"
#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/video_coding/codec_database.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_engine/capture/camera/camera_backend.h"
#include "media/video_engine/capture/camera/synthetic/synthetic_camera.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "media/video_engine/vie_status_codes.h"
#include "media/video_engine/receive/vie_sync_module.h"
#include "media/video_engine/receive/vie_unpacker.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/private_fec/fec_encoder.h"
#include "media/video_transport/private_fec/private_packet.h"
#include "tests/fakes/fake_video_encoder.h"
#include "tests/fakes/recording_video_listener.h"
#include "tests/fakes/thread_names.h"
#include "tests/media/video_engine/vie_trace_lines.h"
#include "tests/support/test_paths.h"

namespace kovra {
namespace media {
namespace {

class StatusLog : public IChatEngineObserver {
 public:
  void OnChatEngineEvent(int) override {}
  void OnChatEngineError(int error) override { errors.push_back(error); }
  void OnChatEngineWarning(int) override {}
  void OnChatEngineStatus(int status) override { statuses.push_back(status); }
  void OnAudioDeviceStateChange(const char*, int, int) override {}
  void OnVideoDeviceStateChange(const char* id, int type, int state) override {
    devices.push_back({id ? id : "", type, state});
  }
  struct Device {
    std::string id;
    int type, state;
  };
  std::vector<int> statuses, errors;
  std::vector<Device> devices;
};

// A camera list that refuses access, as a platform without camera rights.
class DeniedCameras : public KovraRTC::SyntheticCameraBackend {
 public:
  DeniedCameras() : SyntheticCameraBackend(std::vector<KovraRTC::SyntheticCameraConfig>{{}}) {}
  bool Accessible() override { return false; }
};

// A clock the test moves while the engine's threads read it.
class SharedSimulatedClock : public KovraRTC::Clock {
 public:
  explicit SharedSimulatedClock(int64_t startUs) : timeUs_(startUs) {}
  int64_t TimeInMilliseconds() override { return (timeUs_.load() + 500) / 1000; }
  int64_t TimeInMicroseconds() override { return timeUs_.load(); }
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) override {
    const int64_t ms = TimeInMilliseconds();
    seconds = static_cast<uint32_t>(ms / 1000 + KovraRTC::kNtpJan1970);
    fractions = static_cast<uint32_t>((ms % 1000) * (1LL << 32) / 1000);
  }
  int64_t CurrentNtpInMilliseconds() override {
    return TimeInMilliseconds() + 1000LL * KovraRTC::kNtpJan1970;
  }
  void AdvanceTimeMilliseconds(int64_t ms) { timeUs_.fetch_add(ms * 1000); }

 private:
  std::atomic<int64_t> timeUs_;
};

class VideoEnginePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KovraRTC::g_tv_fec = true;
    KovraRTC::gApplicationMode = 0;
    KovraRTC::SetVideoEncoderFactory([](KovraRTC::VideoCodecType type, bool) {
      return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Encoder::Create() : nullptr;
    });
    KovraRTC::SetVideoDecoderFactory([](KovraRTC::VideoCodecType type, bool) {
      return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Decoder::Create() : nullptr;
    });
  }
  void TearDown() override {
    if (engine_) {
      engine_->deregisterTransport();
      engine_->terminate();
    }
    engine_.reset();
    gParticipantsManager().Clear(nullptr);
    KovraRTC::SetVideoEncoderFactory(nullptr);
    KovraRTC::SetVideoDecoderFactory(nullptr);
    profile::SetProfile("");
    KovraRTC::CameraRegistry::SetBackendsForTesting({});
    KovraRTC::g_tv_fec = true;
    KovraRTC::gApplicationMode = 0;
  }
  void Make(const std::string& profileText = "{\"audioEngine\":{\"videoCodecIndex\":0}}") {
    profile::SetProfile(profileText.c_str());
    engine_.reset(new VideoEngine(&status_, nullptr, &clock_));
    ASSERT_EQ(0, engine_->init()) << trace_.Text(KovraRTC::kTraceError);
    engine_->setListener(&listener_);
  }
  // A default-mode packet of remote uid: 30 bytes, VP8 in byte 1.
  int Receive(unsigned uid, int streamType = 0, int codec = 3, size_t length = 30) {
    std::vector<uint8_t> bytes(length, 0);
    if (length > 1) bytes[1] = 0x24;
    IVideoListener::PacketInfo info;
    info.buffer = bytes.data();
    info.length = static_cast<uint16_t>(length);
    info.codec = codec;
    info.streamType = streamType;
    info.frameNumber = 1;
    return engine_->receiveNetPacket(uid, info);
  }
  bool HasPipeline(unsigned uid) {
    auto record = gParticipantsManager().LockParameters(uid);
    return record && record->codingModule != nullptr;
  }
  bool Saw(int status) {
    for (int s : status_.statuses)
      if (s == status) return true;
    return false;
  }

  test::VieTraceLines trace_;
  SharedSimulatedClock clock_{50000000000};
  StatusLog status_;
  test::RecordingVideoListener listener_;
  std::unique_ptr<VideoEngine> engine_;
};

TEST_F(VideoEnginePathsTest, FirstPacketBuildsTheUsersPipeline) {
  Make();
  Receive(9);
  EXPECT_TRUE(HasPipeline(9));
  EXPECT_TRUE(engine_->statistics().HasUser(9));
  auto record = gParticipantsManager().LockParameters(9);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->decoderReady);
  EXPECT_EQ(record->lastPacketMs, clock_.TimeInMilliseconds());
  EXPECT_EQ(record->lastDecodeRequestMs, clock_.TimeInMilliseconds());
}

TEST_F(VideoEnginePathsTest, WrongModeAndShortPacketsBuildNothing) {
  test::VieTraceLines& trace = trace_;
  Make();
  EXPECT_EQ(-1, Receive(11, 0, 1));
  EXPECT_EQ(-1, Receive(12, 0, 3, 1));
  EXPECT_EQ(-1, Receive(13, 0, 3, 0));
  for (unsigned uid : {11u, 12u, 13u}) {
    EXPECT_FALSE(HasPipeline(uid)) << uid;
    EXPECT_FALSE(engine_->statistics().HasUser(uid)) << uid;
  }
  EXPECT_EQ(1, trace.Count(KovraRTC::kTraceWarning,
                           "recv standard codec pkgs from 11 but engine configured for evp codec"));
}

// A peer in the other packet mode sends every packet so: its warning is
// logged for the first packet and then once per 1000, per uid, and again
// for the first of a new run after a packet of the right mode.
TEST_F(VideoEnginePathsTest, OtherModeWarningIsNotLoggedForEveryPacket) {
  test::VieTraceLines& trace = trace_;
  Make();
  const char* line11 = "recv standard codec pkgs from 11 but engine configured for evp codec";
  const char* line12 = "recv standard codec pkgs from 12 but engine configured for evp codec";
  for (int i = 0; i < 1200; ++i) ASSERT_EQ(-1, Receive(11, 0, 1));
  EXPECT_EQ(2, trace.Count(KovraRTC::kTraceWarning, line11));
  EXPECT_EQ(-1, Receive(12, 0, 2));
  EXPECT_EQ(1, trace.Count(KovraRTC::kTraceWarning, line12));
  EXPECT_EQ(2, trace.Count(KovraRTC::kTraceWarning, line11));
  Receive(11, 0, 3);  // the right mode ends the run
  for (int i = 0; i < 5; ++i) EXPECT_EQ(-1, Receive(11, 0, 1));
  EXPECT_EQ(3, trace.Count(KovraRTC::kTraceWarning, line11));
  EXPECT_FALSE(HasPipeline(12));
}

TEST_F(VideoEnginePathsTest, AStreamTypeChangeResetsTheDecoderAndIsLogged) {
  test::VieTraceLines& trace = trace_;
  Make();
  Receive(9, 0);
  Receive(9, 1);
  EXPECT_EQ(1, trace.Count(KovraRTC::kTraceInfo, "video stream type (1) changed, reset decoder, uid 9"));
  EXPECT_EQ(1, gParticipantsManager().GetCurrentStreamType(9));
  Receive(9, 1);
  EXPECT_EQ(1, trace.Count(KovraRTC::kTraceInfo, "video stream type (1) changed"));
}

TEST_F(VideoEnginePathsTest, SilentUserIsTornDownAndBackChannelOnlyUserInterrupted) {
  Make();
  engine_->checkUserOffline();  // starts the period: no report
  EXPECT_TRUE(listener_.reports.empty());
  Receive(21);
  Receive(22);
  const std::vector<uint8_t> rtcp(8, 0x80);
  for (int i = 0; i < 2; ++i) {
    clock_.AdvanceTimeMilliseconds(2001);
    engine_->receiveRtcpPacket(22, rtcp.data(), static_cast<unsigned>(rtcp.size()), false);
    engine_->checkUserOffline();
  }
  // 4002 ms: 21 heard nothing and goes; 22 only sent its back channel.
  EXPECT_FALSE(HasPipeline(21));
  EXPECT_TRUE(gParticipantsManager().LockParameters(21)->pipelineReset);
  EXPECT_FALSE(engine_->statistics().HasUser(21));
  EXPECT_TRUE(HasPipeline(22));
  ASSERT_EQ(listener_.interrupted.size(), 1u);
  EXPECT_EQ(listener_.interrupted[0].first, 22u);
  EXPECT_EQ(listener_.interrupted[0].second, 4002u);
  EXPECT_EQ(listener_.reports.size(), 2u);
  EXPECT_EQ(listener_.reports[0].local.periodMs, 2001);
  // The next packet of 21 rebuilds its pipeline.
  Receive(21);
  EXPECT_TRUE(HasPipeline(21));
  EXPECT_FALSE(gParticipantsManager().LockParameters(21)->pipelineReset);
}

TEST_F(VideoEnginePathsTest, PacketModeSwitchTearsEveryUserDown) {
  Make();
  Receive(31);
  Receive(32);
  ASSERT_TRUE(HasPipeline(31));
  ASSERT_FALSE(engine_->syncModule()->StandardRtp());
  EXPECT_EQ(0, engine_->setCodec(IVideoEngine::kVideoCodecVp8));
  EXPECT_FALSE(KovraRTC::g_tv_fec);
  // The synchronisation follows the mode: standard RTP sets its targets.
  EXPECT_TRUE(engine_->syncModule()->StandardRtp());
  for (unsigned uid : {31u, 32u}) {
    EXPECT_FALSE(HasPipeline(uid));
    EXPECT_TRUE(gParticipantsManager().LockParameters(uid)->pipelineReset);
    EXPECT_FALSE(engine_->unpacker()->HasUser(uid));
  }
  // Back: a second switch finds nobody to tear down and restores the mode.
  EXPECT_EQ(0, engine_->setCodec(IVideoEngine::kVideoCodecEvp));
  EXPECT_TRUE(KovraRTC::g_tv_fec);
  EXPECT_FALSE(engine_->syncModule()->StandardRtp());
  EXPECT_EQ(-1, engine_->setCodec(static_cast<IVideoEngine::VideoCodecType>(8)));
}

TEST_F(VideoEnginePathsTest, LowStreamPacketsLeaveOnlyWithDualStream) {
  Make();
  const std::vector<uint8_t> packet = {0x80, 0x24, 1, 2, 3, 4};
  EXPECT_EQ(0, engine_->SendVideoPacket(packet.data(), 6, 4, 1, 1, 0, 1));
  EXPECT_TRUE(listener_.packets.empty());
  EXPECT_EQ(0, engine_->SendVideoPacket(packet.data(), 6, 4, 1, 1, 0, 0));
  ASSERT_EQ(listener_.packets.size(), 1u);
  EXPECT_EQ(listener_.packets[0].info.codec, 3);  // VP8 + 1, + 2 in the default mode
  EXPECT_EQ(listener_.packets[0].info.flags & 1, 1);
  engine_->EnableLowBitRateStream(true);
  EXPECT_EQ(0, engine_->SendVideoPacket(packet.data(), 6, 4, 1, 1, 0, 1));
  EXPECT_EQ(listener_.packets.size(), 2u);
  // A remote user's wish for the low stream turns dual sending on too.
  engine_->EnableLowBitRateStream(false);
  Receive(41);
  EXPECT_EQ(0, engine_->requestEncodeStreamByUser(41, kVideoStreamLow));
  EXPECT_EQ(0, engine_->SendVideoPacket(packet.data(), 6, 4, 2, 1, 0, 1));
  EXPECT_EQ(listener_.packets.size(), 3u);
  EXPECT_EQ(-1, engine_->requestEncodeStreamByUser(4242, kVideoStreamLow));
}

TEST_F(VideoEnginePathsTest, RenderStatusCodes) {
  Make();
  EXPECT_EQ(-1, engine_->startLocalRender());
  EXPECT_TRUE(Saw(kStatusLocalRenderNoCapture));
  EXPECT_EQ(-1, engine_->stopLocalRender());
  EXPECT_TRUE(Saw(kStatusLocalRenderMissing));
  EXPECT_EQ(0, engine_->stopRemoteRenderWithUid(5));
  EXPECT_TRUE(Saw(kStatusRemoteRenderNotRendering));
  EXPECT_EQ(-22, engine_->SwitchViewByUid(7, 7));
  EXPECT_TRUE(Saw(kStatusSwitchViewSameUid));
  EXPECT_EQ(-22, engine_->SwitchViewByUid(0, 7));
  EXPECT_TRUE(Saw(kStatusSwitchViewNoRecord));
  // A user with a record but no view gets no renderer.
  Receive(51);
  EXPECT_EQ(0, engine_->startRemoteRender(51));
  EXPECT_TRUE(Saw(kStatusRemoteRenderNoView));
  EXPECT_FALSE(engine_->isRemoteRendering());
  engine_->EnableRemoteVideo(51, false);
  EXPECT_FALSE(gParticipantsManager().LockParameters(51)->enabled);
  EXPECT_EQ(0, engine_->startRemoteRender(51));
  EXPECT_TRUE(Saw(kStatusRemoteRenderDisabled));
}

TEST_F(VideoEnginePathsTest, CaptureStatusCodes) {
  struct Case {
    const char* profile;
    std::vector<std::shared_ptr<KovraRTC::CameraBackend>> cameras;
    int result;
    int status;
  };
  std::vector<Case> cases;
  cases.push_back({"{\"audioEngine\":{\"videoCodecIndex\":0}}",
                   {std::make_shared<KovraRTC::SyntheticCameraBackend>(
                       std::vector<KovraRTC::SyntheticCameraConfig>{})},
                   -1, kStatusCaptureNoCamera});
  cases.push_back({"{\"audioEngine\":{\"videoCodecIndex\":0}}",
                   {std::make_shared<DeniedCameras>()},
                   IVideoEngine::kErrorNoCameraPermission, kStatusCaptureCameraPermission});
  for (const auto& c : cases) {
    KovraRTC::CameraRegistry::SetBackendsForTesting(c.cameras);
    Make(c.profile);
    status_.statuses.clear();
    EXPECT_EQ(c.result, engine_->startCapture(nullptr));
    EXPECT_TRUE(Saw(c.status)) << std::hex << c.status;
    EXPECT_FALSE(engine_->isCapturing());
    EXPECT_EQ(0, engine_->stopCapture());
    EXPECT_TRUE(Saw(kStatusCaptureStopNotCapturing));
    engine_->terminate();
    engine_.reset();
  }
}

TEST_F(VideoEnginePathsTest, CaptureRunsOnceAndSendingCanBeTurnedOff) {
  KovraRTC::CameraRegistry::SetBackendsForTesting({std::make_shared<KovraRTC::SyntheticCameraBackend>(
      std::vector<KovraRTC::SyntheticCameraConfig>{{true, "", 320, 240}})});
  Make();
  ASSERT_EQ(0, engine_->setCaptureDevice(0));
  ASSERT_EQ(0, engine_->startCapture(nullptr)) << trace_.Text(KovraRTC::kTraceError);
  EXPECT_TRUE(engine_->isCapturing());
  EXPECT_EQ(0, engine_->startCapture(nullptr));
  EXPECT_TRUE(Saw(kStatusCaptureAlreadyRunning));
  // With sending off, a packet is refused with 1 and never reaches the listener.
  engine_->enableLocalVideoSend(false);
  EXPECT_TRUE(Saw(kStatusSendingOff));
  const std::vector<uint8_t> packet = {0x80, 0x24, 1, 2};
  EXPECT_EQ(1, engine_->SendVideoPacket(packet.data(), 4, 4, 1, 1, 0, 0));
  engine_->enableLocalVideoSend(true);
  EXPECT_TRUE(Saw(kStatusSendingOn));
  EXPECT_EQ(0, engine_->stopCapture());
  EXPECT_FALSE(engine_->isCapturing());
  EXPECT_FALSE(Saw(kStatusCaptureStopFailed));
}

TEST_F(VideoEnginePathsTest, AudienceCapturesNothing) {
  Make("{\"audioEngine\":{\"videoCodecIndex\":0,\"applicationMode\":1,"
       "\"audienceMode\":true,\"standardVP8\":true}}");
  EXPECT_EQ(0, engine_->startCapture(nullptr));
  EXPECT_TRUE(Saw(kStatusCaptureAudienceMode));
  EXPECT_FALSE(engine_->isCapturing());
}

// Counts the encoder's quick key frame requests.
class KeyFrameCountingEncoder : public fakes::FakeVideoEncoder {
 public:
  void ForceQuickEncKeyFrame(bool enable) override {
    if (enable) ++quickKeyFrames;
  }
  std::atomic<int> quickKeyFrames{0};
};

TEST_F(VideoEnginePathsTest, ANewUserAndTheLastUsersLeavingAskForAKeyFrame) {
  KeyFrameCountingEncoder encoder;
  profile::SetProfile("{\"audioEngine\":{\"videoCodecIndex\":0}}");
  engine_.reset(new VideoEngine(&status_, nullptr, &clock_));
  ASSERT_EQ(0, engine_->codingModule()->RegisterExternalEncoder(&encoder, 100, false));
  ASSERT_EQ(0, engine_->init());
  engine_->setListener(&listener_);
  const int before = encoder.quickKeyFrames;
  Receive(61);
  EXPECT_EQ(encoder.quickKeyFrames, before + 1);
  Receive(61);
  EXPECT_EQ(encoder.quickKeyFrames, before + 1);
  Receive(62);
  EXPECT_EQ(encoder.quickKeyFrames, before + 2);
  // Stopping every remote user's video: the last one to go asks once more.
  engine_->stopRemoteRender();
  EXPECT_FALSE(HasPipeline(61));
  EXPECT_FALSE(HasPipeline(62));
  EXPECT_FALSE(engine_->isRemoteRendering());
  EXPECT_EQ(encoder.quickKeyFrames, before + 3);
  // A torn-down user's next packet rebuilds it and asks again.
  Receive(61);
  EXPECT_TRUE(HasPipeline(61));
  EXPECT_EQ(encoder.quickKeyFrames, before + 4);
  engine_->deregisterTransport();
  engine_->terminate();
  engine_.reset();
}

TEST_F(VideoEnginePathsTest, StandardRtpUserGetsItsOwnDecodingThread) {
  Make("{\"audioEngine\":{\"videoCodecIndex\":0,\"standardVP8\":true}}");
  ASSERT_FALSE(KovraRTC::g_tv_fec);
  const int before = kovra::fakes::ThreadsNamed("VideoDecodingThread");
  // An RTP packet: version 2, payload type 100, a VP8 descriptor and a byte.
  std::vector<uint8_t> rtp = {0x80, 100, 0, 1, 0, 0, 0, 90, 0, 0, 0, 71, 0x10, 0x9d};
  IVideoListener::PacketInfo info;
  info.buffer = rtp.data();
  info.length = static_cast<uint16_t>(rtp.size());
  info.codec = 1;
  engine_->receiveNetPacket(71, info);
  EXPECT_TRUE(HasPipeline(71));
  EXPECT_EQ(kovra::fakes::ThreadsNamed("VideoDecodingThread"), before + 1);
  // A default-mode packet is refused in this mode.
  EXPECT_EQ(-1, Receive(72));
  EXPECT_FALSE(HasPipeline(72));
  engine_->stopRemoteRender();
  EXPECT_FALSE(HasPipeline(71));
  EXPECT_EQ(kovra::fakes::ThreadsNamed("VideoDecodingThread"), before);
}

// Standard RTP users have no FEC decoder: a key-frame request (the engine's
// own, or a user's decoder on loss) goes to the sender as a back-channel
// intra request on the video RTCP path, and such a request arriving there
// reaches the encoder's shared manager.
TEST_F(VideoEnginePathsTest, StandardRtpKeyFrameRequestsTravelTheBackChannel) {
  Make("{\"audioEngine\":{\"videoCodecIndex\":0,\"standardVP8\":true}}");
  ASSERT_FALSE(KovraRTC::g_tv_fec);
  std::vector<uint8_t> rtp = {0x80, 100, 0, 1, 0, 0, 0, 90, 0, 0, 0, 71, 0x10, 0x9d};
  IVideoListener::PacketInfo info;
  info.buffer = rtp.data();
  info.length = static_cast<uint16_t>(rtp.size());
  info.codec = 1;
  engine_->receiveNetPacket(71, info);
  ASSERT_TRUE(HasPipeline(71));
  auto intraRequestsTo = [this](unsigned uid) {
    int n = 0;
    std::lock_guard<std::mutex> lock(listener_.mutex);
    for (const auto& sent : listener_.rtcp)
      if (sent.first == uid && sent.second.size() >= 5 && sent.second[0] == 0xAA && sent.second[1] == 0xAA &&
          sent.second[2] == 0x03)
        ++n;
    return n;
  };
  EXPECT_EQ(0, engine_->RequestKeyFrame(71));
  EXPECT_EQ(1, intraRequestsTo(71));
  EXPECT_EQ(0, KovraRTC::SendIntraRequest(71));
  EXPECT_EQ(2, intraRequestsTo(71));

  KovraRTC::BcManager* bc = KovraRTC::BcManager::Instance();
  bc->SetIntraRequestSend(0);
  const uint8_t report[] = {0x80, 0xC9, 0x00, 0x01, 0, 0, 0, 71};  // an RTCP receiver report
  engine_->receiveRtcpPacket(71, report, sizeof(report), false);
  EXPECT_EQ(0, bc->GetIntraRequestSend());
  const uint8_t intra[] = {0xAA, 0xAA, 0x03, 0x00, 0x00};
  engine_->receiveRtcpPacket(71, intra, sizeof(intra), false);
  EXPECT_GT(bc->GetIntraRequestSend(), 0);
  bc->SetIntraRequestSend(0);
}

TEST_F(VideoEnginePathsTest, QosTraceEveryHalfTheIntervalInPeriods) {
  Make();
  // 4 s: every (4 + 1) / 2 = 2nd period of 2 s.
  EXPECT_EQ(0, engine_->SetVideoQosInterval(4));
  Receive(81);
  engine_->checkUserOffline();
  for (int i = 0; i < 4; ++i) {
    clock_.AdvanceTimeMilliseconds(2000);
    Receive(81);
    engine_->checkUserOffline();
  }
  EXPECT_EQ(listener_.reports.size(), 4u);
  EXPECT_EQ(2, trace_.Count(KovraRTC::kTraceInfo, "Sender Side :: Bytes = "));
  EXPECT_EQ(2, trace_.Count(KovraRTC::kTraceInfo, "Receiver Side :: UID = 81, Bytes = 15,"));
  // Turned off: no more lines.
  EXPECT_EQ(0, engine_->SetVideoQosInterval(0));
  clock_.AdvanceTimeMilliseconds(2000);
  engine_->checkUserOffline();
  EXPECT_EQ(2, trace_.Count(KovraRTC::kTraceInfo, "Sender Side :: Bytes = "));
}

TEST_F(VideoEnginePathsTest, ViewSizesChooseTheStreamsOfOnlineUsers) {
  Make();
  Receive(91);
  Receive(92);
  using Switches = std::vector<std::pair<unsigned, int>>;
  EXPECT_TRUE(engine_->onViewSizeChanged(91, 320, 240));
  // 92's view size is not known yet: only 91 (240 < 280) is switched.
  EXPECT_EQ(listener_.switches, Switches({{91, kVideoStreamLow}}));
  engine_->onViewSizeChanged(92, 640, 360);
  // 91 is still receiving the high stream, so its wish goes out again.
  EXPECT_EQ(listener_.switches,
            Switches({{91, kVideoStreamLow}, {91, kVideoStreamLow}, {92, kVideoStreamHigh}}));
  // The large-group module decides from now on.
  engine_->SetUserStream(91, kVideoStreamHigh);
  EXPECT_EQ(listener_.switches.back(), std::make_pair(91u, static_cast<int>(kVideoStreamHigh)));
  const size_t count = listener_.switches.size();
  engine_->SetUserStream(91, 2);
  EXPECT_EQ(listener_.switches.size(), count);
  EXPECT_EQ(22, engine_->setCodecResolutionLow(320, 321));
  EXPECT_EQ(0, engine_->setCodecResolutionLow(320, 180));
}

TEST_F(VideoEnginePathsTest, DeviceStateChangesReachTheObserverAsVideo) {
  Make();
  engine_->OnDeviceStateChanged("cam-1", 2);
  ASSERT_EQ(status_.devices.size(), 1u);
  EXPECT_EQ(status_.devices[0].id, "cam-1");
  EXPECT_EQ(status_.devices[0].type, 3);
  EXPECT_EQ(status_.devices[0].state, 2);
}

TEST_F(VideoEnginePathsTest, BandwidthLevelOnTheEngineClock) {
  Make();
  engine_->onLocalVideoQualityStat(50);
  clock_.AdvanceTimeMilliseconds(500);
  engine_->onLocalVideoQualityStat(50);
  EXPECT_EQ(listener_.levels, std::vector<int>({0}));
  engine_->onLocalVideoQualityStat(90);
  EXPECT_EQ(listener_.levels, std::vector<int>({0, 1}));
}

// ---- periodic key frames while recording, and the decoder reset ----

// Intra requests (back-channel message type 3) sent to uid.
int IntraRequestsTo(test::RecordingVideoListener& listener, unsigned uid) {
  int n = 0;
  std::lock_guard<std::mutex> lock(listener.mutex);
  for (const auto& sent : listener.rtcp)
    if (sent.first == uid && sent.second.size() >= 5 && sent.second[0] == 0xAA &&
        sent.second[1] == 0xAA && (sent.second[2] & 0x7F) == 0x03)
      ++n;
  return n;
}

class VideoEngineKeyFrameTest : public VideoEnginePathsTest {
 protected:
  // An engine that sends H.264 (payload type 107) with a counting encoder.
  void MakeWithEncoder(const std::string& profileText) {
    profile::SetProfile(profileText.c_str());
    engine_.reset(new VideoEngine(&status_, nullptr, &clock_));
    ASSERT_EQ(0, engine_->codingModule()->RegisterExternalEncoder(&encoder_, 107, false));
    ASSERT_EQ(0, engine_->init()) << trace_.Text(KovraRTC::kTraceError);
    engine_->setListener(&listener_);
  }
  void TearDown() override {
    VideoEnginePathsTest::TearDown();
    KovraRTC::gVideoRecording = false;
  }
  // An H.264 packet of uid that builds and keeps the user's pipeline but
  // carries no decodable frame: a bare private packet in the default mode,
  // an RTP header and one byte in standard RTP.
  int ReceiveH264(unsigned uid, int streamType = 0) {
    std::vector<uint8_t> bytes;
    IVideoListener::PacketInfo info;
    if (KovraRTC::g_tv_fec) {
      bytes.assign(30, 0);
      bytes[1] = 0x28;
      info.codec = 4;
    } else {
      bytes = {0x80, 107, 0, static_cast<uint8_t>(++rtpSequence_), 0, 0, 0, 90,
               0,    0,   0, static_cast<uint8_t>(uid),            0x65};
      info.codec = 2;
    }
    info.buffer = bytes.data();
    info.length = static_cast<uint16_t>(bytes.size());
    info.streamType = streamType;
    info.frameNumber = 1;
    return engine_->receiveNetPacket(uid, info);
  }
  int PeriodicLines() { return trace_.Count(KovraRTC::kTraceInfo, "Request Periodic KeyFrame from"); }

  KeyFrameCountingEncoder encoder_;
  uint8_t rtpSequence_ = 0;
};

// While recording H.264 in the default packet mode, every remote user is
// asked for a key frame once 30 s have passed since a user's decoder was
// last built, and again every 30 s; recording off, VP8, standard RTP or no
// decoder ever built ask nobody.
TEST_F(VideoEngineKeyFrameTest, PeriodicKeyFrameWhileRecordingH264) {
  struct Case {
    const char* name;
    const char* profile;
    int users;
    bool asks;
  };
  const std::vector<Case> cases = {
      {"recording H.264", "{\"audioEngine\":{\"videoCodecIndex\":1,\"videoRecording\":true}}", 2, true},
      {"not recording", "{\"audioEngine\":{\"videoCodecIndex\":1,\"videoRecording\":false}}", 2, false},
      {"recording VP8", "{\"audioEngine\":{\"videoCodecIndex\":0,\"videoRecording\":true}}", 2, false},
      {"standard RTP",
       "{\"audioEngine\":{\"videoCodecIndex\":1,\"videoRecording\":true,\"standardVP8\":true}}", 2,
       false},
      {"no remote user", "{\"audioEngine\":{\"videoCodecIndex\":1,\"videoRecording\":true}}", 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeWithEncoder(c.profile);
    const unsigned uids[] = {201, 202};
    const int linesBefore = PeriodicLines();
    engine_->checkUserOffline();  // starts the period
    for (int i = 0; i < c.users; ++i) {
      EXPECT_NE(-4, ReceiveH264(uids[i]));
      ASSERT_TRUE(HasPipeline(uids[i]));
    }
    const int64_t start = clock_.TimeInMilliseconds();
    // Periods up to one minute after the decoders were built; the users keep
    // sending so that none goes offline.
    std::vector<int64_t> steps;
    for (int i = 0; i < 14; ++i) steps.push_back(2000);
    steps.insert(steps.end(), {1999, 1});  // 29999 ms, 30000 ms
    for (int i = 0; i < 14; ++i) steps.push_back(2000);
    steps.insert(steps.end(), {1999, 1});  // 59999 ms, 60000 ms
    std::vector<int64_t> askedAt;
    for (int64_t step : steps) {
      clock_.AdvanceTimeMilliseconds(step);
      for (int i = 0; i < c.users; ++i) ReceiveH264(uids[i]);
      const int before = PeriodicLines();
      engine_->checkUserOffline();
      if (PeriodicLines() != before) askedAt.push_back(clock_.TimeInMilliseconds() - start);
    }
    if (c.asks) {
      EXPECT_EQ(askedAt, std::vector<int64_t>({30000, 60000}));
      EXPECT_EQ(2, trace_.Count(KovraRTC::kTraceInfo, "Request Periodic KeyFrame from 2 users"));
      for (int i = 0; i < c.users; ++i) EXPECT_EQ(2, IntraRequestsTo(listener_, uids[i])) << uids[i];
    } else {
      EXPECT_TRUE(askedAt.empty());
      EXPECT_EQ(linesBefore, PeriodicLines());
      for (int i = 0; i < c.users; ++i) EXPECT_EQ(0, IntraRequestsTo(listener_, uids[i])) << uids[i];
    }
    for (int i = 0; i < c.users; ++i) EXPECT_TRUE(HasPipeline(uids[i])) << uids[i];
    engine_->deregisterTransport();
    engine_->terminate();
    engine_.reset();
    gParticipantsManager().Clear(nullptr);
    std::lock_guard<std::mutex> lock(listener_.mutex);
    listener_.rtcp.clear();
  }
}

// The 30 s run from the last decoder built: a user who joins later moves
// the next periodic request to 30 s after its own decoder, while a decoder
// reset (a user's change of stream) moves nothing. The request goes to every
// remote user through the engine's key-frame request, so a user receiving
// the low stream is not asked.
TEST_F(VideoEngineKeyFrameTest, PeriodicKeyFrameCountsFromTheLastDecoderBuilt) {
  MakeWithEncoder("{\"audioEngine\":{\"videoCodecIndex\":1,\"videoRecording\":true}}");
  engine_->checkUserOffline();
  const int64_t start = clock_.TimeInMilliseconds();
  ReceiveH264(211);
  std::vector<int64_t> askedAt;
  std::vector<int> intraTo211, intraTo212;
  for (int i = 1; i <= 40; ++i) {  // every 2 s up to 80 s
    clock_.AdvanceTimeMilliseconds(2000);
    // 211 receives the low stream from 40 s to 60 s; 212 joins at 20 s on
    // the low stream.
    ReceiveH264(211, i >= 20 && i < 30 ? 1 : 0);
    if (i >= 10) ReceiveH264(212, 1);
    const int before = PeriodicLines();
    engine_->checkUserOffline();
    if (PeriodicLines() != before) {
      askedAt.push_back(clock_.TimeInMilliseconds() - start);
      intraTo211.push_back(IntraRequestsTo(listener_, 211));
      intraTo212.push_back(IntraRequestsTo(listener_, 212));
    }
  }
  EXPECT_EQ(1, trace_.Count(KovraRTC::kTraceInfo, "video stream type (1) changed, reset decoder, uid 211"));
  EXPECT_EQ(1, trace_.Count(KovraRTC::kTraceInfo, "video stream type (0) changed, reset decoder, uid 211"));
  EXPECT_EQ(askedAt, std::vector<int64_t>({50000, 80000}));
  EXPECT_EQ(2, trace_.Count(KovraRTC::kTraceInfo, "Request Periodic KeyFrame from 2 users"));
  // At 50 s both receive the low stream; at 80 s 211 is back on the high one.
  EXPECT_EQ(intraTo211, std::vector<int>({0, 1}));
  EXPECT_EQ(intraTo212, std::vector<int>({0, 0}));
  EXPECT_EQ(1, trace_.Count(KovraRTC::kTraceInfo, "small stream can not send intra request (211)"));
  EXPECT_EQ(2, trace_.Count(KovraRTC::kTraceInfo, "small stream can not send intra request (212)"));
}

// Counts what the coding modules ask of their decoders, whatever the codec.
struct DecoderCounts {
  std::atomic<int> created{0};
  std::atomic<int> decoded{0};
  std::atomic<int> resets{0};
};
DecoderCounts gDecoderCounts;

class CountingDecoder : public KovraRTC::VideoDecoder {
 public:
  int32_t InitDecode(const KovraRTC::VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const KovraRTC::EncodedImage&, bool, const KovraRTC::RTPFragmentationHeader*,
                 const KovraRTC::CodecSpecificInfo*, int64_t) override {
    ++gDecoderCounts.decoded;
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(KovraRTC::DecodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Reset() override {
    ++gDecoderCounts.resets;
    return 0;
  }
  void SetUid(uint32_t) override {}
  void RegisterBcManager(KovraRTC::BcManager*) override {}
};

// The access units of the committed baseline stream (each opens with its
// delimiter): an IDR with its parameter sets every 30 frames, P frames
// between.
std::vector<std::vector<uint8_t>> BaselineAccessUnits() {
  std::ifstream in(std::string(KOVRA_SOURCE_DIR) +
                       "/tests/fixtures/video_receive/testsrc2_640x360_baseline.h264",
                   std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < d.size(); ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1F) == 9)
      starts.push_back(i > 0 && d[i - 1] == 0 ? i - 1 : i);
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t n = 0; n < starts.size(); ++n) {
    const size_t end = n + 1 < starts.size() ? starts[n + 1] : d.size();
    units.emplace_back(d.begin() + static_cast<long>(starts[n]), d.begin() + static_cast<long>(end));
  }
  return units;
}

class VideoEngineDecoderResetTest : public VideoEngineKeyFrameTest {
 protected:
  void SetUp() override {
    VideoEngineKeyFrameTest::SetUp();
    KovraRTC::SetVideoDecoderFactory([](KovraRTC::VideoCodecType, bool) -> KovraRTC::VideoDecoder* {
      ++gDecoderCounts.created;
      return new CountingDecoder();
    });
  }
  // One frame of uid as the remote packer sends it in the default packet
  // mode, 66 ms after the one before: private packets with the codec in
  // byte 1 (0x28 H.264, 0x24 VP8). The worst result of its packets.
  int SendFrame(unsigned uid, uint8_t codecByte, uint32_t frameNumber, uint32_t timestamp,
                const std::vector<uint8_t>& payload, bool key) {
    int k = 0;
    const int n = packets_.Encode(payload.data(), static_cast<uint32_t>(payload.size()), timestamp,
                                  &k, frameNumber, 0);
    int worst = 0;
    clock_.AdvanceTimeMilliseconds(66);
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> p(KovraRTC::kPrivatePacketBufferSize);
      p.resize(static_cast<size_t>(packets_.GetPacket(p.data(), i)));
      p[1] = static_cast<uint8_t>((p[1] & 0x80) | codecByte);
      IVideoListener::PacketInfo info;
      info.buffer = p.data();
      info.length = static_cast<uint16_t>(p.size());
      info.codec = codecByte == 0x28 ? 4 : 3;
      info.frameType = key ? 0 : 1;
      info.frameNumber = frameNumber;
      info.packetCount = static_cast<uint8_t>(n);
      info.packetIndex = static_cast<uint8_t>(i);
      worst = std::min(worst, engine_->receiveNetPacket(uid, info));
    }
    return worst;
  }
  // Waits (in real time: the user's FEC decoder delivers on its own
  // thread) until the decoders have decoded more than `count` frames.
  bool DecodedMoreThan(int count) {
    for (int i = 0; i < 1000 && gDecoderCounts.decoded <= count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return gDecoderCounts.decoded > count;
  }

  KovraRTC::FecEncoder packets_{0x5151, 100};
};

// The FEC decoder answers -4 for a frame number that fell far behind the
// frames it already handed on (the sender started over without a newer
// timestamp). The engine then resets the user's H.264 decoder in place: the
// same coding module and decoder stay, the decoder is told to reset, the
// pipeline is not rebuilt (no local key frame as for a newcomer, no reset
// line of a stream change), and the packet counts as failed (-1). A VP8
// user's decoder is left alone, with the same result. Either way the
// user's video goes on from the sender's new frame 0.
TEST_F(VideoEngineDecoderResetTest, FallenBackFrameNumberResetsOnlyAnH264Decoder) {
  const std::vector<std::vector<uint8_t>> units = BaselineAccessUnits();
  ASSERT_EQ(units.size(), 45u);
  struct Case {
    const char* name;
    unsigned uid;
    uint8_t codecByte;
    int codecType;
    int resets;
  };
  const std::vector<Case> cases = {{"H.264", 301, 0x28, 1, 1}, {"VP8", 302, 0x24, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeWithEncoder("{\"audioEngine\":{\"videoCodecIndex\":1}}");
    gDecoderCounts.created = 0;
    gDecoderCounts.decoded = 0;
    gDecoderCounts.resets = 0;
    // Frames 0 to 69, 15 per second; the stream's IDRs are frames 0 and 30.
    for (uint32_t f = 0; f < 70; ++f)
      ASSERT_LE(0, SendFrame(c.uid, c.codecByte, f, 6000 * (f + 1), units[f % 45], f % 45 % 30 == 0))
          << f;
    ASSERT_TRUE(DecodedMoreThan(0)) << trace_.Text(KovraRTC::kTraceError | KovraRTC::kTraceWarning);
    KovraRTC::VideoCodingModule* module = nullptr;
    {
      auto record = gParticipantsManager().LockParameters(c.uid);
      ASSERT_TRUE(record);
      module = record->codingModule;
      EXPECT_EQ(c.codecType, record->codecType);
    }
    ASSERT_NE(nullptr, module);
    const int created = gDecoderCounts.created;
    const int quickKeyFrames = encoder_.quickKeyFrames;
    const char* fecReset = "Fec decoder reset, last output frn 69 curr 5";
    const int fecResets = trace_.Count(KovraRTC::kTraceWarning, fecReset);

    // Frame 5 again, with its old timestamp: 69 - 5 is more than 60 behind.
    EXPECT_EQ(-1, SendFrame(c.uid, c.codecByte, 5, 6000 * 6, units[5], false));
    EXPECT_EQ(fecResets + 1, trace_.Count(KovraRTC::kTraceWarning, fecReset));
    EXPECT_EQ(c.resets, gDecoderCounts.resets);
    {
      auto record = gParticipantsManager().LockParameters(c.uid);
      ASSERT_TRUE(record);
      EXPECT_EQ(module, record->codingModule);
      EXPECT_TRUE(record->decoderReady);
      EXPECT_FALSE(record->pipelineReset);
      EXPECT_EQ(0, record->currentStreamType);
    }
    EXPECT_EQ(created, gDecoderCounts.created);
    EXPECT_EQ(quickKeyFrames, encoder_.quickKeyFrames);
    EXPECT_EQ(0, trace_.Count(KovraRTC::kTraceInfo, "changed, reset decoder"));
    EXPECT_TRUE(engine_->statistics().HasUser(c.uid));

    // The sender's new stream, from an IDR numbered 0, reaches the decoder.
    const int decoded = gDecoderCounts.decoded;
    for (uint32_t f = 0; f < 3; ++f)
      EXPECT_LE(0, SendFrame(c.uid, c.codecByte, f, 6000 * (f + 1), units[f], f == 0)) << f;
    EXPECT_TRUE(DecodedMoreThan(decoded));
    EXPECT_EQ(created, gDecoderCounts.created);
    EXPECT_EQ(c.resets, gDecoderCounts.resets);
    engine_->deregisterTransport();
    engine_->terminate();
    engine_.reset();
    gParticipantsManager().Clear(nullptr);
  }
}

}  // namespace
}  // namespace media
}  // namespace kovra
