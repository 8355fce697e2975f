// Repair of lost packets in both directions and the pacing of video answers
// in live broadcasting.
#include <utility>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/transport/link_context.h"
#include "engine/transport/media_packet_records.h"
#include "engine/transport/zel_client.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_qos.h"

namespace kovra {
namespace rtc {

using commons::LOG_DEBUG;
using commons::log;
using commons::ip::sockaddr_t;

namespace {

// Bytes counted per answer besides its payload.
constexpr int kVideoAnswerOverhead = 72;
// Added to each audio answer sent in live broadcasting when it is counted in rexferBytes_: a
// payload of 100 bytes counts as 156.
constexpr uint64_t kAudioAnswerOverhead = 56;
// The queue of video answers holds at most this many seconds at the
// estimated send rate, in bytes.
constexpr double kQueueSeconds = 4;
// Answers are paced at this share of the estimated video send rate.
constexpr double kPacingShare = 0.4;
// Weight of the old estimate in each rate update; the new measurement gets the remaining 0.15.
// With an old estimate of 1,000,000 bit/s and 2,000,000 measured, the result is 1,150,000, so one
// burst moves it only a little.
constexpr double kEstimateKeep = 0.85;

// The sequence number sits above the stream type, so equal numbers in two streams give different
// keys: seq 5 of stream 1 becomes 0x00050001. The 8 bits of the type cannot reach the bits of the
// number.
uint32_t rexferKey(uint16_t seq, uint8_t streamType) {
  return (static_cast<uint32_t>(seq) << 16) | streamType;
}

}  // namespace

// Refused while audio is off, since onAudioDataRexfer would drop the answer anyway.
int ZelClient::sendAudioResendReq(uint32_t peerUid, const std::set<uint16_t>& seqs) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  if ((streamFlags_ & kStreamAudio) == 0) return kZelErrRefused;
  protocol::PAudioRexferReq_v2 req;
  req.cid = cid();
  req.uid = uid();
  req.peerUid = peerUid;
  req.seqs = seqs;
  return send(req);
}

int ZelClient::sendVideoRexferReq4(uint32_t peerUid, uint32_t requestTag, int count,
                                   const uint16_t* seqs, uint8_t streamType) {
  log(LOG_DEBUG, "[ch%d] send video rexfer data from user %u to %u", linkId_, uid(), peerUid);
  protocol::PVideoRexferReq4 req;
  req.cid = cid();
  req.uid = uid();
  req.peerUid = peerUid;
  // With a null list the request goes out without sequence numbers, whatever count says.
  if (seqs != nullptr)
    for (int i = 0; i < count; ++i) req.seqs.insert(seqs[i]);
  // The answering side copies this tag unchanged into its response, and onVideoRexferRes4 stores
  // it as the packet's requestTs, so the receiver can tell which request the packet belongs to.
  req.requestTag = requestTag;
  req.streamType = streamType;
  return send(req);
}

// Repaired audio goes through deliverAudio. An answer that comes in after audio was switched off
// is dropped before it is counted.
void ZelClient::onAudioDataRexfer(protocol::PAudioRexferRes_v2& res, const sockaddr_t*) {
  if ((streamFlags_ & kStreamAudio) == 0) return;
  ++audioRepair_.repaired;
  deliverAudio(res, false);
}

void ZelClient::onAudioRexferReq(protocol::PAudioRexferReq_v2& req, const sockaddr_t*) {
  if ((streamFlags_ & kStreamAudio) == 0) {
    // Tells the server the current flags again instead of answering; resyncStreamType itself
    // limits how often this goes out.
    resyncStreamType();
    return;
  }
  if (audioMuted()) return;
  const bool live = liveBroadcasting();
  for (uint16_t seq : req.seqs) {
    ++audioRepair_.asked;
    audio_packet_t cached;
    // A packet missing from the sent cache stays counted as asked but not as answered, and the
    // remaining numbers are still tried.
    if (!link().findSentAudioPacket(seq, cached)) continue;
    protocol::PAudioRexferRes_v2 res;
    res.cid = cid();
    res.uid = uid();
    res.seq = static_cast<uint16_t>(cached.seq);
    res.sentTs = static_cast<uint16_t>(cached.ts);
    res.payloadFlags = cached.payloadType;
    res.mediaTs = cached.mediaTs;
    res.payload = std::move(cached.payload);
    if (send(res) != 0) continue;
    ++audioRepair_.answered;
    ++quality_->audioData.txCount;
    ++quality_->allData.txCount;
    // Only live broadcasting counts these bytes; onRexfer turns their growth into the
    // retransmission rate.
    if (live) rexferBytes_ += res.payload.size() + kAudioAnswerOverhead;
  }
}

void ZelClient::onVideoRexferRes4(protocol::PVideoRexferRes4& res) {
  log(LOG_DEBUG, "[ch%d] receive video resend response from user %u", linkId_, res.uid);
  video_packet_t packet;
  fillReceived(packet, res.uid, res.seq, res.sentTs, std::move(res.payload));
  fillVideoPacket(packet, res.header);

  // Stays 0 when there is no peer table or the peer's stream is unknown, so in that case only
  // answers of stream type 0 get past the check below.
  int current = 0;
  if (LinkPeers* peers = link().linkPeers()) {
    if (!peers->getPeerActualVideoStreamType(res.uid, current)) current = 0;
  }
  // An answer for a stream this client no longer receives would only
  // confuse the decoder.
  if (packet.streamType != current) return;
  packet.rxFlags |= video_packet_t::kRxRetransmitted | video_packet_t::kRxRequestTsValid;
  packet.requestTs = res.requestTag;
  if (LinkReceiver* manager = context_.linkReceiver()) manager->onRecvVideoPacket(packet);
  ++quality_->videoData.rxCount;
  ++quality_->allData.rxCount;
}

void ZelClient::onVideoRexferReq4(protocol::PVideoRexferReq4& req, const sockaddr_t*) {
  log(LOG_DEBUG, "[ch%d] receive video resend request from user %u to %u", linkId_, req.uid,
      req.peerUid);
  if ((streamFlags_ & kStreamVideo) == 0 || videoMuted()) return;

  // The estimate is in bits per second and 0.125 turns it into bytes: 1,000,000 bit/s gives a
  // budget of 500,000 bytes.
  const double budget = sendEstimate_ * kQueueSeconds * 0.125;
  for (uint16_t seq : req.seqs) {
    ++videoRexferAsked_;
    video_packet_t cached;
    // The lookup receives the wanted stream through the record it fills, so this must be set
    // before the call; the sequence number alone does not name a stream.
    cached.streamType = req.streamType;
    if (!link().findSentVideoPacket(seq, cached)) {
      ++videoRexferUncached_;
      continue;
    }
    const uint32_t key = rexferKey(seq, req.streamType);
    // An answer still in the queue serves a repeated request as well, so no second copy is queued.
    // Answers sent at once leave no key and can be asked for again.
    if (videoRexferKeys_.count(key) != 0) continue;
    const int size = static_cast<int>(cached.payload.size()) + kVideoAnswerOverhead;
    // Ends the whole request, so the numbers after this one are not even counted as asked. With a
    // budget of 500,000 and 499,000 bytes queued, an answer of 1,000 is refused, because reaching
    // the budget is already too much.
    if (videoRexferQueuedBytes_ + size >= budget) break;

    QueuedRexfer answer;
    answer.size = size;
    answer.key = key;
    protocol::PVideoRexferRes4& res = answer.packet;
    res.cid = cid();
    res.uid = uid();
    res.seq = static_cast<uint16_t>(cached.seq);
    res.sentTs = static_cast<uint16_t>(cached.ts);
    res.requestTag = req.requestTag;
    res.header = videoHeaderOf(cached);
    res.payload = std::move(cached.payload);

    // Outside live broadcasting there is no pacer: the answer goes at once.
    const bool now = !pacer_ ||
                     pacer_->SendPacket(pacing::PacedSender::kNormalPriority, 0, key, -1, size);
    // When the pacer does not grant the answer now, it asks for it later through TimeToSendPacket,
    // which expects to find it in the queue.
    if (now) {
      if (send(res) == 0) {
        ++videoRexferAnswered_;
        ++quality_->videoData.txCount;
        ++quality_->allData.txCount;
        if (pacer_) rexferBytes_ += static_cast<uint64_t>(size);
      }
      continue;
    }
    videoRexferQueuedBytes_ += size;
    videoRexferKeys_.insert(key);
    videoRexferQueue_.push_back(std::move(answer));
  }
}

// The pacer's call for an answer it held back. The sequence number is ignored and the oldest
// answer goes out, so answers must be queued in the order in which they were offered to the pacer.
// Returns false for a foreign ssrc or an empty queue.
bool ZelClient::TimeToSendPacket(uint32_t ssrc, uint32_t, int64_t) {
  if (ssrc != 0 || videoRexferQueue_.empty()) return false;
  QueuedRexfer answer = std::move(videoRexferQueue_.front());
  videoRexferQueue_.pop_front();
  videoRexferKeys_.erase(rexferKey(answer.packet.seq, answer.packet.header.streamType()));
  if (send(answer.packet) == 0) {
    ++videoRexferAnswered_;
    ++quality_->videoData.txCount;
    ++quality_->allData.txCount;
  }
  // Takes off exactly what onVideoRexferReq4 added, also when the send failed; otherwise the count
  // would creep up to the budget and block new answers.
  videoRexferQueuedBytes_ -= answer.size;
  rexferBytes_ += static_cast<uint64_t>(answer.size);
  return true;
}

// An estimate of 1,000,000 bit/s gives 400 kbit/s.
int ZelClient::pacerKbps() const { return static_cast<int>(sendEstimate_ * kPacingShare / 1000); }

void ZelClient::startLivePacing() {
  rexferTimer_ = makeTimer(&ZelClient::onRexfer, kRexferIntervalMs);
  // The pacer runs on the engine's steady clock, the one every time-out of
  // the link uses.
  pacer_ = std::make_unique<pacing::PacedSender>(
      this, pacerKbps(), 1.0f, [] { return static_cast<int64_t>(commons::steady_ms()); });
  // Queue, keys and byte count describe the same answers and have to be cleared together.
  videoRexferQueue_.clear();
  videoRexferKeys_.clear();
  videoRexferQueuedBytes_ = 0;
  lastRateTick_ = commons::steady_ms();
}

void ZelClient::onRexfer() { onRexfer(commons::steady_ms()); }

void ZelClient::onRexfer(uint64_t now) {
  if (pacer_) pacer_->Process();
  // A now behind the last tick counts as 0; the plain unsigned difference would be huge and pass
  // the interval check.
  const uint64_t elapsed = now > lastRateTick_ ? now - lastRateTick_ : 0;
  if (elapsed >= kRateIntervalMs) {
    // Bytes times 8 per millisecond is kbit/s, and the factor 1000 makes it bit/s: 250,000 bytes
    // in 2,000 ms give 1,000,000.
    const double measured =
        static_cast<double>(videoBytesSent_ - videoBytesAtLastRate_) * 8 / elapsed * 1000;
    sendEstimate_ = kEstimateKeep * sendEstimate_ + (1 - kEstimateKeep) * measured;
    lastRateTick_ = now;
    videoBytesAtLastRate_ = videoBytesSent_;
    // The retransmission rate over the same interval; measured here, where
    // the interval is known to be long, never over a tick just reset.
    const int rexferKbps =
        static_cast<int>(static_cast<double>(rexferBytes_ - rexferBytesAtLastRate_) * 8 / elapsed);
    rexferBytesAtLastRate_ = rexferBytes_;
    context_.setRexferBitrate(rexferKbps);
  }
  if (pacer_) pacer_->UpdateBitrate(pacerKbps(), -1, -1);
}

// These answers bypass the pacer and the byte budget. Messages no longer cached are skipped, and
// nakTs is handed back as it came.
void ZelClient::onDataStreamMessageNak(protocol::PStreamMessageNak& nak, const sockaddr_t*) {
  for (uint32_t seq : nak.seqs) {
    data_stream_packet_t cached;
    if (!link().findSentStreamMessage(nak.streamId, seq, cached)) continue;
    protocol::PStreamMessageRexferred res;
    res.cid = cid();
    res.uid = uid();
    res.streamId = nak.streamId;
    res.seq = seq;
    res.sentTs = static_cast<uint32_t>(cached.ts);
    res.payload = std::move(cached.payload);
    res.nakTs = nak.nakTs;
    send(res);
  }
}

}  // namespace rtc
}  // namespace kovra
