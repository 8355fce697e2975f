// Chooses the jitter buffer's target level from a histogram of packet
// inter-arrival times (Q30), bounded by the configured delays and capacity.
#pragma once

#include <cstdint>
#include <vector>

#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"
#include "media/audio_coding/jitter_buffer/playout/long_period_predictor.h"

namespace KovraRTC {

// Pointers to these suffice, whereas LongPeriodPredictor is held by value and needs its full
// header.
class Clock;
class DelayPeakDetector;

// Mixes units: delays and counters are in milliseconds, target_level_ and the cumulative sums in
// Q8 packets (1024 is 4 packets), and base_target_level_ in whole packets.
class DelayManager {
 public:
  typedef std::vector<int> IATVector;

  // clock drives the long-period predictor (null: the real-time clock).
  DelayManager(int max_packets_in_buffer, DelayPeakDetector* peak_detector,
               Clock* clock = nullptr);
  // Does not delete the peak detector, which is optional, may be null and has to outlive this
  // object.
  virtual ~DelayManager() {}
  DelayManager(const DelayManager&) = delete;
  DelayManager& operator=(const DelayManager&) = delete;

  virtual const IATVector& iat_vector() const { return iat_vector_; }
  virtual int Update(uint16_t sequence_number, uint32_t timestamp, int sample_rate_hz,
                     bool late_packet);
  virtual int CalculateTargetLevel(int iat_packets, bool late_packet);
  virtual int SetPacketAudioLength(int length_ms);
  virtual void Reset();
  virtual int AverageIAT() const;
  virtual bool PeakFound() const;
  virtual void UpdateCounters(int elapsed_time_ms);
  // Discards the wait gathered so far without touching the histogram or the last sequence number.
  virtual void ResetPacketIatCount() { packet_iat_count_ms_ = 0; }
  virtual void BufferLimits(int* lower_limit, int* higher_limit) const;
  virtual int TargetLevel() const { return target_level_; }
  virtual void LastDecoderType(NetEqDecoder decoder_type);
  virtual bool AdjustMinDelayForMultiFrame(int delay_ms);
  virtual bool SetMinimumDelay(int delay_ms);
  virtual bool SetMaximumDelay(int delay_ms);
  virtual int least_required_delay_ms() const { return least_required_delay_ms_; }
  virtual int base_target_level() const { return base_target_level_; }
  // Reset() switches streaming mode off, so it has to be set again afterwards.
  virtual void set_streaming_mode(bool value) { streaming_mode_ = value; }
  virtual int last_pack_cng_or_dtmf() const { return last_pack_cng_or_dtmf_; }
  virtual void set_last_pack_cng_or_dtmf(int value) { last_pack_cng_or_dtmf_ = value; }
  virtual bool SetDerivedMinimumDelay(int delay_ms);
  virtual int GetMinimumDelay() const { return minimum_delay_ms_; }
  virtual int GetDerivedMinimumDelay() const { return derived_min_delay_ms_; }

  int packet_len_ms() const { return packet_len_ms_; }
  int iat_factor() const { return iat_factor_; }
  LongPeriodPredictor& long_period_predictor() { return long_period_predictor_; }

 private:
  static constexpr int kLimitProbability = 53687091;          // 1/20 in Q30
  static constexpr int kLimitProbabilityStreaming = 536871;   // 1/2000 in Q30
  // Gives 65 bins, 0 to 64; the last one collects all waits of 64 packets or more.
  static constexpr int kMaxIat = 64;
  // The value iat_factor_ climbs towards. At this weight a new packet contributes 20/32768, about
  // 0.06 percent.
  static constexpr int kIatFactor = 32748;                    // Q15

  void ResetHistogram();
  void UpdateHistogram(size_t iat_packets);
  void UpdateCumulativeSums(int packet_len_ms, uint16_t sequence_number);
  void LimitTargetLevel();
  bool DelayAllowed(int delay_ms) const;
  static bool IsNewerSequence(uint16_t a, uint16_t b);

  bool first_packet_received_;
  const int max_packets_in_buffer_;
  // Bin k holds the probability of a wait of k packets. The bins have to add up to 1 << 30,
  // because the target search subtracts them from that total.
  IATVector iat_vector_;
  int iat_factor_;
  // Time since the last packet, advanced by UpdateCounters() and cleared by each successful
  // Update().
  int packet_iat_count_ms_;
  int base_target_level_;
  int target_level_;
  // Set through SetPacketAudioLength() alone; the length Update() measures from timestamps stays
  // local to it. Zero means unknown and turns off the conversion of delays into levels.
  int packet_len_ms_;
  bool streaming_mode_;
  uint16_t last_seq_no_;
  uint32_t last_timestamp_;
  int minimum_delay_ms_;
  int multi_frame_min_delay_ms_;
  int derived_min_delay_ms_;
  // The target in milliseconds as it stood before the configured bounds were applied.
  int least_required_delay_ms_;
  int maximum_delay_ms_;
  int iat_cumulative_sum_;
  int max_iat_cumulative_sum_;
  int max_timer_ms_;
  DelayPeakDetector* peak_detector_;
  LongPeriodPredictor long_period_predictor_;
  // 1 after comfort noise, DTMF or a reset, and -1 once another packet type follows; other values
  // come from the setter.
  int last_pack_cng_or_dtmf_;
};

}  // namespace KovraRTC
