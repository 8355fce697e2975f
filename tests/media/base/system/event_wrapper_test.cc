#include "media/base/system/event_wrapper.h"

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "media/base/system/sleep.h"

namespace KovraRTC {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(EventWrapperTest, WaitZeroOnDownEventTimesOutAtOnce) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  ASSERT_TRUE(event);
  const auto start = Clock::now();
  EXPECT_EQ(kEventTimeout, event->Wait(0));
  EXPECT_LT(MsSince(start), 1000);
}

TEST(EventWrapperTest, SetBeforeWaitIsSeenAndResetsAutomatically) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  EXPECT_TRUE(event->Set());
  EXPECT_EQ(kEventSignaled, event->Wait(0));
  EXPECT_EQ(kEventTimeout, event->Wait(0));
  // Two Sets before a Wait are seen once.
  event->Set();
  event->Set();
  EXPECT_EQ(kEventSignaled, event->Wait(KOVRA_EVENT_INFINITE));
  EXPECT_EQ(kEventTimeout, event->Wait(0));
}

TEST(EventWrapperTest, ResetPutsEventDown) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  event->Set();
  EXPECT_TRUE(event->Reset());
  EXPECT_EQ(kEventTimeout, event->Wait(0));
}

TEST(EventWrapperTest, WaitWithoutSetTimesOutAfterTheTimeout) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  const auto start = Clock::now();
  EXPECT_EQ(kEventTimeout, event->Wait(50));
  EXPECT_GE(MsSince(start), 49);
}

TEST(EventWrapperTest, SetFromAnotherThreadWakesWaiter) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  std::thread setter([&] {
    SleepMs(20);
    event->Set();
  });
  EXPECT_EQ(kEventSignaled, event->Wait(10000));
  setter.join();
}

TEST(EventWrapperTest, FactoryMakesWorkingEvents) {
  EventFactoryImpl factory;
  std::unique_ptr<EventWrapper> event(factory.CreateEvent());
  ASSERT_TRUE(event);
  event->Set();
  EXPECT_EQ(kEventSignaled, event->Wait(0));
}

TEST(EventWrapperTest, PeriodicTimerTicksFromItsReference) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  const auto start = Clock::now();
  ASSERT_TRUE(event->StartTimer(true, 10));
  // Ticks at reference + 10, + 20, ...: the tenth signalled wait cannot come
  // before 100 ms, and ticks that the waiter missed are not queued up.
  for (int tick = 0; tick < 10; ++tick) ASSERT_EQ(kEventSignaled, event->Wait(5000));
  const int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, 99);
  EXPECT_LT(elapsed, 5000);
  // The periodic timer keeps its period: restarting it is refused.
  EXPECT_FALSE(event->StartTimer(false, 1000));
  EXPECT_EQ(kEventSignaled, event->Wait(5000));
  EXPECT_TRUE(event->StopTimer());
  event->Reset();
  EXPECT_EQ(kEventTimeout, event->Wait(50));
}

TEST(EventWrapperTest, OneShotTimerFiresOnceAndCanBeRearmed) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  auto start = Clock::now();
  ASSERT_TRUE(event->StartTimer(false, 20));
  EXPECT_EQ(kEventSignaled, event->Wait(5000));
  EXPECT_GE(MsSince(start), 19);
  EXPECT_EQ(kEventTimeout, event->Wait(80));  // Once only.

  start = Clock::now();
  EXPECT_TRUE(event->StartTimer(false, 30));  // Re-armed with a new reference.
  EXPECT_EQ(kEventSignaled, event->Wait(5000));
  EXPECT_GE(MsSince(start), 29);
  EXPECT_EQ(kEventTimeout, event->Wait(60));
  EXPECT_TRUE(event->StopTimer());
  // A stopped timer can be started again.
  ASSERT_TRUE(event->StartTimer(true, 5));
  EXPECT_EQ(kEventSignaled, event->Wait(5000));
}

TEST(EventWrapperTest, StopTimerWithoutTimerSucceeds) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  EXPECT_TRUE(event->StopTimer());
}

}  // namespace
}  // namespace KovraRTC
