#include "engine/transport/paced_sender.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "engine/commons/log.h"

namespace kovra {
namespace pacing {

namespace {
// Budget refills come no more often than this, and cover at most kMaxRefillMs.
constexpr int64_t kRefillIntervalMs = 100;
constexpr int64_t kMaxRefillMs = 200;
// The budget may fall this many ms worth of the target rate into debt.
constexpr int64_t kMaxDebtMs = 100;
// With no budget left, one high or normal packet still leaves after this long
// without any release, so that a starved link keeps moving.
constexpr int64_t kMaxSilenceMs = 200;
constexpr int64_t kInitialRefillMs = 5;

int32_t clampToInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
}  // namespace

bool PacedSender::PacketList::push_back(const Packet& packet) {
  if (full()) return false;
  if (!numbers_.insert(std::make_pair(packet.ssrc, packet.seq)).second) return false;
  packets_.push_back(packet);
  return true;
}

void PacedSender::PacketList::pop_front() {
  if (packets_.empty()) return;
  numbers_.erase(std::make_pair(packets_.front().ssrc, packets_.front().seq));
  packets_.pop_front();
}

int64_t PacedSender::WallClockMs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() /
         1000;
}

PacedSender::PacedSender(Callback* callback, int bitrateKbps, float pacingFactor, Clock clock)
    : callback_(callback),
      pacingFactor_(pacingFactor),
      clock_(clock ? std::move(clock) : Clock(&PacedSender::WallClockMs)) {
  budget_.targetKbps = scaledBitrate(bitrateKbps);
  timeLastUpdate_ = now();
  UpdateBytesPerInterval(kInitialRefillMs);
}

PacedSender::~PacedSender() {}

int32_t PacedSender::scaledBitrate(int bitrateKbps) const {
  // A negative rate would turn the debt floor positive and lift every limit;
  // a rate past the int range cannot be converted. Both are clamped.
  const double scaled = static_cast<double>(bitrateKbps) * static_cast<double>(pacingFactor_);
  if (!(scaled > 0)) return 0;
  if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(scaled);
}

void PacedSender::UpdateBitrate(int bitrateKbps, int, int) {
  budget_.targetKbps = scaledBitrate(bitrateKbps);
}

void PacedSender::UpdateBytesPerInterval(int64_t ms) {
  const int64_t fresh = ms * static_cast<int64_t>(budget_.targetKbps) / 8;
  const int64_t debt = std::min<int64_t>(budget_.bytesRemaining, 0);
  budget_.bytesRemaining = clampToInt32(fresh + debt);
}

void PacedSender::chargeBytes(int32_t bytes) {
  const int64_t floor = -kMaxDebtMs * static_cast<int64_t>(budget_.targetKbps) / 8;
  const int64_t left = static_cast<int64_t>(budget_.bytesRemaining) - std::max<int32_t>(bytes, 0);
  budget_.bytesRemaining = clampToInt32(std::max(left, floor));
}

void PacedSender::UpdateMediaBytesSent(int32_t bytes) {
  timeLastSend_ = now();
  chargeBytes(bytes);
}

PacedSender::PacketList* PacedSender::listFor(Priority priority) {
  switch (priority) {
    case kHighPriority:
      return &high_;
    case kNormalPriority:
      return &normal_;
    default:
      // Only the three named values exist; anything else is treated as the
      // least urgent.
      return &low_;
  }
}

bool PacedSender::SendPacket(Priority priority, uint32_t ssrc, uint32_t seq,
                             int64_t captureTimeMs, int32_t bytes) {
  if (!enabled_) return true;
  if (captureTimeMs < 0) captureTimeMs = now();
  PacketList* list = listFor(priority);
  if (list->contains(ssrc, seq)) return false;
  if (list->full()) {
    if (!overflowLogged_) {
      commons::log(commons::LOG_WARN,
                   "[pacer] priority %d queue full (%zu packets), dropping packets",
                   static_cast<int>(priority), list->size());
      overflowLogged_ = true;
    }
    return false;
  }
  overflowLogged_ = false;
  if (list != &high_) maxQueuedCaptureTs_ = std::max(maxQueuedCaptureTs_, captureTimeMs);
  list->push_back(Packet{ssrc, seq, captureTimeMs, bytes});
  return false;
}

int64_t PacedSender::QueueInMs() const {
  bool any = false;
  int64_t oldest = 0;
  for (const PacketList* list : {&high_, &normal_, &low_}) {
    if (list->empty()) continue;
    const int64_t ts = list->front().captureTimeMs;
    if (!any || ts < oldest) oldest = ts;
    any = true;
  }
  return any ? now() - oldest : 0;
}

bool PacedSender::ShouldSendNextPacket(PacketList** list) {
  *list = nullptr;
  if (budget_.bytesRemaining > 0) {
    if (!high_.empty()) {
      *list = &high_;
    } else if (!normal_.empty()) {
      *list = &normal_;
    } else if (!low_.empty()) {
      *list = &low_;
    }
    return *list != nullptr;
  }
  if (now() - timeLastSend_ <= kMaxSilenceMs) return false;
  // Out of budget: keep the link alive with one packet, but never a low one.
  if (!high_.empty()) {
    *list = &high_;
  } else if (!normal_.empty()) {
    *list = &normal_;
  }
  return *list != nullptr;
}

void PacedSender::GetNextPacketFromList(PacketList* list, uint32_t* ssrc, uint32_t* seq,
                                        int64_t* captureTimeMs) {
  const Packet& packet = list->front();
  *ssrc = packet.ssrc;
  *seq = packet.seq;
  *captureTimeMs = packet.captureTimeMs;
  timeLastSend_ = now();
  chargeBytes(packet.bytes);
}

int PacedSender::Process() {
  if (!enabled_ || paused_) return 0;
  const int64_t current = now();
  const int64_t elapsed = current - timeLastUpdate_;
  if (elapsed < 0) {
    // The wall clock was set back; start measuring afresh rather than wait
    // until it catches up with the old time.
    timeLastUpdate_ = current;
  } else if (elapsed >= kRefillIntervalMs) {
    timeLastUpdate_ = current;
    UpdateBytesPerInterval(std::min(elapsed, kMaxRefillMs));
  }

  PacketList* list = nullptr;
  while (ShouldSendNextPacket(&list)) {
    uint32_t ssrc = 0;
    uint32_t seq = 0;
    int64_t captureTimeMs = 0;
    GetNextPacketFromList(list, &ssrc, &seq, &captureTimeMs);
    if (callback_ == nullptr || !callback_->TimeToSendPacket(ssrc, seq, captureTimeMs)) break;
    list->pop_front();
    if (list != &high_) maxSentCaptureTs_ = std::max(maxSentCaptureTs_, captureTimeMs);
  }
  return 0;
}

}  // namespace pacing
}  // namespace kovra
