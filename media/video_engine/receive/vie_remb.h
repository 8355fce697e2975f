// The relay of receive-side bandwidth estimates towards REMB messages: a
// locked list of receive modules and of modules that may send REMB. The
// engine adds no module to either list, so estimates end here and no REMB
// message is sent; the latest estimate is kept for reading.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "media/video_transport/remote_bitrate_estimator/remote_bitrate_estimator.h"

namespace KovraRTC {

class RtpRtcp;

class VieRemb : public RemoteBitrateObserver {
 public:
  VieRemb() = default;
  ~VieRemb() override = default;

  void AddReceiveChannel(RtpRtcp* module);
  void RemoveReceiveChannel(RtpRtcp* module);
  void AddRembSender(RtpRtcp* module);
  void RemoveRembSender(RtpRtcp* module);
  bool InUse();

  void OnReceiveBitrateChanged(const std::vector<unsigned int>& ssrcs, unsigned int bitrate) override;

  // The last estimate (bps), 0 before one arrived.
  unsigned int lastBitrate();

 private:
  std::mutex lock_;
  std::list<RtpRtcp*> receiveModules_;
  std::list<RtpRtcp*> rembSenders_;
  unsigned int lastBitrate_ = 0;
};

}  // namespace KovraRTC
