/*
 * Counts and logs each report that has data, then refuses it, so callers must handle a failed
 * send.
 */
#include "engine/rtc/core/report_service.h"

#include "engine/commons/log.h"

namespace kovra {
namespace rtc {

ReportService::ReportService(RtcContext& context) : context_(context) { (void)context_; }

int ReportService::sendReport(const void* data, size_t length, int level, int retries) {
  if (data == nullptr || length == 0) return -2;
  // Calls refused for bad arguments are not counted.
  ++requested_;
  commons::log(commons::LOG_DEBUG, "report of %zu bytes level %d retries %d: no report server",
               length, level, retries);
  return -14;
}

}  // namespace rtc
}  // namespace kovra
