#include "engine/rtc/peers/video_stream.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"

namespace kovra {
namespace rtc {

namespace {
constexpr uint64_t kRestartAfterMs = 2000;
constexpr int kMaxRejects = 64;
constexpr int kMaxRequestsPerSlot = 5;
constexpr int kScanSlots = 256;
constexpr int kRexferBatch = 64;
constexpr int kNoRexferRtt = 2000;
constexpr int kLiveRexferIntervalMs = 50;
// A call's private receiver gives a gap up 30 ms after the next frame is
// whole: a request has to leave well inside that.
constexpr int kCallRexferIntervalMs = 10;
// A request or its answer lost on the way is asked again after this long at
// the least (longer when answers take longer).
constexpr int kLiveMinRequestSpacingMs = 50;
constexpr int kCallMinRequestSpacingMs = 20;
}  // namespace

VideoStream::VideoStream(IVideoStreamHost& host, commons::event_engine* loop, uint32_t uid,
                         int streamType, int targetMinDelay, int capacity, Clock clock, Role role)
    : host_(host),
      clock_(clock ? std::move(clock) : Clock(&commons::steady_ms)),
      role_(role),
      streamType_(streamType),
      targetMinDelay_(targetMinDelay),
      currentMinDelay_(targetMinDelay < 0 ? targetMinDelay : 0),
      lastAcceptedTs_(clock_()),
      lastPacketTs_(lastAcceptedTs_),
      uid_(uid),
      capacity_(std::min(std::max(capacity, 1), kMaxWindowSlots)),
      window_(static_cast<size_t>(capacity_)) {
  commons::log(commons::LOG_INFO, "[videostream] created: uid(%u), type(%d)%s", uid_, streamType_,
               role_ == Role::kCallRepair ? ", repair only" : "");
  if (role_ == Role::kLiveAudience) setVideoJitterBuffer(uid_, currentMinDelay_);
  if (loop != nullptr) {
    // A call's stream asks every 10 ms, but only while a number is missing:
    // its timer is armed by the gap and stops once nothing is left to ask
    // for (a clean call would otherwise wake the engine thread 100 times a
    // second per peer for nothing).
    rexferTimer_ = loop->create_timer([this] { onRexferTimer(); }, rexferIntervalMs(),
                                      role_ != Role::kCallRepair);
    statsTimer_ = loop->create_timer([this] { onStatsTimer(); }, 1000, true);
  }
}

VideoStream::~VideoStream() {
  if (repair_.requested == 0 && repair_.lost == 0) return;
  commons::log(commons::LOG_INFO,
               "[videostream] uid(%u) type(%d) repair: requested %llu, repaired %llu, late %llu, "
               "lost %llu",
               uid_, streamType_, static_cast<unsigned long long>(repair_.requested),
               static_cast<unsigned long long>(repair_.repaired),
               static_cast<unsigned long long>(repair_.late),
               static_cast<unsigned long long>(repair_.lost));
}

int VideoStream::rexferIntervalMs() const {
  return role_ == Role::kCallRepair ? kCallRexferIntervalMs : kLiveRexferIntervalMs;
}

int VideoStream::onFilterPacket(const Packet& packet) {
  if ((packet.rxFlags & 0x05) == 0x05) {
    // 32-bit time stamps: the difference is taken modulo 2^32.
    const uint32_t d = static_cast<uint32_t>(clock_()) - packet.requestTs;
    if (d <= 9999) {
      const int di = static_cast<int>(d);
      if (role_ == Role::kCallRepair && !answerDelayMeasured_) {
        // A call's loss may begin long into the call: crept down from the
        // 200 ms start, the spacing would stay beyond the private receiver's
        // 100 ms wait for a gap for the first seconds of loss, so a request
        // or answer lost on the way would not be asked again in time and its
        // frame would be given up. The first answer's delay is taken whole.
        rexferDelay_ = di;
        rexferDelayDev_ = di / 2;
      } else {
        rexferDelay_ = static_cast<int>(0.9 * rexferDelay_ + 0.1 * di);
        rexferDelayDev_ =
            static_cast<int>(0.9 * rexferDelayDev_ + 0.1 * std::abs(rexferDelay_ - di));
      }
      answerDelayMeasured_ = true;
    }
  }
  if (packet.streamType != streamType_) {
    commons::log(commons::LOG_DEBUG, "[videostream] expected stream: %d, received: %d, pkt: %d",
                 streamType_, packet.streamType, packet.seq);
    return 1;
  }
  const bool retransmitted = (packet.rxFlags & 0x01) != 0;
  if (addPacket(packet.receiveTs, packet.seq, packet.frameId, packet.packetKind == 0,
                retransmitted)) {
    if (retransmitted) ++repair_.repaired;
    lastAcceptedTs_ = packet.receiveTs;
    rejectCount_ = 0;
    return 0;
  }
  if (retransmitted) ++repair_.late;
  if (packet.receiveTs <= lastAcceptedTs_ + kRestartAfterMs && rejectCount_ < kMaxRejects) {
    ++rejectCount_;
    return 1;
  }
  restart(clock_());
  return 1;
}

void VideoStream::restart(uint64_t now) {
  windowState_ = 0;
  window_.assign(static_cast<size_t>(capacity_), VideoPacketState());
  lastAcceptedTs_ = lastPacketTs_ = now;
  baseSeq_ = -1;
  smoothedLoss_ = 0;
  rejectCount_ = lostCount_ = receivedCount_ = firstTimeCount_ = 0;
}

uint8_t VideoStream::receivedFlags(bool isKey, uint8_t oldFlags) {
  return static_cast<uint8_t>((oldFlags & 0x7c) | VideoPacketState::kReceived |
                              (isKey ? VideoPacketState::kKey : 0));
}

bool VideoStream::addPacket(uint64_t ts, uint16_t seq, int32_t frameId, bool isKey,
                            bool retransmitted) {
  lastPacketTs_ = ts;
  const uint16_t low = static_cast<uint16_t>(nextSeq_ - 1024);
  const int base = baseSeq_;
  switch (windowState_) {
    case 0: {
      baseSeq_ = seq;
      nextSeq_ = static_cast<uint16_t>(seq + 1);
      receivedCount_ = 1;
      firstTimeCount_ = retransmitted ? 0 : 1;
      VideoPacketState& s = window_.front();
      s.flags = receivedFlags(isKey, 0);
      s.frameId = frameId;
      s.slotTs = ts;
      updateWindowState();
      return true;
    }
    case 3:
      if (seq >= nextSeq_ || seq < low) return advancePacket(ts, seq, frameId, isKey, retransmitted);
      return seq >= base && normalPacket(ts, seq, frameId, isKey, retransmitted);
    case 2:
      if (seq < nextSeq_ && seq < low) return normalPacket(ts, seq, frameId, isKey, retransmitted);
      if (seq >= nextSeq_ && seq < low)
        return advancePacket(ts, seq, frameId, isKey, retransmitted);
      return seq >= base && normalPacket(ts, seq, frameId, isKey, retransmitted);
    default:  // 1
      if (seq >= nextSeq_ && seq < low)
        return advancePacket(ts, seq, frameId, isKey, retransmitted);
      if (seq < nextSeq_) return seq >= base && normalPacket(ts, seq, frameId, isKey, retransmitted);
      return false;
  }
}

void VideoStream::updateWindowState() {
  const uint16_t low = static_cast<uint16_t>(nextSeq_ - 1024);
  if (baseSeq_ >= nextSeq_) {
    windowState_ = 2;
  } else if (nextSeq_ >= low) {
    windowState_ = 3;
  } else {
    windowState_ = 1;
  }
}

bool VideoStream::normalPacket(uint64_t ts, uint16_t seq, int32_t frameId, bool isKey,
                               bool retransmitted) {
  const size_t index = static_cast<uint16_t>(seq - static_cast<uint16_t>(baseSeq_));
  // A window larger than the state ranges can place a number past its end.
  if (index >= window_.size()) return false;
  VideoPacketState& s = window_[index];
  if (s.received()) return false;
  s.slotTs = ts;
  s.flags = receivedFlags(isKey, s.flags);
  s.frameId = frameId;
  ++receivedCount_;
  if (!retransmitted) ++firstTimeCount_;
  return true;
}

bool VideoStream::advancePacket(uint64_t ts, uint16_t seq, int32_t frameId, bool isKey,
                                bool retransmitted) {
  // Numbers skipped between the last one and this one are missing.
  if (seq != nextSeq_) armRexferTimer();
  ++receivedCount_;
  if (!retransmitted) ++firstTimeCount_;
  const size_t off = static_cast<uint16_t>(seq - static_cast<uint16_t>(baseSeq_));
  const size_t size = window_.size();
  if (off < size) {
    VideoPacketState& s = window_[off];
    s.frameId = frameId;
    s.flags = receivedFlags(isKey, s.flags);
    s.slotTs = ts;
    nextSeq_ = static_cast<uint16_t>(seq + 1);
  } else {
    const size_t shift = off + 1 - size;
    if (shift < size) {
      for (size_t i = 0; i < shift; ++i) {
        if (!window_.front().received()) {
          ++lostCount_;
          ++repair_.lost;
        }
        window_.pop_front();
      }
    } else {
      window_.clear();
    }
    window_.resize(size);
    VideoPacketState& s = window_.back();
    s.slotTs = ts;
    s.frameId = frameId;
    s.flags = receivedFlags(isKey, 0);
    nextSeq_ = static_cast<uint16_t>(seq + 1);
    baseSeq_ = static_cast<uint16_t>(seq + 1 - size);
  }
  updateWindowState();
  return true;
}

int VideoStream::checkRexfer(uint64_t now, uint16_t* out, int max) {
  if (windowState_ == 0 || max <= 0) return 0;
  size_t first = 0;
  const size_t end = rexferScanEnd(&first);
  if (end <= first) return 0;
  const uint64_t spacing = static_cast<uint64_t>(std::max(
      rexferDelay_ + 2 * rexferDelayDev_,
      role_ == Role::kCallRepair ? kCallMinRequestSpacingMs : kLiveMinRequestSpacingMs));
  int n = 0;
  for (size_t i = end; i-- > first && n < max;) {
    VideoPacketState& s = window_[i];
    if (s.received() || s.slotTs > now || s.requestCount() >= kMaxRequestsPerSlot) continue;
    s.slotTs = now + spacing;
    s.flags = static_cast<uint8_t>((s.flags & 0x83) | ((s.requestCount() + 1) << 2));
    s.lastRequestTs = now;
    out[n++] = static_cast<uint16_t>(baseSeq_ + i);
  }
  repair_.requested += static_cast<uint64_t>(n);
  return n;
}

void VideoStream::onRexferTimer() {
  if (rtt_ > kNoRexferRtt) {
    // Asked again once the round trip allows it.
    if (rexferOutstanding()) armRexferTimer();
    return;
  }
  const uint64_t now = clock_();
  uint16_t seqs[kRexferBatch];
  for (;;) {
    const int n = checkRexfer(now, seqs, kRexferBatch);
    if (n <= 0) break;
    host_.sendVideoRexferRequest(uid_, now, seqs, n, streamType_);
  }
  if (rexferOutstanding()) armRexferTimer();
}

size_t VideoStream::rexferScanEnd(size_t* first) const {
  const size_t size = window_.size();
  // Slots at or past nextSeq stand for numbers that are not due yet: they
  // are not asked for before a later number shows them missing.
  size_t end = static_cast<uint16_t>(nextSeq_ - static_cast<uint16_t>(baseSeq_));
  if (end > size || end == 0) end = size;
  *first = size > static_cast<size_t>(kScanSlots) ? size - kScanSlots : 0;
  return end;
}

bool VideoStream::rexferOutstanding() const {
  if (windowState_ == 0) return false;
  size_t first = 0;
  const size_t end = rexferScanEnd(&first);
  for (size_t i = first; i < end; ++i) {
    const VideoPacketState& s = window_[i];
    if (!s.received() && s.requestCount() < kMaxRequestsPerSlot) return true;
  }
  return false;
}

void VideoStream::armRexferTimer() {
  // The periodic timer of a live audience's stream runs on its own.
  if (role_ != Role::kCallRepair || !rexferTimer_ || rexferTimer_->pending()) return;
  rexferTimer_->schedule(static_cast<uint64_t>(rexferIntervalMs()));
}

bool VideoStream::rexferTimerPending() const { return rexferTimer_ && rexferTimer_->pending(); }

void VideoStream::onStatsTimer() {
  const int total = lostCount_ + receivedCount_;
  if (total == 0) return;
  packetRate_ = std::max(0.9 * packetRate_ + 0.1 * receivedCount_, 30.0);
  const double e = static_cast<double>(total - firstTimeCount_) / total;
  smoothedLoss_ = 0.8 * smoothedLoss_ + 0.2 * e;
  int target;
  if (smoothedLoss_ <= 0.02) {
    target = std::max(rtt_ + 400, 1000);
  } else if (smoothedLoss_ <= 0.1) {
    target = std::min(std::max(2 * rtt_ + 400, 1500), 2000);
  } else if (smoothedLoss_ <= 0.2) {
    target = std::min(std::max(4 * rtt_ + 800, 2500), 5000);
  } else {
    target = 5000;
  }
  if (std::abs(currentMinDelay_ - target) > 400) {
    const double want = (currentMinDelay_ + 1000) * packetRate_ / 1000;
    const size_t slots = static_cast<size_t>(
        std::min(std::max(want, static_cast<double>(kDefaultCapacity)),
                 static_cast<double>(kMaxWindowSlots)));
    if (window_.size() < slots) window_.resize(slots);
  }
  if (ramping_ && role_ == Role::kLiveAudience) {
    currentMinDelay_ += e < 0.05 ? 120 : (e < 0.1 ? 250 : 600);
    currentMinDelay_ = std::min(currentMinDelay_, targetMinDelay_);
    setVideoJitterBuffer(uid_, currentMinDelay_);
    if (currentMinDelay_ >= targetMinDelay_) ramping_ = false;
  }
  lostCount_ = receivedCount_ = firstTimeCount_ = 0;
}

void VideoStream::setVideoJitterBuffer(uint32_t uid, int minDelay) {
  host_.setAudioMinPlayoutDelay(minDelay);
  if (host_.setVideoMinimumPlayout(uid, minDelay) != 0)
    commons::log(commons::LOG_WARN, "Failed to set video minimum delay for user:%u", uid);
}

}  // namespace rtc
}  // namespace kovra
