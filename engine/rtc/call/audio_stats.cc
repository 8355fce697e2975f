#include "engine/rtc/call/audio_stats.h"

namespace kovra {
namespace rtc {
namespace sdk {

namespace {
uint16_t perSecond(uint16_t count, uint32_t intervalMs) {
  // 64-bit product: count * 1000 does not fit 16 bits, and a short interval
  // could make the rate exceed the counter's range, so it is clamped.
  const uint64_t rate = static_cast<uint64_t>(count) * 1000u / intervalMs;
  return rate > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(rate);
}
}  // namespace

void AudioStats::normalize(uint32_t intervalMs) {
  if (intervalMs == 0) return;
  voicedPacketsSent = perSecond(voicedPacketsSent, intervalMs);
  silentPacketsSent = perSecond(silentPacketsSent, intervalMs);
  packetsReceived = perSecond(packetsReceived, intervalMs);
}

}  // namespace sdk
}  // namespace rtc
}  // namespace kovra
