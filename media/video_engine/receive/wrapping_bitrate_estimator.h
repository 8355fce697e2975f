// One receive-side bitrate estimator to the outside that swaps the real one
// underneath: the absolute-send-time estimator while senders stamp that
// extension, the single-stream estimator otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/video_transport/remote_bitrate_estimator/remote_bitrate_estimator.h"

namespace KovraRTC {
class Clock;
class CriticalSectionWrapper;
}  // namespace KovraRTC

namespace kovra {
namespace media {

class WrappingBitrateEstimator : public KovraRTC::RemoteBitrateEstimator {
 public:
  // Packets without the extension after which the single-stream estimator
  // takes over again.
  static constexpr int kPacketsBeforeSwitchBack = 30;
  static constexpr int kDefaultRateControlType = 1;
  static constexpr uint32_t kDefaultMinBitrateBps = 100000;

  // observer, clock and both factories are not owned and must outlive this
  // object. Makes the single-stream estimator at once.
  WrappingBitrateEstimator(int engine_id, KovraRTC::RemoteBitrateObserver* observer, KovraRTC::Clock* clock,
                           const KovraRTC::RemoteBitrateEstimatorFactory* single_stream_factory,
                           const KovraRTC::AbsoluteSendTimeRemoteBitrateEstimatorFactory* abs_send_time_factory,
                           int rate_control_type = kDefaultRateControlType,
                           uint32_t min_bitrate_bps = kDefaultMinBitrateBps);
  ~WrappingBitrateEstimator() override;

  WrappingBitrateEstimator(const WrappingBitrateEstimator&) = delete;
  WrappingBitrateEstimator& operator=(const WrappingBitrateEstimator&) = delete;

  void OnRttUpdate(uint32_t rtt_ms) override;
  void IncomingPacket(int64_t arrival_time_ms, int payload_size, const KovraRTC::RTPHeader& header) override;
  void RemoveStream(unsigned int ssrc) override;
  bool LatestEstimate(std::vector<unsigned int>* ssrcs, unsigned int* bitrate_bps) const override;
  bool GetStats(KovraRTC::ReceiveBandwidthEstimatorStats* output) const override;
  int32_t Process() override;
  int32_t TimeUntilNextProcess() override;

  // For tests and statistics: which estimator runs now.
  bool UsingAbsoluteSendTime() const;

 private:
  // Replaces the current estimator with a new one of the kind the flag
  // names. Returns false, keeping the current one, when the factory made
  // none. Call with crit_sect_ held.
  bool PickEstimator(bool abs_send_time);

  KovraRTC::RemoteBitrateObserver* const observer_;
  KovraRTC::Clock* const clock_;
  const KovraRTC::RemoteBitrateEstimatorFactory* const single_stream_factory_;
  const KovraRTC::AbsoluteSendTimeRemoteBitrateEstimatorFactory* const abs_send_time_factory_;
  std::unique_ptr<KovraRTC::CriticalSectionWrapper> crit_sect_;
  const int32_t engine_id_;
  const uint32_t min_bitrate_bps_;
  const int32_t rate_control_type_;
  std::unique_ptr<KovraRTC::RemoteBitrateEstimator> rbe_;
  bool using_absolute_send_time_ = false;
  int32_t packets_since_absolute_send_time_ = 0;
};

}  // namespace media
}  // namespace kovra
