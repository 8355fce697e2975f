// The capture and send path: every 10 ms block from the device is turned
// into a record frame at the send codec's rate, processed, offered to the
// raw-audio observer and the recorders, encoded, and each coded frame packed
// into the audio payload and handed to the registered ChETransport.
#include <cstring>

#include "media/audio_coding/audio_coding_module.h"
#include "media/audio_device/audio_device.h"
#include "media/audio_common/audio_frame_operations.h"
#include "media/audio_engine/raw_audio/raw_audio_handler.h"
#include "media/audio_engine/voice_engine/audio_payload.h"
#include "media/audio_engine/voice_engine/ch_e_base_impl.h"
#include "media/audio_engine/voice_engine/api/ch_e_network.h"
#include "media/audio_engine/voice_engine/che_file_recorder.h"
#include "media/audio_engine/voice_engine/che_neteq.h"
#include "media/audio_engine/voice_engine/engine_event_data.h"
#include "media/audio_engine/voice_engine/output_mixer.h"
#include "media/audio_engine/voice_engine/packet_assembler.h"
#include "media/audio_processing/additions/exception_detection.h"
#include "media/audio_processing/aec/aec_core.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/audio_processing.h"
#include "media/audio_processing/level_estimator.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/logging.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// Carries one captured block through record_frame_, the state its steps share.
// RecordedDataIsAvailable runs near-end processing, the raw observer, file input and the recorders
// in an order set by the profile switches, then EncodeAndSend gives the frame to the ACM. SendData
// takes coded frames, writes the header that ReceivedRawPacket reads, and sends them singly,
// redundantly or through a PacketAssembler. callback_critsect_ guards the transport, the packing
// settings and the send buffer, while the event fields are atomics that both audio paths write.
std::atomic<int32_t>* EventFields() { return kovra::media::EngineEventFields(); }

// A failed near-end step hands back this value; the device must not take it
// as a microphone volume.
const uint32_t kProcessingFailed = 0xFFFFFFFF;

}  // namespace

// Entry point for a captured block. A new_mic_level of 0 asks for no volume change. Failures in
// processing or encoding are not passed on: the result is 0 on every path.
int32_t ChEBaseImpl::RecordedDataIsAvailable(const void* audio_samples, uint32_t samples,
                                             uint8_t /*bytes_per_sample*/, uint8_t channels,
                                             uint32_t samples_per_sec, uint32_t total_delay_ms,
                                             int32_t clock_drift, uint32_t current_mic_level,
                                             bool /*key_pressed*/, uint32_t& new_mic_level) {
  // An audience member sends nothing, so the block ends here before any counter moves;
  // NeedMorePlayData supplies silence to the call recorder instead.
  if (kovra::profile::GetAudioEngineBooleanValue("audienceMode", false)) return 0;
  const bool external_device = kovra::profile::GetAudioEngineBooleanValue("useAudioExternalDevice", false);
  const bool external_to_apm = kovra::profile::GetAudioEngineBooleanValue("externalToApm", false);
  const bool raw_observer = kovra::media::ExternalAudioFrameObserver != nullptr;

  const int16_t* input = static_cast<const int16_t*>(audio_samples);
  uint32_t input_samples = samples;
  uint8_t input_channels = channels;
  uint32_t input_rate = samples_per_sec;

  // The samples come from outside the device, so the frame is described here rather than by
  // GenerateRecordFrame, which may be skipped below.
  if (external_device) {
    new_mic_level = 0;
    record_frame_.id_ = instance_id_;
    record_frame_.timestamp_ = 0xFFFFFFFF;
    record_frame_.speech_type_ = AudioFrame::kNormalSpeech;
    record_frame_.vad_activity_ = AudioFrame::kVadUnknown;
    // A rate of -1 means no raw format was set, and the device's own format is used. Otherwise a
    // block is a hundredth of a second: 48000 gives 480 samples and 22050 gives 220, rounded down.
    if (raw_capture_handler_ != nullptr && raw_capture_handler_->sample_rate != -1) {
      record_frame_.samples_per_channel_ = raw_capture_handler_->sample_rate / 100;
      record_frame_.sample_rate_hz_ = raw_capture_handler_->sample_rate;
      record_frame_.num_channels_ = raw_capture_handler_->channels;
    } else {
      // The channel test avoids a division by zero; the resulting empty frame is turned away by
      // EncodeAndSend.
      record_frame_.samples_per_channel_ = channels > 0 ? static_cast<int>(samples / channels) : 0;
      record_frame_.sample_rate_hz_ = static_cast<int>(samples_per_sec);
      record_frame_.num_channels_ = channels;
    }
  }

  // Here the observer works ahead of the near-end processing, and what it leaves in record_frame_
  // becomes the input of that processing. A true result from RawCaptureStep ends the block before
  // encoding.
  if (external_to_apm && raw_observer) {
    if (raw_capture_handler_ == nullptr) raw_capture_handler_.reset(new RawAudioHandler());
    if (RawCaptureStep()) return 0;
    input = record_frame_.data_;
    input_samples = static_cast<uint32_t>(record_frame_.samples_per_channel_);
    input_channels = static_cast<uint8_t>(record_frame_.num_channels_);
    input_rate = static_cast<uint32_t>(record_frame_.sample_rate_hz_);
  }

  // Processing is skipped in one case only: an external device whose audio is not meant for the
  // APM. The frame labels set above then remain in force.
  if (!external_device || external_to_apm) {
    const uint32_t level = ProcessNearendDataWithAPM(input, input_samples, input_channels, input_rate,
                                                     total_delay_ms, clock_drift, current_mic_level);
    // A failed step keeps the device's volume rather than handing on -1.
    new_mic_level = level == kProcessingFailed ? 0 : level;
  }

  // File input comes after the processing, so what it writes into the frame does not pass through
  // echo cancellation or gain control. The observer below, the recorders and the encoder do see
  // it.
  if (file_recorder_->FileInputActive()) {
    file_recorder_->ReadSamplesFromFile(record_frame_.num_channels_, record_frame_.sample_rate_hz_,
                                        record_frame_.data_, AudioFrame::kMaxDataSizeSamples);
  }

  // The other position for the observer, after processing. The two conditions exclude each other,
  // so a block meets the observer at most once.
  if (raw_observer && !external_to_apm) {
    if (raw_capture_handler_ == nullptr) raw_capture_handler_.reset(new RawAudioHandler());
    if (RawCaptureStep()) return 0;
  }

  // Recording comes after the observer step, so changes the observer made are in the recording and
  // a block it ended is not.
  if (file_recorder_->HasCallRecorder() || file_recorder_->HasNearEndRecorder()) {
    file_recorder_->PushToNearendBuffer(record_frame_.data_, record_frame_.samples_per_channel_,
                                        record_frame_.num_channels_);
  }

  const int64_t start_ms = clock_->TimeInMilliseconds();
  EncodeAndSend();
  total_encode_ms_ += clock_->TimeInMilliseconds() - start_ms;
  EventFields()[kovra::media::kEventEncodeMs] = static_cast<int32_t>(total_encode_ms_);
  // Blocks that returned early are not counted, and HealthChecks takes its schedule from this
  // counter.
  ++capture_callbacks_;
  return 0;
}

// True tells the caller to drop the block, false to carry on. Without an observer or handler the
// block carries on, while an unsupported format drops it.
bool ChEBaseImpl::RawCaptureStep() {
  kovra::media::IAudioFrameObserver* observer = kovra::media::ExternalAudioFrameObserver;
  if (observer == nullptr || raw_capture_handler_ == nullptr) return false;
  if (!raw_capture_handler_->CheckRawAudioDataFormat(record_frame_)) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "The required raw format is not supported, required samples = %d",
               raw_capture_handler_->samples_per_call);
    return true;
  }
  kovra::media::IAudioFrameObserver::AudioFrame observer_frame;
  switch (raw_capture_handler_->mode) {
    case RawAudioHandler::kRead:
      return raw_capture_handler_->ProcessRawAudioDataRead(observer_frame, record_frame_, true);
    case RawAudioHandler::kWrite:
      return raw_capture_handler_->ProcessRawAudioDataWrite(observer_frame, record_frame_, true);
    default:
      return raw_capture_handler_->ProcessRawAudioDataReadWrite(observer_frame, record_frame_, true);
  }
}

// Returns the microphone volume to set, on the device's scale, 0 for no change, or
// kProcessingFailed when no record frame could be made. The frame it leaves in record_frame_ is
// already processed.
uint32_t ChEBaseImpl::ProcessNearendDataWithAPM(const int16_t* samples, uint32_t samples_per_channel,
                                                uint8_t channels, uint32_t sample_rate, uint32_t total_delay_ms,
                                                int32_t clock_drift, uint32_t current_mic_level) {
  AudioProcessing* apm = near_apm_.get();
  // 1. The microphone level on the gain control's 0..255 scale.
  uint32_t max_volume = 0;
  int level = 0;
  if (apm->gain_control()->mode() == kAgcAdaptiveAnalog && audio_device_ != nullptr &&
      audio_device_->MaxMicrophoneVolume(&max_volume) == 0 && max_volume != 0) {
    // Half the divisor is added to round: volume 50 of 100 gives (12750 + 50) / 100 = 128.
    level = static_cast<int>((current_mic_level * 255 + max_volume / 2) / max_volume);
    if (level > 255) {
      level = 255;
      // A volume above the reported maximum becomes the new top of the scale, so that 255 converts
      // back to the current volume and not to something lower.
      max_volume = current_mic_level;
    }
  }
  // If the volume has not moved, the gain control gets its own last level back, not one rounded
  // through the device's coarser scale. With a maximum of 10, level 130 becomes volume 5, which
  // would come back as 128 and pull the level down block after block.
  if (current_mic_level == last_mic_volume_) level = last_agc_level_;

  // 2. Near-end volume, measured on the previous block's frame.
  audio_level_.ComputeLevel(record_frame_);
  // Smoothing that keeps seven tenths of the old value and settles near 28 times Level(). From 0
  // with Level() at 5 it runs 42, 71, 91 and on towards 140, slightly short of it because the
  // division truncates.
  near_end_volume_ = (near_end_volume_ * 7 + audio_level_.Level() * 84) / 10;
  ++volume_report_count_;
  // The interval is counted in 10 ms blocks, so 20 means a report every 200 ms. The positive test
  // also protects the modulo from a zero divisor.
  if (!mute_ && neteq_statistics_ != nullptr && volume_report_interval_ > 0 &&
      volume_report_count_ % static_cast<uint32_t>(volume_report_interval_) == 0) {
    int pair[2] = {0, near_end_volume_};
    neteq_statistics_->GetSpeakersReport(pair, 1, near_end_volume_);
    Trace::Add(kTraceDebugInfo, kTraceVoice, TraceId(), "Reporting near end speaker volume : %d", near_end_volume_);
  }

  // 3. The record frame at the codec's rate.
  if (GenerateRecordFrame(samples, samples_per_channel, channels, sample_rate) != 0) return kProcessingFailed;

  // 4-5. Processing.
  if (apm->set_num_channels(record_frame_.num_channels_, record_frame_.num_channels_) != 0) {
    LOG(LS_ERROR) << "set_num_channels failed: _recordFrame.num_channels_=" << record_frame_.num_channels_;
  }
  if (apm->set_sample_rate_hz(record_frame_.sample_rate_hz_) != 0) {
    LOG(LS_ERROR) << "set_sample_rate_hz failed: _recordFrame.sample_rate_hz_=" << record_frame_.sample_rate_hz_;
  }
  apm->set_stream_delay_ms(static_cast<int>(total_delay_ms));
  LogStreamDelay(static_cast<int>(total_delay_ms));
  apm->gain_control()->set_stream_analog_level(level);
  if (apm->echo_cancellation()->is_drift_compensation_enabled()) {
    apm->echo_cancellation()->set_stream_drift_samples(clock_drift);
  }
  const int process_result = apm->ProcessStream(&record_frame_);
  if (process_result != 0) LOG(LS_ERROR) << "ProcessStream() error: " << process_result;

  // 6. The gain control's new microphone level.
  const int new_level = apm->gain_control()->stream_analog_level();
  // Both values are stored before the return below, because the next block compares its volume
  // with this pair.
  last_agc_level_ = new_level;
  last_mic_volume_ = current_mic_level;
  // Converts back to the device's scale with rounding: level 128 with a maximum of 100 gives 12927
  // / 255 = 50, the volume that maps to 128 above.
  if (new_level != level) return static_cast<uint32_t>((new_level * max_volume + 127) / 255);

  HealthChecks();
  return 0;
}

// Gathers the reported delay over 100 blocks and then writes one trace line. A block count of zero
// marks a new window, so the first value replaces the old minimum and maximum without a separate
// reset.
void ChEBaseImpl::LogStreamDelay(int delay_ms) {
  if (delay_log_blocks_ == 0 || delay_ms < delay_log_min_ms_) delay_log_min_ms_ = delay_ms;
  if (delay_log_blocks_ == 0 || delay_ms > delay_log_max_ms_) delay_log_max_ms_ = delay_ms;
  delay_log_sum_ms_ += delay_ms;
  if (++delay_log_blocks_ < 100) return;
  // Once a second: what the device reported and where the canceller finds
  // the echo relative to it (its median moves when the report is off).
  int median = -1;
  int spread = -1;
  float poor = -1.0f;
  // The estimator's last answer, its quality (Q14) and the ERL average are
  // what the canceller's delay review weighs; the route selects its rules.
  int estimate = -1;
  int quality = -1;
  int short_path = 0;
  EchoCancellation* aec = near_apm_->echo_cancellation();
  EchoCancellation::Metrics metrics = {};
  metrics.echo_return_loss.average = -50;
  if (aec->is_enabled()) {
    aec->GetDelayMetrics(&median, &spread, &poor);
    // Metrics are fetched just when they are enabled; otherwise the average printed is the -50 set
    // above.
    if (aec->are_metrics_enabled()) aec->GetMetrics(&metrics);
    if (aec->aec_core() != nullptr) KovraRtcAec_GetDelayAndQuality(aec->aec_core(), &estimate, &quality, &short_path);
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "stream delay ms: min %d, mean %d, max %d; echo delay median %d, std %d, poor %.3f, total %d, "
             "estimate %d, quality %d, erl %d, route %d",
             delay_log_min_ms_, static_cast<int>(delay_log_sum_ms_ / delay_log_blocks_), delay_log_max_ms_, median,
             spread, poor, aec->is_enabled() ? aec->aec_total_delay() : -1, estimate, quality,
             metrics.echo_return_loss.average, static_cast<int>(near_apm_->get_routing_mode()));
  delay_log_blocks_ = 0;
  delay_log_sum_ms_ = 0;
}

// Publishes the state of the near-end processing in the event fields and warns the observer. The
// cheap readings are refreshed on each call, the costlier checks at long intervals.
void ChEBaseImpl::HealthChecks() {
  AudioProcessing* apm = near_apm_.get();
  std::atomic<int32_t>* fields = EventFields();
  using namespace kovra::media;

  // 7. Howling.
  const int howling = apm->exception_detection()->howling_state();
  // Warns on the way up only: going from 900 to 1100 raises it, going on to 1300 does not. The
  // comparison needs the previous reading, so the field is stored afterwards, with or without an
  // observer.
  if (howling > 1024 && fields[kEventHowlingState] <= 1024 && observer_ != nullptr) observer_->OnWarning(1051);
  fields[kEventHowlingState] = howling;

  // 8. Counters.
  fields[kEventApmCallCount] = apm->get_apm_call_count() + 200;
  if (apm->echo_cancellation()->is_enabled()) {
    fields[kEventAecTotalDelay] = apm->echo_cancellation()->aec_total_delay();
    int a = -10, b = -10, c = -10, d = -10, e = -1, f = -1;
    apm->echo_cancellation()->GetAECReportMetrics(&a, &b, &c, &d, &e, &f);
    fields[kEventAecMetricA] = a;
    fields[kEventAecMetricB] = b;
    fields[kEventAecMetricC] = 0;
    fields[kEventAecMetricD] = d;
    fields[kEventAecMetricE] = e;
    fields[kEventAecMetricF] = f;
  } else {
    // With the canceller off the fields are set to -1, so that readings from an earlier period do
    // not linger.
    for (int field : {kEventAecTotalDelay, kEventAecMetricA, kEventAecMetricB, kEventAecMetricC, kEventAecMetricD,
                      kEventAecMetricE, kEventAecMetricF}) {
      fields[field] = -1;
    }
  }
  fields[kEventCaptureCallbacks] = static_cast<int32_t>(capture_callbacks_ / 2);
  fields[kEventPlayoutCallbacks] = static_cast<int32_t>(playout_callbacks_ / 2);
  fields[kEventSilentFrames] = static_cast<int32_t>(silent_frames_);
  fields[kEventFramesHandedOver] = static_cast<int32_t>(frames_handed_over_);

  // 9. Every 600th block: loudness, callback rates and silence.
  if (capture_callbacks_ < 401 || capture_callbacks_ % 600 != 0) return;
  fields[kEventLoudnessNearEnd] = apm->LoudnessOfSignal(kLoudnessNearEnd);
  fields[kEventLoudnessLevelEstimator] = apm->LoudnessOfSignal(kLoudnessLevelEstimator);
  fields[kEventLoudnessFarEnd] = apm->LoudnessOfSignal(kLoudnessFarEnd);
  if (observer_ != nullptr) {
    const int64_t now = clock_->TimeInMilliseconds();
    const int64_t elapsed = now - check_time_ms_;
    // In a shorter window the baselines stay as they are, so the next check covers the whole time
    // since the last completed one.
    if (elapsed > 4000) {
      const uint32_t captured = capture_callbacks_ - checked_capture_callbacks_;
      // Trips on too many callbacks: more than one per 2 ms on average. The usual 600 blocks in
      // 6000 ms give 1200 against 6000, and it would take over 3000 to warn.
      if (2 * static_cast<int64_t>(captured) > elapsed) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Abnormal Record Call, %d calls in 4s",
                   static_cast<int>(captured));
        observer_->OnWarning(1021);
      }
      checked_capture_callbacks_ = capture_callbacks_;
      // Playout is measured over the same window, with a baseline of its own.
      const uint32_t played = playout_callbacks_ - checked_playout_callbacks_;
      if (2 * static_cast<int64_t>(played) > elapsed) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Abnormal Playback Call, %d calls in 4s",
                   static_cast<int>(played));
        observer_->OnWarning(1020);
      }
      checked_playout_callbacks_ = playout_callbacks_;
      check_time_ms_ = now;
    }
  }
  // Stands outside the observer block, so silence is traced even when nobody is registered for
  // warnings.
  if (apm->SilenceOfSignal(kLoudnessNearEnd)) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "captured signal all 0s");
    if (observer_ != nullptr) observer_->OnWarning(1019);
  }
}

// Brings a block to the send codec's rate and writes it to record_frame_. Stereo is mixed down for
// a mono codec, while mono input stays mono even for a stereo codec. On failure it returns -1, and
// record_frame_'s format fields keep their previous values.
int32_t ChEBaseImpl::GenerateRecordFrame(const int16_t* samples, uint32_t samples_per_channel, uint8_t channels,
                                         uint32_t sample_rate) {
  CodecInst codec;
  // Zeroed so that the trace below prints a rate of 0 when there is no ACM to ask.
  memset(&codec, 0, sizeof(codec));
  if (acm_ == nullptr || acm_->SendCodec(&codec) != 0 || samples == nullptr || channels == 0 || channels > 2) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "TransmitMixer::GenerateAudioFrame() unable to resample form %d to %d",
               static_cast<int>(sample_rate), codec.plfreq);
    return -1;
  }
  stereo_codec_ = codec.channels == 2;
  // Told here, before the caller runs ProcessStream on this block.
  near_apm_->NotifyUsingStereoCodec(stereo_codec_);

  const int16_t* source = samples;
  int source_channels = channels;
  if (channels == 2 && codec.channels == 1) {
    // The scratch grows with the block instead of assuming at most 96 kHz.
    if (mono_scratch_capacity_ < samples_per_channel) {
      mono_scratch_.reset(new int16_t[samples_per_channel]);
      mono_scratch_capacity_ = samples_per_channel;
    }
    // Mixing down before resampling means the resampler has one channel to convert instead of two.
    AudioFrameOperations::StereoToMono(samples, static_cast<int>(samples_per_channel), mono_scratch_.get());
    source = mono_scratch_.get();
    source_channels = 1;
  }
  if (record_resampler_.InitializeIfNeeded(static_cast<int>(sample_rate), codec.plfreq, source_channels) != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "TransmitMixer::GenerateAudioFrame() unable to resample form %d to %d",
               static_cast<int>(sample_rate), codec.plfreq);
    return -1;
  }
  // Lengths count the samples of both channels together: 480 stereo pairs go in as 960. At 48000
  // to 32000 Hz, 640 come out, and dividing by the channels gives 320 per channel.
  const int out = record_resampler_.Resample(source, static_cast<int>(samples_per_channel) * source_channels,
                                             record_frame_.data_, static_cast<int>(AudioFrame::kMaxDataSizeSamples));
  if (out < 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "TransmitMixer::GenerateAudioFrame() resampling failed");
    return -1;
  }
  record_frame_.samples_per_channel_ = out / source_channels;
  record_frame_.id_ = instance_id_;
  // A placeholder; EncodeAndSend puts the running send timestamp in its place.
  record_frame_.timestamp_ = 0xFFFFFFFF;
  record_frame_.sample_rate_hz_ = codec.plfreq;
  record_frame_.speech_type_ = AudioFrame::kNormalSpeech;
  record_frame_.vad_activity_ = AudioFrame::kVadUnknown;
  record_frame_.num_channels_ = source_channels;
  return 0;
}

// Stamps the frame, adds it to the ACM and lets the ACM encode. An empty frame is refused before
// it reaches the encoder.
int32_t ChEBaseImpl::EncodeAndSend() {
  if (record_frame_.samples_per_channel_ == 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "EncodeAndSend() invalid audio frame");
    return -1;
  }
  record_frame_.id_ = instance_id_;
  record_frame_.timestamp_ = send_timestamp_;
  if (acm_->Add10MsData(record_frame_) != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "EncodeAndSend() ACM encoding failed");
    return -1;
  }
  // Moves on only once the ACM has taken the block, so a refused block leaves no gap in the
  // timestamps. The step is per channel, 320 for 10 ms at 32000 Hz in mono or stereo, and the
  // unsigned value wraps around.
  send_timestamp_ += static_cast<uint32_t>(record_frame_.samples_per_channel_);
  return acm_->Process();
}

// Frame kind for the transport: 2 for a silence frame that is sent, 0 for one that is skipped, 1
// for the rest.
int16_t ChEBaseImpl::FrameKind(acm::FrameType frame_type) {
  if (frame_type == acm::kAudioFrameSilenceSend) return 2;
  if (frame_type == acm::kAudioFrameSilenceSkip) return 0;
  return 1;
}

// Packs one coded frame and passes it to the transport with the lock held, so settings cannot
// change halfway through a packet. Without a transport the work is still done and counts as
// success. It returns -1 if the frame does not fit or the transport reports a negative result.
int32_t ChEBaseImpl::SendData(acm::FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                              const uint8_t* payload, uint16_t payload_length,
                              const acm::RTPFragmentationHeader* fragmentation) {
  if (frame_type == acm::kAudioFrameSilenceSkip || frame_type == acm::kAudioFrameSilenceSend || payload_length == 0) {
    ++silent_frames_;
  }
  ++frames_handed_over_;

  CriticalSectionScoped lock(callback_critsect_.get());
  AudioProcessing* apm = near_apm_.get();
  const int energy = apm->level_estimator()->Energy();
  const bool howling = apm->exception_detection()->instant_howling_state() > 0;
  // The energy gives up its lowest bit to the howling flag, which the receiver reads from there:
  // 77 is sent as 76 without howling and as 77 with it.
  send_buffer_[0] = static_cast<uint8_t>((energy & 0xFE) | (howling ? 1 : 0));
  send_buffer_[1] = apm->noise_suppression2()->background_noise();

  int result = 0;
  // The redundant body takes the place of the frame count byte, and the packet goes out as type
  // 127, which is how the receiver recognises this layout.
  if ((payload_type & 0x7F) == audio_payload::kRedundantPayloadType) {
    const int body = audio_payload::WriteRedundantBody(payload, payload_length, fragmentation, payload_type,
                                                       send_buffer_ + audio_payload::kRedundantBodyOffset,
                                                       kSendBufferSize - audio_payload::kRedundantBodyOffset);
    if (body < 0) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(),
                 "SendData() redundant frame of %d bytes does not fit the payload", payload_length);
      return -1;
    }
    if (che_transport_ != nullptr) {
      result = che_transport_->SendPacket(
          send_buffer_, static_cast<uint16_t>(audio_payload::kRedundantBodyOffset + body), 127, 1, timestamp);
    }
  } else {
    // Frame count in the high four bits, overlap in the low three: 3 frames with overlap 1 give
    // 0x31. The limits in SetMultiFrameInterleave make both values fit.
    send_buffer_[2] = static_cast<uint8_t>((frames_per_packet_ << 4) | (packet_overlap_ & 7));
    if (frames_per_packet_ == 1) {
      // The body has 2045 bytes; a larger frame would run past the buffer.
      if (payload_length > kMaxPayloadBody) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(),
                   "SendData() frame of %d bytes is larger than the payload body (%d)", payload_length,
                   static_cast<int>(kMaxPayloadBody));
        return -1;
      }
      // An empty frame may come without a payload pointer, and memcpy must not be given a null
      // one. The header is still sent.
      if (payload_length > 0) memcpy(send_buffer_ + kPayloadHeaderSize, payload, payload_length);
      if (che_transport_ != nullptr) {
        result = che_transport_->SendPacket(send_buffer_, static_cast<uint16_t>(payload_length + kPayloadHeaderSize),
                                            payload_type, FrameKind(frame_type), timestamp);
      }
    } else {
      // Bit 0x80 marks the secondary stream. Each stream queues in its own assembler so their
      // frames do not mix; the bit is removed for the queue and put back for the transport.
      const bool secondary = (payload_type & 0x80) != 0;
      PacketAssembler* assembler = secondary ? secondary_assembler_.get() : primary_assembler_.get();
      assembler->InsertFrame(frame_type, payload_type & 0x7F, timestamp, payload, payload_length);
      uint8_t packet_type = 0;
      int16_t kind = 1;
      uint32_t packet_timestamp = 0;
      // Type, kind and timestamp come from the assembler, because a packet can begin with a frame
      // older than the one just inserted. A result of 0 means there is nothing to send yet and is
      // not an error.
      const int bytes = assembler->GetPacketToSend(send_buffer_ + kPayloadHeaderSize,
                                                   static_cast<uint32_t>(kMaxPayloadBody), packet_type, kind,
                                                   packet_timestamp);
      if (bytes > 0) {
        if (che_transport_ != nullptr) {
          result = che_transport_->SendPacket(send_buffer_, static_cast<uint16_t>(bytes + kPayloadHeaderSize),
                                              secondary ? (packet_type | 0x80u) : packet_type, kind,
                                              packet_timestamp);
        }
      } else if (bytes < 0) {
        // Over-full (or a frame longer than its length byte): single frames
        // from now on; the frames still queued are dropped.
        SetMultiFrameInterleave(1, 0);
        Trace::Add(kTraceDebugInfo, kTraceVoice, TraceId(),
                   "SendPacket() RTP transmission using external transport failed");
        return -1;
      }
    }
  }
  if (result < 0) {
    Trace::Add(kTraceDebugInfo, kTraceVoice, TraceId(), "SendPacket() RTP transmission using external transport failed");
    return -1;
  }
  last_sent_timestamp_ = timestamp;
  last_sent_payload_type_ = payload_type & 0x7F;
  return 0;
}

int32_t ChEBaseImpl::InFrameType(int16_t /*frame_type*/) {
  CriticalSectionScoped lock(callback_critsect_.get());
  return 0;
}

// ----------------------------------------------------------- send settings

int ChEBaseImpl::SetMultiFrameInterleave(int frames, int overlap) {
  // 15 and 7 are the largest values that fit the header byte. An overlap below the frame count
  // keeps frames - overlap at 1 or more: 4 frames with overlap 1 give 3.
  if (frames < 1 || frames > 15 || overlap < 0 || overlap > 7 || overlap >= frames) return -1;
  CriticalSectionScoped lock(callback_critsect_.get());
  frames_per_packet_ = frames;
  packet_overlap_ = overlap;
  primary_assembler_->SetAssemblerPara(frames, frames - overlap, 1);
  secondary_assembler_->SetAssemblerPara(frames, frames - overlap, 1);
  // Frames queued under the old grouping are discarded, so no packet mixes the two settings.
  primary_assembler_->FlushFrameList();
  secondary_assembler_->FlushFrameList();
  return 0;
}

// The flag holds back the near-end volume report in ProcessNearendDataWithAPM.
int ChEBaseImpl::setMuteStatus(bool mute) {
  mute_ = mute;
  return 0;
}

int ChEBaseImpl::ClearCodecInternalBuffer() {
  if (acm_ != nullptr) {
    acm_->ClearCodecInternalBuffer();
    acm_->ResetEncoder();
  }
  // The next block starts again at timestamp 0, even when there is no ACM to reset.
  send_timestamp_ = 0;
  return 0;
}

// The output mixer has to accept the settings first; if it refuses, the near-end interval keeps
// its old value.
int ChEBaseImpl::SetVolumeReportEnable(int interval_ms, int smoothing) {
  if (output_mixer_ == nullptr || output_mixer_->SetVolumeReportEnable(interval_ms, smoothing) != 0) {
    return Fail(10035, kTraceError, "SetVolumeReportEnable() failed to set volume report enable");
  }
  // Converts milliseconds to 10 ms blocks, rounding down: 200 gives 20 and 55 gives 5. Below 10 it
  // becomes -1, which switches the near-end report off.
  volume_report_interval_ = interval_ms > 9 ? interval_ms / 10 : -1;
  return 0;
}

// Shared by the capture and render setters. It changes no state, so a rejected format leaves the
// previous one in use.
int ChEBaseImpl::CheckRawFormat(int sample_rate, int channels, int mode) {
  switch (sample_rate) {
    case 8000: case 16000: case 22050: case 32000: case 44100: case 48000:
      break;
    default:
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "Kovra Engine does NOT support raw sample rate = %d", sample_rate);
      return -1;
  }
  if (channels != 1 && channels != 2) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "Kovra Engine does NOT support channel count = %d", channels);
    return -1;
  }
  if (mode < 0 || mode > 2) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "Kovra Engine does NOT support operation mode = %d", mode);
    return -1;
  }
  return 0;
}

int ChEBaseImpl::SetCaptureRawDataFormat(int sample_rate, int channels, int mode) {
  if (CheckRawFormat(sample_rate, channels, mode) != 0) return -1;
  CriticalSectionScoped lock(callback_critsect_.get());
  // The handler is created by whichever comes first, this setter, the interval setter or the
  // capture path, so the setters can be called in either order and before capture starts.
  if (raw_capture_handler_ == nullptr) raw_capture_handler_.reset(new RawAudioHandler());
  raw_capture_handler_->sample_rate = sample_rate;
  raw_capture_handler_->channels = channels;
  raw_capture_handler_->mode = mode;
  return 0;
}

// Sets samples_per_call alone; rate, channels and mode keep the handler's current values.
int ChEBaseImpl::SetCaptureRawDataInterval(int samples_per_call) {
  if (samples_per_call < 80) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "Kovra Engine does NOT support raw report interval = %d",
               samples_per_call);
    return -1;
  }
  CriticalSectionScoped lock(callback_critsect_.get());
  if (raw_capture_handler_ == nullptr) raw_capture_handler_.reset(new RawAudioHandler());
  raw_capture_handler_->samples_per_call = samples_per_call;
  return 0;
}

}  // namespace KovraRTC
