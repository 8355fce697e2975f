// Traffic figures of one call. For now the broadcast byte counters that the
// media edge links keep; the call's periodic statistics grow here.
#pragma once

#include <cstdint>

namespace kovra {
namespace rtc {

class CallStat {
 public:
  // Bytes of broadcast datagrams in the current period, counted with their
  // 28 IP and UDP header bytes.
  uint32_t broadcastTxBytes = 0;
  uint32_t broadcastRxBytes = 0;
};

}  // namespace rtc
}  // namespace kovra
