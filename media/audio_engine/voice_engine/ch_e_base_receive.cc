// The receive and playout path: received audio payloads are split into
// coded frames for the sender's player in the output mixer; the device's
// playout thread pulls the mix every 10 ms. The playout settings are
// forwarded to the output mixer from here.
#include <cstring>

#include "media/audio_coding/audio_coding_module.h"
#include "media/audio_device/audio_device.h"
#include "media/audio_engine/voice_engine/ch_e_base_impl.h"
#include "media/audio_engine/voice_engine/che_file_recorder.h"
#include "media/audio_engine/voice_engine/engine_event_data.h"
#include "media/audio_engine/voice_engine/output_mixer.h"
#include "media/audio_processing/additions/exception_detection.h"
#include "media/audio_processing/audio_processing.h"
#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/logging.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// Splits each packet by its three leading bytes and passes the frames to a ReceivedFrameSink: the
// registered frame_sink_ or, without one, a MixerSink around the output mixer. Playback runs
// separately: NeedMorePlayData pulls the mix, feeds the file recorder and applies the output mute
// last. The two paths meet in the output mixer, and the playout callback counter kept here is read
// by the send path's HealthChecks. Some setters need statistics_.Initialized() first, while others
// need just an output mixer.
const uint8_t kRedPayloadType = 127;

// Adapter that lets ReceivedRawPacket treat the mixer like any other sink. It borrows the mixer
// and lives on the stack for one packet. mixer_ may be null while a frame_sink_ is registered, and
// then no call goes through the adapter.
class MixerSink : public ReceivedFrameSink {
 public:
  explicit MixerSink(OutputMixer* mixer) : mixer_(mixer) {}
  int SetOriginalPackSize(uint32_t uid, int pack_size, int frames, int overlap) override {
    return mixer_->SetOriginalPackSize(uid, pack_size, frames, overlap);
  }
  int32_t PushPayload(uint32_t uid, const uint8_t* payload, uint16_t length, int payload_type, uint32_t timestamp,
                      uint16_t sequence_number, uint8_t background_noise) override {
    return mixer_->PushPayload(uid, payload, length, payload_type, timestamp, sequence_number, background_noise);
  }

 private:
  OutputMixer* mixer_;
};

}  // namespace

// Looks the payload type up in the codec table to learn how many samples one frame holds;
// ReceivedRawPacket derives pack sizes and frame timestamps from that count. A type that is not in
// the table changes neither field, so the previous codec's frame size stays in use.
void ChEBaseImpl::UpdateReceivedPayloadType(uint8_t payload_type) {
  if (payload_type == last_received_payload_type_) return;
  const int count = AudioCodingModule::NumberOfCodecs();
  for (int index = 0; index < count; ++index) {
    CodecInst codec;
    memset(&codec, 0, sizeof(codec));
    if (AudioCodingModule::Codec(index, &codec) != 0 || codec.pltype != payload_type) continue;
    last_received_payload_type_ = payload_type;
    // Comfort noise is remembered as the last type but must not replace the speech codec's frame
    // size. The next speech packet then differs from the stored type and is looked up again.
    if (strcasecmp(codec.plname, "CN") != 0) {
      last_received_samples_per_frame_ = static_cast<uint16_t>(codec.pacsize);
    }
    return;
  }
}

// Byte 0 carries the howling flag in its low bit and byte 1 the background noise. Byte 2 holds the
// frame count in its high four bits and the overlap in its low three, or the first byte of the
// body for a redundant packet. A body with several frames puts a length byte before each one. The
// result is negative on failure.
int ChEBaseImpl::ReceivedRawPacket(uint32_t uid, const uint8_t* data, uint16_t length, int payload_type,
                                   uint32_t timestamp, uint16_t sequence_number) {
  if (length < 3 || data == nullptr) return -1;
  if (frame_sink_ == nullptr && output_mixer_ == nullptr) return -1;
  MixerSink mixer_sink(output_mixer_);
  ReceivedFrameSink* sink = frame_sink_ != nullptr ? frame_sink_ : &mixer_sink;
  ExceptionDetection* detector = near_apm_->exception_detection();
  // Only the low seven bits name the codec. The sink still gets the full payload_type, since the
  // sender uses bit 0x80 to mark its secondary stream.
  const uint8_t p = static_cast<uint8_t>(payload_type & 0x7F);
  const uint8_t noise = data[1];
  const bool farend_howling = (data[0] & 1) != 0;

  // A redundant packet has no frame count byte: its body starts at byte 2, whose low seven bits
  // give the codec. It is announced as one frame without overlap and goes to the sink whole.
  if (p == kRedPayloadType) {
    UpdateReceivedPayloadType(data[2] & 0x7F);
    detector->set_farend_howling_state(farend_howling);
    sink->SetOriginalPackSize(uid, last_received_samples_per_frame_, 1, 0);
    sink->PushPayload(uid, data + 2, static_cast<uint16_t>(length - 2), payload_type, timestamp,
                               sequence_number, noise);
    return 0;
  }

  // For example 0x31 means 3 frames with an overlap of 1.
  const int frames = data[2] >> 4;
  const int overlap = data[2] & 7;
  UpdateReceivedPayloadType(p);
  // The codec lookup has to come first, because the pack size uses its result: 3 frames of 320
  // samples announce 960.
  sink->SetOriginalPackSize(uid, frames * last_received_samples_per_frame_, frames, overlap);
  if (frames == 0) return 1;
  if (frames == 1) {
    detector->set_farend_howling_state(farend_howling);
    return sink->PushPayload(uid, data + 3, static_cast<uint16_t>(length - 3), payload_type, timestamp,
                                      sequence_number, noise);
  }
  int result = 1;
  size_t offset = 3;
  for (int i = 0; i < frames; ++i) {
    // The first test keeps the read of the length byte inside the packet, the second keeps the
    // frame inside it. With two 20-byte frames in 45 bytes, the offset goes from 3 to 24 to 45.
    // Frames pushed before a cut-off one stay with the sink.
    if (offset >= length || offset + 1 + data[offset] > length) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "ReceivedRawPacket() :Incomplete payload");
      return -1;
    }
    const uint8_t block = data[offset];
    detector->set_farend_howling_state(farend_howling);
    // The frames of a packet share its sequence number and are told apart by timestamp: at 320
    // samples per frame, the third gets the packet's timestamp plus 640.
    const int pushed = sink->PushPayload(
        uid, data + offset + 1, block, payload_type,
        timestamp + static_cast<uint32_t>(i) * last_received_samples_per_frame_, sequence_number, noise);
    // A failure outranks the other results and a later success does not clear it; otherwise a
    // single 0 turns the initial 1 into 0. The loop goes on after a failed push, so the remaining
    // frames still reach the sink.
    if (pushed < 0) {
      result = pushed;
    } else if (pushed == 0 && result == 1) {
      result = 0;
    }
    offset += 1 + block;
  }
  return result;
}

int ChEBaseImpl::ReceivedRTPPacket(const uint8_t* /*data*/, uint32_t /*length*/) { return 0; }

// The packet itself is not read. The call checks that the playout timestamp and then the device
// delay can be obtained, and records error 9033 if not. The values are not kept, and the result is
// 0 even on failure.
int ChEBaseImpl::ReceivedRTCPPacket(const uint8_t* /*data*/, uint32_t /*length*/) {
  uint32_t timestamp = 0;
  if (acm_ == nullptr || acm_->PlayoutTimestamp(&timestamp) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "UpdatePlayoutTimestamp() failed to read playout timestamp from the ACM");
    statistics_.SetLastError(9033, kTraceError, "UpdatePlayoutTimestamp() failed to retrieve timestamp");
    return 0;
  }
  uint16_t delay_ms = 0;
  if (audio_device_ == nullptr || audio_device_->PlayoutDelay(&delay_ms) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "UpdatePlayoutTimestamp() failed to read playout delay from the ADM");
    statistics_.SetLastError(9033, kTraceError, "UpdatePlayoutTimestamp() failed to retrieve playout delay");
  }
  return 0;
}

// Without an output mixer the result is -1 and samples_out stays 0, but the recorder steps and the
// callback counter still run.
int32_t ChEBaseImpl::NeedMorePlayData(uint32_t samples, uint8_t bytes_per_sample, uint8_t channels,
                                      uint32_t samples_per_sec, void* audio_samples, uint32_t& samples_out) {
  samples_out = 0;
  const int64_t start_ms = clock_->TimeInMilliseconds();
  int32_t result = -1;
  if (output_mixer_ != nullptr) {
    result = output_mixer_->PullMixedData(samples, bytes_per_sample, channels, samples_per_sec, audio_samples,
                                          samples_out);
  }
  const bool call_recorder = file_recorder_->HasCallRecorder();
  // In audience mode RecordedDataIsAvailable returns before it reaches the recorder, so silence is
  // pushed here to give the call recording a near-end side.
  if (call_recorder && kovra::profile::GetAudioEngineBooleanValue("audienceMode", false)) {
    static const int16_t kSilence[320] = {};
    file_recorder_->PushToNearendBuffer(kSilence, 320);
  }
  // The far-end frame is fetched after this callback's pull and pushed before
  // ProcessBidirectionalRecording, so that step finds this block's data in the buffer.
  if ((call_recorder || file_recorder_->HasFarEndRecorder()) && output_mixer_ != nullptr) {
    output_mixer_->GetFarendRecordFrame(playout_record_frame_);
    file_recorder_->PushToFarendBuffer(playout_record_frame_.data_, playout_record_frame_.samples_per_channel_,
                                       playout_record_frame_.num_channels_);
  }
  if (call_recorder || file_recorder_->HasNearEndRecorder() || file_recorder_->HasFarEndRecorder()) {
    file_recorder_->ProcessBidirectionalRecording();
  }
  // The time counted covers the pull and the recorder work, but not the observer call below.
  total_playout_ms_ += clock_->TimeInMilliseconds() - start_ms;
  kovra::media::EngineEventFields()[kovra::media::kEventPlayoutMs] = static_cast<int32_t>(total_playout_ms_);
  if (output_mixer_ != nullptr && output_mixer_->farend_file().AudioFileMixingFinished()) {
    // The lock keeps observer_ from changing between the null test and the call, so the observer
    // runs with callback_critsect_ held and should return quickly.
    CriticalSectionScoped lock(callback_critsect_.get());
    if (observer_ != nullptr) observer_->OnEvent(10);
  }
  // Muting clears just the device's buffer, after the mix was pulled and the recorder fed.
  // Recordings therefore keep the sound, and the mixer goes on consuming its input.
  if (mute_output_ && audio_samples != nullptr) {
    memset(audio_samples, 0, static_cast<size_t>(bytes_per_sample) * samples * channels);
  }
  ++playout_callbacks_;
  return result;
}

int32_t ChEBaseImpl::LoopbackDataIsAvailable(const void* /*audio_samples*/, uint32_t /*samples*/,
                                             uint8_t /*bytes_per_sample*/, uint8_t /*channels*/,
                                             uint32_t /*samples_per_sec*/) {
  return 0;
}

// -------------------------------------------------------- playout settings

int ChEBaseImpl::SetNetEQPlayoutMode(NetEqModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetNetEQPlayoutMode(mode=%i)", static_cast<int>(mode));
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "SetNetEQPlayoutMode");
  AudioPlayoutMode playout = voice;
  switch (mode) {
    case kNetEqStreaming: playout = streaming; break;
    case kNetEqFax: playout = fax; break;
    case kNetEqOff: playout = off; break;
    default: playout = voice; break;
  }
  if (acm_->SetPlayoutMode(playout) != 0) {
    return Fail(10027, kTraceError, "SetNetEQPlayoutMode() failed to set playout mode");
  }
  return 0;
}

// Reverse of the mapping in SetNetEQPlayoutMode; a value outside the four cases leaves mode as the
// caller set it.
int ChEBaseImpl::GetNetEQPlayoutMode(NetEqModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNetEQPlayoutMode(mode=?)");
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "GetNetEQPlayoutMode");
  switch (acm_->PlayoutMode()) {
    case voice: mode = kNetEqDefault; break;
    case fax: mode = kNetEqFax; break;
    case streaming: mode = kNetEqStreaming; break;
    case off: mode = kNetEqOff; break;
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetNetEQPlayoutMode() => mode=%u", static_cast<unsigned>(mode));
  return 0;
}

int ChEBaseImpl::SetNetEQMaximumPlayoutDelay(unsigned int uid, int delay_ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetNetEQMaximumPlayoutDelay(delay=%i ms)", delay_ms);
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "SetNetEQMaximumPlayoutDelay");
  if (output_mixer_->SetMaximumPlayoutDelay(uid, delay_ms) != 0) {
    return Fail(10027, kTraceError, "SetNetEQMaximumPlayoutDelay() failed to set playout maximum delay");
  }
  return 0;
}

int ChEBaseImpl::SetNetEQMinimumPlayoutDelay(unsigned int uid, int delay_ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetNetEQMinimumPlayoutDelay(delay=%i ms)", delay_ms);
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "SetNetEQMinimumPlayoutDelay");
  if (output_mixer_->SetMinimumPlayoutDelay(uid, delay_ms) != 0) {
    return Fail(10027, kTraceError, "SetNetEQMinimumPlayoutDelay() failed to set playout minimum delay");
  }
  return 0;
}

int ChEBaseImpl::SetAudioRouting(int routing) {
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "SetAudioRouting");
  if (output_mixer_->SetAudioRouting(routing) != 0) {
    return Fail(10027, kTraceError, "SetAudioRouting() failed to set routing mode to neteq");
  }
  return 0;
}

// Unlike its neighbours, a refusal by the mixer gives a plain -1 without going through Fail.
int ChEBaseImpl::SetExternalJitterInfo(unsigned int uid, int delay_ms, bool flag) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetExternalJitterInfo(uid=%u delay=%i ms)", uid, delay_ms);
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "SetExternalJitterInfo");
  return output_mixer_->SetExternalJitterInfo(uid, delay_ms, flag) != 0 ? -1 : 0;
}

int ChEBaseImpl::SetDtxMode(int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetDtxMode(mode=%i)", mode);
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "SetDtxMode");
  if (output_mixer_->SetDtxMode(static_cast<DtxModes>(mode)) != 0) {
    return Fail(10027, kTraceError, "SetDtxMode() failed to set dtx mode");
  }
  return 0;
}

// Needs no initialized engine; a missing mixer is reported with the same error as a refusal. The
// recap and BWE setters below work the same way.
int ChEBaseImpl::EnableStereoPlayout(bool enable) {
  if (output_mixer_ == nullptr || output_mixer_->EnableStereoPlayout(enable) != 0) {
    return Fail(10035, kTraceError, "EnableStereoPlayout() failed to enable the stereo playout");
  }
  return 0;
}

int ChEBaseImpl::SetPlayoutSignalMultiplier(int percent) {
  return output_mixer_ != nullptr ? output_mixer_->SetPlayoutSignalMultiplier(percent) : -1;
}

int ChEBaseImpl::StartRecapPlaying() {
  if (output_mixer_ == nullptr || output_mixer_->StartRecapPlaying() != 0) {
    return Fail(10027, kTraceError, "StartRecapPlaying() failed to set recap status");
  }
  return 0;
}

int ChEBaseImpl::StopRecapPlaying() {
  if (output_mixer_ == nullptr || output_mixer_->StopRecapPlaying() != 0) {
    return Fail(10027, kTraceError, "StopRecapPlaying() failed to set recap status");
  }
  return 0;
}

int ChEBaseImpl::SetBweEnable(bool enable) {
  if (output_mixer_ == nullptr || output_mixer_->SetBweEnable(enable) != 0) {
    return Fail(10027, kTraceError, "SetBweEnable() failed to set BWE enable");
  }
  return 0;
}

int ChEBaseImpl::SetRecapFunctionEnable(int value) {
  if (output_mixer_ == nullptr || output_mixer_->SetRecapFunctionEnable(value) != 0) {
    return Fail(10027, kTraceError, "SetRecapFunctionEnable() failed to set recap enable");
  }
  return 0;
}

// CheckRawFormat also guards SetCaptureRawDataFormat, so both directions accept the same rates,
// channel counts and modes.
int ChEBaseImpl::SetRenderRawDataFormat(int sample_rate, int channels, int mode) {
  if (CheckRawFormat(sample_rate, channels, mode) != 0) return -1;
  return output_mixer_ != nullptr ? output_mixer_->SetFarendRawDataFormat(sample_rate, channels, mode) : -1;
}

int ChEBaseImpl::SetRenderRawDataInterval(int samples_per_call) {
  // 80 samples are 10 ms at 8000 Hz; the capture side has the same lower limit.
  if (samples_per_call < 80) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "Kovra Engine does NOT support raw report interval = %d",
               samples_per_call);
    return -1;
  }
  return output_mixer_ != nullptr ? output_mixer_->SetFarendRawDataInterval(samples_per_call) : -1;
}

// The result is 0 even when no timestamp was found, and *timestamp is then left alone. A caller
// that must tell the cases apart has to preset it.
int ChEBaseImpl::GetPlayoutTimestampNir(unsigned int uid, unsigned int* timestamp) {
  if (output_mixer_ != nullptr && timestamp != nullptr) {
    uint32_t value = 0;
    if (output_mixer_->GetPlayoutTimestampNir(uid, value) == 0) *timestamp = value;
  }
  return 0;
}

int ChEBaseImpl::SetMuteOutput(bool mute) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetMuteOutput(mute=%d)", mute ? 1 : 0);
  mute_output_ = mute;
  return 0;
}

// Each mode touches just the flags it names. Holding both and then releasing kHoldSendOnly leaves
// playout on hold, which GetOnHoldStatus reports as kHoldPlayOnly. An unknown mode changes nothing
// and still returns 0.
int ChEBaseImpl::SetOnHoldStatus(bool enable, OnHoldModes mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetOnHoldStatus(enable=%d, mode=%d)", enable ? 1 : 0,
             static_cast<int>(mode));
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "SetOnHoldStatus");
  if (mode == kHoldSendAndPlay) {
    on_hold_sending_ = enable;
    on_hold_playing_ = enable;
  } else if (mode == kHoldSendOnly) {
    on_hold_sending_ = enable;
  } else if (mode == kHoldPlayOnly) {
    on_hold_playing_ = enable;
  }
  return 0;
}

// Rebuilds the mode from the two flags. When neither is set, enabled is false and mode is not
// written.
int ChEBaseImpl::GetOnHoldStatus(bool& enabled, OnHoldModes& mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetOnHoldStatus(enabled=?, mode=?)");
  if (!statistics_.Initialized()) return Fail(8026, kTraceError, "GetOnHoldStatus");
  enabled = on_hold_sending_ || on_hold_playing_;
  if (on_hold_sending_ && on_hold_playing_) {
    mode = kHoldSendAndPlay;
  } else if (on_hold_sending_) {
    mode = kHoldSendOnly;
  } else if (on_hold_playing_) {
    mode = kHoldPlayOnly;
  }
  return 0;
}

}  // namespace KovraRTC
