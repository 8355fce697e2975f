// Network statistics of one jitter buffer: what the engine did and saw
// between two reports, turned into a NetEqNetworkStatistics record on
// request (which starts the next report window), plus the waiting times of
// the packets taken for decoding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KovraRTC {

class DecisionLogic;
class DelayManager;

struct NetEqNetworkStatistics {
  uint16_t buffer_size_ms = 0;
  uint16_t target_buffer_size_ms = 0;
  uint16_t peaks_found = 0;
  uint16_t loss_rate_q14 = 0;
  uint16_t in_time_percent = 0;
  uint16_t redundant_frames = 0;
  uint16_t lengthen_rate_q14 = 0;
  uint16_t shorten_rate_q14 = 0;
  int32_t drift_ppm = 0;
  int32_t zero_samples_added = 0;
  uint16_t expand_blocks = 0;
  uint16_t longest_expand_run = 0;
  uint16_t long_expand_runs = 0;
  uint16_t long_expand_ms = 0;
  uint16_t distinct_sequence_numbers = 0;
  uint16_t inserted_frames = 0;
  uint16_t late_frames = 0;
  uint16_t decode_attempts = 0;
  uint16_t decoded_frames = 0;
};

// What the jitter buffer did over its whole life (never reset by a
// report), for the line it logs when it goes: frames that came, those that
// came after their time was played, duplicates, and the samples it played,
// concealed, shortened and stretched.
struct NetEqCallTotals {
  uint64_t frames = 0;
  uint64_t late_frames = 0;
  uint64_t duplicates = 0;
  uint64_t played_samples = 0;
  uint64_t expanded_samples = 0;
  uint64_t accelerated_samples = 0;
  uint64_t preemptive_samples = 0;
  int fs_hz = 0;
};

class StatisticsCalculator {
 public:
  static constexpr int kBlocks = 200;
  static constexpr int kHeaderRecords = 202;
  static constexpr int kWaitingTimes = 100;

  StatisticsCalculator();
  ~StatisticsCalculator() {}
  StatisticsCalculator(const StatisticsCalculator&) = delete;
  StatisticsCalculator& operator=(const StatisticsCalculator&) = delete;

  void PreemptiveExpandedSamples(int n) {
    preemptive_samples_ += n;
    totals_.preemptive_samples += static_cast<uint64_t>(std::max(n, 0));
  }
  void AcceleratedSamples(int n) {
    accelerate_samples_ += n;
    totals_.accelerated_samples += static_cast<uint64_t>(std::max(n, 0));
  }
  void AddZeros(int n) { added_zero_samples_ += n; }
  void ExpandedVoiceSamples(int n) {
    expanded_voice_samples_ += n;
    totals_.expanded_samples += static_cast<uint64_t>(std::max(n, 0));
  }
  void ExpandedNoiseSamples(int n) {
    expanded_noise_samples_ += n;
    totals_.expanded_samples += static_cast<uint64_t>(std::max(n, 0));
  }
  void PacketsDiscarded(int n) { discarded_packets_ += n; }
  void LostSamples(int n) { lost_timestamps_ += static_cast<uint32_t>(n); }

  void IncreaseCounter(int num_samples, int fs_hz);
  void StoreWaitingTime(int waiting_time_ms);
  void RecordSeqNumber(uint16_t sequence_number, bool stalled, bool comfort_noise);
  void PacketExpired(uint16_t sequence_number, bool expired);
  void IncDupPacketNumber(bool excluded);
  void IncFrameNumber(bool late);
  void IncDecodedFrameNumber(bool ok);
  void SetCurrOperation(int operation);
  void CorrectCurrOperation(int operation);
  void InsertStatHeader(uint16_t sequence_number, uint32_t timestamp, uint32_t playout_timestamp);
  void SetFrameSize(int n);
  void SetPackSize(int n);
  void SetOrigPackSize(int size, int interleave);
  void FlushHeaderList() { header_list_.clear(); }
  void ResetMcu();
  void WaitingTimes(std::vector<int>* waiting_times);
  void GetNetworkStatistics(int fs_hz, int num_samples_in_buffers, int samples_per_packet,
                            const DelayManager& delay_manager,
                            const DecisionLogic& decision_logic, NetEqNetworkStatistics* stats);

  const NetEqCallTotals& call_totals() const { return totals_; }

  // Inspection.
  int block_index() const { return block_index_; }
  bool expand_flag(int block) const { return expand_flags_[block] != 0; }
  size_t header_list_size() const { return header_list_.size(); }
  int duplicate_count() const { return duplicate_count_; }
  uint32_t timestamps_since_last_report() const { return timestamps_since_last_report_; }
  uint32_t lost_timestamps() const { return lost_timestamps_; }
  int expanded_voice_samples() const { return expanded_voice_samples_; }
  int expanded_noise_samples() const { return expanded_noise_samples_; }
  int preemptive_samples() const { return preemptive_samples_; }
  int accelerate_samples() const { return accelerate_samples_; }

 private:
  struct StatHeader {
    uint16_t sequence_number = 0;
    uint32_t timestamp = 0;
    int block = 0;
  };

  static uint16_t CalculateQ14Ratio(uint32_t numerator, uint32_t denominator);
  void CorrectFlcState(int first, int end, int gap, int excess);
  void ClearExpandFlags();

  int preemptive_samples_;
  int accelerate_samples_;
  int added_zero_samples_;
  int expanded_voice_samples_;
  int expanded_noise_samples_;
  int discarded_packets_;
  uint32_t lost_timestamps_;
  uint32_t timestamps_since_last_report_;

  int seq_record_count_;
  int distinct_count_;
  int distinct_speech_count_;
  int in_time_count_;
  int duplicate_count_;
  int frame_count_;
  int late_frame_count_;
  int decode_count_;
  int decoded_frame_count_;
  uint64_t received_bitmap_[8];
  uint64_t speech_bitmap_[8];

  int waiting_times_[kWaitingTimes];
  int waiting_time_count_;
  int next_waiting_time_index_;

  int block_index_;
  int block_size_;
  uint8_t expand_flags_[kBlocks];
  StatHeader headers_[kHeaderRecords];
  int header_index_;
  // Indices into headers_, newest first; never longer than the record array,
  // so no entry can point at a record that was already reused.
  std::vector<int> header_list_;
  NetEqCallTotals totals_;
  int pack_size_;
  int orig_pack_size_;
  int orig_interleave_;
};

}  // namespace KovraRTC
