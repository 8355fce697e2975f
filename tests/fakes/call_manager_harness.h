// A call for call manager tests: an engine context whose notification
// delivers to a recording handler, the engine's call context in a running
// call, a peer manager on a driven clock, the recording media adapter, and a
// call manager whose links, peer-to-peer path and network observer are the
// recording stand-ins (whichever the test asks for).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_reporter.h"
#include "engine/rtc/call/call_manager_impl.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_links.h"
#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace fakes {

// A call reporter that only keeps its counter table.
class TableReporter : public rtc::CallReporter {
 public:
  explicit TableReporter(size_t slots) { counters_.assign(slots, -1); }
  int sendWebAgentVideoStats(const rtc::protocol::CmdWebAgentVideoStats&) override { return 0; }
  int sendExternalPimloCounters(const rtc::protocol::CmdReportPimloCounters&) override {
    return 0;
  }
};

class CallManagerHarness {
 public:
  using Calls = std::vector<std::string>;

  CallManagerHarness() {
    rtc::RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.isExHandler = true;
    c.appId = "app";
    c.deviceId = "test-device";
    context = std::make_unique<rtc::RtcContext>(engine, c);
    // The call manager, peer manager and media adapter are the ones make()
    // puts in place, so the call context makes none of its own.
    call = new rtc::CallContext(*context, "", rtc::CallContext::SessionParts());
    context->resetTaskContext(call);
    if (dataDir.valid()) {
      context->dataDir = dataDir.path();
      context->cacheManager.initialize();
    }
  }
  ~CallManagerHarness() {
    manager.reset();
    call->attachCallSession(nullptr, nullptr, nullptr);
    peers.reset();
    context->notification.stopAsyncHandler(true);
    context.reset();
  }

  rtc::CallParameterCollection& params() { return call->parameters(); }
  rtc::CallContext::SignalCollection& signals() { return call->signals(); }

  // Starts the call in the call context (the parameters set before count).
  void startCall(uint32_t uid = 7) {
    rtc::protocol::CmdJoinChannel cmd;
    cmd.channelKey = "key";
    cmd.channelName = "room";
    cmd.uid = uid;
    cmd.requestTs = commons::steady_ms();
    call->startCall(cmd);
  }

  // The peer manager, then the call manager with the stand-ins asked for.
  rtc::CallManagerImpl& make(bool withLinks = true, bool withP2P = false,
                             bool withNetObserver = false) {
    rtc::PeerManager::Hooks hooks;
    hooks.clock = [this] { return now; };
    hooks.callJoined = [] { return true; };
    peers.reset(new rtc::PeerManager(call->signals(), call->parameters(), std::move(hooks)));
    call->attachCallSession(nullptr, &media, peers.get());

    rtc::CallManagerImpl::Parts parts;
    if (withLinks)
      parts.linkController = [this](rtc::CallContext&) {
        auto owned = std::make_unique<RecordingLinkController>();
        links = owned.get();
        return std::unique_ptr<rtc::CallLinkController>(std::move(owned));
      };
    if (withP2P)
      parts.p2pPath = [this](rtc::CallContext&, int index) {
        p2pIndex = index;
        auto owned = std::make_unique<RecordingP2PPath>();
        p2p = owned.get();
        return std::unique_ptr<rtc::CallP2PPath>(std::move(owned));
      };
    if (withNetObserver)
      parts.netObserver = [this](rtc::CallContext&,
                                 bool broadcasting) -> rtc::netob::INetObserver* {
        netObserverKinds.push_back(broadcasting);
        return &netObserver;
      };
    if (reporterSlots > 0)
      parts.callReporter = [this](rtc::CallContext&) {
        auto owned = std::make_unique<TableReporter>(reporterSlots);
        reporter = owned.get();
        return std::unique_ptr<rtc::CallReporter>(std::move(owned));
      };
    parts.sleep = [this](uint32_t ms) { sleeps.push_back(ms); };
    manager.reset(new rtc::CallManagerImpl(*call, std::move(parts)));
    call->attachCallSession(manager.get(), &media, peers.get());
    return *manager;
  }

  // Makes the uid a known peer (its first audio packet through the chain).
  void addPeer(uint32_t uid) {
    rtc::audio_packet_t packet;
    packet.uid = uid;
    packet.seq = 1;
    packet.voiced = 1;
    packet.payload = "a";
    packet.receiveTs = now;
    manager->onRecvAudioPacket(packet);
  }

  // Everything the application was told so far, in order (the marker shows
  // that nothing raised before it is still on the way).
  Calls delivered() {
    static const char kMarker[] = "rtc.test.marker";
    const std::string markerLine = "onApiCallExecuted(\"rtc.test.marker\",0)";
    context->notification.onApiCallExecuted(kMarker, 0);
    wait_until([&] {
      Calls c = handler.calls();
      return !c.empty() && c.back() == markerLine;
    });
    Calls out;
    for (auto& line : handler.calls())
      if (line != markerLine) out.push_back(line);
    handler.clear();
    return out;
  }
  // Delivered lines that start with the prefix.
  static size_t count(const Calls& calls, const std::string& prefix) {
    size_t n = 0;
    for (const auto& c : calls) n += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
  }

  scratch_dir dataDir;
  RecordingRtcEventHandler handler;
  IdleRtcEngine engine;
  std::unique_ptr<rtc::RtcContext> context;
  rtc::CallContext* call = nullptr;  // owned by the context
  std::unique_ptr<rtc::PeerManager> peers;
  RecordingMediaAdapter media;
  RecordingNetObserver netObserver;
  std::unique_ptr<rtc::CallManagerImpl> manager;
  RecordingLinkController* links = nullptr;  // owned by the manager
  RecordingP2PPath* p2p = nullptr;           // owned by the manager
  size_t reporterSlots = 0;                  // 0: the call is not reported
  TableReporter* reporter = nullptr;         // owned by the manager
  int p2pIndex = -1;
  std::vector<bool> netObserverKinds;
  std::vector<uint32_t> sleeps;
  uint64_t now = 1000000;  // the peer manager's clock
};

}  // namespace fakes
}  // namespace kovra
