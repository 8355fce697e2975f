#include "engine/rtc/context_notification.h"

#include <cstdlib>

#include "engine/commons/log.h"
#include "engine/rtc/async_rtc_event_handler.h"
#include "engine/rtc/task_context.h"

namespace kovra {
namespace rtc {

ContextNotification::ContextNotification(IRtcEngineEventHandler* handler, bool isExHandler) {
  if (handler != nullptr)
    delivery_ = std::make_unique<AsyncRtcEventHandler>(handler, isExHandler);
}

ContextNotification::~ContextNotification() = default;

void ContextNotification::stopAsyncHandler(bool wait) {
  if (delivery_) delivery_->stop(wait);
}

bool ContextNotification::getQueuePerfCounters(commons::perf_counter_data& out) {
  return delivery_ ? delivery_->getQueuePerfCounters(out) : false;
}

IRtcEngineEventHandler* ContextNotification::getEventHandler() const {
  return delivery_ ? delivery_->getEventHandler() : nullptr;
}

IRtcEngineEventHandlerEx* ContextNotification::getEventHandlerEx() const {
  return isExHandler() ? static_cast<IRtcEngineEventHandlerEx*>(getEventHandler()) : nullptr;
}

bool ContextNotification::isExHandler() const {
  return delivery_ ? delivery_->isExHandler() : false;
}

void ContextNotification::onTaskContextCreated(ITaskContext* context) {
  if (context != nullptr && context->getTaskContextId() == 2) callContext_ = context;
}

void ContextNotification::onTaskContextDestroyed(ITaskContext* context) {
  if (context != nullptr && context == callContext_) callContext_ = nullptr;
}

void ContextNotification::onApiCallExecuted(const char* api, int result) {
  if (quiet_) return;
  const int code = std::abs(result);
  if (commons::log_enabled(commons::LOG_DEBUG))
    commons::log(commons::LOG_DEBUG, "api call executed: %s err %d", api ? api : "", code);
  if (delivery_) delivery_->onApiCallExecuted(api, code);
}

void ContextNotification::onError(int code, const char* message) {
  if (delivery_) delivery_->onError(code, message);
}

void ContextNotification::onWarning(int code, const char* message) {
  if (delivery_) delivery_->onWarning(code, message);
}

}  // namespace rtc
}  // namespace kovra
