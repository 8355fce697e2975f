// The engine context's report sender, reduced to what the engine core uses
// today. The report server is not configured by default (no built-in
// address), so a report is refused as a failed send; the sender's own
// chapter adds the server, the report header and resending.
#pragma once

#include <cstddef>

namespace kovra {
namespace rtc {

class RtcContext;

// Report levels of the senders in the engine core.
enum ReportLevel : int {
  kReportLevelApplication = 10,
  kReportLevelNormal = 20,
};

class ReportService {
 public:
  explicit ReportService(RtcContext& context);
  ReportService(const ReportService&) = delete;
  ReportService& operator=(const ReportService&) = delete;

  // -2 for null data or length 0; -14 while no report server is set.
  int sendReport(const void* data, size_t length, int level, int retries);

  // Reports handed in so far, for inspection.
  size_t reportsRequested() const { return requested_; }

 private:
  RtcContext& context_;
  size_t requested_ = 0;
};

}  // namespace rtc
}  // namespace kovra
