#include "media/video_engine/receive/vie_remb.h"

#include <algorithm>

#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"

namespace KovraRTC {

void VieRemb::AddReceiveChannel(RtpRtcp* module) {
  std::lock_guard<std::mutex> lock(lock_);
  if (module != nullptr && std::find(receiveModules_.begin(), receiveModules_.end(), module) == receiveModules_.end())
    receiveModules_.push_back(module);
}

void VieRemb::RemoveReceiveChannel(RtpRtcp* module) {
  std::lock_guard<std::mutex> lock(lock_);
  receiveModules_.remove(module);
}

void VieRemb::AddRembSender(RtpRtcp* module) {
  std::lock_guard<std::mutex> lock(lock_);
  if (module != nullptr && std::find(rembSenders_.begin(), rembSenders_.end(), module) == rembSenders_.end())
    rembSenders_.push_back(module);
}

void VieRemb::RemoveRembSender(RtpRtcp* module) {
  std::lock_guard<std::mutex> lock(lock_);
  rembSenders_.remove(module);
}

bool VieRemb::InUse() {
  std::lock_guard<std::mutex> lock(lock_);
  return !receiveModules_.empty() || !rembSenders_.empty();
}

void VieRemb::OnReceiveBitrateChanged(const std::vector<unsigned int>& ssrcs, unsigned int bitrate) {
  std::lock_guard<std::mutex> lock(lock_);
  lastBitrate_ = bitrate;
  // A sender module, when one was added, carries the estimate in its REMB.
  RtpRtcp* sender = !rembSenders_.empty() ? rembSenders_.front()
                                          : (!receiveModules_.empty() ? receiveModules_.front() : nullptr);
  if (sender == nullptr || ssrcs.empty()) return;
  sender->SetREMBData(bitrate, static_cast<uint8_t>(std::min<size_t>(ssrcs.size(), 255)),
                      reinterpret_cast<const uint32_t*>(ssrcs.data()));
}

unsigned int VieRemb::lastBitrate() {
  std::lock_guard<std::mutex> lock(lock_);
  return lastBitrate_;
}

}  // namespace KovraRTC
