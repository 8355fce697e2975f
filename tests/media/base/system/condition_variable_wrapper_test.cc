#include "media/base/system/condition_variable_wrapper.h"

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {
namespace {

using Clock = std::chrono::steady_clock;

TEST(CriticalSectionTest, SameThreadMayEnterRepeatedly) {
  std::unique_ptr<CriticalSectionWrapper> cs(CriticalSectionWrapper::CreateCriticalSection());
  cs->Enter();
  cs->Enter();
  cs->Leave();
  // Still held once: another thread must wait until the last Leave.
  bool other_entered = false;
  std::thread other([&] {
    CriticalSectionScoped lock(cs.get());
    other_entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cs->Enter();
  const bool entered_while_held = other_entered;
  cs->Leave();
  cs->Leave();
  other.join();
  EXPECT_FALSE(entered_while_held);
  EXPECT_TRUE(other_entered);
}

TEST(ConditionVariableTest, TimedSleepReturnsFalseOnTimeout) {
  std::unique_ptr<CriticalSectionWrapper> cs(CriticalSectionWrapper::CreateCriticalSection());
  std::unique_ptr<ConditionVariableWrapper> cv(ConditionVariableWrapper::CreateConditionVariable());
  ASSERT_TRUE(cv);
  CriticalSectionScoped lock(cs.get());
  const auto start = Clock::now();
  bool woken = true;
  // Wake-ups may be spurious; only a timeout ends this loop.
  while (woken) woken = cv->SleepCS(*cs, 30);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
            29);
}

TEST(ConditionVariableTest, WakeReleasesSleeper) {
  std::unique_ptr<CriticalSectionWrapper> cs(CriticalSectionWrapper::CreateCriticalSection());
  std::unique_ptr<ConditionVariableWrapper> cv(ConditionVariableWrapper::CreateConditionVariable());
  bool ready = false;
  int woken = 0;
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 2; ++i) {
    sleepers.emplace_back([&] {
      CriticalSectionScoped lock(cs.get());
      while (!ready) cv->SleepCS(*cs);
      ++woken;
    });
  }
  {
    CriticalSectionScoped lock(cs.get());
    ready = true;
    cv->WakeAll();
  }
  for (std::thread& t : sleepers) t.join();
  EXPECT_EQ(2, woken);

  bool flag = false;
  std::thread waker([&] {
    CriticalSectionScoped lock(cs.get());
    flag = true;
    cv->Wake();
  });
  {
    CriticalSectionScoped lock(cs.get());
    while (!flag) ASSERT_TRUE(cv->SleepCS(*cs, 10000));
  }
  waker.join();
}

}  // namespace
}  // namespace KovraRTC
