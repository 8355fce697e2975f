// The trace service over the media stack's process-wide trace.
#pragma once

#include <atomic>

#include "media/base/system/trace/trace.h"
#include "media/base/system/trace/trace_service.h"

namespace kovra {
namespace media {

// Where the trace's system-log output goes (one line, no newline); null:
// standard error. The media engine installs the platform's system log.
using SystemLogWriter = void (*)(const char* line);
void SetSystemLogWriter(SystemLogWriter writer);

class TraceServiceImpl : public ITraceService, public KovraRTC::TraceCallback {
 public:
  TraceServiceImpl() = default;

  void release() override;
  bool startTrace(const char* trace_file, int size, unsigned int filter) override;
  bool startTrace(ITraceCallback* callback, unsigned int filter) override;
  void stopTrace() override;
  int setTraceFile(const char* trace_file, int size) override;
  int setTraceCallback(ITraceCallback* callback) override;
  void setTraceFilter(unsigned int filter) override;
  void addTrace(int level, int module, int id, const char* text) override;
  void flushTrace() override;

  // Runs on the trace's writer thread (or a thread calling flushTrace).
  void Print(KovraRTC::TraceLevel level, const char* message, int length) override;

  ~TraceServiceImpl() override;

 private:
  // Holds a reference to the trace until stopTrace.
  void HoldTrace();

  std::atomic<ITraceCallback*> callback_{nullptr};
  std::atomic<bool> system_log_{false};
  bool holds_trace_ = false;
  bool installed_ = false;
};

}  // namespace media
}  // namespace kovra
