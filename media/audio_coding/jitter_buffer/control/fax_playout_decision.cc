/*
 * Picks the operation from three facts: whether a packet is there, whether it is due, and which
 * comfort noise is running. Decide() keeps no state, so the result depends on its arguments alone.
 * Comfort-noise packets are settled first, then the missing packet, then speech that is due or
 * still ahead.
 */
#include "media/audio_coding/jitter_buffer/control/fax_playout_decision.h"

namespace KovraRTC {

namespace {

// target + generated - timestamp >= 0 as signed 32 bits: the packet is due.
bool Due(uint32_t target_timestamp, uint32_t generated, uint32_t packet_timestamp) {
  // The subtraction wraps, so the test holds across the timestamp overflow. With target 1000 and
  // 160 noise samples, a packet at 1160 is due and one at 1161 is not.
  return static_cast<int32_t>(target_timestamp + generated - packet_timestamp) >= 0;
}

}  // namespace

int FaxPlayoutDecision::Decide(uint32_t target_timestamp, uint32_t generated_noise_samples,
                               bool has_packet, bool packet_is_cng, uint32_t packet_timestamp,
                               int cng_state, int playout_mode) {
  if (has_packet && packet_is_cng) {
    return Due(target_timestamp, generated_noise_samples, packet_timestamp)
               ? kRfc3389Cng
               : kRfc3389CngNoPacket;
  }
  if (!has_packet) {
    if (cng_state == kCngRfc3389On) return kRfc3389CngNoPacket;
    if (cng_state == kCngInternalOn) return kCodecInternalCng;
    if (playout_mode == kPlayoutOff) return kAlternativePlc;
    if (playout_mode == kPlayoutFax) return kAudioRepetition;
    return kUndefined;
  }
  if (packet_timestamp == target_timestamp ||
      Due(target_timestamp, generated_noise_samples, packet_timestamp)) {
    return kNormal;
  }
  // The packet lies in the future.
  if (cng_state == kCngRfc3389On) return kRfc3389CngNoPacket;
  // Running comfort noise bridges the gap in either mode; the playout mode matters only when none
  // is active.
  if (cng_state == kCngInternalOn) return kCodecInternalCng;
  if (playout_mode == kPlayoutOff) return kAlternativePlcIncreaseTimestamp;
  if (playout_mode == kPlayoutFax) return kAudioRepetitionIncreaseTimestamp;
  return kUndefined;
}

}  // namespace KovraRTC
