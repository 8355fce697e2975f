// RTCP sender state: report timing on a drivable clock, the limits on the
// stored settings, Init, and SendRTCP leaving everything alone.
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_sender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"
#include "tests/media/base/system/trace/trace_test_util.h"

namespace KovraRTC {
namespace {

// A clock that can be set to any time, backwards included (the 32-bit wrap).
class SettableClock : public Clock {
 public:
  explicit SettableClock(int64_t ms) : ms_(ms) {}
  int64_t TimeInMilliseconds() override { return ms_; }
  int64_t TimeInMicroseconds() override { return ms_ * 1000; }
  // Whole seconds only, with no epoch offset: 10500 ms reads as 10 s and fraction 0.
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) override {
    seconds = static_cast<uint32_t>(ms_ / 1000);
    fractions = 0;
  }
  int64_t CurrentNtpInMilliseconds() override { return ms_; }
  void Set(int64_t ms) { ms_ = ms; }
  void Advance(int64_t ms) { ms_ += ms; }

 private:
  int64_t ms_;
};

// Counts what would go out on the wire. Both calls return a positive value for a real packet, so a
// sender using it would see success.
class CountingTransport : public Transport {
 public:
  int SendPacket(int, const uint8_t*, int, int, uint32_t, int, int, int) override { return ++rtp; }
  int SendRTCPPacket(int, const uint8_t*, int length) override {
    ++rtcp;
    return length;
  }
  int rtp = 0;
  int rtcp = 0;
};

// The clock is declared first because both senders keep its address. It starts at 10000 ms, the
// base of the absolute times expected in the tests. The second constructor argument tells audio
// from video.
class RtcpSenderTest : public ::testing::Test {
 protected:
  SettableClock clock_{10000};
  RTCPSender video_{7, false, &clock_, nullptr};
  RTCPSender audio_{8, true, &clock_, nullptr};
};

// First moment (ms after SetRTCPStatus) at which a report is due.
int64_t FirstDueAfter(RTCPSender& sender, SettableClock& clock, bool key_frame) {
  const int64_t start = clock.TimeInMilliseconds();
  // Steps one millisecond at a time to find the exact edge. The range must stay above the longest
  // expected wait, 2501 ms for audio; if nothing is due within it the result is -1.
  for (int64_t t = 0; t <= 3000; ++t) {
    clock.Set(start + t);
    if (sender.TimeToSendRTCPReport(key_frame)) {
      // The clock goes back to where it was, so several measurements in a row start from the same
      // moment.
      clock.Set(start);
      return t;
    }
  }
  clock.Set(start);
  return -1;
}

TEST_F(RtcpSenderTest, ReportsAreDueHalfAnIntervalAfterSwitchingOn) {
  EXPECT_FALSE(video_.TimeToSendRTCPReport(false));  // off
  clock_.Advance(100000);
  EXPECT_FALSE(video_.TimeToSendRTCPReport(true));  // still off, whatever the time
  ASSERT_EQ(0, video_.SetRTCPStatus(kRtcpCompound));
  ASSERT_EQ(0, audio_.SetRTCPStatus(kRtcpNonCompound));
  EXPECT_EQ(kRtcpCompound, video_.Status());
  EXPECT_EQ(kRtcpNonCompound, audio_.Status());
  // Video's half interval is 500 ms, and a report is due only once that time has passed, not when
  // it is reached, hence 501.
  EXPECT_EQ(501, FirstDueAfter(video_, clock_, false));
  // A pending key frame lets the report go 100 ms earlier, at 401.
  EXPECT_EQ(401, FirstDueAfter(video_, clock_, true));
  // Audio waits half of its longer interval, 2500 ms, plus the same one millisecond.
  EXPECT_EQ(2501, FirstDueAfter(audio_, clock_, false));
  // Audio has no key frames to prepare for.
  EXPECT_EQ(2501, FirstDueAfter(audio_, clock_, true));

  // Nothing is ever sent, so once due it stays due.
  clock_.Advance(600);
  EXPECT_TRUE(video_.TimeToSendRTCPReport(false));
  RTCPSender::FeedbackState state;
  // The call answers 0 without moving the next report time, so the report is still due 10 s later.
  EXPECT_EQ(0, video_.SendRTCP(state, 0x1));
  clock_.Advance(10000);
  EXPECT_TRUE(video_.TimeToSendRTCPReport(false));

  // Switching off stops the reports; switching off does not reschedule.
  const int64_t next = video_.NextReportTimeMs();
  ASSERT_EQ(0, video_.SetRTCPStatus(kRtcpOff));
  EXPECT_FALSE(video_.TimeToSendRTCPReport(true));
  // The planned time survives switching off; the status alone keeps reports from being due.
  EXPECT_EQ(next, video_.NextReportTimeMs());
}

TEST_F(RtcpSenderTest, AnSsrcChangeBringsTheReportForward) {
  ASSERT_EQ(0, video_.SetRTCPStatus(kRtcpCompound));
  // The first SSRC is no change.
  video_.SetSSRC(0x1234);
  // Set by switching on at 10000, plus 500. Going from no SSRC to a first one leaves it alone.
  EXPECT_EQ(10500, video_.NextReportTimeMs());
  clock_.Advance(50);
  video_.SetSSRC(0x5678);
  EXPECT_EQ(0x5678u, video_.SSRC());
  // The change happens at 10050 and the report is moved to 100 ms after it, ahead of the 10500
  // planned before.
  EXPECT_EQ(10150, video_.NextReportTimeMs());
  EXPECT_EQ(101, FirstDueAfter(video_, clock_, false));
  // Method off at the SSRC change: rescheduled all the same, but not due.
  ASSERT_EQ(0, audio_.SetRTCPStatus(kRtcpOff));
  audio_.SetSSRC(1);
  audio_.SetSSRC(2);
  // Again 10050 + 100: the second SetSSRC counts as the change, the first does not.
  EXPECT_EQ(10150, audio_.NextReportTimeMs());
  clock_.Advance(1000);
  EXPECT_FALSE(audio_.TimeToSendRTCPReport(false));
}

TEST_F(RtcpSenderTest, ClockWrapCountsAsDue) {
  // Starts just inside the last 65536 ms of the 32-bit range, so the planned time also lies in
  // that window.
  clock_.Set(0xFFFF0000LL + 100);
  ASSERT_EQ(0, video_.SetRTCPStatus(kRtcpCompound));
  EXPECT_EQ(0xFFFF0000LL + 600, video_.NextReportTimeMs());
  EXPECT_FALSE(video_.TimeToSendRTCPReport(false));
  // The 32-bit millisecond clock wrapped to a small value.
  clock_.Set(0xFFFE);
  // Now is far below the planned time, yet the report is due: a small now together with a planned
  // time near the top of the range is read as a wrap.
  EXPECT_TRUE(video_.TimeToSendRTCPReport(false));
  clock_.Set(0xFFFF);
  // The small side of the window ends here: 0xFFFE counts as wrapped and 0xFFFF does not.
  EXPECT_FALSE(video_.TimeToSendRTCPReport(false));
  // Next time below the wrap window: a small now is simply earlier.
  clock_.Set(0xFFFF0000LL - 1000);
  // Setting the status again while it is already on plans anew. The next time becomes 0xFFFF0000 -
  // 500, below the window, so the clock value 5 is taken as earlier and not as wrapped.
  ASSERT_EQ(0, video_.SetRTCPStatus(kRtcpCompound));
  clock_.Set(5);
  EXPECT_FALSE(video_.TimeToSendRTCPReport(false));
}

TEST_F(RtcpSenderTest, SendRtcpAnswersZeroAndTouchesNothing) {
  CountingTransport transport;
  ASSERT_EQ(0, video_.RegisterSendTransport(&transport));
  ASSERT_EQ(0, video_.SetRTCPStatus(kRtcpCompound));
  video_.SetSSRC(0x11);
  ASSERT_EQ(0, video_.SetSendingStatus(RTCPSender::FeedbackState(), true));
  // Taken after the status, SSRC and sending calls, so that any difference seen in the loop could
  // come only from SendRTCP.
  const int64_t next = video_.NextReportTimeMs();
  RTCPSender::FeedbackState state;
  state.packet_count_sent = 10;
  state.send_bitrate = 300000;
  const uint16_t nacks[] = {5, 6, 9};
  // No bits, a range of single packet types, and finally all bits at once; each must give the same
  // answer and leave the report time in place.
  for (uint32_t mask : {0x0u, 0x1u, 0x2u, 0x4u, 0x8u, 0x10u, 0x20u, 0x40u, 0x80u, 0x100u, 0x200u, 0x400u,
                        0x800u, 0x1000u, 0x2000u, 0x4000u, 0x10000u, 0x20000u, 0x40000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(0, video_.SendRTCP(state, mask, 3, nacks, true, 77)) << mask;
    EXPECT_EQ(next, video_.NextReportTimeMs()) << mask;
  }
  EXPECT_EQ(0, transport.rtcp);
  EXPECT_EQ(0, transport.rtp);
  EXPECT_TRUE(video_.Sending());
  EXPECT_EQ(0x11u, video_.SSRC());
  // The NACK list of the last request is visible for the module's pacing.
  EXPECT_EQ((std::vector<uint16_t>{5, 6, 9}), video_.LastNackRequest());
  // Nothing was sent, so there is no own sender report to look up.
  uint32_t last = 123;
  EXPECT_EQ(0, video_.LastSendReport(last));
  EXPECT_EQ(0u, last);
  for (uint32_t ntp : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) EXPECT_EQ(0, video_.SendTimeOfSendReport(ntp)) << ntp;
}

TEST_F(RtcpSenderTest, CameraDelayIsBoundedByOneSecond) {
  // The trace is set up so that the refusals can be counted by their message as well as by their
  // result.
  testing_util::ScopedLevelFilter filter(kTraceAll);
  Trace::CreateTrace();
  testing_util::RecordingCallback recorder;
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder));
  struct Case {
    int32_t delay;
    int32_t result;
  };
  // Both limits are inclusive. INT32_MIN has no positive counterpart in 32 bits, so a check that
  // negates the delay would overflow on it.
  const Case cases[] = {{0, 0}, {1000, 0}, {-1000, 0}, {1001, -1}, {-1001, -1}, {INT32_MAX, -1}, {INT32_MIN, -1}};
  for (const Case& c : cases) {
    // Restores a known value before each case, so a refused delay must show 250 and an accepted
    // one must replace it.
    ASSERT_EQ(0, video_.SetCameraDelay(250));
    EXPECT_EQ(c.result, video_.SetCameraDelay(c.delay)) << c.delay;
    EXPECT_EQ(c.result == 0 ? c.delay : 250, video_.CameraDelay()) << c.delay;
  }
  Trace::Flush();
  // One message for each of the four refused delays; the accepted ones and the resets to 250 log
  // none.
  EXPECT_EQ(4u, recorder.TextsWith("SetCameraDelay invalid argument, delay can't be larger than 1 sec").size());
  // The recorder is a local object, so it is detached before it goes out of scope.
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
}

TEST_F(RtcpSenderTest, CnameKeeps255Characters) {
  char out[kRtcpCnameSize];
  EXPECT_EQ(-1, video_.SetCNAME(nullptr));
  EXPECT_EQ(-1, video_.CNAME(nullptr));
  ASSERT_EQ(0, video_.CNAME(out));
  EXPECT_STREQ("", out);
  ASSERT_EQ(0, video_.SetCNAME("user@host"));
  ASSERT_EQ(0, video_.CNAME(out));
  EXPECT_STREQ("user@host", out);
  std::string long_name;
  // Cycling letters make a shifted copy visible, which a run of one character would hide.
  for (int i = 0; i < 300; ++i) long_name.push_back(static_cast<char>('a' + i % 26));
  ASSERT_EQ(0, video_.SetCNAME(long_name.c_str()));
  // Filled with a non-zero byte, so the terminator found at index 255 has to come from the copy
  // itself.
  std::memset(out, 'x', sizeof(out));
  ASSERT_EQ(0, video_.CNAME(out));
  EXPECT_EQ(long_name.substr(0, 255), std::string(out));
  EXPECT_EQ('\0', out[255]);
}

TEST_F(RtcpSenderTest, AtMostFifteenMixedCnames) {
  std::string long_name(400, 'm');
  for (uint32_t ssrc = 1; ssrc <= 15; ++ssrc) {
    // The third name is 400 characters long and is cut to 255 like the sender's own.
    ASSERT_EQ(0, video_.AddMixedCNAME(ssrc, ssrc == 3 ? long_name.c_str() : "mixed")) << ssrc;
  }
  EXPECT_EQ(255u, video_.MixedCNAME(3).size());
  EXPECT_EQ(-1, video_.AddMixedCNAME(16, "one too many"));
  // The map is full: even a replacement is refused until one is removed.
  EXPECT_EQ(-1, video_.AddMixedCNAME(1, "replacement"));
  EXPECT_EQ(15u, video_.MixedCNAMECount());
  EXPECT_EQ(0, video_.RemoveMixedCNAME(2));
  EXPECT_EQ(-1, video_.RemoveMixedCNAME(2));
  // With one entry removed there are 14, so the same replacement now passes. It overwrites in
  // place and the count stays 14.
  EXPECT_EQ(0, video_.AddMixedCNAME(1, "replacement"));
  EXPECT_EQ("replacement", video_.MixedCNAME(1));
  EXPECT_EQ(14u, video_.MixedCNAMECount());
  // There is room for one more here, so the refusal is due to the null name.
  EXPECT_EQ(-1, video_.AddMixedCNAME(20, nullptr));
}

TEST_F(RtcpSenderTest, AtMostThirtyOneExternalReportBlocks) {
  testing_util::ScopedLevelFilter filter(kTraceAll);
  Trace::CreateTrace();
  testing_util::RecordingCallback recorder;
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder));
  RTCPReportBlock block;
  block.fractionLost = 12;
  EXPECT_EQ(-1, video_.AddExternalReportBlock(1, nullptr));
  // 31 is the most report blocks an RTCP report can announce, as its count field has five bits.
  for (uint32_t ssrc = 1; ssrc <= 31; ++ssrc) ASSERT_EQ(0, video_.AddExternalReportBlock(ssrc, &block)) << ssrc;
  EXPECT_EQ(-1, video_.AddExternalReportBlock(32, &block));
  EXPECT_EQ(31u, video_.ExternalReportBlockCount());
  EXPECT_EQ(0, video_.RemoveExternalReportBlock(31));
  EXPECT_EQ(-1, video_.RemoveExternalReportBlock(31));
  // Done with 30 blocks stored, so it is below the limit; the count shows that no second entry was
  // made.
  EXPECT_EQ(0, video_.AddExternalReportBlock(1, &block));  // replaces
  EXPECT_EQ(30u, video_.ExternalReportBlockCount());
  Trace::Flush();
  // One message for the null block and one for the 32nd. Removing an unknown block fails without
  // this message.
  EXPECT_EQ(2u, recorder.TextsWith("AddReportBlock invalid argument").size());
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
}

TEST_F(RtcpSenderTest, AtMostFifteenCsrcs) {
  uint32_t csrcs[16];
  for (uint32_t i = 0; i < 16; ++i) csrcs[i] = 100 + i;
  // An RTP header counts its CSRCs in four bits, so 15 is the most. The list of 16 is refused
  // whole and not cut, as the empty read below shows.
  EXPECT_EQ(-1, video_.SetCSRCs(csrcs, 16));
  uint32_t out[kRtpCsrcSize] = {};
  EXPECT_EQ(0, video_.CSRCs(out));
  EXPECT_EQ(0, video_.SetCSRCs(csrcs, 15));
  EXPECT_EQ(15, video_.CSRCs(out));
  // The entries keep their order: index 14 holds 100 + 14.
  EXPECT_EQ(114u, out[14]);
  EXPECT_EQ(0, video_.SetCSRCStatus(false));
  EXPECT_FALSE(video_.CSRCStatus());
}

TEST_F(RtcpSenderTest, AppDataLengthIsInWholeWords) {
  const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case {
    uint16_t length;
    int32_t result;
  };
  // Only multiples of four bytes are taken, and 0 is one of them. The case of 12 comes last
  // because the checks below read what it stored.
  for (const Case& c : {Case{6, -1}, Case{1, -1}, Case{10, -1}, Case{0, 0}, Case{4, 0}, Case{12, 0}}) {
    EXPECT_EQ(c.result, video_.SetApplicationSpecificData(3, 0x41424344, data, c.length)) << c.length;
  }
  EXPECT_TRUE(video_.AppPending());
  EXPECT_EQ(std::vector<uint8_t>(data, data + 12), video_.AppData());
  EXPECT_EQ(3, video_.AppSubType());
  EXPECT_EQ(0x41424344u, video_.AppName());
  // A refused call keeps the stored copy.
  EXPECT_EQ(-1, video_.SetApplicationSpecificData(4, 1, data, 7));
  EXPECT_EQ(12u, video_.AppData().size());
  // Here the length is valid, so it is the null data that is refused.
  EXPECT_EQ(-1, video_.SetApplicationSpecificData(4, 1, nullptr, 8));
}

TEST_F(RtcpSenderTest, StoredFeedbackSettings) {
  const uint32_t two[] = {1, 2};
  const uint32_t five[] = {5, 6, 7, 8, 9};
  EXPECT_EQ(0, video_.SetREMBData(300000, 2, two));
  // The second list replaces the first and does not extend it: five entries are read back, not
  // seven.
  EXPECT_EQ(0, video_.SetREMBData(400000, 5, five));  // grows
  EXPECT_EQ(400000u, video_.REMBBitrate());
  EXPECT_EQ(std::vector<uint32_t>(five, five + 5), video_.REMBSSRCs());
  EXPECT_TRUE(video_.REMBDataFresh());
  EXPECT_EQ(-1, video_.SetREMBData(1, 3, nullptr));
  EXPECT_EQ(0, video_.SetREMBStatus(true));
  EXPECT_EQ(0, video_.SetTMMBRStatus(true));
  EXPECT_EQ(0, video_.SetIJStatus(true));
  EXPECT_TRUE(video_.REMB() && video_.TMMBR() && video_.IJ());
  video_.SetTargetBitrate(456789);
  // The division by 1000 drops the remainder: 456789 bit/s reads as 456.
  EXPECT_EQ(456u, video_.TargetBitrateKbit());
  RTCPVoIPMetric metric;
  metric.lossRate = 9;
  EXPECT_FALSE(video_.VoIPMetricPending());
  EXPECT_EQ(-1, video_.SetRTCPVoIPMetrics(nullptr));
  EXPECT_EQ(0, video_.SetRTCPVoIPMetrics(&metric));
  EXPECT_TRUE(video_.VoIPMetricPending());
  // A negative capture time takes the clock's.
  video_.SetLastRtpTime(9000, -1);
  // The fixture's clock has not moved, so this is its start value.
  EXPECT_EQ(10000, video_.LastFrameCaptureTimeMs());
  video_.SetLastRtpTime(9090, 4321);
  EXPECT_EQ(4321, video_.LastFrameCaptureTimeMs());
  EXPECT_EQ(9090u, video_.LastRtpTimestamp());
}

// Gives nearly every setting a value unlike its initial one before calling Init, so that a field
// left out of the reset shows up. A new setting belongs in both halves of this test.
TEST_F(RtcpSenderTest, InitResetsTheStreamStateButKeepsTheLists) {
  CountingTransport transport;
  video_.RegisterSendTransport(&transport);
  video_.SetRTCPStatus(kRtcpCompound);
  video_.SetSendingStatus(RTCPSender::FeedbackState(), true);
  video_.SetREMBStatus(true);
  video_.SetTMMBRStatus(true);
  video_.SetIJStatus(true);
  video_.SetSSRC(5);
  video_.SetRemoteSSRC(6);
  video_.SetCameraDelay(300);
  video_.SetCNAME("name");
  video_.SetStartTimestamp(77);
  video_.SetLastRtpTime(88, 99);
  video_.SetTargetBitrate(500000);
  const uint32_t csrcs[] = {1, 2, 3};
  video_.SetCSRCs(csrcs, 3);
  const uint8_t app[4] = {1, 2, 3, 4};
  video_.SetApplicationSpecificData(1, 2, app, 4);
  RTCPVoIPMetric metric;
  video_.SetRTCPVoIPMetrics(&metric);
  video_.AddMixedCNAME(1, "mixed");
  RTCPReportBlock block;
  video_.AddExternalReportBlock(1, &block);
  const uint32_t remb_ssrcs[] = {9};
  video_.SetREMBData(1000, 1, remb_ssrcs);

  ASSERT_EQ(0, video_.Init());
  EXPECT_EQ(kRtcpOff, video_.Status());
  EXPECT_FALSE(video_.Sending());
  EXPECT_FALSE(video_.REMB() || video_.TMMBR() || video_.IJ() || video_.TMMBNPending());
  // No time is planned after Init; a report is scheduled only by the next switch to an active
  // status.
  EXPECT_EQ(0, video_.NextReportTimeMs());
  EXPECT_EQ(0u, video_.SSRC());
  EXPECT_EQ(0u, video_.RemoteSSRC());
  EXPECT_EQ(0, video_.CameraDelay());
  // The start timestamp goes back to all ones, and the capture time below to -1. Code that expects
  // zero for an unset value would misread both.
  EXPECT_EQ(0xFFFFFFFFu, video_.StartTimestamp());
  EXPECT_EQ(0u, video_.LastRtpTimestamp());
  EXPECT_EQ(-1, video_.LastFrameCaptureTimeMs());
  EXPECT_EQ(0u, video_.TargetBitrateKbit());
  uint32_t out[kRtpCsrcSize];
  EXPECT_EQ(0, video_.CSRCs(out));
  EXPECT_FALSE(video_.AppPending());
  EXPECT_TRUE(video_.AppData().empty());
  EXPECT_FALSE(video_.VoIPMetricPending());
  char cname[kRtcpCnameSize];
  video_.CNAME(cname);
  EXPECT_STREQ("", cname);
  // Kept.
  EXPECT_EQ(1u, video_.MixedCNAMECount());
  EXPECT_EQ(1u, video_.ExternalReportBlockCount());
  // The bitrate outlives Init although the REMB switch itself was turned off above.
  EXPECT_EQ(1000u, video_.REMBBitrate());
  // The transport is dropped: nothing could be sent through it even if
  // reports were composed.
  video_.SetRTCPStatus(kRtcpCompound);
  // Past the 500 ms half interval, so the report time cannot be what keeps the transport's count
  // at zero.
  clock_.Advance(1000);
  EXPECT_EQ(0, video_.SendRTCP(RTCPSender::FeedbackState(), 0x1));
  EXPECT_EQ(0, transport.rtcp);
}

}  // namespace
}  // namespace KovraRTC
