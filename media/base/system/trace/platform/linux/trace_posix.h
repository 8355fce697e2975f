// The trace's time stamp, date and build lines on POSIX.
#pragma once

#include <cstdint>

#include "media/base/system/trace/trace_impl.h"

namespace KovraRTC {

class CriticalSectionWrapper;

class TracePosix : public TraceImpl {
 public:
  TracePosix();
  ~TracePosix() override;

  // "(%2u:%2u:%2u:%3u |%5lu) ": local time and the milliseconds since the
  // previous line of the same class (API calls or all others).
  int32_t AddTime(char* trace_message, TraceLevel level) override;
  // "Build info: <date> <time> r".
  int32_t AddBuildInfo(char* trace_message) const override;
  // "Local Date: <ctime form>".
  int32_t AddDateTimeInfo(char* trace_message) const override;

 private:
  CriticalSectionWrapper* crit_sect_;
  uint32_t prev_api_tick_count_;
  uint32_t prev_tick_count_;
};

}  // namespace KovraRTC
