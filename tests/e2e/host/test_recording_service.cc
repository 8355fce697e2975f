/*
 * Makes the agent create a subclass of the real engine that answers three recording keys itself
 * and passes other parameters on. setParameters settles the result at once and queues the matching
 * callback; a worker thread owned by the engine delivers the callbacks in order. One mutex guards
 * the queue, the handler and the stop flag. start must set the factory before an engine is
 * created, and release must run before the engine is destroyed, because it joins the worker.
 */
#include "tests/e2e/host/test_recording_service.h"

#include <cjson/cJSON.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "agent/rtc_engine_agent.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/rtc/front/rtc_engine.h"

namespace kovra {
namespace testhost {

namespace {

constexpr const char kStart[] = "rtc.api.start_recording_service";
constexpr const char kStop[] = "rtc.api.stop_recording_service";
constexpr const char kQuery[] = "rtc.api.query_recording_service_status";

class recording_service_engine final : public rtc::RtcEngine {
 public:
  recording_service_engine() : worker_([this] { run(); }) {}

  // Joins the worker before the base engine is released, so no callback of this class runs during
  // or after that. The join happens whatever wait says; a callback in progress is finished, queued
  // ones are dropped.
  void release(bool wait) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    rtc::RtcEngine::release(wait);
  }

  int initializeEx(const rtc::RtcEngineContextEx& context) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stored under the lock because the worker is already running and reads it.
      handler_ = context.eventHandler;
    }
    return rtc::RtcEngine::initializeEx(context);
  }

  int setParameters(const char* parameters) override {
    cJSON* doc = parameters != nullptr ? cJSON_Parse(parameters) : nullptr;
    // Just an object with exactly one member counts. Null, broken text and objects with more
    // members leave item null and go to the real engine.
    const cJSON* item = cJSON_IsObject(doc) && doc->child != nullptr && doc->child->next == nullptr
                            ? doc->child
                            : nullptr;
    int result = 1;  // 1: not a recording key
    if (item != nullptr && (strcmp(item->string, kStart) == 0 || strcmp(item->string, kStop) == 0)) {
      // A wrong value is refused directly with -2, and no callback follows.
      if (!cJSON_IsString(item) || item->valuestring[0] == '\0') {
        result = -2;
      } else {
        const bool start = strcmp(item->string, kStart) == 0;
        // "refuse" still returns 0 here; the failure arrives later as error 2 in the callback, and
        // the recording state doesn't change.
        const int error = strcmp(item->valuestring, "refuse") == 0 ? 2 : 0;
        if (error == 0) recording_ = start;
        std::printf("test recording service %s (%d)\n", start ? "start" : "stop", error);
        std::fflush(stdout);
        // Points at the static key, not at item->string, which is freed before the worker may get
        // to the callback.
        const char* api = start ? kStart : kStop;
        post([api, error](rtc::IRtcEngineEventHandler* h) { h->onApiCallExecuted(api, error); });
        result = 0;
      }
    } else if (item != nullptr && strcmp(item->string, kQuery) == 0) {
      if (!cJSON_IsTrue(item)) {
        result = -2;
      } else {
        // Taken now, not at delivery: a query made before a stop reports 1 even if its callback
        // runs after the stop.
        const int status = recording_ ? 1 : 0;
        post([status](rtc::IRtcEngineEventHandler* h) { h->onRefreshRecordingServiceStatus(status); });
        result = 0;
      }
    }
    cJSON_Delete(doc);
    return result == 1 ? rtc::RtcEngine::setParameters(parameters) : result;
  }

 private:
  void post(std::function<void(rtc::IRtcEngineEventHandler*)> event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    wake_.notify_all();
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !events_.empty(); });
      // Checked before the queue, so stopping wins over events still waiting.
      if (stopping_) return;
      auto event = std::move(events_.front());
      events_.pop_front();
      rtc::IRtcEngineEventHandler* handler = handler_;
      // The handler is called without the lock: a callback that calls setParameters would
      // otherwise block in post on the mutex its own thread holds.
      lock.unlock();
      if (handler != nullptr) event(handler);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(rtc::IRtcEngineEventHandler*)>> events_;
  rtc::IRtcEngineEventHandler* handler_ = nullptr;
  bool stopping_ = false;
  bool recording_ = false;  // the agent's thread only (under its engine lock)
  // Declared last so that the mutex, the queue and the flags exist before the thread starts to use
  // them.
  std::thread worker_;
};

rtc::IRtcEngine* make_engine() { return new recording_service_engine(); }

}  // namespace

int test_recording_service::parse_option(int, char** argv, int index, std::string&) {
  if (std::string(argv[index]) != "--test-recording-service") return 0;
  enabled_ = true;
  return 1;
}

const char* test_recording_service::usage() const {
  return "  --test-recording-service  answer the recording keys as the recording service\n";
}

int test_recording_service::start(agent::rtc_engine_agent&, std::string&) {
  if (enabled_) agent::rtc_engine_agent::set_engine_factory_for_testing(&make_engine);
  return 0;
}

void test_recording_service::stop() {
  if (enabled_) agent::rtc_engine_agent::set_engine_factory_for_testing(nullptr);
}

}  // namespace testhost
}  // namespace kovra
