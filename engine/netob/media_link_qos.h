// The quality history of one media link: the newest 16 samples of up-link
// loss, down-link loss and round-trip time with their times, and the newest
// 16 bandwidth estimates. Answers smoothed values and the threshold
// questions the observer asks (poor link, good-enough link). Times come from
// the engine's steady clock. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/commons/clock.h"
#include "engine/netob/net_observer_variant.h"

namespace kovra {
namespace rtc {
namespace netob {

template <Variant V>
class BasicMediaLinkQos {
 public:
  static constexpr size_t kHistory = 16;
  // A history older than this starts over.
  static constexpr uint64_t kStaleMs = 320000;
  // A link whose newest sample is older than this is offline.
  static constexpr uint64_t kOfflineMs = 20000;
  static constexpr uint32_t kMinBwe = 10;
  static constexpr uint32_t kMaxBwe = 10000;

  virtual ~BasicMediaLinkQos() = default;

  // Loss above 100 is how a link says it has no figure: such a sample is
  // dropped whole.
  void AddLinkQosData(uint32_t up, uint32_t down, uint32_t rtt) {
    if (up > 100 || down > 100) return;
    const uint64_t now = commons::steady_ms();
    if (!samples_.empty()) {
      // Communication: a link silent for too long starts over; broadcasting:
      // a history that spans too long starts over.
      const uint64_t t = V == Variant::kCommunication ? samples_.back().ts : samples_.front().ts;
      if (t + kStaleMs < now) samples_.clear();
    }
    if (samples_.size() == kHistory) samples_.pop_front();
    samples_.push_back(Sample{up, down, rtt, now});
  }

  void setLinkBwe(uint32_t bwe) {
    if (bwe < kMinBwe || bwe > kMaxBwe) return;
    const uint64_t now = commons::steady_ms();
    if (lastBweTs_ == 0) lastBweTs_ = now;
    if (!bwe_.empty() && lastBweTs_ + kStaleMs < now) bwe_.clear();
    if (bwe_.size() == kHistory) bwe_.pop_front();
    bwe_.push_back(bwe);
    lastBweTs_ = now;
  }

  int getAvgUpLostRate() const { return smoothed(&Sample::up); }
  int getAvgDownLostRate() const { return smoothed(&Sample::down); }
  int getAvgRtt() const { return smoothed(&Sample::rtt); }
  uint32_t getUpLostRate() const { return samples_.empty() ? 0 : samples_.back().up; }
  uint32_t getDownLostRate() const { return samples_.empty() ? 0 : samples_.back().down; }

  bool isOffline() const {
    return !samples_.empty() && samples_.back().ts + kOfflineMs < commons::steady_ms();
  }
  bool isPoorUpLink(uint32_t t) const { return isPoor(&Sample::up, t, 5); }
  bool isPoorDownLink(uint32_t t) const { return isPoor(&Sample::down, t, 4); }
  bool isGoodEnoughDonwLink(uint32_t t) const {
    if (samples_.size() < 8) return false;
    size_t below = 0;
    for (size_t i = 0; i < 8; ++i) below += samples_.fromNewest(i).down < t ? 1 : 0;
    return below >= 7;
  }
  // The broadcaster's question about its up-link bandwidth.
  template <Variant W = V, typename = std::enable_if_t<W == Variant::kBroadcasting>>
  bool isGoodEnoughUpLinkBW(uint32_t b) const {
    if (bwe_.size() < 8) return false;
    size_t above = 0;
    for (size_t i = 0; i < 8; ++i) above += bwe_.fromNewest(i) > b ? 1 : 0;
    return above >= 7;
  }

  size_t sampleCount() const { return samples_.size(); }
  size_t bweCount() const { return bwe_.size(); }

 private:
  struct Sample {
    uint32_t up;
    uint32_t down;
    uint32_t rtt;
    uint64_t ts;
  };

  // A fixed ring of the newest kHistory values, oldest first.
  template <class T>
  class Ring {
   public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    void clear() { head_ = count_ = 0; }
    void pop_front() {
      head_ = (head_ + 1) % kHistory;
      --count_;
    }
    void push_back(const T& v) {
      items_[(head_ + count_) % kHistory] = v;
      ++count_;
    }
    const T& front() const { return items_[head_]; }
    const T& back() const { return fromNewest(0); }
    // 0 is the newest.
    const T& fromNewest(size_t i) const { return items_[(head_ + count_ - 1 - i) % kHistory]; }

   private:
    T items_[kHistory] = {};
    size_t head_ = 0;
    size_t count_ = 0;
  };

  // The newest sample weighs half; the eight before it share the rest.
  int smoothed(uint32_t Sample::*field) const {
    if (samples_.size() != kHistory) return 0;
    uint32_t sum = 8 * (samples_.fromNewest(0).*field);
    for (size_t i = 1; i <= 8; ++i) sum += samples_.fromNewest(i).*field;
    return static_cast<int>(sum / 16);
  }

  bool isPoor(uint32_t Sample::*field, uint32_t t, size_t needed) const {
    if (samples_.size() < 4) return false;
    uint32_t sum = 0;
    for (size_t i = 0; i < 4; ++i) sum += samples_.fromNewest(i).*field;
    if (sum / 4 >= t) return true;
    if (samples_.size() < 8) return false;
    size_t above = 0;
    for (size_t i = 0; i < 8; ++i) above += (samples_.fromNewest(i).*field) > t ? 1 : 0;
    return above >= needed;
  }

  Ring<Sample> samples_;
  Ring<uint32_t> bwe_;
  uint64_t lastBweTs_ = 0;
};

}  // namespace netob
}  // namespace rtc
}  // namespace kovra
