/*
 * Checks three helpers of the RTP sender: the store of sent packets kept for retransmission, the
 * source of unique SSRCs, and the bitrate counter. The history and bitrate tests run on a
 * SimulatedClock, so waiting times are exact and cost no real time. History packets come from one
 * builder, which lets a test rebuild the expected bytes from the sequence number alone. The SSRC
 * tests share one process-wide instance, so each has to give back the references it takes: the
 * reference counting test starts by expecting that no instance exists.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_transport/rtp_rtcp/bitrate.h"
#include "media/video_transport/rtp_rtcp/rtp_packet_history.h"
#include "media/video_transport/rtp_rtcp/ssrc_database.h"

namespace KovraRTC {
namespace {

// Builds a minimal packet: version 2, type 100, and the sequence number in network order, so 300
// becomes 01 2C. The 0x5A filler lets a test tell untouched bytes from replaced ones. The length
// has to be at least 4.
std::vector<uint8_t> RtpPacketHistoryPacket(uint16_t seq, size_t length = 100) {
  std::vector<uint8_t> p(length, 0x5A);
  p[0] = 0x80;
  p[1] = 100;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  return p;
}

class RtpPacketHistoryTest : public ::testing::Test {
 protected:
  RtpPacketHistoryTest() : clock_(123456000), history_(&clock_) {}
  // Stores with a length limit of 1372 and fixed values 77, 5, 2 and 1, which
  // FetchedOnceWithEverythingStored reads back from the packet info.
  int32_t Put(uint16_t seq, size_t length = 100, StorageType type = kAllowRetransmission) {
    std::vector<uint8_t> p = RtpPacketHistoryPacket(seq, length);
    return history_.PutRTPPacket(p.data(), static_cast<uint16_t>(p.size()), 1372, -1, type, kVideoFrameKey,
                                 77, 5, 2, 1);
  }
  SimulatedClock clock_;
  RTPPacketHistory history_;
};

TEST_F(RtpPacketHistoryTest, NothingStoredUntilEnabled) {
  // Not storing is no error: the call returns 0 both while the history is off and for kDontStore.
  EXPECT_EQ(0, Put(1));
  EXPECT_FALSE(history_.HasRTPPacket(1));
  history_.SetStorePacketsStatus(true, 10);
  EXPECT_EQ(0, Put(1, 100, kDontStore));
  EXPECT_FALSE(history_.HasRTPPacket(1));
}

TEST_F(RtpPacketHistoryTest, FetchedOnceWithEverythingStored) {
  history_.SetStorePacketsStatus(true, 10);
  ASSERT_EQ(0, Put(7));
  ASSERT_TRUE(history_.HasRTPPacket(7));
  uint8_t buf[1400];
  // The length goes in as the buffer's capacity and comes back as the packet's size, so it has to
  // be set again before each call.
  uint16_t len = sizeof(buf);
  RtpHistoryPacketInfo info;
  ASSERT_TRUE(history_.GetRTPPacket(7, 0, buf, &len, &info));
  EXPECT_EQ(100, len);
  EXPECT_EQ(RtpPacketHistoryPacket(7), std::vector<uint8_t>(buf, buf + len));
  // The clock starts at 123,456,000 microseconds, which is 123,456 ms.
  EXPECT_EQ(123456, info.stored_time_ms);
  EXPECT_EQ(kAllowRetransmission, info.storage);
  EXPECT_EQ(kVideoFrameKey, info.frame_type);
  EXPECT_EQ(77u, info.frame_number);
  EXPECT_EQ(5, info.packet_count);
  EXPECT_EQ(2, info.packet_index);
  EXPECT_EQ(1, info.stream);
  len = sizeof(buf);
  // A packet stored with kAllowRetransmission is handed out once; the second request finds
  // nothing.
  EXPECT_FALSE(history_.GetRTPPacket(7, 0, buf, &len, &info));
}

TEST_F(RtpPacketHistoryTest, LengthLimitAndShortBuffer) {
  history_.SetStorePacketsStatus(true, 10);
  EXPECT_EQ(0, Put(1, 1372));
  EXPECT_EQ(-1, Put(2, 1373));
  uint8_t buf[1400];
  uint16_t len = 1000;
  // 1000 bytes can't hold the 1372-byte packet. The fetch fails but doesn't use the packet up.
  EXPECT_FALSE(history_.GetRTPPacket(1, 0, buf, &len, nullptr));
  EXPECT_TRUE(history_.HasRTPPacket(1));
}

TEST_F(RtpPacketHistoryTest, MinimumElapsedSinceResend) {
  history_.SetStorePacketsStatus(true, 10);
  Put(3);
  history_.UpdateResendTime(3);
  clock_.AdvanceTimeMilliseconds(50);
  uint8_t buf[1400];
  uint16_t len = sizeof(buf);
  // Only 50 of the required 100 ms have passed: the call succeeds with length 0, which means "too
  // early" as opposed to "not there". At exactly 100 ms the packet is returned.
  ASSERT_TRUE(history_.GetRTPPacket(3, 100, buf, &len, nullptr));
  EXPECT_EQ(0, len);
  EXPECT_TRUE(history_.HasRTPPacket(3));
  clock_.AdvanceTimeMilliseconds(50);
  len = sizeof(buf);
  ASSERT_TRUE(history_.GetRTPPacket(3, 100, buf, &len, nullptr));
  EXPECT_EQ(100, len);
}

TEST_F(RtpPacketHistoryTest, OldestDroppedBeyondCapacity) {
  history_.SetStorePacketsStatus(true, 150);
  // With room for 150, the last 150 of 400 remain: 250 to 399. Switching storage off then empties
  // the history.
  for (uint16_t seq = 0; seq < 400; ++seq) ASSERT_EQ(0, Put(seq));
  EXPECT_EQ(150u, history_.Size());
  EXPECT_FALSE(history_.HasRTPPacket(249));
  EXPECT_TRUE(history_.HasRTPPacket(250));
  EXPECT_TRUE(history_.HasRTPPacket(399));
  history_.SetStorePacketsStatus(false, 0);
  EXPECT_EQ(0u, history_.Size());
  EXPECT_FALSE(history_.HasRTPPacket(399));
}

TEST_F(RtpPacketHistoryTest, ReplaceHeader) {
  history_.SetStorePacketsStatus(true, 10);
  Put(9);
  std::vector<uint8_t> header = RtpPacketHistoryPacket(9, 12);
  // 0xE4 is the marker bit 0x80 plus type 100. Only the first 12 bytes are replaced, so byte 12
  // still holds the filler at the end.
  header[1] = 0xE4;
  EXPECT_EQ(0, history_.ReplaceRTPHeader(header.data(), 9, 12));
  EXPECT_EQ(-1, history_.ReplaceRTPHeader(header.data(), 10, 12));
  EXPECT_EQ(-1, history_.ReplaceRTPHeader(header.data(), 9, 1373));
  uint8_t buf[1400];
  uint16_t len = sizeof(buf);
  ASSERT_TRUE(history_.GetRTPPacket(9, 0, buf, &len, nullptr));
  EXPECT_EQ(0xE4, buf[1]);
  EXPECT_EQ(0x5A, buf[12]);
}

TEST(SsrcDatabaseTest, UniqueValuesNeverReserved) {
  SSRCDatabase* db = SSRCDatabase::GetSSRCDatabase();
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t ssrc = db->CreateSSRC();
    EXPECT_NE(0u, ssrc);
    EXPECT_NE(0xFFFFFFFFu, ssrc);
    // The values are all still held at this point, so any repeat would be a real duplicate.
    EXPECT_TRUE(seen.insert(ssrc).second);
  }
  for (uint32_t s : seen) db->ReturnSSRC(s);
  SSRCDatabase::ReturnSSRCDatabase();
}

TEST(SsrcDatabaseTest, ReferenceCounting) {
  EXPECT_EQ(nullptr, SSRCDatabase::GetStaticInstance(kAddRefNoCreate));
  SSRCDatabase* a = SSRCDatabase::GetStaticInstance(kAddRef);
  ASSERT_NE(nullptr, a);
  // Asking with kAddRefNoCreate also counts as a reference once the instance exists. That makes
  // two, so the first release still returns the pointer and the second returns null.
  EXPECT_EQ(a, SSRCDatabase::GetStaticInstance(kAddRefNoCreate));
  EXPECT_EQ(a, SSRCDatabase::GetStaticInstance(kRelease));
  EXPECT_EQ(nullptr, SSRCDatabase::GetStaticInstance(kRelease));
  EXPECT_EQ(nullptr, SSRCDatabase::GetStaticInstance(kAddRefNoCreate));
}

TEST(BitrateTest, IntervalRules) {
  SimulatedClock clock(int64_t{50000} * 1000000);
  Bitrate rate(&clock);
  rate.Process();  // opens the first interval
  for (int i = 0; i < 10; ++i) rate.Update(125);
  clock.AdvanceTimeMilliseconds(50);
  // 50 ms is too short to close an interval, so the rate stays 0 and the bytes go on counting
  // until 100 ms are reached.
  rate.Process();
  EXPECT_EQ(0u, rate.BitrateLast());
  clock.AdvanceTimeMilliseconds(50);
  rate.Process();
  // 1,250 bytes in 100 ms, blended with nine empty slots of weight 0.
  EXPECT_EQ(100000u, rate.BitrateLast());
  EXPECT_EQ(100u, rate.PacketRate());
  EXPECT_EQ(clock.TimeInMilliseconds(), rate.time_last_rate_update());
  rate.Update(1000);
  clock.AdvanceTimeMilliseconds(1000);
  // (100,000 × 1000 + 8,000,000) / 2000.
  EXPECT_EQ(54000u, rate.BitrateNow());
  // Now 10,001 ms into the interval, BitrateNow no longer estimates from it and returns the last
  // rate.
  clock.AdvanceTimeMilliseconds(9001);
  EXPECT_EQ(100000u, rate.BitrateNow());
  const int64_t before = clock.TimeInMilliseconds();
  // Closing such an overlong interval changes neither the rate nor its update time; it only starts
  // a new interval.
  rate.Process();
  EXPECT_EQ(100000u, rate.BitrateLast());
  EXPECT_EQ(before, rate.time_last_rate_update());
  clock.AdvanceTimeMilliseconds(200);
  rate.Process();
  // The restarted interval counted nothing: the new slot is 0 over 200 ms.
  EXPECT_EQ(100000u * 100 / 300, rate.BitrateLast());
}

}  // namespace
}  // namespace KovraRTC
