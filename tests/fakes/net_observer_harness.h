// A call for network observer tests: the engine's call context in a running
// call with a network type the test chooses, a peer manager, the recording
// media adapter and a recording call manager whose reporter keeps what the
// observer hands it. The observer itself is the real one of either kind;
// time is the engine's drivable steady clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/rtc/call/call_reporter.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "tests/fakes/call_manager_harness.h"
#include "tests/fakes/recording_call_manager.h"

namespace kovra {
namespace fakes {

// Keeps the network observer's texts and records (uri 1021, 1022, 1023).
class RecordingNetObReporter : public TableReporter {
 public:
  RecordingNetObReporter() : TableReporter(0) {}
  int reportNetObEvent2(std::string&& text) override {
    events2.push_back(text);
    return rtc::CallReporter::reportNetObEvent2(std::move(text));
  }
  int reportNetObEvent3(const std::string& text) override {
    events3.push_back(text);
    return rtc::CallReporter::reportNetObEvent3(text);
  }
  int reportNetObEvent4(const std::string& text) override {
    events4.push_back(text);
    return rtc::CallReporter::reportNetObEvent4(text);
  }
  std::vector<std::string> events2;
  std::vector<std::string> events3;
  std::vector<std::string> events4;
};

class NetObserverHarness {
 public:
  // uid: the local user; networkType: what the network monitor reports
  // (-1: no monitor, as before the engine service starts).
  explicit NetObserverHarness(uint32_t uid = 7, int networkType = 2, int profile = 0,
                              int role = 1) {
    h.params().misc.channelProfile.set(profile);
    if (networkType >= 0) {
      rtc::protocol::CmdStartService start;
      start.dataDir = h.dataDir.path();
      start.pluginDir = h.dataDir.path();
      h.context->startService(start);
      setNetworkType(networkType);
    }
    h.startCall(uid);
    if (profile == 1) h.call->onClientRoleChanged(role);
    rtc::PeerManager::Hooks hooks;
    hooks.clock = [this] { return h.now; };
    hooks.callJoined = [] { return true; };
    peers.reset(new rtc::PeerManager(h.call->signals(), h.call->parameters(), std::move(hooks)));
    manager.reporter = &reporter;
    h.call->attachCallSession(&manager, &h.media, peers.get());
    h.call->setConnected(true);
  }
  ~NetObserverHarness() {
    h.call->attachCallSession(nullptr, nullptr, nullptr);
    peers.reset();
    if (h.context->networkMonitor() != nullptr) h.context->stopService();
  }

  void setNetworkType(int type) {
    commons::network::network_info_t info;
    info.network_type = type;
    h.context->networkMonitor()->onNetworkChange(std::move(info));
  }
  rtc::CallParameterCollection& params() { return h.params(); }
  rtc::CallContext::SignalCollection& signals() { return h.signals(); }
  rtc::CallContext& call() { return *h.call; }

  // A remote user the peer manager knows (its first audio packet).
  void addPeer(uint32_t uid) {
    rtc::audio_packet_t packet;
    packet.uid = uid;
    packet.seq = 1;
    packet.voiced = 1;
    packet.payload = "a";
    packet.receiveTs = h.now;
    peers->onFilterAudioPacket(packet);
  }

  // The network quality events the application got, as "uid:tx:rx".
  std::vector<std::string> qualityEvents() {
    std::vector<std::string> out;
    for (const std::string& line : h.delivered()) {
      const std::string prefix = "onNetworkQuality(";
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      std::string body = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      for (char& c : body)
        if (c == ',') c = ':';
      out.push_back(body);
    }
    return out;
  }

  CallManagerHarness h;
  std::unique_ptr<rtc::PeerManager> peers;
  RecordingCallManager manager;
  RecordingNetObReporter reporter;
};

}  // namespace fakes
}  // namespace kovra
