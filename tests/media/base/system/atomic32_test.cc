#include "media/base/system/atomic32.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace KovraRTC {
namespace {

TEST(Atomic32Test, OperatorsReturnNewValue) {
  Atomic32 value(5);
  EXPECT_EQ(6, ++value);
  EXPECT_EQ(5, --value);
  EXPECT_EQ(15, value += 10);
  EXPECT_EQ(-5, value -= 20);
  EXPECT_EQ(-5, value.Value());
}

TEST(Atomic32Test, CompareExchangeStoresOnlyOnMatch) {
  Atomic32 value(3);
  EXPECT_FALSE(value.CompareExchange(9, 4));
  EXPECT_EQ(3, value.Value());
  EXPECT_TRUE(value.CompareExchange(9, 3));
  EXPECT_EQ(9, value.Value());
}

TEST(Atomic32Test, ConcurrentIncrementsAreNotLost) {
  Atomic32 value;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        ++value;
        value += 2;
        --value;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(4 * 10000 * 2, value.Value());
}

}  // namespace
}  // namespace KovraRTC
