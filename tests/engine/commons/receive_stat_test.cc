// Receive statistics collectors: windows computed from scripted packet
// sequences (expected figures worked out by hand in the comments), refusals
// with their debug-level reasons, the self-healing resets, and wrap-around of
// 16-bit and 32-bit sequence numbers and time stamps.
#include "engine/commons/receive_stat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace commons {
namespace {

constexpr uint32_t kAllowance = 5000;
constexpr uint32_t kDebugFilters = LOG_INFO | LOG_WARN | LOG_ERROR | LOG_FATAL | LOG_DEBUG;

// Sequence numbers and stamps are written unwrapped; feeding cuts them to the
// collector's width, so one script exercises both widths (and a start near
// 2^32 wraps in both).
struct pkt {
  uint64_t seq;
  uint64_t ts;
  uint64_t rts;
  uint32_t size;
};

std::vector<pkt> run_of(uint64_t seq0, uint64_t ts0, uint64_t rts0, int count, uint64_t step,
                        uint32_t size) {
  std::vector<pkt> v;
  for (int k = 0; k < count; ++k) v.push_back({seq0 + k, ts0 + step * k, rts0 + step * k, size});
  return v;
}

std::vector<pkt> with(std::vector<pkt> v, std::vector<pkt> extra) {
  v.insert(v.end(), extra.begin(), extra.end());
  return v;
}

// Moves the receive time of one sequence number.
std::vector<pkt> delayed(std::vector<pkt> v, uint64_t seq, uint64_t rts) {
  for (auto& p : v)
    if (p.seq == seq) p.rts = rts;
  return v;
}

// Feeds the packets in arrival order.
template <class Stat>
void feed(Stat& stat, std::vector<pkt> packets) {
  using S = typename Stat::sequence_type;
  std::stable_sort(packets.begin(), packets.end(),
                   [](const pkt& a, const pkt& b) { return a.rts < b.rts; });
  for (const auto& p : packets)
    stat.onReceive(static_cast<S>(p.seq), static_cast<S>(p.ts), p.rts, p.size);
}

template <class T>
class receive_stat_test : public ::testing::Test {};
using collectors = ::testing::Types<ReceiveStat, ReceiveStat2>;
TYPED_TEST_SUITE(receive_stat_test, collectors);

// ---------------------------------------------------------------------------
// Windows from scripted sequences.

struct window_case {
  const char* name;
  std::vector<pkt> packets;
  uint64_t now;
  uint32_t duration;
  // Expected record.
  uint64_t seq_begin;  // cut to the collector's width
  uint16_t packets_expected;
  uint16_t window_ms;
  uint64_t receive_ts;
  uint16_t bandwidth;
  uint16_t base, j100, j95, j90, j80;
  uint8_t lost_400, lost_800, lost;
  uint16_t packet_rate;
  // Kept after the window.
  size_t seq_left, rts_left;
};

std::vector<window_case> window_cases() {
  std::vector<window_case> c;
  // 20 packets, 100 ms apart, 172 + 28 bytes each; first arrives at 10001 so
  // the window starts at 10000. At 16000 the end is the first arrival at or
  // after 11000: seq 110 at 11001. Expected 11, all there, no jitter.
  // bandwidth 11*200*8/1000 = 17; rate (11000+1000)/1000 = 12.
  c.push_back({"in_order", run_of(100, 1000, 10001, 20, 100, 172), 16000, 1000,
               100, 11, 1000, 10001, 17, 0, 0, 0, 0, 0, 0, 0, 0, 12, 9, 9});
  // 10 of 20 arrive: 200,202..216 and 219. Window 20001..21901 (last arrival).
  // lost = lost_400 = lost_800 = 10*100/20 = 50; bandwidth 10*200*8/1900 = 8;
  // rate 11000/1900 = 5.
  {
    std::vector<pkt> v;
    for (uint64_t k = 0; k <= 16; k += 2)
      v.push_back({200 + k, 2000 + 100 * k, 20001 + 100 * k, 172});
    v.push_back({219, 2000 + 1900, 20001 + 1900, 172});
    c.push_back({"loss_half", v, 27000, 1000, 200, 20, 1900, 20001, 8, 0, 0, 0, 0, 0, 50, 50, 50,
                 5, 0, 0});
  }
  // 20 packets with extra delays d (ms): 13 x 0, 5, 10, 20, 30, 100, 450 (seq
  // 313), 900 (seq 318). Jitter = d; sorted, n = 20: j100 = 900, index
  // floor(0.95f*20) = 19 -> 900, floor(0.9f*20) = 18 -> 450, floor(0.8f*20) =
  // 16 -> 30. Below 400: 18 -> lost_400 = 2*100/20 = 10; below 800: 19 -> 5.
  // Window 30001..32701 (seq 318 arrives last; seq 319 is the newest).
  // bandwidth 20*128*8/2700 = 7; rate 21000/2700 = 7.
  {
    const uint64_t d[20] = {0, 10, 0, 20, 0, 0, 5, 0, 0, 30, 0, 0, 0, 450, 0, 0, 0, 0, 900, 100};
    std::vector<pkt> v = run_of(300, 3000, 30001, 20, 100, 100);
    for (int k = 0; k < 20; ++k) v[k].rts += d[k];
    c.push_back({"jitter_percentiles", v, 38000, 1000, 300, 20, 2700, 30001, 7, 0, 900, 900, 450,
                 30, 10, 5, 0, 7, 0, 0});
  }
  // Seq 405 arrives 150 ms late, after 406. n = 15: 14 zeros and 150;
  // index 14 -> 150, 13 -> 0, 12 -> 0. Window 40001..41401:
  // bandwidth 15*200*8/1400 = 17; rate 16000/1400 = 11.
  c.push_back({"reordered", delayed(run_of(400, 4000, 40001, 15, 100, 172), 405, 40651), 47000,
               1000, 400, 15, 1400, 40001, 17, 0, 150, 150, 0, 0, 0, 0, 0, 11, 0, 0});
  // Seq 503 again at 51151 with another stamp and size: the first record
  // stands (no jitter, 12 packets of 200 bytes), the duplicate's arrival ends
  // the window. bandwidth 12*200*8/1150 = 16; rate 13000/1150 = 11.
  c.push_back({"duplicate",
               with(run_of(500, 5000, 50001, 12, 100, 172), {{503, 9999, 51151, 1000}}), 57000,
               1000, 500, 12, 1150, 50001, 16, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0});
  // 27 packets from 2^32 - 6 (65530 in 16 bits) to 20, stamps from
  // 2^32 - 536 (65000 in 16 bits) wrapping after the sixth. Collected in
  // sequence order 65530..65535, 0..20: the first one is the reference, so
  // base stays 0 (the other order would give 600). Window 60001..62601:
  // bandwidth 27*100*8/2600 = 8; rate 28000/2600 = 10.
  c.push_back({"seq_and_stamp_wrap", run_of(4294967290ull, 4294966760ull, 60001, 27, 100, 72),
               68000, 1000, 4294967290ull, 27, 2600, 60001, 8, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0});
  // Seq 601 carries a stamp 2 ms older than seq 600's (0 - 2, wrapping): its
  // transit is 70101 + 2 against 70001 for all others -> jitter 102.
  // n = 12: index 11 -> 102, 10 -> 0, 9 -> 0. Window 70001..71101:
  // bandwidth 12*200*8/1100 = 17; rate 13000/1100 = 11.
  {
    std::vector<pkt> v = run_of(600, 0, 70001, 12, 100, 172);
    v[1].ts = static_cast<uint64_t>(0) - 2;
    c.push_back({"stamp_older_than_first", v, 77000, 1000, 600, 12, 1100, 70001, 17, 0, 102, 102,
                 0, 0, 0, 0, 0, 11, 0, 0});
  }
  // A 40 s window, one packet a second: the stamps span more than half of
  // the 16-bit range and still give no jitter. End: first arrival at or
  // after 140000 (seq 740). bandwidth 41*200*8/40000 = 1; rate 42000/40000 = 1.
  c.push_back({"long_window", run_of(700, 0, 100001, 42, 1000, 172), 145000, 40000, 700, 41,
               40000, 100001, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1});
  // Seq 805 arrives after the window end (seq 815 at 81501) but before the
  // evaluation: it counts as received, with jitter 82001 - 500 - 80001 =
  // 1500. n = 16: index 15 -> 1500, 14 -> 0, 12 -> 0; lost_400 = lost_800 =
  // 1*100/16 = 6. Its arrival entry stays for the next window.
  // bandwidth 16*200*8/1500 = 17; rate 17000/1500 = 11.
  c.push_back({"late_but_within_allowance",
               delayed(run_of(800, 8000, 80001, 16, 100, 172), 805, 82001), 86500, 1000, 800, 16,
               1500, 80001, 17, 0, 1500, 1500, 0, 0, 6, 6, 0, 11, 0, 1});
  // The lowest sequence arrives 30 ms late while still first: its transit
  // 90031 is the window start, the others' 90001, so base = 90001 - 90031
  // kept in 16 bits = 65506; jitter 30 for it. Window 90031..91101:
  // bandwidth 12*200*8/1070 = 17; rate 13000/1070 = 12.
  c.push_back({"first_packet_late", delayed(run_of(900, 9000, 90001, 12, 100, 172), 900, 90031),
               97000, 1000, 900, 12, 1070, 90031, 17, 65506, 30, 30, 0, 0, 0, 0, 0, 12, 0, 0});
  // The stream pauses for 70 s (sender and receiver clocks both move on):
  // 100..105 from 10001, 106..115 from 80001. The window runs 10001..80901,
  // 70900 ms: the stored duration stops at 65535 and the rates use the real
  // span: bandwidth 16*200*8/70900 = 0, rate 17000/70900 = 0. The stamps
  // moved 70000 ms, more than the 16-bit range, in step with the arrivals:
  // no jitter.
  c.push_back({"pause_longer_than_16_bit_duration",
               with(run_of(100, 0, 10001, 6, 100, 172), run_of(106, 70000, 80001, 10, 100, 172)),
               90000, 1000, 100, 16, 65535, 10001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  return c;
}

TYPED_TEST(receive_stat_test, windows_from_scripted_sequences) {
  using S = typename TypeParam::sequence_type;
  for (const auto& c : window_cases()) {
    SCOPED_TRACE(c.name);
    TypeParam stat(kAllowance);
    feed(stat, c.packets);
    simple_receive_stat_data r;
    r.loss.values = {1, 2, 3};
    r.delay = 77;
    ASSERT_TRUE(stat.calculate(c.now, c.duration, r));
    EXPECT_EQ(r.meta.seq_begin, static_cast<S>(c.seq_begin));
    EXPECT_EQ(r.meta.packets, c.packets_expected);
    EXPECT_EQ(r.meta.duration, c.window_ms);
    EXPECT_EQ(r.meta.receive_ts, c.receive_ts);
    EXPECT_EQ(r.bandwidth, c.bandwidth);
    EXPECT_EQ(r.jitter.base, c.base);
    EXPECT_EQ(r.jitter.j100, c.j100);
    EXPECT_EQ(r.jitter.j95, c.j95);
    EXPECT_EQ(r.jitter.j90, c.j90);
    EXPECT_EQ(r.jitter.j80, c.j80);
    EXPECT_EQ(r.loss.lost_400, c.lost_400);
    EXPECT_EQ(r.loss.lost_800, c.lost_800);
    EXPECT_EQ(r.loss.lost, c.lost);
    EXPECT_TRUE(r.loss.values.empty());
    EXPECT_EQ(r.delay, 0);
    EXPECT_EQ(r.packet_rate, c.packet_rate);
    EXPECT_TRUE(TypeParam::checkResult(r));
    EXPECT_EQ(stat.seqPacketCount(), c.seq_left);
    EXPECT_EQ(stat.rtsPacketCount(), c.rts_left);
  }
}

// A steady stream of 50 packets a second, evaluated once a second as the
// call statistics do, starting 300 packets before the 32-bit (and 16-bit)
// wrap. The first window is due at 106000 (10000 + 1000 + 5000) and ends at
// the first arrival at or after 101000 (k = 50); each later window ends 2 s
// after the previous one, since the previous end (x001) makes the next one
// due only 6000 ms later: 100 packets each, 1980 ms apart from first to last.
TYPED_TEST(receive_stat_test, steady_stream_windows_tile_the_sequence_space) {
  using S = typename TypeParam::sequence_type;
  const uint64_t seq0 = 4294967296ull - 300;
  const uint64_t ts0 = 4294967296ull - 5000;
  const std::vector<pkt> stream = run_of(seq0, ts0, 100001, 1000, 20, 172);
  TypeParam stat(kAllowance);
  std::vector<simple_receive_stat_data> windows;
  size_t fed = 0;
  for (uint64_t now = 101000; now <= 120000; now += 1000) {
    std::vector<pkt> arrived;
    while (fed < stream.size() && stream[fed].rts <= now) arrived.push_back(stream[fed++]);
    feed(stat, arrived);
    simple_receive_stat_data r;
    if (stat.calculate(now, 1000, r)) windows.push_back(r);
  }
  // Windows at 106000, 108000, ..., 120000.
  ASSERT_EQ(windows.size(), 8u);
  EXPECT_EQ(windows[0].meta.seq_begin, static_cast<S>(seq0));
  EXPECT_EQ(windows[0].meta.packets, 51);
  EXPECT_EQ(windows[0].meta.duration, 1000);
  EXPECT_EQ(windows[0].meta.receive_ts, 100001u);
  EXPECT_EQ(windows[0].bandwidth, 81);     // 51*200*8/1000
  EXPECT_EQ(windows[0].packet_rate, 52);   // 52000/1000
  EXPECT_EQ(windows[1].meta.seq_begin, static_cast<S>(seq0 + 51));
  EXPECT_EQ(windows[1].meta.packets, 100);
  EXPECT_EQ(windows[1].meta.duration, 1980);
  EXPECT_EQ(windows[1].meta.receive_ts, 101021u);
  EXPECT_EQ(windows[1].bandwidth, 80);     // 100*200*8/1980
  EXPECT_EQ(windows[1].packet_rate, 51);   // 101000/1980
  uint64_t covered = 0;
  for (size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& w = windows[i];
    EXPECT_EQ(w.loss.lost, 0);
    EXPECT_EQ(w.loss.lost_400, 0);
    EXPECT_EQ(w.jitter.j100, 0);
    EXPECT_EQ(w.jitter.base, 0);
    if (i > 0) {
      EXPECT_EQ(w.meta.packets, 100);
      EXPECT_EQ(w.meta.seq_begin,
                static_cast<S>(windows[i - 1].meta.seq_begin + windows[i - 1].meta.packets));
      EXPECT_EQ(w.meta.receive_ts, 101021u + 2000u * (i - 1));
    }
    covered += w.meta.packets;
  }
  // The last window ends at the first arrival at or after 115000: k = 750.
  EXPECT_EQ(covered, 751u);
  S latest = 0;
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, static_cast<S>(seq0 + 999));  // every packet has arrived by 120000
}

// ---------------------------------------------------------------------------
// Recording packets.

TYPED_TEST(receive_stat_test, first_packet_sets_the_window_start_and_drops_older_ones) {
  fakes::scoped_log_recorder rec(kDebugFilters);
  TypeParam stat(kAllowance);
  stat.onReceive(100, 0, 5000, 100);
  EXPECT_TRUE(stat.started());
  EXPECT_EQ(stat.lastSeq(), 99u);
  EXPECT_EQ(stat.lastRts(), 4999u);

  stat.onReceive(98, 0, 5001, 100);
  EXPECT_EQ(rec->count("[warn] drop seq 98. reason: seq 98 < lastSeq 99.", LOG_DEBUG), 1u);
  stat.onReceive(101, 0, 4998, 100);
  EXPECT_EQ(rec->count("[warn] drop seq 101. reason: receiveTs 4998 < lastRts 4999.", LOG_DEBUG),
            1u);
  stat.onReceive(102, 0, 5002, 1401);
  EXPECT_EQ(rec->count("[warn] drop seq 102. reason: payloadSize 1401 > 1400.", LOG_DEBUG), 1u);
  EXPECT_EQ(stat.seqPacketCount(), 1u);
  EXPECT_EQ(stat.rtsPacketCount(), 1u);

  // Equal to the last sequence, a repeat of the first, and the largest size
  // are all kept; the repeat adds an arrival but no record.
  stat.onReceive(99, 0, 5003, 100);
  stat.onReceive(100, 0, 5004, 100);
  stat.onReceive(102, 0, 4999, 1400);
  EXPECT_EQ(stat.seqPacketCount(), 3u);
  EXPECT_EQ(stat.rtsPacketCount(), 4u);
  EXPECT_EQ(stat.latestRts(), 4999u);
  typename TypeParam::sequence_type latest = 0;
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 102u);
  EXPECT_EQ(rec->size(), 3u);
}

TYPED_TEST(receive_stat_test, older_sequence_across_the_wrap_is_dropped) {
  using S = typename TypeParam::sequence_type;
  const S top = static_cast<S>(-1);
  fakes::scoped_log_recorder rec(kDebugFilters);
  TypeParam stat(kAllowance);
  stat.onReceive(0, 0, 1000, 100);  // last sequence becomes the largest number
  EXPECT_EQ(stat.lastSeq(), top);
  stat.onReceive(static_cast<S>(top - 1), 0, 1001, 100);
  const std::string a = std::to_string(static_cast<uint64_t>(top - 1));
  const std::string b = std::to_string(static_cast<uint64_t>(top));
  EXPECT_EQ(rec->count("[warn] drop seq " + a + ". reason: seq " + a + " < lastSeq " + b + ".",
                       LOG_DEBUG),
            1u);
  stat.onReceive(top, 0, 1002, 100);  // equal: kept
  stat.onReceive(5, 0, 1003, 100);    // after the wrap: kept and newest
  EXPECT_EQ(stat.seqPacketCount(), 3u);
  S latest = 0;
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 5u);
}

TYPED_TEST(receive_stat_test, latest_sequence_follows_the_wrapping_order) {
  using S = typename TypeParam::sequence_type;
  TypeParam stat(kAllowance);
  S latest = 42;
  EXPECT_FALSE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 42u);
  const S near_top = static_cast<S>(-2);
  stat.onReceive(near_top, 0, 1000, 10);
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, near_top);
  stat.onReceive(3, 0, 1001, 10);
  stat.onReceive(static_cast<S>(-1), 0, 1002, 10);  // older than 3 by now
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 3u);
  stat.reset();
  EXPECT_FALSE(stat.getLatestSeq(latest));
}

TYPED_TEST(receive_stat_test, drops_are_silent_without_the_debug_filter) {
  fakes::scoped_log_recorder rec;  // info, warning, error, fatal
  TypeParam stat(kAllowance);
  stat.onReceive(100, 0, 5000, 100);
  stat.onReceive(50, 0, 5001, 100);
  stat.onReceive(101, 0, 5002, 5000);
  simple_receive_stat_data r;
  EXPECT_FALSE(stat.calculate(5001, 999, r));
  EXPECT_EQ(rec->size(), 0u);
}

TYPED_TEST(receive_stat_test, too_many_kept_packets_reset_instead_of_recording) {
  fakes::scoped_log_recorder rec(kDebugFilters);
  TypeParam stat(kAllowance);
  // Sequences 1..2499 arriving 1 ms apart from 1000: never a due window.
  for (uint32_t s = 1; s <= 2499; ++s) stat.onReceive(s, 0, 999 + s, 10);
  EXPECT_EQ(stat.seqPacketCount(), 2499u);
  stat.onReceive(2500, 0, 3499, 10);
  EXPECT_EQ(rec->count("[warn] drop seq 2500. reason: seqPackets.size() 2499 > 2499.", LOG_DEBUG),
            1u);
  // started, last receive time, last sequence, latest sequence, the two maps.
  EXPECT_EQ(rec->count("[warn] Receive Stat is to reset. Before: 1 999 0 2499 2499 2499",
                       LOG_DEBUG),
            1u);
  EXPECT_FALSE(stat.started());
  EXPECT_EQ(stat.seqPacketCount(), 0u);
  EXPECT_EQ(stat.rtsPacketCount(), 0u);
  EXPECT_EQ(stat.lastRts(), 0u);
  EXPECT_EQ(stat.latestRts(), 3499u);  // kept across the reset
  // The next packet starts afresh.
  stat.onReceive(2501, 0, 4000, 10);
  EXPECT_TRUE(stat.started());
  EXPECT_EQ(stat.lastSeq(), 2500u);
  EXPECT_EQ(stat.lastRts(), 3999u);
  EXPECT_EQ(stat.seqPacketCount(), 1u);
}

// One sequence number repeated forever never makes a window (its distance
// is 0) and adds no packet record; its arrivals are bounded all the same.
TYPED_TEST(receive_stat_test, endless_duplicates_are_bounded) {
  fakes::scoped_log_recorder rec(kDebugFilters);
  TypeParam stat(kAllowance);
  const uint32_t bound = TypeParam::kMaxRtsEntries;
  ASSERT_EQ(bound, 4998u);
  for (uint32_t i = 0; i < bound; ++i) stat.onReceive(100, 0, 1000 + i, 10);
  EXPECT_EQ(stat.seqPacketCount(), 1u);
  EXPECT_EQ(stat.rtsPacketCount(), bound);
  simple_receive_stat_data r;
  EXPECT_FALSE(stat.calculate(20000, 1000, r));
  EXPECT_EQ(rec->count("[warn] cancel calculate. reason: invalid seq distance (100 - 100) = 0. "
                       "supposed between [10, 2499]",
                       LOG_DEBUG),
            1u);
  stat.onReceive(100, 0, 20000, 10);
  EXPECT_EQ(rec->count("[warn] drop seq 100. reason: rtsPackets.size() 4998 > 4998.", LOG_DEBUG),
            1u);
  EXPECT_FALSE(stat.started());
  EXPECT_EQ(stat.rtsPacketCount(), 0u);
}

// ---------------------------------------------------------------------------
// Refused windows.

TYPED_TEST(receive_stat_test, window_is_due_only_after_duration_plus_allowance) {
  fakes::scoped_log_recorder rec(kDebugFilters);
  TypeParam stat(kAllowance);
  feed(stat, run_of(100, 1000, 10001, 20, 100, 172));
  ASSERT_EQ(stat.lastRts(), 10000u);
  simple_receive_stat_data r;
  EXPECT_FALSE(stat.calculate(9000, 1000, r));
  EXPECT_EQ(rec->count("[warn] cancel calculate. reason: nowMs 9000 < lastRts 10000", LOG_DEBUG),
            1u);
  EXPECT_FALSE(stat.calculate(15999, 1000, r));
  EXPECT_EQ(rec->count("[warn] cancel calculate. reason: (nowMs - lastRts) 5999 ms < "
                       "(durationMs + deferMs) 6000 ms",
                       LOG_DEBUG),
            1u);
  EXPECT_EQ(stat.lastRts(), 10000u);
  EXPECT_EQ(r, simple_receive_stat_data());  // untouched
  EXPECT_TRUE(stat.calculate(16000, 1000, r));
  EXPECT_EQ(r.meta.seq_begin, 100u);
  EXPECT_EQ(stat.lastRts(), 11001u);
  EXPECT_EQ(stat.lastSeq(), 110u);
}

TYPED_TEST(receive_stat_test, duration_outside_limits_changes_nothing) {
  fakes::scoped_log_recorder rec(kDebugFilters);
  TypeParam stat(kAllowance);
  feed(stat, run_of(100, 1000, 10001, 20, 100, 172));
  struct {
    uint32_t duration;
    bool refused_for_duration;
  } cases[] = {{999, true}, {50001, true}, {0, true}, {1000, false}, {50000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    rec->clear();
    simple_receive_stat_data r;
    // Early enough that the accepted durations are not due yet.
    EXPECT_FALSE(stat.calculate(15000, c.duration, r));
    const std::string line = "[warn] cancel calculate. reason: invalid durationMs " +
                             std::to_string(c.duration) + ", supposed between [1000, 50000]";
    EXPECT_EQ(rec->count(line, LOG_DEBUG), c.refused_for_duration ? 1u : 0u);
    EXPECT_EQ(rec->size(), 1u);
    EXPECT_TRUE(stat.started());
    EXPECT_EQ(stat.lastRts(), 10000u);
    EXPECT_EQ(stat.lastSeq(), 99u);
    EXPECT_EQ(stat.seqPacketCount(), 20u);
    EXPECT_EQ(stat.rtsPacketCount(), 20u);
  }
}

TYPED_TEST(receive_stat_test, empty_collector_resets) {
  fakes::scoped_log_recorder rec(kDebugFilters);
  TypeParam stat(kAllowance);
  simple_receive_stat_data r;
  EXPECT_FALSE(stat.calculate(10000, 1000, r));
  EXPECT_EQ(rec->count("[warn] cancel calculate. reason: rtsPackets.empty()", LOG_DEBUG), 1u);
  EXPECT_EQ(rec->count("[warn] Receive Stat is to reset. Before: 0 0 0 0 0 0", LOG_DEBUG), 1u);
}

TYPED_TEST(receive_stat_test, stream_that_stopped_leaves_an_empty_window_and_resets) {
  fakes::scoped_log_recorder rec(kDebugFilters);
  TypeParam stat(kAllowance);
  // 12 packets 100 ms apart; the first window takes all of them.
  feed(stat, run_of(100, 0, 10001, 12, 100, 172));
  simple_receive_stat_data r;
  ASSERT_TRUE(stat.calculate(20000, 1000, r));
  EXPECT_EQ(r.meta.packets, 12);
  EXPECT_EQ(stat.rtsPacketCount(), 0u);
  // Nothing arrives any more: the next due window is empty.
  rec->clear();
  EXPECT_FALSE(stat.calculate(30000, 1000, r));
  EXPECT_EQ(rec->count("[warn] cancel calculate. reason: rtsPackets.empty()", LOG_DEBUG), 1u);
  // Last window ended at seq 111, received 11101.
  EXPECT_EQ(rec->count("[warn] Receive Stat is to reset. Before: 1 11101 111 111 0 0", LOG_DEBUG),
            1u);
  EXPECT_FALSE(stat.started());
  // A new stream starts a fresh window.
  feed(stat, run_of(5000, 0, 40001, 12, 100, 172));
  ASSERT_TRUE(stat.calculate(50000, 1000, r));
  EXPECT_EQ(r.meta.seq_begin, 5000u);
  EXPECT_EQ(r.meta.packets, 12);
}

TYPED_TEST(receive_stat_test, window_shorter_than_a_second_is_retried) {
  fakes::scoped_log_recorder rec(kDebugFilters);
  TypeParam stat(kAllowance);
  feed(stat, run_of(100, 0, 5001, 12, 10, 172));  // 5001..5111
  simple_receive_stat_data r;
  EXPECT_FALSE(stat.calculate(20000, 1000, r));
  EXPECT_EQ(rec->count("[warn] cancel calculate. reason: (rtsBegin - rtsEnd) = (5111 - 5001) = "
                       "110 < 1000",
                       LOG_DEBUG),
            1u);
  EXPECT_EQ(stat.lastRts(), 5000u);
  // Packets through 6101 make it long enough: 100..210, end = last arrival.
  feed(stat, run_of(112, 120, 5121, 99, 10, 172));
  ASSERT_TRUE(stat.calculate(20000, 1000, r));
  EXPECT_EQ(r.meta.seq_begin, 100u);
  EXPECT_EQ(r.meta.packets, 111);
  EXPECT_EQ(r.meta.duration, 1100);
}

TYPED_TEST(receive_stat_test, small_sequence_distance_is_refused_and_start_kept) {
  fakes::scoped_log_recorder rec(kDebugFilters);
  TypeParam stat(kAllowance);
  feed(stat, run_of(100, 0, 10001, 6, 300, 172));  // 100..105 over 1500 ms
  simple_receive_stat_data r;
  EXPECT_FALSE(stat.calculate(20000, 1000, r));
  EXPECT_EQ(rec->count("[warn] cancel calculate. reason: invalid seq distance (105 - 100) = 5. "
                       "supposed between [10, 2499]",
                       LOG_DEBUG),
            1u);
  EXPECT_EQ(stat.lastRts(), 10000u);
  EXPECT_EQ(stat.lastSeq(), 99u);
  // Ten more arrive (106..115, last at 14501): the same start, now valid.
  feed(stat, run_of(106, 1800, 11801, 10, 300, 172));
  ASSERT_TRUE(stat.calculate(20000, 1000, r));
  EXPECT_EQ(r.meta.seq_begin, 100u);
  EXPECT_EQ(r.meta.packets, 16);
  EXPECT_EQ(r.meta.receive_ts, 10001u);
  EXPECT_EQ(r.meta.duration, 4500);
}

// A sequence span of 2499 passes the window checks but makes 2500 expected
// packets, one more than a record may claim: the packets are dumped, the
// collector resets and the record is left cleared and partly filled.
TYPED_TEST(receive_stat_test, record_with_too_many_expected_packets_is_dumped_and_resets) {
  fakes::scoped_log_recorder rec(kDebugFilters);
  TypeParam stat(kAllowance);
  // Seq 1000 at 10001, 1001..1010 from 10101 to 11001, 3499 at 11101; all
  // stamped 7.
  std::vector<pkt> v = {{1000, 7, 10001, 100}};
  for (uint64_t s = 1001; s <= 1010; ++s) v.push_back({s, 7, 10101 + 100 * (s - 1001), 100});
  v.push_back({3499, 7, 11101, 100});
  feed(stat, v);
  simple_receive_stat_data r;
  r.loss.values = {5};
  EXPECT_FALSE(stat.calculate(17000, 1000, r));
  EXPECT_EQ(rec->count("[warn] dump: 10001 11101 1000 3499\n", LOG_DEBUG), 1u);
  EXPECT_EQ(rec->count("1000 7 10001 100\n", LOG_DEBUG), 1u);
  EXPECT_EQ(rec->count("1010 7 11001 100\n", LOG_DEBUG), 1u);
  EXPECT_EQ(rec->count("3499 7 11101 100\n", LOG_DEBUG), 1u);
  // The window had moved on before the record was judged.
  EXPECT_EQ(rec->count("[warn] Receive Stat is to reset. Before: 1 11101 3499 3499 12 12",
                       LOG_DEBUG),
            1u);
  EXPECT_EQ(rec->size(), 1u + 12u + 1u);
  EXPECT_FALSE(stat.started());
  EXPECT_EQ(r.meta.packets, 2500);
  EXPECT_EQ(r.meta.seq_begin, 1000u);
  EXPECT_TRUE(r.loss.values.empty());
  EXPECT_FALSE(TypeParam::checkResult(r));
}

// ---------------------------------------------------------------------------
// Helpers.

TYPED_TEST(receive_stat_test, precedes_reads_differences_as_signed_in_the_width) {
  using S = typename TypeParam::sequence_type;
  const S top = static_cast<S>(-1);
  const S half = static_cast<S>(top / 2);  // 32767 or 2147483647
  struct {
    S a, b;
    bool precedes;
  } cases[] = {
      {1, 2, true},   {2, 1, false},         {7, 7, false},
      {top, 0, true}, {0, top, false},       {static_cast<S>(top - 5), 20, true},
      {0, half, true}, {half, 0, false},     {0, static_cast<S>(half + 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    EXPECT_EQ(TypeParam::precedes(c.a, c.b), c.precedes);
    const typename TypeParam::rts_entry x{100, c.a};
    const typename TypeParam::rts_entry y{50, c.b};
    EXPECT_EQ(TypeParam::compareRtsPacket(x, y), c.precedes);
  }
}

TYPED_TEST(receive_stat_test, net_flux_and_result_check) {
  using record = typename TypeParam::packet_record;
  const std::vector<record> packets = {{1, 0, 0, 0}, {2, 0, 100, 0}, {3, 0, 1400, 0}};
  EXPECT_EQ(TypeParam::getNetFlux(packets), 28u + 128u + 1428u);
  EXPECT_EQ(TypeParam::getNetFlux({}), 0u);
  struct {
    uint16_t packets;
    bool ok;
  } cases[] = {{0, false}, {9, false}, {10, true}, {2499, true}, {2500, false}};
  for (const auto& c : cases) {
    simple_receive_stat_data r;
    r.meta.packets = c.packets;
    EXPECT_EQ(TypeParam::checkResult(r), c.ok) << c.packets;
  }
}

TYPED_TEST(receive_stat_test, reset_keeps_latest_receive_time_and_allowance) {
  fakes::scoped_log_recorder rec(kDebugFilters);
  TypeParam stat(1234);
  feed(stat, run_of(7, 0, 500, 3, 10, 10));
  stat.reset();
  EXPECT_EQ(rec->count("[warn] Receive Stat is to reset. Before: 1 499 6 9 3 3", LOG_DEBUG), 1u);
  EXPECT_FALSE(stat.started());
  EXPECT_EQ(stat.lastRts(), 0u);
  EXPECT_EQ(stat.lastSeq(), 0u);
  EXPECT_EQ(stat.seqPacketCount(), 0u);
  EXPECT_EQ(stat.rtsPacketCount(), 0u);
  EXPECT_EQ(stat.latestRts(), 520u);
  EXPECT_EQ(stat.delayAllowance(), 1234u);
}

// A first packet at time 0 would put the window start at the end of the
// 64-bit clock and refuse everything after it.
TYPED_TEST(receive_stat_test, first_packet_at_time_zero_keeps_later_packets) {
  TypeParam stat(0);
  feed(stat, run_of(1, 0, 0, 12, 100, 10));
  EXPECT_EQ(stat.lastRts(), 0u);
  EXPECT_EQ(stat.seqPacketCount(), 12u);
  simple_receive_stat_data r;
  ASSERT_TRUE(stat.calculate(5000, 1000, r));
  EXPECT_EQ(r.meta.packets, 12);
  EXPECT_EQ(r.meta.receive_ts, 0u);
  EXPECT_EQ(r.meta.duration, 1100);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
