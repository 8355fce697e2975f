#pragma once

#include <memory>

#include "media/video_transport/fec/fec_receiver.h"
#include "media/video_transport/fec/forward_error_correction.h"

namespace KovraRTC {

class CriticalSectionWrapper;

class FecReceiverImpl : public FecReceiver {
 public:
  FecReceiverImpl(int32_t id, RtpData* callback);
  ~FecReceiverImpl() override;

  int32_t AddReceivedRedPacket(const RTPHeader& rtp_header, const uint8_t* incoming_rtp_packet, int packet_length,
                               uint8_t ulpfec_payload_type) override;
  // The sink is called without the lock: it re-enters the receive path.
  int32_t ProcessReceivedFec() override;

 private:
  int32_t id_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  RtpData* recovered_packet_callback_;
  std::unique_ptr<ForwardErrorCorrection> fec_;
  ForwardErrorCorrection::ReceivedPacketList received_packet_list_;
  ForwardErrorCorrection::RecoveredPacketList recovered_packet_list_;
};

}  // namespace KovraRTC
