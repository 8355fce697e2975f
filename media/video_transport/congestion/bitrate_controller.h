// Shares the send-side bandwidth estimate among the encoders (bitrate
// observers). RTCP receivers report REMB and report blocks into it through
// RtcpBandwidthObserver objects it makes; as a module its Process runs the
// estimator's periodic step every 25 ms.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media/base/system/module.h"
#include "media/video_transport/congestion/send_side_bandwidth_estimation.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

class Clock;
class CriticalSectionWrapper;

class BitrateObserver {
 public:
  // bitrate in bit/s, fraction_lost in Q8, rtt in ms.
  virtual void OnNetworkChanged(uint32_t bitrate, uint8_t fraction_lost, uint32_t rtt) = 0;

 protected:
  virtual ~BitrateObserver() {}
};

class BitrateController : public Module {
 public:
  // The flag has no effect (see BitrateControllerImpl).
  static BitrateController* CreateBitrateController(Clock* clock, bool enforce_min_bitrate);
  virtual ~BitrateController() {}

  // A new observer over this controller, owned by the caller.
  virtual RtcpBandwidthObserver* CreateRtcpBandwidthObserver() = 0;
  // False while the estimate is 0.
  virtual bool AvailableBandwidth(uint32_t* bandwidth) const = 0;
  // Adds the observer or updates its rates (bit/s).
  virtual void SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate, uint32_t min_bitrate,
                                  uint32_t max_bitrate) = 0;
  virtual void RemoveBitrateObserver(BitrateObserver* observer) = 0;
  virtual void EnforceMinBitrate(bool enforce_min_bitrate) = 0;
  virtual void SetReservedBitrate(uint32_t reserved_bitrate_bps) = 0;
};

class BitrateControllerImpl : public BitrateController {
 public:
  // When the estimate does not cover every observer's minimum, either each
  // observer still gets its minimum and the estimate is raised to their sum
  // (enforce_min_bitrate true, the default: an encoder cannot run below its
  // configured minimum anyway), or the estimate is handed out in
  // registration order until it runs out, later observers getting less than
  // their minimum or nothing (false). The factory's flag and
  // EnforceMinBitrate leave this choice alone; only a direct construction
  // picks the other one.
  explicit BitrateControllerImpl(Clock* clock, bool enforce_min_bitrate = true);
  ~BitrateControllerImpl() override;

  int32_t ChangeUniqueId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  RtcpBandwidthObserver* CreateRtcpBandwidthObserver() override;
  bool AvailableBandwidth(uint32_t* bandwidth) const override;
  void SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate, uint32_t min_bitrate,
                          uint32_t max_bitrate) override;
  void RemoveBitrateObserver(BitrateObserver* observer) override;
  void EnforceMinBitrate(bool enforce_min_bitrate) override;
  void SetReservedBitrate(uint32_t reserved_bitrate_bps) override;

  // Reports, from the RTCP observers.
  void OnReceivedEstimatedBitrate(uint32_t bitrate);
  void OnReceivedRtcpReceiverReport(uint8_t fraction_loss, uint32_t rtt, int number_of_packets, uint32_t now_ms);

 private:
  struct BitrateConfiguration {
    uint32_t start_bitrate;
    uint32_t min_bitrate;
    uint32_t max_bitrate;
  };
  typedef std::vector<std::pair<BitrateObserver*, BitrateConfiguration>> BitrateObserverConfList;

  // Called with the lock held.
  void MaybeTriggerOnNetworkChanged();
  void OnNetworkChanged(uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt);
  void NormalRateAllocation(uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt, uint32_t sum_min_bitrates);
  void LowRateAllocation(uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt, uint32_t sum_min_bitrates);
  BitrateObserverConfList::iterator FindObserverConfigurationPair(const BitrateObserver* observer);

  Clock* const clock_;
  int64_t last_bitrate_update_ms_;
  std::unique_ptr<CriticalSectionWrapper> critsect_;
  SendSideBandwidthEstimation bandwidth_estimation_;
  BitrateObserverConfList bitrate_observers_;
  const bool enforce_min_bitrate_;
  uint32_t reserved_bitrate_bps_ = 0;
  // The last values passed to the observers; unset until the first.
  bool last_values_set_ = false;
  uint32_t last_bitrate_bps_ = 0;
  uint8_t last_fraction_loss_ = 0;
  uint32_t last_rtt_ms_ = 0;
};

// Turns an RTCP receiver's report blocks into one loss figure for the
// controller: loss weighted by the packets each source's block covers since
// its previous block.
class RtcpBandwidthObserverImpl : public RtcpBandwidthObserver {
 public:
  explicit RtcpBandwidthObserverImpl(BitrateControllerImpl* owner);
  ~RtcpBandwidthObserverImpl() override;

  void OnReceivedEstimatedBitrate(uint32_t bitrate) override;
  void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, uint16_t rtt, int64_t now_ms) override;

 private:
  BitrateControllerImpl* const owner_;
  std::map<uint32_t, uint32_t> ssrc_to_last_received_extended_high_seq_num_;
};

}  // namespace KovraRTC
