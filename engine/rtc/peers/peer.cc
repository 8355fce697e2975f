#include "engine/rtc/peers/peer.h"

#include <algorithm>
#include <utility>

#include "engine/commons/log.h"
#include "engine/transport/zel_packets.h"

namespace kovra {
namespace rtc {

Peer::Peer(PeerEnvironment& env, uint32_t uid)
    : env_(env),
      uid_(uid),
      audioStat_(kStatDelayAllowanceMs),
      videoStat_(kStatDelayAllowanceMs),
      dataStreams_(env.streamListener, uid) {
  if (env_.liveBroadcasting()) {
    expectedVideoStreamType_ = kVideoStreamTypeNone;
  } else {
    videoScreener_.reset(new PacketScreener());
  }
}

Peer::~Peer() = default;

std::unique_ptr<VideoStream> Peer::makeVideoStream(int streamType) {
  const VideoStream::Role role = env_.liveBroadcasting() ? VideoStream::Role::kLiveAudience
                                                         : VideoStream::Role::kCallRepair;
  return std::unique_ptr<VideoStream>(
      new VideoStream(env_.videoHost, env_.loop, uid_, streamType,
                      env_.parameters.audio.minPlayoutDelay.get(), VideoStream::kDefaultCapacity,
                      env_.clock, role));
}

VideoStream::Packet Peer::streamPacket(const video_packet_t& packet) {
  VideoStream::Packet p;
  p.seq = static_cast<uint16_t>(packet.seq);
  p.receiveTs = packet.receiveTs;
  p.frameId = static_cast<int32_t>(packet.frameId);
  p.streamType = packet.streamType;
  p.packetKind = packet.packetKind;
  p.rxFlags = packet.rxFlags;
  p.requestTs = packet.requestTs;
  return p;
}

int Peer::onFilterAudioPacket(audio_packet_t& packet) {
  lastHeardTs_ = packet.receiveTs;
  if (hasFlag(kLocalMuteAudio)) return 1;
  // A silent packet is a sender's comfort-noise update under the number of
  // the last frame it coded, not that frame: when the frame was lost, the
  // update must not make its retransmission a duplicate, nor hide it from
  // the resend list.
  const int screened = packet.voiced == 0 ? audioScreener_.onFilterStandIn(packet)
                                          : audioScreener_.onFilterPacket(packet);
  if (screened != 0) return 1;
  audioStat_.onReceive(static_cast<uint16_t>(packet.seq), static_cast<uint16_t>(packet.ts),
                       packet.receiveTs, packet.payloadLength);
  return 0;
}

int Peer::onFilterVideoPacket(video_packet_t& packet) {
  lastHeardTs_ = packet.receiveTs;
  setActualVideoStreamType(packet.streamType);
  const bool source = (packet.videoFlags & 0x02) != 0;
  if (source != hasFlag(kLastRxVideoSource)) setFlag(kLastRxVideoSource, source);
  if (hasFlag(kLocalMuteVideo)) return 1;
  if (env_.liveBroadcasting()) {
    if (!videoStream_ || videoStream_->role() != VideoStream::Role::kLiveAudience)
      videoStream_ = makeVideoStream(packet.streamType);
    if (videoStream_->onFilterPacket(streamPacket(packet)) != 0) return 1;
  } else {
    // The profile may have changed since this peer was made.
    if (!videoScreener_) videoScreener_.reset(new PacketScreener());
    if (videoScreener_->onFilterPacket(packet) != 0) return 1;
    // A call's video is repaired as a live audience's is: the screener
    // decides what passes, the stream only learns what arrived and asks
    // for what did not.
    if (env_.parameters.network.resend.get()) {
      if (!videoStream_ || videoStream_->role() != VideoStream::Role::kCallRepair)
        videoStream_ = makeVideoStream(packet.streamType);
      videoStream_->onFilterPacket(streamPacket(packet));
    } else {
      videoStream_.reset();
    }
  }
  videoStat_.onReceive(static_cast<uint16_t>(packet.seq), static_cast<uint16_t>(packet.ts),
                       packet.receiveTs, packet.payloadLength);
  return 0;
}

int Peer::onFilterBroadcastPacket(broadcast_packet_t& packet) {
  lastHeardTs_ = packet.receiveTs;
  return broadcastScreener_.onFilterPacket(packet);
}

int Peer::onStreamMessage(const rtc_packet_t& packet, uint16_t streamId, bool rexferred) {
  if (!rexferred && packet.payload.empty()) {
    StreamMessage end;
    end.uid = uid_;
    end.streamId = streamId;
    end.seq = packet.seq;
    end.receiveTs = packet.receiveTs;
    end.linkId = packet.linkId;
    dataStreams_.onStreamMessage(end);
    streamStats_.erase(streamId);
    return 1;
  }
  lastHeardTs_ = packet.receiveTs;
  StreamMessage message;
  message.uid = uid_;
  message.streamId = streamId;
  message.seq = packet.seq;
  message.ts = static_cast<uint32_t>(packet.ts);
  message.receiveTs = packet.receiveTs;
  message.linkId = packet.linkId;
  message.payload = packet.payload;
  const int result = rexferred ? dataStreams_.onRexferredStreamMessage(message)
                               : dataStreams_.onStreamMessage(message);
  // Streams the screeners refuse to track get no statistics either.
  if (PeerDataStreams::isValidStreamId(streamId)) {
    std::unique_ptr<commons::ReceiveStat2>& stat = streamStats_[streamId];
    if (!stat) stat.reset(new commons::ReceiveStat2(kStatDelayAllowanceMs));
    stat->onReceive(packet.seq, static_cast<uint32_t>(packet.ts), packet.receiveTs,
                    static_cast<uint32_t>(packet.payload.size()));
  }
  return result;
}

int Peer::onFilterDataStreamPacket(data_stream_packet_t& packet) {
  return onStreamMessage(packet, packet.streamId, false);
}

int Peer::onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) {
  return onStreamMessage(packet, packet.streamId, true);
}

void Peer::setActualVideoStreamType(uint8_t type) {
  if (videoStream_ && videoStream_->streamType() != type) videoStream_ = makeVideoStream(type);
  if (type == expectedVideoStreamType_ && type != actualVideoStreamType_) {
    // The requested stream has arrived: what the other stream left behind
    // would only read as duplicates and loss.
    if (!env_.liveBroadcasting() && videoScreener_) videoScreener_.reset(new PacketScreener());
    videoStat_.reset();
  }
  actualVideoStreamType_ = type;
}

void Peer::resetVideoStream() {
  const int profile = env_.parameters.misc.channelProfile.get();
  if (profile != kChannelProfileLiveBroadcasting) {
    commons::log(commons::LOG_WARN, "[pm] resetVideoStream expects role of %u but %u detected",
                 static_cast<unsigned>(kChannelProfileLiveBroadcasting),
                 static_cast<unsigned>(profile));
    return;
  }
  if (!videoStream_) {
    commons::log(commons::LOG_INFO, "[pm] resetVideoStream is not necessary.");
    return;
  }
  videoStream_ = makeVideoStream(videoStream_->streamType());
  videoStat_.reset();
}

void Peer::updateZelRtt(int rtt) {
  if (videoStream_) videoStream_->setRtt(std::max(rtt, 200));
}

void Peer::sweep(uint64_t now, bool full) {
  audioScreener_.sweep(now, full);
  if (videoScreener_) videoScreener_->sweep(now, full);
  broadcastScreener_.sweep(now, full);
  dataStreams_.sweep(now, full);
}

void Peer::checkStreamMessage(uint64_t now) { dataStreams_.checkStreamMessage(now, delay_); }

void Peer::syncStreamMessage(const protocol::PStreamMessageSync& sync, uint64_t now) {
  dataStreams_.syncStreamMessage(sync, now);
}

void Peer::updateVideoStats(uint32_t receivedBytes, uint16_t width, uint16_t height,
                            uint16_t fps) {
  // 64-bit sum: 7 x a large figure must not wrap.
  videoReceivedBytes_ = static_cast<uint32_t>(
      (7 * static_cast<uint64_t>(videoReceivedBytes_) + receivedBytes) / 8);
  videoWidth_ = width;
  videoHeight_ = height;
  videoFps_ = fps;
}

void Peer::onListenerStat(uint64_t now, uint32_t uid) {
  int audioJitter = -1;
  int videoJitter = -1;
  protocol::simple_receive_stat_data record;
  if (audioStat_.calculate(now, kStatPeriodMs, record)) {
    lossRate_ = record.loss.lost_800;
    env_.signals.audioListenerStat.emit(uid, record);
    audioJitter = record.jitter.j100;
  }
  protocol::simple_receive_stat_data videoRecord;
  if (videoStat_.calculate(now, kStatPeriodMs, videoRecord)) {
    env_.signals.videoListenerStat.emit(uid, videoRecord);
    videoJitter = videoRecord.jitter.j100;
  }
  if (audioJitter >= 0 || videoJitter >= 0) {
    env_.signals.listenerJitter.emit(uid, audioJitter, videoJitter);
  }
  for (auto& entry : streamStats_) {
    protocol::simple_receive_stat_data streamRecord;
    if (entry.second->calculate(now, kStatPeriodMs, streamRecord)) {
      env_.signals.streamListenerStat.emit(uid, entry.first, streamRecord);
    }
  }
}

}  // namespace rtc
}  // namespace kovra
