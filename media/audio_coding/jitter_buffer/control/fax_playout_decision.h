// The playout decision of the modes off and fax: no time stretching, and
// when no packet is due, alternative concealment (off) or audio repetition
// (fax). The engine's fax decision logic delegates to it.
#pragma once

#include <cstdint>

namespace KovraRTC {

class FaxPlayoutDecision {
 public:
  // Operation codes of the decision logic.
  static constexpr int kNormal = 0;
  static constexpr int kRfc3389Cng = 5;
  static constexpr int kRfc3389CngNoPacket = 6;
  static constexpr int kCodecInternalCng = 7;
  static constexpr int kAlternativePlc = 9;
  static constexpr int kAlternativePlcIncreaseTimestamp = 10;
  static constexpr int kAudioRepetition = 11;
  static constexpr int kAudioRepetitionIncreaseTimestamp = 12;
  static constexpr int kUndefined = -1;

  // Comfort-noise states of the decision logic.
  static constexpr int kCngRfc3389On = 1;
  static constexpr int kCngInternalOn = 2;
  // Playout modes.
  static constexpr int kPlayoutOff = 1;
  static constexpr int kPlayoutFax = 2;

  // target_timestamp: the sync buffer's end timestamp; generated_noise_samples:
  // comfort noise generated since; has_packet / packet_is_cng /
  // packet_timestamp: the next packet's header, if any.
  static int Decide(uint32_t target_timestamp, uint32_t generated_noise_samples,
                    bool has_packet, bool packet_is_cng, uint32_t packet_timestamp,
                    int cng_state, int playout_mode);
};

}  // namespace KovraRTC
