// The system monitor: its grading rules and grade windows, the figures of an
// update (audio engine rates, handling times, queue delays, CPU), the
// endpoint quality event, the call reporter's counters, and which addresses
// it pings (nothing by default; loopback here).
#include "engine/rtc/monitors/system_monitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/cpu_usage.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/net/ping_client.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/transport/zelk_client.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"

namespace kovra {
namespace rtc {
namespace {

using commons::network::network_info_t;

// Only the IPv4 fields are set, and the IPv6 ones keep their defaults. The gateway is a parameter
// so that a test can point it at loopback, and the type decides whether the monitor may ping at
// all.
network_info_t systemMonitorDualStack(const std::string& gateway, int type = commons::network::NETWORK_WIFI) {
  network_info_t info;
  info.network_type = type;
  info.local_ip4 = "192.168.1.5";
  info.gateway_ip4 = gateway;
  return info;
}

// The IPv6 gateway carries a zone suffix, which the monitor has to cut off before it reports the
// address. The IPv4 gateway is filled in on loopback without a local IPv4 address: if the monitor
// fell back to it, a pinger would appear and the test using this record would fail.
network_info_t systemMonitorIpv6Only() {
  network_info_t info;
  info.network_type = commons::network::NETWORK_WIFI;
  info.local_ip6_list = {"2001:db8::5"};
  info.local_ip6 = "2001:db8::5";
  info.gateway_ip6 = "fe80::1%eth0";
  info.gateway_ip4 = "127.0.0.1";
  return info;
}

// Runs the loop on the calling thread until done() holds or guardMs has passed. The result is
// done() asked once more after the loop ends, so a timeout comes back as false instead of hanging
// the test. Both timers are locals, so their by-reference captures do not outlive the call.
bool systemMonitorRunUntil(commons::event_engine& loop, const std::function<bool()>& done,
              uint64_t guardMs = 5000) {
  // Without this check a condition that already holds would still start the loop.
  if (done()) return true;
  auto poll = loop.create_timer(
      [&] {
        if (done()) loop.break_loop();
      },
      2, true);
  auto guard = loop.create_timer([&] { loop.break_loop(); }, guardMs, false);
  guard->schedule(guardMs);
  loop.run();
  return done();
}

// Keeps a copy of every quality event in order of arrival, so a test can tell from the count
// whether an update raised one.
struct QualityReceiver : sigslot::has_slots<> {
  void onQuality(const signal::EndpointQualityData& data) { events.push_back(data); }
  std::vector<signal::EndpointQualityData> events;
};

// Fills the queue counters the way the engine controller and the media
// adapter do when the monitor asks.
struct PerfSource : sigslot::has_slots<> {
  // Each collect signal passes a record by reference and the slot overwrites all of it. Changing
  // in or out between two updates therefore changes what the next update gathers.
  void inbound(commons::perf_counter_data& d) { d = in; }
  void outbound(commons::perf_counter_data& d) { d = out; }
  commons::perf_counter_data in;
  commons::perf_counter_data out;
};

// Gives each test a started context and a call but no monitor. Tests build that themselves with
// makeMonitor(), because settings and network state put in place beforehand are what the monitor
// starts from. After that they drive it by calling onUpdate() directly or by emitting the call's
// signals, and read the outcome from quality, counters and the getters.
class SystemMonitorTest : public ::testing::Test {
 protected:
  SystemMonitorTest() {
    RtcEngineContextEx c;
    c.appId = "app";
    c.deviceId = "test-device";
    context = std::make_unique<RtcContext>(engine, c);
    protocol::CmdStartService start;
    start.dataDir = dir.path();
    start.pluginDir = dir.path();
    context->startService(start);
    // The fixture does not delete this object; it only hands the pointer to the context on the
    // next line and keeps a plain copy for the tests.
    call = new CallContext(*context, "", CallContext::SessionParts());
    context->resetTaskContext(call);
    // Connected before any monitor exists, because making one already raises an event. That is why
    // the tests count two events after the second update.
    call->signals().endpointQuality.connect(&quality, &QualityReceiver::onQuality);
  }
  ~SystemMonitorTest() override {
    // The monitor was built on the call, so it has to go before the service behind that call is
    // stopped.
    monitor.reset();
    context->stopService();
  }

  NetworkMonitor& network() { return *context->networkMonitor(); }
  void setParameters(const char* json) { context->parameters.onSetParameters(json, false, true); }

  // The monitor with a counter table of 100 slots and the given engine
  // counters.
  void makeMonitor(std::function<int(SystemMonitor::EngineCounters&)> engineCounters = nullptr) {
    monitor = std::make_unique<SystemMonitor>(call);
    SystemMonitor::Sources sources;
    // Hands out the fixture's own vector, so tests can read, preset or shorten the table while the
    // monitor is using it.
    sources.counterTable = [this] { return &counters; };
    sources.engineCounters = std::move(engineCounters);
    // An arbitrary constant that a later test looks for in slot 56.
    sources.reportFigure = [] { return 37; };
    monitor->setSources(std::move(sources));
  }

  fakes::scratch_dir dir;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;
  QualityReceiver quality;
  // Declared before monitor, so the table is destroyed after the object that writes to it.
  std::vector<int32_t> counters = std::vector<int32_t>(100, 0);
  std::unique_ptr<SystemMonitor> monitor;
};

TEST(SystemMonitorGradingTest, FrameRates) {
  // The rates sit on both sides of each threshold: 49 and 48, 45 and 44, 40 and 39. Zero and
  // negative rates share the worst grade.
  const struct {
    int32_t rate;
    int32_t grade;
  } cases[] = {{100, 1}, {49, 1}, {48, 2}, {45, 2}, {44, 3}, {40, 3}, {39, 4}, {0, 4}, {-5, 4}};
  for (const auto& c : cases) EXPECT_EQ(SystemMonitor::gradeFrameRate(c.rate), c.grade) << c.rate;
}

TEST(SystemMonitorGradingTest, ProcessCpu) {
  // Load is in hundredths of a percent, so 8500 is 85 %. The scale runs opposite to the frame
  // rates: a higher figure gives a higher, worse grade. 20000 checks that loads above 100 % stay
  // at grade 5.
  const struct {
    uint32_t cpu;
    int32_t grade;
  } cases[] = {{20000, 5}, {10000, 5}, {9999, 4}, {8500, 4}, {8499, 3},
               {7000, 3},  {6999, 2},  {5000, 2}, {4999, 1}, {0, 1}};
  for (const auto& c : cases) EXPECT_EQ(SystemMonitor::gradeCpu(c.cpu), c.grade) << c.cpu;
}

TEST(SystemMonitorGradingTest, ThroughputIsTheWorseOfQueueDelayAndTimerDeviation) {
  // Each input is graded on its own and the larger grade wins. For 15/35 the delay alone gives 2
  // and the deviation 3, so the result is 3. The deviation counts by size, not sign: -25 grades
  // like 25.
  const struct {
    uint32_t delay;
    int32_t deviation;
    int32_t grade;
  } cases[] = {
      {5, 25, 2},   {5, 5, 1},    {10, 20, 1},  {11, 0, 2},  {20, 0, 2},   {21, 0, 3},
      {100, 0, 3},  {101, 0, 4},  {0, 30, 2},   {0, 31, 3},  {0, 100, 3},  {0, 101, 4},
      {15, 35, 3},  {0, -25, 2},  {200, 25, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemMonitor::gradeThroughput(c.delay, c.deviation), c.grade)
        << c.delay << "/" << c.deviation;
  }
}

TEST(SystemMonitorGradingTest, GradeNames) {
  const char* names[] = {"unknown", "excellent", "good",    "poor",
                         "bad",     "very bad",  "down",    "unknown"};
  // Grades 1 to 6 have names of their own. 0, 7 and -1 check that anything outside that range
  // gives "unknown" instead of reading past the names.
  for (int grade = 0; grade < 8; ++grade)
    EXPECT_STREQ(SystemMonitor::qualityName(grade), names[grade]) << grade;
  EXPECT_STREQ(SystemMonitor::qualityName(-1), "unknown");
}

TEST(SystemMonitorGradingTest, GradeWindowsKeepTheNewestFirst) {
  // The second argument of update() is the window length, the argument of the getters is how many
  // of the newest grades to look at. An empty window answers 0, the unknown grade.
  SystemMonitor::QualityItem item;
  EXPECT_EQ(item.getWorstQuality(2), 0);
  EXPECT_EQ(item.getBestQuality(2), 0);
  item.update(3, 2);
  item.update(1, 2);
  item.update(2, 2);  // 3 drops out
  // The window now holds 2, 1 with the newest first, so looking at one grade sees only the 2.
  EXPECT_EQ(item.size(), 2u);
  EXPECT_EQ(item.getWorstQuality(1), 2);
  // Asking for more grades than are stored looks at those there are.
  EXPECT_EQ(item.getWorstQuality(5), 2);
  EXPECT_EQ(item.getBestQuality(2), 1);
  EXPECT_EQ(item.getBestQuality(1), 2);
  item.update(0, 2);  // unknown grades do not count
  // The window is now 0, 2. With only the unknown grade in view the answer is 0; with two in view
  // the 0 is skipped, so it does not pass for the best grade.
  EXPECT_EQ(item.getWorstQuality(1), 0);
  EXPECT_EQ(item.getWorstQuality(2), 2);
  EXPECT_EQ(item.getBestQuality(2), 2);
}

TEST_F(SystemMonitorTest, TheFirstUpdateRaisesNoEventTheSecondDoes) {
  // Recorded 100, then 96 more frames; played 90, then 80 more; the encoder
  // spent 40 ms on the first 100 frames.
  std::vector<SystemMonitor::EngineCounters> reads = {{100, 90, 40, 20, 100},
                                                      {196, 170, 40, 20, 100}};
  size_t next = 0;
  makeMonitor([&](SystemMonitor::EngineCounters& out) {
    // Once the list is used up the last reading repeats, which to the monitor looks like an engine
    // that has stopped making progress.
    out = reads[std::min(next, reads.size() - 1)];
    ++next;
    return 0;
  });
  // Made with every grade 0.
  ASSERT_EQ(quality.events.size(), 1u);
  EXPECT_EQ(quality.events[0].recordingGrade, 0);
  EXPECT_EQ(quality.events[0].throughputGrade, 0);
  EXPECT_EQ(quality.events[0].cpuGrade, 0);

  // The totals start from zero, so 100 frames in 2000 ms give 50 per second and 90 give 45.
  monitor->onUpdate(2000);
  EXPECT_EQ(quality.events.size(), 1u);
  EXPECT_EQ(monitor->engineData().recordingRate, 50);
  EXPECT_EQ(monitor->engineData().playoutRate, 45);
  EXPECT_EQ(monitor->engineData().encoderTime, 20);  // 40 ms × 50 / 100 frames
  // Worked out like the encoder time: 20 ms × 50 / 100 frames = 10.
  EXPECT_EQ(monitor->engineData().decoderTime, 10);

  monitor->onUpdate(2000);
  ASSERT_EQ(quality.events.size(), 2u);
  const auto& e = quality.events[1];
  // Rates come from the growth since the last reading, not from the totals: 196 - 100 = 96 frames
  // in 2 s is 48, and 170 - 90 = 80 is 40. These land on grades 2 and 3.
  EXPECT_EQ(monitor->engineData().recordingRate, 48);
  EXPECT_EQ(monitor->engineData().playoutRate, 40);
  EXPECT_EQ(e.recordingGrade, 2);
  EXPECT_EQ(e.playoutGrade, 3);
  EXPECT_EQ(e.throughputGrade, 1);
  // The load of the test machine is not known in advance, so the expected grade is computed from
  // the monitor's own reading.
  EXPECT_EQ(e.cpuGrade, SystemMonitor::gradeCpu(monitor->processCpu()));
  // No frames coded since: no coding time.
  EXPECT_EQ(monitor->engineData().encoderTime, 0);
}

// The totals never move in this test, so any reading that was actually used after the first would
// bring the rate down to 0. A rate that stays at 50 shows that the reading was left out.
TEST_F(SystemMonitorTest, UnreadableEngineCountersLeaveTheRatesAlone) {
  int result = 0;
  makeMonitor([&](SystemMonitor::EngineCounters& out) {
    out = {100, 100, 0, 0, 0};
    return result;
  });
  monitor->onUpdate(2000);
  EXPECT_EQ(monitor->engineData().recordingRate, 50);
  result = -7;
  monitor->onUpdate(2000);
  EXPECT_EQ(monitor->engineData().recordingRate, 50);
  // A zero period divides nothing.
  result = 0;
  // The counters are readable again here, so only the zero period can keep the old rate.
  monitor->onUpdate(0);
  EXPECT_EQ(monitor->engineData().recordingRate, 50);
}

TEST_F(SystemMonitorTest, HandlingTimesArePerFiftyPacketsAndStartOverEachPeriod) {
  makeMonitor();
  // A reference into the monitor, so the checks further down see the fields as the update left
  // them.
  auto& times = monitor->processTimes();
  times.audioSend.packets = 100;
  times.audioSend.time = 30;
  times.audioReceive.packets = 50;
  times.audioReceive.time = 7;
  times.videoSend.packets = 4;
  times.videoSend.time = 9;
  times.videoSend.figure = 3;
  times.videoReceive.figure = 1;  // no packets
  monitor->onUpdate(2000);
  // The first update used up the packets and times set above without raising an event, so the
  // second has nothing to average and reports 0. The figures 3 and 1 still come through: they are
  // not cleared along with the packets.
  monitor->onUpdate(2000);  // the second update reports the averages of an empty period
  ASSERT_EQ(quality.events.size(), 2u);
  EXPECT_EQ(quality.events[1].audioSendTime, 0);
  EXPECT_EQ(quality.events[1].videoSendBytes, 3);
  EXPECT_EQ(quality.events[1].videoReceiveBytes, 1);

  // Filled again because the earlier updates emptied it. This time the period ends in an update
  // that does raise an event.
  times.audioSend.packets = 100;
  times.audioSend.time = 30;
  times.audioReceive.packets = 50;
  times.audioReceive.time = 7;
  times.videoSend.packets = 4;
  times.videoSend.time = 9;
  monitor->onUpdate(2000);
  const auto& e = quality.events.back();
  // Time × 50 / packets in whole numbers: 30 × 50 / 100 = 15, 7 × 50 / 50 = 7, and 9 × 50 / 4 =
  // 112.5, cut to 112. With no packets the result is 0, not a division by zero.
  EXPECT_EQ(e.audioSendTime, 15);
  EXPECT_EQ(e.audioReceiveTime, 7);
  EXPECT_EQ(e.videoSendTime, 112);
  EXPECT_EQ(e.videoReceiveTime, 0);
  EXPECT_EQ(times.audioSend.packets, 0);
  EXPECT_EQ(times.audioSend.time, 0);
  EXPECT_EQ(counters[50], 15);
  EXPECT_EQ(counters[52], 112);
}

TEST_F(SystemMonitorTest, QueueDelaysAndTimerDeviationGradeTheThroughput) {
  PerfSource perf;
  perf.in = {3, 40, 2, 5};  // queue length, samples, mean, max delay
  perf.out = {1, 10, 1, 4};
  call->signals().collectInboundPerfCounters.connect(&perf, &PerfSource::inbound);
  call->signals().collectOutboundPerfCounters.connect(&perf, &PerfSource::outbound);
  makeMonitor();
  monitor->setTimerDeviation(25);
  monitor->onUpdate(2000);  // gathers the counters for the next grading
  EXPECT_EQ(monitor->inboundPerfCounters().max_delay, 5u);
  EXPECT_EQ(monitor->outboundPerfCounters().samples, 10u);
  monitor->onUpdate(2000);
  ASSERT_EQ(quality.events.size(), 2u);
  // The larger queue delay is 5, which alone would be grade 1; the deviation of 25 raises it to 2.
  EXPECT_EQ(quality.events[1].throughputGrade, 2);

  perf.out.max_delay = 150;
  monitor->setTimerDeviation(0);
  // Grading comes before gathering within an update, so this one still grades the old delays. The
  // 150 counts only in the next update, where more than 100 means grade 4.
  monitor->onUpdate(2000);  // gathers 150
  monitor->onUpdate(2000);
  EXPECT_EQ(quality.events.back().throughputGrade, 4);
}

TEST_F(SystemMonitorTest, CpuAndMemoryFigures) {
  makeMonitor();
  commons::cpu_usage meter;
  // The meter's core count is capped at 255 by the monitor, so the expectation has to apply the
  // same cap.
  EXPECT_EQ(monitor->cores(), std::min(255, meter.get_cores()));
  monitor->onUpdate(2000);
  EXPECT_GE(monitor->onlineCores(), 1);
  EXPECT_LE(monitor->onlineCores(), monitor->cores());
  // The load varies from run to run, so only relations that hold on any machine are checked here.
  EXPECT_GE(monitor->maxProcessCpu(), monitor->processCpu());
  EXPECT_GE(monitor->maxTotalCpu(), monitor->totalCpu());
  EXPECT_LE(monitor->totalCpu(), 10000u);
  EXPECT_GT(monitor->memoryUsage(), 0u);
  EXPECT_EQ(monitor->qualities().cpu, SystemMonitor::gradeCpu(monitor->processCpu()));
}

TEST_F(SystemMonitorTest, CountersOfAnUpdateAndTheirResetAfterAReport) {
  PerfSource perf;
  perf.in = {7, 40, 2, 12};
  call->signals().collectInboundPerfCounters.connect(&perf, &PerfSource::inbound);
  makeMonitor();
  monitor->setTimerDeviation(33);
  monitor->processTimes().audioReceive = {10, 4, 0, 0};
  monitor->onUpdate(2000);
  // All queue figures and the deviation are lower in the second period. That separates slots that
  // add up, slots that keep the highest value and slots that are simply overwritten.
  perf.in = {2, 20, 1, 3};
  monitor->setTimerDeviation(10);
  monitor->onUpdate(2000);

  EXPECT_EQ(counters[40], static_cast<int32_t>(monitor->maxTotalCpu() / 100));
  EXPECT_EQ(counters[41], static_cast<int32_t>(monitor->maxProcessCpu() / 100));
  EXPECT_GE(counters[42], 50);
  EXPECT_EQ(counters[43], monitor->cores());
  EXPECT_EQ(counters[44], monitor->onlineCores());
  // Samples of both periods: 40 + 20 = 60. The next three slots keep 12, 7 and 33 from the first
  // period, although 3, 2 and 10 came later.
  EXPECT_EQ(counters[46], 60);  // added
  EXPECT_EQ(counters[47], 12);  // raised only
  EXPECT_EQ(counters[48], 7);
  EXPECT_EQ(counters[49], 33);
  EXPECT_EQ(counters[51], 0);  // set: the last period had no packets
  EXPECT_EQ(counters[45], 0);
  EXPECT_EQ(counters[55], 0);
  EXPECT_EQ(counters[56], 37);

  // Planted by hand because no ping runs in this test: the two round trip slots must be cleared by
  // the report, while slot 54 must be left alone.
  counters[70] = 20;
  counters[71] = 30;
  counters[54] = 9;
  call->signals().doneReportCounters.emit();
  for (size_t i : {40, 41, 42, 43, 44, 46, 47, 48, 49, 50, 51, 52, 53, 70, 71})
    EXPECT_EQ(counters[i], 0) << i;
  EXPECT_EQ(counters[54], 9);
  EXPECT_EQ(counters[56], 37);

  // A short table only gets the slots it has.
  counters.assign(45, 0);
  // With 45 slots the last valid index is 44. Both the update and the reset after a report have to
  // check the size, or they would write past the end of the vector.
  monitor->onUpdate(2000);
  ASSERT_EQ(counters.size(), 45u);
  EXPECT_EQ(counters[43], monitor->cores());
  call->signals().doneReportCounters.emit();
  EXPECT_EQ(counters[43], 0);
}

TEST_F(SystemMonitorTest, NothingIsPingedByDefault) {
  // The monitor does know a gateway here, so the missing pinger comes from the settings and not
  // from a lack of addresses.
  network().onNetworkChange(systemMonitorDualStack("192.168.1.1"));
  makeMonitor();
  EXPECT_EQ(monitor->pinger(), nullptr);
  EXPECT_EQ(monitor->gatewayAddress(), "");
  signal::ZelkEventData answer;
  answer.wanIp = "203.0.113.7";
  call->signals().zelkEvent.emit(answer);
  EXPECT_EQ(monitor->pinger(), nullptr);
  EXPECT_EQ(monitor->publicAddress(), "");
  call->signals().networkChanged.emit(false, 2, 1);
  EXPECT_EQ(monitor->pinger(), nullptr);
}

TEST_F(SystemMonitorTest, PingResultsRaiseTheRoundTripCounters) {
  makeMonitor();
  // Set after the monitor was made, so the gateway setting has no effect until the network signal
  // below. The public address needs a server answer in addition.
  setParameters(R"({"rtc.ping.gateway":"127.0.0.1","rtc.ping.public":"auto"})");
  call->signals().networkChanged.emit(false, 2, 2);  // picks up the gateway setting
  signal::ZelkEventData answer;
  answer.wanIp = "127.0.0.2";
  call->signals().zelkEvent.emit(answer);
  // Results are matched to a slot by address, so the table below means nothing unless both
  // addresses are in place.
  ASSERT_EQ(monitor->gatewayAddress(), "127.0.0.1");
  ASSERT_EQ(monitor->publicAddress(), "127.0.0.2");

  // The steps build on each other. A shorter round trip (5 after 12) does not lower the slot, an
  // address that is not being pinged changes neither slot, and a failed ping counts as 10000
  // whatever value came with it.
  const struct {
    const char* address;
    int status;
    int value;
    int32_t gateway;
    int32_t publicRtt;
  } steps[] = {
      {"127.0.0.1", 0, 12, 12, 0},    {"127.0.0.1", 0, 5, 12, 0},
      {"127.0.0.2", 0, 30, 12, 30},   {"127.0.0.9", 0, 900, 12, 30},
      {"127.0.0.1", 1, 5000, 10000, 30},
  };
  for (const auto& s : steps) {
    monitor->onPingResult(s.address, s.status, s.value);
    EXPECT_EQ(counters[71], s.gateway) << s.address << " " << s.value;
    EXPECT_EQ(counters[70], s.publicRtt) << s.address << " " << s.value;
  }
  EXPECT_EQ(monitor->maxGatewayRtt(), 10000);
  EXPECT_EQ(monitor->maxPublicRtt(), 30);
}

TEST_F(SystemMonitorTest, PingsTheConfiguredGatewayOnLoopback) {
  setParameters(R"({"rtc.ping.gateway":"auto"})");
  network().onNetworkChange(systemMonitorDualStack("127.0.0.1"));
  // A loopback answer can round to 0 ms, which could not be told from an untouched slot if the
  // table still held its 0.
  counters[71] = -1;  // an answer raises it to the round trip, 0 or more
  makeMonitor();
  EXPECT_EQ(monitor->gatewayAddress(), "127.0.0.1");
  ASSERT_NE(monitor->pinger(), nullptr);
  commons::ping_client_libevent& pinger = monitor->pinger()->impl();
  // The pinger object exists even when its socket could not be opened, so a missing permission
  // shows only in open_result().
  if (pinger.open_result() != 0) {
    // No ICMP socket for this user: nothing is sent and nothing fails.
    EXPECT_EQ(pinger.find_host("127.0.0.1"), nullptr);
    EXPECT_EQ(counters[71], -1);
    GTEST_SKIP() << "no ICMP socket here (net.ipv4.ping_group_range, no raw sockets)";
  }
  ASSERT_NE(pinger.find_host("127.0.0.1"), nullptr);
  ASSERT_TRUE(systemMonitorRunUntil(context->eventLoop, [&] { return counters[71] >= 0; }));
  // A failed ping would also raise the slot, but to 10000. The limit makes sure that a real answer
  // ended the wait.
  EXPECT_LT(counters[71], 2000);
  EXPECT_EQ(pinger.find_host("127.0.0.1")->received, 1u);
}

TEST_F(SystemMonitorTest, AnIpv6GatewayIsNeverPinged) {
  setParameters(R"({"rtc.ping.gateway":"auto"})");
  network().onNetworkChange(systemMonitorIpv6Only());
  makeMonitor();
  // The gateway is known and stored without its zone suffix, but that alone does not create a
  // pinger.
  EXPECT_EQ(monitor->gatewayAddress(), "fe80::1");
  EXPECT_EQ(monitor->pinger(), nullptr);
  EXPECT_EQ(counters[71], 0);
}

TEST_F(SystemMonitorTest, MobileNetworksAreNotPinged) {
  setParameters(R"({"rtc.ping.gateway":"auto","rtc.ping.public":"auto"})");
  network().onNetworkChange(systemMonitorDualStack("127.0.0.1"));
  makeMonitor();
  signal::ZelkEventData answer;
  answer.wanIp = "127.0.0.2";
  call->signals().zelkEvent.emit(answer);
  ASSERT_NE(monitor->pinger(), nullptr);
  // This reference is used across both network changes below, so the test relies on the monitor
  // keeping the same pinger and only changing its hosts.
  commons::ping_client_libevent& pinger = monitor->pinger()->impl();
  // Without a socket no host is ever registered. The checks that a host is present therefore
  // depend on this flag, while the checks that one is gone hold either way.
  const bool socket = pinger.open_result() == 0;
  if (socket) {
    EXPECT_NE(pinger.find_host("127.0.0.1"), nullptr);
    EXPECT_NE(pinger.find_host("127.0.0.2"), nullptr);
  }

  // To 4G: both addresses go, and nothing comes back on this network.
  network().onNetworkChange(systemMonitorDualStack("127.0.0.1", commons::network::NETWORK_MOBILE_4G));
  // The network monitor has to be updated first; this signal is what makes the system monitor look
  // at the network again.
  call->signals().networkChanged.emit(false, 2, 5);
  EXPECT_EQ(monitor->gatewayAddress(), "");
  EXPECT_EQ(monitor->publicAddress(), "");
  EXPECT_EQ(pinger.find_host("127.0.0.1"), nullptr);
  EXPECT_EQ(pinger.find_host("127.0.0.2"), nullptr);
  // A good answer that arrives while on mobile must not bring the public address back.
  call->signals().zelkEvent.emit(answer);
  EXPECT_EQ(monitor->publicAddress(), "");

  // Back on a LAN: the gateway again, the public address after the next answer.
  network().onNetworkChange(systemMonitorDualStack("127.0.0.1", commons::network::NETWORK_LAN));
  call->signals().networkChanged.emit(false, 5, 1);
  EXPECT_EQ(monitor->gatewayAddress(), "127.0.0.1");
  // The gateway can be read again from the network record, but the public address was dropped and
  // is known only from a server answer.
  EXPECT_EQ(monitor->publicAddress(), "");
  if (socket) {
    EXPECT_NE(pinger.find_host("127.0.0.1"), nullptr);
  }
}

TEST_F(SystemMonitorTest, PublicAddressesComeOnlyWithGoodAnswers) {
  setParameters(R"({"rtc.ping.public":"auto"})");
  makeMonitor();
  // One monitor goes through all the rows, so stored is what remains after the whole sequence. A
  // failed answer neither sets an address nor clears an earlier one, and a good answer whose text
  // is not an address is ignored.
  const struct {
    uint32_t code;
    const char* wanIp;
    const char* stored;
  } steps[] = {
      {kZelkTimeout, "127.0.0.3", ""},
      {kZelkOk, "", ""},
      {kZelkOk, "not an address", ""},
      {kZelkOk, "127.0.0.3", "127.0.0.3"},
      {kZelkInvalidKey, "127.0.0.4", "127.0.0.3"},
      {kZelkOk, "::1", "::1"},  // kept, but IPv6 is not pinged
  };
  for (const auto& s : steps) {
    signal::ZelkEventData event;
    event.code = s.code;
    event.wanIp = s.wanIp;
    call->signals().zelkEvent.emit(event);
    EXPECT_EQ(monitor->publicAddress(), s.stored) << s.code << " " << s.wanIp;
  }
  // A fixed setting takes the place of what the server saw.
  setParameters(R"({"rtc.ping.public":"127.0.0.5"})");
  signal::ZelkEventData event;
  event.wanIp = "127.0.0.6";
  // The answer's own address is valid and its code is left at the default, so only the fixed
  // setting can explain the different result.
  call->signals().zelkEvent.emit(event);
  EXPECT_EQ(monitor->publicAddress(), "127.0.0.5");
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
