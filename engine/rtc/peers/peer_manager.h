// The table of remote users of the call, keyed by uid, and the first filter
// of every receive chain: it makes a peer on the first packet of a new uid,
// announces users joining and leaving, drops what the local user muted,
// screens duplicates, runs the per-peer statistics and keeps the per-peer
// figures other parts read. Settings and the leave time of a uid outlive its
// peer, so a returning user gets its settings back and cannot return within
// a second of leaving.
//
// Both tables grow with uids taken from the network, so both are bounded:
// past the bound a new uid is dropped with a log line (peers), or the
// oldest leave record makes room (kept states).
//
// The manager takes the call's signals and parameters directly and reaches
// the rest of the call (clock, join time, joined state, timer loop, video
// retransmission host, stream-message listener) through Hooks. One per call;
// engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/commons/sigslot.h"
#include "engine/rtc/peers/peer.h"
#include "engine/transport/zel_records.h"
#include "engine/transport/link_context.h"

namespace kovra {
namespace commons {
class event_engine;
class timer_event;
}  // namespace commons

namespace rtc {

namespace protocol {
struct PRemoteVideoStat;
struct PStreamMessageSync;
}  // namespace protocol

class PeerManager : public AudioPacketFilter,
                    public VideoPacketFilter,
                    public BroadcastPacketFilter,
                    public DataStreamPacketFilter,
                    public LinkPeers,
                    public sigslot::has_slots<> {
 public:
  // Far above any real channel; one peer costs a few tens of kilobytes of
  // screens, so this keeps a flood of invented uids to some tens of MB.
  static constexpr size_t kMaxPeers = 1024;
  static constexpr size_t kMaxPeerStates = 4096;
  // A uid that went offline is not taken back sooner than this.
  static constexpr uint64_t kRejoinGuardMs = 1000;
  static constexpr uint64_t kTimerMs = 1000;
  static constexpr uint64_t kQuickTimerMs = 50;
  static constexpr uint64_t kFullSweepMs = 60000;

  enum OfflineReason : int { kReasonQuit = 0, kReasonDropped = 1, kReasonBecomeAudience = 2 };

  struct Hooks {
    std::function<uint64_t()> clock;          // steady ms; null: commons::steady_ms
    std::function<uint64_t()> joinRequestTs;  // steady ms of the join request; null: 0
    // Whether the call is joined; null: since the first joinedChannel.
    std::function<bool()> callJoined;
    commons::event_engine* loop = nullptr;  // null: timers are not armed
    IVideoStreamHost* videoHost = nullptr;  // null: requests go nowhere
    IStreamMessageListener* streamListener = nullptr;  // null: messages go nowhere
    // The local user's uid (0 until the join names it); null: 0. Media and
    // events naming it are the engine's own and make no peer.
    std::function<uint32_t()> localUid;
    size_t maxPeers = kMaxPeers;
    size_t maxPeerStates = kMaxPeerStates;
  };

  PeerManager(CallSignals& signals, CallParameterCollection& parameters,
              Hooks hooks);
  ~PeerManager() override;
  PeerManager(const PeerManager&) = delete;
  PeerManager& operator=(const PeerManager&) = delete;

  // Receive filters: 0 passes the packet on, 1 drops it.
  int onFilterAudioPacket(audio_packet_t& packet) override;
  int onFilterVideoPacket(video_packet_t& packet) override;
  int onFilterBroadcastPacket(broadcast_packet_t& packet) override;
  int onFilterDataStreamPacket(data_stream_packet_t& packet) override;
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) override;

  // The peer or null; a hit is remembered for the next look-up.
  Peer* findPeer(uint32_t uid);
  // The peer a received packet belongs to, made on first sight when
  // mayCreate; null for uid 0, the local uid (counted), an unknown uid not
  // to be made, or a full table.
  Peer* peerForPacket(uint32_t uid, bool mayCreate);
  // Sets or reads one flag of a known peer; false for an unknown uid.
  bool setPeerFlag(uint32_t uid, uint64_t flag, bool on);
  bool getPeerFlag(uint32_t uid, uint64_t flag, bool& on);

  // Each returns false (and changes nothing) for an unknown uid.
  bool setPeerDelay(uint32_t uid, uint16_t delay) override;
  bool getPeerDelay(uint32_t uid, uint16_t& delay);
  bool getPeerLostRate(uint32_t uid, uint16_t& rate);
  bool setPeerLocalMuteAudioState(uint32_t uid, bool muted);
  bool getPeerLocalMuteAudioState(uint32_t uid, bool& muted);
  bool setPeerLocalMuteVideoState(uint32_t uid, bool muted);
  bool getPeerLocalMuteVideoState(uint32_t uid, bool& muted);
  bool setPeerRemoteMuteAudioState(uint32_t uid, bool muted);
  bool setPeerRemoteMuteVideoState(uint32_t uid, bool muted);
  bool getPeerRemoteMuteAudioState(uint32_t uid, bool& muted);
  bool getPeerRemoteMuteVideoState(uint32_t uid, bool& muted);
  bool getPeerExpectedVideoStreamType(uint32_t uid, int& type) override;
  bool getPeerActualVideoStreamType(uint32_t uid, int& type) override;
  bool getPeerLastRxVideoSource(uint32_t uid, bool& source);
  bool getPeerState(uint32_t uid, uint16_t& state);
  bool updatePeerHeartbeat(uint32_t uid);
  bool updatePeerState(uint32_t uid, uint32_t bits);
  bool setPeerQuit(uint32_t uid, int reason);
  // The largest loss rate over all peers; 0 without peers.
  uint8_t getRxLostRate() const;
  // One record per peer; always true.
  bool getAllPeerStates(std::vector<protocol::PPeerState_v2>& states) const;
  void updateVideoStats(const protocol::PRemoteVideoStat& stat) override;
  uint32_t getVideoReceivedBytes(uint32_t uid) override;
  // Only with "rtc.resend" on; true when seqs is not empty.
  bool getAudioResendList(const rtc_packet_t& packet, uint16_t lastSeq,
                          std::set<uint16_t>& seqs) override;
  void syncStreamMessage(const protocol::PStreamMessageSync& sync) override;
  void onZelRttUpdated(int rtt) override;

  // Slots and parameter triggers.
  void onJoinedChannel(int32_t link);
  void onSwitchVideoStream(uint32_t uid, int32_t type);
  void onClientRoleChanged(int32_t oldRole, int32_t newRole);
  void onMutePeerAudio(const JsonWrapper& value);
  void onMutePeerVideo(const JsonWrapper& value);

  // Timer bodies (run directly by tests).
  void onTimer();
  void onQuickTimer();
  void onListenerStat(uint64_t now);

  size_t peerCount() const override { return peers_.size(); }
  size_t peerStateCount() const { return states_.size(); }
  // The kept record of a uid, or null.
  const PeerState* findPeerState(uint32_t uid) const;
  bool timersStarted() const { return timersStarted_; }
  uint64_t lastVideoRxTs() const { return lastVideoRxTs_; }
  // Packets refused because they named the local uid.
  uint64_t ownUidPackets() const { return ownUidPackets_; }

 private:
  uint64_t now() const { return env_.now(); }
  // Makes and brings online a peer for a new uid; null when refused.
  Peer* addPeer(uint32_t uid);
  bool doSetPeerOnline(uint32_t uid, Peer& peer);
  void doSetPeerOffline(uint32_t uid, Peer& peer, int reason);
  // The uid's kept record, made when missing; null when the table is full
  // and nothing can give way.
  PeerState* peerStateFor(uint32_t uid);
  void enableVideo(uint32_t uid, Peer& peer);
  void onMutePeer(const JsonWrapper& value, bool audio);
  bool callJoined() const;
  bool isLocalUid(uint32_t uid) const;

  class NullVideoHost;
  class NullStreamListener;

  Hooks hooks_;
  std::unique_ptr<IVideoStreamHost> nullVideoHost_;
  std::unique_ptr<IStreamMessageListener> nullStreamListener_;
  PeerEnvironment env_;
  std::unique_ptr<commons::timer_event> timer_;
  std::unique_ptr<commons::timer_event> quickTimer_;
  std::map<uint32_t, std::unique_ptr<Peer>> peers_;
  std::map<uint32_t, PeerState> states_;
  uint32_t lastUid_ = 0;
  Peer* lastPeer_ = nullptr;
  uint64_t lastSweepTs_ = 0;
  uint64_t lastVideoRxTs_ = 0;
  bool timersStarted_ = false;
  bool joined_ = false;
  uint64_t ownUidPackets_ = 0;
};

}  // namespace rtc
}  // namespace kovra
