// The engine context's door to the application's event handler, in the
// least form the engine thread needs today: API-call results (with the quiet
// flag the parameter registry uses), errors and warnings, delivered through
// the asynchronous event handler on "RtcEngineNotificationThread" so that no
// engine thread ever runs application code. The full event notification
// (join state, server events, call signals) replaces it.
#pragma once

#include <memory>

#include "engine/commons/queue_perf_profiler.h"
#include "engine/rtc/rtc_parameters.h"

namespace kovra {
namespace rtc {

class AsyncRtcEventHandler;
class IRtcEngineEventHandler;
class IRtcEngineEventHandlerEx;
class ITaskContext;

class ContextNotification : public IApiCallReporter {
 public:
  // handler: the application's, not owned, may be null (then nothing is
  // delivered). The delivery thread starts at once.
  ContextNotification(IRtcEngineEventHandler* handler, bool isExHandler);
  // Stops the delivery without waiting for application code.
  ~ContextNotification();
  ContextNotification(const ContextNotification&) = delete;
  ContextNotification& operator=(const ContextNotification&) = delete;

  // Drops the events not yet delivered and stops the delivery thread; wait:
  // join it (bounded: a callback that does not return within 2 s is left
  // behind with a warning).
  void stopAsyncHandler(bool wait);
  // The delivery queue's figures since the last call (the window restarts).
  // False without a delivery.
  bool getQueuePerfCounters(commons::perf_counter_data& out);
  IRtcEngineEventHandler* getEventHandler() const;
  // The handler as the extended interface, or null when it is not one.
  IRtcEngineEventHandlerEx* getEventHandlerEx() const;
  bool isExHandler() const;

  // Engine thread.
  void onTaskContextCreated(ITaskContext* context);
  void onTaskContextDestroyed(ITaskContext* context);

  // IApiCallReporter; engine thread. The application gets the absolute
  // value of the result, unless quiet.
  bool isQuiet() const override { return quiet_; }
  void setQuiet(bool quiet) override { quiet_ = quiet; }
  void onApiCallExecuted(const char* api, int result) override;

  void onError(int code, const char* message);
  void onWarning(int code, const char* message);

  // The call context learned at its creation (id 2), or null.
  ITaskContext* callContext() const { return callContext_; }

 private:
  std::unique_ptr<AsyncRtcEventHandler> delivery_;
  bool quiet_ = false;
  ITaskContext* callContext_ = nullptr;
};

}  // namespace rtc
}  // namespace kovra
