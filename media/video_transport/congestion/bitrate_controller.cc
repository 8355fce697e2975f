/*
 * Feeds receiver reports and a timed step into one SendSideBandwidthEstimation and splits the
 * resulting rate among the registered observers. Process, OnReceivedEstimatedBitrate and
 * OnReceivedRtcpReceiverReport each update the estimator under critsect_ and end in
 * MaybeTriggerOnNetworkChanged, which stops there when nothing has changed. Otherwise
 * OnNetworkChanged compares the rate with the sum of the minimums and picks one of two
 * allocations. RtcpBandwidthObserverImpl stands in front and folds the blocks of a report into one
 * loss figure. Observers are called back with the lock still held.
 */
#include "media/video_transport/congestion/bitrate_controller.h"

#include <algorithm>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {
namespace {

constexpr int64_t kBitrateUpdateIntervalMs = 25;

}  // namespace

BitrateController* BitrateController::CreateBitrateController(Clock* clock, bool enforce_min_bitrate) {
  (void)enforce_min_bitrate;
  return new BitrateControllerImpl(clock);
}

BitrateControllerImpl::BitrateControllerImpl(Clock* clock, bool enforce_min_bitrate)
    : clock_(clock),
      last_bitrate_update_ms_(clock->TimeInMilliseconds()),
      critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      enforce_min_bitrate_(enforce_min_bitrate) {}

// Defined here because the header only forward-declares CriticalSectionWrapper, and the unique_ptr
// needs the complete type to delete it.
BitrateControllerImpl::~BitrateControllerImpl() = default;

int32_t BitrateControllerImpl::ChangeUniqueId(const int32_t id) {
  (void)id;
  return 0;
}

int32_t BitrateControllerImpl::TimeUntilNextProcess() {
  CriticalSectionScoped cs(critsect_.get());
  // With the last step at 1000 and the clock at 1010 this leaves 15 ms; at 1030 it is -5, which
  // becomes 0, meaning due now.
  const int64_t left = last_bitrate_update_ms_ + kBitrateUpdateIntervalMs - clock_->TimeInMilliseconds();
  return static_cast<int32_t>(std::max<int64_t>(0, left));
}

int32_t BitrateControllerImpl::Process() {
  // TimeUntilNextProcess takes the lock itself, so it is asked before this method enters it.
  if (TimeUntilNextProcess() > 0) return 0;
  CriticalSectionScoped cs(critsect_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  bandwidth_estimation_.UpdateEstimate(static_cast<uint32_t>(now));
  MaybeTriggerOnNetworkChanged();
  last_bitrate_update_ms_ = now;
  return 0;
}

// The observer keeps a raw pointer to this controller, which must outlive it. Each one holds its
// own sequence number baselines.
RtcpBandwidthObserver* BitrateControllerImpl::CreateRtcpBandwidthObserver() {
  return new RtcpBandwidthObserverImpl(this);
}

bool BitrateControllerImpl::AvailableBandwidth(uint32_t* bandwidth) const {
  CriticalSectionScoped cs(critsect_.get());
  uint32_t bitrate = 0;
  uint8_t fraction_loss = 0;
  uint32_t rtt = 0;
  bandwidth_estimation_.CurrentEstimate(&bitrate, &fraction_loss, &rtt);
  // On false, *bandwidth is left untouched.
  if (bitrate == 0) return false;
  *bandwidth = bitrate - std::min(bitrate, reserved_bitrate_bps_);
  return true;
}

BitrateControllerImpl::BitrateObserverConfList::iterator BitrateControllerImpl::FindObserverConfigurationPair(
    const BitrateObserver* observer) {
  return std::find_if(bitrate_observers_.begin(), bitrate_observers_.end(),
                      [observer](const auto& entry) { return entry.first == observer; });
}

void BitrateControllerImpl::SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate,
                                               uint32_t min_bitrate, uint32_t max_bitrate) {
  CriticalSectionScoped cs(critsect_.get());
  auto it = FindObserverConfigurationPair(observer);
  if (it != bitrate_observers_.end()) {
    // Updating in place keeps the observer's position, and LowRateAllocation may serve observers
    // in that order.
    it->second = {start_bitrate, min_bitrate, max_bitrate};
  } else {
    bitrate_observers_.push_back(std::make_pair(observer, BitrateConfiguration{start_bitrate, min_bitrate, max_bitrate}));
  }
  uint32_t sum_start = 0, sum_min = 0, sum_max = 0;
  for (const auto& entry : bitrate_observers_) {
    sum_start += entry.second.start_bitrate;
    sum_min += entry.second.min_bitrate;
    sum_max += entry.second.max_bitrate;
  }
  // Only the first encoder sets the starting point; later ones join the
  // running estimate.
  if (bitrate_observers_.size() == 1) bandwidth_estimation_.SetSendBitrate(sum_start);
  // This only stores the limits; the estimate itself is capped to them at the estimator's next
  // update.
  bandwidth_estimation_.SetMinMaxBitrate(sum_min, sum_max);
}

void BitrateControllerImpl::RemoveBitrateObserver(BitrateObserver* observer) {
  CriticalSectionScoped cs(critsect_.get());
  auto it = FindObserverConfigurationPair(observer);
  if (it != bitrate_observers_.end()) bitrate_observers_.erase(it);
}

void BitrateControllerImpl::EnforceMinBitrate(bool enforce_min_bitrate) { (void)enforce_min_bitrate; }

void BitrateControllerImpl::SetReservedBitrate(uint32_t reserved_bitrate_bps) { (void)reserved_bitrate_bps; }

void BitrateControllerImpl::OnReceivedEstimatedBitrate(uint32_t bitrate) {
  CriticalSectionScoped cs(critsect_.get());
  // Lowers the current rate at once if it exceeds the new limit; a limit of 0 counts as none.
  bandwidth_estimation_.UpdateReceiverEstimate(bitrate);
  MaybeTriggerOnNetworkChanged();
}

void BitrateControllerImpl::OnReceivedRtcpReceiverReport(uint8_t fraction_loss, uint32_t rtt, int number_of_packets,
                                                         uint32_t now_ms) {
  CriticalSectionScoped cs(critsect_.get());
  bandwidth_estimation_.UpdateReceiverBlock(fraction_loss, rtt, number_of_packets, now_ms);
  // Runs even when the estimator is still collecting packets for a loss figure, because the round
  // trip time may have changed already.
  MaybeTriggerOnNetworkChanged();
}

void BitrateControllerImpl::MaybeTriggerOnNetworkChanged() {
  uint32_t bitrate = 0;
  uint8_t fraction_loss = 0;
  uint32_t rtt = 0;
  bandwidth_estimation_.CurrentEstimate(&bitrate, &fraction_loss, &rtt);
  bitrate -= std::min(bitrate, reserved_bitrate_bps_);
  // The flag lets the first call through even if its values equal the zeros the fields start with.
  if (last_values_set_ && bitrate == last_bitrate_bps_ && fraction_loss == last_fraction_loss_ &&
      rtt == last_rtt_ms_) {
    return;
  }
  last_values_set_ = true;
  last_bitrate_bps_ = bitrate;
  last_fraction_loss_ = fraction_loss;
  last_rtt_ms_ = rtt;
  OnNetworkChanged(bitrate, fraction_loss, rtt);
}

void BitrateControllerImpl::OnNetworkChanged(uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt) {
  // Also guarantees NormalRateAllocation a non-zero count to divide by.
  if (bitrate_observers_.empty()) return;
  // Summed in 64 bits so that large minimums cannot wrap around and pass for a small sum.
  uint64_t sum_min = 0;
  for (const auto& entry : bitrate_observers_) sum_min += entry.second.min_bitrate;
  if (sum_min < bitrate) {
    NormalRateAllocation(bitrate, fraction_loss, rtt, static_cast<uint32_t>(sum_min));
  } else {
    LowRateAllocation(bitrate, fraction_loss, rtt, static_cast<uint32_t>(std::min<uint64_t>(sum_min, 0xFFFFFFFFu)));
  }
}

// Gives each observer its minimum plus an equal share of the surplus. With 1000 kbit/s, minimums
// of 100 and 200 and maximums of 300 and 2000, the share is 350. The first would get 450, is cut
// to 300 and frees 150, so the second gets 200 + 500 = 700. The caller ensures that the rate
// exceeds the sum of minimums, so the subtraction cannot wrap.
void BitrateControllerImpl::NormalRateAllocation(uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt,
                                                 uint32_t sum_min_bitrates) {
  uint32_t number_of_observers = static_cast<uint32_t>(bitrate_observers_.size());
  uint32_t bitrate_per_observer = (bitrate - sum_min_bitrates) / number_of_observers;
  // Serve the smallest maximums first so that what they cannot take goes to
  // the others.
  std::vector<std::pair<uint32_t, size_t>> by_max;
  // Sorts indices rather than the list itself, which has to stay in registration order.
  for (size_t i = 0; i < bitrate_observers_.size(); ++i) {
    by_max.push_back(std::make_pair(bitrate_observers_[i].second.max_bitrate, i));
  }
  std::stable_sort(by_max.begin(), by_max.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : by_max) {
    BitrateObserver* observer = bitrate_observers_[entry.second].first;
    const BitrateConfiguration& conf = bitrate_observers_[entry.second].second;
    uint64_t observer_allowance = static_cast<uint64_t>(conf.min_bitrate) + bitrate_per_observer;
    // Counted down before the excess is divided, so that it is shared among the observers still to
    // be served.
    --number_of_observers;
    if (conf.max_bitrate < observer_allowance) {
      const uint64_t excess = observer_allowance - conf.max_bitrate;
      observer_allowance = conf.max_bitrate;
      if (number_of_observers > 0) bitrate_per_observer += static_cast<uint32_t>(excess / number_of_observers);
    }
    observer->OnNetworkChanged(static_cast<uint32_t>(observer_allowance), fraction_loss, rtt);
  }
}

void BitrateControllerImpl::LowRateAllocation(uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt,
                                              uint32_t sum_min_bitrates) {
  if (enforce_min_bitrate_) {
    for (const auto& entry : bitrate_observers_) {
      entry.first->OnNetworkChanged(entry.second.min_bitrate, fraction_loss, rtt);
    }
    // The raised estimate differs from the value recorded in MaybeTriggerOnNetworkChanged, so the
    // next check notifies once more. SetSendBitrate also clears the estimator's history, so later
    // growth starts from this sum.
    bandwidth_estimation_.SetSendBitrate(sum_min_bitrates);
  } else {
    // With 250 kbit/s left for three minimums of 100, the observers get 100, 100 and 50.
    uint32_t bitrate_left = bitrate;
    for (const auto& entry : bitrate_observers_) {
      const uint32_t allocated = std::min(bitrate_left, entry.second.min_bitrate);
      entry.first->OnNetworkChanged(allocated, fraction_loss, rtt);
      bitrate_left -= allocated;
    }
    bandwidth_estimation_.SetSendBitrate(bitrate);
  }
}

RtcpBandwidthObserverImpl::RtcpBandwidthObserverImpl(BitrateControllerImpl* owner) : owner_(owner) {}
RtcpBandwidthObserverImpl::~RtcpBandwidthObserverImpl() = default;

void RtcpBandwidthObserverImpl::OnReceivedEstimatedBitrate(uint32_t bitrate) {
  owner_->OnReceivedEstimatedBitrate(bitrate);
}

void RtcpBandwidthObserverImpl::OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, uint16_t rtt,
                                                              int64_t now_ms) {
  if (report_blocks.empty()) return;
  int64_t fraction_lost_aggregate = 0;
  int64_t total_number_of_packets = 0;
  for (const RTCPReportBlock& block : report_blocks) {
    // A source seen for the first time has no baseline, so its block counts as 0 packets and only
    // sets the baseline for the next report.
    auto seq_num_it = ssrc_to_last_received_extended_high_seq_num_.find(block.sourceSSRC);
    int64_t number_of_packets = 0;
    if (seq_num_it != ssrc_to_last_received_extended_high_seq_num_.end()) {
      // Widened to 64 bits so that a step backwards comes out negative instead of as a huge
      // unsigned count.
      number_of_packets = static_cast<int64_t>(block.extendedHighSeqNum) - seq_num_it->second;
    }
    // A block that went backwards (reordered reports) covers no new packets.
    if (number_of_packets < 0) number_of_packets = 0;
    fraction_lost_aggregate += number_of_packets * block.fractionLost;
    total_number_of_packets += number_of_packets;
    ssrc_to_last_received_extended_high_seq_num_[block.sourceSSRC] = block.extendedHighSeqNum;
  }
  // Adding half the divisor rounds to nearest: one packet at loss 10 and two at 11 give 32, plus 1
  // is 33, over 3 makes 11 rather than 10. With no new packets the loss stays 0 and the count of 0
  // tells the estimator to keep its previous loss figure.
  if (total_number_of_packets > 0) {
    fraction_lost_aggregate = (fraction_lost_aggregate + total_number_of_packets / 2) / total_number_of_packets;
  }
  // Keeps the cast to uint8_t below from wrapping.
  if (fraction_lost_aggregate > 255) return;
  owner_->OnReceivedRtcpReceiverReport(static_cast<uint8_t>(fraction_lost_aggregate), rtt,
                                       static_cast<int>(std::min<int64_t>(total_number_of_packets, INT32_MAX)),
                                       static_cast<uint32_t>(now_ms));
}

}  // namespace KovraRTC
