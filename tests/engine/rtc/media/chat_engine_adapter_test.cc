// The media engine adapter: creating the media engine, the media engine's
// mode from channel profile and role, starting and stopping the media call
// with the call's signals, local and remote video, options and codecs, the
// "che." parameters, the call timer and the shared media engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rtc/media/shared_media_engine.h"
#include "tests/engine/rtc/media/chat_engine_test_support.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

using testing_support::Calls;
using testing_support::ChatEngineBench;

const std::string kMode = "setObjectParameter(che.engine_mode,";

class ChatEngineAdapterTest : public ChatEngineBench {
 protected:
  std::vector<std::string> modes() { return media.callsStartingWith(kMode); }
  void join() { call->signals().joinedChannel.emit(0); }
  void leave() { call->signals().leaveChannel.emit(); }
};

// ------------------------------------------------------------ creation

TEST_F(ChatEngineAdapterTest, CreatesTheMediaEngineAndInitialisesAudio) {
  context->setProfile(new JsonWrapper("{\"k\":1}"));
  makeAdapter();
  EXPECT_EQ(media.calls(),
            (Calls{kMode + "{\"videoEnabled\":false,\"profile\":{\"k\":1},\"mode\":0})",
                   "init(ptr)", "getAudioEngine()", "registerTransport(ptr)",
                   "registerNetEQStatistics(ptr)"}));
  // The media engine context's lock is not supported: no context is shared.
  EXPECT_EQ(fakes::RecordingChatEngine::entryCalls(), (Calls{"createChatEngine(null)"}));
  EXPECT_EQ(fakes::RecordingChatEngine::createdProfiles(), (Calls{"{\"k\":1}"}));
  EXPECT_EQ(media.observer(), static_cast<media::IChatEngineObserver*>(adapter.get()));
  EXPECT_EQ(media.transport(), static_cast<media::IAudioTransport*>(adapter.get()));
  EXPECT_EQ(media.statistics(), static_cast<media::IJitterStatistics*>(adapter.get()));
  EXPECT_TRUE(adapter->hasAudioQueue());
  EXPECT_FALSE(adapter->hasVideoQueue());
  EXPECT_EQ(adapter->lastEngineMode(), 0);
  EXPECT_EQ(delivered(), (Calls{"onMediaEngineLoadSuccess()"}));
}

TEST_F(ChatEngineAdapterTest, WithVideoEnabledInitialisesVideoWithTheProfile) {
  call->parameters().video.enabled.set(true);
  makeAdapter();
  const Calls calls = media.calls();
  const Calls tail(calls.begin() + 5, calls.end());
  EXPECT_EQ(tail, (Calls{"initVideo()", "getVideoEngine()", "setListener(ptr)",
                         "setCodecResolution(320,240)", "setMaxVideoBitrate(200000)",
                         "setCodecRates(0,15)"}));
  EXPECT_EQ(calls.front(), kMode + "{\"videoEnabled\":true,\"profile\":{},\"mode\":0})");
  EXPECT_TRUE(adapter->hasVideoQueue());
  EXPECT_EQ(adapter->highStreamSeq(), 0);
}

TEST_F(ChatEngineAdapterTest, WithoutAMediaEngineEveryOperationFails) {
  fakes::RecordingChatEngine::install(nullptr);
  makeAdapter();
  EXPECT_EQ(delivered(), (Calls{"onError(1001,\"load chat engine error\")"}));
  EXPECT_EQ(adapter->chatEngine(), nullptr);
  EXPECT_FALSE(adapter->isInCall());
  EXPECT_EQ(adapter->startCall(), -7);
  EXPECT_EQ(adapter->stopCall(), -7);
  EXPECT_EQ(adapter->muteAudio(true), -7);
  EXPECT_EQ(adapter->muteVideo(true), -7);
  EXPECT_EQ(adapter->startVideoRenderer(0), -7);
  EXPECT_EQ(adapter->setVideoNetOptions(VideoNetOptions()), -7);
  EXPECT_EQ(adapter->setAudioNetOptions(AudioNetOptions()), -7);
  EXPECT_EQ(adapter->disableVideo(), -7);
  EXPECT_EQ(adapter->onApplicationModeChanged(true), -7);
  media::ChatEngineEventData events;
  EXPECT_EQ(adapter->getEngineEvents(events), -7);
  JsonWrapper value("true");
  EXPECT_EQ(adapter->onSetParameter("che.audio.mute_me", value.node()), -7);
  EXPECT_TRUE(media.calls().empty());
}

TEST_F(ChatEngineAdapterTest, DestructionRunsTheLeaveStepsAndReleasesTheMediaEngine) {
  fakes::scoped_log_recorder log;
  makeAdapter();
  media.clear();
  adapter.reset();
  const Calls calls = media.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2], "terminate()");
  EXPECT_EQ(calls.back(), "release()");
  EXPECT_EQ(media.count("stopCall()"), 1u);
  EXPECT_TRUE(media.released());
  EXPECT_EQ(log->count("[che] chat engine destroyed"), 1u);
}

// ------------------------------------------------------------ modes

TEST_F(ChatEngineAdapterTest, ModeFollowsChannelProfileAndRole) {
  struct Case {
    int profile;
    int role;
    int mode;
    std::string object;
  } cases[] = {
      {0, 2, 0, "{\"videoEnabled\":false,\"profile\":{},\"mode\":0}"},
      {2, 1, 4, "{\"videoEnabled\":false,\"profile\":{},\"mode\":4}"},
      {1, 2, 3, "{\"videoEnabled\":false,\"mode\":3}"},
      {1, 1, 2, "{\"videoEnabled\":false,\"dualStream\":false,\"localMirrored\":true,\"mode\":2}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile * 10 + c.role);
    call->parameters().misc.channelProfile.set(c.profile);
    call->onClientRoleChanged(c.role);
    makeAdapter();
    EXPECT_EQ(adapter->determineMediaEngineMode(), c.mode);
    EXPECT_EQ(modes(), (Calls{kMode + c.object + ")"}));
    // Unchanged mode: nothing is sent unless forced.
    EXPECT_EQ(adapter->onApplicationModeChanged(false), 0);
    EXPECT_EQ(modes().size(), 1u);
    EXPECT_EQ(adapter->onApplicationModeChanged(true), 0);
    EXPECT_EQ(modes().size(), 2u);
    adapter.reset();
    media.clear();
  }
}

TEST_F(ChatEngineAdapterTest, UnknownChannelProfileSendsNoMode) {
  makeAdapter();
  media.clear();
  call->parameters().misc.channelProfile.set(3);
  EXPECT_EQ(adapter->determineMediaEngineMode(), -1);
  EXPECT_EQ(adapter->onApplicationModeChanged(true), -5);
  EXPECT_TRUE(modes().empty());
}

TEST_F(ChatEngineAdapterTest, ARefusedModeIsSentAgainNextTime) {
  media.setParameterResult("che.engine_mode", -3);
  makeAdapter();
  EXPECT_EQ(adapter->lastEngineMode(), -1);
  media.setParameterResult("che.engine_mode", 0);
  EXPECT_EQ(adapter->onApplicationModeChanged(false), 0);
  EXPECT_EQ(adapter->lastEngineMode(), 0);
  EXPECT_EQ(modes().size(), 2u);
}

TEST_F(ChatEngineAdapterTest, LiveBroadcasterSwitchesModeWithTheFirstAndLastPeer) {
  call->parameters().misc.channelProfile.set(1);
  call->onClientRoleChanged(1);
  makeAdapter();
  attachCall();
  EXPECT_TRUE(adapter->soloBroadcaster());
  EXPECT_EQ(adapter->lastEngineMode(), 2);
  addPeer(7);
  EXPECT_FALSE(adapter->soloBroadcaster());
  EXPECT_EQ(adapter->lastEngineMode(), 1);
  addPeer(8);
  EXPECT_EQ(modes().size(), 2u);  // a second peer changes nothing
  peers->setPeerQuit(7, PeerManager::kReasonQuit);
  EXPECT_EQ(adapter->lastEngineMode(), 1);
  peers->setPeerQuit(8, PeerManager::kReasonQuit);
  EXPECT_EQ(adapter->lastEngineMode(), 2);
  const Calls sent = modes();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[1].find("\"mode\":1"), std::string::npos);
  EXPECT_NE(sent[2].find("\"mode\":2"), std::string::npos);
}

// ------------------------------------------------------------ the media call

TEST_F(ChatEngineAdapterTest, JoinStartsTheCallOnceAndAppliesAudioOptions) {
  makeAdapter();
  attachCall();
  call->parameters().audio.minPlayoutDelay.set(100);
  call->parameters().audio.maxPlayoutDelay.set(900);
  call->parameters().audio.dtx.set(1);
  media.clear();
  delivered();
  join();
  EXPECT_EQ(media.count("startCall()"), 1u);
  EXPECT_TRUE(adapter->hasCallTimer());
  EXPECT_EQ(media.count("setDTXStatus(1)"), 1u);
  EXPECT_EQ(media.count("setNetEQMinimumPlayoutDelay(100)"), 1u);
  EXPECT_EQ(media.count("setNetEQMaximumPlayoutDelay(900)"), 1u);
  EXPECT_EQ(delivered(), (Calls{"onMediaEngineStartCallSuccess()"}));
  // No packet encryption: no worker threads.
  EXPECT_FALSE(adapter->hasAudioTask());

  media.clear();
  join();  // a rejoin while the media call runs
  EXPECT_EQ(media.count("startCall()"), 0u);
  EXPECT_TRUE(modes().empty());

  leave();
  EXPECT_EQ(media.count("stopCall()"), 1u);
  EXPECT_FALSE(adapter->hasCallTimer());
  EXPECT_EQ(media.count("setBoolParameter(che.video.local.send,true)"), 1u);
}

TEST_F(ChatEngineAdapterTest, AJoinWhileStreamPullingRunsDoesNotStartAgain) {
  makeAdapter();
  call->signals().playStreaming.emit(true);
  EXPECT_EQ(media.count("startCall()"), 1u);
  media.clear();
  attachCall();
  join();
  EXPECT_EQ(media.count("startCall()"), 0u);
  EXPECT_TRUE(modes().empty());
  call->signals().playStreaming.emit(false);
  EXPECT_EQ(media.count("stopCall()"), 1u);
}

TEST_F(ChatEngineAdapterTest, AFailedMediaStartIsReportedOnceForTheJoin) {
  makeAdapter();
  attachCall();
  media.setResult("startCall", -1);
  delivered();
  join();
  join();  // a later link success of the same join
  EXPECT_EQ(media.count("startCall()"), 1u);
  EXPECT_EQ(delivered(), (Calls{"onError(1002,\"start call error\")"}));
  EXPECT_EQ(manager.joinFailures, (std::vector<int>{1002}));
  EXPECT_TRUE(adapter->startCallFailed());
  EXPECT_FALSE(adapter->hasCallTimer());

  // The next call starts afresh.
  leave();
  media.setResult("startCall", 0);
  join();
  EXPECT_EQ(media.count("startCall()"), 2u);
  EXPECT_EQ(delivered(), (Calls{"onMediaEngineStartCallSuccess()"}));
}

TEST_F(ChatEngineAdapterTest, LeavingWithThePreviewOnStopsOnlyRemoteRenders) {
  call->parameters().video.enabled.set(true);
  call->parameters().video.preview.set(true);
  makeAdapter();
  attachCall();
  join();
  EXPECT_TRUE(media.isCapturing());
  media.clear();
  leave();
  EXPECT_EQ(media.count("setBoolParameter(che.video.peer.stop_all_renders,true)"), 1u);
  EXPECT_EQ(media.count("stopCapture()"), 0u);
  EXPECT_EQ(media.count("stopLocalRender()"), 0u);
  EXPECT_EQ(media.count("stopCall()"), 1u);
  EXPECT_TRUE(media.isCapturing());
}

TEST_F(ChatEngineAdapterTest, LeavingWithoutPreviewDisablesVideo) {
  call->parameters().video.enabled.set(true);
  makeAdapter();
  attachCall();
  join();
  EXPECT_EQ(media.count("startCapture(null)"), 1u);
  EXPECT_EQ(media.count("startLocalRender()"), 1u);
  delivered();
  media.clear();
  leave();
  EXPECT_EQ(media.calls()[0], "stopLocalRender()");
  EXPECT_EQ(media.calls()[1], "stopCapture()");
  EXPECT_EQ(media.calls()[2], "setBoolParameter(che.video.peer.stop_all_renders,true)");
  EXPECT_EQ(adapter->currentVideoCodec(), che::ChatEngine::kNoVideoCodec);
  EXPECT_EQ(delivered(), (Calls{"onVideoStopped()"}));
}

// ------------------------------------------------------------ video

TEST_F(ChatEngineAdapterTest, CameraFailuresBecomeErrorsAndWarnings) {
  struct Case {
    const char* name;
    int captureResult;
    int renderResult;
    int expected;
    Calls events;
  } cases[] = {
      {"no camera right", -1501, 0, -1501,
       {"onError(1501,\"no right to access camera\")", "onWarning(16,null)"}},
      {"camera error", -3, 0, -3, {"onError(1003,\"start camera error\")", "onWarning(16,null)"}},
      {"bad view", 0, -2, -2,
       {"onCameraReady()", "onWarning(8,\"invalid view for local video\")",
        "onWarning(16,null)"}},
      {"all good", 0, 0, 0, {"onCameraReady()"}},
  };
  call->parameters().video.enabled.set(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media.capturing = false;
    media.setResult("startCapture", c.captureResult);
    media.setResult("startLocalRender", c.renderResult);
    makeAdapter();
    delivered();
    EXPECT_EQ(adapter->startVideo(), c.expected);
    EXPECT_EQ(delivered(), c.events);
    adapter.reset();
  }
}

TEST_F(ChatEngineAdapterTest, LocalCaptureDisabledStartsNothing) {
  call->parameters().video.enabled.set(true);
  call->parameters().video.capture.set(false);
  makeAdapter();
  media.clear();
  EXPECT_EQ(adapter->startLocalVideo(), 0);
  EXPECT_TRUE(media.calls().empty());
}

TEST_F(ChatEngineAdapterTest, EnablingLocalCapturePreparesCodecAndProfile) {
  call->parameters().video.enabled.set(true);
  call->parameters().video.codec.set("h264");
  makeAdapter();
  media.clear();
  setParameters("{\"rtc.video.capture\":true}");
  EXPECT_EQ(media.calls(),
            (Calls{"stopCapture()", "setCodec(1)", "setCodecResolution(320,240)",
                   "setMaxVideoBitrate(200000)", "setCodecRates(0,15)"}));
  EXPECT_EQ(adapter->currentVideoCodec(), 1);
}

TEST_F(ChatEngineAdapterTest, EnableVideoStartsOnlyInACallOrPreview) {
  makeAdapter();
  call->parameters().video.enabled.set(true);
  EXPECT_EQ(adapter->enableVideo(), 0);
  EXPECT_EQ(media.count("initVideo()"), 1u);
  EXPECT_EQ(media.count("startCapture("), 0u);
  call->parameters().video.preview.set(true);
  EXPECT_EQ(adapter->enableVideo(), 0);
  EXPECT_EQ(media.count("initVideo()"), 1u);  // once
  EXPECT_EQ(media.count("startCapture(null)"), 1u);
  // A failing video initialisation.
  adapter.reset();
  media.clear();
  media.setResult("initVideo", -2);
  makeAdapter();
  delivered();
  EXPECT_EQ(adapter->enableVideo(), -1);
  EXPECT_EQ(delivered(), (Calls{"onWarning(16,null)"}));
}

TEST_F(ChatEngineAdapterTest, VideoCodecNames) {
  call->parameters().video.enabled.set(true);
  makeAdapter();
  struct Case {
    const char* name;
    int result;
    const char* call;
  } cases[] = {
      {"vp8", 0, "setCodec(0)"},     {"h264", 0, "setCodec(1)"}, {"evp", 0, "setCodec(6)"},
      {"default", 0, "setCodec(6)"}, {"e264", 0, "setCodec(7)"}, {"vp9", -2, nullptr},
      {"", -2, nullptr},             {nullptr, -2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    media.clear();
    EXPECT_EQ(adapter->setVideoCodec(c.name), c.result);
    if (c.call != nullptr)
      EXPECT_EQ(media.calls(), (Calls{c.call}));
    else
      EXPECT_TRUE(media.calls().empty());
  }
  EXPECT_EQ(adapter->currentVideoCodec(), 7);  // the last one given
}

TEST_F(ChatEngineAdapterTest, RemoteVideoStopsPerUserOrAll) {
  call->parameters().video.enabled.set(true);
  makeAdapter();
  media.clear();
  EXPECT_EQ(adapter->stopRemoteVideo(9), 0);
  EXPECT_EQ(adapter->stopRemoteVideo(0), 0);
  EXPECT_EQ(adapter->startVideoRenderer(9), 0);
  EXPECT_EQ(adapter->startVideoRenderer(0), 0);
  EXPECT_EQ(media.calls(), (Calls{"setIntParameter(che.video.peer.stop_render,9)",
                                  "setBoolParameter(che.video.peer.stop_all_renders,true)",
                                  "startRemoteRender(9)", "startLocalRender()"}));
}

// ------------------------------------------------------------ options

TEST_F(ChatEngineAdapterTest, VideoOptionsApplyInOrderAndStopAtTheFirstFailure) {
  call->parameters().video.enabled.set(true);
  makeAdapter();
  media.clear();
  VideoNetOptions o;
  o.codec = 6;
  o.width = 640;
  o.height = 360;
  o.bitrate = 400;
  o.frameRate = 24;
  o.adjustedFrameRate = 12;
  o.fecLevel = 2;
  o.autoResize = 1;
  o.lowBitrateStream = 0;
  EXPECT_EQ(adapter->setVideoNetOptions(o), 0);
  EXPECT_EQ(media.calls(),
            (Calls{"setCodec(6)", "setCodecResolution(640,360)", "setMaxVideoBitrate(400000)",
                   "setCodecRates(0,24)", "setIntParameter(che.video.local.adjust.frame_rate,12)",
                   "setIntParameter(che.video.set_send_fec_level,2)",
                   "setBoolParameter(che.video.enableAutoVideoResize,true)",
                   "setBoolParameter(che.video.enableLowBitRateStream,false)"}));
  EXPECT_EQ(adapter->currentVideoCodec(), 6);

  media.clear();
  media.setResult("setCodecResolution", -9);
  EXPECT_EQ(adapter->setVideoNetOptions(o), -9);
  EXPECT_EQ(media.calls(), (Calls{"setCodec(6)", "setCodecResolution(640,360)"}));
}

TEST_F(ChatEngineAdapterTest, TheDualStreamOptionMovesTheLowStreamCounter) {
  call->parameters().video.enabled.set(true);
  makeAdapter();
  const uint16_t before = adapter->lowStreamSeq();
  VideoNetOptions o;
  o.lowBitrateStream = 1;
  EXPECT_EQ(adapter->setVideoNetOptions(o), 0);
  EXPECT_EQ(adapter->lowStreamSeq(), static_cast<uint16_t>(before + 4096));
  EXPECT_EQ(adapter->highStreamSeq(), 0);
}

TEST_F(ChatEngineAdapterTest, AudioPackingIsKeptForLiveBroadcastsWithoutInterop) {
  makeAdapter();
  attachCall();
  AudioNetOptions o;
  o.codecName = "opus";
  o.dtxMode = 0;
  o.framesPerPacket = 2;
  o.interleavesPerPacket = 1;
  o.minPlayoutDelay = 350;
  o.maxPlayoutDelay = -1;

  call->parameters().misc.channelProfile.set(1);
  media.clear();
  EXPECT_EQ(adapter->setAudioNetOptions(o), 0);
  EXPECT_EQ(media.calls(), (Calls{"setNetEQMinimumPlayoutDelay(350)"}));
  EXPECT_EQ(reporter.counters()[22], 0);

  call->parameters().video.webH264InteropEnable.set(true);
  media.clear();
  EXPECT_EQ(adapter->setAudioNetOptions(o), 0);
  EXPECT_EQ(media.calls(),
            (Calls{"setStringParameter(che.audio.codec.name,opus)", "setDTXStatus(0)",
                   "setMultiFrameInterleave(2,1)", "setNetEQMinimumPlayoutDelay(350)"}));
  EXPECT_EQ(reporter.counters()[22], 2);
  EXPECT_EQ(reporter.counters()[23], 1);

  o.codecName = "";
  EXPECT_EQ(adapter->setAudioNetOptions(o), -2);
}

TEST_F(ChatEngineAdapterTest, MuteMapsToTheMediaEngineKeys) {
  makeAdapter();
  media.clear();
  EXPECT_EQ(adapter->muteAudio(true), 0);
  EXPECT_EQ(adapter->muteVideo(true), 0);
  EXPECT_EQ(adapter->setAudioCodec("g722"), 0);
  EXPECT_EQ(adapter->setAudioCodec(""), -2);
  EXPECT_EQ(media.calls(), (Calls{"setBoolParameter(che.audio.mute_me,true)",
                                  "setBoolParameter(che.video.local.send,false)",
                                  "setStringParameter(che.audio.codec.name,g722)"}));
}

// ------------------------------------------------------------ "che." parameters

TEST_F(ChatEngineAdapterTest, ParametersGoToTheMediaEngineByJsonType) {
  makeAdapter();
  media.clear();
  struct Case {
    const char* json;
    const char* call;
  } cases[] = {
      {"{\"che.a\":true}", "setBoolParameter(che.a,true)"},
      {"{\"che.a\":12}", "setIntParameter(che.a,12)"},
      {"{\"che.a\":\"txt\"}", "setStringParameter(che.a,txt)"},
      {"{\"che.a\":{\"x\": 1}}", "setObjectParameter(che.a,{\"x\":1})"},
      {"{\"che.a\":[1]}", nullptr},
      {"{\"che.a\":null}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    media.clear();
    setParameters(c.json);
    if (c.call != nullptr)
      EXPECT_EQ(media.calls(), (Calls{c.call}));
    else
      EXPECT_TRUE(media.calls().empty());
  }
}

TEST_F(ChatEngineAdapterTest, NotReadyAndReservedKeysAreKeptForALaterMediaEngine) {
  makeAdapter();
  JsonWrapper value("5");
  struct Case {
    const char* key;
    int engineResult;
    int expected;
  } cases[] = {
      {"che.audio.volume_indication", 0, -20},
      {"che.audio.recap.interval", 0, -20},
      {"che.video.something", -19, -20},
      {"che.video.something", -3, -3},
      {"che.video.something", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    media.setParameterResult(c.key, c.engineResult);
    EXPECT_EQ(adapter->onSetParameter(c.key, value.node()), c.expected);
  }
  EXPECT_TRUE(adapter->isReservedParameter("che.audio.volume_indication"));
  EXPECT_FALSE(adapter->isReservedParameter("che.video.something"));

  // Through the registry the reserved key stays pending, and a new media
  // engine gets it again.
  setParameters("{\"che.audio.volume_indication\":200}");
  EXPECT_TRUE(context->parameters.pendingValues().hasNode("che.audio.volume_indication"));
  adapter.reset();
  media.clear();
  makeAdapter();
  EXPECT_GE(media.count("setIntParameter(che.audio.volume_indication,200)"), 1u);
}

TEST_F(ChatEngineAdapterTest, ReadingAParameterParsesTheMediaEngineText) {
  makeAdapter();
  media.setParameterText("che.audio.get_playback_device", "\"spk-1\"");
  media.setParameterText("che.broken", "{not json");
  JsonWrapper out;
  EXPECT_EQ(adapter->onGetParameter("che.audio.get_playback_device", nullptr, out), 0);
  EXPECT_STREQ(out.getStringValue(""), "spk-1");
  JsonWrapper bad;
  EXPECT_EQ(adapter->onGetParameter("che.broken", nullptr, bad), -1);
  JsonWrapper none;
  EXPECT_EQ(adapter->onGetParameter("che.unknown", "arg", none), -22);
  EXPECT_EQ(media.count("getParameter(che.unknown,arg)"), 1u);
}

// ------------------------------------------------------------ call timer

TEST_F(ChatEngineAdapterTest, TheTimerCountsStalledAudioAndPollsTheVideoEngine) {
  call->parameters().video.enabled.set(true);
  makeAdapter();
  attachCall();
  join();
  call->setConnected(true);
  media.clear();
  adapter->onTimer();
  EXPECT_EQ(reporter.counters()[2], 0);  // audio went out just now
  EXPECT_EQ(media.count("checkUserOffline()"), 1u);

  commons::advance_steady_clock_for_testing(2001);
  adapter->onTimer();
  EXPECT_EQ(reporter.counters()[2], 1);
  // Muted audio is not stalled.
  call->parameters().audio.muteMe.set(true);
  adapter->onTimer();
  EXPECT_EQ(reporter.counters()[2], 1);
}

// ------------------------------------------------------------ shared media engine

int g_made = 0;
int g_deleted = 0;

class CountedMediaEngine : public MediaEngine {
 public:
  CountedMediaEngine() { ++g_made; }
  ~CountedMediaEngine() override { ++g_deleted; }
  int startVideoRenderer(uint32_t) override { return 0; }
  int requestSwitchVideoStream(uint32_t, int) override { return 0; }
  int setActualSendBitrate(int, int) override { return 0; }
};

MediaEngine* makeCounted(CallContext&) { return new CountedMediaEngine(); }

TEST_F(ChatEngineAdapterTest, SharedMediaEngineLivesWhileReferenced) {
  g_made = g_deleted = 0;
  SharedMediaEngine shared(&makeCounted);
  shared.addRef(*call);
  shared.addRef(*call);
  EXPECT_EQ(g_made, 1);
  shared.delRef();
  EXPECT_NE(shared.get(), nullptr);
  shared.delRef();
  EXPECT_EQ(shared.get(), nullptr);
  EXPECT_EQ(g_deleted, 1);
  shared.delRef();  // unmatched
  EXPECT_EQ(shared.refCount(), 0);
  shared.addRef(*call);
  EXPECT_EQ(shared.refCount(), 1);
  EXPECT_EQ(g_made, 2);
  shared.reset();
  EXPECT_EQ(g_deleted, 2);
  EXPECT_EQ(shared.refCount(), 0);
}

TEST_F(ChatEngineAdapterTest, SharedMediaEngineMakesTheAdapter) {
  SharedMediaEngine shared;
  shared.addRef(*call);
  ASSERT_NE(shared.get(), nullptr);
  EXPECT_EQ(media.count("init(ptr)"), 1u);
  EXPECT_NE(shared.get()->videoPacketFilter(), nullptr);
  shared.delRef();
  EXPECT_TRUE(media.released());
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
