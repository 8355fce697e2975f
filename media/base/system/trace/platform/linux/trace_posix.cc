/*
 * Supplies the text pieces that TraceImpl puts into its output. AddImpl calls AddTime while
 * composing a line, and WriteHeaders asks for the date and build lines when the row count is zero.
 * The three methods write into the caller's buffer and return the length without the NUL, or -1 on
 * failure.
 */
#include "media/base/system/trace/platform/linux/trace_posix.h"

#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/platform/system_calls.h"

namespace KovraRTC {

namespace {
// The preprocessor fills this in when this source is compiled, so rebuilding other sources leaves
// it unchanged.
const char kBuildInfo[] = __DATE__ " " __TIME__ " r";
}  // namespace

TracePosix::TracePosix() : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()) {
  timeval now;
  gettimeofday(&now, nullptr);
  prev_api_tick_count_ = static_cast<uint32_t>(now.tv_sec);
  prev_tick_count_ = prev_api_tick_count_;
}

TracePosix::~TracePosix() {
  // The writer may still write date and build lines: stop it while this
  // part of the object exists.
  StopThread();
  delete crit_sect_;
}

int32_t TracePosix::AddTime(char* trace_message, TraceLevel level) {
  timeval now;
  if (gettimeofday(&now, nullptr) == -1) return -1;
  tm local;
  const time_t seconds = now.tv_sec;
  if (!SystemLocalTime(seconds, &local)) return -1;

  const uint32_t ms_time = static_cast<uint32_t>(now.tv_usec / 1000);
  uint32_t prev_tick_count;
  {
    // Lines are composed on the threads that add them, so reading and replacing the previous value
    // must be one step.
    CriticalSectionScoped lock(crit_sect_);
    if (level == kTraceApiCall) {
      prev_tick_count = prev_api_tick_count_;
      prev_api_tick_count_ = ms_time;
    } else {
      prev_tick_count = prev_tick_count_;
      prev_tick_count_ = ms_time;
    }
  }
  uint32_t dw_delta_time = ms_time - prev_tick_count;
  // Went backwards (or no previous line): no delta.
  if (prev_tick_count == 0 || dw_delta_time > 0x0fffffff) dw_delta_time = 0;
  if (dw_delta_time > 99999) dw_delta_time = 99999;

  // The stamp is blank-padded to 22 characters and the size of 23 adds the NUL; 09:05:03.007
  // starts as "( 9: 5: 3:  7 |".
  const int length = snprintf(trace_message, 23, "(%2u:%2u:%2u:%3u |%5lu) ",
                              static_cast<unsigned>(local.tm_hour),
                              static_cast<unsigned>(local.tm_min),
                              static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(ms_time),
                              static_cast<unsigned long>(dw_delta_time));
  if (length != 22) return -1;
  return 22;
}

int32_t TracePosix::AddBuildInfo(char* trace_message) const {
  const int length = snprintf(trace_message, kTraceMaxMessageSize, "Build info: %s", kBuildInfo);
  // snprintf returns the length it needed, so a value at or above the size means the text was cut.
  return length < 0 || length >= kTraceMaxMessageSize ? -1 : length;
}

int32_t TracePosix::AddDateTimeInfo(char* trace_message) const {
  const time_t t = time(nullptr);
  char date[32];
  if (!SystemDateText(t, date, sizeof(date))) return -1;
  // ctime's own newline is not part of the line.
  const size_t date_length = strcspn(date, "\n");
  // Without a newline, date_length is the full length and this only rewrites the NUL.
  date[date_length] = '\0';
  const int length = snprintf(trace_message, kTraceMaxMessageSize, "Local Date: %s", date);
  return length < 0 || length >= kTraceMaxMessageSize ? -1 : length;
}

}  // namespace KovraRTC
