// The application's packet observer: sees (and may replace or drop) the
// payload of every audio and video packet of a call before it is sent and
// after it is received. Registered with the engine before a call, it takes
// the place of the built-in packet encryption for that call.
//
// The order of the virtual operations is part of the binary interface that
// applications are built against: never reorder, insert or remove one.
#pragma once

namespace kovra {
namespace rtc {

// A payload handed to the observer. The observer may point buffer at other
// bytes (valid until it returns) and change size; the engine copies them.
struct PacketBuffer {
  const unsigned char* buffer = nullptr;
  unsigned int size = 0;
};

class IPacketObserver {
 public:
  // Each returns false to drop the packet.
  virtual bool onOutgoingAudioPacket(PacketBuffer& packet) = 0;
  virtual bool onOutgoingVideoPacket(PacketBuffer& packet) = 0;
  virtual bool onIncomingAudioPacket(PacketBuffer& packet) = 0;
  virtual bool onIncomingVideoPacket(PacketBuffer& packet) = 0;

 protected:
  // The application owns the observer; the engine never deletes it.
  ~IPacketObserver() = default;
};

}  // namespace rtc
}  // namespace kovra
