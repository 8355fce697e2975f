/*
 * Gives each packet to the over-use detector of its stream and to one bitrate meter shared by the
 * streams, and turns both into a single estimate. IncomingPacket updates the estimate at once on
 * over-use, while Process does so about once a second even if nothing arrives. Both go through
 * UpdateEstimate, which drops silent streams, runs the rate control and calls the observer. The
 * detectors, meter, rate control and last process time share one lock, and the observer is called
 * while it is held.
 */
#include "media/video_transport/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"

#include <algorithm>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {
namespace {

// Spacing of the timed updates. An update forced by over-use does not postpone the next timed one,
// since last_process_time_ changes in Process alone.
constexpr int64_t kEstimateIntervalMs = 1000;
// A stream silent this long has stopped.
constexpr int64_t kStreamTimeOutMs = 2000;

}  // namespace

RemoteBitrateEstimator* RemoteBitrateEstimatorFactory::Create(RemoteBitrateObserver* observer, Clock* clock,
                                                              int control_type, uint32_t min_bitrate_bps) const {
  (void)control_type;
  (void)min_bitrate_bps;
  return new RemoteBitrateEstimatorSingleStream(observer, clock);
}

RemoteBitrateEstimator* AbsoluteSendTimeRemoteBitrateEstimatorFactory::Create(RemoteBitrateObserver* observer,
                                                                              Clock* clock, int control_type,
                                                                              uint32_t min_bitrate_bps) const {
  (void)control_type;
  (void)min_bitrate_bps;
  return new RemoteBitrateEstimatorSingleStream(observer, clock);
}

// Neither pointer is owned, so both objects must outlive the estimator. A null observer is
// accepted and simply hears nothing; the clock is used unchecked.
RemoteBitrateEstimatorSingleStream::RemoteBitrateEstimatorSingleStream(RemoteBitrateObserver* observer, Clock* clock)
    : clock_(clock), observer_(observer), crit_sect_(CriticalSectionWrapper::CreateCriticalSection()) {}

RemoteBitrateEstimatorSingleStream::~RemoteBitrateEstimatorSingleStream() = default;

void RemoteBitrateEstimatorSingleStream::OnRttUpdate(uint32_t rtt) {
  CriticalSectionScoped cs(crit_sect_.get());
  remote_rate_.SetRtt(rtt);
}

void RemoteBitrateEstimatorSingleStream::IncomingPacket(int64_t arrival_time_ms, int payload_size,
                                                        const RTPHeader& header) {
  const uint32_t ssrc = header.ssrc;
  // The offset moves the timestamp to when the packet actually left.
  const uint32_t rtp_timestamp = header.timestamp + static_cast<uint32_t>(header.transmissionTimeOffset);
  // The meter and the detector take a 16-bit size, so out-of-range values are clamped instead of
  // wrapping: -5 counts as 0 and 70000 as 65535.
  const uint16_t size = static_cast<uint16_t>(std::min(std::max(payload_size, 0), 0xFFFF));
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = overuse_detectors_.find(ssrc);
  // The first packet of an unknown ssrc creates its detector, so a removed or timed-out stream
  // that sends again starts over with fresh state.
  if (it == overuse_detectors_.end()) {
    it = overuse_detectors_.emplace(ssrc, OveruseDetector(OverUseDetectorOptions())).first;
  }
  OveruseDetector* overuse_detector = &it->second;
  incoming_bitrate_.Update(size, arrival_time_ms);
  // Read before the detector sees this packet; otherwise the step into over-use could not be told
  // from one already under way.
  const BandwidthUsage prior_state = overuse_detector->State();
  overuse_detector->Update(size, -1, rtp_timestamp, arrival_time_ms);
  if (overuse_detector->State() == kBwOverusing) {
    const unsigned int incoming_bitrate = incoming_bitrate_.BitRate(arrival_time_ms);
    // An over-use is acted on at once, and again once the last cut has had
    // time to show.
    if (prior_state != kBwOverusing || remote_rate_.TimeToReduceFurther(arrival_time_ms, incoming_bitrate)) {
      UpdateEstimate(arrival_time_ms);
    }
  }
}

int32_t RemoteBitrateEstimatorSingleStream::Process() {
  // TimeUntilNextProcess takes the lock itself, so it is called before the lock is taken here.
  if (TimeUntilNextProcess() > 0) return 0;
  CriticalSectionScoped cs(crit_sect_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  UpdateEstimate(now);
  last_process_time_ = now;
  return 0;
}

int32_t RemoteBitrateEstimatorSingleStream::TimeUntilNextProcess() {
  CriticalSectionScoped cs(crit_sect_.get());
  // -1 means Process has never run, which makes the first call due at once.
  if (last_process_time_ < 0) return 0;
  // Negative when overdue. With the last run at 5000 and the clock at 5400 the result is 600.
  return static_cast<int32_t>(last_process_time_ + kEstimateIntervalMs - clock_->TimeInMilliseconds());
}

void RemoteBitrateEstimatorSingleStream::UpdateEstimate(int64_t now_ms) {
  BandwidthUsage bw_state = kBwNormal;
  double sum_noise_var = 0.0;
  for (auto it = overuse_detectors_.begin(); it != overuse_detectors_.end();) {
    if (now_ms - it->second.time_of_last_received_packet() > kStreamTimeOutMs) {
      it = overuse_detectors_.erase(it);
      continue;
    }
    sum_noise_var += it->second.NoiseVar();
    // The worst path state of any stream decides.
    if (it->second.State() > bw_state) bw_state = it->second.State();
    ++it;
  }
  // With no stream left the old rate means nothing: the reset makes the estimate invalid and the
  // observer is not called. Returning here also keeps the division below from dividing by zero.
  if (overuse_detectors_.empty()) {
    remote_rate_.Reset();
    return;
  }
  const double mean_noise_var = sum_noise_var / static_cast<double>(overuse_detectors_.size());
  const RateControlInput input(bw_state, incoming_bitrate_.BitRate(now_ms), mean_noise_var);
  // Update must come first: it stores the input that UpdateBandwidthEstimate then consumes. The
  // region it returns is the one in force before this round's rate change.
  const RateControlRegion region = remote_rate_.Update(&input, now_ms);
  const unsigned int target_bitrate = remote_rate_.UpdateBandwidthEstimate(now_ms);
  if (remote_rate_.ValidEstimate() && observer_ != nullptr) {
    std::vector<unsigned int> ssrcs;
    GetSsrcs(&ssrcs);
    observer_->OnReceiveBitrateChanged(ssrcs, target_bitrate);
  }
  for (auto& entry : overuse_detectors_) entry.second.SetRateControlRegion(region);
}

void RemoteBitrateEstimatorSingleStream::RemoveStream(unsigned int ssrc) {
  CriticalSectionScoped cs(crit_sect_.get());
  // An unknown ssrc is ignored. The estimate itself stays until the next UpdateEstimate, which
  // resets it if this was the last stream.
  overuse_detectors_.erase(ssrc);
}

bool RemoteBitrateEstimatorSingleStream::LatestEstimate(std::vector<unsigned int>* ssrcs,
                                                        unsigned int* bitrate_bps) const {
  CriticalSectionScoped cs(crit_sect_.get());
  if (!remote_rate_.ValidEstimate()) return false;
  GetSsrcs(ssrcs);
  // A valid estimate can outlive its streams between RemoveStream and the next update; it is then
  // reported as true with 0 bps.
  if (ssrcs->empty()) {
    *bitrate_bps = 0;
  } else {
    remote_rate_.LatestEstimate(bitrate_bps);
  }
  return true;
}

bool RemoteBitrateEstimatorSingleStream::GetStats(ReceiveBandwidthEstimatorStats* output) const {
  (void)output;
  // No statistics are kept here, so output is left untouched.
  return false;
}

void RemoteBitrateEstimatorSingleStream::GetSsrcs(std::vector<unsigned int>* ssrcs) const {
  ssrcs->clear();
  for (const auto& entry : overuse_detectors_) ssrcs->push_back(entry.first);
}

}  // namespace KovraRTC
