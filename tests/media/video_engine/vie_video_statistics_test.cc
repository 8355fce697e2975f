/*
 * Exercises the statistics gathered for each reporting period of a video call, the check for
 * silent users and the quality trace. Callbacks add to one entry per remote uid and one local
 * record; TakeReport copies both into a report, derives rates, freezes and errors, and clears the
 * counters. The first TakeReport only opens a period, so tests call it once, feed events, advance
 * the simulated clock and call it again. The liveness tests work on ParticipantManager records
 * instead, where CheckUserLiveness names the users that are gone and FinishUserTeardown then
 * resets their state.
 */
#include "media/video_engine/vie_video_statistics.h"

#include <gtest/gtest.h>

#include "media/base/system/clock.h"
#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_engine/participant_manager.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace {

using kovra::media::CheckUserLiveness;
using kovra::media::EncoderStatValues;
using kovra::media::EncoderStatValuesFrom;
using kovra::media::FinishUserTeardown;
using kovra::media::IVideoListener;
using kovra::media::LivenessResult;
using kovra::media::TraceQosReport;
using kovra::media::VideoPeriodReport;
using kovra::media::VideoStatistics;
using kovra::media::kEncoderSlotErrorCode;
using kovra::ParticipantManager;
using kovra::test::VieTraceLines;

// Shares one clock and one statistics object. clock_ must stay declared before stats_, which is
// built with its address and so has to be destroyed first.
class VideoStatisticsTest : public ::testing::Test {
 protected:
  VideoStatisticsTest() : clock_(7000000), stats_(&clock_) {}
  int64_t Now() { return clock_.TimeInMilliseconds(); }
  // Closes the period at the current time with a 640x480 capture size and no uplink freeze. The
  // default encoder values stand for a failed read, so the encoder fields stay 0.
  bool Take(VideoPeriodReport* report, const EncoderStatValues& enc = EncoderStatValues()) {
    return stats_.TakeReport(Now(), enc, 640, 480, 0, 0, report);
  }
  KovraRTC::SimulatedClock clock_;
  VideoStatistics stats_;
};

TEST_F(VideoStatisticsTest, FirstCallStartsThePeriodWithoutReport) {
  stats_.OnPacketReceived(5, 1000, 0, 1, 0);
  stats_.OnPacketSent(0, 900, 1);
  VideoPeriodReport report;
  EXPECT_FALSE(Take(&report));
  // An uneven length shows that periodMs is measured from the clock and not taken as a nominal
  // 2000.
  clock_.AdvanceTimeMilliseconds(2013);
  stats_.OnPacketReceived(5, 300, 0, 2, 0);
  ASSERT_TRUE(Take(&report));
  EXPECT_EQ(report.local.periodMs, 2013);
  ASSERT_EQ(report.remotes.size(), 1u);
  EXPECT_EQ(report.remotes[0].periodMs, 2013);
  EXPECT_EQ(report.remotes[0].uid, 5u);
  // What came before the first call belongs to no period.
  EXPECT_EQ(report.remotes[0].receivedBytes, 300);
  EXPECT_EQ(report.remotes[0].receivedPackets, 1);
  EXPECT_EQ(report.local.sentBytes, 0);
  EXPECT_EQ(report.local.captureWidth, 640);
}

// Only intervals strictly above 600 ms count. In the last case 700 and 1000 qualify, giving 2
// freezes and 700 + 1000 = 1700 ms, while 100 and 33 add nothing and the longest interval is 1000.
TEST_F(VideoStatisticsTest, RenderIntervalsAbove600MsAreFreezes) {
  struct Case {
    std::vector<int> gaps;
    int freezeCount, freezeMs, maxInterval;
  } cases[] = {
      {{601}, 1, 601, 601},
      {{600}, 0, 0, 600},
      {{100, 700, 33, 1000}, 2, 1700, 1000},
  };
  for (const auto& c : cases) {
    // Each case gets its own object, since the entry of uid 9 would otherwise carry over from the
    // case before.
    VideoStatistics stats(&clock_);
    VideoPeriodReport report;
    stats.TakeReport(Now(), EncoderStatValues(), 0, 0, 0, 0, &report);
    // A packet creates the entry; render callbacks for an unknown uid are ignored.
    stats.OnPacketReceived(9, 10, 0, 1, 0);
    // This frame falls on the start of the period, so its interval is 0 and it only adds one to
    // renderedFrames. Its delay of 40 is the one reported although later frames pass 20, because
    // the largest is kept.
    stats.onRemoteVideoRenderStat(9, 640, 480, 40);
    for (int gap : c.gaps) {
      clock_.AdvanceTimeMilliseconds(gap);
      stats.onRemoteVideoRenderStat(9, 640, 480, 20);
    }
    // The time after the last frame is not an interval: with a gap of 601 the period lasts 611 ms
    // but the freeze stays 601.
    clock_.AdvanceTimeMilliseconds(10);
    ASSERT_TRUE(stats.TakeReport(Now(), EncoderStatValues(), 0, 0, 0, 0, &report));
    ASSERT_EQ(report.remotes.size(), 1u);
    const auto& r = report.remotes[0];
    EXPECT_EQ(r.freezeCount, c.freezeCount);
    EXPECT_EQ(r.freezeMs, c.freezeMs);
    EXPECT_EQ(r.maxRenderIntervalMs, c.maxInterval);
    EXPECT_EQ(r.renderedFrames, static_cast<int>(c.gaps.size()) + 1);
    EXPECT_EQ(r.delayMs, 40);
  }
}

// With a single frame there is no interval above the limit to find, so the whole period of 1999 ms
// is taken as one freeze.
TEST_F(VideoStatisticsTest, APeriodWithOneRenderedFrameIsOneFreeze) {
  VideoPeriodReport report;
  Take(&report);
  stats_.OnPacketReceived(4, 10, 0, 1, 0);
  stats_.onRemoteVideoRenderStat(4, 320, 240, 0);
  clock_.AdvanceTimeMilliseconds(1999);
  ASSERT_TRUE(Take(&report));
  EXPECT_EQ(report.remotes[0].freezeCount, 1);
  EXPECT_EQ(report.remotes[0].freezeMs, 1999);
  // The next period starts clean and counts intervals from its own start.
  clock_.AdvanceTimeMilliseconds(700);
  // No frame came earlier in this period, so the interval runs from the period's start: 700 ms,
  // one freeze.
  stats_.onRemoteVideoRenderStat(4, 320, 240, 0);
  clock_.AdvanceTimeMilliseconds(300);
  stats_.onRemoteVideoRenderStat(4, 320, 240, 0);
  stats_.onRemoteVideoRenderStat(4, 320, 240, 0);
  // The 1000 ms without a frame up to the report add no freeze, so the totals stay at 1 and 700.
  // With three frames rendered the rule for a single frame does not apply either.
  clock_.AdvanceTimeMilliseconds(1000);
  ASSERT_TRUE(Take(&report));
  EXPECT_EQ(report.remotes[0].freezeCount, 1);
  EXPECT_EQ(report.remotes[0].freezeMs, 700);
  EXPECT_EQ(report.remotes[0].renderedFrames, 3);
}

TEST_F(VideoStatisticsTest, ReceivedBytesHoldAtTheTopOfTheirField) {
  VideoPeriodReport report;
  Take(&report);
  // A fuzz finding: the period's byte count wrapped past 2^31.
  stats_.OnPacketReceived(3, 0x7FFFFF00u, 0, 1, 0);
  // 0x7FFFFF00 + 0x400 is 0x80000300, above INT32_MAX, so the sum stops at 2147483647. The packet
  // counter is separate and still reaches 2.
  stats_.OnPacketReceived(3, 0x400u, 0, 2, 0);
  clock_.AdvanceTimeMilliseconds(2000);
  ASSERT_TRUE(Take(&report));
  ASSERT_EQ(report.remotes.size(), 1u);
  EXPECT_EQ(report.remotes[0].receivedBytes, INT32_MAX);
  EXPECT_EQ(report.remotes[0].receivedPackets, 2);
}

TEST_F(VideoStatisticsTest, ReceiveCountersWidenAndKeepTheLargestLoss) {
  VideoPeriodReport report;
  Take(&report);
  // The last two arguments are the frame number and the loss. Numbers 50, 48 and 52 arrive out of
  // order and widen the range to 48..52, while losses of 10, 30 and 20 are not added up: the
  // report keeps 30.
  stats_.OnPacketReceived(3, 100, 0, 50, 10);
  stats_.OnPacketReceived(3, 100, 1, 48, 30);
  stats_.OnPacketReceived(3, 100, 1, 52, 20);
  stats_.OnFrameDecoded(3, 320, 180);
  stats_.OnFrameDecoded(3, 320, 180);
  // Two successful decodes of 12 and 8 ms average to 10.
  stats_.onDecoderStat(3, true, 5, 12, true);
  stats_.onDecoderStat(3, true, 5, 8, false);
  // A failed decode raises decodeFailures and still adds its 1 to the value sum, 5 + 5 + 1 = 11.
  // Its time of 99 stays out of the average, and its true does not turn the flag back on.
  stats_.onDecoderStat(3, false, 1, 99, true);
  stats_.onDecoderIn(3);
  // Only the successful parse counts, so parsedFrames ends at 1.
  stats_.onParserStat(3, true);
  stats_.onParserStat(3, false);
  stats_.onRemoteVideoRenderRecvStat(3);
  // Callbacks for a uid without entry change nothing.
  stats_.OnFrameDecoded(77, 1, 1);
  stats_.onDecoderIn(77);
  stats_.onRemoteVideoRenderStat(77, 1, 1, 1);
  // Among these calls only a received packet makes an entry, so late callbacks for a departed user
  // cannot bring it back.
  EXPECT_FALSE(stats_.HasUser(77));
  clock_.AdvanceTimeMilliseconds(2000);
  ASSERT_TRUE(Take(&report));
  ASSERT_EQ(report.remotes.size(), 1u);
  const auto& r = report.remotes[0];
  EXPECT_EQ(r.receivedBytes, 300);
  EXPECT_EQ(r.receivedPackets, 3);
  EXPECT_EQ(r.lossAfterFec, 30);
  EXPECT_EQ(r.streamType, 1);
  EXPECT_EQ(r.minFrameNumber, 48u);
  EXPECT_EQ(r.maxFrameNumber, 52u);
  EXPECT_EQ(r.decodedFrames, 2);
  EXPECT_EQ(r.decodeTimeAverage, 10);
  EXPECT_EQ(r.decodeFailures, 1);
  EXPECT_EQ(r.decoderValueSum, 11);
  EXPECT_EQ(r.decoderFlag, 0);
  EXPECT_EQ(r.framesToDecoder, 1);
  EXPECT_EQ(r.parsedFrames, 1);
  EXPECT_EQ(r.renderReceived, 1);
  // The entry starts the next period empty.
  IVideoListener::RemoteVideoStat after;
  ASSERT_TRUE(stats_.GetRemote(3, &after));
  EXPECT_EQ(after.receivedBytes, 0);
  // The empty minimum is the largest 32-bit value, so the first frame number to arrive replaces
  // it.
  EXPECT_EQ(after.minFrameNumber, 0xFFFFFFFFu);
  // The render time is moved to the start of the new period, from which the next interval is
  // measured.
  EXPECT_EQ(after.lastRenderMs, static_cast<uint32_t>(Now()));
  // Entries outlive a report with their counters cleared; a user leaves the following reports only
  // by being removed.
  stats_.RemoveUser(3);
  clock_.AdvanceTimeMilliseconds(2000);
  ASSERT_TRUE(Take(&report));
  EXPECT_TRUE(report.remotes.empty());
}

// The rate is sentBytes * 8 / 2000 ms, that is bytes / 250 in whole kbps. It is out of control
// when it exceeds the target by more than 500, so with a target of 300 exactly 800 still passes. A
// target of 0 gets no exemption: its limit is 500.
TEST_F(VideoStatisticsTest, SendBitrateOutOfControlAbove500KbpsOverTarget) {
  struct Case {
    int target, bytes;
    bool inControl;
  } cases[] = {
      {300, 205000, false},  // 820 kbps
      {300, 200000, true},   // 800 kbps
      {300, 200249, true},   // 800.99 rounds down
      {0, 125250, false},    // 501 kbps
  };
  for (const auto& c : cases) {
    VideoStatistics stats(&clock_);
    VideoPeriodReport report;
    EncoderStatValues enc;
    enc.ok = true;
    // Slot 3 carries the target bitrate in kbps, the base of the comparison.
    enc.values[3] = c.target;
    stats.TakeReport(Now(), enc, 0, 0, 0, 0, &report);
    // Sends pieces of 1000 bytes and a smaller last one, so that 200249 is reached exactly: 200
    // pieces and then 249.
    for (int sent = 0; sent < c.bytes; sent += 1000)
      stats.OnPacketSent(0, static_cast<uint32_t>(std::min(1000, c.bytes - sent)), 1);
    clock_.AdvanceTimeMilliseconds(2000);
    ASSERT_TRUE(stats.TakeReport(Now(), enc, 0, 0, 0, 0, &report));
    EXPECT_EQ(report.local.sentBytes, c.bytes);
    EXPECT_EQ(report.actualKbps, c.bytes / 250);
    EXPECT_EQ(report.bitrateInControl, c.inControl) << c.bytes;
  }
}

// Slot 14 is the encoder's error code. 0 means none, 1 to 3 become 1601 to 1603, and other values,
// negative ones included, fall back to 1600.
TEST_F(VideoStatisticsTest, EncoderValuesAndErrors) {
  struct Case {
    int value14, error;
  } cases[] = {{0, 0}, {1, 1601}, {2, 1602}, {3, 1603}, {7, 1600}, {-1, 1600}};
  for (const auto& c : cases) {
    VideoStatistics stats(&clock_);
    VideoPeriodReport report;
    EncoderStatValues enc;
    enc.ok = true;
    // Each slot holds 10 plus its index, so an expected value names its source: sentFrames of 18
    // comes from slot 8.
    for (int i = 0; i < 14; ++i) enc.values[i] = 10 + i;
    enc.values[14] = c.value14;
    stats.TakeReport(Now(), enc, 0, 0, 0, 0, &report);
    clock_.AdvanceTimeMilliseconds(2000);
    // A capture size of -1 means unknown and is reported as 0, whereas the uplink freeze values
    // pass through unchanged.
    ASSERT_TRUE(stats.TakeReport(Now(), enc, -1, -1, 120, 2, &report));
    EXPECT_EQ(report.encoderError, c.error) << c.value14;
    EXPECT_EQ(report.local.rtt, 10);
    EXPECT_EQ(report.local.lossRate, 11);
    EXPECT_EQ(report.local.qp, 12);
    // There is one QP for both streams, so the low stream repeats slot 2.
    EXPECT_EQ(report.local.lowQp, 12);
    EXPECT_EQ(report.local.targetBitrate, 13);
    EXPECT_EQ(report.local.encoderValue6, 16);
    EXPECT_EQ(report.local.encoderValue7, 17);
    EXPECT_EQ(report.local.sentFrames, 18);
    EXPECT_EQ(report.local.encoderValue13, 23);
    EXPECT_EQ(report.local.captureWidth, 0);
    EXPECT_EQ(report.local.uplinkFreezeMs, 120);
    EXPECT_EQ(report.local.uplinkFreezeCount, 2);
  }
  // A failed read leaves the encoder fields at 0.
  VideoStatistics stats(&clock_);
  VideoPeriodReport report;
  stats.TakeReport(Now(), EncoderStatValues(), 0, 0, 0, 0, &report);
  clock_.AdvanceTimeMilliseconds(2000);
  ASSERT_TRUE(stats.TakeReport(Now(), EncoderStatValues(), 0, 0, 0, 0, &report));
  EXPECT_EQ(report.local.targetBitrate, 0);
  EXPECT_EQ(report.encoderError, 0);
}

TEST_F(VideoStatisticsTest, LocalCountersResetButSizesAndFrameNumbersStay) {
  VideoPeriodReport report;
  Take(&report);
  // The low stream has no size of its own: it is reported as half the main one, 640x360 giving
  // 320x180.
  stats_.SetEncodeSize(640, 360);
  // The first argument picks the stream, 0 for the main and 1 for the low one, and each keeps its
  // own byte count and last frame number.
  stats_.OnPacketSent(0, 1000, 41);
  stats_.OnPacketSent(1, 300, 12);
  clock_.AdvanceTimeMilliseconds(2000);
  ASSERT_TRUE(Take(&report));
  EXPECT_EQ(report.local.encodeWidth, 640);
  EXPECT_EQ(report.local.lowWidth, 320);
  EXPECT_EQ(report.local.lowHeight, 180);
  const auto after = stats_.GetLocal();
  EXPECT_EQ(after.sentBytes, 0);
  EXPECT_EQ(after.lowSentFrames, 0);
  EXPECT_EQ(after.encodeWidth, 640);
  EXPECT_EQ(after.encodeHeight, 360);
  // The last frame numbers describe the stream and not the period, so they survive the reset like
  // the sizes do.
  EXPECT_EQ(after.lastFrameNumber, 41);
  EXPECT_EQ(after.lowLastFrameNumber, 12);
}

// Bytes and frames are halved to give values per second for a period of two seconds, in whole
// numbers: 59 rendered frames become 29. Rtt, loss, QP and delay are not counts and are printed as
// they are.
TEST_F(VideoStatisticsTest, QosTraceEveryNthPeriodInPerSecondValues) {
  VieTraceLines trace;
  VideoPeriodReport report;
  report.local.sentBytes = 200000;
  report.local.sentFrames = 30;
  report.local.rtt = 40;
  report.local.lossRate = 3;
  report.local.qp = 28;
  IVideoListener::RemoteVideoStat r;
  r.uid = 12;
  r.receivedBytes = 50000;
  r.renderedFrames = 59;
  r.delayMs = 80;
  report.remotes.push_back(r);
  int counter = 0;
  std::vector<bool> traced;
  // The counter goes up on every call, traced or not, and a line is written when it was a multiple
  // of 3 beforehand: at 0, 3 and 6 of the seven calls.
  for (int i = 0; i < 7; ++i) traced.push_back(TraceQosReport(report, 3, &counter));
  EXPECT_EQ(traced, std::vector<bool>({true, false, false, true, false, false, true}));
  EXPECT_EQ(counter, 7);
  EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo,
                        "Sender Side :: Bytes = 100000, Frames = 15, Rtt = 40, Loss = 3, QP = 28"),
            3);
  EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo,
                        "Receiver Side :: UID = 12, Bytes = 25000, Frames = 29, Delay = 80"),
            3);
}

// Drives the liveness check with two kinds of life sign, a media packet and back channel traffic,
// so that each can stop on its own.
class LivenessTest : public ::testing::Test {
 protected:
  LivenessTest() : clock_(9000000) {}
  int64_t Now() { return clock_.TimeInMilliseconds(); }
  // Refreshes both times, because a media packet also proves that the peer is reachable, and marks
  // the user as connected with a decoder ready.
  void Packet(unsigned uid) {
    participants_.CreateUser(uid);
    auto p = participants_.LockParameters(uid);
    p->lastPacketMs = Now();
    p->lastDecodeRequestMs = Now();
    p->connected = true;
    p->decoderReady = true;
  }
  // Renews only the back channel time, leaving lastPacketMs to age. The user must already exist,
  // since the result is used without a check.
  void Rtcp(unsigned uid) { participants_.LockParameters(uid)->lastDecodeRequestMs = Now(); }
  KovraRTC::SimulatedClock clock_;
  ParticipantManager participants_;
};

// Each time is compared with a limit of 4000 ms, strictly. A user silent on both channels is
// offline; one whose packets stopped while the back channel goes on is only interrupted, and is
// listed with the length of the packet gap.
TEST_F(LivenessTest, SilentUserIsOfflineOnceAndBackChannelOnlyIsInterrupted) {
  VieTraceLines trace;
  Packet(5);
  Packet(6);
  // User 0 never receives a packet, yet must appear in neither list.
  participants_.CreateUser(0);
  clock_.AdvanceTimeMilliseconds(2000);
  Rtcp(6);
  clock_.AdvanceTimeMilliseconds(2000);
  Rtcp(6);
  // 4000 ms exactly is not yet too long.
  LivenessResult r = CheckUserLiveness(participants_, Now());
  EXPECT_TRUE(r.offline.empty());
  EXPECT_TRUE(r.interrupted.empty());

  clock_.AdvanceTimeMilliseconds(1);
  r = CheckUserLiveness(participants_, Now());
  EXPECT_EQ(r.offline, std::vector<uint32_t>({5}));
  ASSERT_EQ(r.interrupted.size(), 1u);
  // The gap is counted from the last packet at the start, 4001 ms, and not from the Rtcp call 1 ms
  // ago.
  EXPECT_EQ(r.interrupted[0], std::make_pair(6u, 4001u));
  EXPECT_FALSE(participants_.LockParameters(6)->connected);
  EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo, "uid (5) disconnect, "), 1);
  // The check only names the user; this second step resets its state. The record itself stays in
  // the manager.
  FinishUserTeardown(participants_, 5);
  {
    auto p = participants_.LockParameters(5);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->pipelineReset);
    EXPECT_FALSE(p->decoderReady);
    EXPECT_EQ(p->lastDecodeRequestMs, 0);
  }

  // Next period: user 5 stays gone (torn down once), 6 is interrupted again.
  clock_.AdvanceTimeMilliseconds(1999);
  Rtcp(6);
  r = CheckUserLiveness(participants_, Now());
  EXPECT_TRUE(r.offline.empty());
  ASSERT_EQ(r.interrupted.size(), 1u);
  // User 6 is reported again with a growing gap, 4001 + 1999 = 6000, since no packet has come in
  // between.
  EXPECT_EQ(r.interrupted[0].second, 6000u);

  // The back channel stops too: user 6 goes offline.
  clock_.AdvanceTimeMilliseconds(4001);
  r = CheckUserLiveness(participants_, Now());
  EXPECT_EQ(r.offline, std::vector<uint32_t>({6}));
  EXPECT_TRUE(r.interrupted.empty());
  FinishUserTeardown(participants_, 999);  // no record: nothing
}

// The coding layer's record reaches the report field by field: its last
// field, the largest frame gap, is no encoder error however long the gap,
// and failed encodes are counted in their own value.
TEST_F(VideoStatisticsTest, EncoderRecordIsCopiedByMeaning) {
  // Gaps of 1, 2 and 3 matter most: placed in the error slot they would be reported as 1601 to
  // 1603. The last case has failed encodes, which must not look like an encoder error either.
  struct Case {
    uint32_t maxGapMs, encodeErrors;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1800, 0}, {4000000000u, 0}, {900, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxGapMs);
    KovraRTC::EncoderStats record;
    // Every field gets its own number, so a swapped pair would show up in the checks below.
    record.maxRttMs = 101;
    record.maxLoss = 102;
    record.avgQp = 103;
    record.avgTargetKbps = 104;
    record.totalEncodeMs = 105;
    record.minEncodeMs = 106;
    record.maxEncodeMs = 107;
    record.framesIn = 108;
    record.framesOut = 109;
    record.encodeErrors = c.encodeErrors;
    record.framesSkipped = 111;
    record.minFecLevel = 112;
    record.avgMaxBandwidthKbps = 113;
    record.maxGapMs = c.maxGapMs;
    const EncoderStatValues enc = EncoderStatValuesFrom(record);
    ASSERT_TRUE(enc.ok);
    EXPECT_EQ(0, enc.values[kEncoderSlotErrorCode]);
    EXPECT_EQ(0, enc.values[15]);

    VideoStatistics stats(&clock_);
    VideoPeriodReport report;
    stats.TakeReport(Now(), enc, 0, 0, 0, 0, &report);
    clock_.AdvanceTimeMilliseconds(2000);
    ASSERT_TRUE(stats.TakeReport(Now(), enc, 0, 0, 0, 0, &report));
    EXPECT_EQ(0, report.encoderError);
    EXPECT_EQ(101, report.local.rtt);
    EXPECT_EQ(102, report.local.lossRate);
    EXPECT_EQ(103, report.local.qp);
    EXPECT_EQ(104, report.local.targetBitrate);
    EXPECT_EQ(105, report.local.encoderValue4);
    EXPECT_EQ(106, report.local.encoderValue5);
    EXPECT_EQ(107, report.local.encoderValue6);
    EXPECT_EQ(108, report.local.encoderValue7);
    EXPECT_EQ(109, report.local.encoderValue8);
    // The number of encoded frames feeds two report fields, its own slot and sentFrames.
    EXPECT_EQ(109, report.local.sentFrames);
    EXPECT_EQ(static_cast<int32_t>(c.encodeErrors), report.local.encoderValue9);
    EXPECT_EQ(111, report.local.encoderValue10);
    EXPECT_EQ(112, report.local.encoderValue11);
    EXPECT_EQ(113, report.local.encoderValue12);
    // The report field is signed 32-bit, so the cast is needed: 4000000000 arrives as -294967296.
    EXPECT_EQ(static_cast<int32_t>(c.maxGapMs), report.local.encoderValue13);
  }
}

}  // namespace
