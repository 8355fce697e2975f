// Event payload framing: the length word, the unused words of the call
// statistics, and the 65,535-byte limit.
#include "engine/rtc/core/rtc_event_packets.h"

#include <gtest/gtest.h>

#include <string>

namespace kovra {
namespace rtc {
namespace protocol {
namespace evt {
namespace {

TEST(RtcEventPacketsTest, CallStatsSkipTheUnusedWordsWhateverTheyHold) {
  PCallStats in;
  in.duration = 1;
  in.users = 4;
  std::string payload;
  ASSERT_TRUE(packEvent(in, &payload));
  ASSERT_EQ(payload.size(), 42u);
  // The three words between the bit rates and the users (offsets 26..37).
  for (size_t i = 26; i < 38; ++i) {
    EXPECT_EQ(payload[i], 0) << i;
    payload[i] = '\x7f';
  }
  PCallStats out;
  ASSERT_TRUE(unpackEvent(payload, &out));
  EXPECT_EQ(out.duration, 1u);
  EXPECT_EQ(out.users, 4u);
}

TEST(RtcEventPacketsTest, VolumeListCountBeyondTheBytesIsRefused) {
  PPeerVolume in;
  in.totalVolume = 40;
  in.speakers.push_back(PVolumeInfo{1, 2});
  std::string payload;
  ASSERT_TRUE(packEvent(in, &payload));
  ASSERT_EQ(payload.size(), 16u);
  payload[6] = 2;  // claims two entries, holds one
  PPeerVolume out;
  EXPECT_FALSE(unpackEvent(payload, &out));
}

TEST(RtcEventPacketsTest, PayloadAboveTheFrameLimitIsNotWritten) {
  PRecap big;
  big.recap.assign(65535 - 4 + 1, 'r');  // one byte more than fits
  std::string payload = "stale";
  EXPECT_FALSE(packEvent(big, &payload));
  EXPECT_TRUE(payload.empty());

  big.recap.pop_back();
  ASSERT_TRUE(packEvent(big, &payload));
  EXPECT_EQ(payload.size(), 65535u);
  PRecap out;
  ASSERT_TRUE(unpackEvent(payload, &out));
  EXPECT_EQ(out.recap, big.recap);
}

}  // namespace
}  // namespace evt
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
