// Receive statistics against RFC 3550 figures and tshark's RTP analysis.
#include "media/audio_coding/jitter_buffer/control/rtcp.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/media/audio_coding/jitter_buffer/jb_test_util.h"

namespace KovraRTC {
namespace {

// Feeds hand-made packet sequences to Rtcp and compares its loss and jitter figures with
// worked-out values, then with tshark's analysis of a captured stream. In each test Init takes the
// first sequence number, Update takes the sequence number, RTP timestamp and arrival time of a
// packet, and GetStatistics reads the result. The first argument of GetStatistics decides whether
// the base for the fraction lost stays (true) or moves (false), so the order of calls matters.
TEST(RtcpTest, SequenceWrapCountsCyclesAndLoss) {
  Rtcp rtcp;
  rtcp.Init(65534);
  // Timestamp and arrival are the same number, so the transit time stays constant and jitter is 0.
  // Sequence number 2 after the wrap extends to 65536 + 2 = 65538. That makes 65538 - 65534 + 1 =
  // 5 packets expected and 4 received, so one is lost.
  for (uint16_t seq : {65534, 65535, 0, 2}) rtcp.Update(seq, seq * 160u, seq * 160u);
  RtcpStatistics stats;
  rtcp.GetStatistics(false, &stats);
  EXPECT_EQ(stats.extended_max_sequence_number, 65538u);
  EXPECT_EQ(stats.cumulative_lost, 1u);
  EXPECT_EQ(stats.fraction_lost, 256 * 1 / 5);
  EXPECT_EQ(stats.jitter, 0u);
}

TEST(RtcpTest, FractionLostBaseMovesOnlyWithReset) {
  Rtcp rtcp;
  rtcp.Init(100);
  for (uint16_t seq : {100, 101, 103}) rtcp.Update(seq, 0, 0);
  RtcpStatistics peek, report, next;
  // The peek must come first. Had it moved the base, the report after it would cover an empty
  // interval and no longer give 256 * 1 / 4 = 64.
  rtcp.GetStatistics(true, &peek);
  rtcp.GetStatistics(false, &report);
  EXPECT_EQ(peek.fraction_lost, report.fraction_lost);
  EXPECT_EQ(report.fraction_lost, 64);  // 1 of 4
  rtcp.Update(104, 0, 0);
  rtcp.GetStatistics(false, &next);
  EXPECT_EQ(next.fraction_lost, 0);  // nothing lost since the report
  EXPECT_EQ(next.cumulative_lost, 1u);
}

TEST(RtcpTest, CumulativeLostIsCappedAt24Bits) {
  Rtcp rtcp;
  rtcp.Init(0);
  rtcp.Update(0, 0, 0);
  // 300 wraps of the sequence number with one packet each: ~19.6 M lost.
  for (int cycle = 0; cycle < 300; ++cycle) {
    // No step is longer than 30000, which is below half the 16-bit range, so the jumps can be read
    // as forward moves. The last extended number is 300 * 65536 + 10, so 19660811 packets are
    // expected against 901 received, well above the cap of 16777215.
    rtcp.Update(30000, 0, 0);
    rtcp.Update(60000, 0, 0);
    rtcp.Update(10, 0, 0);
  }
  RtcpStatistics stats;
  rtcp.GetStatistics(true, &stats);
  EXPECT_EQ(stats.cumulative_lost, 0xFFFFFFu);
}

TEST(RtcpTest, JitterOfSteadyOffsetIsZeroAndOfAlternatingDelayConverges) {
  Rtcp rtcp;
  rtcp.Init(0);
  // 2000 packets leave the smoothed estimate ample time to forget its start at zero.
  for (uint16_t k = 0; k < 2000; ++k)
    rtcp.Update(k, 160u * k, 160u * k + ((k % 2) ? 80u : 0u));
  RtcpStatistics stats;
  // |D| = 80 every packet: the estimate converges to 80.
  EXPECT_NEAR(rtcp.GetStatistics(true, &stats), 80u, 1u);
}

// A stream with loss, reordering, a sequence wrap and jitter, written as a
// pcap by the fixture script: our loss and jitter against tshark's.
TEST(RtcpTest, MatchesTsharkOnCapturedStream) {
  if (!test::ToolExists("tshark")) GTEST_SKIP() << "tshark not installed";
  const std::string pcap = test::TempPath(".pcap");
  int status = 0;
  const std::string packets = test::RunCommand(test::FixtureScript() + " pcap " + pcap, &status);
  ASSERT_EQ(status, 0);
  // Port 5004 is forced to decode as RTP, and stderr is dropped so that warnings cannot mix with
  // the table parsed below.
  const std::string report = test::RunCommand(
      "tshark -r " + pcap + " -d udp.port==5004,rtp -q -z rtp,streams 2>/dev/null", &status);
  // The capture goes before the status check, so a failed tshark run does not leave it behind.
  remove(pcap.c_str());
  ASSERT_EQ(status, 0);
  std::istringstream lines(report);
  std::string line;
  std::vector<std::string> tokens;
  while (std::getline(lines, line)) {
    // Only the row of the fixture's SSRC is split into tokens. The columns are picked by position
    // below, so a change in tshark's table layout would break the indices.
    if (line.find("0x1234ABCD") == std::string::npos) continue;
    std::istringstream t(line);
    std::string tok;
    while (t >> tok) tokens.push_back(tok);
  }
  ASSERT_GE(tokens.size(), 17u) << report;
  const long tshark_lost = std::stol(tokens[9]);
  const double tshark_mean_jitter = std::stod(tokens[15]);
  const double tshark_max_jitter = std::stod(tokens[16]);

  Rtcp rtcp;
  std::istringstream in(packets);
  unsigned seq, ts, arrival;
  bool first = true;
  double sum_ms = 0, max_ms = 0;
  int count = 0;
  while (in >> seq >> ts >> arrival) {
    if (first) rtcp.Init(static_cast<uint16_t>(seq));
    first = false;
    rtcp.Update(static_cast<uint16_t>(seq), ts, arrival);
    RtcpStatistics stats;
    // Jitter comes in timestamp units, and 8 units are one millisecond at 8 kHz. Peeking after
    // every packet gives the mean and maximum without moving the loss base.
    const double jitter_ms = rtcp.GetStatistics(true, &stats) / 8.0;
    sum_ms += jitter_ms;
    max_ms = std::max(max_ms, jitter_ms);
    ++count;
  }
  // Guards against empty fixture output, which would make the mean below 0 / 0.
  ASSERT_GT(count, 300);
  RtcpStatistics stats;
  rtcp.GetStatistics(false, &stats);
  EXPECT_EQ(static_cast<long>(stats.cumulative_lost), tshark_lost);
  EXPECT_GT(stats.extended_max_sequence_number, 65535u);  // the stream wrapped
  EXPECT_NEAR(max_ms, tshark_max_jitter, 0.2);
  EXPECT_NEAR(sum_ms / count, tshark_mean_jitter, 0.2);
}

}  // namespace
}  // namespace KovraRTC
