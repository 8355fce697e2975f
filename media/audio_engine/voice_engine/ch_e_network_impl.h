// The network view: transport registrations and received packets, all
// forwarded to the base.
#pragma once

#include "media/audio_engine/voice_engine/api/ch_e_network.h"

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
};

}  // namespace KovraRTC
