#include "media/audio_coding/nack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>

namespace KovraRTC {
namespace acm2 {
namespace {

const int kSamplesPerPacket = 320;  // 20 ms at 16 kHz

std::unique_ptr<Nack> MakeNack(int threshold) {
  std::unique_ptr<Nack> nack(Nack::Create(threshold));
  nack->UpdateSampleRate(16000);
  return nack;
}

void Receive(Nack* nack, uint16_t seq) {
  nack->UpdateLastReceivedPacket(seq, static_cast<uint32_t>(seq) * kSamplesPerPacket);
}

struct Listed {
  uint16_t seq;
  bool missing;
};

std::vector<Listed> Listing(const Nack& nack) {
  std::vector<Listed> out;
  for (const auto& e : nack.Elements()) out.push_back({e.first, e.second.is_missing});
  return out;
}

// Each case: a threshold, the packets received in order, and the list that
// must follow (sequence number, missing) oldest first.
struct ReceiveCase {
  const char* name;
  int threshold;
  std::vector<uint16_t> received;
  std::vector<Listed> expected;
};

TEST(NackTest, ListAfterReceivedPacketsTable) {
  const std::vector<ReceiveCase> cases = {
      {"gap after 5 both late", 2, {1, 2, 5}, {{3, false}, {4, false}}},
      {"packet 6 makes 3 missing", 2, {1, 2, 5, 6}, {{3, true}, {4, false}}},
      {"packet 7 makes 4 missing", 2, {1, 2, 5, 6, 7}, {{3, true}, {4, true}}},
      {"late arrival removes it", 2, {1, 2, 5, 6, 3}, {{4, false}}},
      {"arrival of a missing one removes it", 0, {1, 4, 2}, {{3, true}}},
      {"duplicate changes nothing", 2, {1, 2, 2, 2}, {}},
      {"threshold 0 marks all missing", 0, {10, 13}, {{11, true}, {12, true}}},
      {"order across the wrap", 0, {65532, 2}, {{65533, true}, {65534, true}, {65535, true},
                                               {0, true}, {1, true}}},
      {"old packet beyond the list is ignored", 0, {100, 103, 50}, {{101, true}, {102, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto nack = MakeNack(c.threshold);
    for (uint16_t s : c.received) Receive(nack.get(), s);
    auto got = Listing(*nack);
    ASSERT_EQ(c.expected.size(), got.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(c.expected[i].seq, got[i].seq);
      EXPECT_EQ(c.expected[i].missing, got[i].missing);
    }
  }
}

TEST(NackTest, TimeToPlayAndRepeatedDecodeUpdates) {
  auto nack = MakeNack(0);
  // Last decoded timestamp 1000; packet 2 arrives after 0 so 1 is missing
  // with estimated timestamp 1000 + 2 * 320 = 1640 minus one packet...
  nack->UpdateLastReceivedPacket(0, 1000);
  nack->UpdateLastReceivedPacket(3, 1000 + 3 * kSamplesPerPacket);
  // 1: 1320 -> 20 ms, 2: 1640 -> 40 ms.
  auto els = nack->Elements();
  ASSERT_EQ(2u, els.size());
  EXPECT_EQ(1640u, els[1].second.estimated_timestamp);
  EXPECT_EQ(40, els[1].second.time_to_play_ms);
  EXPECT_EQ(20, els[0].second.time_to_play_ms);
  nack->UpdateLastDecodedPacket(0, 1000);  // first decode: recomputed
  nack->UpdateLastDecodedPacket(0, 1000);  // same packet: -10 ms
  nack->UpdateLastDecodedPacket(0, 1000);  // -10 ms, element 1 reaches 0 and leaves
  els = nack->Elements();
  ASSERT_EQ(1u, els.size());
  EXPECT_EQ(2, els[0].first);
  EXPECT_EQ(20, els[0].second.time_to_play_ms);
}

TEST(NackTest, GetNackListLeavesOutLateAndTooLate) {
  auto nack = MakeNack(2);
  nack->UpdateLastReceivedPacket(0, 0);
  nack->UpdateLastDecodedPacket(0, 0);
  nack->UpdateLastReceivedPacket(10, 10 * kSamplesPerPacket);
  // 1..7 missing (older than 8), 8 and 9 late; time to play 20 ms per packet.
  std::vector<uint16_t> all = nack->GetNackList(0);
  EXPECT_EQ((std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7}), all);
  // Time to play of n is 20 n ms: with a 60 ms round trip only 4.. remain.
  EXPECT_EQ((std::vector<uint16_t>{4, 5, 6, 7}), nack->GetNackList(60));
  // Exactly equal to the round trip is left out.
  EXPECT_EQ((std::vector<uint16_t>{2, 3, 4, 5, 6, 7}), nack->GetNackList(20));
}

TEST(NackTest, DecodingPastRemovesElements) {
  auto nack = MakeNack(0);
  Receive(nack.get(), 0);
  Receive(nack.get(), 6);
  nack->UpdateLastDecodedPacket(3, 3 * kSamplesPerPacket);
  EXPECT_EQ((std::vector<uint16_t>{4, 5}), nack->GetNackList(0));
}

TEST(NackTest, MaxListSizeBoundsAndRejects) {
  auto nack = MakeNack(0);
  EXPECT_EQ(-1, nack->SetMaxNackListSize(0));
  EXPECT_EQ(-1, nack->SetMaxNackListSize(501));
  EXPECT_EQ(0, nack->SetMaxNackListSize(500));
  Receive(nack.get(), 0);
  Receive(nack.get(), 100);
  EXPECT_EQ(99u, nack->NumElements());
  EXPECT_EQ(0, nack->SetMaxNackListSize(10));
  auto list = nack->GetNackList(-1);
  ASSERT_EQ(10u, list.size());
  EXPECT_EQ(90, list.front());
  EXPECT_EQ(99, list.back());
}

// A jump of 32767 keeps only the newest maximum-size numbers, inserting no
// more than that.
TEST(NackTest, HugeJumpInsertsOnlyWhatTheLimitKeeps) {
  auto nack = MakeNack(0);
  Receive(nack.get(), 1);
  nack->UpdateLastReceivedPacket(32768, 32768u * kSamplesPerPacket);
  auto list = nack->GetNackList(-1000000);
  ASSERT_EQ(500u, list.size());
  EXPECT_EQ(32768 - 500, list.front());
  EXPECT_EQ(32767, list.back());
}

TEST(NackTest, SampleRateBelowOneKilohertzIsIgnored) {
  auto nack = MakeNack(0);
  nack->UpdateSampleRate(999);
  nack->UpdateSampleRate(0);
  Receive(nack.get(), 0);
  Receive(nack.get(), 3);
  // Still 16 kHz: packet 1 is 320 samples = 20 ms ahead.
  EXPECT_EQ(20, nack->Elements()[0].second.time_to_play_ms);
}

TEST(NackTest, ResetForgetsEverything) {
  auto nack = MakeNack(0);
  Receive(nack.get(), 0);
  Receive(nack.get(), 5);
  nack->Reset();
  EXPECT_EQ(0u, nack->NumElements());
  Receive(nack.get(), 1000);  // first packet again: no gap from 5
  EXPECT_EQ(0u, nack->NumElements());
}

// A seeded trace with 20 % loss and reordering across 65535: every listed
// number was never received, the list stays in order and within its
// maximum, and late numbers turn missing at the threshold.
TEST(NackTest, SeededLossyReorderedTraceAcrossTheWrap) {
  const int kThreshold = 3;
  const size_t kMax = 50;
  auto nack = MakeNack(kThreshold);
  ASSERT_EQ(0, nack->SetMaxNackListSize(kMax));
  std::mt19937 rng(1234);
  std::vector<uint16_t> sent;
  for (int i = 0; i < 3000; i++) sent.push_back(static_cast<uint16_t>(64000 + i));
  // Reorder: swap neighbours now and then.
  for (size_t i = 0; i + 1 < sent.size(); i++)
    if (rng() % 10 == 0) std::swap(sent[i], sent[i + 1]);
  std::set<uint16_t> received;
  uint16_t newest = 0;
  bool any = false;
  for (uint16_t s : sent) {
    if (rng() % 5 == 0) continue;  // lost
    nack->UpdateLastReceivedPacket(s, static_cast<uint32_t>(s) * kSamplesPerPacket);
    received.insert(s);
    if (!any || Nack::IsNewerSequenceNumber(s, newest)) newest = s;
    any = true;
    auto els = nack->Elements();
    ASSERT_LE(els.size(), kMax);
    for (size_t i = 0; i < els.size(); i++) {
      EXPECT_EQ(0u, received.count(els[i].first)) << els[i].first;
      if (i > 0) {
        EXPECT_TRUE(Nack::IsNewerSequenceNumber(els[i].first, els[i - 1].first));
      }
      const bool should_be_missing = Nack::IsNewerSequenceNumber(
          static_cast<uint16_t>(newest - kThreshold), els[i].first);
      EXPECT_EQ(should_be_missing, els[i].second.is_missing) << els[i].first;
      EXPECT_TRUE(Nack::IsNewerSequenceNumber(newest, els[i].first));
    }
  }
  EXPECT_GT(received.size(), 2000u);
}

}  // namespace
}  // namespace acm2
}  // namespace KovraRTC
