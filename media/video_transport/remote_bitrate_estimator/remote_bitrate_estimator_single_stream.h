// The receive-side estimator: one over-use detector per incoming stream,
// the incoming bitrate of all of them, and one rate control turning the
// worst stream's state into the estimate the observer hears.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media/video_transport/remote_bitrate_estimator/bitrate_stats.h"
#include "media/video_transport/remote_bitrate_estimator/overuse_detector.h"
#include "media/video_transport/remote_bitrate_estimator/remote_bitrate_estimator.h"
#include "media/video_transport/remote_bitrate_estimator/remote_rate_control.h"

namespace KovraRTC {

class CriticalSectionWrapper;

class RemoteBitrateEstimatorSingleStream : public RemoteBitrateEstimator {
 public:
  RemoteBitrateEstimatorSingleStream(RemoteBitrateObserver* observer, Clock* clock);
  ~RemoteBitrateEstimatorSingleStream() override;

  void OnRttUpdate(uint32_t rtt) override;
  void IncomingPacket(int64_t arrival_time_ms, int payload_size, const RTPHeader& header) override;
  void RemoveStream(unsigned int ssrc) override;
  bool LatestEstimate(std::vector<unsigned int>* ssrcs, unsigned int* bitrate_bps) const override;
  bool GetStats(ReceiveBandwidthEstimatorStats* output) const override;
  // Every second: streams silent for 2 s go, the estimate is updated.
  int32_t Process() override;
  int32_t TimeUntilNextProcess() override;

 private:
  // Called with the lock held.
  void UpdateEstimate(int64_t now_ms);
  void GetSsrcs(std::vector<unsigned int>* ssrcs) const;

  Clock* const clock_;
  std::map<unsigned int, OveruseDetector> overuse_detectors_;
  BitRateStats incoming_bitrate_;
  RemoteRateControl remote_rate_;
  RemoteBitrateObserver* const observer_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int64_t last_process_time_ = -1;
};

}  // namespace KovraRTC
