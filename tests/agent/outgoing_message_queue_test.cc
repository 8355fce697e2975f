#include "agent/outgoing_message_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovra {
namespace agent {
namespace {

// Fills a queue with messages "m0", "m1", ... whose payload sizes are 10, 11, ...
outgoing_message_queue<std::string> make_queue(size_t count) {
  outgoing_message_queue<std::string> queue;
  for (size_t i = 0; i < count; ++i) queue.push("m" + std::to_string(i), 10 + i);
  return queue;
}

struct trim_case {
  size_t queued;
  int n;
  int removed;
  size_t kept;  // the oldest messages stay
};

class ClearSendQueueTest : public ::testing::TestWithParam<trim_case> {};

TEST_P(ClearSendQueueTest, DropsWholeGroupsAndKeepsTheStartedOne) {
  const trim_case& c = GetParam();
  auto queue = make_queue(c.queued);
  EXPECT_EQ(c.removed, queue.clear_send_queue(c.n));
  ASSERT_EQ(c.kept, queue.size());
  size_t bytes = 0;
  for (size_t i = 0; i < c.kept; ++i) {
    EXPECT_EQ("m" + std::to_string(i), queue.at(i));
    bytes += 10 + i;
  }
  EXPECT_EQ(bytes, queue.queued_bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Groups, ClearSendQueueTest,
    ::testing::Values(trim_case{7, 4, 4, 3},    // rest of a started frame + one stale frame
                      trim_case{3, 4, 0, 3},    // only the rest of a started frame
                      trim_case{8, 4, 8, 0},    // two whole stale frames
                      trim_case{0, 4, 0, 0},    // empty
                      trim_case{4, 4, 4, 0},    // one whole frame
                      trim_case{13, 4, 12, 1},  // three frames behind one leftover
                      trim_case{5, 1, 5, 0},    // groups of one
                      trim_case{5, 0, 0, 5},    // no group size: nothing happens
                      trim_case{5, -4, 0, 5}));

TEST(OutgoingMessageQueueTest, TakeAllHandsOverOldestFirstAndEmpties) {
  auto queue = make_queue(3);
  EXPECT_EQ(33u, queue.queued_bytes());
  std::vector<std::string> taken = queue.take_all();
  EXPECT_EQ((std::vector<std::string>{"m0", "m1", "m2"}), taken);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(0u, queue.queued_bytes());
  EXPECT_EQ(0, queue.clear_send_queue(4));
}

}  // namespace
}  // namespace agent
}  // namespace kovra
