// Audio event counters of one measuring interval, kept by the call
// statistics and turned into per-second rates before they are reported.
#pragma once

#include <cstdint>

namespace kovra {
namespace rtc {
namespace sdk {

struct AudioStats {
  uint16_t voicedPacketsSent = 0;
  uint16_t silentPacketsSent = 0;
  uint16_t packetsReceived = 0;

  // Each counter becomes counter * 1000 / interval (counts per second);
  // an interval of 0 changes nothing.
  void normalize(uint32_t intervalMs);
};

}  // namespace sdk
}  // namespace rtc
}  // namespace kovra
