// Peer table behaviour: joining and leaving, the rejoin guard, mute and
// stream-type settings kept across absences, silence time-outs on a driven
// clock, the table bounds and the signals raised on the way.
#include "engine/rtc/peers/peer_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_parameter_collection.h"
#include "engine/rtc/core/rtc_parameters.h"
#include "engine/transport/call_signal_records.h"
#include "tests/fakes/recording_api_call_reporter.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

// Collects what the manager signals, one vector per signal and in order of arrival, so a test can
// check both the values and how often a signal fired. The has_slots base ends the connections when
// the log is destroyed.
struct SignalLog : sigslot::has_slots<> {
  std::vector<std::pair<uint32_t, int32_t>> joined;
  std::vector<std::pair<uint32_t, int32_t>> offline;
  std::vector<std::pair<uint32_t, bool>> muteAudio;
  std::vector<std::pair<uint32_t, bool>> muteVideo;
  std::vector<std::pair<uint32_t, bool>> enableVideo;
  std::vector<std::pair<uint32_t, uint8_t>> audioStats;
  std::vector<uint32_t> videoStats;
  std::vector<std::tuple<uint32_t, int32_t, int32_t>> jitter;
  std::vector<std::pair<uint32_t, uint16_t>> streamStats;

  void onJoined(uint32_t uid, int32_t ms) { joined.emplace_back(uid, ms); }
  void onOffline(uint32_t uid, int32_t reason) { offline.emplace_back(uid, reason); }
  void onMuteAudio(uint32_t uid, bool m) { muteAudio.emplace_back(uid, m); }
  void onMuteVideo(uint32_t uid, bool m) { muteVideo.emplace_back(uid, m); }
  void onEnableVideo(uint32_t uid, bool e) { enableVideo.emplace_back(uid, e); }
  void onAudioStat(uint32_t uid, const protocol::simple_receive_stat_data& r) {
    // Only this loss figure is kept; the statistics test compares it with the manager's overall
    // loss rate.
    audioStats.emplace_back(uid, r.loss.lost_800);
  }
  void onVideoStat(uint32_t uid, const protocol::simple_receive_stat_data&) {
    videoStats.push_back(uid);
  }
  void onJitter(uint32_t uid, int32_t a, int32_t v) { jitter.emplace_back(uid, a, v); }
  void onStreamStat(uint32_t uid, uint16_t id, const protocol::simple_receive_stat_data&) {
    streamStats.emplace_back(uid, id);
  }
};

// Runs a PeerManager on a clock that moves only when a test changes now_. The log is connected in
// the constructor, before a manager exists, so signals from the very first packet are caught.
// Tests call make() themselves, after setting any parameter or uid that should hold from the
// start.
class PeerManagerTest : public ::testing::Test {
 protected:
  PeerManagerTest() : registry_(reporter_), params_(registry_) {
    signals_.userJoined.connect(&log_, &SignalLog::onJoined);
    signals_.userOffline.connect(&log_, &SignalLog::onOffline);
    signals_.userMuteAudio.connect(&log_, &SignalLog::onMuteAudio);
    signals_.userMuteVideo.connect(&log_, &SignalLog::onMuteVideo);
    signals_.userEnableVideo.connect(&log_, &SignalLog::onEnableVideo);
    signals_.audioListenerStat.connect(&log_, &SignalLog::onAudioStat);
    signals_.videoListenerStat.connect(&log_, &SignalLog::onVideoStat);
    signals_.listenerJitter.connect(&log_, &SignalLog::onJitter);
    signals_.streamListenerStat.connect(&log_, &SignalLog::onStreamStat);
  }

  // Gives the test a manager with an empty peer table. The log, the clock and the parameters live
  // in the fixture and carry over, which is why tests that call this in a loop clear the log
  // vectors they count.
  void make(size_t maxPeers = PeerManager::kMaxPeers,
            size_t maxStates = PeerManager::kMaxPeerStates) {
    PeerManager::Hooks hooks;
    // The hooks read the fixture's members at each call, so a test moves time or changes the local
    // uid by plain assignment, without a new manager.
    hooks.clock = [this] { return now_; };
    hooks.joinRequestTs = [this] { return joinTs_; };
    hooks.maxPeers = maxPeers;
    hooks.maxPeerStates = maxStates;
    hooks.localUid = [this] { return localUid_; };
    pm_.reset(new PeerManager(signals_, params_, std::move(hooks)));
  }

  // Sends one audio packet through the filter and returns its verdict, 0 for passed and 1 for
  // dropped. An at of 0 means now_, so a packet with a receive time of 0 has to be built by hand.
  // With voiced at 0 the packet is a short silent update instead of a coded frame.
  int audio(uint32_t uid, uint16_t seq, uint64_t at = 0, uint8_t voiced = 1) {
    audio_packet_t p;
    p.uid = uid;
    p.seq = seq;
    p.ts = at ? at : now_;
    p.receiveTs = at ? at : now_;
    p.payloadLength = voiced ? 40 : 3;
    p.voiced = voiced;
    return pm_->onFilterAudioPacket(p);
  }
  int video(uint32_t uid, uint16_t seq, uint8_t streamType = 0, uint8_t videoFlags = 0) {
    video_packet_t p;
    p.uid = uid;
    p.seq = seq;
    p.ts = now_;
    p.receiveTs = now_;
    p.streamType = streamType;
    p.videoFlags = videoFlags;
    p.payloadLength = 900;
    return pm_->onFilterVideoPacket(p);
  }
  // Takes the JSON route through the registry, so the parsing and the callbacks the manager has
  // set on the parameters are tested too.
  void setParameters(const std::string& json) {
    registry_.onSetParameters(json.c_str(), false, false);
  }

  // The clock starts 1000 ms after the join request; that difference is the time the joined signal
  // must carry.
  uint64_t now_ = 100000;
  uint64_t joinTs_ = 99000;
  // 0 means the local uid is not known yet, so no packet is taken for the user's own.
  uint32_t localUid_ = 0;
  fakes::recording_api_call_reporter reporter_;
  RtcParameters registry_;
  CallParameterCollection params_;
  CallContext::SignalCollection signals_;
  SignalLog log_;
  // Declared last so that it is destroyed first: its destructor clears callbacks in params_, which
  // must still exist then, as must the signals it is connected to.
  std::unique_ptr<PeerManager> pm_;
};

TEST_F(PeerManagerTest, UidZeroNeverMakesAPeer) {
  make();
  video_packet_t v;
  broadcast_packet_t b;
  data_stream_packet_t d;
  // A payload and a stream id make these packets valid in all but the uid, since an empty payload
  // is refused for a reason of its own.
  d.payload = "x";
  d.streamId = 1;
  data_stream_rexferred_packet_t r;
  r.payload = "x";
  r.streamId = 1;
  EXPECT_EQ(1, audio(0, 1));
  EXPECT_EQ(1, pm_->onFilterVideoPacket(v));
  EXPECT_EQ(1, pm_->onFilterBroadcastPacket(b));
  EXPECT_EQ(1, pm_->onFilterDataStreamPacket(d));
  EXPECT_EQ(1, pm_->onFilterDataStreamRexferredPacket(r));
  EXPECT_EQ(0u, pm_->peerCount());
  EXPECT_TRUE(log_.joined.empty());
}

// Media naming the local user's own uid (a forged or looped-back packet)
// makes no peer and raises no event; each such packet is counted.
TEST_F(PeerManagerTest, OwnUidNeverMakesAPeer) {
  localUid_ = 42;
  make();
  broadcast_packet_t b;
  b.uid = 42;
  data_stream_packet_t d;
  d.uid = 42;
  d.payload = "x";
  d.streamId = 1;
  EXPECT_EQ(1, audio(42, 1));
  EXPECT_EQ(1, video(42, 1));
  EXPECT_EQ(1, pm_->onFilterBroadcastPacket(b));
  EXPECT_EQ(1, pm_->onFilterDataStreamPacket(d));
  EXPECT_EQ(0u, pm_->peerCount());
  // One for each of the four packet kinds sent above.
  EXPECT_EQ(4u, pm_->ownUidPackets());
  // No peer was made for the uid, so a quit or a state update finds nothing to act on and raises
  // no signal.
  EXPECT_FALSE(pm_->setPeerQuit(42, PeerManager::kReasonQuit));
  EXPECT_FALSE(pm_->updatePeerState(42, 0x10));
  EXPECT_TRUE(log_.joined.empty());
  EXPECT_TRUE(log_.offline.empty());
  EXPECT_TRUE(log_.enableVideo.empty());
  // Another uid still makes its peer; the uid becomes the local one later
  // (known only once the join succeeds), so the check reads it each time.
  EXPECT_EQ(0, audio(7, 1));
  EXPECT_EQ(1u, pm_->peerCount());
  localUid_ = 9;
  EXPECT_EQ(1, audio(9, 1));
  // The four packets from uid 42 plus this one: the count runs on when the local uid changes, and
  // the packet from uid 7 added nothing.
  EXPECT_EQ(5u, pm_->ownUidPackets());
}

// Each of these comes from an unknown uid and carries no sign of a peer staying: a quit notice, an
// end mark and an empty retransmission. If one made a peer, the application would be told of a
// join that never took place.
TEST_F(PeerManagerTest, PacketsThatMakeNoPeer) {
  make();
  broadcast_packet_t quit;
  quit.uid = 5;
  quit.isQuit = 1;
  EXPECT_EQ(1, pm_->onFilterBroadcastPacket(quit));
  data_stream_packet_t endMark;  // empty payload: end of a stream
  endMark.uid = 5;
  endMark.streamId = 1;
  EXPECT_EQ(1, pm_->onFilterDataStreamPacket(endMark));
  data_stream_rexferred_packet_t emptyRexfer;
  emptyRexfer.uid = 5;
  emptyRexfer.streamId = 1;
  EXPECT_EQ(1, pm_->onFilterDataStreamRexferredPacket(emptyRexfer));
  EXPECT_EQ(0u, pm_->peerCount());
}

TEST_F(PeerManagerTest, FirstPacketBringsPeerOnlineOnce) {
  fakes::scoped_log_recorder rec;
  make();
  EXPECT_EQ(0, audio(42, 1));
  EXPECT_EQ(0, audio(42, 2));
  ASSERT_EQ(1u, log_.joined.size());
  EXPECT_EQ(42u, log_.joined[0].first);
  EXPECT_EQ(1000, log_.joined[0].second);  // now - join request time
  EXPECT_EQ(1u, rec->count("[pm] peer 42 is online"));
  EXPECT_EQ(1u, pm_->peerCount());
  // A duplicate sequence number is screened out.
  EXPECT_EQ(1, audio(42, 2));
  // A broadcast also counts as hearing from the peer.
  broadcast_packet_t b;
  b.uid = 42;
  b.seq = 9;
  // Stamped 5 ms after the audio, so the last-heard time below can only have come from the
  // broadcast.
  b.receiveTs = now_ + 5;
  EXPECT_EQ(0, pm_->onFilterBroadcastPacket(b));
  EXPECT_EQ(now_ + 5, pm_->findPeer(42)->lastHeardTs());
  // The same broadcast again: broadcasts are screened for duplicates as well.
  EXPECT_EQ(1, pm_->onFilterBroadcastPacket(b));
}

TEST_F(PeerManagerTest, QuitReasonsAreLoggedAndSignalled) {
  struct Case {
    int reason;
    const char* line;
  };
  // Reasons 0 to 2 have a text of their own; others, such as 9, are logged by number. The signal
  // carries the number in each case.
  const Case cases[] = {
      {0, "[pm] peer 7 is offline: quit"},
      {1, "[pm] peer 7 is offline: dropped"},
      {2, "[pm] peer 7 is offline: become audience"},
      {9, "[pm] peer 7 is offline: reason 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    fakes::scoped_log_recorder rec;
    log_.offline.clear();
    make();
    ASSERT_EQ(0, audio(7, 1));
    ASSERT_NE(nullptr, pm_->findPeer(7));  // now the last looked-up peer
    EXPECT_TRUE(pm_->setPeerQuit(7, c.reason));
    EXPECT_EQ(1u, rec->count(c.line));
    ASSERT_EQ(1u, log_.offline.size());
    EXPECT_EQ(std::make_pair(7u, c.reason), log_.offline[0]);
    // The lookup before the quit matters: if the manager still remembered its last found peer,
    // this would return a pointer to one that is gone.
    EXPECT_EQ(nullptr, pm_->findPeer(7));
    ASSERT_NE(nullptr, pm_->findPeerState(7));
    // The kept record holds the leave time, which the rejoin guard measures from.
    EXPECT_EQ(now_, pm_->findPeerState(7)->offlineTs);
    EXPECT_FALSE(pm_->setPeerQuit(7, c.reason));
  }
}

// Follows one peer from silence to its return. It is dropped once more than 20000 ms have passed
// without a packet, kept out for the first 1000 ms after that, and then let in with the settings
// it had before.
TEST_F(PeerManagerTest, SilenceDropAndRejoinGuard) {
  make();
  // Peers are dropped for silence only in a joined call, so without this the timer calls below
  // would do nothing to the peer.
  signals_.joinedChannel.emit(0);
  ASSERT_EQ(0, audio(7, 1));
  // Set now to show later that a setting outlives the absence.
  ASSERT_TRUE(pm_->setPeerLocalMuteAudioState(7, true));
  const uint64_t heard = now_;

  // Exactly the offline period of silence is still tolerated.
  now_ = heard + 20000;
  pm_->onTimer();
  EXPECT_EQ(1u, pm_->peerCount());
  now_ = heard + 20001;
  pm_->onTimer();
  EXPECT_EQ(0u, pm_->peerCount());
  ASSERT_EQ(1u, log_.offline.size());
  // Reason 1 is the one logged as dropped.
  EXPECT_EQ(std::make_pair(7u, 1), log_.offline[0]);
  const uint64_t offlineTs = now_;

  struct Step {
    int64_t offset;  // from the time the peer went offline
    bool online;
  };
  // The clock reading before the leave time (a wrapped or foreign time
  // stamp) must not let the peer in either.
  const Step steps[] = {{-5, false}, {0, false}, {999, false}, {1000, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.offset);
    fakes::scoped_log_recorder rec;
    now_ = offlineTs + s.offset;
    // The result is 1 in every step, first because of the guard and at the end because of the
    // mute, so only the peer count tells a refusal from a return.
    const int result = audio(7, 2);
    EXPECT_EQ(s.online ? 1u : 0u, pm_->peerCount());
    if (s.online) {
      // Back with its old settings: the local audio mute drops its audio.
      EXPECT_EQ(1, result);
      bool muted = false;
      EXPECT_TRUE(pm_->getPeerLocalMuteAudioState(7, muted));
      EXPECT_TRUE(muted);
      // The record is used up on the return: its settings now live in the peer.
      EXPECT_EQ(nullptr, pm_->findPeerState(7));
      EXPECT_EQ(2u, log_.joined.size());
    } else {
      EXPECT_EQ(1, result);
      EXPECT_EQ(1u, rec->count("[pm] recv packet from peer 7 too quickly, drop it"));
      EXPECT_EQ(1u, log_.joined.size());
      EXPECT_NE(nullptr, pm_->findPeerState(7));
    }
  }
}

// Each row turns off one condition of the silence drop: a period above 0, a peer that has been
// heard, and a joined call.
TEST_F(PeerManagerTest, PeersThatAreNeverDroppedForSilence) {
  struct Case {
    const char* name;
    int period;
    uint64_t receiveTs;  // 0: never heard
    bool joined;
  };
  const Case cases[] = {
      {"period 0", 0, 100000, true},
      {"never heard", 20000, 0, true},
      {"call not joined", 20000, 100000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.offline.clear();
    // Each row moves the clock ten minutes on, so it is set back for the next.
    now_ = 100000;
    params_.network.peerOfflinePeriod.set(c.period);
    make();
    if (c.joined) signals_.joinedChannel.emit(0);
    // Built by hand because audio() would replace a receive time of 0 with now_, and the
    // never-heard row needs the 0.
    audio_packet_t p;
    p.uid = 3;
    p.seq = 1;
    p.receiveTs = c.receiveTs;
    pm_->onFilterAudioPacket(p);
    ASSERT_EQ(1u, pm_->peerCount());
    // 600000 ms is thirty times the default period, so a peer that could be dropped would be.
    now_ += 10 * 60 * 1000;
    pm_->onTimer();
    EXPECT_EQ(1u, pm_->peerCount());
    EXPECT_TRUE(log_.offline.empty());
  }
}

TEST_F(PeerManagerTest, HeartbeatKeepsPeerAlive) {
  make();
  signals_.joinedChannel.emit(0);
  ASSERT_EQ(0, audio(8, 1));
  now_ += 15000;
  EXPECT_TRUE(pm_->updatePeerHeartbeat(8));
  EXPECT_FALSE(pm_->updatePeerHeartbeat(9));
  // The packet is now 30000 ms old and the heartbeat 15000 ms. The peer stays within the 20000 ms
  // limit only because the heartbeat counts as hearing from it.
  now_ += 15000;
  pm_->onTimer();
  EXPECT_EQ(1u, pm_->peerCount());
}

TEST_F(PeerManagerTest, MuteBeforeFirstPacketApplies) {
  fakes::scoped_log_recorder rec;
  make();
  setParameters(R"({"rtc.audio.mute_peer":{"uid":9,"mute":true}})");
  EXPECT_EQ(1u, rec->count("[pm] mute audio peer 9 muted true"));
  ASSERT_NE(nullptr, pm_->findPeerState(9));
  // A leave time of 0 marks a record that holds settings only. The rejoin guard must not apply to
  // it, or the first packet of a peer that was never here would be refused.
  EXPECT_EQ(0u, pm_->findPeerState(9)->offlineTs);
  // Suppressed from the first packet, and the peer is still announced.
  EXPECT_EQ(1, audio(9, 1));
  EXPECT_EQ(1u, log_.joined.size());
  EXPECT_EQ(1, audio(9, 2));
  // This time the peer exists, so the change has to reach the live peer and not just a kept
  // record.
  setParameters(R"({"rtc.audio.mute_peer":{"uid":9,"mute":false}})");
  EXPECT_EQ(0, audio(9, 3));

  setParameters(R"({"rtc.video.mute_peer":{"uid":10,"mute":true}})");
  EXPECT_EQ(1u, rec->count("[pm] mute video peer 10 muted true"));
  // The two mutes are separate: with video muted, audio from the same peer still passes.
  EXPECT_EQ(1, video(10, 1));
  EXPECT_EQ(0, audio(10, 1));
  bool muted = false;
  EXPECT_TRUE(pm_->getPeerLocalMuteVideoState(10, muted));
  EXPECT_TRUE(muted);
}

TEST_F(PeerManagerTest, MalformedMuteRequestsAreIgnored) {
  // The mute value must be a JSON boolean, so 1 and "true" do not count, and the uid must be
  // present and not 0.
  const char* values[] = {
      R"({"uid":9,"mute":1})",
      R"({"uid":9,"mute":"true"})",
      R"({"uid":9})",
      R"({"uid":0,"mute":true})",
      R"({"mute":true})",
  };
  for (const char* v : values) {
    SCOPED_TRACE(v);
    make();
    setParameters(std::string(R"({"rtc.audio.mute_peer":)") + v + "}");
    // A refused request must leave no record behind, and audio from uid 9 must still pass.
    EXPECT_EQ(0u, pm_->peerStateCount());
    EXPECT_EQ(0, audio(9, 1));
  }
}

TEST_F(PeerManagerTest, DestructorClearsParameterCallbacks) {
  make();
  EXPECT_TRUE(params_.audio.mutePeer.hasCallback());
  EXPECT_TRUE(params_.video.mutePeer.hasCallback());
  pm_.reset();
  EXPECT_FALSE(params_.audio.mutePeer.hasCallback());
  EXPECT_FALSE(params_.video.mutePeer.hasCallback());
  // The parameters outlive the manager, so a callback left in place would run on a destroyed
  // object here.
  setParameters(R"({"rtc.audio.mute_peer":{"uid":9,"mute":true}})");  // must not crash
}

// The return value says whether the peer is known, not whether anything changed: the repeated mute
// returns true but adds no signal and no log line.
TEST_F(PeerManagerTest, RemoteMuteFiresOnlyOnChange) {
  fakes::scoped_log_recorder rec;
  make();
  // Unlike the local mute, a remote mute for an unknown uid is refused.
  EXPECT_FALSE(pm_->setPeerRemoteMuteAudioState(5, true));
  ASSERT_EQ(0, audio(5, 1));
  EXPECT_TRUE(pm_->setPeerRemoteMuteAudioState(5, true));
  EXPECT_TRUE(pm_->setPeerRemoteMuteAudioState(5, true));
  EXPECT_TRUE(pm_->setPeerRemoteMuteAudioState(5, false));
  EXPECT_TRUE(pm_->setPeerRemoteMuteVideoState(5, true));
  const std::vector<std::pair<uint32_t, bool>> audioExpected = {{5, true}, {5, false}};
  EXPECT_EQ(audioExpected, log_.muteAudio);
  ASSERT_EQ(1u, log_.muteVideo.size());
  EXPECT_EQ(1u, rec->count("[pm] peer 5 has muted audio"));
  EXPECT_EQ(1u, rec->count("[pm] peer 5 has unmuted audio"));
  EXPECT_EQ(1u, rec->count("[pm] peer 5 has muted video"));
  bool muted = false;
  EXPECT_TRUE(pm_->getPeerRemoteMuteVideoState(5, muted));
  EXPECT_TRUE(muted);
  uint16_t state = 0;
  EXPECT_TRUE(pm_->getPeerState(5, state));
  // The audio mute was taken back, so the video bit is the only one left.
  EXPECT_EQ(Peer::kRemoteMuteVideo, state);
}

// In the broadcast 0x01 stands for muted audio, 0x02 for muted video and 0x10 for enabled video.
// The 0x02 bit counts only while the local video parameter is on: 0x13 raises all three signals in
// the last row but leaves out the video mute in the third.
TEST_F(PeerManagerTest, StateBroadcastBits) {
  struct Case {
    bool videoEnabledParam;
    uint32_t bits;
    size_t muteAudio, enableVideo, muteVideo;
    uint16_t state;
  };
  const Case cases[] = {
      {false, 0x00, 0, 0, 0, 0},
      {false, 0x01, 1, 0, 0, Peer::kRemoteMuteAudio},
      {false, 0x13, 1, 1, 0, Peer::kRemoteMuteAudio | Peer::kVideoEnabled},
      {true, 0x02, 0, 0, 1, Peer::kRemoteMuteVideo},
      {true, 0x13, 1, 1, 1,
       Peer::kRemoteMuteAudio | Peer::kRemoteMuteVideo | Peer::kVideoEnabled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    log_.muteAudio.clear();
    log_.muteVideo.clear();
    log_.enableVideo.clear();
    params_.video.enabled.set(c.videoEnabledParam);
    make();
    ASSERT_EQ(0, audio(6, 1));
    EXPECT_TRUE(pm_->updatePeerState(6, c.bits));
    EXPECT_TRUE(pm_->updatePeerState(6, c.bits));  // repeats raise nothing
    EXPECT_EQ(c.muteAudio, log_.muteAudio.size());
    EXPECT_EQ(c.enableVideo, log_.enableVideo.size());
    EXPECT_EQ(c.muteVideo, log_.muteVideo.size());
    // Starts with all bits set, so a getter that returned true without writing would fail the
    // check.
    uint16_t state = 0xffff;
    EXPECT_TRUE(pm_->getPeerState(6, state));
    EXPECT_EQ(c.state, state);
  }
  EXPECT_FALSE(pm_->updatePeerState(1234, 1));
}

// No state broadcast is needed for this: the first video packet itself marks the peer's video as
// enabled, and the second raises no further signal.
TEST_F(PeerManagerTest, FirstVideoEnablesVideoOnce) {
  fakes::scoped_log_recorder rec;
  make();
  EXPECT_EQ(0, video(11, 1));
  EXPECT_EQ(0, video(11, 2));
  ASSERT_EQ(1u, log_.enableVideo.size());
  EXPECT_EQ(std::make_pair(11u, true), log_.enableVideo[0]);
  EXPECT_EQ(1u, rec->count("[pm] peer 11 has enabled video"));
  EXPECT_EQ(now_, pm_->lastVideoRxTs());
  EXPECT_EQ(1, video(11, 2));  // duplicate
}

TEST_F(PeerManagerTest, StreamTypesAndSourceMark) {
  fakes::scoped_log_recorder rec;
  make();
  // A request for an unknown uid is kept until it appears.
  pm_->onSwitchVideoStream(12, VIDEO_STREAM_LOW);
  EXPECT_EQ(1u, rec->count("[pm] cannot find peer 12"));
  // The peer still sends the high stream, so the expected and actual types differ until the switch
  // takes effect. The flag 0x02 sets the source mark.
  ASSERT_EQ(0, video(12, 1, VIDEO_STREAM_HIGH, 0x02));
  int type = -1;
  EXPECT_TRUE(pm_->getPeerExpectedVideoStreamType(12, type));
  EXPECT_EQ(VIDEO_STREAM_LOW, type);
  EXPECT_TRUE(pm_->getPeerActualVideoStreamType(12, type));
  EXPECT_EQ(VIDEO_STREAM_HIGH, type);
  bool source = false;
  EXPECT_TRUE(pm_->getPeerLastRxVideoSource(12, source));
  EXPECT_TRUE(source);

  // The requested stream arrives: the video screen starts afresh, so its
  // sequence numbers are not taken for duplicates of the other stream.
  EXPECT_EQ(0, video(12, 2, VIDEO_STREAM_LOW, 0));
  // Number 1 was already used by the high stream, and it also comes after 2 here. It passes
  // because the screen was emptied at the switch and checks only for repeats, not for order.
  EXPECT_EQ(0, video(12, 1, VIDEO_STREAM_LOW, 0));
  EXPECT_TRUE(pm_->getPeerActualVideoStreamType(12, type));
  EXPECT_EQ(VIDEO_STREAM_LOW, type);
  EXPECT_TRUE(pm_->getPeerLastRxVideoSource(12, source));
  // The mark follows the latest packet, which came without the flag.
  EXPECT_FALSE(source);

  pm_->onSwitchVideoStream(12, VIDEO_STREAM_MEDIUM);
  EXPECT_TRUE(pm_->getPeerExpectedVideoStreamType(12, type));
  EXPECT_EQ(VIDEO_STREAM_MEDIUM, type);
  EXPECT_FALSE(pm_->getPeerExpectedVideoStreamType(13, type));
}

// In this profile a peer has a video stream in place of the duplicate screen, and no stream type
// is expected of it. The profile is set before the peer is made.
TEST_F(PeerManagerTest, LiveBroadcastingPeerExpectsNoStream) {
  params_.misc.channelProfile.set(kChannelProfileLiveBroadcasting);
  make();
  ASSERT_EQ(0, video(14, 100, VIDEO_STREAM_LOW));
  const Peer* peer = pm_->findPeer(14);
  ASSERT_NE(nullptr, peer);
  EXPECT_EQ(kVideoStreamTypeNone, peer->expectedVideoStreamType());
  EXPECT_EQ(nullptr, peer->videoScreener());
  ASSERT_NE(nullptr, peer->videoStream());
  EXPECT_EQ(VIDEO_STREAM_LOW, peer->videoStream()->streamType());
  // Another stream type replaces the stream.
  video(14, 101, VIDEO_STREAM_HIGH);
  // The peer object is the same, but its stream has been replaced, so the stream has to be fetched
  // again; a pointer taken before the switch would be stale.
  ASSERT_NE(nullptr, peer->videoStream());
  EXPECT_EQ(VIDEO_STREAM_HIGH, peer->videoStream()->streamType());
}

// A call keeps its duplicate screen and, with "rtc.resend" on, adds a
// repair-only video stream that asks for what did not arrive.
TEST_F(PeerManagerTest, CallPeerRepairsVideoWhileResendIsOn) {
  // Notes each requested number as a separate entry, in the order asked. The two delay setters
  // only count their calls.
  struct RecordingVideoHost : IVideoStreamHost {
    void sendVideoRexferRequest(uint32_t uid, uint64_t, const uint16_t* seqs, int count,
                                int type) override {
      for (int i = 0; i < count; ++i) asked.emplace_back(uid, seqs[i], type);
    }
    int setAudioMinPlayoutDelay(int) override { return ++delays; }
    int setVideoMinimumPlayout(uint32_t, int) override { return ++delays; }
    std::vector<std::tuple<uint32_t, uint16_t, int>> asked;
    int delays = 0;
  } host;
  // make() sets no video host, so the hooks are filled in here; those left out keep their
  // defaults.
  PeerManager::Hooks hooks;
  hooks.clock = [this] { return now_; };
  hooks.videoHost = &host;
  params_.network.resend.set(true);
  pm_.reset(new PeerManager(signals_, params_, std::move(hooks)));

  ASSERT_EQ(0, video(15, 100));
  ASSERT_EQ(0, video(15, 103));
  EXPECT_EQ(1, video(15, 103));  // the screen still drops duplicates
  Peer* peer = pm_->findPeer(15);
  ASSERT_NE(nullptr, peer);
  ASSERT_NE(nullptr, peer->videoScreener());
  ASSERT_NE(nullptr, peer->videoStream());
  EXPECT_EQ(VideoStream::Role::kCallRepair, peer->videoStream()->role());
  peer->videoStream()->onRexferTimer();  // the stream's timer, without a loop
  // With 100 and 103 received, 101 and 102 are missing, and the newer one is asked for first.
  EXPECT_EQ((std::vector<std::tuple<uint32_t, uint16_t, int>>{{15, 102, 0}, {15, 101, 0}}),
            host.asked);
  // A repair-only stream must leave the playout delays of the call alone.
  EXPECT_EQ(0, host.delays);

  // Without "rtc.resend" nothing is asked for.
  params_.network.resend.set(false);
  ASSERT_EQ(0, video(15, 104));
  EXPECT_EQ(nullptr, peer->videoStream());
}

TEST_F(PeerManagerTest, AllPeerStates) {
  make();
  ASSERT_EQ(0, video(20, 1, VIDEO_STREAM_LOW, 0x02));
  ASSERT_TRUE(pm_->setPeerLocalMuteAudioState(20, true));
  ASSERT_EQ(0, video(21, 1, VIDEO_STREAM_MEDIUM, 0));
  ASSERT_TRUE(pm_->setPeerLocalMuteVideoState(21, true));
  protocol::PRemoteVideoStat stat;
  stat.uid = 21;
  stat.width = 640;
  stat.height = 360;
  stat.receivedFrameRate = 15;
  pm_->updateVideoStats(stat);
  std::vector<protocol::PPeerState_v2> states;
  EXPECT_TRUE(pm_->getAllPeerStates(states));
  ASSERT_EQ(2u, states.size());
  EXPECT_EQ(20u, states[0].uid);
  // Three bits for the three things set on peer 20: the low stream, the source mark and the local
  // audio mute. Peer 21 has two, for the medium stream and the local video mute. Both have video
  // enabled but share no bit, so that fact is not reported here.
  EXPECT_EQ(1u | 64u | 4u, states[0].state);
  EXPECT_EQ(21u, states[1].uid);
  EXPECT_EQ(2u | 8u, states[1].state);
  // Size and frame rate come from the statistics report, not from the received packets.
  EXPECT_EQ(640, states[1].width);
  EXPECT_EQ(360, states[1].height);
  EXPECT_EQ(15, states[1].fps);
}

TEST_F(PeerManagerTest, ReceivedVideoFigureIsSmoothed) {
  make();
  ASSERT_EQ(0, video(30, 1));
  protocol::PRemoteVideoStat stat;
  stat.uid = 30;
  stat.receivedBytes = 800;
  // Each step keeps seven eighths of the old figure and adds an eighth of the new one, rounded
  // down: 800 / 8 = 100, then (700 + 800) / 8 = 187, then (1309 + 800) / 8 = 263.
  const uint32_t expected[] = {100, 187, 263};
  for (uint32_t e : expected) {
    pm_->updateVideoStats(stat);
    EXPECT_EQ(e, pm_->getVideoReceivedBytes(30));
  }
  // Large figures do not wrap in the sum.
  stat.receivedBytes = 0xffffffffu;
  for (int i = 0; i < 200; ++i) pm_->updateVideoStats(stat);
  EXPECT_GT(pm_->getVideoReceivedBytes(30), 0xf0000000u);
  EXPECT_EQ(0u, pm_->getVideoReceivedBytes(31));
}

TEST_F(PeerManagerTest, DelayLossAndUnknownUids) {
  make();
  // An odd starting value shows that the failed getters below leave the output untouched.
  uint16_t value = 77;
  EXPECT_FALSE(pm_->setPeerDelay(40, 120));
  EXPECT_FALSE(pm_->getPeerDelay(40, value));
  EXPECT_FALSE(pm_->getPeerLostRate(40, value));
  EXPECT_EQ(77, value);
  // With no peers there is nothing to average, and the overall rate is 0.
  EXPECT_EQ(0, pm_->getRxLostRate());
  ASSERT_EQ(0, audio(40, 1));
  EXPECT_TRUE(pm_->setPeerDelay(40, 120));
  EXPECT_TRUE(pm_->getPeerDelay(40, value));
  EXPECT_EQ(120, value);
  EXPECT_TRUE(pm_->getPeerLostRate(40, value));
  EXPECT_EQ(0, value);
}

TEST_F(PeerManagerTest, AudioResendListFollowsParameter) {
  make();
  ASSERT_EQ(0, audio(50, 10));
  // This packet only asks the question and is not passed to the filter, so 10 is the one number
  // received and everything between it and 14 is missing.
  audio_packet_t p;
  p.uid = 50;
  p.seq = 14;
  std::set<uint16_t> seqs;
  params_.network.resend.set(false);
  EXPECT_FALSE(pm_->getAudioResendList(p, 10, seqs));
  EXPECT_TRUE(seqs.empty());
  params_.network.resend.set(true);
  EXPECT_TRUE(pm_->getAudioResendList(p, 10, seqs));
  EXPECT_EQ((std::set<uint16_t>{11, 12, 13}), seqs);
}

// A sender in DTX sends its comfort-noise updates (silent packets) under the
// number of the last frame it coded. When that frame was lost on the way,
// its update must not stand for it: the frame is still asked for, and its
// retransmission is not screened as a duplicate. Updates repeated under a
// number are still screened, whether the frame came or not.
TEST_F(PeerManagerTest, SilentUpdateUnderALostFrameNumberLeavesItMissing) {
  make();
  params_.network.resend.set(true);
  struct Step {
    uint16_t seq;
    uint8_t voiced;
    int screened;
  };
  // The last column is the filter's verdict, 1 for screened. Frame 101 itself is not in the list;
  // only its two updates are.
  const Step steps[] = {
      {100, 1, 0},  // frame 100 arrives, 101 is lost
      {101, 0, 0},  // the update under 101 passes
      {101, 0, 1},  // and its repeat is screened
      {102, 1, 0},  // the next talk spurt
  };
  for (const Step& st : steps) EXPECT_EQ(st.screened, audio(50, st.seq, 0, st.voiced)) << st.seq;
  audio_packet_t next;
  next.uid = 50;
  next.seq = 102;
  std::set<uint16_t> seqs;
  // The update under 101 passed the filter, yet 101 is still listed, because updates are marked
  // apart from coded frames.
  EXPECT_TRUE(pm_->getAudioResendList(next, 100, seqs));
  EXPECT_EQ((std::set<uint16_t>{101}), seqs);
  // The retransmitted frame passes once; a copy of it, or a late update
  // under its number, is screened.
  EXPECT_EQ(0, audio(50, 101));
  EXPECT_EQ(1, audio(50, 101));
  EXPECT_EQ(1, audio(50, 101, 0, 0));
  // The list call adds to the set and returns true while the set holds anything, so a leftover 101
  // would hide the result.
  seqs.clear();
  EXPECT_FALSE(pm_->getAudioResendList(next, 100, seqs));
  // Where the frame came first, its updates are screened as before.
  EXPECT_EQ(0, audio(50, 103));
  EXPECT_EQ(1, audio(50, 103, 0, 0));
}

TEST_F(PeerManagerTest, PeerTableIsBounded) {
  fakes::scoped_log_recorder rec;
  make(4);
  for (uint32_t uid = 1; uid <= 4; ++uid) EXPECT_EQ(0, audio(uid, 1));
  EXPECT_EQ(1, audio(5, 1));
  EXPECT_EQ(1, video(6, 1));
  EXPECT_EQ(4u, pm_->peerCount());
  EXPECT_EQ(4u, log_.joined.size());
  // One line for each refused packet, the audio from 5 and the video from 6.
  EXPECT_EQ(2u, rec->count_containing("[pm] too many peers", commons::LOG_WARN));
  // Known peers keep working; a departure makes room.
  EXPECT_EQ(0, audio(4, 2));
  EXPECT_TRUE(pm_->setPeerQuit(1, 0));
  // Uid 5 was refused before it became a peer, so it has no leave record and the rejoin guard does
  // not delay it.
  EXPECT_EQ(0, audio(5, 2));
  EXPECT_EQ(4u, pm_->peerCount());
}

// The table of kept records holds two kinds: records of peers that left, and settings for uids not
// seen yet. When it is full a new entry pushes out the oldest leave record; settings records are
// not pushed out.
TEST_F(PeerManagerTest, KeptStatesAreBounded) {
  fakes::scoped_log_recorder rec;
  make(PeerManager::kMaxPeers, 3);
  // Two leave records, then one settings-only record fill the table.
  ASSERT_EQ(0, audio(1, 1));
  ASSERT_EQ(0, audio(2, 1));
  ASSERT_TRUE(pm_->setPeerQuit(1, 0));
  // Puts the two leave times apart, so it is clear that uid 1 is the older record.
  now_ += 10;
  ASSERT_TRUE(pm_->setPeerQuit(2, 0));
  pm_->onSwitchVideoStream(100, VIDEO_STREAM_LOW);
  EXPECT_EQ(3u, pm_->peerStateCount());
  // The oldest leave record gives way.
  pm_->onSwitchVideoStream(101, VIDEO_STREAM_LOW);
  EXPECT_EQ(3u, pm_->peerStateCount());
  EXPECT_EQ(nullptr, pm_->findPeerState(1));
  EXPECT_NE(nullptr, pm_->findPeerState(2));
  pm_->onSwitchVideoStream(102, VIDEO_STREAM_LOW);
  // Uid 102 took the place of the last leave record, so the table now holds settings for 100, 101
  // and 102.
  EXPECT_EQ(nullptr, pm_->findPeerState(2));
  // Only settings records remain: a further one is refused with a line.
  pm_->onSwitchVideoStream(103, VIDEO_STREAM_LOW);
  EXPECT_EQ(3u, pm_->peerStateCount());
  EXPECT_EQ(nullptr, pm_->findPeerState(103));
  EXPECT_EQ(1u, rec->count_containing("[pm] too many peer states", commons::LOG_WARN));
}

TEST_F(PeerManagerTest, JoinedChannelStartsTimersOnce) {
  make();
  EXPECT_FALSE(pm_->timersStarted());
  signals_.joinedChannel.emit(0);
  // A second joined signal must be harmless and leave the timers running.
  signals_.joinedChannel.emit(1);
  EXPECT_TRUE(pm_->timersStarted());
}

TEST_F(PeerManagerTest, ListenerStatisticsFireSignals) {
  make();
  // The statistics are worked out on the timer in a joined call, as the silence drop is.
  signals_.joinedChannel.emit(0);
  const uint64_t start = now_;
  // 100 audio packets 20 ms apart, every tenth missing.
  for (uint16_t seq = 0; seq < 100; ++seq) {
    // Leaves out 5, 15 and so on up to 95, ten of the hundred numbers.
    if (seq % 10 == 5) continue;
    // The time is passed in and now_ stays where it is, so the packets span 1980 ms without the
    // clock moving.
    audio(60, seq, start + seq * 20u);
  }
  data_stream_packet_t d;
  d.uid = 60;
  d.streamId = 1;
  for (uint32_t seq = 1; seq <= 40; ++seq) {
    d.seq = seq;
    d.ts = start + seq * 50;
    // Send and receive times are equal, so the stream shows no delay variation.
    d.receiveTs = d.ts;
    d.payload = "m";
    pm_->onFilterDataStreamPacket(d);
  }
  // Late enough for the statistics to be due, and well within the 20000 ms of silence after which
  // the peer would be dropped.
  now_ = start + 4000;
  pm_->onTimer();
  ASSERT_FALSE(log_.audioStats.empty());
  EXPECT_EQ(60u, log_.audioStats[0].first);
  // Roughly a tenth is missing; the window edges may shift the figure.
  EXPECT_GE(log_.audioStats[0].second, 5);
  EXPECT_LE(log_.audioStats[0].second, 20);
  // With a single peer, the overall loss rate is that peer's own.
  EXPECT_EQ(log_.audioStats[0].second, pm_->getRxLostRate());
  ASSERT_FALSE(log_.jitter.empty());
  EXPECT_EQ(60u, std::get<0>(log_.jitter[0]));
  EXPECT_GE(std::get<1>(log_.jitter[0]), 0);
  EXPECT_EQ(-1, std::get<2>(log_.jitter[0]));  // no video
  EXPECT_TRUE(log_.videoStats.empty());
  ASSERT_FALSE(log_.streamStats.empty());
  EXPECT_EQ(std::make_pair(60u, uint16_t{1}), log_.streamStats[0]);

  // An end-of-stream mark drops the stream and its statistics.
  d.payload.clear();
  // The mark is not passed on as a message, hence the 1. Only the stream's statistics go; the peer
  // stays.
  EXPECT_EQ(1, pm_->onFilterDataStreamPacket(d));
  EXPECT_EQ(0u, pm_->findPeer(60)->streamStatCount());
  EXPECT_EQ(1u, pm_->peerCount());
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
