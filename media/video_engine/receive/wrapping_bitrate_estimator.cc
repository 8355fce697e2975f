/*
 * Forwards the calls of the bitrate estimator interface to an inner estimator held in rbe_, and
 * chooses its kind from the packets passing through. IncomingPacket decides on a swap and
 * PickEstimator carries it out. One lock covers both the swap and the forwarded calls, so a swap
 * can't delete an estimator that another thread is using. rbe_ is null if the constructor's
 * factory made nothing; the methods then do nothing or return fallback values.
 */
#include "media/video_engine/receive/wrapping_bitrate_estimator.h"

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace kovra {
namespace media {

using KovraRTC::CriticalSectionScoped;
using KovraRTC::Trace;

namespace {
// When no estimator could be made, Process is still asked for; ask again
// in a second rather than spin.
constexpr int32_t kIdleProcessIntervalMs = 1000;
}  // namespace

WrappingBitrateEstimator::WrappingBitrateEstimator(
    int engine_id, KovraRTC::RemoteBitrateObserver* observer, KovraRTC::Clock* clock,
    const KovraRTC::RemoteBitrateEstimatorFactory* single_stream_factory,
    const KovraRTC::AbsoluteSendTimeRemoteBitrateEstimatorFactory* abs_send_time_factory, int rate_control_type,
    uint32_t min_bitrate_bps)
    : observer_(observer),
      clock_(clock),
      single_stream_factory_(single_stream_factory),
      abs_send_time_factory_(abs_send_time_factory),
      crit_sect_(KovraRTC::CriticalSectionWrapper::CreateCriticalSection()),
      engine_id_(engine_id),
      min_bitrate_bps_(min_bitrate_bps),
      rate_control_type_(rate_control_type) {
  // PickEstimator requires the lock. The flag starts clear, which matches the single-stream kind
  // asked for here.
  CriticalSectionScoped cs(crit_sect_.get());
  PickEstimator(false);
}

// The estimator goes before the lock (member order: rbe_ after crit_sect_).
WrappingBitrateEstimator::~WrappingBitrateEstimator() { rbe_.reset(); }

bool WrappingBitrateEstimator::PickEstimator(bool abs_send_time) {
  KovraRTC::RemoteBitrateEstimator* made = nullptr;
  if (abs_send_time) {
    if (abs_send_time_factory_ != nullptr) {
      made = abs_send_time_factory_->Create(observer_, clock_, rate_control_type_, min_bitrate_bps_);
    }
  } else if (single_stream_factory_ != nullptr) {
    made = single_stream_factory_->Create(observer_, clock_, rate_control_type_, min_bitrate_bps_);
  }
  if (made == nullptr) {
    Trace::Add(KovraRTC::kTraceError, KovraRTC::kTraceVideo, engine_id_,
               "WrappingBitrateEstimator: could not create the %s estimator",
               abs_send_time ? "absolute-send-time" : "single-stream");
    return false;
  }
  // reset stores the new estimator before it deletes the old one. Nothing is carried over: the new
  // one hasn't seen the packets or the round-trip time given to its predecessor.
  rbe_.reset(made);
  return true;
}

void WrappingBitrateEstimator::OnRttUpdate(uint32_t rtt_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (rbe_) rbe_->OnRttUpdate(rtt_ms);
}

void WrappingBitrateEstimator::IncomingPacket(int64_t arrival_time_ms, int payload_size,
                                              const KovraRTC::RTPHeader& header) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (header.extension.hasAbsoluteSendTime) {
    // A failed swap leaves the flag clear, so the next such packet retries.
    if (!using_absolute_send_time_ && PickEstimator(true)) using_absolute_send_time_ = true;
    packets_since_absolute_send_time_ = 0;
  } else if (using_absolute_send_time_) {
    // With the limit at 30, a stamped packet sets the count to 0, the next 29 without the
    // extension leave the estimator in place, and the 30th brings the count to 30 and swaps. A
    // stamped packet in between starts the count over, so a mix of senders stays on the
    // absolute-send-time estimator as long as stamped packets keep coming often enough. The cap
    // keeps the count from growing while swaps fail.
    if (packets_since_absolute_send_time_ < kPacketsBeforeSwitchBack) ++packets_since_absolute_send_time_;
    // A failed swap keeps the flag set and the count at the limit, so the
    // next packet without the extension retries.
    if (packets_since_absolute_send_time_ >= kPacketsBeforeSwitchBack && PickEstimator(false)) {
      using_absolute_send_time_ = false;
    }
  }
  // Comes after the swap, so the packet that caused it is the first one the new estimator sees.
  if (rbe_) rbe_->IncomingPacket(arrival_time_ms, payload_size, header);
}

void WrappingBitrateEstimator::RemoveStream(unsigned int ssrc) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (rbe_) rbe_->RemoveStream(ssrc);
}

// Without an estimator this returns false and leaves both outputs untouched.
bool WrappingBitrateEstimator::LatestEstimate(std::vector<unsigned int>* ssrcs, unsigned int* bitrate_bps) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return rbe_ ? rbe_->LatestEstimate(ssrcs, bitrate_bps) : false;
}

bool WrappingBitrateEstimator::GetStats(KovraRTC::ReceiveBandwidthEstimatorStats* output) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return rbe_ ? rbe_->GetStats(output) : false;
}

int32_t WrappingBitrateEstimator::Process() {
  CriticalSectionScoped cs(crit_sect_.get());
  return rbe_ ? rbe_->Process() : -1;
}

int32_t WrappingBitrateEstimator::TimeUntilNextProcess() {
  CriticalSectionScoped cs(crit_sect_.get());
  return rbe_ ? rbe_->TimeUntilNextProcess() : kIdleProcessIntervalMs;
}

bool WrappingBitrateEstimator::UsingAbsoluteSendTime() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return using_absolute_send_time_;
}

}  // namespace media
}  // namespace kovra
