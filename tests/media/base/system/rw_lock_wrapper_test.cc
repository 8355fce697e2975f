/*
 * Puts two kinds of read-write lock, the platform's own and the generic one, through the same
 * tests. The bool parameter picks the lock in SetUp, and the tests use it only through the scoped
 * read and write guards. One test shows that readers do not shut each other out, the other that
 * writers are alone.
 */
#include "media/base/system/rw_lock_wrapper.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/base/system/rw_lock_generic.h"

namespace KovraRTC {
namespace {

class RWLockTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The cast gives both branches of the conditional one type, the common base class.
    lock_.reset(GetParam() ? static_cast<RWLockWrapper*>(new RWLockGeneric())
                           : RWLockWrapper::CreateRWLock());
    ASSERT_TRUE(lock_);
  }
  std::unique_ptr<RWLockWrapper> lock_;
};

TEST_P(RWLockTest, ReadersShareTheLock) {
  ReadLockScoped held(*lock_);
  // The second reader needs a thread of its own and comes while `held` still has the lock. If
  // readers excluded each other, the wait below would time out.
  auto other_reader = std::async(std::launch::async, [this] {
    ReadLockScoped also(*lock_);
    return true;
  });
  ASSERT_EQ(std::future_status::ready, other_reader.wait_for(std::chrono::seconds(10)));
  EXPECT_TRUE(other_reader.get());
}

TEST_P(RWLockTest, WritersExcludeEveryone) {
  // Writers keep a == b; readers must never see them differ.
  int a = 0;
  int b = 0;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        WriteLockScoped write(*lock_);
        ++a;
        // Giving up the processor between the two increments widens the moment in which a == b
        // does not hold, so a lock that lets a reader in is more likely to be caught.
        std::this_thread::yield();
        ++b;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ReadLockScoped read(*lock_);
        // Both are plain ints guarded by nothing but the lock under test.
        if (a != b) ++torn;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, torn.load());
  // Three writers with 2000 rounds each; a lost increment would give less.
  EXPECT_EQ(6000, a);
  EXPECT_EQ(6000, b);
}

INSTANTIATE_TEST_SUITE_P(PosixAndGeneric, RWLockTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Generic" : "Posix";
                         });

}  // namespace
}  // namespace KovraRTC
