// Asynchronous event delivery: order per raising thread, the one named
// notification thread, the bounded queue, and what stop and destruction do
// with events still queued.
#include "engine/rtc/core/async_rtc_event_handler.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/recording_log_bridge.h"
#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace rtc {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

const char kDeadLockWarning[] =
    "!!DEAD LOCKED detected in async task! Don't release RTC engine within its callbacks. "
    "Call release(false) instead, or call release(true) in a separate thread.";

std::string currentThreadName() {
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// What the kernel keeps of the notification thread's name (15 bytes).
std::string keptNotificationThreadName() {
  return std::string(kRtcEngineNotificationThreadName).substr(0, 15);
}

struct Delivery {
  uint32_t uid;
  int elapsed;
  std::string threadName;
  std::thread::id threadId;
};

// Application handler that records onUserJoined (uid, elapsed) with the
// thread it ran on. The callback for one chosen uid blocks until the test
// opens the gate; a hook may run inside that callback.
class GatedHandler : public IRtcEngineEventHandlerEx {
 public:
  void onUserJoined(uint32_t uid, int elapsed) override {
    std::function<void()> hook;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      deliveries_.push_back({uid, elapsed, currentThreadName(), std::this_thread::get_id()});
      cv_.notify_all();
      if (gateUid_ >= 0 && uid == static_cast<uint32_t>(gateUid_)) {
        blockedTid_ = static_cast<pid_t>(syscall(SYS_gettid));
        blocked_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return gateOpen_; });
        hook = hook_;
      }
    }
    if (hook) hook();
  }

  void blockOn(uint32_t uid, std::function<void()> hook = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    gateUid_ = static_cast<int64_t>(uid);
    hook_ = std::move(hook);
  }
  void openGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = true;
    cv_.notify_all();
  }
  bool waitBlocked() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kPatience, [this] { return blocked_; });
  }
  bool waitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kPatience, [&] { return deliveries_.size() >= n; });
  }
  bool waitForUid(uint32_t uid) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kPatience, [&] {
      for (const auto& d : deliveries_)
        if (d.uid == uid) return true;
      return false;
    });
  }
  std::vector<Delivery> deliveries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }
  std::vector<uint32_t> uids() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> out;
    for (const auto& d : deliveries_) out.push_back(d.uid);
    return out;
  }
  // Linux id of the worker while it was blocked.
  pid_t blockedTid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blockedTid_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Delivery> deliveries_;
  int64_t gateUid_ = -1;
  bool gateOpen_ = false;
  bool blocked_ = false;
  pid_t blockedTid_ = 0;
  std::function<void()> hook_;
};

// True once the thread with this Linux id has ended. After that the worker
// can deliver nothing more, so absence of deliveries is then certain.
bool waitThreadGone(pid_t tid) {
  std::string path = "/proc/self/task/" + std::to_string(tid);
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  struct stat st;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stat(path.c_str(), &st) != 0) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST(AsyncRtcEventHandlerTest, KeepsPerProducerOrderOnTheNotificationThread) {
  GatedHandler app;
  AsyncRtcEventHandler handler(&app, false);
  // 4 x 200 stays below the queue bound, so nothing may be dropped.
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 200;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&handler, p] {
      for (int i = 0; i < kPerProducer; ++i) handler.onUserJoined(static_cast<uint32_t>(p), i);
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(app.waitForCount(kProducers * kPerProducer));

  std::vector<Delivery> got = app.deliveries();
  ASSERT_EQ(got.size(), static_cast<size_t>(kProducers * kPerProducer));
  std::map<uint32_t, int> next;
  std::set<std::thread::id> threads;
  for (const auto& d : got) {
    ASSERT_LT(d.uid, static_cast<uint32_t>(kProducers));
    EXPECT_EQ(d.elapsed, next[d.uid]) << "producer " << d.uid;
    next[d.uid] = d.elapsed + 1;
    EXPECT_EQ(d.threadName, keptNotificationThreadName());
    threads.insert(d.threadId);
  }
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[static_cast<uint32_t>(p)], kPerProducer);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(AsyncRtcEventHandlerTest, TakesPayloadOverAndDeliversSameBytesOrNull) {
  fakes::RecordingRtcEventHandler app;
  AsyncRtcEventHandler handler(&app, true);

  // The join event of channel "c", uid 7, elapsed 120, first join.
  const std::string joinBytes("\x0E\x00\x01\x00\x63\x07\x00\x00\x00\x78\x00\x00\x00\x01", 14);
  std::string payload = joinBytes;
  EXPECT_TRUE(handler.onEvent(RTC_EVENT_JOIN_CHANNEL, &payload));
  EXPECT_TRUE(payload.empty());  // moved, not copied
  EXPECT_TRUE(handler.onEvent(RTC_EVENT_CAMERA_READY, nullptr));
  std::string empty;
  EXPECT_TRUE(handler.onEvent(RTC_EVENT_CONNECTION_LOST, &empty));
  handler.onUserJoined(9, 33);  // through the raising side

  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (app.calls().size() < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);

  EXPECT_EQ(app.calls(), (std::vector<std::string>{
                             "onJoinChannelSuccess(\"c\",7,120)",
                             "onCameraReady()",
                             "onConnectionLost()",
                             "onUserJoined(9,33)",
                         }));
  std::vector<fakes::RecordedRawEvent> raw = app.rawEvents();
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[0].id, RTC_EVENT_JOIN_CHANNEL);
  EXPECT_TRUE(raw[0].hasPayload);
  EXPECT_EQ(raw[0].payload, joinBytes);
  EXPECT_EQ(raw[1].id, RTC_EVENT_CAMERA_READY);
  EXPECT_FALSE(raw[1].hasPayload);
  EXPECT_EQ(raw[2].id, RTC_EVENT_CONNECTION_LOST);
  EXPECT_FALSE(raw[2].hasPayload);
  EXPECT_TRUE(raw[3].hasPayload);
}

TEST(AsyncRtcEventHandlerTest, StalledApplicationLosesOldestBeyondTheBound) {
  GatedHandler app;
  app.blockOn(0);
  AsyncRtcEventHandler handler(&app, false);
  handler.onUserJoined(0, 0);
  ASSERT_TRUE(app.waitBlocked());
  for (uint32_t uid = 1; uid <= 2000; ++uid) handler.onUserJoined(uid, 0);
  app.openGate();
  ASSERT_TRUE(app.waitForUid(2000));

  // The one in hand, then the newest 1001: 1000..2000.
  std::vector<uint32_t> expected{0};
  for (uint32_t uid = 1000; uid <= 2000; ++uid) expected.push_back(uid);
  EXPECT_EQ(app.uids(), expected);
}

TEST(AsyncRtcEventHandlerTest, StopWaitOnIdleWorkerJoinsAndLaterEventsAreNotDelivered) {
  fakes::scoped_log_recorder logs;
  GatedHandler app;
  AsyncRtcEventHandler handler(&app, false);
  handler.onUserJoined(1, 0);
  ASSERT_TRUE(app.waitForCount(1));

  handler.stop(true);
  EXPECT_EQ(logs->count("async task worker thread exited gracefully"), 1u);
  EXPECT_EQ(logs->count(kDeadLockWarning), 0u);

  // The worker has been joined: nothing can deliver these any more.
  EXPECT_TRUE(handler.onEvent(RTC_EVENT_CAMERA_READY, nullptr));
  handler.onUserJoined(2, 0);
  EXPECT_EQ(app.uids(), std::vector<uint32_t>{1});
}

TEST(AsyncRtcEventHandlerTest, StopWithoutWaitDropsQueuedEvents) {
  GatedHandler app;
  app.blockOn(0);
  AsyncRtcEventHandler handler(&app, false);
  handler.onUserJoined(0, 0);
  ASSERT_TRUE(app.waitBlocked());
  for (uint32_t uid = 1; uid <= 5; ++uid) handler.onUserJoined(uid, 0);

  handler.stop(false);  // returns while the application still holds event 0
  EXPECT_TRUE(handler.onEvent(RTC_EVENT_CAMERA_READY, nullptr));
  app.openGate();
  ASSERT_TRUE(waitThreadGone(app.blockedTid()));
  EXPECT_EQ(app.uids(), std::vector<uint32_t>{0});
}

TEST(AsyncRtcEventHandlerTest, StopWaitFromInsideCallbackGivesUpWithWarning) {
  fakes::scoped_log_recorder logs;
  GatedHandler app;
  AsyncRtcEventHandler handler(&app, false);
  app.blockOn(0, [&handler] { handler.stop(true); });
  handler.onUserJoined(0, 0);
  ASSERT_TRUE(app.waitBlocked());
  for (uint32_t uid = 1; uid <= 5; ++uid) handler.onUserJoined(uid, 0);
  app.openGate();
  ASSERT_TRUE(waitThreadGone(app.blockedTid()));

  EXPECT_EQ(logs->count(kDeadLockWarning, commons::LOG_WARN), 1u);
  EXPECT_EQ(app.uids(), std::vector<uint32_t>{0});
}

// The application may destroy the engine (and with it this handler) from its
// own raw onEvent; the event in hand must still be decoded safely.
class DestroyingRawHandler : public GatedHandler {
 public:
  AsyncRtcEventHandler* victim = nullptr;
  bool onEvent(RTC_EVENT, std::string*) override {
    if (victim != nullptr) {
      delete victim;
      victim = nullptr;
    }
    return false;  // let the decoder go on with this event
  }
};

TEST(AsyncRtcEventHandlerTest, DestroyedFromItsOwnCallbackStillFinishesEventInHand) {
  DestroyingRawHandler app;
  app.blockOn(5);
  auto* handler = new AsyncRtcEventHandler(&app, true);
  app.victim = handler;
  handler->onUserJoined(5, 77);
  ASSERT_TRUE(app.waitBlocked());
  EXPECT_EQ(app.victim, nullptr);  // destroyed before the decoding went on
  const pid_t tid = app.blockedTid();
  app.openGate();
  ASSERT_TRUE(waitThreadGone(tid));
  std::vector<Delivery> got = app.deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uid, 5u);
  EXPECT_EQ(got[0].elapsed, 77);
}

TEST(AsyncRtcEventHandlerTest, QueueCountersAreReadThenRestarted) {
  GatedHandler app;
  app.blockOn(0);
  AsyncRtcEventHandler handler(&app, false);
  handler.onUserJoined(0, 0);
  ASSERT_TRUE(app.waitBlocked());
  for (uint32_t uid = 1; uid <= 3; ++uid) handler.onUserJoined(uid, 0);

  commons::perf_counter_data first;
  ASSERT_TRUE(handler.getQueuePerfCounters(first));
  EXPECT_EQ(first.queue_length, 3u);
  EXPECT_EQ(first.samples, 1u);  // event 0 was taken

  commons::perf_counter_data second;
  ASSERT_TRUE(handler.getQueuePerfCounters(second));
  EXPECT_EQ(second.queue_length, 3u);
  EXPECT_EQ(second.samples, 0u);
  EXPECT_EQ(second.mean_delay, 0u);
  EXPECT_EQ(second.max_delay, 0u);

  app.openGate();
  ASSERT_TRUE(app.waitForUid(3));
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
