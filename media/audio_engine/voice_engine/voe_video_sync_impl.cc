#include "media/audio_engine/voice_engine/voe_video_sync_impl.h"

#include "media/audio_device/audio_device.h"
#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "media/audio_engine/voice_engine/output_mixer.h"
#include "media/audio_engine/voice_engine/shared_data.h"
#include "media/audio_engine/voice_engine/statistics.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

VoEVideoSync* VoEVideoSync::GetInterface(AudioEngine* engine) {
  if (engine == nullptr) return nullptr;
  AudioEngineImpl* impl = static_cast<AudioEngineImpl*>(engine);
  impl->AddRef();
  return impl;
}

VoEVideoSyncImpl::VoEVideoSyncImpl(SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEVideoSyncImpl::VoEVideoSyncImpl() - ctor");
}

VoEVideoSyncImpl::~VoEVideoSyncImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEVideoSyncImpl::~VoEVideoSyncImpl() - dtor");
}

int32_t VoEVideoSyncImpl::TraceId() const { return shared_->TraceId(); }

bool VoEVideoSyncImpl::CheckInitialized(const char* operation) const {
  if (shared_->statistics().Initialized()) return true;
  shared_->statistics().SetLastError(8026, kTraceError, operation);
  return false;
}

int VoEVideoSyncImpl::GetPlayoutBufferSize(int& buffer_ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetPlayoutBufferSize(bufferMs=?)");
  if (!CheckInitialized("GetPlayoutBufferSize")) return -1;
  AudioDeviceModule::BufferType type = AudioDeviceModule::kFixedBufferSize;
  uint16_t size_ms = 0;
  if (shared_->audio_device()->PlayoutBuffer(&type, &size_ms) != 0) {
    shared_->statistics().SetLastError(10028, kTraceError, "GetPlayoutBufferSize() failed to read buffer size");
    return -1;
  }
  buffer_ms = size_ms;
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetPlayoutBufferSize() => bufferMs=%d", buffer_ms);
  return 0;
}

int VoEVideoSyncImpl::SetMinimumPlayoutDelay(uint32_t uid, int delay_ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetMinimumPlayoutDelay(uid=%u, delayMs=%d)", uid, delay_ms);
  if (!CheckInitialized("SetMinimumPlayoutDelay")) return -1;
  return shared_->output_mixer()->SetMinimumPlayoutDelay(uid, delay_ms);
}

int VoEVideoSyncImpl::SetInitialPlayoutDelay(uint32_t uid, int delay_ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetInitialPlayoutDelay(uid=%u, delayMs=%d)", uid, delay_ms);
  if (!CheckInitialized("SetInitialPlayoutDelay")) return -1;
  return shared_->output_mixer()->SetInitialPlayoutDelay(uid, delay_ms);
}

int VoEVideoSyncImpl::GetDelayEstimate(uint32_t uid, int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms) {
  Trace::Add(kTraceDebugInfo, kTraceVoice, TraceId(), "GetDelayEstimate(uid=%u)", uid);
  if (!CheckInitialized("GetDelayEstimate")) return -1;
  uint16_t delay = 0;
  if (shared_->audio_device()->PlayoutDelay(&delay) != 0) delay = 0;
  int playout = delay;
  if (playout >= kSuspiciousPlayoutDelayMs) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "GetDelayEstimate(uid=%d) too big audio playout buffer delay(%u), something wrong?",
               static_cast<int>(uid), static_cast<unsigned>(delay));
    if (playout >= kImplausiblePlayoutDelayMs) playout = kFallbackPlayoutDelayMs;
  }
  if (playout_buffer_delay_ms != nullptr) *playout_buffer_delay_ms = playout;
  int jitter = 0;
  if (jitter_buffer_delay_ms != nullptr && shared_->output_mixer()->GetJitterBufferDelayMs(uid, jitter) == 0) {
    *jitter_buffer_delay_ms = jitter;
  }
  return 0;
}

int VoEVideoSyncImpl::GetLeastRequiredDelayMs(uint32_t uid) const {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetLeastRequiredDelayMs(uid=%u) not supported", uid);
  if (!CheckInitialized("GetLeastRequiredDelayMs")) return -1;
  return -1;
}

int VoEVideoSyncImpl::SetInitTimestamp(uint32_t uid, uint32_t timestamp) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetInitTimestamp(uid=%u, timestamp=%u) not supported", uid,
             timestamp);
  if (!CheckInitialized("SetInitTimestamp")) return -1;
  return -1;
}

int VoEVideoSyncImpl::SetInitSequenceNumber(uint32_t uid, short sequence_number) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetInitSequenceNumber(uid=%u, sequenceNumber=%hd) not supported",
             uid, sequence_number);
  if (!CheckInitialized("SetInitSequenceNumber")) return -1;
  return -1;
}

int VoEVideoSyncImpl::GetPlayoutTimestamp(uint32_t uid, unsigned int& timestamp) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetPlayoutTimestamp(uid=%u, timestamp=?)", uid);
  if (!CheckInitialized("GetPlayoutTimestamp")) return -1;
  uint32_t value = 0;
  const int r = shared_->output_mixer()->GetPlayoutTimestampNir(uid, value);
  if (r == 0) timestamp = value;
  return r;
}

int VoEVideoSyncImpl::GetNTP(uint32_t uid, uint32_t& ntp_high, uint32_t& ntp_low) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNTP(uid=%u)", uid);
  if (!CheckInitialized("GetNTP")) return -1;
  return shared_->output_mixer()->GetNTP(uid, ntp_high, ntp_low);
}

int VoEVideoSyncImpl::GetLastReceivedTimestamp(uint32_t uid, uint32_t& timestamp) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetLastReceivedTimestamp(uid=%u)", uid);
  if (!CheckInitialized("GetLastReceivedTimestamp")) return -1;
  return shared_->output_mixer()->GetLastReceivedTimestamp(uid, timestamp);
}

int VoEVideoSyncImpl::GetLastReceivedTimeMs(uint32_t uid, uint64_t& time_ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetLastReceivedTimeMs(uid=%u)", uid);
  if (!CheckInitialized("GetLastReceivedTimeMs")) return -1;
  return shared_->output_mixer()->GetLastReceivedTimeMs(uid, time_ms);
}

}  // namespace KovraRTC
