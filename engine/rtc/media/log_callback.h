// The media trace service's callback object: hands every trace line to the
// application's extended handler (onLogEvent), on the thread that writes the
// trace.
#pragma once

#include "media/base/system/trace/trace_service.h"

namespace kovra {
namespace rtc {

class IRtcEngineEventHandlerEx;

class LogCallback : public media::ITraceCallback {
 public:
  explicit LogCallback(IRtcEngineEventHandlerEx* handler) : handler_(handler) {}
  ~LogCallback() override = default;
  LogCallback(const LogCallback&) = delete;
  LogCallback& operator=(const LogCallback&) = delete;

  void Print(int level, const char* message, int length) override;

 private:
  IRtcEngineEventHandlerEx* handler_;
};

// A new callback bound to the handler and installed in the running trace
// service; null for a null handler or when no trace service runs (nothing is
// leaked then).
LogCallback* CreateTraceCallback(IRtcEngineEventHandlerEx* handler);
// Uninstalls the callback (when a trace service runs) and deletes it; null
// is ignored.
void DestroyTraceCallback(LogCallback* callback);

}  // namespace rtc
}  // namespace kovra
