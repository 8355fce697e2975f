// The bench of the media engine adapter tests: an engine context with its
// call context and a recording application handler, the recording media
// engine installed behind the media engine binding, a recording call manager
// and a peer manager that a test attaches to the call, and the means to run
// the engine loop's queued tasks and to collect what reached the
// application.
#pragma once

#include <event2/event.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_reporter.h"
#include "engine/rtc/media/chat_engine.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "engine/rtc/media/media_engine_context.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_manager.h"
#include "tests/fakes/recording_chat_engine.h"
#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace rtc {
namespace testing_support {

using Calls = std::vector<std::string>;

// The product table with the recording media engine's entries in place.
inline ChatEngineEntries recordingEntries() {
  ChatEngineEntries entries = ChatEngineEntries::product();
  entries.createChatEngine = &fakes::RecordingChatEngine::create;
  entries.findChatEngineProfile = &fakes::RecordingChatEngine::findProfile;
  entries.userManagerPendingView = &fakes::RecordingChatEngine::pendingView;
  entries.userManagerClearUserViews = &fakes::RecordingChatEngine::clearViews;
  entries.userManagerBindUserView = &fakes::RecordingChatEngine::bindView;
  entries.registerVideoRenderFactory = &fakes::RecordingChatEngine::registerRenderFactory;
  entries.registerAudioFrameObserver = &fakes::RecordingChatEngine::registerAudioObserver;
  entries.registerVideoFrameObserver = &fakes::RecordingChatEngine::registerVideoObserver;
  return entries;
}

// A reporter with a counter table of the given length that records device
// reports and the thread they came on.
class CountingReporter : public CallReporter {
 public:
  explicit CountingReporter(size_t slots) { counters_.assign(slots, 0); }
  int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats&) override { return 0; }
  int sendExternalPimloCounters(const protocol::CmdReportPimloCounters&) override { return 0; }
  int sendDeviceStatChange(int type, int state) override {
    deviceReports.push_back(std::to_string(type) + ":" + std::to_string(state));
    threads.push_back(std::this_thread::get_id());
    return 0;
  }
  std::vector<std::string> deviceReports;
  std::vector<std::thread::id> threads;
};

// An outer filter (packet observer or encryption) that records the packets
// it sees and the threads it ran on, and drops them when told to.
class RecordingOuterFilter : public AudioPacketFilter, public VideoPacketFilter {
 public:
  int onFilterAudioPacket(audio_packet_t& packet) override {
    std::lock_guard<std::mutex> guard(mutex);
    audio.push_back(packet.payload);
    threads.push_back(std::this_thread::get_id());
    return result;
  }
  int onFilterVideoPacket(video_packet_t& packet) override {
    std::lock_guard<std::mutex> guard(mutex);
    video.push_back(packet.payload);
    threads.push_back(std::this_thread::get_id());
    return result;
  }
  size_t seen() {
    std::lock_guard<std::mutex> guard(mutex);
    return audio.size() + video.size();
  }
  std::mutex mutex;
  std::vector<std::string> audio;
  std::vector<std::string> video;
  std::vector<std::thread::id> threads;
  int result = 0;
};

class ChatEngineBench : public ::testing::Test {
 protected:
  ChatEngineBench() {
    ChatEngineLib::setEntriesForTesting(recordingEntries());
    chatEngineLib.initialize();
    fakes::RecordingChatEngine::install(&media);
    fakes::RecordingChatEngine::clearEntryCalls();
    RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.isExHandler = true;
    c.appId = "app";
    c.deviceId = "test-device";
    context = std::make_unique<RtcContext>(engine, c);
    context->setMediaEngineContext(IMediaEngineContext::create());
    call = new CallContext(*context, "", CallContext::SessionParts());
    context->resetTaskContext(call);
    // A custom video profile so that the profile's options are known.
    context->setVideoProfileEx(320, 240, 15, 200);
    call->parameters().video.profile.set(-1, false);
  }

  ~ChatEngineBench() override {
    adapter.reset();
    if (call != nullptr) call->attachCallSession(nullptr, nullptr, nullptr);
    peers.reset();
    fakes::RecordingChatEngine::install(nullptr);
    ChatEngineLib::setEntriesForTesting(ChatEngineEntries::product());
    context->notification.stopAsyncHandler(true);
    context.reset();
  }

  void makeAdapter() { adapter = std::make_unique<che::ChatEngine>(*call); }

  // A call manager and a peer manager attached to the call (not owned by it).
  void attachCall(bool withPeers = true) {
    if (withPeers) {
      PeerManager::Hooks hooks;
      hooks.callJoined = [] { return true; };
      peers = std::make_unique<PeerManager>(call->signals(), call->parameters(), hooks);
    }
    manager.reporter = &reporter;
    call->attachCallSession(&manager, adapter.get(), peers.get());
  }

  // Brings a remote user into the peer table (userJoined fires).
  void addPeer(uint32_t uid) { ASSERT_NE(peers->peerForPacket(uid, true), nullptr); }

  // Runs what is queued on the engine loop (the adapter's audio and video
  // queues).
  void drain() {
    for (int i = 0; i < 8; ++i) event_base_loop(context->eventLoop.base(), EVLOOP_NONBLOCK);
  }

  // Everything the application received so far, in order.
  Calls delivered() {
    static const char kMarker[] = "rtc.test.marker";
    const std::string markerLine = "onApiCallExecuted(\"rtc.test.marker\",0)";
    context->notification.onApiCallExecuted(kMarker, 0);
    EXPECT_TRUE(fakes::wait_until([&] {
      Calls c = handler.calls();
      return !c.empty() && c.back() == markerLine;
    }));
    Calls c = handler.calls();
    handler.clear();
    Calls out;
    for (auto& line : c)
      if (line != markerLine) out.push_back(line);
    return out;
  }

  // Sets parameters the way the application does (through the registry).
  void setParameters(const std::string& json) {
    context->parameters.onSetParameters(json.c_str(), false, true);
  }

  fakes::RecordingRtcEventHandler handler{false};
  fakes::IdleRtcEngine engine;
  fakes::RecordingChatEngine media;
  fakes::RecordingCallManager manager;
  CountingReporter reporter{120};
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;  // owned by the context
  std::unique_ptr<PeerManager> peers;
  std::unique_ptr<che::ChatEngine> adapter;
};

}  // namespace testing_support
}  // namespace rtc
}  // namespace kovra
