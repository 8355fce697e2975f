#include "media/video_transport/rtp_rtcp/rtp_receiver_strategy.h"

#include <cstring>

#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {

RTPReceiverStrategy::RTPReceiverStrategy(RtpData* data_callback)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()), data_callback_(data_callback) {
  std::memset(&last_payload_, 0, sizeof(last_payload_));
}

RTPReceiverStrategy::~RTPReceiverStrategy() = default;

void RTPReceiverStrategy::GetLastMediaSpecificPayload(PayloadUnion* payload) const {
  CriticalSectionScoped cs(crit_sect_.get());
  *payload = last_payload_;
}

void RTPReceiverStrategy::SetLastMediaSpecificPayload(const PayloadUnion& payload) {
  CriticalSectionScoped cs(crit_sect_.get());
  last_payload_ = payload;
}

void RTPReceiverStrategy::CheckPayloadChanged(int8_t, PayloadUnion*, bool*, bool*) {}

int RTPReceiverStrategy::Energy(uint8_t[kRtpCsrcSize]) const { return -1; }

}  // namespace KovraRTC
