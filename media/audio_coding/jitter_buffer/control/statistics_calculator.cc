/*
 * Counts what the playout engine reports between two calls of GetNetworkStatistics, which turns
 * the counters into rates and starts them again. Besides plain sums it keeps a timeline of up to
 * 200 played blocks, each flagged if it was concealment, and a list of packet headers stamped with
 * the block they came in. IncreaseCounter opens a block, so it has to run before SetCurrOperation
 * or CorrectCurrOperation can mark that block. The report compares neighbouring headers to clear
 * flags that do not point to loss, then measures the runs of flags that remain.
 */
#include "media/audio_coding/jitter_buffer/control/statistics_calculator.h"

#include <algorithm>
#include <cstring>

#include "media/audio_coding/jitter_buffer/control/decision_logic.h"
#include "media/audio_coding/jitter_buffer/control/delay_manager.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {
// The one operation number that flags a block as concealment; callers of SetCurrOperation and
// CorrectCurrOperation must pass the same value.
constexpr int kOpExpandValue = 2;
}

// A block_index_ of -1 means no block was played in this window yet, and a block_size_ of 0 keeps
// CorrectFlcState from dividing until SetFrameSize supplies a size.
StatisticsCalculator::StatisticsCalculator()
    : preemptive_samples_(0),
      accelerate_samples_(0),
      added_zero_samples_(0),
      expanded_voice_samples_(0),
      expanded_noise_samples_(0),
      discarded_packets_(0),
      lost_timestamps_(0),
      timestamps_since_last_report_(0),
      seq_record_count_(0),
      distinct_count_(0),
      distinct_speech_count_(0),
      in_time_count_(0),
      duplicate_count_(0),
      frame_count_(0),
      late_frame_count_(0),
      decode_count_(0),
      decoded_frame_count_(0),
      waiting_time_count_(0),
      next_waiting_time_index_(0),
      block_index_(-1),
      block_size_(0),
      header_index_(0),
      pack_size_(640),
      orig_pack_size_(640),
      orig_interleave_(0) {
  std::memset(received_bitmap_, 0, sizeof(received_bitmap_));
  std::memset(speech_bitmap_, 0, sizeof(speech_bitmap_));
  std::memset(waiting_times_, 0, sizeof(waiting_times_));
  ClearExpandFlags();
  header_list_.reserve(kHeaderRecords);
}

void StatisticsCalculator::ClearExpandFlags() { std::memset(expand_flags_, 0, sizeof(expand_flags_)); }

void StatisticsCalculator::IncreaseCounter(int num_samples, int fs_hz) {
  timestamps_since_last_report_ += static_cast<uint32_t>(num_samples);
  totals_.played_samples += static_cast<uint64_t>(std::max(num_samples, 0));
  totals_.fs_hz = fs_hz;
  // At 48000 Hz the limit is 2880000 samples. The block timeline and the other sums run on.
  if (timestamps_since_last_report_ > static_cast<uint32_t>(fs_hz) * 60u) {
    // One minute without a report: start the loss window again.
    timestamps_since_last_report_ = 0;
    lost_timestamps_ = 0;
    discarded_packets_ = 0;
  }
  // The index stops at 199, so in a long window further blocks rewrite the last flag instead of
  // running past the array.
  block_index_ = std::min(block_index_ + 1, kBlocks - 1);
}

// After 100 entries the oldest is overwritten, and WaitingTimes then returns them in storage
// order, not by age.
void StatisticsCalculator::StoreWaitingTime(int waiting_time_ms) {
  waiting_times_[next_waiting_time_index_] = waiting_time_ms;
  next_waiting_time_index_ = (next_waiting_time_index_ + 1) % kWaitingTimes;
  waiting_time_count_ = std::min(waiting_time_count_ + 1, kWaitingTimes);
}

// The low nine bits of the number pick one of 512 bits: 1000 goes to word 7, bit 40. Numbers 512
// apart share a bit, so within one window the second of them counts as a repeat.
void StatisticsCalculator::RecordSeqNumber(uint16_t sn, bool stalled, bool comfort_noise) {
  ++seq_record_count_;
  const int word = (sn >> 6) & 7;
  const uint64_t bit = uint64_t{1} << (sn & 63);
  // Repeats stay in seq_record_count_ but go no further, so the first arrival alone decides
  // whether a number counts as speech.
  if (received_bitmap_[word] & bit) return;
  received_bitmap_[word] |= bit;
  ++distinct_count_;
  if (!stalled && !comfort_noise && !(speech_bitmap_[word] & bit)) {
    speech_bitmap_[word] |= bit;
    ++distinct_speech_count_;
  }
}

void StatisticsCalculator::PacketExpired(uint16_t, bool expired) {
  if (!expired) ++in_time_count_;
}

void StatisticsCalculator::IncDupPacketNumber(bool excluded) {
  ++totals_.duplicates;
  if (!excluded) ++duplicate_count_;
}

void StatisticsCalculator::IncFrameNumber(bool late) {
  ++frame_count_;
  ++totals_.frames;
  if (late) {
    ++late_frame_count_;
    ++totals_.late_frames;
  }
}

void StatisticsCalculator::IncDecodedFrameNumber(bool ok) {
  ++decode_count_;
  if (ok) ++decoded_frame_count_;
}

void StatisticsCalculator::SetCurrOperation(int operation) {
  if (block_index_ < 0) return;
  expand_flags_[block_index_] = operation == kOpExpandValue ? 1 : 0;
}

// Past block 0 this can only take a flag back, and only if the block before is unflagged; inside a
// run of concealment the flag stays.
void StatisticsCalculator::CorrectCurrOperation(int operation) {
  if (block_index_ < 0) return;
  if (block_index_ == 0) {
    expand_flags_[0] = operation == kOpExpandValue ? 1 : 0;
    return;
  }
  if (operation != kOpExpandValue && expand_flags_[block_index_ - 1] == 0 &&
      expand_flags_[block_index_] == 1) {
    expand_flags_[block_index_] = 0;
  }
}

void StatisticsCalculator::InsertStatHeader(uint16_t sn, uint32_t timestamp, uint32_t) {
  headers_[header_index_].sequence_number = sn;
  headers_[header_index_].timestamp = timestamp;
  headers_[header_index_].block = block_index_;
  // The record array is reused in a ring; the oldest list entry points at
  // the record just overwritten, so it goes.
  if (static_cast<int>(header_list_.size()) >= kHeaderRecords) header_list_.pop_back();
  header_list_.insert(header_list_.begin(), header_index_);
  // Index 201 is the last record and is followed by 0.
  header_index_ = header_index_ > kHeaderRecords - 2 ? 0 : header_index_ + 1;
}

// Flags and header positions count blocks of the old size, so they are dropped when the size
// changes; the report converts timestamps to blocks with a single block_size_.
void StatisticsCalculator::SetFrameSize(int n) {
  if (n > 0 && n != block_size_) {
    FlushHeaderList();
    ClearExpandFlags();
  }
  if (n > 0) block_size_ = n;
}

void StatisticsCalculator::SetPackSize(int n) {
  if (n > 0) pack_size_ = n;
}

void StatisticsCalculator::SetOrigPackSize(int size, int interleave) {
  if (size <= 0 || interleave < 0) return;
  if (size != orig_pack_size_ || interleave != orig_interleave_) {
    FlushHeaderList();
    ClearExpandFlags();
    // The large count pushes the difference behind redundant_frames below zero, so this window
    // reports 0 unless interleave times distinct speech packets exceeds 10000. The next report
    // sets it back to 0.
    duplicate_count_ = 10000;
  }
  orig_pack_size_ = size;
  orig_interleave_ = interleave;
}

void StatisticsCalculator::ResetMcu() {
  discarded_packets_ = 0;
  lost_timestamps_ = 0;
  timestamps_since_last_report_ = 0;
}

void StatisticsCalculator::WaitingTimes(std::vector<int>* waiting_times) {
  if (!waiting_times) return;
  waiting_times->assign(waiting_times_, waiting_times_ + waiting_time_count_);
  std::memset(waiting_times_, 0, sizeof(waiting_times_));
  waiting_time_count_ = 0;
  next_waiting_time_index_ = 0;
}

// In Q14 the value 16384 stands for 1.0: 480 of 48000 gives 163. The two early returns also cover
// a zero denominator, 0 over 0 being 0 and anything else over 0 being 16384.
uint16_t StatisticsCalculator::CalculateQ14Ratio(uint32_t numerator, uint32_t denominator) {
  if (numerator == 0) return 0;
  if (numerator >= denominator) return 1 << 14;
  return static_cast<uint16_t>((static_cast<uint64_t>(numerator) << 14) / denominator);
}

// Works on the blocks between two packets, with gap and excess in timestamp units. With blocks of
// 160, a gap of 640 and an excess of 800, the first 4 flagged blocks are kept and the next 5
// cleared. If blocks 12 to 22 are flagged, 12 to 15, 21 and 22 stay.
void StatisticsCalculator::CorrectFlcState(int first, int end, int gap, int excess) {
  if (block_size_ <= 0) return;
  first = std::min(std::max(first, 0), kBlocks - 1);
  end = std::min(std::max(end, 0), kBlocks - 1);
  const int keep = gap / block_size_;
  int block = first;
  int kept = 0;
  // Pass the flagged blocks that the sender's own gap explains (the first
  // block is always passed).
  do {
    if (expand_flags_[block]) ++kept;
    ++block;
  } while (kept < keep && block < end);
  const int to_clear = excess / block_size_;
  int cleared = 0;
  while (block < kBlocks) {
    if (expand_flags_[block]) {
      expand_flags_[block] = 0;
      ++cleared;
    }
    ++block;
    if (cleared >= to_clear || block >= end) break;
  }
}

void StatisticsCalculator::GetNetworkStatistics(int fs_hz, int num_samples_in_buffers,
                                                int samples_per_packet,
                                                const DelayManager& delay_manager,
                                                const DecisionLogic& decision_logic,
                                                NetEqNetworkStatistics* stats) {
  (void)samples_per_packet;
  // A refused call resets nothing, so the window goes on.
  if (fs_hz <= 0 || !stats) return;
  stats->zero_samples_added = added_zero_samples_;
  stats->buffer_size_ms =
      static_cast<uint16_t>(static_cast<int64_t>(num_samples_in_buffers) * 1000 / fs_hz);
  const int ms_per_packet = decision_logic.packet_length_samples() / (fs_hz / 1000);
  // The target level carries 8 fraction bits, which are dropped: a level of 640 is 2 packets, or
  // 40 ms with packets of 20 ms.
  stats->target_buffer_size_ms =
      static_cast<uint16_t>((delay_manager.TargetLevel() >> 8) * ms_per_packet);
  stats->peaks_found = delay_manager.PeakFound() ? 1 : 0;
  stats->drift_ppm = delay_manager.AverageIAT();
  stats->loss_rate_q14 = CalculateQ14Ratio(lost_timestamps_, timestamps_since_last_report_);
  stats->shorten_rate_q14 =
      CalculateQ14Ratio(static_cast<uint32_t>(std::max(accelerate_samples_, 0)),
                        timestamps_since_last_report_);
  stats->lengthen_rate_q14 =
      CalculateQ14Ratio(static_cast<uint32_t>(std::max(preemptive_samples_, 0)),
                        timestamps_since_last_report_);

  discarded_packets_ = 0;
  lost_timestamps_ = 0;
  timestamps_since_last_report_ = 0;
  preemptive_samples_ = 0;
  accelerate_samples_ = 0;
  added_zero_samples_ = 0;
  expanded_voice_samples_ = 0;
  expanded_noise_samples_ = 0;
  header_index_ = 0;

  if (!header_list_.empty()) {
    // Blocks of concealment that only covered a DTX silence of the sender
    // are not concealment the listener heard as loss.
    const StatHeader newest = headers_[header_list_.front()];
    // No later packet exists to measure these blocks against, so their concealment is left out of
    // the report.
    for (int b = std::max(newest.block + 1, 0); b < kBlocks; ++b) expand_flags_[b] = 0;
    for (size_t i = 0; i + 1 < header_list_.size(); ++i) {
      const StatHeader& p = headers_[header_list_[i]];
      const StatHeader& q = headers_[header_list_[i + 1]];
      // The 16-bit difference survives wraparound: 2 after 65535 gives 3.
      const int d = static_cast<int16_t>(static_cast<uint16_t>(p.sequence_number - q.sequence_number));
      if (d > 0) {
        // With original packs of 1920, interleave 1 and packs of 640, each skipped number explains
        // 1280 timestamps. For d = 3 the gap is 2560, and a timestamp step of 6400 leaves an
        // excess of 3200.
        const int gap =
            d == 1 ? 0 : std::max(orig_pack_size_ - orig_interleave_ * pack_size_, 0) * (d - 1);
        const int64_t excess = static_cast<int64_t>(static_cast<uint32_t>(p.timestamp - q.timestamp)) -
                               gap - pack_size_;
        if (excess > 0) {
          CorrectFlcState(std::max(q.block, 0), std::max(p.block, 0), gap,
                          static_cast<int>(std::min<int64_t>(excess, 1 << 30)));
        }
      } else if (d == 0) {
        // Two headers with the same number have no packet missing between them, so the flags from
        // the older one up to the block before the newer one are cleared.
        const int last = std::min(std::max(p.block - 1, 0), kBlocks - 1);
        for (int b = std::max(q.block, 0); b <= last; ++b) expand_flags_[b] = 0;
      } else {
        Trace::Add(kTraceWarning, kTraceUtility, -1,
                   "statistics calculator seqn error prev %d curr %d", q.sequence_number,
                   p.sequence_number);
      }
    }
    header_list_.clear();
    // The newest packet moves to record 0 as the reference for the next window's first packet;
    // block -1 places it before that window's first block.
    headers_[0].sequence_number = newest.sequence_number;
    headers_[0].timestamp = newest.timestamp;
    headers_[0].block = -1;
    header_list_.push_back(0);
    header_index_ = 1;
  }
  block_index_ = -1;

  int total = 0, longest = 0, long_runs = 0, long_ms = 0, run = 0;
  // The extra turn at b == kBlocks closes a run that reaches the last block. Runs of 5 and 24
  // blocks give a total of 29, one long run and 240 ms, at 10 ms a block; the halved fields round
  // up to 15 and 12.
  for (int b = 0; b <= kBlocks; ++b) {
    if (b < kBlocks && expand_flags_[b]) {
      ++run;
      ++total;
      continue;
    }
    if (run > 0) {
      longest = std::max(longest, run);
      if (run >= 20) {
        ++long_runs;
        long_ms += 10 * run;
      }
    }
    run = 0;
  }
  stats->expand_blocks = static_cast<uint16_t>((total + 1) / 2);
  stats->longest_expand_run = static_cast<uint16_t>((longest + 1) / 2);
  stats->long_expand_runs = static_cast<uint16_t>(long_runs);
  stats->long_expand_ms = static_cast<uint16_t>(long_ms);

  const int ratio = block_size_ > 0 ? pack_size_ / block_size_ : 0;
  // With interleave 1, 50 distinct speech packets, 30 duplicates and a ratio of 2 the result is
  // 20.
  stats->redundant_frames = static_cast<uint16_t>(
      std::max(0, (orig_interleave_ * distinct_speech_count_ - duplicate_count_) * ratio) / 2);
  if (in_time_count_ == 0) {
    stats->in_time_percent = 0;
  } else if (in_time_count_ >= seq_record_count_) {
    stats->in_time_percent = 100;
  } else {
    // Both steps round down, so 49 of 50 gives 97, not 98.
    stats->in_time_percent = static_cast<uint16_t>(
      (((static_cast<int64_t>(in_time_count_) << 14) / seq_record_count_) * 100) >> 14);
  }
  stats->distinct_sequence_numbers = static_cast<uint16_t>(distinct_count_);
  stats->inserted_frames = static_cast<uint16_t>(frame_count_);
  stats->late_frames = static_cast<uint16_t>(late_frame_count_);
  stats->decode_attempts = static_cast<uint16_t>(decode_count_);
  stats->decoded_frames = static_cast<uint16_t>(decoded_frame_count_);

  ClearExpandFlags();
  std::memset(received_bitmap_, 0, sizeof(received_bitmap_));
  std::memset(speech_bitmap_, 0, sizeof(speech_bitmap_));
  distinct_count_ = 0;
  seq_record_count_ = 0;
  in_time_count_ = 0;
  duplicate_count_ = 0;
  distinct_speech_count_ = 0;
  frame_count_ = 0;
  late_frame_count_ = 0;
  decode_count_ = 0;
  decoded_frame_count_ = 0;
}

}  // namespace KovraRTC
