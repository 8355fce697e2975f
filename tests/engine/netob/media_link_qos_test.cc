// The link quality tracker of both observer kinds: history bounds, the
// staleness rules, the smoothed values and the threshold questions, each as
// a table of sample histories. Time is the engine's drivable steady clock.
#include <gtest/gtest.h>

#include <vector>

#include "engine/commons/clock.h"
#include "engine/netob/media_link_qos.h"

namespace kovra {
namespace rtc {
namespace netob {
namespace {

using CommQos = BasicMediaLinkQos<Variant::kCommunication>;
using BcQos = BasicMediaLinkQos<Variant::kBroadcasting>;

void advance(uint64_t ms) { commons::advance_steady_clock_for_testing(ms); }

template <class Qos>
void addUp(Qos& q, const std::vector<uint32_t>& ups) {
  for (uint32_t u : ups) q.AddLinkQosData(u, 0, 0);
}
template <class Qos>
void addDown(Qos& q, const std::vector<uint32_t>& downs) {
  for (uint32_t d : downs) q.AddLinkQosData(0, d, 0);
}

TEST(MediaLinkQosTest, SmoothedValuesNeedSixteenSamples) {
  CommQos q;
  for (int i = 0; i < 15; ++i) q.AddLinkQosData(20, 30, 100);
  EXPECT_EQ(q.getAvgUpLostRate(), 0);
  EXPECT_EQ(q.getAvgDownLostRate(), 0);
  EXPECT_EQ(q.getAvgRtt(), 0);
  q.AddLinkQosData(20, 30, 100);
  EXPECT_EQ(q.getAvgUpLostRate(), 20);
  EXPECT_EQ(q.getAvgDownLostRate(), 30);
  EXPECT_EQ(q.getAvgRtt(), 100);
  // Never more than 16 kept.
  for (int i = 0; i < 10; ++i) q.AddLinkQosData(1, 1, 1);
  EXPECT_EQ(q.sampleCount(), 16u);
}

TEST(MediaLinkQosTest, NewestSampleWeighsHalfAndOldestSevenNotAtAll) {
  struct Row {
    std::vector<uint32_t> ups;  // oldest first, 16 or more
    int expected;
  };
  const std::vector<Row> rows = {
      // 16 zeros then 32: (8*32 + 0*8) / 16.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32}, 16},
      // The seven oldest of the 16 (100s) do not count.
      {{100, 100, 100, 100, 100, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      // s1..s8 = 16 each, s0 = 0: 128/16.
      {{0, 0, 0, 0, 0, 0, 0, 16, 16, 16, 16, 16, 16, 16, 16, 0}, 8},
      // Rounded down: (8*1 + 1) / 16 = 0.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, 0},
  };
  for (const Row& r : rows) {
    CommQos q;
    addUp(q, r.ups);
    EXPECT_EQ(q.getAvgUpLostRate(), r.expected) << "newest " << r.ups.back();
  }
}

TEST(MediaLinkQosTest, LossAboveHundredIsIgnoredWhole) {
  CommQos q;
  q.AddLinkQosData(5, 6, 7);
  advance(30000);
  q.AddLinkQosData(101, 0, 0);
  q.AddLinkQosData(0, 101, 0);
  EXPECT_EQ(q.sampleCount(), 1u);
  EXPECT_EQ(q.getUpLostRate(), 5u);
  // The ignored sample did not refresh the time: still offline.
  EXPECT_TRUE(q.isOffline());
  q.AddLinkQosData(100, 100, 0);
  EXPECT_EQ(q.sampleCount(), 2u);
  EXPECT_FALSE(q.isOffline());
}

TEST(MediaLinkQosTest, StalenessCommunicationTestsNewestSample) {
  CommQos q;
  q.AddLinkQosData(10, 10, 10);
  q.AddLinkQosData(20, 20, 20);
  advance(320001);
  q.AddLinkQosData(30, 30, 30);
  EXPECT_EQ(q.sampleCount(), 1u);
  EXPECT_EQ(q.getUpLostRate(), 30u);
  // A sample every 30 s never goes stale in this copy.
  CommQos steady;
  for (int i = 0; i < 20; ++i) {
    steady.AddLinkQosData(4, 4, 4);
    advance(30000);
  }
  EXPECT_EQ(steady.sampleCount(), 16u);
}

TEST(MediaLinkQosTest, StalenessBroadcastingTestsOldestSample) {
  BcQos q;
  size_t most = 0;
  for (int i = 0; i < 30; ++i) {
    q.AddLinkQosData(4, 4, 4);
    most = std::max(most, q.sampleCount());
    if (i == 11) {
      EXPECT_EQ(q.sampleCount(), 1u) << "the twelfth sample, 330 s after the first";
    }
    EXPECT_EQ(q.getAvgUpLostRate(), 0);
    advance(30000);
  }
  EXPECT_EQ(most, 11u);
}

TEST(MediaLinkQosTest, OfflineAfterTwentySeconds) {
  CommQos empty;
  EXPECT_FALSE(empty.isOffline());
  CommQos q;
  q.AddLinkQosData(1, 1, 1);
  // The steady clock also runs on by itself: a margin around 20 s.
  advance(19900);
  EXPECT_FALSE(q.isOffline());
  advance(101);
  EXPECT_TRUE(q.isOffline());
}

TEST(MediaLinkQosTest, PoorAndGoodEnoughRules) {
  enum Query { kPoorUp, kPoorDown, kGoodDown };
  struct Row {
    const char* name;
    Query query;
    uint32_t threshold;
    std::vector<uint32_t> samples;  // oldest first, on the history the query reads
    bool expected;
  };
  const std::vector<Row> rows = {
      {"three samples", kPoorUp, 20, {90, 90, 90}, false},
      {"mean of newest four is the threshold", kPoorUp, 20, {10, 10, 30, 30}, true},
      {"mean 19 and fewer than eight", kPoorUp, 20, {10, 10, 30, 29}, false},
      {"up: four of eight above is not enough", kPoorUp, 20, {30, 30, 30, 30, 0, 0, 0, 0}, false},
      {"up: five of eight above", kPoorUp, 20, {30, 30, 30, 30, 30, 0, 0, 0}, true},
      {"down: four of eight above", kPoorDown, 20, {30, 30, 30, 30, 0, 0, 0, 0}, true},
      {"down: three of eight above", kPoorDown, 20, {30, 30, 30, 0, 0, 0, 0, 0}, false},
      {"down: mean of newest four", kPoorDown, 20, {0, 0, 0, 0, 0, 20, 20, 20, 20}, true},
      {"equal to the threshold is not above", kPoorDown, 20, {20, 20, 20, 20, 0, 0, 19, 19}, false},
      {"good down: seven of eight below", kGoodDown, 20, {30, 0, 0, 0, 0, 0, 0, 0}, true},
      {"good down: six of eight below", kGoodDown, 20, {30, 30, 0, 0, 0, 0, 0, 0}, false},
      {"good down: seven samples", kGoodDown, 20, {0, 0, 0, 0, 0, 0, 0}, false},
      {"good down: oldest beyond eight ignored", kGoodDown, 20, {90, 90, 0, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  for (const Row& r : rows) {
    CommQos q;
    if (r.query == kPoorUp) {
      addUp(q, r.samples);
    } else {
      addDown(q, r.samples);
    }
    bool got = false;
    switch (r.query) {
      case kPoorUp: got = q.isPoorUpLink(r.threshold); break;
      case kPoorDown: got = q.isPoorDownLink(r.threshold); break;
      case kGoodDown: got = q.isGoodEnoughDonwLink(r.threshold); break;
    }
    EXPECT_EQ(got, r.expected) << r.name;
  }
}

TEST(MediaLinkQosTest, BandwidthEstimates) {
  struct Row {
    const char* name;
    std::vector<uint32_t> estimates;
    uint32_t threshold;
    bool expected;
  };
  const std::vector<Row> rows = {
      {"seven estimates", {500, 500, 500, 500, 500, 500, 500}, 100, false},
      {"seven of eight above", {50, 500, 500, 500, 500, 500, 500, 500}, 100, true},
      {"six of eight above", {50, 50, 500, 500, 500, 500, 500, 500}, 100, false},
      {"below 10 and above 10000 ignored",
       {9, 10001, 500, 500, 500, 500, 500, 500, 500, 500}, 100, true},
      {"equal is not above", {100, 100, 100, 100, 100, 100, 100, 100}, 100, false},
  };
  for (const Row& r : rows) {
    BcQos q;
    for (uint32_t e : r.estimates) q.setLinkBwe(e);
    EXPECT_EQ(q.isGoodEnoughUpLinkBW(r.threshold), r.expected) << r.name;
  }
  BcQos q;
  q.setLinkBwe(9);
  q.setLinkBwe(10001);
  EXPECT_EQ(q.bweCount(), 0u);
  for (int i = 0; i < 20; ++i) q.setLinkBwe(10);
  EXPECT_EQ(q.bweCount(), 16u);
  // A bandwidth history silent for more than 320 s starts over.
  advance(320001);
  q.setLinkBwe(10000);
  EXPECT_EQ(q.bweCount(), 1u);
  // Loss samples do not touch the bandwidth history, nor it them.
  q.AddLinkQosData(1, 1, 1);
  EXPECT_EQ(q.bweCount(), 1u);
  EXPECT_EQ(q.sampleCount(), 1u);
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace kovra
