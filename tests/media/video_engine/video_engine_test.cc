// The engine object: init and terminate, profile keys, roles and the
// user-parameter report, with its real modules on a simulated clock.
#include "media/video_engine/video_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/receive/vie_unpacker.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "tests/fakes/fake_video_encoder.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace kovra {
namespace media {
namespace {

class VideoEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { KovraRTC::g_tv_fec = true; }
  void TearDown() override {
    if (engine_) engine_->terminate();
    engine_.reset();
    profile::SetProfile("");
    KovraRTC::g_tv_fec = true;
    KovraRTC::gApplicationMode = 0;
  }
  // An engine whose coding module encodes the given payload type with a
  // fake encoder.
  void Make(const std::string& profileText, int payloadType = 107) {
    profile::SetProfile(profileText.c_str());
    engine_.reset(new VideoEngine(nullptr, nullptr, &clock_));
    ASSERT_EQ(0, engine_->codingModule()->RegisterExternalEncoder(&encoder_, payloadType, false));
  }
  std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  KovraRTC::SimulatedClock clock_{1000000};
  fakes::FakeVideoEncoder encoder_;
  std::unique_ptr<VideoEngine> engine_;
};

TEST_F(VideoEngineTest, SecondInitBuildsNothing) {
  Make("");
  EXPECT_EQ(0, engine_->init());
  EXPECT_TRUE(engine_->initialised());
  EXPECT_EQ(0, engine_->init());
  EXPECT_EQ(1, engine_->modulesBuilt());
  // The RTP/RTCP module carries the back channel's messages.
  KovraRTC::IBcSender* sender = KovraRTC::BcManager::GetSender();
  EXPECT_NE(nullptr, sender);
  // After terminate, init runs again on the modules it has.
  EXPECT_EQ(0, engine_->terminate());
  EXPECT_FALSE(engine_->initialised());
  EXPECT_EQ(nullptr, KovraRTC::BcManager::GetSender());
  EXPECT_EQ(0, engine_->terminate());
  EXPECT_EQ(0, engine_->init());
  EXPECT_TRUE(engine_->initialised());
  EXPECT_EQ(1, engine_->modulesBuilt());
  EXPECT_EQ(sender, KovraRTC::BcManager::GetSender());
}

// Decoder and provider callbacks the engine acknowledges without work: the
// decoders' requests are taken (0, no error traced by the coding layer), and
// a provider change answers -1 (the engine restarts no capture of its own).
TEST_F(VideoEngineTest, AcknowledgedCallbacksAnswerTheirCodes) {
  Make("");
  ASSERT_EQ(0, engine_->init());
  const uint16_t sequence[] = {7, 8};
  double ratio = 0;
  EXPECT_EQ(0, engine_->SendStatistics(100, 10, &ratio));
  EXPECT_EQ(0, engine_->SliceLossIndicationRequest(5));
  EXPECT_EQ(0, engine_->ReceivedDecodedReferenceFrame(5));
  EXPECT_EQ(0, engine_->OnReceiveStatisticsUpdate(100, 10));
  EXPECT_EQ(0, engine_->ResendPackets(sequence, 2));
  EXPECT_EQ(0, engine_->OnInitializeDecoder(0, 100, "VP8", 90000, 1, 0));
  EXPECT_EQ(-1, engine_->FrameCallbackChanged());
}

// The rotation of captured frames is the capture's own: the request is
// answered 0 and the log says it changes nothing.
TEST_F(VideoEngineTest, RotateCapturedFramesIsTakenWithoutEffect) {
  Make("");
  ASSERT_EQ(0, engine_->init());
  test::VieTraceLines trace;
  for (int rotation : {0, 90, 180, 270, -90, 361}) {
    EXPECT_EQ(0, engine_->setRotateCapturedFrames(rotation, 1)) << rotation;
  }
  EXPECT_EQ(1, trace.Count(KovraRTC::kTraceInfo,
                           "setRotateCapturedFrames(90, 1): no effect, captured frames keep their "
                           "capture rotation"));
  EXPECT_EQ(0, trace.Count(KovraRTC::kTraceError, "setRotateCapturedFrames: not available"));
}

TEST_F(VideoEngineTest, CodecIndexChoosesTheSendCodec) {
  struct Case {
    int index;
    int payloadType;  // -1: none registered
    const char* name;
  };
  const std::vector<Case> cases = {{0, 100, "VP8"}, {1, 107, "H264"}, {2, -1, ""}};
  for (const Case& c : cases) {
    Make("{\"audioEngine\":{\"videoCodecIndex\":" + std::to_string(c.index) + "}}",
         c.payloadType > 0 ? c.payloadType : 100);
    EXPECT_EQ(0, engine_->init()) << c.index;
    EXPECT_EQ(c.index, engine_->codecIndex());
    KovraRTC::VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    if (c.payloadType > 0) {
      ASSERT_EQ(0, engine_->codingModule()->SendCodec(&codec)) << c.index;
      EXPECT_EQ(c.payloadType, codec.payloadType);
      EXPECT_STREQ(c.name, codec.payloadName);
    } else {
      EXPECT_NE(0, engine_->codingModule()->SendCodec(&codec));
    }
    engine_->terminate();
    engine_.reset();
  }
}

TEST_F(VideoEngineTest, ProfileKeysAndTheirDefaults) {
  struct Case {
    std::string profile;
    bool privateMode;
    int frameRate;
    bool localMirror, remoteMirror, dualStream;
    int streamType;
  };
  const std::vector<Case> cases = {
      {"", true, 15, true, false, false, 0},
      {"{\"audioEngine\":{\"standardVP8\":true,\"maxVideoFrameRate\":24,\"localVideoMirroring\":false,"
       "\"remoteVideoMirroring\":true,\"enableDualStream\":true,\"videoStreamType\":2}}",
       false, 24, false, true, true, 2},
  };
  for (const Case& c : cases) {
    Make(c.profile);
    ASSERT_EQ(0, engine_->init()) << c.profile;
    EXPECT_EQ(c.privateMode, KovraRTC::g_tv_fec.load()) << c.profile;
    EXPECT_EQ(c.frameRate, engine_->maxCaptureFrameRate());
    EXPECT_EQ(c.localMirror, engine_->localMirror());
    EXPECT_EQ(c.remoteMirror, engine_->remoteMirror());
    EXPECT_EQ(c.dualStream, engine_->dualStream());
    EXPECT_EQ(c.streamType, KovraRTC::gVideoStreamType.load());
    EXPECT_EQ(-1, gVideoBandwidthEst.load());
    EXPECT_EQ(1, engine_->codecIndex());
    engine_->terminate();
    engine_.reset();
  }
}

TEST_F(VideoEngineTest, RolesFollowTheApplicationMode) {
  struct Case {
    std::string members;
    int role;
    bool prerotation;
  };
  const std::vector<Case> cases = {
      {"", 0, false},
      {"\"applicationMode\":1,\"standardVP8\":true", 1, true},
      {"\"applicationMode\":1,\"standardVP8\":true,\"soloMode\":true", 2, true},
      {"\"applicationMode\":1,\"standardVP8\":true,\"audienceMode\":true", 3, true},
      {"\"applicationMode\":1,\"standardVP8\":true,\"keep_prerotation\":false", 1, false},
      {"\"applicationMode\":2,\"soloMode\":true", 0, false},
  };
  for (const Case& c : cases) {
    Make("{\"audioEngine\":{" + c.members + "}}");
    ASSERT_EQ(0, engine_->init()) << c.members;
    EXPECT_EQ(c.role, engine_->role()) << c.members;
    EXPECT_EQ(c.prerotation, engine_->prerotation()) << c.members;
    engine_->terminate();
    engine_.reset();
  }
}

TEST_F(VideoEngineTest, ClientRoleBetweenNoRoleAndLiveRestartsTheEngine) {
  Make("");
  ASSERT_EQ(0, engine_->init());
  EXPECT_EQ(0, engine_->setClientRole(0, true));
  EXPECT_EQ(0, engine_->role());
  // A live role from no role: terminate and init, on the same modules.
  EXPECT_EQ(0, engine_->setClientRole(1, true));
  EXPECT_EQ(1, engine_->role());
  EXPECT_TRUE(engine_->initialised());
  EXPECT_EQ(1, engine_->modulesBuilt());
  // Without apply only the role changes.
  EXPECT_EQ(0, engine_->setClientRole(3, false));
  EXPECT_EQ(3, engine_->role());
  EXPECT_TRUE(engine_->initialised());
}

TEST_F(VideoEngineTest, DefaultLiveVideoDelayBounds) {
  Make("");
  const std::vector<std::pair<int, int>> cases = {{199, -1}, {200, 0}, {10000, 0}, {10001, -1}, {-5, -1}};
  for (const auto& c : cases) {
    const int before = engine_->liveVideoDelay();
    EXPECT_EQ(c.second, engine_->setDefaultLiveVideoDelay(c.first)) << c.first;
    EXPECT_EQ(c.second == 0 ? c.first : before, engine_->liveVideoDelay()) << c.first;
  }
}

TEST_F(VideoEngineTest, OperationsThatNeedInitRefuseBefore) {
  Make("");
  EXPECT_EQ(-1, engine_->EnableLocalViewMirror(false));
  EXPECT_EQ(-1, engine_->setFecMode(1, 2));
  EXPECT_EQ(-1, engine_->setActualSendBitrate(500, 0));
  EXPECT_EQ(-1, engine_->numOfCodecs());
  EXPECT_EQ(-1, engine_->numOfCodecSizes());
  ASSERT_EQ(0, engine_->init());
  EXPECT_EQ(0, engine_->EnableLocalViewMirror(false));
  EXPECT_FALSE(engine_->localMirror());
  EXPECT_EQ(KovraRTC::VideoCodingModule::NumberOfCodecs(), engine_->numOfCodecs());
  EXPECT_EQ(KovraRTC::VideoCodingModule::NumberOfSizes(), engine_->numOfCodecSizes());
}

TEST_F(VideoEngineTest, CodecInfoAndSizesAreBoundedTexts) {
  Make("");
  ASSERT_EQ(0, engine_->init());
  for (int i = 0; i < KovraRTC::VideoCodingModule::NumberOfCodecs(); ++i) {
    KovraRTC::VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    ASSERT_EQ(0, KovraRTC::VideoCodingModule::Codec(static_cast<uint8_t>(i), &codec));
    char name[32] = {};
    EXPECT_EQ(0, engine_->getCodecInfo(i, name, sizeof(name)));
    EXPECT_STREQ(codec.payloadName, name);
    // A two-byte buffer holds one character and the terminator.
    char small[2] = {'x', 'x'};
    EXPECT_EQ(0, engine_->getCodecInfo(i, small, sizeof(small)));
    EXPECT_EQ(codec.payloadName[0], small[0]);
    EXPECT_EQ('\0', small[1]);
  }
  for (int i = 0; i < KovraRTC::VideoCodingModule::NumberOfSizes(); ++i) {
    int w = 0, h = 0;
    ASSERT_EQ(0, KovraRTC::VideoCodingModule::CodecSize(i, &w, &h));
    char text[32] = {};
    EXPECT_EQ(0, engine_->getCodecSizeInfo(i, text, sizeof(text)));
    EXPECT_EQ(std::to_string(w) + "*" + std::to_string(h), text);
  }
  char buffer[16] = {};
  EXPECT_EQ(-1, engine_->getCodecInfo(KovraRTC::VideoCodingModule::NumberOfCodecs() + 5, buffer, 16));
  EXPECT_EQ(-1, engine_->getCodecInfo(-1, buffer, 16));
  EXPECT_EQ(-1, engine_->getCodecSizeInfo(KovraRTC::VideoCodingModule::NumberOfSizes(), buffer, 16));
}

TEST_F(VideoEngineTest, UserLineCarriesTheRecordAndResetsTheRenderedCount) {
  Make("");
  ASSERT_EQ(0, engine_->init());
  ParticipantManager& table = gParticipantsManager();
  table.CreateUser(7);
  {
    auto record = table.LockParameters(7);
    ASSERT_TRUE(record);
    record->viewWidth = 320;
    record->viewHeight = 240;
    record->renderedFrames = 5;
    record->currentStreamType = 0;
    record->renderedWidth = 640;
    record->renderedHeight = 360;
    record->connected = true;
  }
  EXPECT_EQ(" size 320 x 240 rendered 5 high 1 vedio 640 x 360 uid 7 connected 1 ", engine_->getUserParams(7));
  // The rendered count was taken; the low stream reads as not high.
  table.LockParameters(7)->currentStreamType = 1;
  EXPECT_EQ(" size 320 x 240 rendered 0 high 0 vedio 640 x 360 uid 7 connected 1 ", engine_->getUserParams(7));
  // No record: zeros but the uid.
  EXPECT_EQ(" size 0 x 0 rendered 0 high 0 vedio 0 x 0 uid 4242 connected 0 ", engine_->getUserParams(4242));
}

TEST_F(VideoEngineTest, ReportListsRemoteUsersAscendingThenTheLocalUser) {
  Make("");
  ASSERT_EQ(0, engine_->init());
  for (unsigned uid : {30u, 5u, 12u}) gParticipantsManager().CreateUser(uid);
  const std::vector<std::string> lines = Lines(engine_->getUserParams());
  ASSERT_EQ(6u, lines.size());
  EXPECT_EQ(" users: 4", lines[0]);
  const std::vector<unsigned> order = {5, 12, 30, 0};
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_NE(std::string::npos, lines[i + 1].find(" uid " + std::to_string(order[i]) + " connected "))
        << lines[i + 1];
  }
  EXPECT_EQ(" bpscfg 0 fpscfg 15 sizecfg 640 x 360 ", lines[5]);
}

TEST_F(VideoEngineTest, ReportStopsAtSixtyUsersAndDropsTheLocalUserFirst) {
  Make("");
  ASSERT_EQ(0, engine_->init());
  for (unsigned uid = 1000; uid < 1070; ++uid) gParticipantsManager().CreateUser(uid);
  const std::vector<std::string> lines = Lines(engine_->getUserParams());
  ASSERT_EQ(62u, lines.size());
  EXPECT_EQ(" users: 60", lines[0]);
  for (int i = 0; i < 60; ++i) {
    EXPECT_NE(std::string::npos, lines[i + 1].find(" uid " + std::to_string(1000 + i) + " connected "));
  }
  EXPECT_EQ(std::string::npos, Lines(engine_->getUserParams())[60].find(" uid 0 "));
}

TEST_F(VideoEngineTest, ReportIsWholeForEveryConcurrentCaller) {
  Make("");
  ASSERT_EQ(0, engine_->init());
  for (unsigned uid = 1; uid <= 20; ++uid) gParticipantsManager().CreateUser(uid);
  const std::string expected = engine_->getUserParams();
  std::vector<std::string> seen[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      for (int i = 0; i < 200; ++i) seen[t].push_back(engine_->getUserParams());
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 2; ++t) {
    for (const std::string& report : seen[t]) ASSERT_EQ(expected, report);
  }
}

TEST_F(VideoEngineTest, DestructionDropsTheRemoteUsers) {
  Make("");
  gParticipantsManager().CreateUser(77);
  EXPECT_NE(nullptr, gParticipantsManager().GetParameters(77));
  engine_.reset();
  EXPECT_EQ(nullptr, gParticipantsManager().GetParameters(77));
}

TEST_F(VideoEngineTest, InitWiresThePackerAndTheUnpacker) {
  Make("");
  ASSERT_EQ(0, engine_->init());
  ASSERT_NE(nullptr, engine_->packer());
  ASSERT_NE(nullptr, engine_->unpacker());
  // A back-channel packet needs the engine's RTP/RTCP module on the
  // unpacker: it is there, and the new user's manager reached the engine.
  const uint8_t message[4] = {0, 0, 0, 0};
  EXPECT_GE(engine_->unpacker()->ReceivedRTCPPacket(9, message, sizeof(message), 0), 0);
  EXPECT_TRUE(engine_->unpacker()->HasUser(9));
}

class VideoEngineRecordingObserver : public IChatEngineObserver {
 public:
  void OnChatEngineEvent(int) override {}
  void OnChatEngineError(int) override {}
  void OnChatEngineWarning(int) override {}
  void OnChatEngineStatus(int status) override { statuses.push_back(status); }
  void OnAudioDeviceStateChange(const char*, int, int) override {}
  void OnVideoDeviceStateChange(const char*, int, int) override {}
  std::vector<int> statuses;
};

TEST_F(VideoEngineTest, SwitchesReportTheirStatusCodes) {
  VideoEngineRecordingObserver observer;
  VideoEngine engine(&observer, nullptr, &clock_);
  EXPECT_EQ(0, engine.enableLocalVideoSend(false));
  EXPECT_EQ(0, engine.enableLocalVideoSend(true));
  engine.EnableLocalVideoCapture(false);
  engine.EnableLocalVideoCapture(true);
  EXPECT_EQ((std::vector<int>{0x100000c, 0x100000b, 0x2000002, 0x2000001}), observer.statuses);
  // Large groups take the stream choice away from the layout.
  EXPECT_EQ(0, engine.EnableManyParties(true));
}

TEST_F(VideoEngineTest, ServerModeSwitchRewritesTheProfile) {
  Make("{\"audioEngine\":{\"applicationMode\":1,\"standardVP8\":true}}");
  ASSERT_EQ(0, engine_->init());
  EXPECT_TRUE(engine_->prerotation());
  EXPECT_EQ(0, engine_->SwitchServerMode(false));
  EXPECT_FALSE(engine_->prerotation());
  EXPECT_TRUE(profile::GetAudioEngineBooleanValue("audienceMode", false));
  EXPECT_TRUE(profile::GetAudioEngineBooleanValue("videoRecording", false));
  EXPECT_EQ(0, engine_->SwitchServerMode(true));
  EXPECT_FALSE(profile::GetAudioEngineBooleanValue("audienceMode", true));
  EXPECT_FALSE(profile::GetAudioEngineBooleanValue("videoRecording", true));
  // The other members stay.
  EXPECT_EQ(1, profile::GetAudioEngineIntValue("applicationMode", 0));
}

TEST(DummyVideoListenerTest, AcceptsEverythingAndAnswersZero) {
  DummyVideoListener* listener = DummyVideoListener::Instance();
  IVideoListener::PacketInfo packet;
  EXPECT_EQ(0, listener->sendVideoPacket(packet));
  EXPECT_EQ(0, listener->sendVideoRtcpPacket(1, nullptr, 0, false));
  char* data = nullptr;
  int length = 0;
  EXPECT_EQ(0, listener->onEncodeVideoSEI(&data, &length));
  EXPECT_EQ(0, listener->sendVideoPacketLow(nullptr, 0, 0, 0));
  EXPECT_EQ(listener, DummyVideoListener::Instance());
}

}  // namespace
}  // namespace media
}  // namespace kovra
