// Call statistics on a driven clock: the 2-second rates and RtcStats, the
// 30-second summary line, the counter report after more than 5 seconds with
// its slots (and a table too short for some), the device warnings, the
// trace figures, the packet observer's timing, and the final report with
// the leave.
#include "engine/rtc/call/call_stat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/rtc/monitors/system_monitor.h"
#include "tests/fakes/call_manager_harness.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

using fakes::CallManagerHarness;

// Runs CallStat without its own timer: the fixture owns two fake clocks, the counter table and the
// engine events, lends them out through hooks, and calls onTimer itself. A test changes the loop's
// byte counters or feeds in packets and trace figures, moves the clocks with tick, then reads the
// getters, the table slots, the log or the callbacks delivered through the harness. A bare onTimer
// call leaves the clocks where they are and serves as the first, baseline tick. Rates follow now,
// while the call's duration at the end follows wall.
class CallStatTest : public ::testing::Test {
 protected:
  CallStatTest() { h.startCall(); }

  // The hooks capture this and read the fixture's members on each call, so a test can change
  // events, observer or withTable after the object exists. The reference to *h.call relies on
  // startCall having run in the constructor.
  std::unique_ptr<CallStat> make() {
    CallStat::Hooks hooks;
    hooks.clock = [this] { return now; };
    hooks.wallClock = [this] { return wall; };
    hooks.counters = [this] { return withTable ? &table : nullptr; };
    hooks.reportCounters = [this] { ++reports; };
    hooks.engineEvents = [this](CallStat::EngineEvents& out) {
      out = events;
      return 0;
    };
    hooks.packetObserverFilter = [this] { return observer; };
    hooks.startTimer = false;
    return std::unique_ptr<CallStat>(new CallStat(*h.call, std::move(hooks)));
  }

  // One 2-second tick later on both clocks.
  void tick(CallStat& stat, uint64_t ms = 2000) {
    // The clocks have to move before onTimer runs, because the tick divides the new bytes by the
    // time passed since the previous one.
    now += ms;
    wall += ms;
    stat.onTimer();
  }

  commons::event_engine& loop() { return h.context->eventLoop; }

  CallManagerHarness h;
  uint64_t now = 5000000;
  uint64_t wall = 1700000000000;
  bool withTable = true;
  // Slots 0 to 112. The fill of -1 tells a slot nobody wrote from one written with 0.
  std::vector<int32_t> table = std::vector<int32_t>(113, -1);
  int reports = 0;
  CallStat::EngineEvents events{};
  IPacketObserverFilter* observer = nullptr;
};

TEST_F(CallStatTest, FirstTickHasNoRatesThenRatesFollowTheCounters) {
  loop().bytes_sent = 12345;
  std::unique_ptr<CallStat> stat = make();
  EXPECT_EQ(loop().bytes_sent, 0u);  // zeroed at creation

  loop().bytes_sent = 5000;
  loop().bytes_received = 3000;
  stat->onTimer();
  EXPECT_EQ(stat->txKbps(), 0);
  EXPECT_EQ(stat->rxKbps(), 0);
  EXPECT_EQ(stat->systemMonitor().timerDeviation(), 0);  // the first tick counts as 2000 ms
  EXPECT_EQ(stat->lastTxBytes(), 5000u);

  // Added on top of the first tick's totals, so that just these 50000 and 25000 bytes count as new
  // in the next period.
  loop().bytes_sent += 50000;
  loop().bytes_received += 25000;
  loop().packets_sent += 100;
  audio_packet_t voiced;
  voiced.voiced = 1;
  voiced.payload.assign(1000, 'a');
  stat->onBeginSendAudioPacket(voiced);
  video_packet_t received;
  received.uid = 9;
  received.payload.assign(2500, 'v');
  stat->onEndRecvVideoPacket(received, false, 1);
  stat->broadcastTxBytes = 500;
  tick(*stat);
  EXPECT_EQ(stat->txKbps(), 200);  // 50000 bytes * 8 / 2000 ms
  EXPECT_EQ(stat->rxKbps(), 100);
  // 1000 bytes * 8 / 2000 ms is 4; the 2500 video bytes give 10 and the 500 broadcast bytes give 2
  // in the same way.
  EXPECT_EQ(stat->audioTxKbps(), 4);
  EXPECT_EQ(stat->videoRxKbps(), 10);
  EXPECT_EQ(stat->broadcastTxKbps(), 2);
  EXPECT_EQ(stat->txPacketRate(), 50);
  EXPECT_EQ(stat->broadcastTxBytes, 0u);  // period counters start again

  tick(*stat, 2500);
  // The deviation is the distance from the nominal 2000 ms: 2500 - 2000. No bytes were added since
  // the last tick, so the rate falls back to 0.
  EXPECT_EQ(stat->systemMonitor().timerDeviation(), 500);
  EXPECT_EQ(stat->txKbps(), 0);

  RtcStats s;
  stat->toRtcStats(s);
  // 2000 + 2500 ms is 4.5 s, cut to whole seconds. The byte totals run from creation, 5000 + 50000
  // and 3000 + 25000, so the first tick's bytes count here although they gave no rate.
  EXPECT_EQ(s.duration, 4u);
  EXPECT_EQ(s.txBytes, 55000u);
  EXPECT_EQ(s.rxBytes, 28000u);
  EXPECT_EQ(s.users, 1u);
  EXPECT_EQ(CallManagerHarness::count(h.delivered(), "onRtcStats({0,5000,3000,0,0,"), 1u);
}

TEST(CallStatText, DurationsAndNumbers) {
  const struct {
    uint32_t seconds;
    const char* text;
  } durations[] = {{0, "0s"}, {59, "59s"}, {60, "1m0s"}, {125, "2m5s"}, {3600, "1h0m0s"},
                   {3725, "1h2m5s"}};
  for (const auto& d : durations) EXPECT_EQ(CallStat::convertDuration(d.seconds), d.text);
  // What follows the dot is the remainder in the next smaller unit, not a decimal fraction: 5000
  // is 4 * 1024 + 904, hence 4.904K, and 1536 K is 1 M and 512 K.
  const struct {
    uint32_t n;
    const char* text;
  } numbers[] = {{0, "0"}, {1000, "1000"}, {1024, "1.0K"}, {5000, "4.904K"},
                 {1536 * 1024, "1.512M"}, {0xFFFFFFFFu, "4095.1023M"}};
  for (const auto& n : numbers) EXPECT_EQ(CallStat::convertNumber(n.n), n.text);
}

TEST_F(CallStatTest, SummaryLineEveryThirtySecondsButNotAtTheFirstTick) {
  fakes::scoped_log_recorder logs;
  std::unique_ptr<CallStat> stat = make();
  // The first tick only marks the time; the line comes once more than 30 s
  // have passed since.
  for (int i = 0; i < 16; ++i) tick(*stat);
  EXPECT_EQ(logs->count_containing("**CALL STATS: duraton"), 0u);
  // The mark was set at 2 s. Tick 16 comes at 32 s, exactly 30 s later and still too early; this
  // one, at 34 s, is the first past the limit.
  tick(*stat);
  ASSERT_EQ(logs->count_containing("**CALL STATS: duraton 34s cpu app/total "), 1u);
  EXPECT_EQ(logs->count_containing(" tx/rx: 0/0 kbps 0/0 bytes"), 1u);
  // These reach 64 s, again exactly 30 s after the last line, so the next line has to wait for 66
  // s.
  for (int i = 0; i < 15; ++i) tick(*stat);
  EXPECT_EQ(logs->count_containing("**CALL STATS: duraton"), 1u);
  tick(*stat);
  EXPECT_EQ(logs->count_containing("**CALL STATS: duraton 1m6s"), 1u);
}

TEST_F(CallStatTest, CountersAreFirstReportedMoreThanFiveSecondsAfterTheFirstCheck) {
  h.params().audio.muteMe.set(true);
  h.params().video.mutePeers.set(true);
  std::unique_ptr<CallStat> stat = make();
  events[11] = 111;
  events[24] = 240;
  stat->onTimer();
  tick(*stat);
  tick(*stat);  // 4 s after the first check
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(table[3], -1);

  loop().bytes_sent += 6000;
  tick(*stat);  // 6 s
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(table[3], 111);
  EXPECT_EQ(table[16], 240);
  // Both mute settings switched on at the top of the test show up together in this one slot, as 9.
  EXPECT_EQ(table[39], 1 | 8);
  EXPECT_EQ(table[57], 24);  // 6000 bytes * 8 / 2000 ms
  EXPECT_EQ(table[59], 5);   // lastTxBytes / 1024
  EXPECT_EQ(table[68], 0);   // no peers
  EXPECT_EQ(table[54], -1);  // only in live broadcasting

  // Now 8 s after the first check but 2 s after the report: the interval is counted from the last
  // report.
  tick(*stat);
  EXPECT_EQ(reports, 1);
}

TEST_F(CallStatTest, ATableShorterThanASlotLeavesThatSlotAlone) {
  // The last valid index is 57, so slots such as 59 and 68 fall outside the table. Slot 57 must
  // still be filled.
  table.assign(58, -1);
  std::unique_ptr<CallStat> stat = make();
  stat->onTimer();
  tick(*stat, 6000);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(table.size(), 58u);
  EXPECT_EQ(table[57], 0);
  EXPECT_EQ(table[3], 0);

  // Without a reporter nothing is written or reported.
  withTable = false;
  // Another 6 s make a report due, so the missing table is what holds it back.
  tick(*stat, 6000);
  EXPECT_EQ(reports, 1);
}

TEST_F(CallStatTest, DeviceCallbackRatesRaiseWarningsOnlyBetweenOneAndThirtyNine) {
  const struct {
    uint32_t rate;
    bool warned;
  } cases[] = {{0, false}, {1, true}, {39, true}, {40, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    std::unique_ptr<CallStat> stat = make();
    // Clears the totals left by the previous case, so that the new object starts from zero
    // callbacks.
    events = CallStat::EngineEvents{};
    stat->onTimer();
    // Recording (field 21) and playout (field 22) callbacks over 6 s.
    events[21] = c.rate * 6;
    events[22] = c.rate * 6;
    tick(*stat, 6000);
    EXPECT_EQ(static_cast<uint32_t>(table[13]), c.rate);
    EXPECT_EQ(static_cast<uint32_t>(table[14]), c.rate);
    // Rate 39 expects one warning although rate 1 has already raised one on the same harness, so
    // delivered() has to hand over just what came since its last call.
    const auto calls = h.delivered();
    EXPECT_EQ(CallManagerHarness::count(calls, "onWarning(1021,\"audio recording device"),
              c.warned ? 1u : 0u);
    EXPECT_EQ(CallManagerHarness::count(calls, "onWarning(1020,\"audio playout device"),
              c.warned ? 1u : 0u);
  }
}

TEST_F(CallStatTest, TraceFiguresAreNormalisedReportedAndStartAgain) {
  std::unique_ptr<CallStat> stat = make();
  stat->onTimer();
  che::RemoteAudioStats remote;
  remote.figures = {10, 20, 30, 40, 50, 60};
  remote.duration = 2000;
  stat->updateAudioTraceStats(remote);
  stat->updateAudioTraceStats(remote);  // 4000 ms in all
  che::LocalVideoStats local;
  local.figures[4] = 30;   // frames
  local.figures[7] = 120;  // encode time total
  local.duration = 2000;
  che::RemoteVideoStats remoteVideo;
  remoteVideo.figures[2] = 20;
  remoteVideo.figures[5] = 80;
  remoteVideo.duration = 2000;
  stat->updateVideoTraceStats(local, remoteVideo);
  // 120 over 30 frames is 4 per frame, scaled to 50 frames. The remote side gets the same 200 from
  // 80 over 20 frames.
  EXPECT_EQ(stat->endpoint().videoEncodeTime, 200);  // 120 * 50 / 30
  EXPECT_EQ(stat->endpoint().videoDecodeTime, 200);

  audio_packet_t voiced;
  voiced.voiced = 1;
  voiced.payload = "x";
  for (int i = 0; i < 12; ++i) stat->onBeginSendAudioPacket(voiced);
  stat->onEndSendAudioPacket(1, 0);
  // These two slots are inputs: the report reads them back from the table to work out slot 104.
  table[22] = 5;
  table[23] = 2;
  tick(*stat, 6000);

  EXPECT_EQ(table[77], 20);  // figure 1 is summed, not a rate
  EXPECT_EQ(table[78], 10);  // 40 per 4000 ms
  EXPECT_EQ(table[82], 30);
  EXPECT_EQ(table[28], 200);  // encode time per 50 frames
  EXPECT_EQ(table[29], 200);
  EXPECT_EQ(table[103], 2);   // 12 voiced packets in 6 s
  EXPECT_EQ(table[104], 6);   // (5 - 2) * 2
  EXPECT_EQ(table[107], 1);

  // A second report with nothing fed in between shows that the sums and packet counts were cleared
  // by the first.
  tick(*stat, 6000);
  EXPECT_EQ(table[77], 0);
  EXPECT_EQ(table[103], 0);
  EXPECT_EQ(table[107], 0);
}

TEST_F(CallStatTest, PacketObserverTimingGoesIntoItsSlots) {
  // Declared before stat and so destroyed after it, which keeps the observer pointer valid for as
  // long as stat can ask for it.
  IPacketObserverFilter filter;
  observer = &filter;
  std::unique_ptr<CallStat> stat = make();
  stat->onTimer();
  rtc_packet_t out;
  // The delay is measured on the real steady clock, not on now, so the test can check just a
  // range: one packet of 10 ms or more gives at least 500.
  out.ts = commons::steady_ms() - 10;
  filter.onAudioStats(0, out, out.ts);
  rtc_packet_t in;
  in.uid = 4;
  filter.onVideoStats(1, in, 0);
  filter.onVideoStats(1, in, 0);
  tick(*stat, 6000);
  EXPECT_GE(table[30], 500);  // at least 10 ms, times 50
  EXPECT_LT(table[30], 500000);
  EXPECT_EQ(table[31], 0);  // no packets
  EXPECT_EQ(table[112], 2);
  // Reading the figures for the report also resets them in the filter.
  EXPECT_EQ(filter.figures(IPacketObserverFilter::kAudioOut).passed, 0u);
}

TEST_F(CallStatTest, TheEndReportsTheLastFiguresWithTheLeave) {
  fakes::scoped_log_recorder logs;
  std::unique_ptr<CallStat> stat = make();
  stat->onTimer();
  loop().bytes_sent += 2048;
  // The clocks move by different amounts to show which one is used where: the 65 s duration comes
  // from wall, and the final rate from now, 2048 * 8 / 1000 = 16.
  now += 1000;
  wall += 65000;
  // Destroying the object is what triggers the final log line and the leave; no further tick is
  // needed.
  stat.reset();
  EXPECT_EQ(logs->count("**CALL STATS: duration 1m5s, tx 2.0K bytes, rx 0 bytes, total 2.0K bytes",
                        commons::LOG_INFO),
            1u);
  const auto calls = h.delivered();
  EXPECT_EQ(CallManagerHarness::count(calls, "onLeaveChannel({65,2048,0,16,0,"), 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
