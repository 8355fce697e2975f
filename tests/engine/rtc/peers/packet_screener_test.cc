// Duplicate screening (also across the 16-bit wrap), sweeping, and the list
// of audio sequence numbers to ask for again.
#include "engine/rtc/peers/packet_screener.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

// Uid and link stay fixed, so the packets in these tests differ only in sequence number and
// receive time.
audio_packet_t received(uint16_t seq, uint64_t receiveTs) {
  audio_packet_t p;
  p.uid = 42;
  p.seq = seq;
  p.receiveTs = receiveTs;
  p.linkId = 1;
  return p;
}

// A filter result of 0 lets the packet through and 1 drops it as a duplicate. The copy at 1400 is
// dropped however late it is, because the number stays marked until a sweep takes it out. That is
// also what lets a 16-bit number be used again later in a call.
TEST(PacketScreener, ScreensADuplicateUntilTheNextSweep) {
  PacketScreener screener;
  EXPECT_EQ(screener.onFilterPacket(received(500, 1000)), 0);
  EXPECT_EQ(screener.onFilterPacket(received(500, 1400)), 1);
  screener.sweep(2000, true);
  EXPECT_EQ(screener.size(), 0u);
  EXPECT_EQ(screener.onFilterPacket(received(500, 2100)), 0);
}

TEST(PacketScreener, DuplicatesAcrossTheWrapAreScreened) {
  PacketScreener screener;
  const uint16_t run[] = {65533, 65534, 65535, 0, 1, 2};
  for (uint16_t s : run) EXPECT_EQ(screener.onFilterPacket(received(s, 10)), 0) << s;
  // Late copies from both sides of the wrap, and a 32-bit seq whose low 16
  // bits match.
  EXPECT_EQ(screener.onFilterPacket(received(65535, 11)), 1);
  EXPECT_EQ(screener.onFilterPacket(received(0, 11)), 1);
  // The mark for 2 was set by an audio packet, yet it stops a video packet too: one screener does
  // not tell the two apart, so audio and video need a screener each.
  video_packet_t v;
  v.seq = 0x10002;  // low 16 bits are 2
  EXPECT_EQ(screener.onFilterPacket(v), 1);
  EXPECT_EQ(screener.onFilterPacket(received(3, 11)), 0);
}

// A partial sweep walks the entries in arrival order and ends at the first one it must keep. With
// now at 200, entry 1 (stored at 100) goes and entry 2 (300) stays. Entry 3 (150) is due but is
// never reached. The full sweep then looks past entry 2 and removes it.
TEST(PacketScreener, PartialSweepStopsAtTheFirstKeptEntry) {
  PacketScreener screener;
  screener.onFilterPacket(received(1, 100));
  screener.onFilterPacket(received(2, 300));  // stays: stored after now
  screener.onFilterPacket(received(3, 150));
  screener.sweep(200, false);
  EXPECT_FALSE(screener.contains(1));
  EXPECT_TRUE(screener.contains(2));
  EXPECT_TRUE(screener.contains(3));  // behind the kept entry
  screener.sweep(200, true);
  EXPECT_TRUE(screener.contains(2));
  EXPECT_FALSE(screener.contains(3));
  EXPECT_EQ(screener.size(), 1u);
  // The full sweep dropped the mark together with the entry, so 3 counts as new.
  EXPECT_EQ(screener.onFilterPacket(received(3, 250)), 0);
}

TEST(PacketScreener, StaysCorrectOverManySweepPeriods) {
  PacketScreener screener;
  // 40 periods of 500 make 20000 numbers, so the counter wraps to 0 in the twelfth period and ends
  // at 14464. No number comes up twice, so any 1 for a first copy would be a stale mark.
  uint16_t seq = 60000;
  for (int period = 0; period < 40; ++period) {
    const uint64_t t = 1000u * static_cast<uint64_t>(period);
    for (int i = 0; i < 500; ++i, ++seq) {
      ASSERT_EQ(screener.onFilterPacket(received(seq, t + 1)), 0);
      ASSERT_EQ(screener.onFilterPacket(received(seq, t + 2)), 1);
    }
    // The stamps are t + 1 and t + 2, all before t + 999, so even a partial sweep meets nothing to
    // keep and must empty the table.
    screener.sweep(t + 999, false);
    ASSERT_EQ(screener.size(), 0u);
  }
}

// A stand-in (a packet under an earlier packet's number) is screened against
// both kinds, marks only its own kind, and each kind is swept with its own
// entry: a stand-in swept first leaves the real packet's mark alone.
TEST(PacketScreener, StandInsAreScreenedAndSweptApart) {
  PacketScreener screener;
  EXPECT_EQ(screener.onFilterStandIn(received(7, 100)), 0);
  EXPECT_EQ(screener.onFilterStandIn(received(7, 110)), 1);
  EXPECT_FALSE(screener.contains(7));
  EXPECT_EQ(screener.onFilterPacket(received(7, 300)), 0);
  EXPECT_EQ(screener.onFilterPacket(received(7, 310)), 1);
  EXPECT_EQ(screener.onFilterStandIn(received(7, 320)), 1);
  screener.sweep(200, false);  // the stand-in's entry goes, the packet's stays
  EXPECT_TRUE(screener.contains(7));
  EXPECT_EQ(screener.onFilterPacket(received(7, 330)), 1);
  screener.sweep(400, true);
  EXPECT_EQ(screener.size(), 0u);
  EXPECT_EQ(screener.onFilterStandIn(received(7, 500)), 0);
}

TEST(PacketScreener, ResendListTable) {
  struct Case {
    const char* name;
    uint16_t lastSeq;
    uint16_t seq;
    std::vector<uint16_t> alreadyReceived;
    std::vector<uint16_t> standIns;
    bool result;
    // The exact size of the list. The two vectors below only sample it, so a wrong extra number
    // shows up here.
    size_t listed;
    std::vector<uint16_t> mustList;
    std::vector<uint16_t> mustNotList;
  };
  // The distance is seq minus lastSeq in 16 bits: from 65530 to 20 it is 26, which leaves 25
  // numbers between. A distance of 49 lists 48 numbers and 50 lists none. An older packet, 99
  // after 100, has distance 65535 and falls out the same way. A lastSeq of 65535 means nothing was
  // received, so 3 after it does not list 0, 1 and 2.
  const Case cases[] = {
      {"gap of three", 100, 103, {}, {}, true, 2, {101, 102}, {100, 103}},
      {"one already here", 100, 103, {101}, {}, true, 1, {102}, {101}},
      {"difference 50 too wide", 100, 150, {}, {}, false, 0, {}, {}},
      {"difference 49", 100, 149, {}, {}, true, 48, {101, 148}, {149}},
      {"next in order", 100, 101, {}, {}, false, 0, {}, {}},
      {"older packet", 100, 99, {}, {}, false, 0, {}, {}},
      {"same again", 100, 100, {}, {}, false, 0, {}, {}},
      {"nothing received yet", 65535, 3, {}, {}, false, 0, {}, {}},
      {"loss across the wrap", 65530, 20, {}, {}, true, 25, {65531, 65535, 0, 19}, {65530, 20}},
      {"short loss across the wrap", 65534, 1, {}, {}, true, 2, {65535, 0}, {}},
      {"wrap with some here", 65533, 2, {65535, 1}, {}, true, 2, {65534, 0}, {65535, 1}},
      {"a stand-in leaves its number missing", 100, 103, {101}, {102}, true, 1, {102}, {101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketScreener screener;
    for (uint16_t s : c.alreadyReceived) screener.onFilterPacket(received(s, 5));
    for (uint16_t s : c.standIns) screener.onFilterStandIn(received(s, 5));
    std::set<uint16_t> seqs;
    EXPECT_EQ(screener.getResendSeqList(received(c.seq, 6), c.lastSeq, seqs), c.result);
    EXPECT_EQ(seqs.size(), c.listed);
    for (uint16_t s : c.mustList) EXPECT_EQ(seqs.count(s), 1u) << s;
    for (uint16_t s : c.mustNotList) EXPECT_EQ(seqs.count(s), 0u) << s;
  }
}

TEST(PacketScreener, ResendListKeepsEarlierNumbersAndLogsWhatItSaw) {
  fakes::scoped_log_recorder recorder(commons::LOG_DEBUG);
  PacketScreener screener;
  std::set<uint16_t> seqs = {7};
  // In order: nothing new, but the earlier number still makes it true.
  EXPECT_TRUE(screener.getResendSeqList(received(11, 1), 10, seqs));
  // With nothing received yet the answer is false even though the set still holds 7.
  EXPECT_FALSE(screener.getResendSeqList(received(11, 1), 65535, seqs));
  screener.getResendSeqList(received(14, 1), 11, seqs);
  // The distance of 186 is beyond the limit, so this is logged as out of order and adds no
  // numbers.
  screener.getResendSeqList(received(200, 1), 14, seqs);
  EXPECT_EQ(recorder.bridge().count_containing(
                "[ch1] packet loss detected, last received 11, now 14"),
            1u);
  EXPECT_EQ(recorder.bridge().count_containing(
                "[ch1] packet out of order, last received 14, now 200"),
            1u);
  EXPECT_EQ(seqs, (std::set<uint16_t>{7, 12, 13}));
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
