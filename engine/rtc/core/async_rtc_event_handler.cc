#include "engine/rtc/core/async_rtc_event_handler.h"

#include <utility>

#include "engine/commons/async_task.h"

namespace kovra {
namespace rtc {

const char kRtcEngineNotificationThreadName[] = "RtcEngineNotificationThread";

AsyncRtcEventHandler::AsyncRtcEventHandler(IRtcEngineEventHandler* handler, bool isExHandler)
    : StreamRtcEventHandler(handler, isExHandler),
      decoder_(std::make_shared<StreamRtcEventHandler>(handler, isExHandler)),
      worker_(std::make_unique<commons::async_task>(kRtcEngineNotificationThreadName, true)) {}

AsyncRtcEventHandler::~AsyncRtcEventHandler() {
  stop(false);
  worker_.reset();
}

bool AsyncRtcEventHandler::onEvent(RTC_EVENT id, std::string* payload) {
  if (!worker_) return false;
  // Taken over, not copied: the raising side built the string for us.
  auto bytes = std::make_shared<std::string>();
  if (payload != nullptr) bytes->swap(*payload);
  std::shared_ptr<StreamRtcEventHandler> decoder = decoder_;
  worker_->push_back([decoder = std::move(decoder), id, bytes = std::move(bytes)]() {
    // An event without payload reaches the decoder as null, as raised.
    decoder->onEvent(id, bytes->empty() ? nullptr : bytes.get());
  });
  return true;
}

void AsyncRtcEventHandler::stop(bool wait) {
  if (!worker_) return;
  // Once the worker is told to stop it takes no further task; what is still
  // queued is dropped with its state.
  worker_->stop(wait);
}

bool AsyncRtcEventHandler::getQueuePerfCounters(commons::perf_counter_data& out) {
  if (!worker_) return false;
  worker_->get_counters(out);
  worker_->reset_perf_window();
  return true;
}

}  // namespace rtc
}  // namespace kovra
