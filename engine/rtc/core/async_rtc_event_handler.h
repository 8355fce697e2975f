// The event handler through which the engine reaches the application. Every
// event raised on any thread is queued, in raising order, for one worker
// thread of its own, "RtcEngineNotificationThread", which decodes it and calls
// the application there. So the engine thread and the media threads never
// wait for application code, and the application sees every callback on one
// thread, one at a time.
#pragma once

#include <memory>
#include <string>

#include "engine/commons/queue_perf_profiler.h"
#include "engine/rtc/core/stream_rtc_event_handler.h"

namespace kovra {
namespace commons {
class async_task;
}  // namespace commons

namespace rtc {

// Name of the worker thread that runs every application callback.
extern const char kRtcEngineNotificationThreadName[];

class AsyncRtcEventHandler : public StreamRtcEventHandler {
 public:
  // Starts the worker thread at once.
  AsyncRtcEventHandler(IRtcEngineEventHandler* handler, bool isExHandler);
  // Stops without waiting: destroying the handler from any thread, the
  // notification thread included, never blocks on application code.
  ~AsyncRtcEventHandler() override;

  // Any thread. Takes the payload's bytes over (the caller's string is left
  // empty) and queues the event; when more than 1000 events wait, the oldest
  // is dropped first. False only once destruction has begun. Events queued
  // after stop are accepted but never delivered.
  bool onEvent(RTC_EVENT id, std::string* payload) override;

  // Drops every queued event and stops the worker. wait: wait (at most 2 s)
  // for the event in hand; otherwise the thread finishes on its own.
  void stop(bool wait);

  // Copies the queue's figures (length, samples, mean and maximum delay),
  // then starts a new measuring window. Always true.
  bool getQueuePerfCounters(commons::perf_counter_data& out);

 private:
  // Decodes on the worker. It is a separate object shared with every queued
  // task, so a worker that was left running by a stop without waiting (or by
  // a release from inside a callback) never touches a destroyed handler.
  std::shared_ptr<StreamRtcEventHandler> decoder_;
  std::unique_ptr<commons::async_task> worker_;
};

}  // namespace rtc
}  // namespace kovra
