/*
 * Turns packet arrivals into a target buffer level. UpdateCounters() adds up the time since the
 * last packet, and Update() converts that wait into packets, ages it into a histogram and reads
 * the target from the histogram's tail. Peak detection, long-period prediction and, in streaming
 * mode, a cumulative sum can raise the result before the configured delays and the buffer capacity
 * bound it. Time must therefore be counted between packets, and SetPacketAudioLength() must supply
 * a length before delays in milliseconds can act on the level.
 */
#include "media/audio_coding/jitter_buffer/control/delay_manager.h"

#include <algorithm>
#include <cstdlib>

#include "media/audio_coding/jitter_buffer/control/delay_peak_detector.h"
#include "media/base/system/trace/logging.h"

namespace KovraRTC {

DelayManager::DelayManager(int max_packets_in_buffer, DelayPeakDetector* peak_detector,
                           Clock* clock)
    : first_packet_received_(false),
      max_packets_in_buffer_(max_packets_in_buffer),
      iat_vector_(kMaxIat + 1, 0),
      iat_factor_(0),
      packet_iat_count_ms_(0),
      base_target_level_(4),
      target_level_(1024),
      packet_len_ms_(0),
      streaming_mode_(false),
      last_seq_no_(0),
      last_timestamp_(0),
      minimum_delay_ms_(0),
      multi_frame_min_delay_ms_(0),
      derived_min_delay_ms_(0),
      least_required_delay_ms_(1024),
      maximum_delay_ms_(1024),
      iat_cumulative_sum_(0),
      max_iat_cumulative_sum_(0),
      max_timer_ms_(0),
      peak_detector_(peak_detector),
      long_period_predictor_(clock),
      last_pack_cng_or_dtmf_(1) {
  // A virtual call inside a constructor runs this class's own version, even when a subclass
  // overrides it. It also clears the peak detector that was passed in.
  Reset();
}

// Starts from a halving distribution: 0x2001, 0x1000, 0x800 and so on down to 1, then zeros. These
// add up to 0x4000, which shifted left by 16 is exactly 1.0 in Q30, the sum that the other
// histogram code relies on.
void DelayManager::ResetHistogram() {
  uint16_t temp_prob = 0x4002;  // 0.5 in Q15, slightly above
  for (int& entry : iat_vector_) {
    temp_prob >>= 1;
    entry = static_cast<int>(static_cast<uint32_t>(temp_prob) << 16);
  }
  base_target_level_ = 4;
  target_level_ = base_target_level_ << 8;
}

// Processes one arrival, using the wait that UpdateCounters() has gathered since the previous one.
// The first packet merely sets the reference point, as there is no earlier arrival to measure
// from. Returns -1 with nothing changed for a sample rate that is not positive, otherwise 0.
int DelayManager::Update(uint16_t sequence_number, uint32_t timestamp, int sample_rate_hz,
                         bool late_packet) {
  if (sample_rate_hz <= 0) return -1;
  if (!first_packet_received_) {
    packet_iat_count_ms_ = 0;
    last_seq_no_ = sequence_number;
    last_timestamp_ = timestamp;
    first_packet_received_ = true;
    return 0;
  }
  int packet_len_ms;
  // Unsigned subtraction survives the wrap: timestamp 100 after 4294966436 gives 960.
  const uint32_t ts_diff = timestamp - last_timestamp_;
  const uint16_t seq_diff = static_cast<uint16_t>(sequence_number - last_seq_no_);
  // A set top bit means a step backwards, and a zero sequence step would divide by zero. In these
  // cases the length cannot be measured, so the configured one is used.
  if (ts_diff == 0 || (ts_diff & 0x80000000u) != 0 || seq_diff == 0 ||
      static_cast<int16_t>(seq_diff) < 0) {
    packet_len_ms = packet_len_ms_;
  } else {
    // Dividing by the sequence step allows for lost packets: 1920 samples over 2 numbers give 960,
    // which is 20 ms at 48000 Hz.
    const uint32_t packet_len_samp = ts_diff / seq_diff;
    packet_len_ms = static_cast<int>(static_cast<int64_t>(packet_len_samp) * 1000 /
                                     sample_rate_hz);
  }
  // With the length still unknown the wait cannot be expressed in packets, so the statistics are
  // skipped, but the reference point below moves on regardless.
  if (packet_len_ms > 0) {
    int iat_packets = packet_iat_count_ms_ / packet_len_ms;
    if (streaming_mode_) UpdateCumulativeSums(packet_len_ms, sequence_number);
    // Packets missing in between arrived "early"; a reordered one "late".
    if (IsNewerSequence(sequence_number, static_cast<uint16_t>(last_seq_no_ + 1))) {
      // Example: after number 10, number 13 arrives with a wait of 3 packets. Two are missing in
      // between, so 3 - 2 = 1, the nominal spacing.
      iat_packets -= static_cast<uint16_t>(sequence_number - last_seq_no_ - 1);
      iat_packets = std::max(iat_packets, 0);
    } else if (!IsNewerSequence(sequence_number, last_seq_no_)) {
      // Example: after number 13, number 11 arrives and 3 packets are added. A duplicate of the
      // last number adds 1.
      iat_packets += static_cast<uint16_t>(last_seq_no_ + 1 - sequence_number);
    }
    // Keeps the index inside the histogram; longer waits share the last bin.
    iat_packets = std::min(iat_packets, kMaxIat);
    UpdateHistogram(static_cast<size_t>(iat_packets));
    // A packet that comes after a newer one was reordered: its long wait
    // measures independent jitter, not a delay peak of the path (in a peak
    // the packets queue up and arrive late together, in order). It counts
    // in the histogram but stays away from the peak detectors, which would
    // otherwise hold the target at the largest such wait.
    const bool reordered = late_packet || !IsNewerSequence(sequence_number, last_seq_no_);
    // Has to follow UpdateHistogram(), so that the target already reflects this packet.
    target_level_ = CalculateTargetLevel(iat_packets, reordered);
    if (streaming_mode_) target_level_ = std::max(target_level_, max_iat_cumulative_sum_);
    LimitTargetLevel();
  }
  packet_iat_count_ms_ = 0;
  last_seq_no_ = sequence_number;
  last_timestamp_ = timestamp;
  return 0;
}

// Compares within half the number range, so 2 is newer than 65534 (difference 4). At a distance of
// exactly 0x8000 neither number counts as newer.
bool DelayManager::IsNewerSequence(uint16_t a, uint16_t b) {
  return a != b && static_cast<uint16_t>(a - b) < 0x8000;
}

// Accumulates in Q8 packets how far arrivals fall behind the sequence numbers. A 20 ms packet that
// comes after 30 ms adds 384 - 256 - 2 = 126. The constant 2 lets the sum drain during steady
// arrival. The maximum feeds the streaming target and starts to shrink once ten minutes pass
// without a new one.
void DelayManager::UpdateCumulativeSums(int packet_len_ms, uint16_t sequence_number) {
  const int iat_packets_q8 = (packet_iat_count_ms_ << 8) / packet_len_ms;
  // Sequence numbers as unsigned 16-bit values subtracted as ints.
  iat_cumulative_sum_ += iat_packets_q8 -
                         ((static_cast<int>(sequence_number) - static_cast<int>(last_seq_no_)) *
                          256) - 2;
  iat_cumulative_sum_ = std::max(iat_cumulative_sum_, 0);
  if (iat_cumulative_sum_ > max_iat_cumulative_sum_) {
    max_iat_cumulative_sum_ = iat_cumulative_sum_;
    max_timer_ms_ = 0;
  } else if (max_timer_ms_ > 600000) {
    max_iat_cumulative_sum_ -= 2;
  }
}

// Ages each bin by iat_factor_ and gives the freed weight to the bin of the new wait. After a
// reset the factor is 0, so the first counted packet gets 32768 << 15, the full 1.0 in Q30, and
// replaces the start distribution. The factor then grows, and single packets weigh less and less.
void DelayManager::UpdateHistogram(size_t iat_packets) {
  int64_t vector_sum = 0;
  for (int& entry : iat_vector_) {
    entry = static_cast<int>((static_cast<int64_t>(entry) * iat_factor_) >> 15);
    vector_sum += entry;
  }
  iat_vector_[iat_packets] += (32768 - iat_factor_) << 15;
  vector_sum += (32768 - iat_factor_) << 15;
  // Rounding may leave the sum off 1.0 in Q30: spread the error.
  int32_t diff = static_cast<int32_t>(vector_sum - (1 << 30));
  if (diff != 0) {
    const int sign = diff > 0 ? -1 : 1;
    for (size_t k = 0; k < iat_vector_.size() && std::abs(diff) > 0; ++k) {
      // Taking at most a sixteenth of a bin keeps it from turning negative while the sum is
      // brought back to 1.0.
      const int correction = sign * std::min(std::abs(diff), iat_vector_[k] >> 4);
      iat_vector_[k] += correction;
      diff += correction;
    }
  }
  iat_factor_ += (kIatFactor - iat_factor_) >> 2;
}

// Finds the smallest level, at least 1, whose remaining probability of a longer wait is within the
// limit, then lets the peak detector or the predictor raise it. Stores and returns the level in Q8
// without applying the configured bounds, which Update() does afterwards through
// LimitTargetLevel().
int DelayManager::CalculateTargetLevel(int iat_packets, bool late_packet) {
  const int limit_probability =
      streaming_mode_ ? kLimitProbabilityStreaming : kLimitProbability;
  int32_t sum = (1 << 30) - iat_vector_[0];
  int index = 0;
  // With the start distribution the remainder after bins 1 to 4 is about 0.25, 0.125, 0.062 and
  // 0.031. The last is the first one below 1/20, so the level is 4, the same as the reset value.
  do {
    ++index;
    sum -= iat_vector_[static_cast<size_t>(index)];
  } while (sum > limit_probability && index < kMaxIat);
  int target_level = index;
  base_target_level_ = index;
  if (!late_packet) {
    bool delay_peak_found = false;
    if (peak_detector_ != nullptr) {
      delay_peak_found = peak_detector_->Update(iat_packets, target_level);
      if (delay_peak_found) target_level = std::max(target_level, peak_detector_->MaxPeakHeight());
    }
    long_period_predictor_.Update(iat_packets, base_target_level_);
    const int min_delay = long_period_predictor_.GetMinimumDelay();
    // The predictor's minimum counts only while no peak train is running; during one, the peak
    // height decides.
    if (!delay_peak_found) target_level = std::max(target_level, min_delay);
  }
  target_level = std::max(target_level, 1);
  target_level_ = target_level << 8;
  return target_level_;
}

int DelayManager::SetPacketAudioLength(int length_ms) {
  if (length_ms <= 0) {
    LOG(LS_ERROR) << "SetPacketAudioLength: length_ms = " << length_ms;
    return -1;
  }
  packet_len_ms_ = length_ms;
  if (peak_detector_ != nullptr) peak_detector_->SetPacketAudioLength(length_ms);
  long_period_predictor_.SetPacketAudioLength(length_ms);
  // Drops the time counted so far, so the next wait covers only what passes after this call.
  packet_iat_count_ms_ = 0;
  last_pack_cng_or_dtmf_ = 1;
  return 0;
}

// Returns the statistics to their start values and leaves streaming mode. The configured minimum
// and maximum delays stay in force.
void DelayManager::Reset() {
  streaming_mode_ = false;
  if (peak_detector_ != nullptr) peak_detector_->Reset();
  ResetHistogram();
  iat_factor_ = 0;
  packet_iat_count_ms_ = 0;
  base_target_level_ = 4;
  target_level_ = base_target_level_ << 8;
  max_timer_ms_ = 0;
  iat_cumulative_sum_ = 0;
  max_iat_cumulative_sum_ = 0;
  last_pack_cng_or_dtmf_ = 1;
}

// Mean wait relative to the nominal one packet, in parts per million. The shifts and 15625
// together multiply by 1000000 and remove the Q24 scale: a mean of 1.5 packets leaves 2^23, which
// gives 65536 * 15625 >> 11 = 500000.
int DelayManager::AverageIAT() const {
  // 64 bits: the Q24 mean overflows 32 bits once it passes about two packets.
  int64_t sum_q24 = 0;
  for (size_t k = 0; k < iat_vector_.size(); ++k)
    sum_q24 += static_cast<int64_t>(iat_vector_[k] >> 6) * static_cast<int64_t>(k);
  sum_q24 -= int64_t{1} << 24;
  return static_cast<int>(((sum_q24 >> 7) * 15625) >> 11);
}

bool DelayManager::PeakFound() const {
  return peak_detector_ != nullptr && peak_detector_->peak_found();
}

// Advances the three clocks that packet arrivals are measured against. If time passes without this
// call, waits come out too short.
void DelayManager::UpdateCounters(int elapsed_time_ms) {
  packet_iat_count_ms_ += elapsed_time_ms;
  if (peak_detector_ != nullptr) peak_detector_->IncrementCounter(elapsed_time_ms);
  max_timer_ms_ += elapsed_time_ms;
}

void DelayManager::BufferLimits(int* lower_limit, int* higher_limit) const {
  if (lower_limit == nullptr || higher_limit == nullptr) {
    LOG(LS_ERROR) << "BufferLimits: NULL pointers supplied as input";
    return;
  }
  const int window_20ms = packet_len_ms_ > 0 ? (20 << 8) / packet_len_ms_ : 0x7FFF;
  *lower_limit = target_level_;
  *higher_limit = std::max(target_level_, *lower_limit + window_20ms);
}

// Comfort noise and DTMF set the mark to 1. A following packet of another type turns it into -1,
// where it stays until a setter, a reset or another such packet changes it; a mark of 0 is left as
// it is.
void DelayManager::LastDecoderType(NetEqDecoder decoder_type) {
  if (decoder_type == kDecoderAVT || decoder_type == kDecoderCNGnb ||
      decoder_type == kDecoderCNGwb || decoder_type == kDecoderCNGswb32kHz ||
      decoder_type == kDecoderCNGswb48kHz) {
    last_pack_cng_or_dtmf_ = 1;
  } else if (last_pack_cng_or_dtmf_ != 0) {
    last_pack_cng_or_dtmf_ = -1;
  }
}

bool DelayManager::AdjustMinDelayForMultiFrame(int delay_ms) {
  multi_frame_min_delay_ms_ = delay_ms;
  return true;
}

// A delay has to fit under the maximum, if one is set, and within three quarters of the buffer:
// with 50 packets of 20 ms that is 750 ms. While the packet length is unknown the capacity test is
// skipped.
bool DelayManager::DelayAllowed(int delay_ms) const {
  if (maximum_delay_ms_ > 0 && maximum_delay_ms_ < delay_ms) return false;
  if (packet_len_ms_ > 0 &&
      delay_ms > (3 * max_packets_in_buffer_ * packet_len_ms_) / 4) {
    return false;
  }
  return true;
}

bool DelayManager::SetMinimumDelay(int delay_ms) {
  if (!DelayAllowed(delay_ms)) return false;
  minimum_delay_ms_ = delay_ms;
  return true;
}

bool DelayManager::SetDerivedMinimumDelay(int delay_ms) {
  if (!DelayAllowed(delay_ms)) return false;
  derived_min_delay_ms_ = delay_ms;
  return true;
}

// Zero removes the maximum. Any other value is refused, and the old one kept, if it is shorter
// than one packet or below the minimum or multi-frame delay.
bool DelayManager::SetMaximumDelay(int delay_ms) {
  if (delay_ms == 0) {
    maximum_delay_ms_ = 0;
    return true;
  }
  if (minimum_delay_ms_ > delay_ms || packet_len_ms_ > delay_ms ||
      multi_frame_min_delay_ms_ > delay_ms) {
    return false;
  }
  maximum_delay_ms_ = delay_ms;
  return true;
}

// The order sets the priorities: minimum delays raise the level first, then the maximum delay and
// the capacity cut it, and the floor of one packet comes last. With 20 ms packets a minimum of 100
// ms means 25600 / 20 = 1280, or 5 packets. The least required delay is taken first, so it shows
// the level before these bounds.
void DelayManager::LimitTargetLevel() {
  least_required_delay_ms_ = (target_level_ * packet_len_ms_) >> 8;
  if (packet_len_ms_ > 0) {
    for (int delay : {minimum_delay_ms_, multi_frame_min_delay_ms_, derived_min_delay_ms_}) {
      if (delay > 0) target_level_ = std::max(target_level_, (delay << 8) / packet_len_ms_);
    }
    if (maximum_delay_ms_ > 0)
      target_level_ = std::min(target_level_, (maximum_delay_ms_ << 8) / packet_len_ms_);
  }
  // Three quarters of the capacity in Q8: 50 packets give 9600, or 37.5 packets.
  target_level_ = std::min(target_level_, (3 * (max_packets_in_buffer_ << 8)) >> 2);
  target_level_ = std::max(target_level_, 1 << 8);
}

}  // namespace KovraRTC
