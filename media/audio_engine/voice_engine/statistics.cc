#include "media/audio_engine/voice_engine/statistics.h"

#include <cstdio>

namespace KovraRTC {

Statistics::Statistics(uint32_t instance_id)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()), instance_id_(instance_id) {}

Statistics::~Statistics() = default;

int32_t Statistics::SetInitialized() {
  is_initialized_ = true;
  return 0;
}

int32_t Statistics::SetUnInitialized() {
  is_initialized_ = false;
  return 0;
}

bool Statistics::Initialized() const { return is_initialized_; }

int32_t Statistics::SetLastError(int32_t error) const {
  CriticalSectionScoped cs(lock_.get());
  last_error_ = error;
  return 0;
}

int32_t Statistics::SetLastError(int32_t error, TraceLevel level) const {
  SetLastError(error);
  Trace::Add(level, kTraceVoice, static_cast<int32_t>(instance_id_ * 65536 + 99), "error code is set to %d",
             error);
  return 0;
}

int32_t Statistics::SetLastError(int32_t error, TraceLevel level, const char* msg) const {
  SetLastError(error);
  char line[256];
  std::snprintf(line, sizeof(line), "%s (error=%d)", msg ? msg : "", error);
  Trace::Add(level, kTraceVoice, static_cast<int32_t>(instance_id_ * 65536 + 99), "%s", line);
  return 0;
}

int32_t Statistics::LastError() const {
  CriticalSectionScoped cs(lock_.get());
  return last_error_;
}

}  // namespace KovraRTC
