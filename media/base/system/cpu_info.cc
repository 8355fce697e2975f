/*
 * Asks the system for its processor count and keeps the answer; the other two queries are
 * constants.
 */
#include "media/base/system/cpu_info.h"

#include "media/base/system/platform/system_calls.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

uint32_t QueryNumberOfCores() {
  const long cores = SystemProcessorCount();
  // Tested while still signed, since a negative count would turn huge in the unsigned result.
  if (cores <= 0) {
    Trace::Add(kTraceError, kTraceUtility, -1, "Failed to get number of cores");
    return 1;
  }
  Trace::Add(kTraceInfo, kTraceUtility, -1, "Available number of cores:%d",
             static_cast<int>(cores));
  return static_cast<uint32_t>(cores);
}

}  // namespace

uint32_t CpuInfo::DetectNumberOfCores() {
  // Initialised under the language's guard, so concurrent first callers share one query and one
  // trace line.
  static const uint32_t number_of_cores = QueryNumberOfCores();
  return number_of_cores;
}

int32_t CpuInfo::DetectMaxNumberOfCores() {
  static const int32_t max_cores = -1;
  return max_cores;
}

int32_t CpuInfo::DetectMaxFrequency() {
  static const int32_t max_frequency = -1;
  return max_frequency;
}

}  // namespace KovraRTC
