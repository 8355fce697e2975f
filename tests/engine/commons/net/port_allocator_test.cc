/*
 * Exercises the allocator over small ranges with both ends included. Each test builds its own
 * allocator, so no port state carries over, and draining one shows exactly which ports it holds
 * and in what order.
 */
#include "engine/commons/net/port_allocator.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace kovra {
namespace commons {
namespace {

std::vector<uint16_t> drain(port_allocator& allocator) {
  std::vector<uint16_t> ports;
  uint16_t port = 0;
  while (allocator.alloc_port(port)) ports.push_back(port);
  return ports;
}

TEST(port_allocator, hands_out_the_lowest_free_port_until_the_range_is_used) {
  port_allocator allocator(5000, 5002);
  EXPECT_EQ(drain(allocator), (std::vector<uint16_t>{5000, 5001, 5002}));
  uint16_t port = 1234;
  EXPECT_FALSE(allocator.alloc_port(port));
  EXPECT_EQ(port, 1234);  // untouched on failure

  // 5001 is now the one free port, so the next allocation must return it and the one after must
  // fail.
  allocator.free_port(5001);
  ASSERT_TRUE(allocator.alloc_port(port));
  EXPECT_EQ(port, 5001);
  EXPECT_FALSE(allocator.alloc_port(port));
}

TEST(port_allocator, freeing_a_port_outside_the_range_changes_nothing) {
  port_allocator allocator(5000, 5002);
  EXPECT_EQ(drain(allocator).size(), 3u);
  // Both neighbours of the range and both ends of uint16_t. The range is drained, so a port
  // wrongly taken in would show as a successful allocation.
  for (uint16_t outside : {uint16_t{0}, uint16_t{4999}, uint16_t{5003}, uint16_t{6000},
                           uint16_t{65535}}) {
    allocator.free_port(outside);
    uint16_t port = 0;
    EXPECT_FALSE(allocator.alloc_port(port)) << outside;
  }
}

TEST(port_allocator, freeing_a_free_port_is_harmless) {
  port_allocator allocator(5000, 5001);
  // 5001 is still free here; listing it twice would make drain return it twice.
  allocator.free_port(5001);
  EXPECT_EQ(drain(allocator), (std::vector<uint16_t>{5000, 5001}));
}

TEST(port_allocator, range_ending_at_the_last_port) {
  // Stepping a uint16_t past 65535 wraps to 0, so this range catches a loop or comparison that
  // relies on end + 1.
  port_allocator allocator(65534, 65535);
  EXPECT_EQ(drain(allocator), (std::vector<uint16_t>{65534, 65535}));
  allocator.free_port(65535);
  uint16_t port = 0;
  ASSERT_TRUE(allocator.alloc_port(port));
  EXPECT_EQ(port, 65535);
}

TEST(port_allocator, reversed_range_holds_no_port) {
  port_allocator allocator(6000, 5000);
  uint16_t port = 0;
  EXPECT_FALSE(allocator.alloc_port(port));
  allocator.free_port(5500);
  EXPECT_FALSE(allocator.alloc_port(port));
}

}  // namespace
}  // namespace commons
}  // namespace kovra
