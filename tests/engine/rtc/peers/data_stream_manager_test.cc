// Data stream ids and the send limits applied before a message is queued.
#include "engine/rtc/peers/data_stream_manager.h"

#include <gtest/gtest.h>

#include "engine/commons/clock.h"

namespace kovra {
namespace rtc {
namespace {

TEST(DataStreamManager, GivesOutFiveIdsWithTheirFlags) {
  DataStreamManager manager;
  EXPECT_EQ(manager.allocStreamId(false, false), 0x0001);
  EXPECT_EQ(manager.allocStreamId(true, false), 0x8002);
  EXPECT_EQ(manager.allocStreamId(false, true), 0x4003);
  EXPECT_EQ(manager.allocStreamId(true, true), 0xC004);
  EXPECT_EQ(manager.allocStreamId(false, false), 0x0005);
  EXPECT_EQ(manager.allocStreamId(false, false), 0);
  EXPECT_EQ(manager.streamCount(), 5u);
  // The end of a call frees the ids; numbering starts again.
  manager.clear();
  EXPECT_EQ(manager.streamCount(), 0u);
  EXPECT_EQ(manager.allocStreamId(false, false), 0x0001);
}

TEST(DataStreamManager, RefusesIdsOutsideTheTable) {
  DataStreamManager manager;
  const uint16_t id = manager.allocStreamId(true, true);
  uint32_t seq = 99;
  struct {
    uint16_t id;
    int expected;
  } cases[] = {{0, -2}, {6, -2}, {0x4006, -2}, {2, -2}, {id, 0}};
  for (const auto& c : cases) EXPECT_EQ(manager.onSendStreamMessage(c.id, 1, seq), c.expected) << c.id;
  EXPECT_EQ(seq, 1u);
}

TEST(DataStreamManager, SequenceNumbersCountPerStream) {
  DataStreamManager manager;
  const uint16_t a = manager.allocStreamId(false, false);
  const uint16_t b = manager.allocStreamId(false, false);
  uint32_t seq = 0;
  ASSERT_EQ(manager.onSendStreamMessage(a, 10, seq), 0);
  EXPECT_EQ(seq, 1u);
  ASSERT_EQ(manager.onSendStreamMessage(a, 10, seq), 0);
  EXPECT_EQ(seq, 2u);
  ASSERT_EQ(manager.onSendStreamMessage(b, 10, seq), 0);
  EXPECT_EQ(seq, 1u);
}

TEST(DataStreamManager, ThirtyMessagesPerStreamPerSecond) {
  DataStreamManager manager;
  const uint16_t id = manager.allocStreamId(false, false);
  uint32_t seq = 0;
  for (int i = 0; i < 30; ++i) ASSERT_EQ(manager.onSendStreamMessage(id, 1, seq), 0) << i;
  EXPECT_EQ(manager.onSendStreamMessage(id, 1, seq), -12);
  EXPECT_EQ(seq, 30u);
  // A second later the window is empty again.
  commons::advance_steady_clock_for_testing(1000);
  EXPECT_EQ(manager.onSendStreamMessage(id, 1, seq), 0);
  EXPECT_EQ(seq, 31u);
}

TEST(DataStreamManager, SixThousandOneHundredFortyFourBytesOverAllStreamsPerSecond) {
  // The window's end is checked to the millisecond: the real clock stands
  // still, or a tick between the sends and the checks would end it early.
  commons::ScopedFrozenSteadyClock frozen;
  DataStreamManager manager;
  const uint16_t a = manager.allocStreamId(false, false);
  const uint16_t b = manager.allocStreamId(false, false);
  uint32_t seq = 0;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(manager.onSendStreamMessage(a, 1024, seq), 0);
  // 6144 sent: one more byte crosses the limit, on any stream.
  EXPECT_EQ(manager.onSendStreamMessage(b, 1, seq), -115);
  commons::advance_steady_clock_for_testing(999);
  EXPECT_EQ(manager.onSendStreamMessage(b, 1, seq), -115);
  commons::advance_steady_clock_for_testing(1);
  EXPECT_EQ(manager.onSendStreamMessage(b, 1, seq), 0);
}

TEST(DataStreamManager, ARefusedMessageUsesUpNoQuota) {
  DataStreamManager manager;
  const uint16_t a = manager.allocStreamId(false, false);
  const uint16_t b = manager.allocStreamId(false, false);
  uint32_t seq = 0;
  for (int i = 0; i < 30; ++i) ASSERT_EQ(manager.onSendStreamMessage(a, 100, seq), 0);
  // 3000 bytes so far. Messages refused by their stream are not sent, so
  // their bytes do not count against the total.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(manager.onSendStreamMessage(a, 1000, seq), -12);
  EXPECT_EQ(seq, 30u);
  EXPECT_EQ(manager.onSendStreamMessage(b, 1000, seq), 0);
  EXPECT_EQ(manager.onSendStreamMessage(b, 1000, seq), 0);
  EXPECT_EQ(manager.onSendStreamMessage(b, 1000, seq), 0);
  // 6000 sent: 144 more fit, 145 do not.
  EXPECT_EQ(manager.onSendStreamMessage(b, 145, seq), -115);
  EXPECT_EQ(manager.onSendStreamMessage(b, 144, seq), 0);
  EXPECT_EQ(seq, 4u);
}

TEST(DataStreamManager, TakingBackASendRestoresTheHistory) {
  DataStreamManager::DataHistory history;
  ASSERT_EQ(history.onSend(100, 0, 0), 0);
  ASSERT_EQ(history.onSend(50, 0, 0), 0);
  history.undoLastSend();
  EXPECT_EQ(history.totalBytes, 100u);
  EXPECT_EQ(history.items.size(), 1u);
  history.undoLastSend();
  history.undoLastSend();  // nothing left: no effect
  EXPECT_EQ(history.totalBytes, 0u);
  EXPECT_TRUE(history.items.empty());
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
