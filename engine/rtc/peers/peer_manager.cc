/*
 * Routes received packets to one Peer per remote uid and decides when such a peer comes and goes.
 * A filter call goes through peerForPacket, which finds or makes the peer, and the peer's own
 * filter then gives the verdict. A uid moves between two tables: peers_ holds it while online,
 * states_ keeps its settings and leave time while away, and doSetPeerOnline and doSetPeerOffline
 * carry them across. Two timers, armed by the first join, drive sweeps, stream checks and the
 * silence timeout that ends in setPeerQuit.
 */
#include "engine/rtc/peers/peer_manager.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/transport/call_signal_records.h"
#include "engine/transport/zel_packets.h"

namespace kovra {
namespace rtc {

// Takes the place of a null videoHost hook. PeerEnvironment is given a reference, so there has to
// be an object behind it even when nobody handles the requests.
class PeerManager::NullVideoHost : public IVideoStreamHost {
 public:
  void sendVideoRexferRequest(uint32_t, uint64_t, const uint16_t*, int, int) override {}
  int setAudioMinPlayoutDelay(int) override { return 0; }
  int setVideoMinimumPlayout(uint32_t, int) override { return 0; }
};

class PeerManager::NullStreamListener : public IStreamMessageListener {
 public:
  void onStreamMessage(uint32_t, uint16_t, const std::string&) override {}
  void onStreamMessageError(uint32_t, uint16_t, int, int, int) override {}
  void sendStreamMessageNak(uint32_t, uint16_t, const std::vector<uint32_t>&, uint32_t) override {}
};

namespace {

std::function<uint64_t()> clockOrDefault(std::function<uint64_t()> clock) {
  if (clock) return clock;
  return [] { return commons::steady_ms(); };
}

}  // namespace

// The order of the members matters here: env_ takes references to the null objects and reads
// hooks_, so those three must be declared before env_ in the class. The initializers read hooks_
// and not the hooks parameter, which has been moved from by then.
PeerManager::PeerManager(CallSignals& signals,
                         CallParameterCollection& parameters, Hooks hooks)
    : hooks_(std::move(hooks)),
      nullVideoHost_(new NullVideoHost()),
      nullStreamListener_(new NullStreamListener()),
      env_{signals,
           parameters,
           hooks_.videoHost ? *hooks_.videoHost : *nullVideoHost_,
           hooks_.streamListener ? *hooks_.streamListener : *nullStreamListener_,
           hooks_.loop,
           clockOrDefault(hooks_.clock)} {
  // Starting from the present puts the first full sweep a whole kFullSweepMs after construction.
  // Left at 0, a steady clock already past one minute would trigger it on the first tick.
  lastSweepTs_ = now();
  signals.joinedChannel.connect(this, &PeerManager::onJoinedChannel);
  signals.switchVideoStream.connect(this, &PeerManager::onSwitchVideoStream);
  signals.clientRoleChanged.connect(this, &PeerManager::onClientRoleChanged);
  parameters.audio.mutePeer.setCallback([this](const JsonWrapper& v) { onMutePeerAudio(v); });
  parameters.video.mutePeer.setCallback([this](const JsonWrapper& v) { onMutePeerVideo(v); });
}

PeerManager::~PeerManager() {
  // These callbacks and the timer callbacks capture this, and the parameter collection is only
  // referenced, so it can outlive the manager. They are removed before the peers they would reach
  // are destroyed.
  env_.parameters.audio.mutePeer.clearCallback();
  env_.parameters.video.mutePeer.clearCallback();
  timer_.reset();
  quickTimer_.reset();
  lastPeer_ = nullptr;
  peers_.clear();
}

// The hook, when given, overrides the manager's own joined_ flag.
bool PeerManager::callJoined() const { return hooks_.callJoined ? hooks_.callJoined() : joined_; }

Peer* PeerManager::findPeer(uint32_t uid) {
  // A one-entry cache saves the map search when the same uid is asked for repeatedly. lastPeer_
  // does not own the peer, so any code that takes a peer out of peers_ must also clear it, or this
  // line returns a dangling pointer. A miss leaves the cache as it was.
  if (lastPeer_ != nullptr && lastUid_ == uid) return lastPeer_;
  auto it = peers_.find(uid);
  if (it == peers_.end()) return nullptr;
  lastUid_ = uid;
  lastPeer_ = it->second.get();
  return lastPeer_;
}

const PeerState* PeerManager::findPeerState(uint32_t uid) const {
  auto it = states_.find(uid);
  return it == states_.end() ? nullptr : &it->second;
}

// The pointer refers to an element of states_ and stays valid until that record is erased. A later
// call for another uid may erase it to make room, so use it at once and do not store it.
PeerState* PeerManager::peerStateFor(uint32_t uid) {
  auto it = states_.find(uid);
  if (it != states_.end()) return &it->second;
  if (states_.size() >= hooks_.maxPeerStates) {
    // The record of the peer that left longest ago gives way; records that
    // only hold the application's settings are kept.
    auto oldest = states_.end();
    for (auto s = states_.begin(); s != states_.end(); ++s) {
      if (s->second.offlineTs == 0) continue;
      // With leave times 0, 5000 and 3000 the record with 3000 is chosen. The comparison is
      // strict, so between equal times the lower uid goes, as the map is ordered by uid.
      if (oldest == states_.end() || s->second.offlineTs < oldest->second.offlineTs) oldest = s;
    }
    if (oldest == states_.end()) {
      commons::log(commons::LOG_WARN, "[pm] too many peer states (%u), drop state of peer %u",
                   static_cast<unsigned>(states_.size()), uid);
      return nullptr;
    }
    states_.erase(oldest);
  }
  return &states_[uid];
}

Peer* PeerManager::addPeer(uint32_t uid) {
  if (peers_.size() >= hooks_.maxPeers) {
    commons::log(commons::LOG_WARN, "[pm] too many peers (%u), drop packet from peer %u",
                 static_cast<unsigned>(peers_.size()), uid);
    return nullptr;
  }
  std::unique_ptr<Peer> made(new Peer(env_, uid));
  Peer* peer = made.get();
  // The peer goes into the table before it is brought online, because doSetPeerOnline may erase it
  // by uid and because receivers of userJoined can then look it up.
  peers_[uid] = std::move(made);
  // On false the peer has been destroyed and the raw pointer is dangling, so it must not be
  // returned.
  if (!doSetPeerOnline(uid, *peer)) return nullptr;
  return peer;
}

bool PeerManager::doSetPeerOnline(uint32_t uid, Peer& peer) {
  const uint64_t t = now();
  auto it = states_.find(uid);
  if (it != states_.end()) {
    // Zero marks a record that holds only settings, to which the rejoin guard does not apply. For
    // a uid that left at 10000, a packet at 10999 is refused and one at 11000 is accepted. A
    // refusal keeps the record unchanged, so repeated early packets do not lengthen the wait.
    const uint64_t offlineTs = it->second.offlineTs;
    // A clock reading before the leave time counts as too soon as well.
    if (offlineTs != 0 && (t < offlineTs || t - offlineTs < kRejoinGuardMs)) {
      commons::log(commons::LOG_WARN, "[pm] recv packet from peer %u too quickly, drop it", uid);
      if (lastPeer_ == &peer) lastPeer_ = nullptr;
      // This destroys the object that the peer parameter refers to, so nothing may use it after
      // this line.
      peers_.erase(uid);
      return false;
    }
    peer.setExpectedVideoStreamType(it->second.expectedVideoStreamType);
    peer.setFlags(it->second.flags);
    // onListenerStat reads 0 as not heard yet, so the silence timeout cannot strike a returning
    // peer before a new time is set.
    peer.setLastHeardTs(0);
    // From here on the peer carries the settings, and doSetPeerOffline writes them back when it
    // leaves. Keeping the record would also leave an old leave time in the table.
    states_.erase(it);
  }
  lastUid_ = uid;
  lastPeer_ = &peer;
  commons::log(commons::LOG_INFO, "[pm] peer %u is online", uid);
  const uint64_t joinTs = hooks_.joinRequestTs ? hooks_.joinRequestTs() : 0;
  // A join time later than the present gives 0 instead of wrapping round. A join request at 2000
  // and a first packet at 5500 give 3500. The result is then capped, because the signal carries a
  // signed 32-bit value.
  const uint64_t elapsed = t >= joinTs ? t - joinTs : 0;
  const int32_t elapsedMs = static_cast<int32_t>(
      std::min<uint64_t>(elapsed, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
  env_.signals.userJoined.emit(uid, elapsedMs);
  return true;
}

void PeerManager::doSetPeerOffline(uint32_t uid, Peer& peer, int reason) {
  // When states_ is full and no record can give way, the settings are lost and the rejoin guard
  // has no leave time to check. The user is still announced as offline.
  if (PeerState* state = peerStateFor(uid)) {
    state->expectedVideoStreamType = peer.expectedVideoStreamType();
    state->offlineTs = now();
    state->flags = peer.flags();
  }
  switch (reason) {
    case kReasonQuit:
      commons::log(commons::LOG_INFO, "[pm] peer %u is offline: %s", uid, "quit");
      break;
    case kReasonDropped:
      commons::log(commons::LOG_INFO, "[pm] peer %u is offline: %s", uid, "dropped");
      break;
    case kReasonBecomeAudience:
      commons::log(commons::LOG_INFO, "[pm] peer %u is offline: %s", uid, "become audience");
      break;
    default:
      commons::log(commons::LOG_INFO, "[pm] peer %u is offline: reason %d", uid, reason);
      break;
  }
  // The cache has to be cleared before the signal goes out, since a receiver may look up this uid
  // and the peer is destroyed soon after.
  if (lastPeer_ != nullptr && lastUid_ == uid) lastPeer_ = nullptr;
  env_.signals.userOffline.emit(uid, reason);
}

// Tells receivers only about the change from off to on, so calling it for every video packet
// raises one signal until updatePeerState turns the flag off again.
void PeerManager::enableVideo(uint32_t uid, Peer& peer) {
  if (peer.hasFlag(Peer::kVideoEnabled)) return;
  peer.setFlag(Peer::kVideoEnabled, true);
  commons::log(commons::LOG_INFO, "[pm] peer %u has %s video", uid, "enabled");
  env_.signals.userEnableVideo.emit(uid, true);
}

// ------------------------------------------------------------ receive filters

bool PeerManager::isLocalUid(uint32_t uid) const {
  return uid != 0 && hooks_.localUid && hooks_.localUid() == uid;
}

Peer* PeerManager::peerForPacket(uint32_t uid, bool mayCreate) {
  if (uid == 0) return nullptr;
  // Every such packet is counted but only the first is logged, so a stream of them does not fill
  // the log.
  if (isLocalUid(uid)) {
    // The edge never relays our own media back; such a packet is forged
    // or misrouted, and a peer for it would tell the page we joined and
    // left ourselves.
    if (ownUidPackets_++ == 0)
      commons::log(commons::LOG_WARN, "[pm] packet naming the local uid %u dropped", uid);
    return nullptr;
  }
  Peer* peer = findPeer(uid);
  if (peer == nullptr && mayCreate) peer = addPeer(uid);
  return peer;
}

int PeerManager::onFilterAudioPacket(audio_packet_t& packet) {
  Peer* peer = peerForPacket(packet.uid, true);
  if (peer == nullptr) return 1;
  return peer->onFilterAudioPacket(packet);
}

int PeerManager::onFilterVideoPacket(video_packet_t& packet) {
  Peer* peer = peerForPacket(packet.uid, true);
  if (peer == nullptr) return 1;
  // This runs before the peer's own filter, so a packet that the filter then drops still marks the
  // user's video as enabled.
  enableVideo(packet.uid, *peer);
  const int result = peer->onFilterVideoPacket(packet);
  // Taken over whatever the verdict was, so lastVideoRxTs_ follows the peer's last-heard time for
  // dropped packets too.
  lastVideoRxTs_ = peer->lastHeardTs();
  return result;
}

int PeerManager::onFilterBroadcastPacket(broadcast_packet_t& packet) {
  // A quit notice must not make a peer for a user who is leaving. It is stopped here without
  // touching the table; the removal itself is the work of setPeerQuit.
  if (packet.isQuit) return 1;
  Peer* peer = peerForPacket(packet.uid, true);
  if (peer == nullptr) return 1;
  return peer->onFilterBroadcastPacket(packet);
}

int PeerManager::onFilterDataStreamPacket(data_stream_packet_t& packet) {
  // An end-of-stream mark makes no peer.
  Peer* peer = peerForPacket(packet.uid, !packet.payload.empty());
  if (peer == nullptr) return 1;
  return peer->onFilterDataStreamPacket(packet);
}

int PeerManager::onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) {
  // An end-of-stream mark makes no peer.
  Peer* peer = peerForPacket(packet.uid, !packet.payload.empty());
  if (peer == nullptr) return 1;
  return peer->onFilterDataStreamRexferredPacket(packet);
}

// ------------------------------------------------------------ table access

bool PeerManager::setPeerDelay(uint32_t uid, uint16_t delay) {
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  peer->setDelay(delay);
  return true;
}

bool PeerManager::getPeerDelay(uint32_t uid, uint16_t& delay) {
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  delay = peer->delay();
  return true;
}

bool PeerManager::getPeerLostRate(uint32_t uid, uint16_t& rate) {
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  rate = peer->lossRate();
  return true;
}

uint8_t PeerManager::getRxLostRate() const {
  uint8_t rate = 0;
  for (const auto& entry : peers_) rate = std::max(rate, entry.second->lossRate());
  return rate;
}

bool PeerManager::setPeerFlag(uint32_t uid, uint64_t flag, bool on) {
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  peer->setFlag(flag, on);
  return true;
}

bool PeerManager::getPeerFlag(uint32_t uid, uint64_t flag, bool& on) {
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  on = peer->hasFlag(flag);
  return true;
}

// Works on a present peer only and raises no signal. A mute for an absent uid is kept only when it
// comes through onMutePeer.
bool PeerManager::setPeerLocalMuteAudioState(uint32_t uid, bool muted) {
  return setPeerFlag(uid, Peer::kLocalMuteAudio, muted);
}

bool PeerManager::getPeerLocalMuteAudioState(uint32_t uid, bool& muted) {
  return getPeerFlag(uid, Peer::kLocalMuteAudio, muted);
}

bool PeerManager::setPeerLocalMuteVideoState(uint32_t uid, bool muted) {
  return setPeerFlag(uid, Peer::kLocalMuteVideo, muted);
}

bool PeerManager::getPeerLocalMuteVideoState(uint32_t uid, bool& muted) {
  return getPeerFlag(uid, Peer::kLocalMuteVideo, muted);
}

// Returns true for a known peer even if nothing changed; the log line and the signal come only
// when the flag flips, so repeated reports of the same state stay silent.
bool PeerManager::setPeerRemoteMuteAudioState(uint32_t uid, bool muted) {
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  if (peer->hasFlag(Peer::kRemoteMuteAudio) != muted) {
    peer->setFlag(Peer::kRemoteMuteAudio, muted);
    commons::log(commons::LOG_INFO, "[pm] peer %u has %s audio", uid, muted ? "muted" : "unmuted");
    env_.signals.userMuteAudio.emit(uid, muted);
  }
  return true;
}

bool PeerManager::setPeerRemoteMuteVideoState(uint32_t uid, bool muted) {
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  if (peer->hasFlag(Peer::kRemoteMuteVideo) != muted) {
    peer->setFlag(Peer::kRemoteMuteVideo, muted);
    commons::log(commons::LOG_INFO, "[pm] peer %u has %s video", uid, muted ? "muted" : "unmuted");
    env_.signals.userMuteVideo.emit(uid, muted);
  }
  return true;
}

bool PeerManager::getPeerRemoteMuteAudioState(uint32_t uid, bool& muted) {
  return getPeerFlag(uid, Peer::kRemoteMuteAudio, muted);
}

bool PeerManager::getPeerRemoteMuteVideoState(uint32_t uid, bool& muted) {
  return getPeerFlag(uid, Peer::kRemoteMuteVideo, muted);
}

bool PeerManager::getPeerExpectedVideoStreamType(uint32_t uid, int& type) {
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  type = peer->expectedVideoStreamType();
  return true;
}

bool PeerManager::getPeerActualVideoStreamType(uint32_t uid, int& type) {
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  type = peer->actualVideoStreamType();
  return true;
}

bool PeerManager::getPeerLastRxVideoSource(uint32_t uid, bool& source) {
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  source = peer->hasFlag(Peer::kLastRxVideoSource);
  return true;
}

bool PeerManager::getPeerState(uint32_t uid, uint16_t& state) {
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  state = static_cast<uint16_t>(peer->flags() & 0xffff);
  return true;
}

// Appends to the caller's vector without clearing it, in ascending order of uid.
bool PeerManager::getAllPeerStates(std::vector<protocol::PPeerState_v2>& states) const {
  for (const auto& entry : peers_) {
    const Peer& peer = *entry.second;
    const uint64_t flags = peer.flags();
    // Flag bits 0 and 1 keep their places and bit 4 moves up to bit 6, which leaves bits 2 and 3
    // free for the stream type below. Flags 0x13 give 3 + 64 = 67, and a low stream makes that 71.
    uint32_t state = static_cast<uint32_t>((flags & 3) | ((flags & 16) << 2));
    if (peer.actualVideoStreamType() == VIDEO_STREAM_LOW) state |= 4;
    if (peer.actualVideoStreamType() == VIDEO_STREAM_MEDIUM) state |= 8;
    protocol::PPeerState_v2 record;
    record.uid = entry.first;
    record.state = state;
    record.width = peer.videoWidth();
    record.height = peer.videoHeight();
    record.fps = peer.videoFps();
    commons::log(commons::LOG_DEBUG, "user %u state %u pstate %u width %d height %d fps %d",
                 entry.first, static_cast<unsigned>(flags & 0xffff), state, peer.videoWidth(),
                 peer.videoHeight(), peer.videoFps());
    states.push_back(record);
  }
  return true;
}

bool PeerManager::updatePeerHeartbeat(uint32_t uid) {
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  // Pushes back the silence timeout in onListenerStat, so a peer can stay in the table without
  // sending media.
  peer->setLastHeardTs(now());
  return true;
}

// Applies a state report: bit 0x01 is audio muted, 0x02 video muted and 0x10 video enabled. A
// value of 0x12 therefore means audio unmuted and video enabled but muted. A report for an unknown
// uid makes no peer.
bool PeerManager::updatePeerState(uint32_t uid, uint32_t bits) {
  if (isLocalUid(uid)) return false;
  Peer* peer = findPeer(uid);
  if (peer == nullptr) return false;
  setPeerRemoteMuteAudioState(uid, (bits & 0x01) != 0);
  const bool videoEnabled = (bits & 0x10) != 0;
  // Handles both directions, unlike enableVideo, and comes before the mute bit so that receivers
  // learn that video is enabled before they learn that it is muted.
  if (peer->hasFlag(Peer::kVideoEnabled) != videoEnabled) {
    peer->setFlag(Peer::kVideoEnabled, videoEnabled);
    commons::log(commons::LOG_INFO, "[pm] peer %u has %s video", uid,
                 videoEnabled ? "enabled" : "disabled");
    env_.signals.userEnableVideo.emit(uid, videoEnabled);
  }
  // With video switched off locally the mute bit is ignored and the flag keeps its earlier value.
  if (env_.parameters.video.enabled.get()) setPeerRemoteMuteVideoState(uid, (bits & 0x02) != 0);
  return true;
}

bool PeerManager::setPeerQuit(uint32_t uid, int reason) {
  if (isLocalUid(uid)) return false;
  auto it = peers_.find(uid);
  if (it == peers_.end()) return false;
  // The peer stays alive until the signal's receivers are done with it.
  std::unique_ptr<Peer> peer = std::move(it->second);
  // The entry is gone before the signal is raised, so a receiver that looks up the uid finds
  // nothing, and a nested quit for it returns false instead of announcing the departure twice.
  peers_.erase(it);
  doSetPeerOffline(uid, *peer, reason);
  return true;
}

void PeerManager::updateVideoStats(const protocol::PRemoteVideoStat& stat) {
  Peer* peer = findPeer(stat.uid);
  if (peer == nullptr) return;
  // The peer takes a 16-bit rate, so the value is limited before the cast: -1 becomes 0 and 70000
  // becomes 65535 instead of wrapping.
  const int32_t fps = std::max<int32_t>(0, std::min<int32_t>(stat.receivedFrameRate, 0xffff));
  peer->updateVideoStats(stat.receivedBytes, stat.width, stat.height, static_cast<uint16_t>(fps));
}

uint32_t PeerManager::getVideoReceivedBytes(uint32_t uid) {
  Peer* peer = findPeer(uid);
  // Zero can mean either an unknown uid or a peer without received bytes; callers cannot tell the
  // two apart.
  return peer == nullptr ? 0 : peer->videoReceivedBytes();
}

bool PeerManager::getAudioResendList(const rtc_packet_t& packet, uint16_t lastSeq,
                                     std::set<uint16_t>& seqs) {
  if (!env_.parameters.network.resend.get()) return false;
  Peer* peer = findPeer(packet.uid);
  if (peer == nullptr) return false;
  peer->getAudioResendList(packet, lastSeq, seqs);
  return !seqs.empty();
}

void PeerManager::syncStreamMessage(const protocol::PStreamMessageSync& sync) {
  Peer* peer = findPeer(sync.uid);
  if (peer == nullptr) return;
  peer->syncStreamMessage(sync, now());
}

void PeerManager::onZelRttUpdated(int rtt) {
  for (auto& entry : peers_) entry.second->updateZelRtt(rtt);
}

// ------------------------------------------------------------ slots

void PeerManager::onJoinedChannel(int32_t) {
  joined_ = true;
  // The joined signal may come more than once, and a second pair of timers must not replace the
  // first. The flag is set even without a loop, in which case nothing ticks unless the timer
  // bodies are called directly.
  if (timersStarted_) return;
  timersStarted_ = true;
  if (hooks_.loop != nullptr) {
    timer_ = hooks_.loop->create_timer([this] { onTimer(); }, kTimerMs, true);
    quickTimer_ = hooks_.loop->create_timer([this] { onQuickTimer(); }, kQuickTimerMs, true);
  }
}

void PeerManager::onSwitchVideoStream(uint32_t uid, int32_t type) {
  if (Peer* peer = findPeer(uid)) {
    peer->setExpectedVideoStreamType(static_cast<uint8_t>(type));
    return;
  }
  // The choice waits in the kept record until the uid's first accepted packet, when
  // doSetPeerOnline hands it to the new peer. If no record can be made, the choice is lost.
  if (PeerState* state = peerStateFor(uid)) state->expectedVideoStreamType = static_cast<uint8_t>(type);
  commons::log(commons::LOG_WARN, "[pm] cannot find peer %u", uid);
}

void PeerManager::onClientRoleChanged(int32_t, int32_t newRole) {
  commons::log(commons::LOG_INFO, "[pm] onClientRoleChanged. new: %u. resetVideoStream for %u peers",
               static_cast<unsigned>(newRole), static_cast<unsigned>(peers_.size()));
  for (auto& entry : peers_) entry.second->resetVideoStream();
}

void PeerManager::onMutePeer(const JsonWrapper& value, bool audio) {
  uint32_t uid = 0;
  bool mute = false;
  // Nothing changes unless mute is a boolean and uid is readable and not 0, so an incomplete value
  // cannot clear an existing mute.
  if (!value.isBoolean("mute") || !value.tryGetBooleanValue("mute", mute)) return;
  if (!value.tryGetUIntValue("uid", uid) || uid == 0) return;
  commons::log(commons::LOG_INFO,
               audio ? "[pm] mute audio peer %u muted %s" : "[pm] mute video peer %u muted %s",
               uid, mute ? "true" : "false");
  const uint64_t bit = audio ? Peer::kLocalMuteAudio : Peer::kLocalMuteVideo;
  if (Peer* peer = findPeer(uid)) {
    peer->setFlag(bit, mute);
    return;
  }
  if (PeerState* state = peerStateFor(uid)) {
    // Only the one bit changes, so an audio mute leaves a kept video mute alone. The flags reach
    // the peer when it comes online.
    state->flags = mute ? (state->flags | bit) : (state->flags & ~bit);
  }
}

void PeerManager::onMutePeerAudio(const JsonWrapper& value) { onMutePeer(value, true); }
void PeerManager::onMutePeerVideo(const JsonWrapper& value) { onMutePeer(value, false); }

// ------------------------------------------------------------ timers

void PeerManager::onTimer() {
  const uint64_t t = now();
  // The first comparison keeps the unsigned subtraction from wrapping if the clock reads earlier
  // than the last sweep. With a last sweep at 5000, a tick at 64999 is an ordinary sweep and one
  // at 65000 is a full one.
  const bool full = t >= lastSweepTs_ && t - lastSweepTs_ >= kFullSweepMs;
  if (full) lastSweepTs_ = t;
  for (auto& entry : peers_) entry.second->sweep(t, full);
  onListenerStat(t);
}

void PeerManager::onQuickTimer() {
  const uint64_t t = now();
  for (auto& entry : peers_) entry.second->checkStreamMessage(t);
}

void PeerManager::onListenerStat(uint64_t t) {
  // Before the call is joined no peer is timed out and no statistics run, though onTimer still
  // sweeps.
  if (!callJoined()) return;
  const int period = env_.parameters.network.peerOfflinePeriod.get();
  // Walk a copy of the uids: receivers of the signals raised here may reach
  // back into the table.
  std::vector<uint32_t> uids;
  uids.reserve(peers_.size());
  for (const auto& entry : peers_) uids.push_back(entry.first);
  for (uint32_t uid : uids) {
    // Looked up anew for each uid, because a signal raised for an earlier one may have led to this
    // peer's removal.
    auto it = peers_.find(uid);
    if (it == peers_.end()) continue;
    const uint64_t heard = it->second->lastHeardTs();
    // A period of 0 or less turns the timeout off, and testing that first keeps the cast from
    // turning a negative period into a huge one. The limit itself is still allowed: with a period
    // of 10000 and a peer last heard at 5000, it stays at 15000 and is dropped at 15001.
    if (period > 0 && heard != 0 && t > heard && t - heard > static_cast<uint64_t>(period)) {
      // This erases the entry, so the iterator is invalid afterwards and only the other branch may
      // use it.
      setPeerQuit(uid, kReasonDropped);
    } else {
      it->second->onListenerStat(t, uid);
    }
  }
}

}  // namespace rtc
}  // namespace kovra
