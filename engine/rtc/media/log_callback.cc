/*
 * Connects the media trace service to an application handler: create installs a callback, Print
 * forwards its lines, and destroy detaches it. The handler is not owned and must outlive the
 * callback.
 */
#include "engine/rtc/media/log_callback.h"

#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/rtc/media/chat_engine_lib.h"

namespace kovra {
namespace rtc {

void LogCallback::Print(int level, const char* message, int length) {
  if (handler_ != nullptr) handler_->onLogEvent(level, message, length);
}

LogCallback* CreateTraceCallback(IRtcEngineEventHandlerEx* handler) {
  if (handler == nullptr) return nullptr;
  media::ITraceService* service = ChatEngineLib::s_traceService;
  if (service == nullptr) return nullptr;
  auto* callback = new LogCallback(handler);
  service->setTraceCallback(callback);
  return callback;
}

void DestroyTraceCallback(LogCallback* callback) {
  if (callback == nullptr) return;
  // Detached before the delete, so the service is not left pointing at a freed object.
  if (media::ITraceService* service = ChatEngineLib::s_traceService)
    service->setTraceCallback(nullptr);
  delete callback;
}

}  // namespace rtc
}  // namespace kovra
