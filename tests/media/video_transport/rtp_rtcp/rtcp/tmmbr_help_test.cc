// TMMBR sets and the bounding set: the set operations, the worked cases,
// and random candidate sets against a brute-force lower envelope.
#include "media/video_transport/rtp_rtcp/rtcp/tmmbr_help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace KovraRTC {
namespace {

// kbit is the total bitrate in kbit/s and overhead the bytes added to a packet, as the media rate
// formula further down uses them.
struct Candidate {
  uint32_t kbit, overhead, ssrc;
};

// The SSRCs of the bounding set TMMBRHelp finds for the candidates.
std::set<uint32_t> Bounding(TMMBRHelp& help, const std::vector<Candidate>& candidates, int32_t* result) {
  TMMBRSet* set = help.VerifyAndAllocateCandidateSet(static_cast<uint32_t>(candidates.size()));
  for (uint32_t i = 0; i < candidates.size(); ++i) set->SetEntry(i, candidates[i].kbit, candidates[i].overhead, candidates[i].ssrc);
  // Stays null unless the search hands out a set, so it is read below only after a positive
  // result, which is also the number of entries.
  TMMBRSet* bounding = nullptr;
  *result = help.FindTMMBRBoundingSet(bounding);
  std::set<uint32_t> out;
  if (*result > 0 && bounding != nullptr) {
    for (int i = 0; i < *result; ++i) out.insert(bounding->Ssrc(i));
  }
  return out;
}

// Brute force: a candidate belongs when, at some packet rate p at which
// the allowed media rate is still positive, it allows strictly less media
// than every other (media rate = kbit * 1000 - 8 * overhead * p).
std::set<uint32_t> BruteForce(const std::vector<Candidate>& c) {
  // The rates are straight lines over p, so the order of the candidates can change only where two
  // lines cross. These points, and those where a line reaches zero, split the axis into intervals.
  std::vector<double> points = {0.0};
  for (size_t i = 0; i < c.size(); ++i) {
    // Packet rate at which overhead uses up the whole bitrate: 200 kbit/s with 40 bytes gives
    // 200000 / 320 = 625. The overhead must not be 0.
    points.push_back(c[i].kbit * 1000.0 / (8.0 * c[i].overhead));
    for (size_t j = 0; j < c.size(); ++j) {
      // Equal overheads make parallel lines, which never cross and would divide by zero here.
      if (c[i].overhead != c[j].overhead) {
        const double p = (double(c[i].kbit) - double(c[j].kbit)) * 1000.0 /
                         (8.0 * (double(c[i].overhead) - double(c[j].overhead)));
        if (p > 0) points.push_back(p);
      }
    }
  }
  std::sort(points.begin(), points.end());
  std::vector<double> probes = {0.0};
  // Within an interval the lowest line stays the same, so its midpoint speaks for all of it.
  // Beyond the last point the lowest rate is negative, so nothing is probed there.
  for (size_t i = 0; i + 1 < points.size(); ++i) probes.push_back((points[i] + points[i + 1]) / 2);
  std::set<uint32_t> out;
  for (double p : probes) {
    // Needs at least one candidate, because best is used as an index below.
    size_t best = 0;
    double best_rate = 1e300;
    for (size_t i = 0; i < c.size(); ++i) {
      const double rate = c[i].kbit * 1000.0 - 8.0 * c[i].overhead * p;
      // The strict comparison leaves a tie with the earlier candidate.
      if (rate < best_rate) best_rate = rate, best = i;
    }
    if (best_rate > 0) out.insert(c[best].ssrc);
  }
  return out;
}

// lengthOfSet counts the entries in use and sizeOfSet those allocated; removing an entry changes
// the first and not the second.
TEST(TmmbrSetTest, Operations) {
  TMMBRSet set;
  set.VerifyAndAllocateSet(4);
  set.AddEntry(100, 10, 1);
  set.AddEntry(200, 20, 2);
  set.AddEntry(300, 30, 3);
  EXPECT_EQ(set.lengthOfSet(), 3u);
  // Later entries move down by one, so 200 is now at index 0. Index 3 is still allocated but
  // beyond the length, and reads as 0.
  set.RemoveEntry(0);
  EXPECT_EQ(set.lengthOfSet(), 2u);
  EXPECT_EQ(set.sizeOfSet(), 4u);
  EXPECT_EQ(set.Tmmbr(0), 200u);
  EXPECT_EQ(set.Ssrc(1), 3u);
  EXPECT_EQ(set.Tmmbr(3), 0u);
  set.SwapEntries(0, 1);
  EXPECT_EQ(set.PacketOH(0), 30u);
  // Growing this way keeps the entries and their swapped order, whereas VerifyAndAllocateSet
  // further down empties the set.
  set.VerifyAndAllocateSetKeepingData(8);
  EXPECT_EQ(set.lengthOfSet(), 2u);
  EXPECT_EQ(set.sizeOfSet(), 8u);
  EXPECT_EQ(set.Tmmbr(1), 200u);
  set.SetEntry(8, 1, 1, 1);  // beyond the allocation: refused
  EXPECT_EQ(set.lengthOfSet(), 2u);
  set.ClearEntry(1);
  EXPECT_EQ(set.Tmmbr(1), 0u);
  set.VerifyAndAllocateSet(2);
  EXPECT_EQ(set.lengthOfSet(), 0u);
  EXPECT_EQ(set.Tmmbr(0), 0u);
}

TEST(TmmbrHelpTest, WorkedCases) {
  struct Row {
    std::vector<Candidate> candidates;
    int32_t result;
    std::set<uint32_t> ssrcs;
  };
  // The intersection in the third row is (200 - 600) * 1000 / (8 * (40 - 80)) = 1250 packets per
  // second. By then the first candidate, which reaches zero at 625, allows no media, so the second
  // never binds. In the fourth row it is 100000 / 320 = 312.5, and both bind.
  const Row rows[] = {
      {{{300, 40, 1}, {500, 40, 2}}, 1, {1}},  // same overhead, higher bitrate dropped
      {{{300, 40, 1}, {200, 60, 2}}, 1, {2}},  // smaller overhead never binds first
      {{{200, 40, 1}, {600, 80, 2}}, 1, {1}},  // intersection 1250 beyond 625
      {{{200, 40, 1}, {300, 80, 2}}, 2, {1, 2}},  // intersection 312.5 below 625
      {{{500, 10, 7}}, 1, {7}},
      {{{0, 10, 7}}, 0, {}},
      {{}, 0, {}},
  };
  for (const Row& r : rows) {
    TMMBRHelp help;
    // Differs from the results in the table, so a result that was never written fails the check.
    int32_t result = -2;
    EXPECT_EQ(Bounding(help, r.candidates, &result), r.ssrcs);
    EXPECT_EQ(result, r.result);
  }
}

TEST(TmmbrHelpTest, CandidateAskingLessThanTheLastBoundingEntry) {
  // (300, 20) bounds after (100, 10) until (200, 30) arrives, which asks
  // for less at every packet rate.
  TMMBRHelp help;
  int32_t result = 0;
  // Candidates 1 and 3 cross at 100000 / (8 * 20) = 625 packets per second, where both still allow
  // 50 kbit/s of media, so both belong.
  const std::vector<Candidate> c = {{100, 10, 1}, {300, 20, 2}, {200, 30, 3}};
  EXPECT_EQ(Bounding(help, c, &result), BruteForce(c));
  // Filling the same helper again must give the same answer, and the literal set keeps the test
  // from resting on BruteForce alone.
  EXPECT_EQ(Bounding(help, c, &result), (std::set<uint32_t>{1, 3}));
}

TEST(TmmbrHelpTest, RandomSetsMatchBruteForce) {
  // The fixed seed repeats the same sets on each run, so a reported round can be reproduced.
  std::mt19937 rng(48);
  for (int round = 0; round < 500; ++round) {
    const int n = 2 + static_cast<int>(rng() % 10);
    std::vector<Candidate> c;
    std::set<uint32_t> kbits, overheads;
    while (static_cast<int>(c.size()) < n) {
      const uint32_t kbit = 30 + rng() % 5000, overhead = 1 + rng() % 511;
      // Equal bitrates or overheads could leave the choice to the order of comparison, in which
      // the two methods may differ. A rejected pair may leave its bitrate in kbits, which merely
      // rules that value out.
      if (!kbits.insert(kbit).second || !overheads.insert(overhead).second) continue;  // no ties
      c.push_back({kbit, overhead, static_cast<uint32_t>(c.size() + 1)});
    }
    TMMBRHelp help;
    int32_t result = 0;
    const std::set<uint32_t> got = Bounding(help, c, &result);
    EXPECT_EQ(got, BruteForce(c)) << "round " << round;
    // The std::set swallows duplicates, so comparing the count shows an entry returned twice.
    EXPECT_EQ(result, static_cast<int32_t>(got.size()));
  }
}

TEST(TmmbrHelpTest, MinimumBitrateAndSetToSend) {
  TMMBRHelp help;
  uint32_t min = 0;
  EXPECT_FALSE(help.CalcMinBitRate(&min));
  TMMBRSet* c = help.VerifyAndAllocateCandidateSet(2);
  c->SetEntry(0, 10, 40, 1);
  c->SetEntry(1, 50, 40, 2);
  ASSERT_TRUE(help.CalcMinBitRate(&min));
  // The lowest candidate asks for 10, but the result does not go below 30 kbit/s.
  EXPECT_EQ(min, 30u);
  c->SetEntry(0, 400, 40, 1);
  ASSERT_TRUE(help.CalcMinBitRate(&min));
  EXPECT_EQ(min, 50u);

  TMMBRSet bounding;
  bounding.VerifyAndAllocateSet(2);
  bounding.AddEntry(300, 40, 5);
  bounding.AddEntry(50, 60, 6);
  // The second argument caps the bitrates in kbit/s, and 0 means no cap. With 100 the entry of 300
  // is lowered and the one of 50 stays; a null set clears what was stored.
  help.SetTMMBRBoundingSetToSend(&bounding, 0);
  EXPECT_EQ(help.BoundingSetToSend()->Tmmbr(0), 300u);
  help.SetTMMBRBoundingSetToSend(&bounding, 100);
  EXPECT_EQ(help.BoundingSetToSend()->Tmmbr(0), 100u);
  EXPECT_EQ(help.BoundingSetToSend()->Tmmbr(1), 50u);
  EXPECT_EQ(help.BoundingSetToSend()->Ssrc(1), 6u);
  help.SetTMMBRBoundingSetToSend(nullptr, 0);
  EXPECT_EQ(help.BoundingSetToSend()->lengthOfSet(), 0u);

  int32_t result = 0;
  Bounding(help, {{200, 40, 9}, {300, 80, 10}}, &result);
  // The second argument is how many bounding entries to search. SSRC 10 is the second entry, so a
  // length of 1 misses it.
  EXPECT_TRUE(help.IsOwner(10, 2));
  EXPECT_FALSE(help.IsOwner(10, 1));
  EXPECT_FALSE(help.IsOwner(11, 2));
}

}  // namespace
}  // namespace KovraRTC

#include "media/base/system/clock.h"
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_sender.h"

namespace KovraRTC {
namespace {

// Setting a TMMBN marks it pending and applies the cap per entry: with 100, the 300 becomes 100
// and the 80 is kept. A null set succeeds and leaves nothing to announce.
TEST(RtcpSenderTmmbnTest, SetToAnnounceIsCapped) {
  SimulatedClock clock(1000000);
  RTCPSender sender(0, false, &clock, nullptr);
  EXPECT_FALSE(sender.TMMBNPending());
  TMMBRSet set;
  set.VerifyAndAllocateSet(2);
  set.AddEntry(300, 40, 1);
  set.AddEntry(80, 60, 2);
  ASSERT_EQ(sender.SetTMMBN(&set, 100), 0);
  EXPECT_TRUE(sender.TMMBNPending());
  const std::vector<RTCPHelpTmmbn> sent = sender.TMMBNToSend();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bitrate_kbit, 100u);
  EXPECT_EQ(sent[1].bitrate_kbit, 80u);
  EXPECT_EQ(sent[1].packet_overhead, 60u);
  ASSERT_EQ(sender.SetTMMBN(nullptr, 0), 0);
  EXPECT_TRUE(sender.TMMBNToSend().empty());
}

}  // namespace
}  // namespace KovraRTC
