// Where the audio engine hands each assembled outgoing audio packet: the
// engine core's media adapter implements it.
#pragma once

#include <cstdint>

namespace kovra {
namespace media {

class IAudioTransport {
 public:
  // Audio engine's sending thread. The sequence counts each sent packet;
  // payloads whose payload type has bit 7 set don't advance it.
  virtual int sendAudioPacket(const uint8_t* payload, uint16_t length, int payloadType,
                              int frameKind, uint32_t timestamp, uint16_t sequenceNumber) = 0;
  virtual ~IAudioTransport() {}
};

}  // namespace media
}  // namespace kovra
