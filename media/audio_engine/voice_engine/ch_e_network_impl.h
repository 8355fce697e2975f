// The network view: transport registrations and received packets, all
// forwarded to the base.
#pragma once

#include "media/audio_engine/voice_engine/api/ch_e_network.h"
#include "media/base/system/trace/repeated_trace.h"

namespace KovraRTC {

class ChEBaseImpl;

class ChENetworkImpl : public ChENetwork {
 public:
  int RegisterExternalTransport(voe::Transport& transport) override;
  int DeRegisterExternalTransport() override;
  int RegisterChETransport(ChETransport& transport) override;
  int DeRegisterChETransport() override;
  int ReceivedRTPPacket(const void* data, unsigned int length) override;
  int ReceivedRTCPPacket(const void* data, unsigned int length) override;
  int ReceivedRawPacket(unsigned int uid, const void* data, uint16_t length, int payload_type,
                        uint32_t timestamp, uint16_t sequence_number) override;

 protected:
  explicit ChENetworkImpl(ChEBaseImpl* base);
  ~ChENetworkImpl() override;

 private:
  ChEBaseImpl* base_;
  // A peer can send a bad length with every packet: written once, then counted.
  RepeatedTrace invalid_rtp_length_{kTraceError, kTraceVoice, -1, "Invalid packet length"};
  RepeatedTrace invalid_rtcp_length_{kTraceError, kTraceVoice, -1, "ReceivedRTCPPacket() invalid packet length"};
  RepeatedTrace invalid_raw_length_{kTraceError, kTraceVoice, -1, "ReceivedRawPacket() invalid packet length"};
};

}  // namespace KovraRTC
