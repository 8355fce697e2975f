// The call manager's packet paths: audio and video out through the send
// chains to the peer-to-peer path or the links, silence as a broadcast and
// back, video RTCP in both formats, the broadcast dispatch table with the
// quit check, the codec fall-back, stream messages with their sync timer,
// network-observer messages, and the application packet observer as the
// outer filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/rtc/peers/audio_packet_cache.h"
#include "engine/rtc/call/call_manager_impl.h"
#include "engine/rtc/call/call_stat.h"
#include "engine/rtc/peers/data_stream_packet_cache.h"
#include "engine/rtc/peers/peer.h"
#include "engine/transport/broadcast_packets.h"
#include "engine/transport/inner_frame.h"
#include "engine/transport/zel_packets.h"
#include "tests/fakes/call_manager_harness.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

namespace bc = protocol::broadcast;
using fakes::CallManagerHarness;

// Collects two call signals in arrival order, so a test can compare which peers left, with what
// reason, and how often a peer was marked. The has_slots base is what lets a signal connect to
// these methods, and it drops the connections when the log is destroyed.
struct PeerLog : sigslot::has_slots<> {
  std::vector<std::pair<uint32_t, int32_t>> offline;
  std::vector<uint32_t> webSdkPeers;
  void onOffline(uint32_t uid, int32_t reason) { offline.emplace_back(uid, reason); }
  void onWebSdkPeer(uint32_t uid) { webSdkPeers.push_back(uid); }
};

// Packs a message into its wire frame. A packing error is recorded with EXPECT, because the ASSERT
// macros need a function that returns void; the test then goes on with whatever the frame holds.
std::string frameOf(const commons::packet& message) {
  std::string frame;
  EXPECT_EQ(protocol::packInnerFrame(message, frame), 0);
  return frame;
}

class PacketPathsTest : public ::testing::Test {
 protected:
  // Both signals belong to the harness's call and are connected before a manager is built, so the
  // log covers the whole life of the manager a test makes later.
  PacketPathsTest() {
    h.signals().userOffline.connect(&log, &PeerLog::onOffline);
    h.signals().webSdkPeerJoined.connect(&log, &PeerLog::onWebSdkPeer);
  }

  // Starts the call, builds the manager, then joins, in that order. Parameters a manager should
  // find when it is built are therefore set on h.params() before this call. The receive helpers go
  // through h.manager, so a test calls this first.
  CallManagerImpl& make(bool withP2P = false, bool withObserver = false) {
    h.startCall();
    CallManagerImpl& m = h.make(true, withP2P, withObserver);
    m.joinChannel(protocol::CmdJoinChannel());
    return m;
  }

  // A current-format broadcast from uid.
  void receive(uint32_t uid, const commons::packet& message) {
    receiveBytes(uid, frameOf(message));
  }
  // Delivers bytes just as given, which is how the malformed frames get in without passing through
  // the packer.
  void receiveBytes(uint32_t uid, const std::string& frame) {
    broadcast_packet_t packet;
    packet.uid = uid;
    // A new number for each frame, so that two deliveries of equal bytes are not taken for a
    // repeat of one packet.
    packet.seq = nextSeq++;
    packet.receiveTs = h.now;
    packet.linkId = 0;
    packet.payload = frame;
    h.manager->onRecvBroadcastPacket3(packet);
  }
  // The same frame through the older entry point. This packet type is filled with a sender and a
  // payload only, with no sequence number or receive time.
  void receiveOld(uint32_t uid, const commons::packet& message) {
    rtc_packet_t packet;
    packet.uid = uid;
    packet.payload = frameOf(message);
    h.manager->onRecvBroadcastPacket(packet, false);
  }

  // Builds an outgoing packet but leaves uid and payloadLength alone, so any value a test later
  // finds there was put in by the code under test.
  static audio_packet_t audio(uint16_t seq, bool voiced, const std::string& payload) {
    audio_packet_t p;
    p.seq = seq;
    p.voiced = voiced ? 1 : 0;
    p.payloadType = 9;
    p.mediaTs = 48000;
    p.ts = commons::steady_ms();
    p.payload = payload;
    return p;
  }

  // Declared before the log, so it is destroyed after it: the log disconnects itself while the
  // signals still exist.
  CallManagerHarness h;
  PeerLog log;
  uint32_t nextSeq = 1;
};

// ------------------------------------------------------------ audio and video out

TEST_F(PacketPathsTest, VoicedAudioLeavesOnTheLinksThroughTheSendChain) {
  // Set before make(), so resend is already on when the manager and its caches are built.
  h.params().network.resend.set(true);
  CallManagerImpl& m = make(false, true);
  audio_packet_t p = audio(5, true, "speech");
  p.uid = 99;  // whatever the adapter left there
  m.onSendAudioPacket(p);

  ASSERT_EQ(h.links->audio.size(), 1u);
  // The 99 set above is replaced by 0: a voiced packet for the links does not carry the uid the
  // caller left in it.
  EXPECT_EQ(h.links->audio[0].uid, 0u);
  // The helper set no length, so the send path derived 6 from the bytes of "speech".
  EXPECT_EQ(h.links->audio[0].payloadLength, 6);
  EXPECT_EQ(h.netObserver.audioPackets, 1);
  audio_packet_t cached;
  // The cache is looked up by sequence number; 5 is the one given to the packet above.
  EXPECT_TRUE(m.audioPacketCache()->find(5, cached));
  EXPECT_EQ(m.getCallStat()->audioTrace().voicedPacketsSent, 1);
}

TEST_F(PacketPathsTest, MutedOrEmptyAudioNeverLeaves) {
  CallManagerImpl& m = make();
  // Sent while nothing is muted yet, so the empty payload alone has to stop it, even though the
  // packet is marked voiced.
  audio_packet_t empty = audio(1, true, "");
  m.onSendAudioPacket(empty);
  h.params().audio.muteMe.set(true);
  // Both kinds are tried because they leave by different outlets, voiced audio in links->audio and
  // silence in links->broadcasts. That is also why both lists are checked below.
  for (bool voiced : {true, false}) {
    audio_packet_t p = audio(2, voiced, "x");
    m.onSendAudioPacket(p);
  }
  EXPECT_TRUE(h.links->audio.empty());
  EXPECT_TRUE(h.links->broadcasts.empty());
}

TEST_F(PacketPathsTest, SilenceGoesOutAsABroadcastAndComesBackAsUnvoicedAudio) {
  CallManagerImpl& m = make();
  // The two bytes of 0x1234 differ, so a swap of byte order between packing and unpacking would
  // show when the number is compared on the way back.
  audio_packet_t p = audio(0x1234, false, "comfort");
  m.onSendAudioPacket(p);
  EXPECT_EQ(p.payload, "comfort");  // given back to the caller
  ASSERT_TRUE(h.links->audio.empty());
  ASSERT_EQ(h.links->broadcasts.size(), 1u);
  const broadcast_packet_t& out = h.links->broadcasts[0];
  uint32_t key = 0;
  ASSERT_EQ(bc::readPayloadKey(out.payload, key), 0);
  // The key is a literal here, unlike the KEY constants used in other tests, so a change to the
  // key on the wire fails this test.
  EXPECT_EQ(key, 1638401u);
  EXPECT_EQ(out.isQuit, 0);
  // 7 is our own uid in the harness. A silence broadcast names its sender, while a voiced packet
  // on the links goes out with uid 0.
  EXPECT_EQ(out.uid, 7u);

  // The same frame from a peer reaches the audio receive chain.
  broadcast_packet_t in = out;
  in.uid = 55;
  // Cleared on purpose: the last check of this test expects a time other than 0, which then can
  // only come from the receive path.
  in.receiveTs = 0;
  in.linkId = 1;
  // The record inside names its sender.
  protocol::PAudioData_v2 data;
  ASSERT_EQ(protocol::decodeInnerFrame(out.payload, data), 0);
  // The record's length counts 7 bytes of its own besides the 7 of "comfort", so 14 in all.
  EXPECT_EQ(data.length, 7 + 7);
  data.uid = 55;
  // Changing in.uid alone is not enough. The payload copied from out still holds the record as it
  // was sent, so the edited record is packed again.
  in.payload = frameOf(data);
  m.onRecvBroadcastPacket3(in);
  ASSERT_EQ(h.media.audio.size(), 1u);
  const audio_packet_t& got = h.media.audio[0];
  EXPECT_EQ(got.uid, 55u);
  EXPECT_EQ(got.voiced, 0);
  EXPECT_EQ(got.seq, 0x1234u);
  EXPECT_EQ(got.payload, "comfort");
  EXPECT_EQ(got.payloadType, 9);
  EXPECT_EQ(got.mediaTs, 48000u);
  EXPECT_EQ(got.linkId, 1);
  EXPECT_NE(got.receiveTs, 0u);
}

TEST_F(PacketPathsTest, VideoGoesToThePeerToPeerPathWhenItTakesIt) {
  h.params().network.channelMode.set(3);
  CallManagerImpl& m = make(true);
  video_packet_t v;
  v.payload = "frame";
  v.videoFlags = 0x04;
  // The fake path returns this value for each offer: 0 means it took the packet and the links get
  // nothing, -1 means it declined and the packet falls through to the links.
  h.p2p->accept = 0;
  m.onSendVideoPacket(v);
  EXPECT_TRUE(h.links->video.empty());
  h.p2p->accept = -1;
  m.onSendVideoPacket(v);
  EXPECT_EQ(h.links->video.size(), 1u);
  // Two offers for two sends: the path is asked first in both cases, also when it then declines.
  EXPECT_EQ(h.p2p->offered, (std::vector<std::string>{"video", "video"}));
  // The count covers both sends, whichever way the packet left.
  EXPECT_EQ(m.getCallStat()->videoPacketsSent(), 2u);

  // Audio is offered to the path too, and goes to the links when declined.
  audio_packet_t a = audio(1, true, "x");
  // The path still declines here, as accept was left at -1 above.
  m.onSendAudioPacket(a);
  EXPECT_EQ(h.links->audio.size(), 1u);
}

TEST_F(PacketPathsTest, MutedVideoIsNotSentAndARefusalCountsAsAFailure) {
  CallManagerImpl& m = make();
  // A filter that returns anything but 0 stops the packet, so this one refuses each packet it is
  // shown.
  struct Refuse : VideoPacketFilter {
    int onFilterVideoPacket(video_packet_t&) override { return 1; }
  } refuse;
  // The accessor hands out a const chain; the cast lets the test put its own filter into the chain
  // the manager really sends through.
  const_cast<VideoFilterChain&>(m.videoSendChain()).add(&refuse, 5);
  video_packet_t v;
  v.payload = "frame";
  m.onSendVideoPacket(v);
  EXPECT_TRUE(h.links->video.empty());
  EXPECT_EQ(m.getCallStat()->videoSendFailures(), 1u);

  h.params().video.muteMe.set(true);
  m.onSendVideoPacket(v);
  // Still 1 after two calls. The refused packet was counted as sent as well as failed, while the
  // muted one is turned away before any counting.
  EXPECT_EQ(m.getCallStat()->videoPacketsSent(), 1u);
}

TEST_F(PacketPathsTest, VideoRtcpGoesToTheServerOrThePeersInTheirFormat) {
  CallManagerImpl& m = make();
  // The flag picks the receiver: true goes to the server as raw bytes, false goes to the peers as
  // a broadcast.
  m.onSendVideoRtcpPacket("to-server", true);
  EXPECT_EQ(h.links->rtcpToServer, std::vector<std::string>{"to-server"});

  bc::PVideoRtcp rtcp;
  rtcp.peerUid = 0;
  rtcp.rtcp = "fb";
  m.onSendVideoRtcpPacket(frameOf(rtcp), false);
  EXPECT_EQ(h.links->broadcastCount(bc::PVideoRtcp::KEY), 1u);

  // An RTCP message addressed to someone else is not ours, yet the sender
  // is alive.
  h.addPeer(31);
  Peer* peer = h.peers->findPeer(31);
  ASSERT_NE(peer, nullptr);
  // Moves the harness clock past the time the peer was added, so a refreshed heartbeat can be told
  // from the first one.
  h.now += 500;
  rtcp.peerUid = 12345;
  receiveOld(31, rtcp);
  EXPECT_TRUE(h.media.rtcp_.empty());
  EXPECT_EQ(peer->lastHeardTs(), h.now);
  // The message came in the older format, but it was not addressed to us, so it must not switch
  // our own format.
  EXPECT_FALSE(m.useCompatBroadcast());

  // One for us in the older format: the media engine gets it and from then
  // on our RTCP goes out in that format.
  rtcp.peerUid = 7;
  // The same sender and format as before; only peerUid changed from 12345 to 7, which makes it
  // ours.
  receiveOld(31, rtcp);
  ASSERT_EQ(h.media.rtcp_.size(), 1u);
  EXPECT_EQ(h.media.rtcp_[0].uid, 31u);
  EXPECT_EQ(h.media.rtcp_[0].bytes, "fb");
  EXPECT_TRUE(m.useCompatBroadcast());
  // The bytes go out untouched in the older format. "old" is no packed frame, so this also shows
  // that the compat path does not parse what it sends.
  m.onSendVideoRtcpPacket("old", false);
  EXPECT_EQ(h.links->compatBroadcasts, std::vector<std::string>{"old"});

  // A live audience member sends none.
  h.params().misc.channelProfile.set(1);
  // Sent with the server flag, which worked in the first lines of this test. The count staying at
  // 1 shows that the profile alone holds it back.
  m.onSendVideoRtcpPacket("x", true);
  EXPECT_EQ(h.links->rtcpToServer.size(), 1u);
}

// ------------------------------------------------------------ receive paths

TEST_F(PacketPathsTest, MutedPeersAreNotHeard) {
  CallManagerImpl& m = make();
  h.params().audio.mutePeers.set(true);
  h.params().video.mutePeers.set(true);
  audio_packet_t a = audio(1, true, "x");
  a.uid = 40;
  m.onRecvAudioPacket(a);
  video_packet_t v;
  v.uid = 40;
  v.payload = "v";
  m.onRecvVideoPacket(v);
  EXPECT_TRUE(h.media.audio.empty());
  EXPECT_TRUE(h.media.video.empty());
  // A packet from a muted side is turned away before its sender is registered, so uid 40 does not
  // become a peer.
  EXPECT_EQ(h.peers->peerCount(), 0u);
}

TEST_F(PacketPathsTest, QuitMessagesEndThePeerWithTheirReason) {
  make();
  h.addPeer(41);
  h.addPeer(42);

  // A peer state with the live-audience bit is a quit (reason 2), and is
  // not dispatched further.
  bc::PPeerState state;
  // The bit 0x80 is what makes this a quit. With 0x01 alone the same message is an ordinary state
  // that mutes the peer's audio, as the dispatch test below shows.
  state.state = 0x80 | 0x01;
  receive(41, state);
  EXPECT_EQ(log.offline, (std::vector<std::pair<uint32_t, int32_t>>{{41, 2}}));

  // A quit in the older format reaches the peer manager through the table.
  receiveOld(42, bc::PQuit());
  EXPECT_EQ(log.offline.back(), (std::pair<uint32_t, int32_t>{42, 0}));
  EXPECT_EQ(h.peers->peerCount(), 0u);
}

TEST_F(PacketPathsTest, DispatchTableActsOnEachKey) {
  CallManagerImpl& m = make(false, true);
  (void)m;
  h.params().video.enabled.set(true);
  h.addPeer(50);
  // Shared by the checks below, each of which expects the opposite of the value left by the one
  // before. A lookup that failed and left it untouched would therefore be noticed.
  bool muted = false;

  receive(50, bc::PMuteAudio());
  ASSERT_TRUE(h.peers->getPeerRemoteMuteAudioState(50, muted));
  EXPECT_TRUE(muted);
  receive(50, bc::PUnmuteAudio());
  h.peers->getPeerRemoteMuteAudioState(50, muted);
  EXPECT_FALSE(muted);
  receive(50, bc::PMuteVideo());
  h.peers->getPeerRemoteMuteVideoState(50, muted);
  EXPECT_TRUE(muted);
  receive(50, bc::PUnmuteVideo());
  h.peers->getPeerRemoteMuteVideoState(50, muted);
  EXPECT_FALSE(muted);

  bc::PNetOb netob;
  netob.payload = "status";
  receive(50, netob);
  EXPECT_EQ(h.netObserver.payloads,
            (std::vector<std::pair<uint32_t, std::string>>{{50, "status"}}));

  bc::PPeerState state;
  // One message with two effects: the low bit mutes the peer's audio, and the network type is
  // passed to the network observer.
  state.state = 0x01;
  state.networkType = 2;
  receive(50, state);
  h.peers->getPeerRemoteMuteAudioState(50, muted);
  EXPECT_TRUE(muted);
  EXPECT_EQ(h.netObserver.peerStates, (std::vector<std::pair<uint32_t, uint32_t>>{{50, 2}}));

  // Unknown keys are ignored without refreshing the heartbeat (the older
  // format skips the receive chain, which notes every arrival).
  Peer* peer = h.peers->findPeer(50);
  const uint64_t heard = peer->lastHeardTs();
  h.now += 700;
  struct Unknown : commons::packet {
    // A key with no entry in the dispatch table.
    Unknown() : commons::packet(77, 3) {}
  };
  receiveOld(50, Unknown());
  EXPECT_EQ(peer->lastHeardTs(), heard);
  // The counterpart to the unknown key: same format, same clock value, but a known key, so this
  // time the heartbeat moves.
  receiveOld(50, bc::PMuteAudio());
  EXPECT_EQ(peer->lastHeardTs(), h.now);
}

// Unreadable broadcasts from a peer, each with the first line it writes.
struct MalformedBroadcast {
  // Built with an explicit length in the table below, since the frames contain zero bytes at which
  // a plain literal would end.
  std::string frame;
  // The exact text expected in the log. It carries the figures of its frame, so it also shows
  // which check rejected the frame.
  const char* line;
};

const MalformedBroadcast kMalformedBroadcasts[] = {
    {std::string("\x05\x00\x01", 3), "incomplete packet: length=3"},  // shorter than a header
    {std::string("\x20\x00\x01\x00\x00\x00", 6),
     "packet length is too small: expected=32 actual=6"},  // declares more than it has
    {std::string("\x02\x00\x0a\x00\x00\x00", 6),
     "incomplete packet: length=2"},  // declares less than a header
    {std::string("\x0a\x00\x0a\x00\x00\x00\x09\x00\x00\x00", 10),
     "[cm] malformed broadcast 10:0 from 60"},  // codec list past the end
};

TEST_F(PacketPathsTest, MalformedBroadcastsAreDroppedWithALogLine) {
  make();
  h.addPeer(60);
  for (const MalformedBroadcast& c : kMalformedBroadcasts) {
    SCOPED_TRACE(c.line);
    // A fresh manager each time: its lines start unwritten.
    CallManagerHarness fresh;
    fresh.startCall();
    CallManagerImpl& other = fresh.make(true, false, false);
    other.joinChannel(protocol::CmdJoinChannel());
    fresh.addPeer(60);
    // Starts recording only after the manager is set up, so warnings from the set-up are not
    // counted.
    fakes::scoped_log_recorder logs(commons::LOG_WARN | commons::LOG_ERROR);
    broadcast_packet_t p;
    p.uid = 60;
    p.payload = c.frame;
    other.onRecvBroadcastPacket3(p);
    rtc_packet_t old;
    old.uid = 60;
    old.payload = c.frame;
    // The same bytes again through the older entry point. The line is still expected just once, so
    // a second failure of the same kind does not repeat it.
    other.onRecvBroadcastPacket(old, false);
    EXPECT_EQ(logs->count(c.line), 1u);
    EXPECT_TRUE(fresh.media.audioCodecs.empty());
  }
  // The log in the fixture is connected to this harness, not to the fresh ones, so the frames must
  // pass through here too for the check on webSdkPeers to mean anything.
  for (const MalformedBroadcast& c : kMalformedBroadcasts) receiveBytes(60, c.frame);
  EXPECT_TRUE(log.webSdkPeers.empty());
  EXPECT_TRUE(h.media.audioCodecs.empty());
}

// A peer flooding unreadable broadcasts cannot fill the log: per kind one
// line, then at most one summary a second of the driven clock, and the
// summaries count every dropped frame.
TEST_F(PacketPathsTest, AFloodOfMalformedBroadcastsGivesOneLineAndASummaryASecond) {
  // Stops the steady clock before the manager is made, so time moves only by the explicit steps
  // below and the number of summaries does not depend on how fast the test runs.
  commons::ScopedFrozenSteadyClock frozen;
  make();
  h.addPeer(60);
  // 40,000 broadcasts: their sequence numbers do not wrap.
  constexpr int kPerKind = 1000;
  constexpr int kSeconds = 10;
  {
    // The recorder ends with this block, before the manager does, so the summary written when the
    // manager goes is not part of the count.
    fakes::scoped_log_recorder logs(commons::LOG_WARN | commons::LOG_ERROR);
    // Each round sends all four frames, so one driven second holds 4,000 broadcasts and the whole
    // run 40,000.
    for (int i = 0; i < kPerKind * kSeconds; ++i) {
      for (const MalformedBroadcast& c : kMalformedBroadcasts) receiveBytes(60, c.frame);
      // Steps the clock after rounds 999, 1999 and so on up to 9999. No frame follows the tenth
      // step, which is why the last second may have no summary.
      if (i % kPerKind == kPerKind - 1) commons::advance_steady_clock_for_testing(1000);
    }
    // One line per kind: both short shapes are the incomplete kind.
    const char* first[] = {"incomplete packet: length=3",
                           "packet length is too small: expected=32 actual=6",
                           "[cm] malformed broadcast 10:0 from 60"};
    for (const char* line : first) EXPECT_EQ(logs->count(line), 1u) << line;
    const char* kinds[] = {"incomplete packet: ", "packet length is too small: ",
                           "[cm] malformed broadcast: "};
    uint64_t counted = 0;
    size_t summaries = 0;
    for (const auto& l : logs->lines()) {
      // Skips the three first lines, which hold no summary text and were checked above.
      if (l.text.find(" more times in ") == std::string::npos) continue;
      bool known = false;
      for (const char* kind : kinds) {
        // A prefix test: rfind with position 0 matches only at the start of the line.
        if (l.text.rfind(kind, 0) != 0) continue;
        unsigned long long n = 0;
        // Reads the number straight after the prefix, so "incomplete packet: 1999 more times in"
        // would add 1999.
        ASSERT_EQ(std::sscanf(l.text.c_str() + std::strlen(kind), "%llu more times", &n), 1)
            << l.text;
        counted += n;
        known = true;
      }
      EXPECT_TRUE(known) << l.text;
      ++summaries;
    }
    // Three kinds, each at most one summary a second.
    EXPECT_LE(summaries, 3u * kSeconds);
    // With ten seconds the bounds are 27 and 30 summaries: three kinds each second, with or
    // without the last second.
    EXPECT_GE(summaries, 3u * (kSeconds - 1));
    // Nothing but first lines and summaries was written, so no frame got a line of its own.
    EXPECT_EQ(logs->size(), 3u + summaries);
    // Every frame but the three written is counted; the last second is told
    // only when the manager goes.
    constexpr uint64_t kFrames = 4ull * kPerKind * kSeconds;
    // Of 40,000 frames three were written out, so at most 39,997 can be summarised. The lower
    // bound, 35,997, leaves out the 4,000 of the last second.
    EXPECT_LE(counted, kFrames - 3);
    EXPECT_GE(counted, kFrames - 3 - 4ull * kPerKind);
  }
  EXPECT_TRUE(log.webSdkPeers.empty());
  EXPECT_TRUE(h.media.audioCodecs.empty());
}

TEST_F(PacketPathsTest, UnsupportedCodecsSwitchTheLocalCodecAndMarkTheCallOnce) {
  CallManagerImpl& m = make();
  h.addPeer(70);
  // A message that lists no codec: it is readable, but must neither switch the codec nor mark the
  // call.
  bc::PUnsupportedAudioCodec none;
  receive(70, none);
  EXPECT_FALSE(h.call->webSdkPeer());
  EXPECT_TRUE(h.media.audioCodecs.empty());

  const struct {
    uint8_t id;
    const char* name;
  } cases[] = {{120, "OPUS"}, {85, "QERD"}, {84, "HELP"}, {7, nullptr}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    bc::PUnsupportedAudioCodec message;
    // 120 is second in each list, and the first entry alone decides. {85, 120} gives "QERD", and
    // {7, 120} gives nothing although 120 on its own would give "OPUS".
    message.codecs = {c.id, 120};
    receive(70, message);
    if (c.name) expected.push_back(c.name);
  }
  EXPECT_EQ(h.media.audioCodecs, expected);
  // Several messages named a codec, but the signal is raised once for the whole call.
  EXPECT_EQ(log.webSdkPeers, std::vector<uint32_t>{70});
  EXPECT_TRUE(h.call->webSdkPeer());

  bc::PUnsupportedVideoCodec video;
  video.codecs = {100};
  receive(70, video);
  ASSERT_EQ(h.media.videoOptions.size(), 1u);
  EXPECT_EQ(h.media.videoOptions[0].codec, 0);
  EXPECT_EQ(h.media.videoOptions[0].bitrate, -1);
  // The video message switches the video codec, yet the call was already marked, so no second
  // signal follows.
  EXPECT_EQ(log.webSdkPeers.size(), 1u);

  // Our own state now says so.
  m.onLinkStatusChanged(0, 0);
  m.broadcastSelfState();
  bc::PPeerState state;
  ASSERT_EQ(protocol::decodeInnerFrame(h.links->broadcasts.back().payload, state), 0);
  // The same bit that, when received from a peer in the next test, makes this side switch its own
  // video codec.
  EXPECT_EQ(state.state & 0x20u, 0x20u);
}

TEST_F(PacketPathsTest, APeerThatMetAnUndecodablePeerSwitchesOurVideoCodec) {
  make();
  h.addPeer(71);
  bc::PPeerState state;
  state.state = 0x20;
  receive(71, state);
  EXPECT_TRUE(h.call->webSdkPeer());
  EXPECT_EQ(log.webSdkPeers, std::vector<uint32_t>{71});
  ASSERT_EQ(h.media.videoOptions.size(), 1u);
  EXPECT_EQ(h.media.videoOptions[0].codec, 0);
  // The same state again. The call is marked by now, so the video options are not set a second
  // time.
  receive(71, state);
  EXPECT_EQ(h.media.videoOptions.size(), 1u);
}

// ------------------------------------------------------------ stream messages

TEST_F(PacketPathsTest, FirstStreamMessageStartsTheSyncTimerAndTheCache) {
  CallManagerImpl& m = make();
  EXPECT_FALSE(m.dataStreamTimerRunning());
  EXPECT_EQ(m.sendStreamMessage(0x8001, 1, "hello"), 0);
  EXPECT_TRUE(m.dataStreamTimerRunning());
  ASSERT_NE(m.dataStreamPacketCache(), nullptr);
  EXPECT_EQ(m.dataStreamPacketCache()->size(0x8001), 1u);
  ASSERT_EQ(h.links->streamMessages.size(), 1u);
  EXPECT_EQ(h.links->streamMessages[0].payload, "hello");
  EXPECT_EQ(h.links->streamMessages[0].uid, 0u);

  // Each sync round counts the stream's syncs and names its last message.
  uint16_t id = 0;
  uint32_t seq = 0;
  DataStreamManager& streams = h.context->dataStreamManager;
  // The sync covers streams the stream manager has allocated. Two rounds give two syncs, both for
  // this stream; 0x8001 was used without being allocated and gets none.
  id = streams.allocStreamId(true, true);
  ASSERT_EQ(streams.onSendStreamMessage(id, 3, seq), 0);
  m.onDataStreamTimer();
  m.onDataStreamTimer();
  ASSERT_EQ(h.links->syncs.size(), 2u);
  EXPECT_EQ(h.links->syncs[1].streamId, id);
  // The sync's own number counts rounds, 2 for the second one, while lastSeq stays at the last
  // message because nothing was sent in between.
  EXPECT_EQ(h.links->syncs[1].seq, 2u);
  EXPECT_EQ(h.links->syncs[1].lastSeq, seq);

  // Links down stop it; back up, the streams resume their sync.
  m.onLinkStatusChanged(0, 106);
  EXPECT_FALSE(m.dataStreamTimerRunning());
  m.onLinkStatusChanged(0, 0);
  EXPECT_TRUE(m.dataStreamTimerRunning());

  m.sendDataStreamsEnd();
  // The end of a stream is an empty message numbered one past the last real one.
  EXPECT_EQ(h.links->streamMessages.back().seq, seq + 1);
  EXPECT_TRUE(h.links->streamMessages.back().payload.empty());
}

TEST_F(PacketPathsTest, AReceivedStreamMessageReachesTheApplicationOnce) {
  CallManagerImpl& m = make();
  h.addPeer(80);
  data_stream_packet_t p;
  p.uid = 80;
  p.seq = 1;
  p.streamId = 0x0001;
  p.payload = "hi";
  p.receiveTs = h.now;
  m.onRecvStreamMessagePacket(p);
  // Same sender, stream and sequence number, so it must be recognised as a repeat.
  data_stream_packet_t again = p;
  m.onRecvStreamMessagePacket(again);
  ASSERT_NE(m.streamRecvChain(), nullptr);
  const auto calls = h.delivered();
  // The handler prints payloads as hex: "hi" is 6869, with length 2.
  EXPECT_EQ(CallManagerHarness::count(calls, "onStreamMessage(80,1,<6869>,2)"), 1u);
}

TEST_F(PacketPathsTest, StreamSendsPreferThePeerToPeerPath) {
  h.params().network.channelMode.set(3);
  CallManagerImpl& m = make(true);
  // With the path accepting, messages, syncs and repeat requests must all stay off the links.
  h.p2p->accept = 0;
  m.sendStreamMessage(1, 1, "m");
  m.sendStreamMessageSync(1, 1, 1);
  protocol::PStreamMessageNak nak;
  m.sendStreamMessageNak(nak);
  EXPECT_TRUE(h.links->streamMessages.empty());
  EXPECT_TRUE(h.links->syncs.empty());
  EXPECT_EQ(h.links->naks, 0);
  h.p2p->accept = -1;
  m.sendStreamMessageNak(nak);
  EXPECT_EQ(h.links->naks, 1);
}

// ------------------------------------------------------------ observer messages and requests

TEST_F(PacketPathsTest, NetworkObserverMessagesGoOutUnlessLiveAudience) {
  CallManagerImpl& m = make();
  std::string payload = "net";
  EXPECT_EQ(m.sendNetObMessage(payload), 0);
  // The string is lent to the call by reference and has to come back with its contents intact.
  EXPECT_EQ(payload, "net");
  ASSERT_EQ(h.links->broadcastCount(bc::PNetOb::KEY), 1u);
  EXPECT_EQ(h.links->broadcasts[0].isQuit, 0);

  h.params().misc.channelProfile.set(1);
  // The refusal has its own result, -5, and happens before anything is sent: the broadcast count
  // stays at 1.
  EXPECT_EQ(m.sendNetObMessage(payload), -5);
  EXPECT_EQ(h.links->broadcasts.size(), 1u);
}

TEST_F(PacketPathsTest, VideoRepairRequestsAreForwardedUnchanged) {
  CallManagerImpl& m = make();
  const uint16_t seqs[] = {3, 4, 9};
  m.sendVideoRexferRequest4(90, 1234, 3, seqs, 1);
  m.sendVideoRexferRequest4(90, 1234, 2, nullptr, 1);  // no list: nothing
  ASSERT_EQ(h.links->videoRexfers.size(), 1u);
  EXPECT_EQ(h.links->videoRexfers[0].second, (std::vector<uint16_t>{3, 4, 9}));
}

TEST_F(PacketPathsTest, BroadcastSequenceNumbersCountUp) {
  CallManagerImpl& m = make();
  m.sendBroadcastPacket(bc::PMuteAudio(), false);
  m.sendBroadcastPacket(bc::PMuteAudio(), false);
  ASSERT_EQ(h.links->broadcasts.size(), 2u);
  // Only the step between two broadcasts is checked; the number the manager starts from is left
  // open.
  EXPECT_EQ(h.links->broadcasts[1].seq, h.links->broadcasts[0].seq + 1);
}

// ------------------------------------------------------------ packet observer

class ObserverTest : public PacketPathsTest {
 protected:
  // Stored before the test body runs, because a manager looks for the observer when it is built
  // and makes its filter then.
  void SetUp() override { h.context->packetObserver.store(&observer); }
  // Cleared while the observer still exists. The observer is a member of this class and is
  // destroyed before the harness in the base class.
  void TearDown() override { h.context->packetObserver.store(nullptr); }
  fakes::RecordingPacketObserver observer;
};

TEST_F(ObserverTest, TheObserverReplacesTheEncryptionAsOuterFilter) {
  h.params().misc.encryptionMasterKey.set("secret");
  h.startCall();
  int encryptionsMade = 0;
  // Passes everything through unchanged; the test only compares which object was chosen as the
  // outer filter.
  struct NullEncryption : CallPacketEncryption {
    int onFilterAudioPacket(audio_packet_t&) override { return 0; }
    int onFilterVideoPacket(video_packet_t&) override { return 0; }
  };
  CallManagerImpl::Parts parts;
  parts.packetEncryption = [&](CallContext&) {
    ++encryptionsMade;
    return std::unique_ptr<CallPacketEncryption>(new NullEncryption());
  };
  CallManagerImpl m(*h.call, std::move(parts));
  ASSERT_NE(m.packetObserverFilter(), nullptr);
  // The filter serves both as audio and as video filter, and the two base pointers may differ in
  // address, so each comparison casts to the type the accessor returns.
  EXPECT_EQ(m.outerAudioFilter(), static_cast<AudioPacketFilter*>(m.packetObserverFilter()));
  EXPECT_EQ(m.outerVideoFilter(), static_cast<VideoPacketFilter*>(m.packetObserverFilter()));

  // Without an observer the encryption is the outer filter.
  h.context->packetObserver.store(nullptr);
  CallManagerImpl::Parts parts2;
  parts2.packetEncryption = [&](CallContext&) {
    ++encryptionsMade;
    return std::unique_ptr<CallPacketEncryption>(new NullEncryption());
  };
  // A second manager is needed for this case: the choice is made on construction, and m keeps the
  // filter it already has.
  CallManagerImpl plain(*h.call, std::move(parts2));
  EXPECT_EQ(plain.packetObserverFilter(), nullptr);
  EXPECT_EQ(plain.outerAudioFilter(), static_cast<AudioPacketFilter*>(plain.packetEncryption()));
  // An encryption that cannot start leaves none.
  CallManagerImpl::Parts parts3;
  // A factory that returns null is a valid outcome: the manager is still built, with no outer
  // filter.
  parts3.packetEncryption = [](CallContext&) { return std::unique_ptr<CallPacketEncryption>(); };
  CallManagerImpl none(*h.call, std::move(parts3));
  EXPECT_EQ(none.outerAudioFilter(), nullptr);
}

TEST_F(ObserverTest, ObserverSeesSpeechMayShortenItAndMayDropIt) {
  h.startCall();
  CallManagerImpl m(*h.call, CallManagerImpl::Parts());
  CallManagerImpl::PacketObserverFilter* filter = m.packetObserverFilter();
  ASSERT_NE(filter, nullptr);

  // Unvoiced audio passes without being shown to the observer, so nothing may be recorded for it.
  audio_packet_t silence = audio(1, false, "quiet");
  EXPECT_EQ(filter->onFilterAudioPacket(silence), 0);
  EXPECT_TRUE(observer.seen.empty());

  observer.replace = true;
  observer.replacement = "ab";
  audio_packet_t out = audio(2, true, "speech");
  EXPECT_EQ(filter->onFilterAudioPacket(out), 0);
  EXPECT_EQ(out.payload, "ab");
  // The length must follow the replacement, from 6 down to 2, or later stages would read past the
  // shorter payload.
  EXPECT_EQ(out.payloadLength, 2);

  observer.replace = false;
  observer.keep = false;
  video_packet_t in;
  // The uid set here goes with a received packet, seen as "in-video". The audio packet above,
  // whose uid was not set, is seen as "out-audio".
  in.uid = 5;
  in.payload = "v";
  // A result of 1 drops the packet, where the calls above returned 0 to let it pass.
  EXPECT_EQ(filter->onFilterVideoPacket(in), 1);
  EXPECT_EQ(observer.seen, (std::vector<std::pair<std::string, std::string>>{
                               {"out-audio", "speech"}, {"in-video", "v"}}));

  // A replaced packet still counts as passed; only one the observer rejects counts as dropped.
  EXPECT_EQ(filter->figures(IPacketObserverFilter::kAudioOut).passed, 1u);
  EXPECT_EQ(filter->figures(IPacketObserverFilter::kVideoIn).dropped, 1u);
  // Sized so that 112, the highest index read here, is the last element.
  std::vector<int32_t> counters(113, 0);
  filter->reportStats(counters);
  EXPECT_EQ(counters[111], 0);
  EXPECT_EQ(counters[112], 1);  // video received dropped
  // Reporting also resets the figures, so each report covers only the time since the one before.
  EXPECT_EQ(filter->figures(IPacketObserverFilter::kVideoIn).dropped, 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
