// The voice engine's network view: where coded audio payloads leave the
// engine and where received ones enter it.
#pragma once

#include <cstdint>

namespace KovraRTC {

class AudioEngine;

namespace voe {
// Where standard (RTP/RTCP) packets of the engine would go. It has the
// shape of the video transport's interface but lives apart from it: the
// audio and video coding headers cannot meet in one translation unit.
// Nothing in this system produces standard audio packets.
class Transport {
 public:
  virtual ~Transport() {}
  // Negative on failure.
  virtual int SendPacket(int channel, const uint8_t* data, int length, int frame_type, uint32_t frame_number,
                         int packet_count, int packet_index, int stream) = 0;
  virtual int SendRTCPPacket(int channel, const uint8_t* data, int length) = 0;
};
}  // namespace voe

// Implemented by the audio engine wrapper; called on the device's capture
// thread, synchronously inside the 10 ms capture callback.
class ChETransport {
 public:
  // payload_type: bit 7 set for the low-bit-rate part of a coded frame.
  // kind: 1 speech, 2 comfort-noise update, 0 silence. Negative on failure.
  virtual int SendPacket(const uint8_t* payload, uint16_t length, uint32_t payload_type, int16_t kind,
                         uint32_t timestamp) = 0;

 protected:
  virtual ~ChETransport() {}
};

class ChENetwork {
 public:
  static ChENetwork* GetInterface(AudioEngine* engine);

  virtual int Release() = 0;
  virtual int RegisterExternalTransport(voe::Transport& transport) = 0;
  virtual int DeRegisterExternalTransport() = 0;
  virtual int RegisterChETransport(ChETransport& transport) = 0;
  virtual int DeRegisterChETransport() = 0;
  virtual int ReceivedRTPPacket(const void* data, unsigned int length) = 0;
  virtual int ReceivedRTCPPacket(const void* data, unsigned int length) = 0;
  virtual int ReceivedRawPacket(unsigned int uid, const void* data, uint16_t length, int payload_type,
                                uint32_t timestamp, uint16_t sequence_number) = 0;

 protected:
  virtual ~ChENetwork() {}
};

}  // namespace KovraRTC
