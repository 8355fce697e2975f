// The call context: call control with its refusals, the per-call objects and
// their order, the parameter checks, the channel profile and client role
// settings, the default parameter handler, the configuration file, the SEI
// source and the reference-counted media engine.
#include "engine/rtc/call/call_context.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/commons/net/port_allocator.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/commons/zip.h"
#include "engine/services/cache_items_types.h"
#include "engine/services/deployment.h"
#include "engine/services/policy/policy_service.h"
#include "engine/rtc/media/sei_encoder.h"
#include "tests/engine/rtc/media/chat_engine_test_support.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_links.h"
#include "tests/fakes/recording_call_manager.h"
#include "tests/fakes/recording_chat_engine.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace rtc {
namespace {

using Calls = std::vector<std::string>;

// An application handler that can hand the engine SEI bytes of its own.
class SeiHandler : public fakes::RecordingRtcEventHandler {
 public:
  // Declines while sei is empty, which is how the tests leave the choice to the call context.
  // Otherwise it lends the string's own buffer, so the pointer is good only until sei is changed
  // or cleared.
  bool onCustomizedSei(const void** content, int* length) override {
    if (sei.empty()) return false;
    *content = sei.data();
    *length = static_cast<int>(sei.size());
    return true;
  }
  std::string sei;
};

// A call manager that writes its life and the call's state into a shared log.
class LoggingCallManager : public fakes::RecordingCallManager {
 public:
  // Looks for the peer manager while the call manager is being made, so the text "(peers known)"
  // records that the call context already exposes it at that moment. Swapping the two steps would
  // change the logged line.
  LoggingCallManager(CallContext& call, std::vector<std::string>& log) : call_(call), log_(log) {
    log_.push_back(call.peerManager() != nullptr ? "make cm (peers known)" : "make cm");
  }
  ~LoggingCallManager() override { log_.push_back("delete cm"); }
  int joinChannel(const protocol::CmdJoinChannel& cmd) override {
    log_.push_back("join " + cmd.channelName);
    return joinResult;
  }
  // The mode is read while the leave is running. A call context that went idle before telling its
  // call manager would therefore log another number than the 1 the tests expect.
  int leaveChannel(const protocol::CmdLeaveChannel&) override {
    log_.push_back("leave in mode " + std::to_string(call_.callMode()));
    return leaveResult;
  }
  int startEchoTest() override {
    log_.push_back("echo start");
    return 0;
  }
  int stopEchoTest() override {
    log_.push_back("echo stop in mode " + std::to_string(call_.callMode()));
    return 0;
  }
  int joinResult = 0;
  int leaveResult = 0;

 private:
  CallContext& call_;
  // Held by reference and written to from the destructor, so the log has to outlive the call
  // manager.
  std::vector<std::string>& log_;
};

// A real PeerManager with default hooks that adds only the log lines. "make pm" is written once
// the base is built and "delete pm" before the base is torn down.
class LoggingPeerManager : public PeerManager {
 public:
  LoggingPeerManager(CallContext& call, std::vector<std::string>& log)
      : PeerManager(call.signals(), call.parameters(), Hooks()), log_(log) {
    log_.push_back("make pm");
  }
  ~LoggingPeerManager() override { log_.push_back("delete pm"); }

 private:
  std::vector<std::string>& log_;
};

// Records the stream switches and role changes the call fires, and whether
// API-call reports were held back while a role changed.
struct SwitchLog : sigslot::has_slots<> {
  void onSwitch(uint32_t uid, int32_t type) { switches.emplace_back(uid, type); }
  // The quiet flag is sampled inside the signal, so quiet[i] tells whether reports were held back
  // at the moment roles[i] was announced. Reading it after the change would miss a hold that has
  // already ended.
  void onRole(int32_t oldRole, int32_t newRole) {
    roles.emplace_back(oldRole, newRole);
    if (notification != nullptr) quiet.push_back(notification->isQuiet());
  }
  std::vector<std::pair<uint32_t, int32_t>> switches;
  std::vector<std::pair<int32_t, int32_t>> roles;
  // Optional: while it is null, role changes are recorded and quiet stays empty.
  RtcEngineNotification* notification = nullptr;
  std::vector<bool> quiet;
};

class CallContextTest : public ::testing::Test {
 protected:
  // The context has to be destroyed by hand. Members die in reverse order of declaration, so media
  // and session, declared after context, would otherwise be gone while the call's managers still
  // write to them. A test that already reset the context skips this.
  ~CallContextTest() override {
    if (context) {
      context->notification.stopAsyncHandler(true);
      context.reset();
    }
  }

  // The engine context and its call context, whose call manager and peer
  // manager log into `session` and whose media adapter is the recording
  // stand-in.
  void make(const std::string& configDir = "", const char* appId = "abcdefgh") {
    RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.isExHandler = true;
    c.appId = appId;
    c.deviceId = "test-device";
    context = std::make_unique<RtcContext>(engine, c);
    // The engine context exists here and the call context does not, so a test can prepare state,
    // such as a cached policy, that the CallContext constructor will read.
    if (beforeCall) beforeCall();
    CallContext::SessionParts parts;
    // Both factories capture the fixture and run when the call context asks for a manager, not
    // while the parts are filled in.
    parts.peerManager = [this](CallContext& call) {
      return std::unique_ptr<PeerManager>(new LoggingPeerManager(call, session));
    };
    parts.callManager = [this](CallContext& call) {
      auto made = std::make_unique<LoggingCallManager>(call, session);
      // The results are copied when the manager is made, so a test sets joinResult and leaveResult
      // before it starts the call. Later changes to the fixture fields do not reach a manager that
      // already exists.
      made->joinResult = joinResult;
      made->leaveResult = leaveResult;
      // Kept as a plain pointer for the tests to look through; it dangles once the call has ended
      // and the manager is deleted.
      manager = made.get();
      return std::unique_ptr<CallManager>(std::move(made));
    };
    // The engine context takes ownership through resetTaskContext, so resetting context also ends
    // the life of call.
    call = new CallContext(*context, configDir, std::move(parts));
    context->resetTaskContext(call);
    call->attachCallSession(nullptr, &media, nullptr);
  }

  // Runs between making the engine context and the call context.
  std::function<void()> beforeCall;

  // A command that startCall accepts as it stands. Refusal tests spoil one field of it, so the
  // error they see can come only from that field.
  protocol::CmdJoinChannel joinCommand(uint32_t uid = 7) {
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "key";
    cmd.channelName = "room";
    cmd.info = "info";
    cmd.uid = uid;
    cmd.requestTs = commons::steady_ms();
    return cmd;
  }

  // The result of one parameter handler for a JSON value text.
  static int set(IRtcParameter& handler, const std::string& key, const char* json) {
    // Calls the handler directly instead of going through the registry's onSetParameters, so the
    // handler's own result code comes back. The parsed value is freed right after, so it is valid
    // only during the call.
    cJSON* value = cJSON_Parse(json);
    const int result = handler.onSetParameter(key, value);
    cJSON_Delete(value);
    return result;
  }

  // Everything the application was told so far, in order.
  Calls delivered() {
    // Callbacks arrive asynchronously, so a marker report is sent last and awaited. Because
    // deliveries keep their order, everything raised earlier has arrived once the marker is the
    // newest line. The marker is then filtered out and the recorder cleared, so each call returns
    // only what came since the previous one.
    static const char kMarker[] = "rtc.test.marker";
    // Must match the recorder's text for the marker call exactly, or the wait below never sees it.
    const std::string markerLine = "onApiCallExecuted(\"rtc.test.marker\",0)";
    context->notification.onApiCallExecuted(kMarker, 0);
    EXPECT_TRUE(fakes::wait_until([&] {
      Calls c = handler.calls();
      return !c.empty() && c.back() == markerLine;
    }));
    Calls out;
    for (auto& line : handler.calls())
      if (line != markerLine) out.push_back(line);
    handler.clear();
    return out;
  }

  CallParameterCollection& params() { return call->parameters(); }

  SeiHandler handler;
  fakes::IdleRtcEngine engine;
  // Declared after handler and engine, which it points to and which therefore outlive it.
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;  // owned by the context
  fakes::RecordingMediaAdapter media;
  std::vector<std::string> session;
  LoggingCallManager* manager = nullptr;  // owned by the call context
  int joinResult = 0;
  int leaveResult = 0;
};

// ------------------------------------------------------------ call control

TEST_F(CallContextTest, RefusedCallControlRaisesItsErrorAndKeepsTheMode) {
  // The return value is the negated code of the error callback: a join without a key returns -101
  // and raises onError(101).
  struct Case {
    const char* name;
    std::function<void(CallContext&)> before;  // brings the call into its state
    // Takes the command by reference so that a case can spoil it just before the call.
    std::function<int(CallContext&, protocol::CmdJoinChannel&)> act;
    int expected;
    const char* error;
  };
  auto startEcho = [](CallContext& c) { c.startEchoTest(); };
  const Case cases[] = {
      {"join during an echo test", startEcho,
       [](CallContext& c, protocol::CmdJoinChannel& cmd) { return c.startCall(cmd); }, -17,
       "onError(17,null)"},
      {"join without a key", nullptr,
       [](CallContext& c, protocol::CmdJoinChannel& cmd) {
         cmd.channelKey.clear();
         return c.startCall(cmd);
       },
       -101, "onError(101,null)"},
      {"join without a channel", nullptr,
       [](CallContext& c, protocol::CmdJoinChannel& cmd) {
         cmd.channelName.clear();
         return c.startCall(cmd);
       },
       -102, "onError(102,null)"},
      {"leave while idle", nullptr,
       [](CallContext& c, protocol::CmdJoinChannel&) {
         return c.stopCall(protocol::CmdLeaveChannel());
       },
       -18, "onError(18,null)"},
      {"leave during an echo test", startEcho,
       [](CallContext& c, protocol::CmdJoinChannel&) {
         // Leaving needs a running call, so an echo test gets the same refusal as the idle state
         // and has to be ended with stopEchoTest.
         return c.stopCall(protocol::CmdLeaveChannel());
       },
       -18, "onError(18,null)"},
      {"echo test during an echo test", startEcho,
       [](CallContext& c, protocol::CmdJoinChannel&) { return c.startEchoTest(); }, -5,
       "onError(5,null)"},
      {"echo test stopped while idle", nullptr,
       [](CallContext& c, protocol::CmdJoinChannel&) { return c.stopEchoTest(); }, -5,
       "onError(5,null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh context for each case, so that the state one case sets up, such as a running echo
    // test, does not carry over to the next.
    make();
    if (c.before) c.before(*call);
    const int mode = call->callMode();
    // Throws away what the setup step itself reported, so the comparison after the act sees only
    // the refusal.
    delivered();
    protocol::CmdJoinChannel cmd = joinCommand();
    EXPECT_EQ(c.act(*call, cmd), c.expected);
    EXPECT_EQ(call->callMode(), mode);
    // Compares the whole list: the error has to be raised exactly once and with no other callback
    // beside it.
    EXPECT_EQ(delivered(), Calls{c.error});
    // Delivery is stopped before the context goes, because the next case reuses the same handler.
    context->notification.stopAsyncHandler(true);
    context.reset();
  }
}

TEST_F(CallContextTest, ACallMakesThePeerManagerThenTheCallManagerAndDeletesThemTheOtherWay) {
  joinResult = -9;  // whatever the call manager answers is the join's result
  make();
  fakes::scoped_log_recorder logs;
  // A failing join result is passed on but does not undo the call. The context is in call mode
  // afterwards, with its managers alive, until stopCall cleans up.
  EXPECT_EQ(call->startCall(joinCommand()), -9);
  EXPECT_EQ(session, (std::vector<std::string>{"make pm", "make cm (peers known)", "join room"}));
  EXPECT_EQ(call->callMode(), CallContext::kInCall);
  EXPECT_TRUE(call->reportEnabled());
  EXPECT_EQ(call->callManager(), manager);
  EXPECT_EQ(call->uid(), 7u);
  EXPECT_EQ(call->channelName(), "room");
  EXPECT_EQ(call->sid().size(), 32u);

  // Before the first login: a warning, and the leave still runs, before the
  // call is cleaned up.
  session.clear();
  // Nothing has called setConnected, so the context treats the channel as not joined yet.
  EXPECT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);
  EXPECT_EQ(logs->count("leaving channel that was not joined yet", commons::LOG_WARN), 1u);
  // The leave runs while the mode is still 1, and the managers go in reverse order of creation, so
  // the call manager does not outlive the peer manager made before it.
  EXPECT_EQ(session, (std::vector<std::string>{"leave in mode 1", "delete cm", "delete pm"}));
  EXPECT_EQ(call->callManager(), nullptr);
  EXPECT_EQ(call->peerManager(), nullptr);
  EXPECT_EQ(call->callMode(), CallContext::kIdle);
  EXPECT_TRUE(call->sid().empty());
  EXPECT_EQ(logs->count("***CALL END"), 1u);
}

TEST_F(CallContextTest, TheLeaveResultIsTheCallManagersAndAJoinedCallLeavesQuietly) {
  // Set ahead of startCall, since the factory copies it into the call manager.
  leaveResult = -3;
  make();
  fakes::scoped_log_recorder logs;
  ASSERT_EQ(call->startCall(joinCommand()), 0);
  call->setConnected(true);
  EXPECT_EQ(call->stopCall(protocol::CmdLeaveChannel()), -3);
  EXPECT_EQ(logs->count("leaving channel that was not joined yet"), 0u);
  // The connected flag is cleared although the leave returned -3: a failing leave does not keep
  // the call open.
  EXPECT_FALSE(call->connected());
}

TEST_F(CallContextTest, EchoTestRunsThroughTheCallManagerAndIsNotReported) {
  make();
  fakes::scoped_log_recorder logs;
  EXPECT_EQ(call->startEchoTest(), 0);
  EXPECT_FALSE(call->reportEnabled());
  EXPECT_EQ(call->callMode(), CallContext::kEchoTest);
  EXPECT_EQ(call->stopEchoTest(), 0);
  // The stop reaches the call manager while the mode is still 2, and only then are the managers
  // deleted. There is no "leave" line, because an echo test ends without leaveChannel.
  EXPECT_EQ(session, (std::vector<std::string>{"make pm", "make cm (peers known)", "echo start",
                                               "echo stop in mode 2", "delete cm", "delete pm"}));
  EXPECT_EQ(logs->count("***ECHO TEST BEGIN"), 1u);
  EXPECT_EQ(logs->count("***ECHO TEST END"), 1u);
  EXPECT_EQ(call->callMode(), CallContext::kIdle);
}

TEST_F(CallContextTest, TheCallBeginLineMasksTheApplicationId) {
  make();
  // Recording starts after make(), so the checks cover the lines logged from startCall on.
  fakes::scoped_log_recorder logs;
  ASSERT_EQ(call->startCall(joinCommand()), 0);
  // The first two and last two characters stay and each one between becomes a star, so the length
  // is kept: the 8 characters of "abcdefgh" give "ab****gh".
  EXPECT_EQ(logs->count("***CALL BEGIN: appid:'ab****gh' cname:'room' info:'info' sid:'" +
                        call->sid() + "'"),
            1u);
  EXPECT_EQ(logs->count_containing("abcdefgh"), 0u);

  // Up to four characters there is nothing between the two kept ends, so "abcd" comes back
  // unchanged; five characters are the shortest id that gets a star.
  const struct {
    const char* id;
    const char* masked;
  } cases[] = {{"", ""}, {"ab", "ab"}, {"abcd", "abcd"}, {"abcde", "ab*de"},
               {"0123456789abcdef0123456789abcdef", "01****************************ef"}};
  for (const auto& c : cases) EXPECT_EQ(maskAppId(c.id), c.masked) << c.id;
}

TEST_F(CallContextTest, EndingACallClearsTheMuteValuesTheKeyAndTheCallFields) {
  make();
  ASSERT_EQ(call->startCall(joinCommand()), 0);
  // Each value is moved away from its resting state first, so that the checks after stopCall can
  // tell a reset from a value that was never touched.
  call->setRtt(80);
  call->setWebSdkPeer(true);
  call->setInCountry(1);
  call->setConnectionState(kConnectionAborted);
  call->reportCache().unjoinedSid = "old";
  params().audio.muteMe.set(true);
  params().video.mutePeers.set(true);
  params().misc.encryptionMasterKey.set("secret");
  ASSERT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);
  EXPECT_FALSE(params().audio.muteMe.get());
  EXPECT_FALSE(params().video.mutePeers.get());
  // A key left behind would keep encryption switched on for the next call, since
  // isEncryptionEnabled is true as soon as a master key is set.
  EXPECT_TRUE(params().misc.encryptionMasterKey.get().empty());
  EXPECT_EQ(call->rtt(), 0);
  EXPECT_FALSE(call->webSdkPeer());
  // -1 is the resting value, distinct from the 1 that was set above.
  EXPECT_EQ(call->regionFlag(), -1);
  EXPECT_EQ(call->connectionState(), kConnectionNormal);
  EXPECT_TRUE(call->reportCache().unjoinedSid.empty());
}

// ------------------------------------------------------------ parameter checks

TEST_F(CallContextTest, ChannelProfileAndEncryptionModeChecks) {
  make();
  auto& profile = params().misc.channelProfile;
  auto& mode = params().misc.encryptionMode;
  struct Case {
    IRtcParameter* item;
    const char* key;
    const char* value;
    int expected;
  };
  // Profiles 0 to 2 exist, so 3 and -1 fall just outside the range. A mode name is matched without
  // regard to case, while an unknown one is refused with -2.
  const Case idle[] = {
      {&profile, "rtc.channel_profile", "3", -2},
      {&profile, "rtc.channel_profile", "-1", -2},
      {&profile, "rtc.channel_profile", "2", 0},
      {&mode, "rtc.encryption.mode", "\"AES-128-XTS\"", 0},
      {&mode, "rtc.encryption.mode", "\"aes-512-xts\"", -2},
  };
  for (const Case& c : idle) EXPECT_EQ(set(*c.item, c.key, c.value), c.expected) << c.value;
  EXPECT_EQ(profile.get(), 2);
  // The name is stored in lower case although it was given as "AES-128-XTS", and the refused
  // "aes-512-xts" after it did not replace it.
  EXPECT_EQ(mode.get(), "aes-128-xts");

  ASSERT_EQ(call->startCall(joinCommand()), 0);
  // During a call the state decides, not the value: even profile 2, which is already set, is
  // refused, and with -5 rather than the -2 of a bad value.
  const Case inCall[] = {
      {&profile, "rtc.channel_profile", "0", -5},
      {&profile, "rtc.channel_profile", "2", -5},
      {&mode, "rtc.encryption.mode", "\"\"", -5},
  };
  for (const Case& c : inCall) EXPECT_EQ(set(*c.item, c.key, c.value), c.expected) << c.value;
  EXPECT_EQ(profile.get(), 2);
  EXPECT_EQ(mode.get(), "aes-128-xts");

  // After the call the empty mode (no encryption) is taken.
  ASSERT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);
  EXPECT_EQ(set(mode, "rtc.encryption.mode", "\"\""), 0);
  EXPECT_EQ(mode.get(), "");
}

TEST_F(CallContextTest, PortRangeIsSetOnceAndNotDuringACall) {
  make();
  auto& range = params().network.udpPortRange;
  // The range needs a lower end above 0, an upper end of at most 65535, and two different ends.
  EXPECT_EQ(set(range, "rtc.udp_port_range", "[5000,5000]"), -2);
  EXPECT_EQ(set(range, "rtc.udp_port_range", "[0,5000]"), -2);
  EXPECT_EQ(set(range, "rtc.udp_port_range", "[5000,65536]"), -2);
  EXPECT_EQ(call->portAllocator(), nullptr);

  ASSERT_EQ(call->startCall(joinCommand()), 0);
  // This range is valid and is taken after the call. A running call refuses it with -2 here, not
  // with the -5 of the channel profile.
  EXPECT_EQ(set(range, "rtc.udp_port_range", "[5000,5001]"), -2);
  ASSERT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);

  // The earlier refusals did not use up the single setting; only an accepted range does.
  EXPECT_EQ(set(range, "rtc.udp_port_range", "[5000,5001]"), 0);
  auto allocator = call->portAllocator();
  ASSERT_NE(allocator, nullptr);
  EXPECT_EQ(allocator->first(), 5000);
  // Both ends belong to the range: 5000 to 5001 gives two ports.
  EXPECT_EQ(allocator->size(), 2u);
  // A second range is refused even while idle, and the allocator stays the same object, so whoever
  // holds it keeps drawing from the range in use.
  EXPECT_EQ(set(range, "rtc.udp_port_range", "[6000,6001]"), -2);
  EXPECT_EQ(call->portAllocator(), allocator);
  EXPECT_EQ(range.first(), 5000);
  EXPECT_EQ(range.second(), 5001);
}

TEST_F(CallContextTest, ProxyServerChecks) {
  make();
  auto& proxy = params().network.proxyServer;
  struct Case {
    const char* value;
    int expected;
  };
  // In turn: a type other than 0, port 0, a port above 65535 and an empty host.
  const Case refused[] = {
      {R"([1,"127.0.0.1",1080])", -2}, {R"([0,"127.0.0.1",0])", -2},
      {R"([0,"127.0.0.1",70000])", -2}, {R"([0,"",1080])", -2},
  };
  for (const Case& c : refused) EXPECT_EQ(set(proxy, "rtc.proxy_server", c.value), c.expected) << c.value;
  // A host name is not an address: accepted, and no relay is used.
  EXPECT_EQ(set(proxy, "rtc.proxy_server", R"([0,"relay.kovra.test",1080])"), 0);
  EXPECT_EQ(call->proxyServer(), nullptr);
  EXPECT_EQ(proxy.second(), "relay.kovra.test");

  ASSERT_EQ(call->startCall(joinCommand()), 0);
  EXPECT_EQ(set(proxy, "rtc.proxy_server", R"([0,"127.0.0.1",1080])"), -2);
  ASSERT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);

  // Still accepted after the host name above, because that one produced no address. What locks the
  // setting is a usable proxy address, not an accepted value.
  EXPECT_EQ(set(proxy, "rtc.proxy_server", R"([0,"127.0.0.1",1080])"), 0);
  ASSERT_NE(call->proxyServer(), nullptr);
  EXPECT_EQ(commons::ip::to_string(*call->proxyServer()), "127.0.0.1:1080");
  EXPECT_EQ(set(proxy, "rtc.proxy_server", R"([0,"127.0.0.2",1080])"), -2);
  EXPECT_EQ(commons::ip::to_string(*call->proxyServer()), "127.0.0.1:1080");
}

// ------------------------------------------------------------ channel profile and client role

TEST_F(CallContextTest, ProfileAndRoleWriteThePlayoutDelaysAndMuteValues) {
  make();
  struct Case {
    int profile;
    int role;
    int audioDelay;
    int videoDelay;
    bool mute;
  };
  // Only profile 1 looks at the role here: role 1 gets 350 for both delays, role 2 gets 1000 and
  // is muted. The other profiles keep 100 for audio and 500 for video and stay unmuted.
  const Case cases[] = {
      {0, 2, 100, 500, false},
      {2, 1, 100, 500, false},
      {1, 1, 350, 350, false},
      {1, 2, 1000, 1000, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(call->initializeChannelProfileAndClientRoleSettings(c.profile, c.role));
    EXPECT_EQ(params().audio.minPlayoutDelay.get(), c.audioDelay) << c.profile << "/" << c.role;
    EXPECT_EQ(params().video.minPlayoutDelay.get(), c.videoDelay);
    EXPECT_EQ(params().audio.muteMe.get(), c.mute);
    EXPECT_EQ(params().video.muteMe.get(), c.mute);
  }
  // No settings for these: nothing changes.
  EXPECT_FALSE(call->initializeChannelProfileAndClientRoleSettings(3, 1));
  EXPECT_FALSE(call->initializeChannelProfileAndClientRoleSettings(1, 3));
  // Still the value of the last table row, so an unknown profile or role is turned down before
  // anything is written.
  EXPECT_EQ(params().audio.minPlayoutDelay.get(), 1000);
}

TEST_F(CallContextTest, ABroadcasterThatBecomesAudienceIsMutedWithTheLongDelays) {
  make();
  SwitchLog log;
  log.notification = &context->notification;
  // The log is a local and dies before the fixture's context. has_slots disconnects in its
  // destructor, so the signal is not left with a dangling receiver.
  call->signals().clientRoleChanged.connect(&log, &SwitchLog::onRole);
  auto& role = params().misc.clientRole;
  ASSERT_EQ(set(params().misc.channelProfile, "rtc.channel_profile", "1"), 0);
  // Live broadcasting: the role key is checked by the call context; an
  // empty permission key applies the role at once.
  EXPECT_EQ(set(role, "rtc.client_role", R"([1,""])"), 0);
  EXPECT_EQ(call->clientRole(), 1);
  EXPECT_EQ(params().audio.minPlayoutDelay.get(), 350);
  EXPECT_FALSE(params().audio.muteMe.get());

  EXPECT_EQ(set(role, "rtc.client_role", R"([2,""])"), 0);
  EXPECT_EQ(call->clientRole(), 2);
  EXPECT_TRUE(params().audio.muteMe.get());
  EXPECT_TRUE(params().video.muteMe.get());
  EXPECT_EQ(params().audio.minPlayoutDelay.get(), 1000);
  EXPECT_EQ(params().video.minPlayoutDelay.get(), 1000);
  // Pairs of old and new role. The first starts at 2, so a call context begins as audience until a
  // role is set.
  EXPECT_EQ(log.roles, (std::vector<std::pair<int32_t, int32_t>>{{2, 1}, {1, 2}}));
  // The role change the engine makes itself is not reported as API calls;
  // afterwards the reports flow again.
  EXPECT_EQ(log.quiet, (std::vector<bool>{true, true}));
  EXPECT_FALSE(context->notification.isQuiet());
}

TEST_F(CallContextTest, ARoleRequestWithAKeyGoesToTheServerDuringACall) {
  make();
  ASSERT_EQ(set(params().misc.channelProfile, "rtc.channel_profile", "1"), 0);
  ASSERT_EQ(call->startCall(joinCommand()), 0);
  // A live audience member joins muted.
  EXPECT_TRUE(params().audio.muteMe.get());
  EXPECT_TRUE(params().video.muteMe.get());
  auto& role = params().misc.clientRole;
  // With a permission key and a running call the role is not applied at once: the request goes to
  // the call manager, and the parameter holds the requested pair while clientRole() still gives
  // the old role.
  EXPECT_EQ(set(role, "rtc.client_role", R"([1,"permission"])"), 0);
  EXPECT_EQ(manager->roleChangeRequests, 1);
  EXPECT_EQ(role.first(), 1);
  EXPECT_EQ(role.second(), "permission");
  EXPECT_EQ(call->clientRole(), 2);  // until the server answers
  // An unknown role is refused before a request is made, so the count below stays at 1.
  EXPECT_EQ(set(role, "rtc.client_role", R"([3,"permission"])"), -1);
  EXPECT_EQ(manager->roleChangeRequests, 1);

  // The answer: promoted during the call.
  call->onClientRoleChanged(1);
  EXPECT_TRUE(call->promotedToBroadcaster());
  EXPECT_FALSE(params().audio.muteMe.get());
  // Back in communication, the role key is no longer the call context's.
  ASSERT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);
  // The call has to end first, since the profile cannot be changed during one. Leaving live
  // broadcasting also takes away the role filter and the dual stream callback.
  ASSERT_EQ(set(params().misc.channelProfile, "rtc.channel_profile", "0"), 0);
  EXPECT_FALSE(role.hasFilter());
  EXPECT_FALSE(params().misc.dualStreamMode.hasCallback());
}

TEST_F(CallContextTest, VideoSettingsReachTheAdapterAndTheCall) {
  make();
  // Stores a custom profile of 320x240 at 15 frames and bitrate 200, which the profile number -1
  // below selects.
  context->setVideoProfileEx(320, 240, 15, 200);
  auto& profile = params().video.profile;
  EXPECT_EQ(set(profile, "rtc.video.profile", "[9999,false]"), -2);
  EXPECT_TRUE(media.videoOptions.empty());
  // The second element swaps width and height, so the adapter receives 240x320. The unknown number
  // 9999 before it was refused without reaching the adapter at all.
  EXPECT_EQ(set(profile, "rtc.video.profile", "[-1,true]"), 0);
  ASSERT_EQ(media.videoOptions.size(), 1u);
  EXPECT_EQ(media.videoOptions[0].width, 240);  // swapped
  EXPECT_EQ(media.videoOptions[0].height, 320);
  EXPECT_EQ(media.videoOptions[0].bitrate, 200);
  EXPECT_EQ(media.videoOptions[0].codec, -1);  // everything else unchanged
  VideoNetOptions current;
  ASSERT_TRUE(call->getVideoProfileOptions(current));
  EXPECT_EQ(current.frameRate, 15);

  // Enabling video tells the call and the application.
  struct Enabled : sigslot::has_slots<> {
    void on(bool v) { values.push_back(v); }
    std::vector<bool> values;
  } enabled;
  call->signals().enableVideo.connect(&enabled, &Enabled::on);
  // Drains earlier callbacks so that the first line below belongs to the enable request.
  delivered();
  context->parameters.onSetParameters("{\"rtc.video.enabled\":true}", false, false);
  EXPECT_EQ(enabled.values, std::vector<bool>{true});
  const Calls calls = delivered();
  EXPECT_EQ(calls.front(), "onApiCallExecuted(\"rtc.api.enable_video\",0)");

  // Encryption: a master key or a packet observer.
  EXPECT_FALSE(call->isEncryptionEnabled());
  params().misc.encryptionMasterKey.set("key");
  EXPECT_TRUE(call->isEncryptionEnabled());
  // No network monitor runs here.
  EXPECT_EQ(call->networkType(), -1);
}

// ------------------------------------------------------------ default handler

TEST_F(CallContextTest, RemoteVideoStreamRequests) {
  make();
  SwitchLog log;
  call->signals().switchVideoStream.connect(&log, &SwitchLog::onSwitch);
  // Joins as uid 7, which makes 7 the local user that the first case must refuse.
  ASSERT_EQ(call->startCall(joinCommand(7)), 0);
  const struct {
    const char* value;
    int expected;
  } cases[] = {
      {R"({"uid":7,"stream":1})", -2},   // the local user
      {R"({"uid":9,"stream":4})", -2},   // no such stream
      {R"({"uid":0,"stream":1})", -2},
      {R"({"stream":1})", -2},           // uid defaults to 0
      {R"({"uid":9})", -2},              // stream defaults to -1
      {R"({"uid":-9,"stream":1})", -2},
      {R"({"uid":"9","stream":1})", -2},
      {R"([9,1])", -2},
      {R"({"uid":9,"stream":3})", 0},
      {R"({"uid":4294967295,"stream":0})", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(set(*call, "rtc.video.set_remote_video_stream", c.value), c.expected) << c.value;
  // Only the two accepted requests were signalled. 4294967295 is the largest 32-bit uid and
  // arrives whole, so it is not cut to a signed value on the way.
  EXPECT_EQ(log.switches,
            (std::vector<std::pair<uint32_t, int32_t>>{{9, 3}, {4294967295u, 0}}));
}

TEST_F(CallContextTest, KeysTheCallContextAnswers) {
  make();
  // The log filter is process-wide and a case below changes it, so it is saved here and put back
  // after the table for the tests that follow.
  const uint32_t filters = commons::log_config::enabled_filters.load();
  struct Case {
    const char* key;
    const char* value;
    int expected;
  };
  // The rows run in order on one context and depend on it: stop_play_stream fails with -2 while
  // there is no player, and succeeds as the last row because the start requests between, though
  // refused, leave a player behind.
  const Case cases[] = {
      {"rtc.no_such_key", "1", -4},
      {"rtc.log_filter", "\"all\"", -2},
      {"rtc.log_filter", "-1", -2},
      {"rtc.log_filter", "15", 0},
      {"rtc.log_file", "\"relative.log\"", -2},
      {"rtc.log_file", "5", -2},
      {"rtc.api.clear_video_compositing_layout", "true", -2},  // no layout was ever set
      // The recording service answers; out of a channel that is -3.
      {"rtc.api.start_recording_service", "\"recording-key\"", -3},
      {"rtc.api.stop_recording_service", "\"recording-key\"", -3},
      {"rtc.api.query_recording_service_status", "true", -3},
      {"rtc.api.start_recording_service", "5", -2},
      {"rtc.api.stop_recording_service", "\"\"", -2},
      {"rtc.api.query_recording_service_status", "false", -2},
      {"rtc.api.video.stop_play_stream", "true", -2},  // no player yet
      {"rtc.api.video.start_play_stream", "5", -2},
      {"rtc.api.video.start_play_stream", "\"\"", -2},
      {"rtc.api.video.stop_play_stream", "true", 0},  // the unconnected player
  };
  for (const Case& c : cases) EXPECT_EQ(set(*call, c.key, c.value), c.expected) << c.key;
  // The value of the one accepted row; the refused "all" and -1 left no trace.
  EXPECT_EQ(commons::log_config::enabled_filters.load(), 15u);
  commons::log_config::set_log_filters(filters);

  // Through the registry, an unknown key that nobody takes is reported.
  delivered();
  context->parameters.onSetParameters("{\"rtc.no_such_key\":1}", false, false);
  EXPECT_EQ(delivered(), Calls{"onApiCallExecuted(\"rtc.no_such_key\",4)"});

  JsonWrapper out;
  // Reading an unknown key gives -2, whereas setting one gives -4.
  EXPECT_EQ(call->onGetParameter("rtc.no_such_key", nullptr, out), -2);
  ASSERT_EQ(call->startCall(joinCommand()), 0);
  JsonWrapper id;
  ASSERT_EQ(call->onGetParameter("rtc.call_id", nullptr, id), 0);
  EXPECT_EQ(std::string(id.getStringValue("")), call->sid());
}

TEST_F(CallContextTest, SeiComesFromTheApplicationOrTheLayout) {
  make();
  // The handler declines and no layout is set, so there is nothing to send and the block is empty.
  EXPECT_TRUE(call->getSeiInfo().empty());
  protocol::CmdSeiLayout layout;
  layout.canvasWidth = 640;
  layout.canvasHeight = 360;
  layout.regions.push_back({5, 0.5, 0, 0.5, 1, 0, 1, 1});
  call->setSeiInfo(layout);
  std::vector<uint8_t> block = call->getSeiInfo();
  sei::VideoCompositingLayout decoded;
  ASSERT_TRUE(SeiEncoder::decode(block.data(), block.size(), decoded));
  EXPECT_EQ(decoded.canvas.width, 640);
  ASSERT_EQ(decoded.regions.size(), 1u);
  // The region's x of 0.5 comes back as 32768: positions travel as scaled integers, not as
  // floating-point numbers.
  EXPECT_EQ(decoded.regions[0].x, 32768);

  // The application's own bytes win.
  handler.sei = "app-sei";
  block = call->getSeiInfo();
  EXPECT_EQ(std::string(block.begin(), block.end()), "app-sei");
  // With sei empty the handler declines again, so the checks below see the layout and not the
  // application's bytes.
  handler.sei.clear();

  // Cleared by the parameter, and at the end of a call.
  EXPECT_EQ(set(*call, "rtc.api.clear_video_compositing_layout", "true"), 0);
  EXPECT_TRUE(call->getSeiInfo().empty());
  call->setSeiInfo(layout);
  ASSERT_EQ(call->startCall(joinCommand()), 0);
  // A layout set before the join survives the start of the call; it is the end of the call that
  // drops it.
  EXPECT_FALSE(call->getSeiInfo().empty());
  ASSERT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);
  EXPECT_TRUE(call->getSeiInfo().empty());
}

// ------------------------------------------------------------ configuration file

TEST_F(CallContextTest, TheConfigurationFileIsAppliedQuietlyAndKept) {
  fakes::scratch_dir dir;
  ASSERT_TRUE(dir.valid());
  {
    FILE* f = std::fopen((dir.path() + "/kovrasdk.json").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"rtc.report_level":7,"rtc.channel_profile":1,"rtc.later.key":1,"nodot":2})", f);
    std::fclose(f);
  }
  // Has to exist before make(), because the file is read while the call context is being
  // constructed and its log lines would otherwise be missed.
  fakes::scoped_log_recorder logs;
  make(dir.path() + "/");
  EXPECT_TRUE(call->localConfigApplied());
  EXPECT_EQ(params().misc.reportLevel.get(), 7);
  EXPECT_EQ(params().misc.channelProfile.get(), 1);
  // The live-broadcasting checks are in place, as after any profile change.
  EXPECT_TRUE(params().misc.clientRole.hasFilter());
  // A dotted key nobody takes yet waits for its handler; nothing is reported
  // and nothing of it reaches the log.
  EXPECT_NE(context->parameters.pendingValues().findNode("rtc.later.key"), nullptr);
  // A key without a dot is dropped instead of being kept for a later handler.
  EXPECT_EQ(context->parameters.pendingValues().findNode("nodot"), nullptr);
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(logs->count_containing("[rp]"), 0u);

  EXPECT_TRUE(call->loadConfigFromFile(dir.path()));  // without the trailing slash
  EXPECT_FALSE(call->loadConfigFromFile(dir.path() + "/missing"));
  {
    FILE* f = std::fopen((dir.path() + "/kovrasdk.json").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // JSON cut off in the middle: the file exists and opens, but loading it must still report
    // failure.
    std::fputs("{\"rtc.report_level\":", f);
    std::fclose(f);
  }
  EXPECT_FALSE(call->loadConfigFromFile(dir.path()));
}

// The cached policy profile is applied when the call context is made, and
// the configuration file after it: the file's value wins, and once the file
// is loaded no profile is applied any more.
TEST_F(CallContextTest, TheCachedPolicyComesBeforeTheConfigurationFile) {
  fakes::scratch_dir dir;
  ASSERT_TRUE(dir.valid());
  {
    FILE* f = std::fopen((dir.path() + "/kovrasdk.json").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"rtc.order.probe":"file"})", f);
    std::fclose(f);
  }
  // Runs between the two constructors, so the policy is already in the cache when the call context
  // looks for one.
  beforeCall = [this] {
    std::string stream;
    ASSERT_EQ(commons::zip::compress_to_buffer(
                  R"({"rtc.order.probe":"policy","rtc.policy_only.probe":1,"policyVersion":"1"})",
                  stream),
              0);
    // The text is compressed first and each byte is then XORed with the constant. XOR undoes
    // itself, so the reader applies the same constant and decompresses afterwards; the order of
    // the two steps matters.
    for (char& b : stream) b = static_cast<char>(b ^ Deployment::kDefaultPolicyScramble);
    cache::Policy policy;
    // The expiry is in seconds, hence the division, and lies an hour ahead so that the policy
    // still counts as valid.
    policy.expired = static_cast<int64_t>(commons::wall_clock_ms() / 1000) + 3600;
    // The setter also marks the optional field as present, which a plain assignment would not do.
    policy.__set_params(stream);
    context->cacheManager.cache().__set_policy(policy);
  };
  make(dir.path() + "/");
  const JsonWrapper& pending = context->parameters.pendingValues();
  ASSERT_NE(pending.findNode("rtc.order.probe"), nullptr);
  EXPECT_STREQ(pending.getStringValue("rtc.order.probe", ""), "file");
  // Shows that the policy really was applied. Without this, finding "file" above could just mean
  // that the policy had been ignored.
  EXPECT_NE(pending.findNode("rtc.policy_only.probe"), nullptr);
  ASSERT_NE(call->policyService(), nullptr);
  EXPECT_TRUE(call->policyService()->localConfigLoaded);
  EXPECT_EQ(call->policyService()->appliedPolicyVersion(), "1");
}

// ------------------------------------------------------------ the shared media engine

class SharedMediaEngineTest : public ::testing::Test {
 protected:
  // Unlike the fixture above, this one uses the real createMediaEngine over recorded library
  // entries. The entries are replaced before initialize() so that the library starts on them, and
  // the entry calls made so far are cleared afterwards.
  SharedMediaEngineTest() {
    ChatEngineLib::setEntriesForTesting(testing_support::recordingEntries());
    chatEngineLib.initialize();
    fakes::RecordingChatEngine::install(&media);
    fakes::RecordingChatEngine::clearEntryCalls();
    RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.isExHandler = true;
    c.appId = "app";
    c.deviceId = "test-device";
    context = std::make_unique<RtcContext>(engine, c);
    CallContext::SessionParts parts;
    parts.mediaEngine = &createMediaEngine;
    call = new CallContext(*context, "", std::move(parts));
    context->resetTaskContext(call);
  }
  // The context goes first, because destroying it may still release an adapter into the recording
  // engine. Only then are the engine removed and the product entries restored for other tests in
  // the process.
  ~SharedMediaEngineTest() override {
    if (context) {
      context->notification.stopAsyncHandler(true);
      context.reset();
    }
    fakes::RecordingChatEngine::install(nullptr);
    ChatEngineLib::setEntriesForTesting(ChatEngineEntries::product());
  }

  // The reference keys are read like values but act on the count: reading one takes or gives back
  // a reference. The value itself must be 0.
  int read(const char* key) {
    JsonWrapper out;
    const int result = call->onGetParameter(key, nullptr, out);
    EXPECT_EQ(out.getIntValue(-1), 0) << key;
    return result;
  }
  size_t created() const { return fakes::RecordingChatEngine::createdProfiles().size(); }

  fakes::RecordingChatEngine media;
  fakes::RecordingRtcEventHandler handler;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;
};

TEST_F(SharedMediaEngineTest, TheAdapterLivesWhileAnybodyHoldsIt) {
  EXPECT_EQ(call->mediaEngine(), nullptr);
  // A device manager takes the media engine before any join.
  ASSERT_EQ(read("rtc.addref_media_engine"), 0);
  MediaEngine* adapter = call->mediaEngine();
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(call->mediaEngineRefCount(), 1);
  EXPECT_EQ(created(), 1u);

  protocol::CmdJoinChannel cmd;
  cmd.channelKey = "key";
  cmd.channelName = "room";
  ASSERT_EQ(call->startCall(cmd), 0);
  // The call takes a reference of its own on the adapter that already exists, so the count rises
  // to 2 and no second one is created.
  EXPECT_EQ(call->mediaEngineRefCount(), 2);
  EXPECT_EQ(call->mediaEngine(), adapter);
  ASSERT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);
  // The device manager still holds it.
  EXPECT_EQ(call->mediaEngineRefCount(), 1);
  EXPECT_EQ(call->mediaEngine(), adapter);
  EXPECT_FALSE(media.released());

  ASSERT_EQ(read("rtc.delref_media_engine"), 0);
  EXPECT_EQ(call->mediaEngine(), nullptr);
  EXPECT_TRUE(media.released());
  // An unmatched release leaves the count at 0.
  ASSERT_EQ(read("rtc.delref_media_engine"), 0);
  // The count stops at 0. If it went to -1, the next addref would only bring it back to 0.
  EXPECT_EQ(call->mediaEngineRefCount(), 0);
  EXPECT_EQ(created(), 1u);
}

TEST_F(SharedMediaEngineTest, ThePreviewHoldsOneReference) {
  auto& preview = call->parameters().video.preview;
  cJSON* on = cJSON_CreateTrue();
  cJSON* off = cJSON_CreateFalse();
  ASSERT_EQ(preview.onSetParameter("rtc.video.preview", on), 0);
  // Switching on twice counts once, so a single off is enough to release the adapter; a second off
  // must not take away a reference held by somebody else.
  ASSERT_EQ(preview.onSetParameter("rtc.video.preview", on), 0);
  EXPECT_EQ(call->mediaEngineRefCount(), 1);
  ASSERT_NE(call->mediaEngine(), nullptr);
  ASSERT_EQ(preview.onSetParameter("rtc.video.preview", off), 0);
  EXPECT_EQ(call->mediaEngineRefCount(), 0);
  EXPECT_EQ(call->mediaEngine(), nullptr);
  ASSERT_EQ(preview.onSetParameter("rtc.video.preview", off), 0);
  EXPECT_EQ(call->mediaEngineRefCount(), 0);
  // The test owns both JSON values and passes them repeatedly; the handler does not free them.
  cJSON_Delete(on);
  cJSON_Delete(off);
}

TEST_F(SharedMediaEngineTest, AnAdapterStillHeldGoesWithTheCallContext) {
  ASSERT_EQ(read("rtc.addref_media_engine"), 0);
  ASSERT_EQ(read("rtc.addref_media_engine"), 0);
  EXPECT_EQ(call->mediaEngineRefCount(), 2);
  context->notification.stopAsyncHandler(true);
  // Two references are still open, yet the adapter is released: the count decides its life only
  // while the call context exists. After this, call no longer points to anything.
  context.reset();
  EXPECT_TRUE(media.released());
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
