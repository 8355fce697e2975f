// The receive-side bandwidth estimator interface, its observer and the two
// factories the video engine chooses between: the single-stream estimator
// (transmission time offset) and the absolute-send-time estimator.
#pragma once

#include <cstdint>
#include <vector>

#include "media/base/system/module.h"
#include "media/video_transport/rtp_rtcp/rtp_header.h"

namespace KovraRTC {

class Clock;

// Told whenever the receive-side estimate changes.
class RemoteBitrateObserver {
 public:
  // ssrcs: the streams the estimate covers; bitrate in bps.
  virtual void OnReceiveBitrateChanged(const std::vector<unsigned int>& ssrcs, unsigned int bitrate) = 0;

 protected:
  virtual ~RemoteBitrateObserver() {}
};

struct ReceiveBandwidthEstimatorStats {
  // Recent arrival-time offsets against the send times, in ms.
  std::vector<int> recent_propagation_time_delta_ms;
  // Arrival times (ms) of the packets the offsets were taken from.
  std::vector<int64_t> recent_arrival_time_ms;
  // The running sum of the offsets, in ms.
  int total_propagation_time_delta_ms = 0;
};

// Round-trip times from the call statistics.
class CallStatsObserver {
 public:
  virtual void OnRttUpdate(uint32_t rtt_ms) = 0;
  virtual ~CallStatsObserver() {}
};

class RemoteBitrateEstimator : public CallStatsObserver, public Module {
 public:
  ~RemoteBitrateEstimator() override {}

  // One received packet: arrival time in ms, payload size in bytes.
  virtual void IncomingPacket(int64_t arrival_time_ms, int payload_size, const RTPHeader& header) = 0;
  virtual void RemoveStream(unsigned int ssrc) = 0;
  // The current estimate in bps and the streams it covers; false when
  // there is none yet.
  virtual bool LatestEstimate(std::vector<unsigned int>* ssrcs, unsigned int* bitrate_bps) const = 0;
  virtual bool GetStats(ReceiveBandwidthEstimatorStats* output) const = 0;

  int32_t Process() override = 0;
  int32_t TimeUntilNextProcess() override = 0;
};

// Makes a new single-stream estimator, owned by the caller; null when it
// cannot. The control type and minimum bitrate have no effect.
class RemoteBitrateEstimatorFactory {
 public:
  virtual ~RemoteBitrateEstimatorFactory() {}
  virtual RemoteBitrateEstimator* Create(RemoteBitrateObserver* observer, Clock* clock, int control_type,
                                         uint32_t min_bitrate_bps) const;
};

// Makes a new estimator for streams with the absolute-send-time extension,
// owned by the caller; null when it cannot. It is the single-stream
// estimator too (it reads the transmission time offset); the control type
// and minimum bitrate have no effect.
class AbsoluteSendTimeRemoteBitrateEstimatorFactory {
 public:
  virtual ~AbsoluteSendTimeRemoteBitrateEstimatorFactory() {}
  virtual RemoteBitrateEstimator* Create(RemoteBitrateObserver* observer, Clock* clock, int control_type,
                                         uint32_t min_bitrate_bps) const;
};

}  // namespace KovraRTC
