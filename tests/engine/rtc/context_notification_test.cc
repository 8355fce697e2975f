// The engine context's notification: API results as absolute values, the
// quiet flag, and delivery on its own thread in raising order.
#include "engine/rtc/context_notification.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace rtc {
namespace {

TEST(ContextNotification, ReportsAbsoluteResultsUnlessQuiet) {
  fakes::RecordingRtcEventHandler handler;
  ContextNotification notification(&handler, false);
  notification.onApiCallExecuted("rtc.api.join_channel", -17);
  notification.setQuiet(true);
  notification.onApiCallExecuted("rtc.api.quiet", -2);
  notification.setQuiet(false);
  notification.onError(109, nullptr);
  ASSERT_TRUE(fakes::wait_until([&] { return handler.calls().size() == 2; }));
  EXPECT_EQ(handler.calls(), (std::vector<std::string>{
                                 "onApiCallExecuted(\"rtc.api.join_channel\",17)",
                                 "onError(109,null)"}));
  notification.stopAsyncHandler(true);
}

class ThreadRecordingHandler : public IRtcEngineEventHandler {
 public:
  void onApiCallExecuted(const char* api, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    threads.push_back(std::this_thread::get_id());
    names.push_back(api);
  }
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  std::vector<std::string> names;
};

TEST(ContextNotification, DeliversOnItsOwnThreadInRaisingOrder) {
  ThreadRecordingHandler handler;
  ContextNotification notification(&handler, false);
  for (int i = 0; i < 50; ++i) notification.onApiCallExecuted(std::to_string(i).c_str(), 0);
  ASSERT_TRUE(fakes::wait_until([&] {
    std::lock_guard<std::mutex> lock(handler.mutex);
    return handler.names.size() == 50;
  }));
  std::lock_guard<std::mutex> lock(handler.mutex);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(handler.names[i], std::to_string(i));
  for (const auto& id : handler.threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, handler.threads.front());
  }
}

TEST(ContextNotification, WithoutAHandlerNothingIsDelivered) {
  ContextNotification notification(nullptr, true);
  EXPECT_EQ(notification.getEventHandler(), nullptr);
  EXPECT_FALSE(notification.isExHandler());
  commons::perf_counter_data counters;
  EXPECT_FALSE(notification.getQueuePerfCounters(counters));
  notification.onApiCallExecuted("x", 0);
  notification.stopAsyncHandler(true);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
