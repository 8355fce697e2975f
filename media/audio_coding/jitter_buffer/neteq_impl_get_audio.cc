// The playout side of the jitter buffer engine: the decision, packet
// extraction, decoding and the operations that produce each 10 ms block.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "media/audio_coding/jitter_buffer/playout/accelerate.h"
#include "media/audio_coding/jitter_buffer/buffers/audio_multi_vector.h"
#include "media/audio_coding/jitter_buffer/playout/background_noise.h"
#include "media/audio_coding/jitter_buffer/control/buffer_level_filter.h"
#include "media/audio_coding/jitter_buffer/playout/comfort_noise.h"
#include "media/audio_coding/jitter_buffer/control/decision_logic.h"
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/control/delay_manager.h"
#include "media/audio_coding/jitter_buffer/buffers/dtmf_buffer.h"
#include "media/audio_coding/jitter_buffer/playout/dtmf_tone_generator.h"
#include "media/audio_coding/jitter_buffer/playout/expand.h"
#include "media/audio_coding/jitter_buffer/buffers/lbr_stream.h"
#include "media/audio_coding/jitter_buffer/playout/local_cng.h"
#include "media/audio_coding/jitter_buffer/playout/merge.h"
#include "media/audio_coding/jitter_buffer/neteq_impl.h"
#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"
#include "media/audio_coding/jitter_buffer/playout/post_decode_vad.h"
#include "media/audio_coding/jitter_buffer/playout/preemptive_expand.h"
#include "media/audio_coding/jitter_buffer/playout/recap.h"
#include "media/audio_coding/jitter_buffer/control/statistics_calculator.h"
#include "media/audio_coding/jitter_buffer/buffers/sync_buffer.h"
#include "media/audio_file/audio_file_pcm_buffer.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/logging.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// a is newer than b, or equal.
bool IsNewerOrEqual(uint32_t a, uint32_t b) { return a == b || IsNewerTimestamp(a, b); }

}  // namespace

// Holds the lock for the whole block, so packet insertion cannot change the buffers between
// decision and readout. The count and type pointers may be null. Counts are written on failure
// too, since a failed block still has a length, while *type is left untouched. error_code_ changes
// only on failure.
int NetEqImpl::GetAudio(size_t max_length, int16_t* output_audio, int* samples_per_channel,
                        int* num_channels, NetEqOutputType* type) {
  CriticalSectionScoped lock(crit_sect_.get());
  LOG(LS_VERBOSE) << "GetAudio";
  int spc = 0;
  int channels = 0;
  const int error = GetAudioInternal(max_length, output_audio, &spc, &channels);
  if (samples_per_channel) *samples_per_channel = spc;
  if (num_channels) *num_channels = channels;
  LOG(LS_VERBOSE) << "Produced " << spc << " samples/channel for " << channels << " channel(s)";
  if (error != 0) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "GetAudioInternal, error %d", error);
    error_code_ = error;
    return kFail;
  }
  if (type) *type = LastOutputType();
  return kOK;
}

// Runs one block in fixed order: decide, decode, apply one operation, append to sync_buffer_, read
// one block, then update the timestamps. max_length counts samples over all channels, while
// *samples_per_channel counts one channel. The error exits report a full block length and fill a
// non-null output with silence, so playout does not stall.
int NetEqImpl::GetAudioInternal(size_t max_length, int16_t* output, int* samples_per_channel,
                                int* num_channels) {
  PacketList packet_list;
  DtmfEvent dtmf_event;
  Operations operation = kUndefined;
  bool play_dtmf = false;
  int error = GetDecision(&operation, &packet_list, &dtmf_event, &play_dtmf);
  if (error != 0) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "GetDecision return value %d", error);
    last_mode_ = kPlayedError;
    PacketBuffer::DeleteAllPackets(&packet_list);
    // Still hand out a block so the caller's playout keeps its pace.
    const size_t n = std::min(max_length, static_cast<size_t>(output_size_samples_) *
                                              sync_buffer_->Channels());
    if (output) std::fill(output, output + n, 0);
    *samples_per_channel = output_size_samples_;
    *num_channels = static_cast<int>(sync_buffer_->Channels());
    return error;
  }
  LOG(LS_VERBOSE) << "GetDecision returned operation=" << operation << " and "
                  << packet_list.size() << " packet(s)";

  int decoded_length = 0;
  AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
  const int decode_return = Decode(&packet_list, &operation, &decoded_length, &speech_type);
  // Decode may have replaced the operation with kOpExpand after a decoder failure. The statistics
  // were given the earlier choice in GetDecision, so they are corrected to what will run.
  stats_->CorrectCurrOperation(operation);

  // Decode leaves the packets of an RFC 3389 operation in the list, so a packet still present here
  // is a noise description and brings no samples.
  const bool sid_frame = operation == kOpRfc3389Cng && !packet_list.empty();
  vad_->Update(decoded_buffer_.data(), static_cast<size_t>(decoded_length), speech_type, sid_frame,
               fs_hz_);
  // The local noise generator learns its level from decoded audio. A noise description or an empty
  // decode has nothing to teach it.
  if (!sid_frame && decoded_length > 0) {
    local_cng_->SetSilenceMode(vad_->silence_mode());
    local_cng_->Update(decoded_buffer_.data(), static_cast<size_t>(decoded_length), fs_hz_);
  }

  // The operations append to this buffer, so samples left from the previous block would be played
  // a second time.
  algorithm_buffer_->Clear();
  int return_value = 0;
  switch (operation) {
    case kOpNormal:
      DoNormal(decoded_buffer_.data(), static_cast<size_t>(decoded_length), speech_type, play_dtmf);
      break;
    case kOpMerge:
      DoMerge(decoded_buffer_.data(), static_cast<size_t>(decoded_length), speech_type, play_dtmf);
      break;
    case kOpExpand:
      return_value = DoExpand(play_dtmf);
      break;
    case kOpAccelerate:
      return_value = DoAccelerate(decoded_buffer_.data(), static_cast<size_t>(decoded_length),
                                  speech_type, play_dtmf);
      break;
    case kOpPreemptiveExpand:
      return_value = DoPreemptiveExpand(decoded_buffer_.data(),
                                        static_cast<size_t>(decoded_length), speech_type,
                                        play_dtmf);
      break;
    case kOpRfc3389Cng:
    case kOpRfc3389CngNoPacket:
      return_value = DoRfc3389Cng(&packet_list, play_dtmf);
      break;
    case kOpCodecInternalCng:
      DoCodecInternalCng();
      break;
    case kOpDtmf:
      // DoDtmf clears play_dtmf on success. Otherwise the overdub further down would write the
      // tone a second time over a block that already consists of it.
      return_value = DoDtmf(dtmf_event, &play_dtmf);
      break;
    case kOpAlternativePlc:
    case kOpAlternativePlcIncreaseTimestamp:
      DoAlternativePlc(operation == kOpAlternativePlcIncreaseTimestamp);
      break;
    case kOpAudioRepetition:
    case kOpAudioRepetitionIncreaseTimestamp:
      DoAudioRepetition(operation == kOpAudioRepetitionIncreaseTimestamp);
      break;
    case kUndefined:
      Trace::Add(kTraceError, kTraceAudioCoding, -1, "Invalid operation kUndefined.");
      last_mode_ = kPlayedError;
      PacketBuffer::DeleteAllPackets(&packet_list);
      return_value = kErrInvalidOperation;
      break;
  }
  // Frees what the operation did not take, for example a comfort-noise packet at which DecodeLoop
  // stopped.
  PacketBuffer::DeleteAllPackets(&packet_list);
  // An operation with nothing to play must return a negative value, which is why DoRfc3389Cng
  // negates its error code. A positive code other than kErrInvalidOperation lets the block play
  // and is returned at the end, as when stretching fails but passes its input through.
  if (return_value < 0 || return_value == kErrInvalidOperation) {
    // Keep the caller's pace: a silent block goes out with the error.
    const size_t n = std::min(max_length, static_cast<size_t>(output_size_samples_) *
                                              sync_buffer_->Channels());
    if (output) std::fill(output, output + n, 0);
    *samples_per_channel = output_size_samples_;
    *num_channels = static_cast<int>(sync_buffer_->Channels());
    return return_value;
  }

  // Noise state is dropped once noise is no longer playing, so the next period starts afresh.
  // local_cng_ survives an expansion because DoExpand draws on it through AddCN, and a reset
  // between two such blocks would break its continuity.
  if (last_mode_ != kPlayedRfc3389Cng) {
    comfort_noise_->Reset();
    if (last_mode_ != kPlayedExpand) local_cng_->Reset();
  }
  sync_buffer_->PushBack(*algorithm_buffer_);

  const size_t channels = sync_buffer_->Channels();
  size_t n = static_cast<size_t>(output_size_samples_);
  size_t total = n * channels;
  // With 480 samples per channel, two channels and max_length 800, total becomes 800 and n becomes
  // 400. The count read then differs from output_size_samples_, so the call ends below with
  // silence and kErrSampleUnderrun.
  if (total > max_length) {
    LOG(LS_WARNING) << "Output array is too short. " << max_length << " < "
                    << output_size_samples_ << " * " << channels;
    total = max_length;
    n = max_length / channels;
  }
  // Without an output array nothing is read and got stays 0, which leads to the underrun exit.
  const size_t got = output ? sync_buffer_->GetNextAudioInterleaved(n, output) : 0;
  *num_channels = static_cast<int>(channels);
  LOG(LS_VERBOSE) << "Sync buffer (" << channels << " channel(s)):"
                  << " insert " << algorithm_buffer_->Size() << " samples, extract " << got
                  << " samples";
  if (got != static_cast<size_t>(output_size_samples_)) {
    Trace::Add(kTraceError, kTraceAudioCoding, -1, "samples_from_sync (%d) != output_size_samples_ (%d)",
               static_cast<int>(got), output_size_samples_);
    if (output) std::fill(output, output + total, 0);
    *samples_per_channel = output_size_samples_;
    return kErrSampleUnderrun;
  }
  *samples_per_channel = static_cast<int>(got);

  // The next concealment or merge cross-fades over overlap_length samples, so that many must
  // remain unplayed. The read position is moved back to restore them: with a size of 2000 and an
  // overlap of 20 it becomes 1980. AssertSize comes first so that the unsigned subtraction cannot
  // drop below zero.
  if (sync_buffer_->FutureLength() < expand_->overlap_length()) {
    Trace::Add(kTraceError, kTraceVoice, 0,
               "%s buffer size(%d) future len(%d) expand overlap len(%d) last mode(%d)",
               "GetAudioInternal", static_cast<int>(sync_buffer_->Size()),
               static_cast<int>(sync_buffer_->FutureLength()),
               static_cast<int>(expand_->overlap_length()), static_cast<int>(last_mode_));
    sync_buffer_->AssertSize(expand_->overlap_length());
    sync_buffer_->set_next_index(sync_buffer_->Size() - expand_->overlap_length());
  }

  if (play_dtmf) return_value = DtmfOverdub(dtmf_event, channels, output);

  // The background noise estimate is refreshed from blocks that normal decoding produced or a
  // failed stretch left unchanged, and from comfort noise outside the silence-packet DTX mode.
  // Concealed, merged or stretched audio would feed the engine's own artefacts back into the
  // estimate.
  if (last_mode_ == kPlayedNormal || last_mode_ == kPlayedAccelerateFail ||
      last_mode_ == kPlayedPreemptiveExpandFail ||
      (IsCngMode(last_mode_) && dtx_mode_ != kDtxModeSilencePackets)) {
    background_noise_->Update(*sync_buffer_, *vad_);
  }
  // Marks the end of the pure tone, so that a later DtmfOverdub starts behind it.
  if (operation == kOpDtmf) sync_buffer_->set_dtmf_index(sync_buffer_->Size());

  // end_timestamp belongs to the end of the buffer. Subtracting the samples still ahead gives the
  // position of the next one to play: 16000 with 200 ahead gives 15800. The arithmetic is
  // unsigned, so it stays correct across the 32-bit wrap.
  const uint32_t end = sync_buffer_->end_timestamp();
  const uint32_t future = static_cast<uint32_t>(sync_buffer_->FutureLength());
  const uint32_t generated = static_cast<uint32_t>(decision_logic_->generated_noise_samples());
  const uint32_t out_size = static_cast<uint32_t>(output_size_samples_);
  uint32_t t;
  // Concealment lengthens the buffer without advancing end_timestamp, so the block just played and
  // the generated noise are added by hand. playout_timestamp_ steps by one block without a
  // comparison, because no packet timestamp backs this audio.
  if (last_mode_ == kPlayedExpand) {
    t = generated + end + out_size - future;
    playout_timestamp_ += out_size;
  } else if (IsCngMode(last_mode_) && dtx_mode_ == kDtxModeSilencePackets) {
    t = generated + end + out_size - future;
    if (IsNewerTimestamp(t, playout_timestamp_)) playout_timestamp_ = t;
  } else {
    t = end - future;
    // Outside expansion the reported position moves forward only, so a step back of the read
    // position is not shown to callers. Decode restarts it when the decoder changes.
    if (IsNewerTimestamp(t, playout_timestamp_)) playout_timestamp_ = t;
  }
  // Unlike playout_timestamp_, this may move backwards. The next GetDecision passes it to the
  // decision logic.
  output_end_timestamp_ = t;

  // The recap's own sample and channel counts stay in locals, so the caller's counts remain those
  // of the block read from sync_buffer_.
  if (recap_enabled_ && recap_) {
    recap_->SetNetEqPlayTimeStamp(playout_timestamp_);
    int recap_spc = 0, recap_channels = 0;
    recap_->GetAudio(max_length, output, &recap_spc, &recap_channels);
    recap_->SetDecoderFrameLength(decoder_frame_length_);
  }
  // Leaving comfort noise allows the one-time level correction in GetDecision to happen again.
  if (!IsCngMode(last_mode_)) cng_level_raised_ = false;
  // A decoding error takes precedence over the operation's result, even though a complete block,
  // often a concealed one, has already been delivered.
  return decode_return != 0 ? decode_return : return_value;
}

// Ages and prunes the waiting packets, asks the decision logic for an operation, then adapts that
// choice to the audio still unplayed. Packets are extracted only if the final choice needs them,
// so success with an empty list is normal. A nonzero return means that no block can be formed, and
// the caller plays silence.
int NetEqImpl::GetDecision(Operations* operation, PacketList* packet_list, DtmfEvent* dtmf_event,
                           bool* play_dtmf) {
  *play_dtmf = false;
  *operation = kUndefined;
  // Waiting time is counted in calls, one per 10 ms block. ExtractPackets turns the count into
  // milliseconds.
  packet_buffer_->IncrementWaitingTimes(1);
  lbr_stream_->IncrementWaitingTimes(1);
  stats_->IncreaseCounter(output_size_samples_, fs_hz_);

  uint32_t end_timestamp = sync_buffer_->end_timestamp();
  // With a new codec pending, end_timestamp still belongs to the earlier timeline, and comparing
  // against it could throw away good packets.
  if (!new_codec_) {
    packet_buffer_->DiscardOldPackets(end_timestamp);
    lbr_stream_->DiscardOldPackets(end_timestamp);
  }
  const RTPHeader* header = packet_buffer_->NextRtpHeader();

  // Noise generated since the last decoded audio is not part of end_timestamp. The true position
  // in the stream is therefore end_timestamp plus this count, a sum used throughout the function.
  int generated = decision_logic_->generated_noise_samples();
  // Fill a gap of the main stream from the second, low-bit-rate stream.
  if (const RTPHeader* lbr_header = lbr_stream_->NextRtpHeader()) {
    const uint32_t due = end_timestamp + static_cast<uint32_t>(generated);
    // The second stream is used only when the main one has nothing at or before the due time, and
    // only on an exact match. With end_timestamp 8000 and 320 noise samples, 8320 is due; if the
    // main stream continues at 8640, a second-stream packet stamped 8320 fills the gap.
    if ((!header || IsNewerTimestamp(header->timestamp, due)) && lbr_header->timestamp == due) {
      int discarded = 0;
      if (Packet* packet = lbr_stream_->GetNextPacket(&discarded)) {
        // A flush removes the packets the timeline was built on, so the new-codec path has to
        // realign it.
        if (packet_buffer_->InsertPacket(packet) == PacketBuffer::kFlushed) new_codec_ = true;
      }
      // The insertion changes which packet comes next, so the earlier header is out of date.
      header = packet_buffer_->NextRtpHeader();
    }
  }

  const RTPHeader* last_header = packet_buffer_->LastRtpHeader();
  decision_logic_->set_last_packet_is_speech(
      last_header && !decoder_database_->IsComfortNoise(last_header->payloadType));

  if (header) {
    // Tells the concealment how far away the next packet is. A packet at 8800 with end_timestamp
    // 8000 and 320 noise samples is 480 samples ahead; -1 stands for no packet at all.
    expand_->set_samples_to_next_packet(
        static_cast<int32_t>(header->timestamp - end_timestamp - static_cast<uint32_t>(generated)));
    if (dtx_mode_ == kDtxModeSilencePackets) {
      decision_logic_->set_dtx_state(
          decoder_database_->IsRUVA(header->payloadType) &&
                  current_cng_rtp_payload_type_ == DecoderDatabase::kRtpPayloadTypeError
              ? 2
              : 1);
    }
  } else {
    expand_->set_samples_to_next_packet(-1);
  }

  if (!new_codec_ && (decision_logic_->cng_state() == DecisionLogic::kCngRfc3389On ||
                      (header && last_mode_ == kPlayedRfc3389Cng))) {
    // Comfort-noise packets whose time has passed are of no use.
    while (header && decoder_database_->IsComfortNoise(header->payloadType) &&
           (IsNewerOrEqual(end_timestamp, header->timestamp) ||
            IsNewerTimestamp(end_timestamp + static_cast<uint32_t>(generated), header->timestamp))) {
      // With end_timestamp 8000 and 160 samples of noise already generated, a noise packet at 8100
      // is dropped because 8160 has passed it. The header is fetched again each time, and the loop
      // ends at the first packet that is still due or is not comfort noise.
      packet_buffer_->DiscardNextPacket();
      packet_buffer_->DiscardOldPackets(end_timestamp);
      header = packet_buffer_->NextRtpHeader();
    }
  }

  // Playable samples beyond the overlap reserve. The value is signed because the buffer may hold
  // less than the reserve.
  const int samples_left =
      static_cast<int>(sync_buffer_->FutureLength()) - static_cast<int>(expand_->overlap_length());
  if (last_mode_ == kPlayedAccelerateSuccess || last_mode_ == kPlayedAccelerateLowEnergy ||
      last_mode_ == kPlayedPreemptiveExpandSuccess ||
      last_mode_ == kPlayedPreemptiveExpandLowEnergy) {
    // Removes the unplayed samples and the block just delivered from the memory set before the
    // last stretch: 480 with 80 left and a block of 160 becomes 240.
    decision_logic_->set_sample_memory(decision_logic_->sample_memory() -
                                       (samples_left + output_size_samples_));
  }
  // The event is looked up at the true stream position. An active tone does not fix the operation:
  // the decision logic sees the flag, and the tone can also be laid over another block.
  if (dtmf_buffer_->GetEvent(end_timestamp + static_cast<uint32_t>(generated), dtmf_event)) {
    *play_dtmf = true;
  }
  decision_logic_->set_output_end_timestamp(output_end_timestamp_);

  // Comfort noise is the moment to correct the delay, because lengthening or shortening silence is
  // hardly heard. Levels are in 1/256 of a frame. Lowering the noise count makes the next packet
  // seem further off, so noise lasts longer and the buffer fills; raising it does the opposite.
  if (IsCngMode(last_mode_)) {
    int low_limit = 0, high_limit = 0;
    delay_manager_->BufferLimits(&low_limit, &high_limit);
    const int target = delay_manager_->TargetLevel();
    const int level = buffer_level_filter_->filtered_current_level();
    const int room = target - level;
    if (!cng_level_raised_ && level < low_limit) {
      // With target 1280, level 512 and low limit 960, the smaller of 704 and 768 gives k = 2. Two
      // frames are taken off the noise count and the filtered level rises by 512, so that the
      // logic sees the correction at once.
      const int k = std::min(low_limit - level + 256, room) / 256;
      generated -= k * decoder_frame_length_;
      decision_logic_->set_generated_noise_samples(generated);
      buffer_level_filter_->inc_filtered_current_level(k * 256);
      cng_level_raised_ = true;
    } else if (room <= -769) {
      // Reached when the level is more than three frames above target, 768 being 3 * 256. One
      // frame of noise is skipped per call, and only if the next packet lies beyond this block
      // plus that frame, so the skip never jumps over audio that is due.
      const uint32_t next_due = end_timestamp + static_cast<uint32_t>(generated) +
                                static_cast<uint32_t>(output_size_samples_ + decoder_frame_length_);
      if (!header || IsNewerTimestamp(header->timestamp, next_due)) {
        generated += decoder_frame_length_;
        decision_logic_->set_generated_noise_samples(generated);
        buffer_level_filter_->inc_filtered_current_level(-256);
      }
    }
  }

  *operation = decision_logic_->GetDecision(*sync_buffer_, *expand_, decoder_frame_length_, header,
                                            last_mode_, *play_dtmf, &reset_decoder_);
  // Recorded before the rewrites below, so both show the decision logic's own choice.
  stats_->SetCurrOperation(*operation);
  last_operation_ = *operation;

  // Enough decoded audio is left for this block, so no packet is touched: with 180 future samples
  // and an overlap of 20, a block of 160 is covered. Merging and stretching are exempt because
  // they have to rework the signal even when playable audio remains.
  if (samples_left >= output_size_samples_ && *operation != kOpMerge &&
      *operation != kOpAccelerate && *operation != kOpPreemptiveExpand) {
    *operation = kOpNormal;
    return 0;
  }
  decision_logic_->ExpandDecision(*operation);

  // Realigns the timeline at the start of a stream or after a codec change. The new origin is the
  // next packet, or the tone event if only a tone is present. With neither there is nothing to
  // anchor to, and the call fails.
  if (new_codec_ || *operation == kUndefined) {
    if (!header && *play_dtmf) {
      timestamp_ = dtmf_event->timestamp;
    } else if (header) {
      timestamp_ = header->timestamp;
      if (*operation == kOpRfc3389Cng || *operation == kOpRfc3389CngNoPacket ||
          decoder_database_->IsComfortNoise(header->payloadType)) {
        *operation = kOpRfc3389Cng;
      } else {
        *operation = kOpNormal;
      }
    } else {
      LOG(LS_ERROR) << "GetDecision: Packet missing where it shouldn't.";
      return -1;
    }
    // The unsigned difference moves the end to the new origin even across a timestamp wrap. The
    // local copy must follow, because the gap computed before extraction would otherwise count the
    // jump as loss.
    sync_buffer_->IncreaseEndTimestamp(timestamp_ - end_timestamp);
    end_timestamp = timestamp_;
    new_codec_ = false;
    // Delay and level history describe the former timeline and would mislead the next decisions.
    decision_logic_->SoftReset();
    buffer_level_filter_->Reset();
    delay_manager_->Reset();
    stats_->ResetMcu();
  }

  int required_samples = output_size_samples_;
  // At 16 kHz these are 160, 320 and 480 samples, the thresholds for deciding whether a stretch
  // has enough signal.
  const int s10 = 80 * fs_mult_;
  const int s20 = 160 * fs_mult_;
  const int s30 = 240 * fs_mult_;
  // Read again because the soft reset above may have changed it.
  generated = decision_logic_->generated_noise_samples();
  switch (*operation) {
    case kOpExpand:
    case kOpRfc3389CngNoPacket:
    case kOpCodecInternalCng:
      timestamp_ = end_timestamp;
      return 0;
    case kOpDtmf:
      timestamp_ = end_timestamp;
      // Noise played before the tone is folded into the timeline first, since DoDtmf advances
      // end_timestamp only by its own block. Clearing the count keeps that noise from being added
      // twice.
      if (generated > 0 && last_mode_ != kPlayedDtmf) {
        sync_buffer_->IncreaseEndTimestamp(static_cast<uint32_t>(generated));
        timestamp_ += static_cast<uint32_t>(generated);
        decision_logic_->set_generated_noise_samples(0);
      }
      return 0;
    case kOpAccelerate:
      // Stretching works on 30 ms. If that much is already waiting, DoAccelerate can borrow all of
      // it from sync_buffer_ and no packet is needed.
      if (samples_left >= s30) {
        decision_logic_->set_sample_memory(samples_left);
        decision_logic_->set_prev_time_scale(true);
        return 0;
      }
      // One block is available and the next packet would bring 30 ms or more, so stretching waits
      // and the buffered audio plays as it is.
      if (samples_left >= s10 && decoder_frame_length_ >= s30) {
        *operation = kOpNormal;
        return 0;
      }
      // Short frames and little buffered audio: two blocks are requested at normal speed, which
      // builds up signal for a later stretch.
      if (samples_left < s20 && decoder_frame_length_ < s30) {
        required_samples = 2 * output_size_samples_;
        *operation = kOpNormal;
      }
      break;
    case kOpPreemptiveExpand:
      // Buffered audio suffices for stretching here. Decoding another packet would only shrink the
      // reserve that this operation is meant to build.
      if (samples_left >= s30 || (samples_left >= s10 && decoder_frame_length_ >= s30)) {
        decision_logic_->set_sample_memory(samples_left);
        decision_logic_->set_prev_time_scale(true);
        return 0;
      }
      if (samples_left < s20 && decoder_frame_length_ < s30) {
        required_samples = 2 * output_size_samples_;
      }
      break;
    case kOpMerge:
      // Merge needs enough new signal to find a matching position, but never less than one block.
      required_samples = std::max(merge_->RequiredFutureSamples(), required_samples);
      break;
    default:
      break;
  }

  int extracted_samples = 0;
  if (header && *operation != kOpAlternativePlc && *operation != kOpAlternativePlcIncreaseTimestamp &&
      *operation != kOpAudioRepetition && *operation != kOpAudioRepetitionIncreaseTimestamp) {
    const uint32_t next_ts = header->timestamp;
    // The end jumps to the packet's own timestamp, so samples appended by Decode carry the right
    // time whatever gap came before.
    sync_buffer_->IncreaseEndTimestamp(next_ts - end_timestamp);
    if (decision_logic_->cng_state() == DecisionLogic::kCngOff) {
      // The jump counts as loss only outside comfort noise, where a gap is an ordinary pause of
      // the sender.
      stats_->LostSamples(static_cast<int>(next_ts - end_timestamp));
    }
    if (*operation != kOpRfc3389Cng) decision_logic_->set_cng_state(DecisionLogic::kCngOff);
    // The skipped time is now contained in end_timestamp, so leaving the count in place would add
    // it twice.
    decision_logic_->set_generated_noise_samples(0);
    extracted_samples = ExtractPackets(required_samples, packet_list);
    if (extracted_samples < 0) {
      LOG(LS_WARNING) << "GetDecision: Failed to extract packets from buffer.";
      return kErrPacketBufferCorruption;
    }
  }
  if (*operation == kOpAccelerate || *operation == kOpPreemptiveExpand) {
    decision_logic_->set_sample_memory(samples_left + extracted_samples);
    decision_logic_->set_prev_time_scale(true);
    // Checked again with the extracted audio: at 16 kHz, 160 samples left plus 160 extracted make
    // 320, less than the 480 needed, so the block plays at normal speed.
    if (*operation == kOpAccelerate && samples_left + extracted_samples < s30) {
      *operation = kOpNormal;
    }
  }
  timestamp_ = end_timestamp;
  return 0;
}

// Moves consecutive packets of one payload type into packet_list, which then owns them, until they
// cover required_samples. The first packet is taken whatever its length. The result is the span
// per channel from the first timestamp to the end of the last packet, or -1 with an empty list on
// failure.
int NetEqImpl::ExtractPackets(int required_samples, PacketList* packet_list) {
  const RTPHeader* header = packet_buffer_->NextRtpHeader();
  if (!header) return -1;
  const uint32_t first_timestamp = header->timestamp;
  timestamp_ = first_timestamp;
  int extracted_samples = 0;
  bool first_packet = true;
  uint32_t prev_timestamp = 0;
  uint16_t prev_sequence_number = 0;
  uint8_t prev_payload_type = 0;
  while (true) {
    int discard_count = 0;
    Packet* packet = packet_buffer_->GetNextPacket(&discard_count);
    if (!packet) {
      Trace::Add(kTraceError, kTraceAudioCoding, -1,
                 "GetNextPacket should always be able to extract a packet here, discard_cnt %d",
                 discard_count);
      PacketBuffer::DeleteAllPackets(packet_list);
      return -1;
    }
    stats_->PacketsDiscarded(discard_count);
    // A packet that waited through three calls is stored as 30 ms.
    stats_->StoreWaitingTime(packet->waiting_time * 10);
    packet_list->push_back(packet);
    if (dtx_mode_ == kDtxModeSilencePackets) {
      stats_->InsertStatHeader(packet->header.sequenceNumber, packet->header.timestamp,
                               playout_timestamp_);
    }
    if (first_extracted_sequence_number_ == -1) {
      first_extracted_sequence_number_ = packet->header.sequenceNumber;
    }
    last_extracted_sequence_number_ = packet->header.sequenceNumber;
    if (first_packet) {
      first_packet = false;
      prev_timestamp = packet->header.timestamp;
      decoded_packet_timestamp_ = packet->header.timestamp;
      decoded_packet_sequence_number_ = FrameNumber(packet->header.timestamp);
      prev_payload_type = packet->header.payloadType;
    }
    prev_sequence_number = packet->header.sequenceNumber;

    int packet_duration = 0;
    AudioDecoder* decoder = decoder_database_->GetDecoder(packet->header.payloadType);
    if (decoder) {
      // A sync packet is decoded to one frame of silence, so its duration is the current frame
      // length rather than something read from the payload.
      if (packet->sync_packet) {
        packet_duration = decoder_frame_length_;
      } else if (packet->primary) {
        packet_duration = decoder->PacketDuration(packet->payload,
                                                  static_cast<size_t>(packet->payload_length));
      } else {
        packet_duration = decoder->PacketDurationRedundant(
            packet->payload, static_cast<size_t>(packet->payload_length));
      }
    } else {
      Trace::Add(kTraceWarning, kTraceAudioCoding, -1,
                 "Could not find a decoder for a packet about to be extracted, pl %d",
                 packet->header.payloadType);
    }
    // An unknown decoder or an unreadable duration counts as one frame, so the span still reflects
    // the packet's place in time.
    if (packet_duration <= 0) packet_duration = decoder_frame_length_;
    // The packets' distance from the first is a serial-number difference of
    // up to 2^31 samples: summed in 64 bits and held at the int range.
    const int64_t span = static_cast<int64_t>(static_cast<int32_t>(packet->header.timestamp - first_timestamp)) +
                         packet_duration;
    // With the first packet at 8000 and this one at 8160 lasting 160 samples, the result is 320.
    // It is measured from timestamps rather than summed, so overlapping packets are not counted
    // twice.
    extracted_samples = static_cast<int>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(span, INT32_MAX)));

    header = packet_buffer_->NextRtpHeader();
    // Decode chooses one decoder from the front packet for the whole list, so a different payload
    // type has to wait for the next call.
    if (!header || header->payloadType != prev_payload_type) break;
    // Frames split from one packet share its sequence number and lie one frame apart, hence the
    // second test. The cast in the first lets 0 follow 65535.
    const bool next_in_sequence =
        header->sequenceNumber == static_cast<uint16_t>(prev_sequence_number + 1) ||
        (header->sequenceNumber == prev_sequence_number &&
         header->timestamp - prev_timestamp == static_cast<uint32_t>(decoder_frame_length_));
    // A packet behind a gap stays in the buffer, so that the gap can be concealed before it is
    // played.
    if (!next_in_sequence) break;
    if (extracted_samples >= required_samples) break;
    timestamp_ = header->timestamp;
    prev_timestamp = header->timestamp;
  }
  return extracted_samples;
}

// Selects the decoder for the front packet, lets it catch up on lost frames, and decodes the list
// into decoded_buffer_. It also moves the end of sync_buffer_ forward by the decoded time,
// although the samples themselves are appended later by the caller. On decoder failure the
// operation becomes kOpExpand, so the block is concealed while the error is still returned.
int NetEqImpl::Decode(PacketList* packet_list, Operations* operation, int* decoded_length,
                      AudioDecoder::SpeechType* speech_type) {
  *speech_type = AudioDecoder::kSpeech;
  AudioDecoder* decoder = nullptr;
  // With no packets, or with comfort noise in front, decoder stays null and the active speech
  // decoder is left as it is.
  if (!packet_list->empty() &&
      !decoder_database_->IsComfortNoise(packet_list->front()->header.payloadType)) {
    const uint8_t payload_type = packet_list->front()->header.payloadType;
    decoder = decoder_database_->GetDecoder(payload_type);
    if (!decoder) {
      Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "GetDecoder error, payloadtype %d",
                 payload_type);
      PacketBuffer::DeleteAllPackets(packet_list);
      *decoded_length = 0;
      return kErrDecoderNotFound;
    }
    bool decoder_changed = false;
    decoder_database_->SetActiveDecoder(payload_type, &decoder_changed);
    if (decoder_changed) {
      const DecoderDatabase::DecoderInfo* info = decoder_database_->GetDecoderInfo(payload_type);
      if (!info) {
        Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "GetDecoderInfo error, payloadtype %d",
                   payload_type);
        PacketBuffer::DeleteAllPackets(packet_list);
        *decoded_length = 0;
        return kErrDecoderNotFound;
      }
      // The buffers must match the new format before any sample is decoded, since later steps
      // divide by their channel count.
      if (info->fs_hz != fs_hz_ || decoder->channels() != algorithm_buffer_->Channels()) {
        SetSampleRateAndChannels(info->fs_hz, decoder->channels());
      }
      // The new decoder's timeline begins at timestamp_, so all three positions restart there.
      // Sequence and timestamp of the last decoded packet are forgotten as well, because a gap
      // measured across two codecs would mean nothing to the new one.
      sync_buffer_->set_end_timestamp(timestamp_);
      playout_timestamp_ = timestamp_;
      output_end_timestamp_ = timestamp_;
      have_last_decoded_ = false;
    }
  }
  // A reset decoder has no past state to keep in step, so no frames are concealed for the gap
  // before its next packet.
  if (reset_decoder_) {
    have_last_decoded_ = false;
    if (decoder) decoder->Init();
    if (AudioDecoder* cng = decoder_database_->GetActiveCngDecoder()) cng->Init();
    reset_decoder_ = false;
  }
  *decoded_length = 0;
  // RFC 3389 packets stay in the list for DoRfc3389Cng. This return comes after the reset, so a
  // pending reset is carried out for noise blocks too.
  if (*operation == kOpRfc3389Cng) return 0;
  if (decoder && decoder->HasDecodePlc() && !packet_list->empty()) {
    // The decoder conceals each frame lost before this packet (once at
    // least on a merge), so that it decodes the packet with its state in
    // step; told of one frame only, it decodes the packet after a longer
    // gap a frame or more behind.
    int missed = FramesMissedBefore(packet_list->front()->header);
    if (*operation == kOpMerge) missed = std::max(missed, 1);
    // The concealed samples are not played: each call writes to the start of the buffer, and
    // DecodeLoop writes over them. Only the change in the decoder's state is wanted.
    for (int i = 0; i < missed; ++i) decoder->DecodePlc(1, decoded_buffer_.data());
  }
  int return_value = DecodeLoop(packet_list, operation, decoder, decoded_length, speech_type);
  // A negative length is how DecodeLoop signals a decoder failure. The timeline still advances by
  // one frame, because the packet's time is used up even though it gave no audio, and the
  // expansion chosen below fills it.
  if (*decoded_length < 0) {
    *decoded_length = 0;
    sync_buffer_->IncreaseEndTimestamp(static_cast<uint32_t>(decoder_frame_length_));
    const int decoder_error = decoder ? decoder->ErrorCode() : 0;
    if (decoder_error != 0) {
      decoder_error_code_ = decoder_error;
      return_value = kErrDecoder;
    } else {
      return_value = kErrOtherDecoder;
    }
    LOG(LS_WARNING) << "DecodeLoop failed: error_code=" << return_value
                    << ", packet_list->size()=" << packet_list->size();
    PacketBuffer::DeleteAllPackets(packet_list);
    *operation = kOpExpand;
  }
  // The length covers all channels, so 640 stereo samples advance the end by 320. Noise made by
  // the codec itself does not advance it, and after a failure the length is 0 and adds nothing.
  if (*speech_type != AudioDecoder::kComfortNoise) {
    sync_buffer_->IncreaseEndTimestamp(
        static_cast<uint32_t>(*decoded_length / static_cast<int>(sync_buffer_->Channels())));
  }
  return return_value;
}

// With packet 100 at 16000 decoded last and frames of 320, packet 104 at 17280 gives four steps by
// either measure and so three missed frames. After a DTX pause packet 101 may be stamped 20000,
// but the sequence step of 1 yields none. The sequence cast handles the wrap: from 65535 to 2 is a
// step of 3.
int NetEqImpl::FramesMissedBefore(const RTPHeader& header) const {
  if (!have_last_decoded_ || decoder_frame_length_ <= 0) return 0;
  const uint16_t by_sequence = static_cast<uint16_t>(header.sequenceNumber - last_decoded_sequence_);
  const uint32_t span = header.timestamp - last_decoded_timestamp_;
  // A span in the upper half of the range means the packet is older than the last one decoded, so
  // nothing was missed before it.
  if (by_sequence < 2 || span > 0x7FFFFFFFu) return 0;
  const uint32_t by_timestamp = span / static_cast<uint32_t>(decoder_frame_length_);
  if (by_timestamp < 2) return 0;
  // The smaller measure is taken, less one for the packet itself. Ten steps by both give nine,
  // which the limit reduces to five.
  const uint32_t missed = std::min<uint32_t>(by_sequence, by_timestamp) - 1;
  return static_cast<int>(std::min<uint32_t>(missed, kMaxConcealedFrames));
}

// Decodes packets one after another, each behind the samples of the previous one, and deletes each
// packet it takes. It stops at the first comfort-noise packet and leaves that in the list. A
// decoder failure is signalled by *decoded_length = -1 with a return of 0, so that Decode can
// choose the code; other errors are returned directly with the length gathered so far.
int NetEqImpl::DecodeLoop(PacketList* packet_list, Operations* operation, AudioDecoder* decoder,
                          int* decoded_length, AudioDecoder::SpeechType* speech_type) {
  (void)operation;
  const int buffer_length = static_cast<int>(decoded_buffer_.size());
  int aac_error = 0;
  while (!packet_list->empty() &&
         !decoder_database_->IsComfortNoise(packet_list->front()->header.payloadType)) {
    Packet* packet = packet_list->front();
    packet_list->pop_front();
    const int channels = decoder ? static_cast<int>(decoder->channels()) : 1;
    // Room for what this packet can produce, checked before the decoder
    // writes: its stated duration, or a whole decoded buffer per channel
    // (120 ms at 48 kHz) when the decoder cannot tell.
    int duration = 0;
    if (decoder && !packet->sync_packet) {
      duration = packet->primary
                     ? decoder->PacketDuration(packet->payload,
                                               static_cast<size_t>(packet->payload_length))
                     : decoder->PacketDurationRedundant(
                           packet->payload, static_cast<size_t>(packet->payload_length));
    } else if (packet->sync_packet) {
      duration = decoder_frame_length_;
    }
    // DecodeAac delivers a fixed block whatever the packet holds, so its size replaces the
    // decoder's estimate.
    if (IsAacPayloadType(packet->header.payloadType)) duration = AacBlockSize(packet->header.payloadType) / channels;
    // A duration of 960 samples with two channels needs 1920 places in the interleaved buffer.
    const int needed = duration > 0 ? duration * channels
                                    : static_cast<int>(kDecodedBufferPerChannel) * channels;
    if (!decoder || *decoded_length + needed > buffer_length) {
      delete packet;
      PacketBuffer::DeleteAllPackets(packet_list);
      if (!decoder) return kErrDecoderNotFound;
      Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "Decoded too much");
      return kErrDecodedTooMuch;
    }
    int16_t* destination = decoded_buffer_.data() + *decoded_length;
    int frame_length = 0;
    if (packet->sync_packet) {
      LOG(LS_VERBOSE) << "Decoding sync-packet: "
                      << " ts=" << packet->header.timestamp
                      << ", sn=" << packet->header.sequenceNumber
                      << ", pt=" << static_cast<int>(packet->header.payloadType)
                      << ", ssrc=" << packet->header.ssrc << ", len=" << packet->payload_length;
      // A sync packet carries no audio of its own, so a frame of silence holds its place in time.
      // The record of the last decoded packet is not touched, as the decoder never saw this one.
      frame_length = decoder_frame_length_ * channels;
      std::fill(destination, destination + frame_length, 0);
    } else if (packet->primary) {
      // Noted before decoding, so a packet that fails to decode still counts as reached and is not
      // concealed later as missing. Redundant packets leave this record alone.
      have_last_decoded_ = true;
      last_decoded_sequence_ = packet->header.sequenceNumber;
      last_decoded_timestamp_ = packet->header.timestamp;
      LOG(LS_VERBOSE) << "Decoding packet: ts=" << packet->header.timestamp
                      << ", sn=" << packet->header.sequenceNumber
                      << ", pt=" << static_cast<int>(packet->header.payloadType)
                      << ", ssrc=" << packet->header.ssrc << ", len=" << packet->payload_length;
      if (IsAacPayloadType(packet->header.payloadType)) {
        frame_length = DecodeAac(*packet, decoder, destination, speech_type);
      } else {
        frame_length = decoder->Decode(packet->payload, static_cast<size_t>(packet->payload_length),
                                       destination, speech_type);
        // An empty payload from which the decoder makes nothing becomes a frame of silence; a
        // length of 0 would add no time for it.
        if (frame_length == 0 && packet->payload_length == 0) {
          frame_length = decoder_frame_length_ * channels;
          std::fill(destination, destination + frame_length, 0);
        }
      }
    } else {
      LOG(LS_VERBOSE) << "Decoding packet (redundant):"
                      << " ts=" << packet->header.timestamp
                      << ", sn=" << packet->header.sequenceNumber
                      << ", pt=" << static_cast<int>(packet->header.payloadType)
                      << ", ssrc=" << packet->header.ssrc << ", len=" << packet->payload_length;
      frame_length = decoder->DecodeRedundant(
          packet->payload, static_cast<size_t>(packet->payload_length), destination, speech_type);
    }
    // Copied because the log lines below need it after the packet has been deleted.
    const int payload_length = packet->payload_length;
    delete packet;
    // An AAC failure does not end the loop, since DecodeAac has still supplied a block. The error
    // is kept and returned after the last packet, and the block plays without being turned into an
    // expansion.
    if (aac_decode_failed_) {
      aac_decode_failed_ = false;
      const int decoder_error = decoder->ErrorCode();
      if (decoder_error != 0) decoder_error_code_ = decoder_error;
      aac_error = decoder_error != 0 ? kErrDecoder : kErrOtherDecoder;
      LOG(LS_WARNING) << "AAC decode failed: error_code=" << decoder_error
                      << ", payload_length=" << payload_length;
    }
    frame_length = static_cast<int16_t>(frame_length);
    stats_->IncDecodedFrameNumber(frame_length > 0);
    if (frame_length > 0) {
      if (*decoded_length + frame_length > buffer_length) {
        // A decoder that wrote beyond its stated duration.
        Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "Decoded too much");
        PacketBuffer::DeleteAllPackets(packet_list);
        return kErrDecodedTooMuch;
      }
      *decoded_length += frame_length;
      // Learned per channel from real output, so 1920 stereo samples set a frame length of 960.
      // Later estimates of duration and loss depend on it.
      decoder_frame_length_ = frame_length / channels;
      LOG(LS_VERBOSE) << "Decoded " << frame_length << " samples (" << channels
                      << " channel(s) -> " << decoder_frame_length_ << " samples per channel)";
      stats_->SetPackSize(decoder_frame_length_);
    } else if (frame_length < 0) {
      LOG(LS_WARNING) << "Decode failed: decode_length=" << frame_length
                      << ", payload_length=" << payload_length;
      *decoded_length = -1;
      PacketBuffer::DeleteAllPackets(packet_list);
      return 0;
    }
  }
  return aac_error;
}

// Passes AAC output through a FIFO so that every packet yields exactly one block, even if the
// decoder returns less, holds data back or fails. The result is always the block size; a failure
// shows only in aac_decode_failed_.
int NetEqImpl::DecodeAac(const Packet& packet, AudioDecoder* decoder, int16_t* destination,
                         AudioDecoder::SpeechType* speech_type) {
  const int block = AacBlockSize(packet.header.payloadType);
  if (!aac_fifo_) {
    aac_fifo_.reset(new AudioFilePCMBuffer(kAacFifoCapacity));
    // Five blocks of silence give the FIFO a reserve. The first real audio comes out five blocks
    // later, and up to five missing blocks can be bridged before it runs dry.
    std::vector<int16_t> zeros(static_cast<size_t>(5 * block), 0);
    aac_fifo_->Push(zeros.data(), 5 * block);
  }
  // Room for the most a call may write, whatever the decoder claims.
  std::vector<int16_t> temp(static_cast<size_t>(block) * 2, 0);
  // Samples the decoder still holds from earlier are queued before this packet's output, which
  // keeps them in playing order.
  if (decoder->ExtraCacheDataAvailable()) {
    const int n = decoder->GetExtraCacheDataPointer(temp.data());
    if (n > 0) aac_fifo_->Push(temp.data(), std::min(n, block));
  }
  // A shorter payload is not given to the decoder. Nothing is queued for it, yet a block is still
  // taken out below, so the reserve shrinks by one.
  if (packet.payload_length >= 2) {
    const int n = decoder->Decode(packet.payload, static_cast<size_t>(packet.payload_length),
                                  temp.data(), speech_type);
    if (n < 0) {
      // The failure is reported; the block's place in the sequence is kept
      // with silence rather than a replay of the previous frame.
      aac_decode_failed_ = true;
      std::fill(temp.begin(), temp.begin() + block, 0);
      aac_fifo_->Push(temp.data(), block);
    } else {
      aac_fifo_->Push(temp.data(), std::min(n, block));
    }
  }
  // With less than a block queued, silence is returned and the remainder dropped, so later blocks
  // do not begin with a stale fragment.
  if (aac_fifo_->dataAvailable(block)) {
    aac_fifo_->Pop(destination, block);
  } else {
    std::fill(destination, destination + block, 0);
    aac_fifo_->Reset();
  }
  return block;
}

// Passes decoded audio on through Normal, which receives last_mode_ before it is updated, so that
// it knows what the new samples have to join. An empty input is usual when sync_buffer_ alone
// covers the block.
void NetEqImpl::DoNormal(const int16_t* decoded_buffer, size_t decoded_length,
                         AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  normal_->Process(decoded_buffer, decoded_length, last_mode_, mute_factor_array_.data(),
                   algorithm_buffer_.get());
  // With no new samples the audio being played still comes from the earlier operation, so its mode
  // is kept.
  if (decoded_length != 0) last_mode_ = kPlayedNormal;
  if (speech_type == AudioDecoder::kComfortNoise ||
      (decoded_length == 0 && last_mode_ == kPlayedCodecInternalCng)) {
    last_mode_ = kPlayedCodecInternalCng;
  }
  // Without an active event the generator is reset, so the next tone initialises it with its own
  // event number and volume.
  if (!play_dtmf) dtmf_tone_generator_->Reset();
}

// Joins new audio to a preceding expansion. Merge may return more or fewer samples than were
// decoded, and the difference is booked as expansion: 320 decoded and 400 returned per channel
// count as 80 more.
void NetEqImpl::DoMerge(int16_t* decoded_buffer, size_t decoded_length,
                        AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  const size_t channels = algorithm_buffer_->Channels();
  const int new_length =
      merge_->Process(decoded_buffer, decoded_length, mute_factor_array_.data(),
                      algorithm_buffer_.get());
  const int expand_length_correction = new_length - static_cast<int>(decoded_length / channels);
  // A mute factor of 0 means that the concealment had faded out completely, so its samples count
  // as noise rather than voice. It has to be read before expand_ is reset below.
  if (expand_->MuteFactor(0) == 0) {
    stats_->ExpandedNoiseSamples(expand_length_correction);
  } else {
    stats_->ExpandedVoiceSamples(expand_length_correction);
  }
  last_mode_ = speech_type == AudioDecoder::kComfortNoise ? kPlayedCodecInternalCng : kPlayedMerge;
  expand_->Reset();
  if (!play_dtmf) dtmf_tone_generator_->Reset();
}

// Generates concealment until a full block lies beyond the overlap reserve. With nothing left and
// pieces of 100 samples, a block of 160 takes two rounds. Each piece goes to sync_buffer_ at once,
// because the loop condition measures it there, and the cleared algorithm_buffer_ then gives the
// caller nothing to append twice.
int NetEqImpl::DoExpand(bool play_dtmf) {
  while (static_cast<int>(sync_buffer_->FutureLength()) -
             static_cast<int>(expand_->overlap_length()) <
         output_size_samples_) {
    algorithm_buffer_->Clear();
    const int return_value = expand_->Process(algorithm_buffer_.get());
    const size_t length = algorithm_buffer_->Size();
    // Noise is mixed in before the piece is appended, while it can still be blended with the end
    // of sync_buffer_.
    local_cng_->AddCN(length, expand_->overlap_length(), algorithm_buffer_.get(),
                      sync_buffer_.get());
    if (expand_->MuteFactor(0) == 0) {
      stats_->ExpandedNoiseSamples(static_cast<int>(length));
    } else {
      stats_->ExpandedVoiceSamples(static_cast<int>(length));
    }
    last_mode_ = kPlayedExpand;
    if (return_value < 0) return return_value;
    if (length == 0) break;  // nothing more can come; avoid spinning
    sync_buffer_->PushBack(*algorithm_buffer_);
    algorithm_buffer_->Clear();
  }
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  return 0;
}

// Shortens the audio to reduce delay. In silence a frame is simply cut down; otherwise Accelerate
// removes a stretch of signal from a 30 ms window. expand_ is reset at the end, since concealment
// must not continue from samples that have been altered.
int NetEqImpl::DoAccelerate(int16_t* decoded_buffer, size_t decoded_length,
                            AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  const size_t channels = algorithm_buffer_->Channels();
  size_t per_channel = decoded_length / channels;
  const size_t overlap = expand_->overlap_length();
  int error = 0;
  if (vad_->silence_mode() == PostDecodeVad::kNoSpeech &&
      per_channel >= static_cast<size_t>(decoder_frame_length_)) {
    // Silence: keep a short piece and cross-fade the frame's end into it.
    const int wanted = output_size_samples_ + static_cast<int>(overlap) -
                       static_cast<int>(sync_buffer_->FutureLength());
    // With a block of 160, overlap 10, 50 future samples and fs_mult_ 2, wanted is 120, above the
    // minimum of 40. A frame of 320 keeps 120 samples and loses 200. The upper bound keeps the
    // tail's start inside the frame.
    const size_t keep = std::min(static_cast<size_t>(std::max(wanted, 20 * fs_mult_)), per_channel);
    AudioMultiVector tail(channels);
    tail.PushBackInterleaved(decoded_buffer + (per_channel - keep) * channels, keep * channels);
    algorithm_buffer_->PushBackInterleaved(decoded_buffer, keep * channels);
    // Fading from the frame's start to its end makes the result finish on the original last
    // samples, so the next frame joins without a step.
    algorithm_buffer_->CrossFade(tail, keep);
    stats_->AcceleratedSamples(static_cast<int>(per_channel - keep));
    last_mode_ = kPlayedAccelerateLowEnergy;
  } else {
    const size_t required = 240 * static_cast<size_t>(fs_mult_);
    size_t borrowed = 0;
    // A frame that is too short is extended backwards with samples from the end of sync_buffer_.
    // At 16 kHz a frame of 320 borrows 160 to reach 480. The old and new ranges overlap, hence
    // memmove, and the shift must come before the gap in front is filled.
    if (per_channel < required) {
      borrowed = required - per_channel;
      std::memmove(decoded_buffer + borrowed * channels, decoded_buffer,
                   decoded_length * sizeof(int16_t));
      sync_buffer_->ReadInterleavedFromEnd(borrowed, decoded_buffer);
      decoded_length = required * channels;
      per_channel = required;
    }
    accelerate_->SetCorrelationThreshold(14746);
    int16_t removed = 0;
    const Accelerate::ReturnCodes result =
        accelerate_->Process(decoded_buffer, decoded_length, algorithm_buffer_.get(), &removed);
    stats_->AcceleratedSamples(removed);
    switch (result) {
      case Accelerate::kSuccess: last_mode_ = kPlayedAccelerateSuccess; break;
      case Accelerate::kSuccessLowEnergy: last_mode_ = kPlayedAccelerateLowEnergy; break;
      case Accelerate::kNoStretch: last_mode_ = kPlayedAccelerateFail; break;
      case Accelerate::kError:
        // The input went through unchanged; it plays and the failure is reported.
        last_mode_ = kPlayedAccelerateFail;
        error = kErrAccelerate;
        break;
    }
    if (borrowed > 0) {
      const size_t length = algorithm_buffer_->Size();
      // The whole result fits into the borrowed stretch, so it is written back and nothing remains
      // to append. With 480 borrowed and 320 returned, 160 zeros are added at the front of the
      // buffer to make up the difference.
      if (length < borrowed) {
        sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, sync_buffer_->Size() - borrowed);
        sync_buffer_->PushFrontZeros(borrowed - length);
        algorithm_buffer_->PopFront(length);
      } else {
        // The borrowed samples are still in sync_buffer_, so their processed form replaces them in
        // place. With 160 borrowed and 400 returned, the first 160 are written back and the other
        // 240 are appended by the caller.
        sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, borrowed, sync_buffer_->Size() - borrowed);
        algorithm_buffer_->PopFront(borrowed);
      }
    }
  }
  // Noise produced by the codec overrides the stretching result, so the next decision treats the
  // stream as being in comfort noise.
  if (speech_type == AudioDecoder::kComfortNoise) last_mode_ = kPlayedCodecInternalCng;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  expand_->Reset();
  return error;
}

// Lengthens the audio to build up delay. In mono silence with a clear shortage it inserts whole
// blocks of local noise, and otherwise it lets PreemptiveExpand repeat part of the signal. The
// noise branch only reads decoded_buffer, so if the generator fails, the ordinary stretch can
// still work on the same frame.
int NetEqImpl::DoPreemptiveExpand(int16_t* decoded_buffer, size_t decoded_length,
                                  AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  const size_t channels = algorithm_buffer_->Channels();
  int low_limit = 0, high_limit = 0;
  delay_manager_->BufferLimits(&low_limit, &high_limit);
  const int level = buffer_level_filter_->filtered_current_level();
  // Missing frames, from levels in 1/256 of a frame. Target 1280, low limit 960 and level 512 give
  // the smaller of 768 and 704, which is two whole frames; a level above target gives 0.
  const int shortfall =
      std::max(0, std::min(delay_manager_->TargetLevel() - level, low_limit - level + 256)) / 256;
  const size_t per_channel = decoded_length / channels;
  int error = 0;
  bool stretched_by_noise = false;
  if (!IsAacPayloadType(current_rtp_payload_type_) && vad_->silence_mode() > 0 &&
      shortfall >= 2 && per_channel > 80 && channels == 1) {
    const size_t m = std::min(decoded_length, static_cast<size_t>(20 * fs_mult_));
    // With two missing frames of 320, a fade of 40 and blocks of 160, 680 / 160 gives four blocks.
    // The fade is included because those samples are shared with the frame, leaving a gain of 4 *
    // 160 - 40 = 600.
    const int frames =
        (std::min(shortfall, 2) * decoder_frame_length_ + static_cast<int>(m)) / output_size_samples_;
    local_cng_->Reset();
    bool failed = false;
    for (int i = 0; i < frames && !failed; ++i) {
      const size_t overlap = std::min(sync_buffer_->FutureLength(), static_cast<size_t>(20 * fs_mult_));
      if (local_cng_->GenerateCN(static_cast<size_t>(output_size_samples_), overlap,
                                 algorithm_buffer_.get(), sync_buffer_.get()) != 0) {
        failed = true;
      }
      // Appended inside the loop because the next round blends its noise into the end of the
      // buffer.
      sync_buffer_->PushBack(*algorithm_buffer_);
      algorithm_buffer_->Clear();
    }
    if (!failed) {
      AudioMultiVector frame(channels);
      frame.PushBackInterleaved(decoded_buffer, decoded_length);
      // Cross-fade the frame's start into the end of the noise, append the rest.
      AudioMultiVector head(channels);
      head.PushBackInterleaved(decoded_buffer, m);
      const size_t sync_size = sync_buffer_->Size();
      AudioMultiVector tail(channels);
      // The last m samples of noise fade into the first m of the frame and are replaced in place.
      // The frame's remainder is then appended from offset m, so its start is not played twice.
      tail.PushBackFromIndex(*sync_buffer_, sync_size - m);
      tail.CrossFade(head, m);
      sync_buffer_->ReplaceAtIndex(tail, m, sync_size - m);
      algorithm_buffer_->PushBackInterleaved(decoded_buffer + m, decoded_length - m);
      stats_->PreemptiveExpandedSamples(frames * output_size_samples_ - static_cast<int>(m));
      last_mode_ = kPlayedPreemptiveExpandLowEnergy;
      stretched_by_noise = true;
    }
  }
  if (!stretched_by_noise) {
    const size_t required = 240 * static_cast<size_t>(fs_mult_);
    size_t borrowed = 0;
    size_t old_data = 0;
    size_t length = decoded_length;
    if (per_channel < required) {
      borrowed = required - per_channel;
      std::memmove(decoded_buffer + borrowed * channels, decoded_buffer,
                   decoded_length * sizeof(int16_t));
      sync_buffer_->ReadInterleavedFromEnd(borrowed, decoded_buffer);
      length = required * channels;
      const size_t future = sync_buffer_->FutureLength();
      // Borrowed samples beyond the unplayed ones have already been heard. With 160 borrowed and
      // 100 in the future, old_data is 60, which tells the stretch how much of its input belongs
      // to the past.
      old_data = borrowed > future ? borrowed - future : 0;
    }
    int16_t added = 0;
    const PreemptiveExpand::ReturnCodes result = preemptive_expand_->Process(
        decoded_buffer, length, old_data, algorithm_buffer_.get(), &added);
    stats_->PreemptiveExpandedSamples(added);
    switch (result) {
      case PreemptiveExpand::kSuccess: last_mode_ = kPlayedPreemptiveExpandSuccess; break;
      case PreemptiveExpand::kSuccessLowEnergy: last_mode_ = kPlayedPreemptiveExpandLowEnergy; break;
      case PreemptiveExpand::kNoStretch: last_mode_ = kPlayedPreemptiveExpandFail; break;
      case PreemptiveExpand::kError:
        // The input went through unchanged; it plays and the failure is reported.
        last_mode_ = kPlayedPreemptiveExpandFail;
        error = kErrPreemptiveExpand;
        break;
    }
    if (borrowed > 0) {
      // The processed form of the borrowed samples takes their former place, and only what follows
      // is left for the caller to append.
      sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, borrowed, sync_buffer_->Size() - borrowed);
      algorithm_buffer_->PopFront(borrowed);
    }
  }
  if (speech_type == AudioDecoder::kComfortNoise) last_mode_ = kPlayedCodecInternalCng;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  expand_->Reset();
  return error;
}

// Produces one block of comfort noise. A packet in front updates the noise parameters first; with
// an empty list the noise continues with the current ones. Only the front packet is used, and the
// caller deletes the others.
int NetEqImpl::DoRfc3389Cng(PacketList* packet_list, bool play_dtmf) {
  if (!packet_list->empty()) {
    if (packet_list->size() > 1) {
      Trace::Add(kTraceError, kTraceVoice, 0, "%s packet_list size(%d)", "DoRfc3389Cng",
                 static_cast<int>(packet_list->size()));
      for (const Packet* p : *packet_list) {
        Trace::Add(kTraceError, kTraceVoice, 0, "%s payloadtype(%d)", "DoRfc3389Cng",
                   p->header.payloadType);
      }
    }
    Packet* packet = packet_list->front();
    packet_list->pop_front();
    if (!decoder_database_->IsComfortNoise(packet->header.payloadType)) {
      Trace::Add(kTraceWarning, kTraceVoice, 0, "%s payloadtype(%d) not supported", "DoRfc3389Cng",
                 packet->header.payloadType);
      // A packet of another type is relabelled with the noise type registered for the current rate
      // before its payload is read, for example that of kDecoderCNGwb at 16000 Hz. At a rate
      // outside the four cases the type stays as it was.
      NetEqDecoder cng_codec = kDecoderArbitrary;
      switch (fs_hz_) {
        case 8000: cng_codec = kDecoderCNGnb; break;
        case 16000: cng_codec = kDecoderCNGwb; break;
        case 32000: cng_codec = kDecoderCNGswb32kHz; break;
        case 48000: cng_codec = kDecoderCNGswb48kHz; break;
      }
      if (cng_codec != kDecoderArbitrary) {
        packet->header.payloadType = decoder_database_->GetRtpPayloadType(cng_codec);
      }
      Trace::Add(kTraceWarning, kTraceVoice, 0, "%s payloadtype(%d) corrected, fs %u",
                 "DoRfc3389Cng", packet->header.payloadType, static_cast<unsigned>(fs_hz_));
    }
    if (packet->payload_length == 0) {
      // An empty frame (DTX) carries no new noise parameters: keep the
      // current ones instead of failing the block.
      delete packet;
    } else if (comfort_noise_->UpdateParameters(packet) == ComfortNoise::kInternalError) {
      LOG(LS_WARNING) << "UpdateParameters failed";
      algorithm_buffer_->Zeros(static_cast<size_t>(output_size_samples_));
      const int code = comfort_noise_->internal_error_code();
      // Negative in both cases, so that GetAudioInternal stops and plays silence instead of
      // treating the block as usable.
      return code > 0 ? -code : -kErrComfortNoise;
    }
  }
  const size_t overlap = expand_->overlap_length();
  // The generator blends its start into the last overlap samples, so these must exist. Moving the
  // read position breaks the continuity of earlier noise, and local_cng_ therefore starts afresh.
  if (sync_buffer_->FutureLength() < overlap) {
    sync_buffer_->AssertSize(overlap);
    sync_buffer_->set_next_index(sync_buffer_->Size() - overlap);
    local_cng_->Reset();
  }
  local_cng_->GenerateCN(static_cast<size_t>(output_size_samples_), overlap, algorithm_buffer_.get(),
                         sync_buffer_.get());
  if (algorithm_buffer_->Size() < static_cast<size_t>(output_size_samples_)) {
    // The generator had nothing to give: keep the block length with silence.
    algorithm_buffer_->AssertSize(static_cast<size_t>(output_size_samples_));
  }
  // Concealment after this block must start from the noise just made, not from speech analysed
  // before it.
  expand_->Reset();
  last_mode_ = kPlayedRfc3389Cng;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  return 0;
}

// Asks the active decoder for its own noise by decoding an empty payload. No packet is involved,
// so the result goes to the scratch buffer. A failure or an impossible length is treated as no
// samples, and Normal still runs with the previous mode so that it can handle the transition.
void NetEqImpl::DoCodecInternalCng() {
  int length = 0;
  if (AudioDecoder* decoder = decoder_database_->GetActiveDecoder()) {
    AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
    length = decoder->Decode(nullptr, 0, scratch_buffer_.data(), &speech_type);
    if (length < 0 || length > static_cast<int>(scratch_buffer_.size())) length = 0;
  }
  normal_->Process(scratch_buffer_.data(), static_cast<size_t>(length), last_mode_,
                   mute_factor_array_.data(), algorithm_buffer_.get());
  last_mode_ = kPlayedCodecInternalCng;
  expand_->Reset();
}

// Fills the block with a pure tone. The generator is initialised only at the start of an event, so
// consecutive blocks continue the same tone. On failure the negative result makes the caller play
// silence.
int NetEqImpl::DoDtmf(const DtmfEvent& dtmf_event, bool* play_dtmf) {
  int result = 0;
  if (!dtmf_tone_generator_->initialized()) {
    result = dtmf_tone_generator_->Init(fs_hz_, dtmf_event.event_no, dtmf_event.volume);
  }
  if (result == 0) result = dtmf_tone_generator_->Generate(output_size_samples_, algorithm_buffer_.get());
  if (result < 0) {
    algorithm_buffer_->Clear();
    algorithm_buffer_->Zeros(static_cast<size_t>(output_size_samples_));
    return result;
  }
  // No packet will account for this time, so the timeline is advanced here by the block.
  sync_buffer_->IncreaseEndTimestamp(static_cast<uint32_t>(output_size_samples_));
  expand_->Reset();
  last_mode_ = kPlayedDtmf;
  *play_dtmf = false;
  return 0;
}

// Fills a loss with one concealed frame from the decoder or, if it has no concealment, with a
// block of zeros that is counted in the statistics. last_mode_ is left as it was, so the next
// decision sees the mode from before the loss.
void NetEqImpl::DoAlternativePlc(bool increase_timestamp) {
  AudioDecoder* decoder = decoder_database_->GetActiveDecoder();
  int length = 0;
  if (decoder && decoder->HasDecodePlc()) {
    length = decoder->DecodePlc(1, scratch_buffer_.data());
    if (length > 0 && length <= static_cast<int>(scratch_buffer_.size())) {
      algorithm_buffer_->PushBackInterleaved(scratch_buffer_.data(), static_cast<size_t>(length));
    } else {
      length = 0;
    }
  } else {
    length = output_size_samples_;
    algorithm_buffer_->Zeros(static_cast<size_t>(length));
    stats_->AddZeros(length);
  }
  // The caller chooses whether the filled time counts as stream time. If not, the next packet is
  // still expected at the old position.
  if (increase_timestamp) sync_buffer_->IncreaseEndTimestamp(static_cast<uint32_t>(length));
  expand_->Reset();
}

// Plays the newest block of sync_buffer_ once more, so the buffer must hold at least
// output_size_samples_. As in DoAlternativePlc, last_mode_ is kept and the timeline moves only on
// request.
void NetEqImpl::DoAudioRepetition(bool increase_timestamp) {
  if (increase_timestamp) {
    sync_buffer_->IncreaseEndTimestamp(static_cast<uint32_t>(output_size_samples_));
  }
  algorithm_buffer_->PushBackFromIndex(*sync_buffer_,
                                       sync_buffer_->Size() - static_cast<size_t>(output_size_samples_));
  expand_->Reset();
}

// Writes a tone into an output block that has already been read, sharing the generator with
// DoDtmf, so a tone can carry on from one into the other. A null output still advances the
// generator.
int NetEqImpl::DtmfOverdub(const DtmfEvent& dtmf_event, size_t num_channels,
                           int16_t* output) const {
  size_t start = 0;
  size_t length = static_cast<size_t>(output_size_samples_);
  // Samples before dtmf_index already contain tone and are skipped. With dtmf_index 500,
  // next_index 420 and a block of 160, writing starts at 80 and covers 80. An index a whole block
  // or more ahead leaves nothing to write.
  if (sync_buffer_->dtmf_index() > sync_buffer_->next_index()) {
    start = std::min(sync_buffer_->dtmf_index() - sync_buffer_->next_index(),
                     static_cast<size_t>(output_size_samples_));
    length = static_cast<size_t>(output_size_samples_) - start;
  }
  AudioMultiVector tone(num_channels);
  int result = 0;
  if (!dtmf_tone_generator_->initialized()) {
    result = dtmf_tone_generator_->Init(fs_hz_, dtmf_event.event_no, dtmf_event.volume);
  }
  if (result == 0) result = dtmf_tone_generator_->Generate(static_cast<int>(length), &tone);
  if (result >= 0 && output) {
    tone.ReadInterleaved(std::min(length, tone.Size()), output + start * num_channels);
  }
  // A successful Generate may return a positive value, which the caller would pass on as an error,
  // so it becomes 0.
  return result < 0 ? result : 0;
}

}  // namespace KovraRTC
