/*
 * Checks a table of video pipeline counters shared by the whole process and the text report built
 * from it. Free functions add to counters or write registers, per-user values sit in slots next to
 * each user's uid, and jtagScan prints a period and restarts the counters. Counting is off until
 * jtagEnable or a first jtagScan, so tests that expect counts call one of them first. Since the
 * table outlives a test, the fixture resets it before and after each one and lends it a simulated
 * clock.
 */
#include "media/video_engine/vie_jtag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_engine/render/video_render_defines.h"

namespace {

using KovraRTC::RenderStreamKey;
using KovraRTC::SimulatedClock;
using KovraRTC::jtagAllocUserCounters;
using KovraRTC::jtagDecoderInputOneFrame;
using KovraRTC::jtagDecoderOutputOneFrame;
using KovraRTC::jtagEnable;
using KovraRTC::jtagLockedIncreaseCounter;
using KovraRTC::jtagLockedWriteRegister;
using KovraRTC::jtagPrPProcessedOneFrame;
using KovraRTC::jtagReadRegister;
using KovraRTC::jtagRecvVideoPacket;
using KovraRTC::jtagReleaseUserCounters;
using KovraRTC::jtagRenderInputOneFrame;
using KovraRTC::jtagResetForTesting;
using KovraRTC::jtagScan;
using KovraRTC::jtagSetClockForTesting;
using KovraRTC::kJtagCamOutFrames;
using KovraRTC::kJtagCameraSize;
using KovraRTC::kJtagDecInBase;
using KovraRTC::kJtagLostBase;
using KovraRTC::kJtagNoListener;
using KovraRTC::kJtagRenderOutBase;
using KovraRTC::kJtagRenderOutLocal;
using KovraRTC::kJtagReqCameraFps;
using KovraRTC::kJtagReqCameraSize;
using KovraRTC::kJtagRxBase;
using KovraRTC::kJtagSentVPacksSmall;
using KovraRTC::kJtagUserBase;
using KovraRTC::kJtagUserSlots;

class JtagTest : public ::testing::Test {
 protected:
  // The clock is set in microseconds, so 5000 * 1000 is 5000 ms, the end of the first period in
  // the expected reports. The reset comes first so that nothing from an earlier test remains.
  JtagTest() : clock_(5000 * 1000) {
    jtagResetForTesting();
    jtagSetClockForTesting(&clock_);
  }
  ~JtagTest() override {
    // The table holds the address of clock_, so it has to let go of it before the member is
    // destroyed.
    jtagSetClockForTesting(nullptr);
    jtagResetForTesting();
  }
  // Builds a zero-filled packet with the sequence number in bytes 2 and 3, high byte first, as in
  // an RTP header: 65534 becomes FF FE. Below 4 bytes there is no room for the number and it is
  // left out.
  static void Packet(unsigned uid, int seq, unsigned length = 20) {
    std::vector<uint8_t> p(length, 0);
    if (length >= 4) {
      p[2] = static_cast<uint8_t>(seq >> 8);
      p[3] = static_cast<uint8_t>(seq & 0xFF);
    }
    jtagRecvVideoPacket(uid, p.data(), length, 0, 0);
  }
  // Finds a user by scanning the uid registers. The last slot is the shared one for users without
  // their own, so it is left out of the scan and returned when nothing matches. Registers read as
  // int, hence the cast: uid 0xFFFFFFFF would otherwise come back as -1.
  static int SlotOf(unsigned uid) {
    for (int n = 0; n < kJtagUserSlots - 1; ++n)
      if (static_cast<unsigned>(jtagReadRegister(kJtagUserBase + n)) == uid) return n;
    return kJtagUserSlots - 1;
  }
  SimulatedClock clock_;
};

// All three updates come before any scan, so the camera size, frame count and packet leave no
// mark, and uid 7 gets no section of its own.
TEST_F(JtagTest, NothingCountsBeforeTheFirstReportWhichStartsAtTimeZero) {
  jtagLockedIncreaseCounter(kJtagCamOutFrames);
  jtagLockedWriteRegister(kJtagReqCameraSize, (640u << 16) | 480u);
  Packet(7, 10);
  const std::string expected =
      "Period: 5000 ms (0 - 5000)\n"
      "uid: 0 zelTimeout: 0\n"
      "\n"
      "++++++++Remote: merge all unknown users\n"
      "  sdkRxBig=0 sdkRxSmall=0 Rx=0 lost=0 decInFrms=0 decOutFrms=0 renderInFrms=0 "
      "renderOutSize=0x0\n"
      "\n"
      "++++++++local:\n"
      "  setCam=0x0@0fps camOut=0x0 videoMuted=0 stopVidSent=0 camOutFrms=0\n"
      "  encInFrms=0 encOutFrmsMaster=0 encOutFrmsSmall=0 willTxMaster=0 willTxSmall=0 "
      "TxMaster=0 TxSmall=0 sdkTxMaster=0 sdkTxSmall=0\n"
      "  renderInFrms=0 renderOutSize=0x0 prp=0.0fps\n"
      "nolistener=0\n";
  EXPECT_EQ(expected, jtagScan(0));
}

TEST_F(JtagTest, ReportOfAPeriodWithUsersAndLocalCounts) {
  // The text is dropped; this call switches counting on and starts the next period at 5000 ms.
  jtagScan(0);
  clock_.AdvanceTimeMilliseconds(1000);
  jtagLockedWriteRegister(kJtagReqCameraSize, (640u << 16) | 480u);
  jtagLockedWriteRegister(kJtagReqCameraFps, 15);
  jtagLockedWriteRegister(kJtagCameraSize, (320u << 16) | 240u);
  jtagLockedWriteRegister(kJtagNoListener, 1);
  for (int i = 0; i < 3; ++i) jtagLockedIncreaseCounter(kJtagCamOutFrames);
  jtagLockedIncreaseCounter(kJtagSentVPacksSmall);
  Packet(4097, 10);
  Packet(4097, 11);
  // Going from 11 to 15 skips 12, 13 and 14, which gives lost=3 beside Rx=3.
  Packet(4097, 15);
  jtagDecoderInputOneFrame(4097);
  jtagDecoderOutputOneFrame(4097);
  jtagRenderInputOneFrame(RenderStreamKey::Remote(4097), 640, 360);
  // A preview key counts towards the local section even though it carries the same uid, so the
  // remote user keeps renderInFrms=1 and 640x360.
  jtagRenderInputOneFrame(RenderStreamKey::Preview(4097), 320, 180);
  // The rate comes from the mean processing time: (4 + 6) / 2 = 5 ms a frame, and 1000 / 5 =
  // 200.0fps.
  jtagPrPProcessedOneFrame(4);
  jtagPrPProcessedOneFrame(6);
  const std::string expected =
      "Period: 1000 ms (5000 - 6000)\n"
      "uid: 0 zelTimeout: 0\n"
      "\n"
      "++++++++Remote: uid=4097\n"
      "  sdkRxBig=0 sdkRxSmall=0 Rx=3 lost=3 decInFrms=1 decOutFrms=1 renderInFrms=1 "
      "renderOutSize=640x360\n"
      "\n"
      "++++++++Remote: merge all unknown users\n"
      "  sdkRxBig=0 sdkRxSmall=0 Rx=0 lost=0 decInFrms=0 decOutFrms=0 renderInFrms=0 "
      "renderOutSize=0x0\n"
      "\n"
      "++++++++local:\n"
      "  setCam=640x480@15fps camOut=320x240 videoMuted=0 stopVidSent=0 camOutFrms=3\n"
      "  encInFrms=0 encOutFrmsMaster=0 encOutFrmsSmall=0 willTxMaster=0 willTxSmall=0 "
      "TxMaster=0 TxSmall=1 sdkTxMaster=0 sdkTxSmall=0\n"
      "  renderInFrms=1 renderOutSize=320x180 prp=200.0fps\n"
      "nolistener=1\n";
  EXPECT_EQ(expected, jtagScan(0));
  // Registers stay, counters restart.
  EXPECT_EQ(static_cast<int>((640u << 16) | 480u), jtagReadRegister(kJtagReqCameraSize));
  EXPECT_EQ(15, jtagReadRegister(kJtagReqCameraFps));
  EXPECT_EQ(0, jtagReadRegister(kJtagCamOutFrames));
  EXPECT_EQ(0, jtagReadRegister(kJtagRxBase + SlotOf(4097)));
  // A register number outside the table reads as -1.
  EXPECT_EQ(-1, jtagReadRegister(12345));
}

// Sequence numbers sent in order for one user, with the packet length and the expected counts. An
// rx of 0 means the packets are ignored and the user gets no slot at all.
struct PacketCase {
  const char* name;
  std::vector<int> seqs;
  unsigned length;
  int rx;
  int lost;
};

class JtagPacketTest : public JtagTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(JtagPacketTest, CountsPacketsAndGaps) {
  jtagEnable();
  for (int s : GetParam().seqs) Packet(77, s, GetParam().length);
  const int n = SlotOf(77);
  if (GetParam().rx == 0) {
    // An ignored packet must not even allocate a slot, so the lookup falls through to the shared
    // one and there are no counts to compare.
    EXPECT_EQ(kJtagUserSlots - 1, n) << GetParam().name;
    return;
  }
  EXPECT_EQ(GetParam().rx, jtagReadRegister(kJtagRxBase + n)) << GetParam().name;
  EXPECT_EQ(GetParam().lost, jtagReadRegister(kJtagLostBase + n)) << GetParam().name;
}

// In the wrap case 65535 to 0 is a step of one in 16 bits, so nothing is lost. The last two cases
// fix the shortest counted packet at 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, JtagPacketTest,
    ::testing::Values(PacketCase{"gap", {10, 11, 15}, 20, 3, 3},
                      PacketCase{"wrap", {65534, 65535, 0}, 20, 3, 0},
                      PacketCase{"15 bytes", {10}, 15, 0, 0},
                      PacketCase{"16 bytes", {10}, 16, 1, 0}));

TEST_F(JtagTest, FortiethUserIsMergedAndReleasedSlotsAreReused) {
  jtagEnable();
  // Slots fill in order, so uid n lands in slot n - 1 until the user slots run out; uid 40 is the
  // first to find none.
  for (unsigned uid = 1; uid <= 40; ++uid) jtagAllocUserCounters(uid);
  EXPECT_EQ(kJtagUserSlots - 1, SlotOf(40));
  jtagDecoderInputOneFrame(40);
  EXPECT_EQ(1, jtagReadRegister(kJtagDecInBase + kJtagUserSlots - 1));
  // Uid 5 is released before uid 3, so the expected slot 2 shows that the lowest index wins, not
  // the slot freed first.
  jtagReleaseUserCounters(5);
  jtagReleaseUserCounters(3);
  jtagAllocUserCounters(1000);
  EXPECT_EQ(2, SlotOf(1000));  // the lowest free slot (uid 3's)
}

TEST_F(JtagTest, ReleaseForgetsTheLastSequenceNumber) {
  jtagEnable();
  Packet(9, 100);
  // If the old number 100 survived the release, the packet numbered 500 would count 399 lost.
  jtagReleaseUserCounters(9);
  // Back with a new stream: its first packet is not a gap from the old one.
  Packet(9, 500);
  EXPECT_EQ(0, jtagReadRegister(kJtagLostBase + SlotOf(9)));
  EXPECT_EQ(1, jtagReadRegister(kJtagRxBase + SlotOf(9)));
}

TEST_F(JtagTest, HighUidsAreUsersNotTheLocalStream) {
  jtagEnable();
  // This uid equals -1 as an int, so a signed marker for the local stream would catch it by
  // mistake.
  jtagRenderInputOneFrame(RenderStreamKey::Remote(0xFFFFFFFFu), 16, 16);
  EXPECT_EQ(0, jtagReadRegister(kJtagRenderOutLocal));
  EXPECT_EQ(1, jtagReadRegister(kJtagRenderOutBase + SlotOf(0xFFFFFFFFu)));
  // The user must own a real slot; a count in the shared one would also satisfy the check above.
  EXPECT_NE(kJtagUserSlots - 1, SlotOf(0xFFFFFFFFu));
}

}  // namespace
