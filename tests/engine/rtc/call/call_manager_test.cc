// The call manager's life: what it builds for the call (caches, observer,
// chains, links), the join and leave with the session-id cache and the quit
// broadcasts, the join answer the application gets (once, and not after a
// failure it already heard), the connection state with its timers, the
// peer broadcast rule, the state timer with the billing report, and the
// reactions to mute, video, role and network changes.
#include "engine/rtc/call/call_manager_impl.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/rtc/peers/audio_packet_cache.h"
#include "engine/rtc/peers/bitrate_controller.h"
#include "engine/rtc/call/call_stat.h"
#include "engine/rtc/peers/data_stream_packet_cache.h"
#include "engine/rtc/peers/video_packet_cache.h"
#include "engine/services/cache_file.h"
#include "engine/transport/broadcast_packets.h"
#include "engine/transport/zel_report_packets.h"
#include "engine/transport/zelk_client.h"
#include "tests/engine/rtc/media/chat_engine_test_support.h"
#include "tests/fakes/call_manager_harness.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

namespace bc = protocol::broadcast;
using fakes::CallManagerHarness;
using Calls = CallManagerHarness::Calls;

// The has_slots base disconnects every slot when the log is destroyed. The tests declare the log
// after the harness, so it goes first and no signal is left pointing at it.
struct JoinLog : sigslot::has_slots<> {
  int joins = 0;
  int leaves = 0;
  int finds = 0;
  std::vector<int32_t> joined;
  // One row per change, with the bool stored as 1 or 0 so that the row compares as plain integers:
  // onNetworkChanged(true, 2, 5) gives {1, 2, 5}.
  std::vector<std::vector<int32_t>> networkChanges;
  void onJoin(const protocol::CmdJoinChannel&) { ++joins; }
  void onLeave() { ++leaves; }
  void onFind() { ++finds; }
  void onJoined(int32_t link) { joined.push_back(link); }
  void onNetwork(bool changed, int32_t oldType, int32_t newType) {
    networkChanges.push_back({changed ? 1 : 0, oldType, newType});
  }
  // Signals emitted before this call are not counted, so each test connects the log before the
  // join, leave or network change it wants to see.
  void connect(CallContext::SignalCollection& s) {
    s.joinChannel.connect(this, &JoinLog::onJoin);
    s.leaveChannel.connect(this, &JoinLog::onLeave);
    s.findZel.connect(this, &JoinLog::onFind);
    s.joinedChannel.connect(this, &JoinLog::onJoined);
    s.networkChanged.connect(this, &JoinLog::onNetwork);
  }
};

class CallManagerTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so no call state passes between tests. Tests that
  // walk a table of cases make their own harness per row for the same reason.
  CallManagerHarness h;
};

// ------------------------------------------------------------ construction

TEST_F(CallManagerTest, ChainsHoldWhatTheCallHasInPriorityOrder) {
  // Set before the manager is built, because the constructor decides which caches to make; resend
  // is what brings in the audio cache checked below.
  h.params().network.resend.set(true);
  h.startCall();
  // The flags ask for links, a peer-to-peer path and a network observer, in that order. Later
  // tests use make(false) for a call without links and make(true, true) for one with h.p2p.
  CallManagerImpl& m = h.make(true, false, true);

  ASSERT_NE(m.audioPacketCache(), nullptr);
  EXPECT_EQ(m.videoPacketCache(), nullptr);  // video is off in this call
  // One entry per observer made, holding the bool its factory was given: false in this profile 0
  // call, true for the live broadcaster in the next test.
  EXPECT_EQ(h.netObserverKinds, std::vector<bool>{false});

  auto audioSend = m.audioSendChain().items();
  ASSERT_EQ(audioSend.size(), 2u);
  EXPECT_EQ(audioSend[0].filter, static_cast<AudioPacketFilter*>(&h.netObserver));
  EXPECT_EQ(audioSend[1].filter, static_cast<AudioPacketFilter*>(m.audioPacketCache()));

  // The audio cache is missing here on purpose: it stores what this side sent, for repeats, so it
  // belongs to the send chain alone.
  auto audioRecv = m.audioRecvChain().items();
  ASSERT_EQ(audioRecv.size(), 3u);
  EXPECT_EQ(audioRecv[0].filter, static_cast<AudioPacketFilter*>(h.peers.get()));
  EXPECT_EQ(audioRecv[1].filter, static_cast<AudioPacketFilter*>(&h.media));
  EXPECT_EQ(audioRecv[2].filter, static_cast<AudioPacketFilter*>(&h.netObserver));

  auto videoRecv = m.videoRecvChain().items();
  ASSERT_EQ(videoRecv.size(), 3u);
  // The same media object sits in both receive chains, through its audio base in one and its video
  // base in the other. Two bases of one object can have different addresses, so each cast must
  // name the filter type of the chain being checked.
  EXPECT_EQ(videoRecv[1].filter, static_cast<VideoPacketFilter*>(&h.media));
  EXPECT_EQ(m.broadcastRecvChain().size(), 1u);
  EXPECT_EQ(m.streamSendChain(), nullptr);  // made on the first stream message

  // No two members of a chain share a priority.
  for (auto* items : {&audioSend, &audioRecv}) {
    // Comparing neighbours with a strict less-than is enough for the whole list: it proves the
    // ascending order and excludes equal priorities at once. Starting at 1 lets a list with fewer
    // than two members pass.
    for (size_t i = 1; i < items->size(); ++i)
      EXPECT_LT((*items)[i - 1].priority, (*items)[i].priority);
  }
}

TEST_F(CallManagerTest, WhatEachProfileAndRoleGets) {
  struct Case {
    int profile;
    int role;
    bool resend;
    size_t audioSendMembers;
    bool videoCache;
    bool bitrateController;
    std::vector<bool> observers;
  };
  // Video is enabled in every row, so the first row shows that resend being off removes the video
  // cache as well as the audio one. Role 2 costs a member its observer and caches in profile 1,
  // while in profiles 0 and 2 it changes nothing. Both profile 1 rows have the bitrate controller.
  const Case cases[] = {
      {0, 2, false, 1, false, false, {false}},  // observer only
      {0, 1, true, 2, true, false, {false}},    // a call keeps its video for repair
      {2, 2, true, 2, true, false, {false}},
      {1, 1, true, 2, true, true, {true}},    // live broadcaster
      {1, 2, false, 0, false, true, {}},      // live audience: no observer
  };
  for (const Case& c : cases) {
    CallManagerHarness h2;
    h2.params().misc.channelProfile.set(c.profile);
    h2.params().network.resend.set(c.resend);
    h2.params().video.enabled.set(true);
    h2.startCall();
    // The role is set on the running call but before make(), since the constructor reads profile
    // and role to choose the parts. Set later, it would test the reaction to a role change
    // instead.
    h2.call->onClientRoleChanged(c.role);
    CallManagerImpl& m = h2.make(true, false, true);
    SCOPED_TRACE(testing::Message() << "profile " << c.profile << " role " << c.role);
    EXPECT_EQ(m.audioSendChain().size(), c.audioSendMembers);
    EXPECT_EQ(m.videoPacketCache() != nullptr, c.videoCache);
    EXPECT_EQ(m.bitrateController() != nullptr, c.bitrateController);
    EXPECT_EQ(h2.netObserverKinds, c.observers);
  }
}

TEST_F(CallManagerTest, PeerToPeerPathOnlyInChannelMode3OfTheSmallProfiles) {
  const struct {
    int profile;
    int mode;
    bool made;
  } cases[] = {{0, 3, true}, {2, 3, true}, {1, 3, false}, {0, 0, false}};
  for (const auto& c : cases) {
    CallManagerHarness h2;
    h2.params().misc.channelProfile.set(c.profile);
    h2.params().network.channelMode.set(c.mode);
    h2.startCall();
    h2.make(true, true);
    EXPECT_EQ(h2.p2p != nullptr, c.made) << c.profile << "/" << c.mode;
    if (c.made) {
      // The path is made under link index 9. The same index is passed to onLinkStatusChanged in
      // the test of a locally closed path, which is how its status is told from that of the other
      // links.
      EXPECT_EQ(h2.p2pIndex, 9);
    }
  }
}

TEST_F(CallManagerTest, TheStandardPartsDriveTheMediaEdgeLinkController) {
  h.startCall();
  // No Parts argument, so the manager picks its standard ones. Nothing has joined yet: the
  // controller exists but has no links.
  CallManagerImpl m(*h.call);
  ASSERT_NE(m.linkController(), nullptr);
  EXPECT_EQ(m.p2pPath(), nullptr);
  EXPECT_FALSE(m.linkController()->joined());
  EXPECT_EQ(m.getActiveLinkCount(), 0);
  // -2 means that a controller is there but does not know this link. Without any controller the
  // same call answers -7, as a later test shows.
  EXPECT_EQ(m.shutdownZelLink(5), -2);  // no such link
}

TEST_F(CallManagerTest, EchoTestHasNoReporterCachesOrObserver) {
  h.params().network.resend.set(true);
  // The echo test takes the place of startCall. Resend is on and an observer is asked for, as in
  // the chain test above, so their absence below comes from the echo mode alone.
  h.call->startEchoTest();
  CallManagerImpl& m = h.make(true, false, true);
  EXPECT_EQ(m.audioPacketCache(), nullptr);
  EXPECT_TRUE(h.netObserverKinds.empty());
  EXPECT_EQ(m.callReporter(), nullptr);

  JoinLog log;
  log.connect(h.signals());
  // Starting an echo test emits findZel, and stopping it emits the same leave signal as an
  // ordinary call.
  EXPECT_EQ(m.startEchoTest(), 0);
  EXPECT_EQ(log.finds, 1);
  EXPECT_EQ(m.stopEchoTest(), 0);
  EXPECT_EQ(log.leaves, 1);
}

TEST_F(CallManagerTest, ReleasesTheObserverAndClearsTheMuteCallbacks) {
  bool released = false;
  // The observer lives outside the inner block and so outlasts the manager. The factory's raw
  // pointer stays valid through the manager's destructor, and the flag can be read afterwards.
  fakes::RecordingNetObserver observer(&released);
  h.startCall();
  {
    CallManagerImpl m(*h.call, [&] {
      CallManagerImpl::Parts parts;
      parts.netObserver = [&](CallContext&, bool) -> netob::INetObserver* { return &observer; };
      return parts;
    }());
    EXPECT_TRUE(h.params().audio.muteMe.hasCallback());
    EXPECT_TRUE(h.params().video.muteMe.hasCallback());
  }
  EXPECT_TRUE(released);
  // The parameters belong to the harness and outlive the manager. A callback left behind would
  // call into a destroyed manager at the next mute change.
  EXPECT_FALSE(h.params().audio.muteMe.hasCallback());
  EXPECT_FALSE(h.params().video.muteMe.hasCallback());
}

// ------------------------------------------------------------ join and leave

TEST_F(CallManagerTest, JoinStartsTheStatisticsAndTheLostTimerAndEmitsTheJoin) {
  fakes::scoped_log_recorder logs;
  h.startCall();
  CallManagerImpl& m = h.make();
  JoinLog log;
  log.connect(h.signals());

  EXPECT_EQ(m.joinChannel(protocol::CmdJoinChannel()), 0);
  EXPECT_EQ(log.joins, 1);
  EXPECT_NE(m.getCallStat(), nullptr);
  // The timer starts with the join itself, not with the first loss, and stops when a link comes
  // up. A join that no link answers therefore also ends in the connection-lost report.
  EXPECT_TRUE(m.connectionLostTimerRunning());
  // The peer manager and this log are connected to the join signal.
  EXPECT_EQ(logs->count_containing("[cm] emit join channel signal, size=", commons::LOG_INFO), 1u);
}

TEST_F(CallManagerTest, ConnectionLostPeriodBelowOneStartsNoTimer) {
  // A period of 0 switches the timer off at both places that start it: the join and the loss of
  // the last link.
  h.params().network.connectionLostPeriod.set(0);
  h.startCall();
  CallManagerImpl& m = h.make();
  m.joinChannel(protocol::CmdJoinChannel());
  EXPECT_FALSE(m.connectionLostTimerRunning());
  // The second argument is the link's result: 0 says it came up, 106 that it dropped. The drop
  // needs the earlier 0, because only a connected call can be interrupted.
  m.onLinkStatusChanged(0, 0);
  m.onLinkStatusChanged(0, 106);
  EXPECT_FALSE(m.connectionLostTimerRunning());
  // Interruptions are still reported.
  EXPECT_EQ(CallManagerHarness::count(h.delivered(), "onConnectionInterrupted"), 1u);
}

TEST_F(CallManagerTest, SessionIdsTellAboutEarlierCallsThatDidNotEndWell) {
  // The ids are read back from a real file further down, so without a usable data directory the
  // rest of the test would mean nothing.
  ASSERT_TRUE(h.dataDir.valid());
  fakes::scoped_log_recorder logs;
  h.startCall();
  CallManagerImpl& m = h.make();
  const std::string firstSid = h.call->sid();
  m.joinChannel(protocol::CmdJoinChannel());
  // The cache follows the session through its life. The join stores the id as lastSid; leaving
  // clears it and, if no link came up, moves it to failedSid. A lastSid still present at the next
  // join therefore means that no leave ran, and a failedSid that the call never connected.
  auto& document = h.context->cacheManager.cache();
  EXPECT_TRUE(document.__isset.lastSid);
  EXPECT_EQ(document.lastSid, firstSid);

  // Left without a link ever coming up: the session is the failed one.
  m.leaveChannel(protocol::CmdLeaveChannel());
  // Flag and text are checked separately: the __isset flag marks the field as present, so clearing
  // the text alone would leave an empty id marked as set.
  EXPECT_FALSE(document.__isset.lastSid);
  EXPECT_TRUE(document.lastSid.empty());
  EXPECT_TRUE(document.__isset.failedSid);
  EXPECT_EQ(document.failedSid, firstSid);

  // The file holds it for the next engine start, and only it.
  rtc::cache::CacheDocument onDisk;
  ASSERT_TRUE(rtc::cache::readCacheFile(h.context->cacheManager.cacheFile(), onDisk));
  EXPECT_TRUE(onDisk.__isset.failedSid);
  EXPECT_EQ(onDisk.failedSid, firstSid);
  EXPECT_FALSE(onDisk.__isset.lastSid);

  // A session whose leave never ran is still the last one at the next join.
  document.__set_lastSid("crashed-session");
  // The two ids are filled in just for the time the join signal is being emitted. They have to be
  // copied inside a slot, because after joinChannel returns they are empty again.
  struct Reader : sigslot::has_slots<> {
    CallContext* call = nullptr;
    std::string unterminated, unjoined;
    void onJoin(const protocol::CmdJoinChannel&) {
      unterminated = call->reportCache().unterminatedSid;
      unjoined = call->reportCache().unjoinedSid;
    }
  } reader;
  reader.call = h.call;
  h.signals().joinChannel.connect(&reader, &Reader::onJoin);
  m.joinChannel(protocol::CmdJoinChannel());
  // The join turns lastSid into unterminatedSid and failedSid into unjoinedSid, so
  // "crashed-session" and the first call's id arrive side by side and must not be swapped.
  EXPECT_EQ(reader.unterminated, "crashed-session");
  EXPECT_EQ(reader.unjoined, firstSid);
  // Cleared once the join is out.
  EXPECT_TRUE(h.call->reportCache().unterminatedSid.empty());
  EXPECT_TRUE(h.call->reportCache().unjoinedSid.empty());
  EXPECT_EQ(logs->count("[cm] session 'crashed-session' was not terminated properly",
                        commons::LOG_ERROR),
            1u);
  EXPECT_EQ(logs->count("[cm] session '" + firstSid + "' was not joined successfully",
                        commons::LOG_WARN),
            1u);
  // The join uses the failed id up, so that one failed session is reported by one later join and
  // not by all that follow.
  EXPECT_FALSE(document.__isset.failedSid);
}

TEST_F(CallManagerTest, LeaveOfAConnectedCallKeepsNoFailedSession) {
  h.startCall();
  CallManagerImpl& m = h.make();
  m.joinChannel(protocol::CmdJoinChannel());
  // A single link coming up is enough to count the session as joined. Without this line the leave
  // would store the id as failedSid, as in the test before.
  m.onLinkStatusChanged(0, 0);
  m.leaveChannel(protocol::CmdLeaveChannel());
  EXPECT_FALSE(h.context->cacheManager.cache().__isset.failedSid);
  // The statistics object lives from join to leave, so a pointer from getCallStat must not be kept
  // across the leave.
  EXPECT_EQ(m.getCallStat(), nullptr);
}

TEST_F(CallManagerTest, LeaveSendsFourQuitsEightyMillisecondsApartThenTheLeaveSignal) {
  h.params().misc.compatibleMode.set(true);
  h.startCall();
  CallManagerImpl& m = h.make();
  JoinLog log;
  log.connect(h.signals());
  m.joinChannel(protocol::CmdJoinChannel());
  m.leaveChannel(protocol::CmdLeaveChannel());

  EXPECT_EQ(h.links->broadcastCount(bc::PQuit::KEY), 4u);
  for (const auto& b : h.links->broadcasts) EXPECT_EQ(b.isQuit, 1);  // audience-allowed mark
  // There are as many pauses as quits, 4 x 80 = 320 ms, all spent inside leaveChannel. The harness
  // supplies the sleep function and records each request.
  EXPECT_EQ(h.sleeps, (std::vector<uint32_t>{80, 80, 80, 80}));
  // Compatible mode adds the old form of the quit once, beside the four normal ones.
  EXPECT_EQ(h.links->compatCount(bc::PQuit::KEY), 1u);
  EXPECT_EQ(log.leaves, 1);
  // The final statistics go with the leave.
  EXPECT_EQ(CallManagerHarness::count(h.delivered(), "onLeaveChannel("), 1u);
}

TEST_F(CallManagerTest, PeerBroadcastRuleDecidesWhetherQuitsGoOut) {
  struct Case {
    const char* name;
    int profile;
    int role;
    int clientType;
    int peers;
    size_t quits;
  };
  // Profile 1 needs role 1 to broadcast, while profiles 0 and 2 may do so with role 2. Client type
  // 3 stays silent even where the profile would allow it. The peer limit is inclusive: 20 peers
  // still send the four quits, 21 send none.
  const Case cases[] = {
      {"communication", 0, 2, 0, 0, 4},
      {"game", 2, 2, 0, 0, 4},
      {"live broadcaster", 1, 1, 0, 0, 4},
      {"live audience", 1, 2, 0, 0, 0},
      {"client type 3", 0, 2, 3, 0, 0},
      {"20 peers", 0, 2, 0, 20, 4},
      {"21 peers", 0, 2, 0, 21, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallManagerHarness h2;
    h2.params().misc.channelProfile.set(c.profile);
    h2.params().misc.clientType.set(c.clientType);
    h2.startCall();
    h2.call->onClientRoleChanged(c.role);
    CallManagerImpl& m = h2.make();
    // Each peer gets its own uid, so that the number of peers really reaches 20 or 21; a repeated
    // uid could leave the count below the limit under test.
    for (int i = 0; i < c.peers; ++i) h2.addPeer(100 + i);
    m.leaveChannel(protocol::CmdLeaveChannel());
    EXPECT_EQ(h2.links->broadcastCount(bc::PQuit::KEY), c.quits);
  }
}

TEST_F(CallManagerTest, AnAudienceMemberWhoSteppedDownKeepsBroadcastingForTenSeconds) {
  h.params().misc.channelProfile.set(1);
  h.startCall();
  // The grace period belongs to somebody who was a broadcaster first. The "live audience" case
  // above is given role 2 alone and sends nothing, while here role 1 comes before role 2.
  h.call->onClientRoleChanged(1);
  CallManagerImpl& m = h.make();
  h.call->onClientRoleChanged(2);
  EXPECT_TRUE(m.peerBroadcastRuleHolds());

  m.broadcastSelfState();
  ASSERT_EQ(h.links->broadcasts.size(), 1u);
  bc::PPeerState state;
  ASSERT_EQ(protocol::decodeInnerFrame(h.links->broadcasts[0].payload, state), 0);
  EXPECT_EQ(state.state & 0x80u, 0x80u);          // live audience bit
  EXPECT_EQ(h.links->broadcasts[0].isQuit, 1);    // and allowed out for it

  // Moving the steady clock avoids a real ten-second wait. The extra millisecond puts the time
  // clearly past the end, so the test does not depend on how the exact boundary is treated.
  commons::advance_steady_clock_for_testing(CallManagerImpl::kAudienceGraceMs + 1);
  EXPECT_FALSE(m.peerBroadcastRuleHolds());
  m.broadcastSelfState();
  EXPECT_EQ(h.links->broadcasts.size(), 1u);
}

// ------------------------------------------------------------ join answer

TEST_F(CallManagerTest, LinkLoginIsTheJoinSuccessReportedOnce) {
  h.startCall();
  CallManagerImpl& m = h.make();
  JoinLog log;
  log.connect(h.signals());
  m.joinChannel(protocol::CmdJoinChannel());
  // Start from 1, the state that the lost timer also leaves, so that the 2 checked below has to
  // come from the login.
  h.call->setConnectionState(1);

  m.onLinkStatusChanged(0, 0);
  m.onJoinChannelSuccess(0);
  // The second link's login is still signalled inside the engine, as log.joined shows, but the
  // application has had its answer and is not told again.
  m.onJoinChannelSuccess(1);
  EXPECT_EQ(h.call->connectionState(), 2);
  EXPECT_EQ(log.joined, (std::vector<int32_t>{0, 1}));
  // delivered() hands over the calls made since it was last asked. The next batch therefore holds
  // the interruption and the rejoin but not this first success.
  Calls calls = h.delivered();
  EXPECT_EQ(CallManagerHarness::count(calls, "onJoinChannelSuccess(\"room\",7,"), 1u);

  // After an interruption the next login is a rejoin.
  m.onLinkStatusChanged(0, 106);
  m.onLinkStatusChanged(0, 0);
  m.onJoinChannelSuccess(0);
  calls = h.delivered();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "onConnectionInterrupted()");
  // rfind with position 0 tests for a prefix: it yields 0 if the text starts this way. The
  // arguments after the uid are left unchecked.
  EXPECT_EQ(calls[1].rfind("onRejoinChannelSuccess(\"room\",7,", 0), 0u);
}

// A media start that fails while the link login is announced has answered
// the join with its error; the login must not answer it again.
TEST_F(CallManagerTest, AFailedMediaStartIsTheOnlyAnswerOfTheJoin) {
  h.startCall();
  CallManagerImpl& m = h.make();
  // The slot runs inside the joinedChannel emission, so in the middle of onJoinChannelSuccess. The
  // manager must emit that signal first and decide about the success report afterwards, or the
  // failure would come too late to stop it.
  struct FailingMedia : sigslot::has_slots<> {
    RtcContext* context = nullptr;
    CallManager* manager = nullptr;
    void onJoined(int32_t) {
      context->notification.onError(1002, "start call error");
      manager->onJoinFailed(1002);
    }
  } media;
  media.context = h.context.get();
  media.manager = &m;
  h.signals().joinedChannel.connect(&media, &FailingMedia::onJoined);

  m.joinChannel(protocol::CmdJoinChannel());
  m.onJoinChannelSuccess(0);
  // A later login of another link, or after an interruption, changes nothing.
  m.onLinkStatusChanged(0, 0);
  m.onLinkStatusChanged(0, 106);
  m.onJoinChannelSuccess(0);

  const Calls calls = h.delivered();
  EXPECT_EQ(CallManagerHarness::count(calls, "onError(1002,"), 2u);
  EXPECT_EQ(CallManagerHarness::count(calls, "onJoinChannelSuccess("), 0u);
  EXPECT_EQ(CallManagerHarness::count(calls, "onRejoinChannelSuccess("), 0u);
}

// The same through the real media adapter: its start fails when the first
// link logs in, and the application hears that error as the only answer.
class MediaStartTest : public testing_support::ChatEngineBench {};

TEST_F(MediaStartTest, AFailedMediaStartAnswersTheJoinOnceWithItsError) {
  // The media layer's plain -1 reaches the application as error 1002.
  media.setResult("startCall", -1);
  protocol::CmdJoinChannel cmd;
  cmd.channelKey = "key";
  cmd.channelName = "room";
  cmd.uid = 7;
  cmd.requestTs = commons::steady_ms();
  ASSERT_EQ(call->startCall(cmd), 0);
  makeAdapter();
  PeerManager::Hooks hooks;
  peers = std::make_unique<PeerManager>(call->signals(), call->parameters(), hooks);
  CallManagerImpl::Parts parts;
  parts.linkController = [](CallContext&) {
    return std::unique_ptr<CallLinkController>(new fakes::RecordingLinkController());
  };
  parts.sleep = [](uint32_t) {};
  auto manager = std::make_unique<CallManagerImpl>(*call, std::move(parts));
  call->attachCallSession(manager.get(), adapter.get(), peers.get());
  // Drops whatever the setup reported, so that the counts below cover the join alone.
  delivered();

  manager->joinChannel(cmd);
  manager->onLinkStatusChanged(0, 0);
  manager->onJoinChannelSuccess(0);
  manager->onJoinChannelSuccess(1);
  const Calls calls = delivered();
  // One error although two links log in: unlike the slot in the test above, the adapter does not
  // report its failed start again for the second link.
  EXPECT_EQ(CallManagerHarness::count(calls, "onError(1002,"), 1u);
  EXPECT_EQ(CallManagerHarness::count(calls, "onJoinChannelSuccess("), 0u);

  // The call holds plain pointers to its session objects, so the manager's is taken out before the
  // manager is destroyed. The other two stay attached and belong to the fixture.
  call->attachCallSession(nullptr, adapter.get(), peers.get());
  manager.reset();
}

// A camera that cannot start while the join is unanswered: the call manager
// never sees that error, yet it is the join's answer for the application,
// so the login that started the media call is not reported as a success.
TEST_F(MediaStartTest, ACameraErrorDuringTheJoinIsItsOnlyAnswer) {
  struct Case {
    int captureResult;
    const char* error;
  };
  // A specific capture result keeps its number, -1501 becoming error 1501, while the general
  // failure -1 is reported as 1003.
  for (const Case& c : {Case{-1501, "onError(1501,"}, Case{-1, "onError(1003,"}}) {
    SCOPED_TRACE(c.error);
    media.setResult("startCapture", c.captureResult);
    // With video off the join would not start the camera, and the prepared capture result would go
    // unused.
    setParameters(R"({"rtc.video.enabled":true})");
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "key";
    cmd.channelName = "room";
    cmd.uid = 7;
    cmd.requestTs = commons::steady_ms();
    ASSERT_EQ(call->startCall(cmd), 0);
    makeAdapter();
    PeerManager::Hooks hooks;
    peers = std::make_unique<PeerManager>(call->signals(), call->parameters(), hooks);
    CallManagerImpl::Parts parts;
    parts.linkController = [](CallContext&) {
      return std::unique_ptr<CallLinkController>(new fakes::RecordingLinkController());
    };
    parts.sleep = [](uint32_t) {};
    auto manager = std::make_unique<CallManagerImpl>(*call, std::move(parts));
    call->attachCallSession(manager.get(), adapter.get(), peers.get());
    delivered();

    manager->joinChannel(cmd);
    manager->onLinkStatusChanged(0, 0);
    manager->onJoinChannelSuccess(0);
    const Calls calls = delivered();
    EXPECT_EQ(CallManagerHarness::count(calls, c.error), 1u);
    EXPECT_EQ(CallManagerHarness::count(calls, "onJoinChannelSuccess("), 0u);
    // The mark is kept in the context's notification object, which outlives the single call. It
    // has to be reset by stopCall, or the next call's success would be held back too.
    EXPECT_TRUE(context->notification.joinFailed());

    // The next call is answered afresh.
    ASSERT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);
    EXPECT_FALSE(context->notification.joinFailed());
    // Detach before destroying: the call must not keep pointers to the manager, adapter and peers
    // that are reset next.
    call->attachCallSession(nullptr, nullptr, nullptr);
    manager.reset();
    adapter.reset();
    peers.reset();
    setParameters(R"({"rtc.video.enabled":false})");
  }
}

TEST_F(CallManagerTest, FailuresTheApplicationHeardBeforeTheLoginEndTheJoinAnswer) {
  struct Case {
    const char* name;
    // The failures reach the manager by different ways, one as a direct call and two as signals,
    // so each case gets both the harness and the manager. None of them goes through onJoinFailed.
    std::function<void(CallManagerHarness&, CallManagerImpl&)> fail;
  };
  const Case cases[] = {
      {"connection lost",
       [](CallManagerHarness&, CallManagerImpl& m) { m.onConnectionLostTimer(); }},
      {"channel key refused",
       [](CallManagerHarness& h2, CallManagerImpl&) {
         signal::ZelkEventData event;
         event.code = 109;
         h2.signals().zelkEvent.emit(event);
       }},
      {"media edge join aborted",
       [](CallManagerHarness& h2, CallManagerImpl&) {
         signal::ZelEventData event;
         event.event = 109;
         h2.signals().zelEvent.emit(event);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallManagerHarness h2;
    h2.startCall();
    CallManagerImpl& m = h2.make();
    m.joinChannel(protocol::CmdJoinChannel());
    // The failure falls between the join and the login, while the join is still unanswered. Each
    // of these three must count as its answer.
    c.fail(h2, m);
    m.onJoinChannelSuccess(0);
    EXPECT_EQ(CallManagerHarness::count(h2.delivered(), "onJoinChannelSuccess("), 0u);
  }

  // A warning is no answer: the login still reports the join.
  h.startCall();
  CallManagerImpl& m = h.make();
  m.joinChannel(protocol::CmdJoinChannel());
  signal::ZelkEventData warning;
  warning.code = 13;
  h.signals().zelkEvent.emit(warning);
  m.onJoinChannelSuccess(0);
  EXPECT_EQ(CallManagerHarness::count(h.delivered(), "onJoinChannelSuccess("), 1u);
}

// ------------------------------------------------------------ connection state

TEST_F(CallManagerTest, LinksComingUpAndGoingDown) {
  h.startCall();
  CallManagerImpl& m = h.make();
  m.joinChannel(protocol::CmdJoinChannel());
  ASSERT_TRUE(m.connectionLostTimerRunning());

  m.onLinkStatusChanged(0, 0);
  EXPECT_TRUE(h.call->connected());
  EXPECT_TRUE(m.stateTimerRunning());
  EXPECT_FALSE(m.connectionLostTimerRunning());

  // Another link still up: the call stays connected.
  h.links->joinedFlag = true;
  m.onLinkStatusChanged(1, 106);
  EXPECT_TRUE(h.call->connected());

  h.links->joinedFlag = false;
  m.onLinkStatusChanged(0, 106);
  EXPECT_FALSE(h.call->connected());
  // The two timers take turns: the state timer runs while the call is connected, the lost timer
  // while it waits for a link. Each change of state must stop one and start the other.
  EXPECT_FALSE(m.stateTimerRunning());
  EXPECT_TRUE(m.connectionLostTimerRunning());
  // Down again while down: no second interruption.
  m.onLinkStatusChanged(0, 106);
  EXPECT_EQ(CallManagerHarness::count(h.delivered(), "onConnectionInterrupted"), 1u);

  m.onConnectionLostTimer();
  EXPECT_FALSE(m.connectionLostTimerRunning());
  EXPECT_EQ(h.call->connectionState(), 1);
  EXPECT_EQ(h.delivered(), Calls{"onConnectionLost()"});

  // Back up: a new login restores the normal state.
  m.onLinkStatusChanged(0, 0);
  m.onJoinChannelSuccess(0);
  EXPECT_EQ(h.call->connectionState(), 2);
}

TEST_F(CallManagerTest, AbortedStateSurvivesTheLostTimer) {
  h.startCall();
  CallManagerImpl& m = h.make();
  // The lost timer normally sets the state to 1, as in the test above. State 3 has to be left
  // alone, or the application could no longer tell an aborted call from a lost one.
  h.call->setConnectionState(3);
  m.onConnectionLostTimer();
  EXPECT_EQ(h.call->connectionState(), 3);
}

TEST_F(CallManagerTest, ALocallyClosedPathDisconnectsWithoutAnInterruption) {
  h.params().network.channelMode.set(3);
  h.startCall();
  CallManagerImpl& m = h.make(true, true);
  h.p2p->good = true;
  // No media edge link is joined here, so the path alone makes the call connected.
  m.onLinkStatusChanged(9, 0);
  EXPECT_TRUE(h.call->connected());
  h.p2p->good = false;
  // Result 11 marks a close from this side: it disconnects the call as 106 does, but without
  // onConnectionInterrupted. The path's good flag is cleared first, so that no route counts as up
  // when the report arrives.
  m.onLinkStatusChanged(9, 11);
  EXPECT_FALSE(h.call->connected());
  EXPECT_EQ(CallManagerHarness::count(h.delivered(), "onConnectionInterrupted"), 0u);
}

TEST_F(CallManagerTest, LostTimerFiresOnTheEngineLoopAfterThePeriod) {
  h.params().network.connectionLostPeriod.set(30);
  h.startCall();
  CallManagerImpl& m = h.make();
  m.joinChannel(protocol::CmdJoinChannel());
  commons::event_engine& loop = h.context->eventLoop;
  // Generous bound; the loop ends as soon as the report is out.
  auto guard = loop.create_timer([&] { loop.break_loop(); }, 5000, false);
  guard->schedule(5000);
  auto poll = loop.create_timer(
      [&] {
        if (!m.connectionLostTimerRunning()) loop.break_loop();
      },
      5, true);
  // Everything runs on this thread until break_loop is called. If the lost timer did not fire, the
  // guard would end the loop and the next check would fail instead of hanging.
  loop.run();
  EXPECT_FALSE(m.connectionLostTimerRunning());
  EXPECT_EQ(h.call->connectionState(), 1);
}

TEST_F(CallManagerTest, RoundTripTimeTakesTheBetterPath) {
  h.params().network.channelMode.set(3);
  h.startCall();
  CallManagerImpl& m = h.make(true, true);
  // A value of 0 means no measurement and must not win as the smaller one: 80 and 50 give 50, but
  // 0 and 70 give 70. With both at 0 the result stays 0.
  const struct {
    uint16_t link, direct, expected;
  } cases[] = {{80, 50, 50}, {40, 50, 40}, {0, 70, 70}, {60, 0, 60}, {0, 0, 0}};
  for (const auto& c : cases) {
    h.links->rtt = c.link;
    h.p2p->rtt = c.direct;
    m.refreshRtt();
    EXPECT_EQ(h.call->rtt(), c.expected) << c.link << "/" << c.direct;
  }
}

TEST_F(CallManagerTest, LinkOperationsWithoutLinksAnswerSeven) {
  h.startCall();
  CallManagerImpl& m = h.make(false);
  EXPECT_EQ(m.setMaxZelLinkCount(2), -7);
  EXPECT_EQ(m.shutdownZelLink(0), -7);
  // A count and a role request have a sensible answer without links, nothing to count and nothing
  // to send, so they return 0 where the two operations above return -7.
  EXPECT_EQ(m.getActiveLinkCount(), 0);
  EXPECT_EQ(m.sendClientRoleChangeReq(), 0);
  // A broadcast without links or path fails.
  EXPECT_EQ(m.sendBroadcastPacket(bc::PMuteAudio(), false), -1);
}

TEST_F(CallManagerTest, LinkOperationsReachTheController) {
  h.params().network.channelMode.set(3);
  h.startCall();
  CallManagerImpl& m = h.make(true, true);
  h.links->activeLinks = 2;
  h.p2p->good = true;
  // The media edge links and the direct path are added up: 2 links plus 1 for a good path.
  EXPECT_EQ(m.getActiveLinkCount(), 3);
  EXPECT_EQ(m.setMaxZelLinkCount(2), 0);
  EXPECT_EQ(m.shutdownZelLink(1), 0);
  m.sendClientRoleChangeReq();
  EXPECT_EQ(h.links->maxLinkCounts, std::vector<int>{2});
  EXPECT_EQ(h.links->shutdownLinks, std::vector<int>{1});
  EXPECT_EQ(h.links->roleChangeRequests, 1);
}

// ------------------------------------------------------------ state timer

TEST_F(CallManagerTest, StateTimerBroadcastsTheStateAndBillsVideoAtMostEveryTenSeconds) {
  h.params().video.enabled.set(true);
  // Set before the manager installs its mute callback, so it causes no broadcast and the list is
  // still empty at the first check.
  h.params().audio.muteMe.set(true);
  h.startCall();
  CallManagerImpl& m = h.make();
  m.onTimer();  // not connected: nothing
  EXPECT_TRUE(h.links->broadcasts.empty());

  m.onLinkStatusChanged(0, 0);
  m.onTimer();
  ASSERT_EQ(h.links->broadcastCount(bc::PPeerState::KEY), 1u);
  bc::PPeerState state;
  ASSERT_EQ(protocol::decodeInnerFrame(h.links->broadcasts[0].payload, state), 0);
  // Muted audio and enabled video together give 0x11. The live-audience bit 0x80 is absent in this
  // profile, and so the mark in the next check is 0.
  EXPECT_EQ(state.state, 0x01u | 0x10u);
  EXPECT_EQ(h.links->broadcasts[0].isQuit, 0);
  EXPECT_EQ(h.links->userReports.size(), 1u);  // at once after the links came up

  m.onTimer();
  EXPECT_EQ(h.links->userReports.size(), 1u);
  // The count goes 1, 1, 2, 3: a report at the first tick, none at the second because the interval
  // has not passed, one after this step, and one straight after the reconnection, although no
  // further time has gone by.
  commons::advance_steady_clock_for_testing(CallManagerImpl::kBillingIntervalMs + 1);
  m.onTimer();
  EXPECT_EQ(h.links->userReports.size(), 2u);

  // Links going down and up again bill at once.
  m.onLinkStatusChanged(0, 106);
  m.onLinkStatusChanged(0, 0);
  m.onTimer();
  EXPECT_EQ(h.links->userReports.size(), 3u);

  protocol::PVideoBilling_v2 report;
  ASSERT_EQ(protocol::decodeInnerFrame(h.links->userReports.back(), report), 0);
  EXPECT_EQ(report.uid, 7u);
}

// ------------------------------------------------------------ reactions

TEST_F(CallManagerTest, MuteChangesBroadcastTheStateAndInCompatibleModeRepeatTheOldMessage) {
  h.params().misc.compatibleMode.set(true);
  h.startCall();
  CallManagerImpl& m = h.make();
  cJSON* value = cJSON_CreateTrue();
  // The value goes in through the parameter's own entry point, so the test also covers the
  // callback that the manager installed. The JSON object stays with the caller and is deleted
  // right afterwards; nothing may keep a pointer to it.
  EXPECT_EQ(h.params().audio.muteMe.onSetParameter("rtc.audio.mute_me", value), 0);
  cJSON_Delete(value);
  EXPECT_EQ(h.links->broadcastCount(bc::PPeerState::KEY), 1u);
  EXPECT_EQ(h.links->compatCount(bc::PMuteAudio::KEY), 1u);  // the first of two
  EXPECT_TRUE(m.audioMuteBroadcastRunning());

  value = cJSON_CreateFalse();
  h.params().video.muteMe.onSetParameter("rtc.video.mute_me", value);
  cJSON_Delete(value);
  // The old protocol has a separate message for each direction, so a false value must choose the
  // unmute form.
  EXPECT_EQ(h.links->compatCount(bc::PUnmuteVideo::KEY), 1u);

  // More than 20 peers: no broadcasts at all.
  for (int i = 0; i < 21; ++i) h.addPeer(200 + i);
  // Both lists are added up, so that a message leaking out in either the new or the old form would
  // change the total.
  const size_t before = h.links->broadcasts.size() + h.links->compatBroadcasts.size();
  m.onMuteAudio(false);
  EXPECT_EQ(h.links->broadcasts.size() + h.links->compatBroadcasts.size(), before);
}

TEST_F(CallManagerTest, EnablingVideoInALiveBroadcastMakesTheVideoCacheInTheSendChain) {
  h.params().misc.channelProfile.set(1);
  h.startCall();
  h.call->onClientRoleChanged(1);
  CallManagerImpl& m = h.make();
  ASSERT_EQ(m.videoPacketCache(), nullptr);
  h.signals().enableVideo.emit(true);
  ASSERT_NE(m.videoPacketCache(), nullptr);
  // Making the cache is not enough. It sees packets through the send chain, so outside the chain
  // it would stay empty and the lookup of 42 below would fail.
  EXPECT_TRUE(m.videoSendChain().contains(m.videoPacketCache()));

  video_packet_t packet;
  packet.seq = 42;
  packet.payload = "frame";
  m.onSendVideoPacket(packet);
  video_packet_t found;
  EXPECT_TRUE(m.videoPacketCache()->find(42, found));
}

// A call's peers ask for lost video as a live audience does: with
// "rtc.resend" on, enabling video makes the cache that answers them.
TEST_F(CallManagerTest, EnablingVideoInACallWithResendMakesTheVideoCache) {
  for (bool resend : {true, false}) {
    CallManagerHarness h2;
    h2.params().network.resend.set(resend);
    h2.startCall();
    CallManagerImpl& m = h2.make();
    ASSERT_EQ(m.videoPacketCache(), nullptr);
    h2.signals().enableVideo.emit(true);
    SCOPED_TRACE(testing::Message() << "resend " << resend);
    if (!resend) {
      EXPECT_EQ(m.videoPacketCache(), nullptr);
      continue;
    }
    ASSERT_NE(m.videoPacketCache(), nullptr);
    EXPECT_TRUE(m.videoSendChain().contains(m.videoPacketCache()));
  }
}

TEST_F(CallManagerTest, NetworkChangeIsForwardedAndTheStateBroadcast) {
  // The table must be longer than the highest counter read below, number 69.
  h.reporterSlots = 120;
  h.startCall();
  CallManagerImpl& m = h.make();
  ASSERT_NE(h.reporter, nullptr);
  JoinLog log;
  log.connect(h.signals());
  m.onNetworkChanged(true, 2, 5);
  EXPECT_EQ(log.networkChanges, (std::vector<std::vector<int32_t>>{{1, 2, 5}}));
  EXPECT_EQ(h.links->broadcastCount(bc::PPeerState::KEY), 1u);
  // The counter takes the new network type, 5, not the old type 2.
  EXPECT_EQ(h.reporter->counters()[69], 5);
}

TEST_F(CallManagerTest, TheCallsStatisticsFillTheReportersTable) {
  h.reporterSlots = 70;
  h.startCall();
  CallManagerImpl& m = h.make();
  m.joinChannel(protocol::CmdJoinChannel());
  // The statistics exist from the join on, so asking before joinChannel would give null.
  CallStat* stat = m.getCallStat();
  ASSERT_NE(stat, nullptr);
  stat->onTimer();
  // Six seconds pass between the ticks, so the second one has a real time span to work out its
  // rates over. Nothing was sent, so the rate stays 0.
  commons::advance_steady_clock_for_testing(6000);
  stat->onTimer();
  EXPECT_EQ(h.reporter->counters()[68], 0);  // peers
  EXPECT_EQ(h.reporter->counters()[57], 0);  // tx kbps
  const Calls calls = h.delivered();
  EXPECT_EQ(CallManagerHarness::count(calls, "onRtcStats("), 2u);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
