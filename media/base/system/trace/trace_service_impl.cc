/*
 * Carries the engine core's log calls into the process-wide trace and hands finished lines back
 * out, to the application's callback or else to the system log. The service registers itself with
 * the trace instead of the application's callback, so the receiver can be swapped by one atomic
 * store. Two flags record what has to be undone, the trace reference and the registration, and
 * stopping or destroying the service undoes them.
 */
#include "media/base/system/trace/trace_service_impl.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace kovra {
namespace media {

namespace {

uint32_t SizeLimit(int size) { return size > 0 ? static_cast<uint32_t>(size) : 0; }

std::atomic<SystemLogWriter> g_system_log_writer{nullptr};

// The system-log sink: one line through the installed writer, else on
// standard error.
void WriteSystemLog(const char* message, int length) {
  // The length counts the terminating NUL too, so strnlen finds the text's real end; a length of
  // zero or less gives an empty line.
  size_t text_length = strnlen(message, length > 0 ? static_cast<size_t>(length) : 0);
  while (text_length > 0 && message[text_length - 1] == '\n') --text_length;
  if (SystemLogWriter writer = g_system_log_writer.load()) {
    writer(std::string(message, text_length).c_str());
    return;
  }
  fwrite(message, 1, text_length, stderr);
  fputc('\n', stderr);
}

}  // namespace

void SetSystemLogWriter(SystemLogWriter writer) { g_system_log_writer = writer; }

ITraceService* createTraceService() { return new TraceServiceImpl(); }

TraceServiceImpl::~TraceServiceImpl() {
  // A service released while still installed must not leave the trace
  // calling into freed memory.
  if (holds_trace_) {
    stopTrace();
  } else if (installed_) {
    // Reached when setTraceCallback registered the service without a start: there is no reference
    // to give back, only the pointer to remove.
    KovraRTC::Trace::SetTraceCallback(nullptr);
  }
}

void TraceServiceImpl::release() { delete this; }

void TraceServiceImpl::HoldTrace() {
  // One reference per service however often it is started, to match the single ReturnTrace in
  // stopTrace.
  if (holds_trace_) return;
  KovraRTC::Trace::CreateTrace();
  holds_trace_ = true;
}

bool TraceServiceImpl::startTrace(const char* trace_file, int size, unsigned int filter) {
  callback_ = nullptr;
  HoldTrace();
  KovraRTC::Trace::level_filter_ = filter;
  if (trace_file != nullptr && trace_file[0] != '\0') {
    KovraRTC::Trace::SetTraceFile(trace_file, 1, SizeLimit(size));
  }
  installed_ = KovraRTC::Trace::SetTraceCallback(this) == 0;
  return true;
}

bool TraceServiceImpl::startTrace(ITraceCallback* callback, unsigned int filter) {
  callback_ = callback;
  HoldTrace();
  KovraRTC::Trace::level_filter_ = filter;
  installed_ = KovraRTC::Trace::SetTraceCallback(this) == 0;
  return true;
}

void TraceServiceImpl::stopTrace() {
  if (!holds_trace_) return;  // Another holder's reference is not ours to drop.
  // The callback is removed first, while this service's reference still holds the trace.
  KovraRTC::Trace::SetTraceCallback(nullptr);
  installed_ = false;
  holds_trace_ = false;
  KovraRTC::Trace::ReturnTrace();
}

int TraceServiceImpl::setTraceFile(const char* trace_file, int size) {
  return KovraRTC::Trace::SetTraceFile(trace_file, 1, SizeLimit(size));
}

int TraceServiceImpl::setTraceCallback(ITraceCallback* callback) {
  callback_ = callback;
  if (KovraRTC::Trace::SetTraceCallback(this) == 0) installed_ = true;
  return 0;
}

void TraceServiceImpl::setTraceFilter(unsigned int filter) {
  if ((filter & 0x8000) != 0) system_log_ = true;  // Never cleared.
  KovraRTC::Trace::level_filter_ = filter;
}

void TraceServiceImpl::addTrace(int level, int module, int id, const char* text) {
  KovraRTC::Trace::Add(static_cast<KovraRTC::TraceLevel>(level),
                       static_cast<KovraRTC::TraceModule>(module), id, "%s",
                       text != nullptr ? text : "");
}

void TraceServiceImpl::flushTrace() { KovraRTC::Trace::Flush(); }

void TraceServiceImpl::Print(KovraRTC::TraceLevel level, const char* message, int length) {
  // Loaded once, so that the test and the call use the same pointer even if another thread
  // replaces it in between.
  if (ITraceCallback* callback = callback_.load()) {
    callback->Print(static_cast<int>(level), message, length);
  } else if (system_log_.load()) {
    WriteSystemLog(message, length);
  }
}

}  // namespace media
}  // namespace kovra
