// The call manager's packet paths: media packets from the media adapter to
// the links and back, peer broadcasts with their dispatch table, the codec
// fall-back for peers that cannot decode the local codecs, stream messages,
// video RTCP, network-observer messages and the video billing report.
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/event_dispatcher.h"
#include "engine/commons/log.h"
#include "engine/commons/packet.h"
#include "engine/rtc/call/i_net_observer.h"
#include "engine/rtc/call/call_constants.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_manager_impl.h"
#include "engine/rtc/call/call_stat.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/transport/broadcast_packets.h"
#include "engine/transport/inner_frame.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_report_packets.h"

namespace kovra {
namespace rtc {

namespace {

namespace bc = protocol::broadcast;

// onRecvPeerState passes this value in and onRecvUnsupportedVideoCodec acts on no other, so both
// sides must keep using the one constant.
constexpr uint8_t kVideoCodecFallback = 100;

// Records carry the payload length in 16 bits; a longer payload cannot be
// described and is not sent or handed on.
bool setPayloadLength(rtc_packet_t& packet) {
  // A payload of 65535 bytes still passes and 65536 does not. On refusal payloadLength keeps its
  // old value, so callers must stop there and not use the packet.
  if (packet.payload.size() > std::numeric_limits<uint16_t>::max()) {
    commons::log(commons::LOG_WARN, "[cm] dropped a packet of %u bytes",
                 static_cast<unsigned>(packet.payload.size()));
    return false;
  }
  packet.payloadLength = static_cast<uint16_t>(packet.payload.size());
  return true;
}

// Time difference that cannot wrap: a start of 1000 and an end of 990 give 0, not a huge unsigned
// number, and a gap of 5000000000 is held at 4294967295.
uint32_t elapsedSince(uint64_t start, uint64_t end) {
  if (end <= start) return 0;
  const uint64_t d = end - start;
  return d > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(d);
}

// The key (uri << 16 | service type) of a received broadcast frame; false
// (after a log line) when the bytes are not a whole frame.
bool readFrameKey(const std::string& frame, uint32_t& key, commons::frame_error_log& errors) {
  commons::unpacker u(frame.data(), frame.size());
  uint16_t serviceType = 0;
  uint16_t uri = 0;
  // Must come before the two length bytes are indexed below: on failure nothing more of the frame
  // is read and key keeps the caller's value.
  if (!commons::event_dispatcher::parse_event(u, serviceType, uri, errors)) return false;
  // The length is stored low byte first: bytes 2C 01 give 300. The casts to uint8_t matter because
  // a plain char of 0x80 or more may be negative and would spoil the other byte once combined.
  const uint16_t declared = static_cast<uint16_t>(static_cast<uint8_t>(frame[0]) |
                                                  (static_cast<uint8_t>(frame[1]) << 8));
  // Six bytes are the two of the length itself plus the 16-bit service type and uri read above; a
  // smaller declared length contradicts what was just parsed.
  if (declared < 6) {
    errors.incomplete.write("incomplete packet: length=%d", static_cast<int>(declared));
    return false;
  }
  key = bc::payloadKey(serviceType, uri);
  return true;
}

// Decodes the payload into a typed message. On false, out may not be used; doRecvBroadcastPacket
// then returns at once, so a malformed broadcast does not count as a sign of life from the peer.
template <class P>
bool decode(const rtc_packet_t& packet, P& out, commons::repeated_log& malformed) {
  if (protocol::decodeInnerFrame(packet.payload, out) == 0) return true;
  malformed.write("[cm] malformed broadcast %u:%u from %u", out.service_type, out.uri,
                  packet.uid);
  return false;
}

// Both conditions are needed: the audience role under another channel profile does not hold
// anything back. Video RTCP and network-observer messages are stopped by this test.
bool liveAudience(CallContext& callContext) {
  return callContext.parameters().misc.channelProfile.get() == kProfileLiveBroadcasting &&
         callContext.clientRole() == kRoleAudience;
}

}  // namespace

// ------------------------------------------------------------ audio out

void CallManagerImpl::onSendAudioPacket(audio_packet_t& packet) {
  // Empty and muted packets leave before the statistics hooks, so each begin call below is matched
  // by an end call.
  if (packet.payload.empty() || callContext_.parameters().audio.muteMe.get()) return;
  // Saved now because doSendAudioPacket overwrites ts with the send time. A packet taken at 5000
  // and stamped at 5003 is reported as 3 ms spent in the filters.
  const uint64_t taken = packet.ts;
  if (callStat_) callStat_->onBeginSendAudioPacket(packet);
  const int result = doSendAudioPacket(packet);
  if (callStat_) callStat_->onEndSendAudioPacket(result, elapsedSince(taken, packet.ts));
}

// Returns -1 for an oversized payload, the filter chain's own nonzero result if it stops the
// packet, and otherwise 0. That 0 does not prove delivery: it is also returned without links or
// when the silent send fails.
int CallManagerImpl::doSendAudioPacket(audio_packet_t& packet) {
  packet.uid = 0;
  if (!setPayloadLength(packet)) return -1;
  const int result = runAudioFilters(audioSendChain_, packet);
  if (result != 0) return result;
  packet.ts = commons::steady_ms();
  // The direct path declines audio today, but it is asked first.
  if (p2p_ && p2p_->sendAudioPacket(packet) == 0) return 0;
  // Unvoiced audio travels as a broadcast message instead of a media packet; the receiver turns it
  // back into audio in doRecvBroadcastPacket.
  if (packet.voiced == 0) {
    sendSilentAudioPacket(packet);
  } else if (links_) {
    links_->sendAudioPacket(packet);
  }
  return 0;
}

int CallManagerImpl::sendSilentAudioPacket(audio_packet_t& packet) {
  protocol::PAudioData_v2 data;
  data.cid = callContext_.cid();
  data.uid = callContext_.uid();
  // The message keeps just the low 16 bits of seq and of the send time, so a seq of 70000 goes out
  // as 4464.
  data.seq = static_cast<uint16_t>(packet.seq);
  data.sentTs = static_cast<uint16_t>(packet.ts);
  data.payloadFlags = packet.payloadType;
  data.mediaTs = packet.mediaTs;
  // The payload is lent to the message to save a copy and handed back straight after packing,
  // before the result is checked, so the caller's packet is whole on both outcomes.
  data.payload = std::move(packet.payload);
  std::string frame;
  const int packed = protocol::packInnerFrame(data, frame);
  packet.payload = std::move(data.payload);
  if (packed != 0) return -1;
  return sendBroadcastPacket(frame, false, true);
}

// ------------------------------------------------------------ video out

void CallManagerImpl::onSendVideoPacket(video_packet_t& packet) {
  if (packet.payload.empty() || callContext_.parameters().video.muteMe.get()) return;
  // As with audio, the old stamp must be read before doSendVideoPacket replaces it, or the elapsed
  // time would come out as 0.
  const uint64_t taken = packet.ts;
  if (callStat_) callStat_->onBeginSendVideoPacket(packet);
  const int result = doSendVideoPacket(packet);
  if (callStat_) callStat_->onEndSendVideoPacket(packet, result, elapsedSince(taken, packet.ts));
}

int CallManagerImpl::doFilterVideoPacket(video_packet_t& packet) {
  packet.uid = 0;
  if (!setPayloadLength(packet)) return -1;
  return runVideoFilters(videoSendChain_, packet);
}

// Unlike the audio path, any refusal by the length check or the filters is folded into 1, so the
// statistics see 0 or 1 and not the chain's own code.
int CallManagerImpl::doSendVideoPacket(video_packet_t& packet) {
  if (doFilterVideoPacket(packet) != 0) return 1;
  packet.ts = commons::steady_ms();
  if (p2p_ && p2p_->sendVideoPacket(packet) == 0) return 0;
  if (links_) links_->sendVideoPacket(packet);
  return 0;
}

void CallManagerImpl::onSendVideoRtcpPacket(const std::string& rtcp, bool toServer) {
  if (liveAudience(callContext_)) return;
  if (toServer) {
    if (links_) links_->sendVideoRtcpPacket(rtcp);
    return;
  }
  // This flag is set in doRecvBroadcastPacket when RTCP meant for this client arrives in the older
  // format. It is one flag for all peers: while it is set, peer RTCP skips both the direct path
  // and the broadcast sequence counter.
  if (useCompatBroadcast_) {
    if (links_) links_->sendBroadcastPacket_compat(rtcp);
    return;
  }
  sendBroadcastPacket(rtcp, false, true);
}

void CallManagerImpl::sendVideoRexferRequest4(uint32_t uid, uint32_t requestTag, int count,
                                              const uint16_t* seqs, uint8_t streamType) {
  // A count of 0 is let through even with a null seqs; a null list is refused only when entries
  // are promised.
  if (!links_ || count < 0 || (count > 0 && seqs == nullptr)) return;
  links_->sendVideoRexferReq4(uid, requestTag, count, seqs, streamType);
}

// ------------------------------------------------------------ media in

void CallManagerImpl::onRecvAudioPacket(audio_packet_t& packet) {
  // Serves packets from the links and also the unvoiced audio unpacked by doRecvBroadcastPacket.
  // Muted audio is dropped before the clock is read, so it does not appear in the receive
  // statistics.
  if (callContext_.parameters().audio.mutePeers.get()) return;
  const uint64_t start = commons::steady_ms();
  if (!setPayloadLength(packet)) return;
  // Nothing after the chain hands the packet on, so any delivery has to happen inside it; the
  // result is used for statistics alone.
  const int result = runAudioFilters(audioRecvChain_, packet);
  if (callStat_)
    callStat_->onEndRecvAudioPacket(packet, result != 0, elapsedSince(start, commons::steady_ms()));
}

void CallManagerImpl::onRecvVideoPacket(video_packet_t& packet) {
  if (callContext_.parameters().video.mutePeers.get()) return;
  const uint64_t start = commons::steady_ms();
  if (!setPayloadLength(packet)) return;
  // The same holds for video: the chain is the last stop, and a nonzero result reaches the
  // statistics as true.
  const int result = runVideoFilters(videoRecvChain_, packet);
  if (callStat_)
    callStat_->onEndRecvVideoPacket(packet, result != 0, elapsedSince(start, commons::steady_ms()));
}

void CallManagerImpl::onRecvVideoRtcpPacket(uint32_t uid, const std::string& rtcp, bool fromZel) {
  if (MediaEngine* media = mediaEngine()) media->onRecvVideoRtcpPacket(uid, rtcp, fromZel);
}

// ------------------------------------------------------------ broadcasts out

int CallManagerImpl::sendBroadcastPacket(const commons::packet& message, bool audienceAllowed) {
  // First of three overloads that feed each other: this one packs a message into a frame, the next
  // wraps the frame in a numbered packet, and the last picks the route.
  std::string frame;
  if (protocol::packInnerFrame(message, frame) != 0) {
    commons::log(commons::LOG_WARN, "[cm] broadcast %u:%u too long to send", message.service_type,
                 message.uri);
    return -1;
  }
  return sendBroadcastPacket(frame, audienceAllowed, true);
}

int CallManagerImpl::sendBroadcastPacket(const std::string& frame, bool audienceAllowed,
                                         bool p2pAllowed) {
  broadcast_packet_t packet;
  packet.uid = callContext_.uid();
  // One counter numbers the broadcasts built here, including unvoiced audio and peer RTCP. It
  // advances before the length check, so an oversized frame uses up a number and leaves a gap.
  packet.seq = broadcastSeq_++;
  packet.ts = commons::steady_ms();
  packet.payload = frame;
  if (!setPayloadLength(packet)) return -1;
  // On the send side the mark lets the links pass it from an audience member.
  packet.isQuit = audienceAllowed ? 1 : 0;
  return sendBroadcastPacket(packet, p2pAllowed);
}

// The direct path is tried first and the links take over if it declines. Handing over to the links
// counts as success. Without links the caller gets the direct path's error, or -1 if that path was
// absent or not allowed.
int CallManagerImpl::sendBroadcastPacket(broadcast_packet_t& packet, bool p2pAllowed) {
  int result = -1;
  if (p2pAllowed && p2p_) {
    result = p2p_->sendBroadcastPacket(packet);
    if (result == 0) return 0;
  }
  if (links_) {
    links_->sendBroadcastPacket(packet);
    return 0;
  }
  return result;
}

int CallManagerImpl::sendBroadcastPacket_compat(const commons::packet& message) {
  std::string frame;
  // A message that cannot be packed is dropped without a log line and still yields 0, as does a
  // missing link manager, so callers learn nothing from the result.
  if (protocol::packInnerFrame(message, frame) != 0) return 0;
  return sendBroadcastPacket_compat(frame);
}

int CallManagerImpl::sendBroadcastPacket_compat(const std::string& frame) {
  if (links_) links_->sendBroadcastPacket_compat(frame);
  return 0;
}

// ------------------------------------------------------------ broadcasts in

void CallManagerImpl::onRecvBroadcastPacket3(broadcast_packet_t& packet) {
  uint32_t key = 0;
  if (!readFrameKey(packet.payload, key, frameErrors_)) return;
  packet.payloadLength = static_cast<uint16_t>(packet.payload.size());
  // Quits and moves to the audience are settled before the filters and end here, so they reach
  // neither the chain nor the dispatch and do not refresh the peer's heartbeat.
  if (isQuitMessage(packet, key)) return;
  if (runBroadcastFilters(broadcastRecvChain_, packet) != 0) return;
  doRecvBroadcastPacket(packet, true, key);
}

void CallManagerImpl::onRecvBroadcastPacket(rtc_packet_t& packet, bool currentFormat) {
  // This route has no quit mark and no filter chain, so a quit is handled by the PQuit case of the
  // dispatch, and a peer state with the audience bit goes to onRecvPeerState like any other.
  uint32_t key = 0;
  if (!readFrameKey(packet.payload, key, frameErrors_)) return;
  packet.payloadLength = static_cast<uint16_t>(packet.payload.size());
  doRecvBroadcastPacket(packet, currentFormat, key);
}

// Tells whether the packet announces a departure and, if so, carries it out. True means the packet
// is used up, even when no peer was marked as quit; isQuit alone records whether setPeerQuit
// succeeded.
bool CallManagerImpl::isQuitMessage(broadcast_packet_t& packet, uint32_t key) {
  // Stays -1 for ordinary messages. A peer state that fails to decode also leaves it so, and the
  // packet goes on to the dispatch, where the failure is logged.
  int reason = -1;
  if (key == bc::PPeerState::KEY) {
    bc::PPeerState state;
    if (protocol::decodeInnerFrame(packet.payload, state) == 0 &&
        (state.state & kStateLiveAudience) != 0)
      reason = PeerManager::kReasonBecomeAudience;
  } else if (key == bc::PQuit::KEY) {
    reason = PeerManager::kReasonQuit;
  }
  if (reason < 0) {
    // On receive the mark is this manager's to set; only quits carry it.
    packet.isQuit = 0;
    return false;
  }
  PeerManager* peers = peerManager();
  const bool quit = peers != nullptr && peers->setPeerQuit(packet.uid, reason);
  packet.isQuit = quit ? 1 : 0;
  return true;
}

// Dispatches by key. A case that ends in break goes on to refresh the sender's heartbeat; one that
// returns does not, which covers quits, malformed messages and unknown keys. A new case must
// choose between the two deliberately.
void CallManagerImpl::doRecvBroadcastPacket(rtc_packet_t& packet, bool currentFormat,
                                           uint32_t key) {
  PeerManager* peers = peerManager();
  const uint32_t uid = packet.uid;
  switch (key) {
    // For the four mute messages the key says everything, so their payload is not decoded.
    case bc::PMuteAudio::KEY:
      if (peers) peers->setPeerRemoteMuteAudioState(uid, true);
      break;
    case bc::PUnmuteAudio::KEY:
      if (peers) peers->setPeerRemoteMuteAudioState(uid, false);
      break;
    case bc::PMuteVideo::KEY:
      if (peers) peers->setPeerRemoteMuteVideoState(uid, true);
      break;
    case bc::PUnmuteVideo::KEY:
      if (peers) peers->setPeerRemoteMuteVideoState(uid, false);
      break;
    case bc::PVideoRtcp::KEY: {
      bc::PVideoRtcp rtcp;
      if (!decode(packet, rtcp, malformedBroadcast_)) return;
      // A peerUid of 0 is accepted as well as this client's own. RTCP for somebody else is
      // ignored, yet it still refreshes the sender's heartbeat.
      if (rtcp.peerUid == 0 || rtcp.peerUid == callContext_.uid()) {
        if (MediaEngine* media = mediaEngine()) media->onRecvVideoRtcpPacket(uid, rtcp.rtcp, false);
        // The peer speaks the older format: answer it in that format.
        if (!currentFormat) useCompatBroadcast_ = true;
      }
      break;
    }
    case bc::PQuit::KEY:
      // A leaving peer's heartbeat is not refreshed.
      if (peers) peers->setPeerQuit(uid, PeerManager::kReasonQuit);
      return;
    case bc::PNetOb::KEY: {
      bc::PNetOb message;
      if (!decode(packet, message, malformedBroadcast_)) return;
      if (netObserver_ != nullptr) netObserver_->onRecvNetObPayload(uid, message.payload);
      break;
    }
    case bc::PUnsupportedAudioCodec::KEY: {
      bc::PUnsupportedAudioCodec message;
      if (!decode(packet, message, malformedBroadcast_)) return;
      onRecvUnsupportedAudioCodec(uid, message.codecs);
      break;
    }
    case bc::PUnsupportedVideoCodec::KEY: {
      bc::PUnsupportedVideoCodec message;
      if (!decode(packet, message, malformedBroadcast_)) return;
      onRecvUnsupportedVideoCodec(uid, message.codecs);
      break;
    }
    case bc::PPeerState::KEY: {
      bc::PPeerState message;
      if (!decode(packet, message, malformedBroadcast_)) return;
      onRecvPeerState(uid, message.state, message.networkType);
      break;
    }
    // Rebuilds an audio packet from the message that sendSilentAudioPacket makes, then runs it
    // through the normal receive path, so muting and filters apply to it too.
    case bc::kAudioDataKey: {
      protocol::PAudioData_v2 data;
      if (!decode(packet, data, malformedBroadcast_)) return;
      audio_packet_t audio;
      audio.uid = data.uid;
      // Both seq and the send time arrive as the 16-bit values the sender cut them to, not as full
      // counters.
      audio.seq = data.seq;
      audio.ts = data.sentTs;
      // The arrival time set lower down is preferred; the clock is read only when that field is
      // still 0.
      audio.receiveTs = packet.receiveTs != 0 ? packet.receiveTs : commons::steady_ms();
      audio.linkId = packet.linkId;
      audio.payload = std::move(data.payload);
      audio.mediaTs = data.mediaTs;
      audio.payloadType = data.payloadFlags;
      // Senders use this message for unvoiced packets, so the field is restored here rather than
      // carried in the message.
      audio.voiced = 0;
      audio.engineResult = 0;
      onRecvAudioPacket(audio);
      break;
    }
    default:
      return;
  }
  if (peers) peers->updatePeerHeartbeat(uid);
}

void CallManagerImpl::onRecvPeerState(uint32_t uid, uint32_t state, uint8_t networkType) {
  if (PeerManager* peers = peerManager()) peers->updatePeerState(uid, state);
  // The sender has met a peer that cannot decode its codecs; this client
  // falls back as if told so itself.
  if ((state & kStateWebSdkPeer) != 0 && !callContext_.webSdkPeer())
    onRecvUnsupportedVideoCodec(uid, std::vector<uint8_t>{kVideoCodecFallback});
  // The observer is told of each decoded state, whether or not the fall-back above was triggered.
  if (netObserver_ != nullptr) {
    netob::PeerState peerState;
    peerState.networkType = networkType;
    netObserver_->onRecvPeerState(uid, peerState);
  }
}

// Runs its effect once while the flag is clear and returns whether it did. The flag is set before
// the signal goes out, so a handler that leads back here finds it set and the signal is not
// repeated.
bool CallManagerImpl::markWebSdkPeer(uint32_t uid) {
  if (callContext_.webSdkPeer()) return false;
  callContext_.setWebSdkPeer(true);
  callContext_.signals().webSdkPeerJoined.emit(uid);
  return true;
}

void CallManagerImpl::onRecvUnsupportedAudioCodec(uint32_t uid,
                                                  const std::vector<uint8_t>& codecs) {
  // Only the first entry picks the codec: {120, 85} selects OPUS. An empty list does nothing,
  // while an unknown first entry still marks the peer but leaves the audio options alone.
  if (codecs.empty()) return;
  markWebSdkPeer(uid);
  const char* name = nullptr;
  switch (codecs.front()) {
    case 120:
      name = "OPUS";
      break;
    case 85:
      name = "QERD";
      break;
    case 84:
      name = "HELP";
      break;
    default:
      return;
  }
  AudioNetOptions options;
  options.codecName = name;
  if (MediaEngine* media = mediaEngine()) media->setAudioNetOptions(options);
}

void CallManagerImpl::onRecvUnsupportedVideoCodec(uint32_t uid,
                                                  const std::vector<uint8_t>& codecs) {
  if (codecs.empty()) return;
  markWebSdkPeer(uid);
  // The peer is already marked at this point, so an unexpected codec changes the flag and signal
  // but not the video options.
  if (codecs.front() != kVideoCodecFallback) return;
  VideoNetOptions options;
  options.codec = 0;
  if (MediaEngine* media = mediaEngine()) media->setVideoNetOptions(options);
}

// ------------------------------------------------------------ stream messages

int CallManagerImpl::sendStreamMessage(uint16_t streamId, uint32_t seq,
                                       const std::string& message) {
  // The chain and the sync timer are set up together on the first message, so testing the chain
  // also keeps the timer from being started again for later messages.
  if (!streamSendChain_) {
    setupTxStreamFilter();
    dataStreamTimer_ = startTimer(&CallManagerImpl::onDataStreamTimer, kDataStreamTimerMs, true);
  }
  data_stream_packet_t packet;
  packet.uid = 0;
  packet.seq = seq;
  packet.ts = commons::steady_ms();
  packet.streamId = streamId;
  packet.payload = message;
  if (!setPayloadLength(packet)) return 0;
  if (runDataStreamFilters(*streamSendChain_, packet) != 0) return 0;
  // Stamped a second time because the first value served the filters; the packet should leave with
  // the time after they ran. Drops and successful sends alike return 0.
  packet.ts = commons::steady_ms();
  if (p2p_ && p2p_->sendStreamMessage(packet) == 0) return 0;
  if (links_) links_->sendStreamMessage(packet);
  return 0;
}

void CallManagerImpl::onDataStreamTimer() {
  // Taken under the stream table's lock (application threads use it too);
  // sent after it is released.
  std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> syncs;
  DataStreamManager& streams = callContext_.context().dataStreamManager;
  {
    std::lock_guard<std::mutex> lock(streams.lock());
    for (auto& entry : streams.streams()) {
      // The counter moves on for each stream at each tick: from 4 it becomes 5, and 5 is what the
      // sync carries. The pair is copied under the lock so that counter and lastSeq belong
      // together.
      ++entry.second.syncCounter;
      syncs.emplace_back(entry.first, entry.second.syncCounter, entry.second.lastSeq);
    }
  }
  for (const auto& s : syncs) sendStreamMessageSync(std::get<0>(s), std::get<1>(s), std::get<2>(s));
}

// Syncs carry no payload and bypass the stream filter chain. They go directly to the peer if that
// path accepts them, otherwise over the links.
void CallManagerImpl::sendStreamMessageSync(uint16_t streamId, uint32_t syncSeq,
                                            uint32_t lastSeq) {
  data_stream_sync_packet_t packet;
  packet.seq = syncSeq;
  packet.ts = commons::steady_ms();
  packet.streamId = streamId;
  packet.lastSeq = lastSeq;
  if (p2p_ && p2p_->sendStreamMessageSync(packet) == 0) return;
  if (links_) links_->sendStreamMessageSync(packet);
}

int CallManagerImpl::sendStreamMessageNak(protocol::PStreamMessageNak& nak) {
  if (p2p_ && p2p_->sendStreamMessageNak(nak) == 0) return 0;
  if (links_) links_->sendStreamMessageNak(nak);
  return 0;
}

void CallManagerImpl::sendDataStreamsEnd() {
  std::vector<std::pair<uint16_t, uint32_t>> ends;
  DataStreamManager& streams = callContext_.context().dataStreamManager;
  {
    // The ends are collected first because std::mutex is not recursive: sending inside this block
    // would deadlock if anything on the send path took the same lock. The end marker uses the next
    // number, so a lastSeq of 41 sends 42.
    std::lock_guard<std::mutex> lock(streams.lock());
    for (const auto& entry : streams.streams())
      ends.emplace_back(entry.first, entry.second.lastSeq);
  }
  // An empty message marks the end of a stream.
  for (const auto& e : ends) sendStreamMessage(e.first, e.second + 1, std::string());
}

void CallManagerImpl::deliverStreamMessage(const rtc_packet_t& packet, uint16_t streamId) {
  // The size goes along with the pointer because a message may contain zero bytes or be empty, as
  // the end marker is.
  callContext_.context().notification.onStreamMessage(packet.uid, streamId, packet.payload.data(),
                                                      packet.payload.size());
}

void CallManagerImpl::onRecvStreamMessagePacket(data_stream_packet_t& packet) {
  // Either receive path may be the first to run, so both create the shared chain on demand before
  // using it.
  if (!streamRecvChain_) setupRxStreamFilter();
  if (!setPayloadLength(packet)) return;
  // The peer manager may deliver (or hold back) the message itself: 0 means
  // it is this path's to deliver.
  if (runDataStreamFilters(*streamRecvChain_, packet) != 0) return;
  deliverStreamMessage(packet, packet.streamId);
}

void CallManagerImpl::onRecvStreamMessageRexferredPacket(data_stream_rexferred_packet_t& packet) {
  if (!streamRecvChain_) setupRxStreamFilter();
  if (!setPayloadLength(packet)) return;
  // Resent messages pass through the same chain object as first-time ones, by its separate entry
  // point, and a nonzero result again means there is nothing left to deliver here.
  if (runDataStreamRexferredFilters(*streamRecvChain_, packet) != 0) return;
  deliverStreamMessage(packet, packet.streamId);
}

// ------------------------------------------------------------ reports and observer messages

void CallManagerImpl::sendVideoBillingReport() {
  if (!links_) return;
  CallParameterCollection& params = callContext_.parameters();
  protocol::PVideoBilling_v2 report;
  report.cid = callContext_.cid();
  report.uid = callContext_.uid();
  report.profile = static_cast<uint32_t>(params.video.profile.first());
  // Bit 0 stands for own video muted and bit 1 for peers' video muted, so both together give 3.
  report.flags = (params.video.muteMe.get() ? 1u : 0u) | (params.video.mutePeers.get() ? 2u : 0u);
  if (PeerManager* peers = peerManager()) peers->getAllPeerStates(report.peers);
  links_->sendUserReport(report);
}

// A live audience member is refused with -5 before the payload is touched. Otherwise the string is
// moved into the message and back again, so the caller still owns its contents whether or not the
// send worked.
int CallManagerImpl::sendNetObMessage(std::string& payload) {
  if (liveAudience(callContext_)) return -5;
  bc::PNetOb message;
  message.payload = std::move(payload);
  const int result = sendBroadcastPacket(message, false);
  payload = std::move(message.payload);
  return result;
}

void CallManagerImpl::onRecvNetObMessage(uint32_t uid, const std::string& payload) {
  if (netObserver_ != nullptr) netObserver_->onRecvNetObPayload(uid, payload);
}

}  // namespace rtc
}  // namespace kovra
