// The call's signal collection: every member carries its arguments to its
// receivers, receivers run in connection order, and a destroyed receiver is
// cut off from every member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/commons/sigslot.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/transport/zel_report_packets.h"
#include "engine/transport/zelk_client.h"
#include "tests/fakes/idle_rtc_engine.h"

namespace kovra {
namespace rtc {
namespace {

// Records what a signal delivers as text, so that a test can compare a whole sequence of calls at
// once. Receivers in a test write to one shared log, which makes the order between them visible.
// Deriving from has_slots is what lets a signal connect to the object and what cuts the
// connections when it is destroyed. The log is borrowed, so tests declare it before their
// receivers and it outlives them.
struct Receiver : sigslot::has_slots<> {
  explicit Receiver(std::vector<std::string>* log, std::string name)
      : log(log), name(std::move(name)) {}
  void onRole(int32_t oldRole, int32_t newRole) {
    log->push_back(name + ":" + std::to_string(oldRole) + "->" + std::to_string(newRole));
  }
  void onJoined(uint32_t uid, int32_t elapsed) {
    log->push_back(name + ":joined " + std::to_string(uid) + "," + std::to_string(elapsed));
  }
  std::vector<std::string>* log;
  std::string name;
};

// Sets up a real call context over an idle engine, because the signals under test are reached
// through the call. No channel is joined and no engine event is awaited; the tests emit the
// signals themselves.
class CallSignalCollectionTest : public ::testing::Test {
 protected:
  CallSignalCollectionTest() {
    RtcEngineContextEx c;
    c.appId = "app";
    c.deviceId = "test-device";
    // The context has to exist first, since the call takes a reference to it.
    context = std::make_unique<RtcContext>(engine, c);
    // The fixture keeps a plain pointer and never deletes it. The call is handed to the context on
    // the next line, and tests use the pointer while that context is alive.
    call = new CallContext(*context, "", CallContext::SessionParts());
    context->resetTaskContext(call);
  }
  // Declared ahead of the context, which is built on it, so that the context is destroyed first
  // and never outlives its engine.
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;
};

TEST_F(CallSignalCollectionTest, ReceiversRunInConnectionOrderAndOnlyWhileConnected) {
  std::vector<std::string> log;
  auto& s = call->signals();
  // Emitting with no receiver is allowed and leaves no trace: the log checked below holds nothing
  // for 1->2, so receivers that connect later are not sent earlier events.
  s.clientRoleChanged.emit(1, 2);  // nobody listens yet
  Receiver peerManager(&log, "peers");
  Receiver callManager(&log, "calls");
  // The order of these two connects decides the order of the calls. Swapping them would put
  // "calls" ahead of "peers" in the log.
  s.clientRoleChanged.connect(&peerManager, &Receiver::onRole);
  s.clientRoleChanged.connect(&callManager, &Receiver::onRole);
  s.clientRoleChanged.emit(2, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"peers:2->1", "calls:2->1"}));
}

TEST_F(CallSignalCollectionTest, ADestroyedReceiverIsCutOffFromEveryMember) {
  std::vector<std::string> log;
  auto& s = call->signals();
  Receiver stays(&log, "stays");
  {
    // Destroyed at the end of the block without disconnecting by hand; its base class has to
    // remove it from both signals it joined.
    Receiver goes(&log, "goes");
    s.clientRoleChanged.connect(&goes, &Receiver::onRole);
    s.userJoined.connect(&goes, &Receiver::onJoined);
    // Connected after the receiver that goes away, so removing the first entry of userJoined must
    // leave the one behind it in place.
    s.userJoined.connect(&stays, &Receiver::onJoined);
  }
  // Its sole receiver is gone, so this emit must reach nobody. A connection left behind would call
  // into a destroyed object.
  s.clientRoleChanged.emit(1, 2);
  s.userJoined.emit(9, 300);
  EXPECT_EQ(log, (std::vector<std::string>{"stays:joined 9,300"}));
}

TEST_F(CallSignalCollectionTest, EveryMemberCarriesItsArguments) {
  auto& s = call->signals();
  // One receiver serves all signals and notes names in order of arrival.
  struct Counter : sigslot::has_slots<> {
    std::vector<std::string> seen;
  } r;
  // Makes a receiver function for any signature: auto&&... accepts whatever the signal passes and
  // drops it, and the signal's name is noted instead. The name is captured by value because mark
  // has returned by the time the function runs, while r is captured by reference and outlives the
  // emits.
  auto mark = [&r](const char* name) { return [&r, name](auto&&...) { r.seen.push_back(name); }; };
  // All signals are connected before the first is emitted. If one emit also set off another
  // signal, an extra name would appear in the log.
  s.joinChannel.connect(&r, mark("joinChannel"));
  s.refreshZelList.connect(&r, mark("refreshZelList"));
  s.zelkEvent.connect(&r, mark("zelkEvent"));
  s.zelEvent.connect(&r, mark("zelEvent"));
  s.findZel.connect(&r, mark("findZel"));
  s.leaveChannel.connect(&r, mark("leaveChannel"));
  s.joinedChannel.connect(&r, mark("joinedChannel"));
  s.userJoined.connect(&r, mark("userJoined"));
  s.userOffline.connect(&r, mark("userOffline"));
  s.userMuteAudio.connect(&r, mark("userMuteAudio"));
  s.userMuteVideo.connect(&r, mark("userMuteVideo"));
  s.userEnableVideo.connect(&r, mark("userEnableVideo"));
  s.signalStrength.connect(&r, mark("signalStrength"));
  s.audioListenerStat.connect(&r, mark("audioListenerStat"));
  s.videoListenerStat.connect(&r, mark("videoListenerStat"));
  s.listenerJitter.connect(&r, mark("listenerJitter"));
  s.streamListenerStat.connect(&r, mark("streamListenerStat"));
  s.audioStat.connect(&r, mark("audioStat"));
  s.videoStat.connect(&r, mark("videoStat"));
  s.zelQosStat.connect(&r, mark("zelQosStat"));
  s.speakerStat.connect(&r, mark("speakerStat"));
  s.presenterStat.connect(&r, mark("presenterStat"));
  s.networkChanged.connect(&r, mark("networkChanged"));
  s.firstVideoFrame.connect(&r, mark("firstVideoFrame"));
  s.remoteFirstVideoFrameDecoded.connect(&r, mark("remoteFirstVideoFrameDecoded"));
  s.switchVideoStream.connect(&r, mark("switchVideoStream"));
  s.switchVideoStreamReport.connect(&r, mark("switchVideoStreamReport"));
  s.enableVideo.connect(&r, mark("enableVideo"));
  s.clientRoleChanged.connect(&r, mark("clientRoleChanged"));
  s.openP2P.connect(&r, mark("openP2P"));
  s.joinIce.connect(&r, mark("joinIce"));
  s.startStun.connect(&r, mark("startStun"));
  s.succStun.connect(&r, mark("succStun"));
  s.sendDataBeginning.connect(&r, mark("sendDataBeginning"));
  s.p2pSwitch.connect(&r, mark("p2pSwitch"));
  s.p2pStunStat.connect(&r, mark("p2pStunStat"));
  s.collectInboundPerfCounters.connect(&r, mark("collectInboundPerfCounters"));
  s.collectOutboundPerfCounters.connect(&r, mark("collectOutboundPerfCounters"));
  s.doneReportCounters.connect(&r, mark("doneReportCounters"));
  s.endpointQuality.connect(&r, mark("endpointQuality"));
  s.webSdkPeerJoined.connect(&r, mark("webSdkPeerJoined"));
  s.streamMessageError.connect(&r, mark("streamMessageError"));
  s.playStreaming.connect(&r, mark("playStreaming"));

  // The receivers drop their arguments, so the contents of these objects do not matter. What the
  // emits below pin down is the number and types of the arguments, which the compiler checks
  // against each signal.
  protocol::simple_receive_stat_data stat;
  commons::perf_counter_data perf;
  // The emits keep the order of the connects above and of the expected names below. A new signal
  // needs an entry at the same place in all three, and a higher count at the end.
  s.joinChannel.emit(protocol::CmdJoinChannel());
  s.refreshZelList.emit();
  s.zelkEvent.emit(signal::ZelkEventData());
  s.zelEvent.emit(signal::ZelEventData());
  s.findZel.emit();
  s.leaveChannel.emit();
  s.joinedChannel.emit(0);
  s.userJoined.emit(1, 2);
  s.userOffline.emit(1, 0);
  s.userMuteAudio.emit(1, true);
  s.userMuteVideo.emit(1, true);
  s.userEnableVideo.emit(1, false);
  s.signalStrength.emit(3);
  s.audioListenerStat.emit(1, stat);
  s.videoListenerStat.emit(1, stat);
  s.listenerJitter.emit(1, 2, 3);
  s.streamListenerStat.emit(1, 4, stat);
  s.audioStat.emit(protocol::PAudioReport_v4(), signal::AudioReportData2());
  s.videoStat.emit(protocol::PVideoStats());
  s.zelQosStat.emit(0, signal::ZelQosData());
  s.speakerStat.emit(0, protocol::PSpeakerReport());
  s.presenterStat.emit(1, protocol::PPresenterReport());
  s.networkChanged.emit(false, 1, 2);
  s.firstVideoFrame.emit(true, 0, 640, 480, 10);
  s.remoteFirstVideoFrameDecoded.emit(1, 640, 480, 10);
  s.switchVideoStream.emit(1, 0);
  s.switchVideoStreamReport.emit(1, 2, 3, 4, 5, 6);
  s.enableVideo.emit(true);
  s.clientRoleChanged.emit(2, 1);
  s.openP2P.emit();
  s.joinIce.emit(1, 2, CallContext::SignalCollection::AddressMap(),
                 std::vector<commons::address_info_v2>());
  s.startStun.emit(1, 2, 3);
  s.succStun.emit(1, 2, 3, 4, "127.0.0.1");
  s.sendDataBeginning.emit(1, 2, 3, 4, 5);
  s.p2pSwitch.emit(1);
  s.p2pStunStat.emit(1, "a", "b", "c", "d", "e", "f");
  s.collectInboundPerfCounters.emit(perf);
  s.collectOutboundPerfCounters.emit(perf);
  s.doneReportCounters.emit();
  s.endpointQuality.emit(signal::EndpointQualityData());
  s.webSdkPeerJoined.emit(1);
  s.streamMessageError.emit(signal::DataStreamEventData());
  s.playStreaming.emit(true);

  const std::vector<std::string> expected = {
      "joinChannel", "refreshZelList", "zelkEvent", "zelEvent", "findZel", "leaveChannel",
      "joinedChannel", "userJoined", "userOffline", "userMuteAudio", "userMuteVideo",
      "userEnableVideo", "signalStrength", "audioListenerStat", "videoListenerStat",
      "listenerJitter", "streamListenerStat", "audioStat", "videoStat", "zelQosStat",
      "speakerStat", "presenterStat", "networkChanged", "firstVideoFrame",
      "remoteFirstVideoFrameDecoded", "switchVideoStream", "switchVideoStreamReport",
      "enableVideo", "clientRoleChanged", "openP2P", "joinIce", "startStun", "succStun",
      "sendDataBeginning", "p2pSwitch", "p2pStunStat", "collectInboundPerfCounters",
      "collectOutboundPerfCounters", "doneReportCounters", "endpointQuality",
      "webSdkPeerJoined", "streamMessageError", "playStreaming"};
  EXPECT_EQ(expected.size(), 43u);
  // Comparing whole vectors checks order and length together, so a signal that stays silent, fires
  // twice or reaches the wrong function fails here.
  EXPECT_EQ(r.seen, expected);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
