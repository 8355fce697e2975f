/*
 * Chooses, for each output block, whether to decode normally, stretch, conceal, merge, or play
 * comfort noise or DTMF. GetDecision updates the noise counter and the filtered buffer level
 * first, then hands over to GetDecisionSpecialized in the normal or fax subclass, which reads that
 * state. Timestamps are compared by signed or serial-number difference so that a wrap does no
 * harm. Buffer levels and targets are in Q8 packets, while sizes and distances are in samples.
 */
#include "media/audio_coding/jitter_buffer/control/decision_logic.h"

#include <algorithm>

#include "media/audio_coding/jitter_buffer/control/buffer_level_filter.h"
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/control/delay_manager.h"
#include "media/audio_coding/jitter_buffer/playout/expand.h"
#include "media/audio_coding/jitter_buffer/control/fax_playout_decision.h"
#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"
#include "media/audio_coding/jitter_buffer/buffers/sync_buffer.h"
#include "media/base/system/trace/logging.h"

namespace KovraRTC {

// Sets the delay manager's streaming mode as a side effect, so delay_manager must not be null. The
// caller owns the returned object, and a mode outside the four cases gives nullptr.
DecisionLogic* DecisionLogic::Create(int fs_hz, int output_size_samples,
                                     NetEqPlayoutMode playout_mode,
                                     DecoderDatabase* decoder_database,
                                     const PacketBuffer& packet_buffer,
                                     DelayManager* delay_manager,
                                     BufferLevelFilter* buffer_level_filter) {
  switch (playout_mode) {
    case kPlayOn:
    case kPlayStreaming:
      delay_manager->set_streaming_mode(playout_mode == kPlayStreaming);
      return new DecisionLogicNormal(fs_hz, output_size_samples, playout_mode, decoder_database,
                                     packet_buffer, delay_manager, buffer_level_filter);
    case kPlayOff:
    case kPlayFax:
      delay_manager->set_streaming_mode(false);
      return new DecisionLogicFax(fs_hz, output_size_samples, playout_mode, decoder_database,
                                  packet_buffer, delay_manager, buffer_level_filter);
  }
  return nullptr;
}

DecisionLogic::DecisionLogic(int fs_hz, int output_size_samples, NetEqPlayoutMode playout_mode,
                             DecoderDatabase* decoder_database,
                             const PacketBuffer& packet_buffer, DelayManager* delay_manager,
                             BufferLevelFilter* buffer_level_filter)
    : decoder_database_(decoder_database),
      packet_buffer_(packet_buffer),
      delay_manager_(delay_manager),
      buffer_level_filter_(buffer_level_filter),
      fs_mult_(fs_hz / 8000),
      output_size_samples_(output_size_samples),
      cng_state_(kCngOff),
      generated_noise_samples_(0),
      packet_length_samples_(0),
      sample_memory_(0),
      prev_time_scale_(false),
      timescale_hold_off_(kTimeScaleHoldOffBlocks),
      num_consecutive_expands_(0),
      playout_mode_(playout_mode),
      consecutive_expand_decisions_(0),
      dtx_state_(0),
      output_end_timestamp_(0),
      last_packet_is_speech_(true) {}

void DecisionLogic::SetSampleRate(int fs_hz, int output_size_samples) {
  fs_mult_ = fs_hz / 8000;
  output_size_samples_ = output_size_samples;
}

// Forgets the last time stretch and restarts the hold-off, so stretching at normal levels has to
// wait again.
void DecisionLogic::SoftReset() {
  sample_memory_ = 0;
  prev_time_scale_ = false;
  timescale_hold_off_ = kTimeScaleHoldOffBlocks;
}

// Measures the buffer by time instead of by packet count, since with gaps in transmission few
// packets can span a long time. If the newest packet is 2880 samples past the played audio and a
// frame is 960, the size is 3840. The packet-based size is returned when no played position is set
// or the newest packet is not ahead of it.
int DecisionLogic::DtxBufferSize(int current_size, int decoder_frame_length) const {
  uint32_t newest = 0;
  uint32_t oldest = 0;
  if (packet_buffer_.HighestTimestamp(&newest, &oldest) != PacketBuffer::kOK) newest = 0;
  // Serial-number comparison: a timestamp wrap between the played audio
  // and the newest packet must not read as a huge negative distance.
  if (output_end_timestamp_ != 0 && IsNewerTimestamp(newest, output_end_timestamp_)) {
    // Up to 2^31 samples ahead: summed in 64 bits and held at the int range.
    const int64_t size = static_cast<int64_t>(decoder_frame_length) + (newest - output_end_timestamp_);
    return static_cast<int>(std::min<int64_t>(size, INT32_MAX));
  }
  return current_size;
}

Operations DecisionLogic::GetDecision(const SyncBuffer& sync_buffer, const Expand& expand,
                                      int decoder_frame_length, const RTPHeader* packet_header,
                                      Modes prev_mode, bool play_dtmf, bool* reset_decoder) {
  // Concealment counts as well as noise, because time passes in both while the sync buffer's end
  // timestamp is the base that later due-time checks add this counter to.
  if (prev_mode == kPlayedExpand || prev_mode == kPlayedRfc3389Cng ||
      prev_mode == kPlayedCodecInternalCng) {
    generated_noise_samples_ += output_size_samples_;
    // Remembered beyond this block, so that NoPacket can carry on with noise after another mode,
    // such as DTMF, has come between.
    if (prev_mode == kPlayedRfc3389Cng) cng_state_ = kCngRfc3389On;
    if (prev_mode == kPlayedCodecInternalCng) cng_state_ = kCngInternalOn;
  }
  // Both lengths are cast before subtracting because the overlap can exceed what is left; in
  // unsigned arithmetic that would wrap to a huge size.
  const int samples_left =
      static_cast<int>(sync_buffer.FutureLength()) - static_cast<int>(expand.overlap_length());
  int cur_size_samples =
      samples_left + packet_buffer_.NumSamplesInBuffer(decoder_database_, decoder_frame_length);
  if (dtx_state_ > 0) cur_size_samples = DtxBufferSize(cur_size_samples, decoder_frame_length);
  LOG(LS_VERBOSE) << "Buffers: " << packet_buffer_.NumPacketsInBuffer() << " packets * "
                  << decoder_frame_length << " samples/packet + " << samples_left
                  << " samples in sync buffer = " << cur_size_samples;

  // Must run before FilterBufferLevel. The flag survives only if the last block really was an
  // accelerate or preemptive expand; otherwise an old sample_memory_ would be charged to the
  // filter.
  prev_time_scale_ = prev_time_scale_ && (prev_mode == kPlayedAccelerateSuccess ||
                                          prev_mode == kPlayedAccelerateLowEnergy ||
                                          prev_mode == kPlayedPreemptiveExpandSuccess ||
                                          prev_mode == kPlayedPreemptiveExpandLowEnergy);
  FilterBufferLevel(cur_size_samples, prev_mode);
  const Operations result = GetDecisionSpecialized(sync_buffer, expand, decoder_frame_length,
                                                   packet_header, prev_mode, play_dtmf,
                                                   reset_decoder);
  // Updated after the decision, so the specialised method sees the count of earlier expand
  // decisions without the current one.
  consecutive_expand_decisions_ = result == kOpExpand ? consecutive_expand_decisions_ + 1 : 0;
  return result;
}

// Counts the operations passed in here, separately from consecutive_expand_decisions_, which
// counts what GetDecision returned. Any operation other than expand resets it.
void DecisionLogic::ExpandDecision(Operations operation) {
  num_consecutive_expands_ = operation == kOpExpand ? num_consecutive_expands_ + 1 : 0;
}

void DecisionLogic::FilterBufferLevel(int buffer_size_samples, Modes prev_mode) {
  // Samples are turned into milliseconds: 160 samples at 16 kHz (fs_mult_ 2) give 160 / 16 = 10.
  delay_manager_->UpdateCounters(output_size_samples_ / (8 * fs_mult_));
  // During comfort noise that follows a non-speech packet the filter is left alone, so the low
  // buffer occupancy of a pause does not pull the level down.
  if (!IsCngMode(prev_mode) || last_packet_is_speech_) {
    buffer_level_filter_->SetTargetBufferLevel(delay_manager_->base_target_level());
    // No packet length is known before the first one is set, and the check avoids dividing by
    // zero.
    const int buffer_size_packets =
        packet_length_samples_ > 0 ? buffer_size_samples / packet_length_samples_ : 0;
    int time_stretched = 0;
    if (prev_time_scale_) {
      time_stretched = sample_memory_;
      timescale_hold_off_ = kTimeScaleHoldOffBlocks;
    }
    buffer_level_filter_->Update(buffer_size_packets, time_stretched, packet_length_samples_);
    // Cleared so that one stretch is reported to the filter once.
    prev_time_scale_ = false;
  }
  // Runs in noise too, so the hold-off also expires during a pause.
  timescale_hold_off_ = std::max(timescale_hold_off_ - 1, 0);
}

// The order of the checks matters: the error and no-packet cases come first because the rest reads
// packet_header, and comfort noise is handled before the long-expand reset so that a noise packet
// does not trigger it.
Operations DecisionLogicNormal::GetDecisionSpecialized(const SyncBuffer& sync_buffer,
                                                       const Expand& expand,
                                                       int decoder_frame_length,
                                                       const RTPHeader* packet_header,
                                                       Modes prev_mode, bool play_dtmf,
                                                       bool* reset_decoder) {
  if (prev_mode == kPlayedError) return packet_header ? kUndefined : kOpExpand;
  if (!packet_header) return NoPacket(play_dtmf);

  const uint32_t target_timestamp = sync_buffer.end_timestamp();
  const uint32_t available_timestamp = packet_header->timestamp;

  if (decoder_database_->IsComfortNoise(packet_header->payloadType)) {
    // Negative while the noise packet lies ahead of the time already covered. With a target of
    // 1000, 480 generated samples and a packet at 1960 the result is -480, so it is 480 samples
    // early.
    const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(generated_noise_samples_) +
                                              target_timestamp - available_timestamp);
    if (prev_mode == kPlayedRfc3389Cng && diff < 0) return kOpRfc3389CngNoPacket;
    if (diff >= 0 || prev_mode == kPlayedRfc3389Cng) return kOpRfc3389Cng;
    // Not due yet: conceal until it is.
    return kOpExpand;
  }

  // After so long a concealment the old timeline is given up: the packet is played whatever its
  // timestamp, with the decoder reset.
  if (num_consecutive_expands_ > kReinitAfterExpands) {
    *reset_decoder = true;
    return kOpNormal;
  }
  if (available_timestamp == target_timestamp) return ExpectedPacketAvailable(prev_mode, play_dtmf);
  // The packet is older than the audio already in the sync buffer, so there is no place to play
  // it.
  if (static_cast<int32_t>(available_timestamp - target_timestamp) < 0) return kUndefined;
  return FuturePacketAvailable(sync_buffer, expand, decoder_frame_length, prev_mode,
                               target_timestamp, available_timestamp, play_dtmf);
}

// An active comfort noise state takes precedence over DTMF and concealment.
Operations DecisionLogicNormal::NoPacket(bool play_dtmf) {
  if (cng_state_ == kCngRfc3389On) return kOpRfc3389CngNoPacket;
  if (cng_state_ == kCngInternalOn) return kOpCodecInternalCng;
  return play_dtmf ? kOpDtmf : kOpExpand;
}

// Stretches time only when the last block was not concealment and no DTMF is due. The hold-off
// spaces out ordinary stretches, but a level of four times the high limit accelerates regardless:
// with a limit of 768 (3 packets), that is from 3072 (12 packets).
Operations DecisionLogicNormal::ExpectedPacketAvailable(Modes prev_mode, bool play_dtmf) {
  if (prev_mode != kPlayedExpand && !play_dtmf) {
    int low_limit = 0;
    int high_limit = 0;
    delay_manager_->BufferLimits(&low_limit, &high_limit);
    const int level = buffer_level_filter_->filtered_current_level();
    if ((level >= high_limit && timescale_hold_off_ == 0) || level >= high_limit << 2) {
      return kOpAccelerate;
    }
    if (level < low_limit && timescale_hold_off_ == 0) return kOpPreemptiveExpand;
  }
  return kOpNormal;
}

Operations DecisionLogicNormal::FuturePacketAvailable(const SyncBuffer& sync_buffer,
                                                      const Expand& expand,
                                                      int decoder_frame_length, Modes prev_mode,
                                                      uint32_t target_timestamp,
                                                      uint32_t available_timestamp,
                                                      bool play_dtmf) {
  const int level = buffer_level_filter_->filtered_current_level();
  // The caller has established that the packet is ahead, so this unsigned distance is correct
  // across a wrap.
  const uint32_t leap = available_timestamp - target_timestamp;
  // Decides whether to go on concealing. A leap too large to be bridged by kReinitAfterExpands
  // blocks is not waited for.
  if (prev_mode == kPlayedExpand &&
      leap < static_cast<uint32_t>(kReinitAfterExpands * output_size_samples_)) {
    bool keep_waiting;
    if (dtx_state_ == 2) {
      // This branch waits more patiently: it accepts a leap equal to the concealed time and a
      // level up to twice the target.
      keep_waiting = consecutive_expand_decisions_ < kMaxWaitForPacketDtx &&
                     leap >= static_cast<uint32_t>(output_size_samples_ *
                                                   consecutive_expand_decisions_) &&
                     level <= 2 * delay_manager_->TargetLevel();
    } else {
      // Waits while the gap is longer than what has been concealed. With 480-sample blocks and a
      // leap of 1920, the distance test holds after 3 expands (1440) and fails after 4, when the
      // gap is filled and the merge below takes over. A level above the target also ends the wait.
      keep_waiting = num_consecutive_expands_ < kMaxWaitForPacket &&
                     leap > static_cast<uint32_t>(output_size_samples_ * num_consecutive_expands_) &&
                     level <= delay_manager_->TargetLevel();
    }
    if (keep_waiting) return play_dtmf ? kOpDtmf : kOpExpand;
  }

  const int samples_left =
      static_cast<int>(sync_buffer.FutureLength()) - static_cast<int>(expand.overlap_length());
  int cur_size_samples = samples_left + packet_buffer_.NumPacketsInBuffer() * decoder_frame_length;
  if (dtx_state_ > 0) cur_size_samples = DtxBufferSize(cur_size_samples, decoder_frame_length);

  if (IsCngMode(prev_mode)) {
    const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(generated_noise_samples_) +
                                              target_timestamp - available_timestamp);
    // The target is in Q8, so 512 with 480-sample packets gives (512 * 480) >> 8 = 960 samples.
    const int optimal = (delay_manager_->TargetLevel() * packet_length_samples_) >> 8;
    // Plays the packet once noise has covered the gap, or early if the buffer has grown past four
    // times the target, which bounds the delay a pause can add.
    if (diff >= 0 || cur_size_samples > 4 * optimal) return kOpNormal;
    if (dtx_state_ > 0) {
      // Skips ahead in a long pause so that only the target delay is left to wait. With optimal
      // 960 and diff -4000 the excess is 3040; adding it to the counter leaves 960 samples. An
      // excess of up to a quarter of the target is ignored.
      const int64_t excess = -static_cast<int64_t>(diff) - optimal;
      if (optimal / 4 < excess) generated_noise_samples_ += static_cast<int>(excess);
    }
    if (prev_mode == kPlayedRfc3389Cng) return kOpRfc3389CngNoPacket;
    return kOpCodecInternalCng;
  }
  // Merging normally joins new audio to a preceding concealment. Without one it is allowed only
  // when a frame is shorter than an output block and more than 20 ms is buffered (160 * fs_mult_,
  // or 320 samples at 16 kHz).
  if (prev_mode == kPlayedExpand ||
      (decoder_frame_length < output_size_samples_ && cur_size_samples > 160 * fs_mult_)) {
    return kOpMerge;
  }
  return play_dtmf ? kOpDtmf : kOpExpand;
}

// Passes plain values to FaxPlayoutDecision and ignores buffer level, previous mode and DTMF, so
// this path does no time stretching based on the filtered level.
Operations DecisionLogicFax::GetDecisionSpecialized(const SyncBuffer& sync_buffer,
                                                    const Expand&, int,
                                                    const RTPHeader* packet_header, Modes,
                                                    bool, bool*) {
  const bool has_packet = packet_header != nullptr;
  const int op = FaxPlayoutDecision::Decide(
      sync_buffer.end_timestamp(), static_cast<uint32_t>(generated_noise_samples_), has_packet,
      has_packet && decoder_database_->IsComfortNoise(packet_header->payloadType),
      has_packet ? packet_header->timestamp : 0, cng_state_,
      playout_mode_ == kPlayOff ? FaxPlayoutDecision::kPlayoutOff
                                : FaxPlayoutDecision::kPlayoutFax);
  // The result is cast straight to Operations, so the numbers returned by Decide must stay in step
  // with that enum.
  return static_cast<Operations>(op);
}

}  // namespace KovraRTC
