// The network observer as the call manager holds it: one per call, made for
// the channel's profile (communication, or the broadcaster of a live
// broadcast). It sits in the audio and video chains as a packet filter (send
// chains at priority 1, receive chains at priority 4) and always passes the
// packet on; peers' status payloads and states and the end of every call
// statistics round reach it through the operations below. The call manager
// owns this seam; the network observer library above implements it and is
// made through the factory slot of the call manager's standard parts.
// Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/rtc/packets/packet_filters.h"

namespace kovra {
namespace rtc {
namespace netob {

// A peer's network type as its peer state broadcast carries it (the
// message's first one-byte flag, widened).
struct PeerState {
  uint32_t networkType = 0;
};

class INetObserver : public AudioPacketFilter, public VideoPacketFilter {
 public:
  // Destroys the observer; the holder drops its pointer afterwards.
  virtual void release() = 0;
  virtual void onRecvPeerState(uint32_t uid, const PeerState& state) = 0;
  // A status payload a peer sent (opaque bytes).
  virtual void onRecvNetObPayload(uint32_t uid, const std::string& payload) = 0;
  // After every call statistics update (every 2 s).
  virtual void onCallStat() = 0;

 protected:
  // Through release only.
  ~INetObserver() override = default;
};

}  // namespace netob
}  // namespace rtc
}  // namespace kovra
