// The broadcast repeater: how often a message goes out, its release from its
// owner slot, and a new repeater replacing the old one.
#include "engine/rtc/peers/broadcast_helper.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kovra {
namespace rtc {
namespace {

// Stands in for the call: records each frame sent and drives the timer by hand.
struct FakeCall {
  std::vector<std::string> frames;
  std::function<void()> tick;
  uint64_t intervalMs = 0;
  int timersStarted = 0;

  BroadcastHelper::CallHooks hooks() {
    BroadcastHelper::CallHooks h;
    h.sendBroadcastPacket_compat = [this](const std::string& frame) {
      frames.push_back(frame);
      return 0;
    };
    h.startRepeatingTimer = [this](std::function<void()> cb, uint64_t ms) {
      tick = std::move(cb);
      intervalMs = ms;
      ++timersStarted;
      return std::make_unique<commons::timer_event>();
    };
    return h;
  }
};

// Frame header: u16 length, u16 service type, u16 uri (little endian).
uint16_t serviceTypeOf(const std::string& frame) {
  return static_cast<uint16_t>(static_cast<uint8_t>(frame[2]) |
                               static_cast<uint8_t>(frame[3]) << 8);
}

TEST(BroadcastHelper, TwoRepeatsSendThreeTimesThenReleaseItself) {
  FakeCall call;
  std::unique_ptr<BroadcastHelper> slot;
  BroadcastHelper::start(slot, call.hooks(), 2, 2000, commons::packet(1, 0));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(call.intervalMs, 2000u);
  EXPECT_EQ(call.frames.size(), 1u);  // at 0 ms
  ASSERT_EQ(call.frames[0].size(), 6u);
  EXPECT_EQ(static_cast<uint8_t>(call.frames[0][0]), 6);
  EXPECT_EQ(serviceTypeOf(call.frames[0]), 1);
  call.tick();  // 2000 ms
  call.tick();  // 4000 ms
  EXPECT_EQ(call.frames.size(), 3u);
  EXPECT_NE(slot, nullptr);
  call.tick();  // 6000 ms: done
  EXPECT_EQ(call.frames.size(), 3u);
  EXPECT_EQ(slot, nullptr);
}

TEST(BroadcastHelper, NewRepeaterReplacesTheOldOne) {
  FakeCall mute, unmute;
  std::unique_ptr<BroadcastHelper> audioSlot;
  BroadcastHelper::start(audioSlot, mute.hooks(), 2, 2000, commons::packet(1, 0));
  mute.tick();
  BroadcastHelper::start(audioSlot, unmute.hooks(), 2, 2000, commons::packet(6, 0));
  EXPECT_EQ(mute.frames.size(), 2u);
  unmute.tick();
  unmute.tick();
  unmute.tick();
  EXPECT_EQ(audioSlot, nullptr);
  ASSERT_EQ(unmute.frames.size(), 3u);
  for (const auto& f : unmute.frames) EXPECT_EQ(serviceTypeOf(f), 6);
  EXPECT_EQ(mute.frames.size(), 2u);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
