// The voice engine's last error, shared by its parts, with a trace line for
// every error set.
#pragma once

#include <cstdint>
#include <memory>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

class Statistics {
 public:
  explicit Statistics(uint32_t instance_id);
  ~Statistics();

  int32_t SetInitialized();
  int32_t SetUnInitialized();
  bool Initialized() const;
  int32_t SetLastError(int32_t error) const;
  // Also traces "error code is set to %d" at the level.
  int32_t SetLastError(int32_t error, TraceLevel level) const;
  // Also traces "<msg> (error=<code>)", cut to 255 characters.
  int32_t SetLastError(int32_t error, TraceLevel level, const char* msg) const;
  int32_t LastError() const;

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  const uint32_t instance_id_;
  mutable int32_t last_error_ = 0;
  bool is_initialized_ = false;
};

}  // namespace KovraRTC
