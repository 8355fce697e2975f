// Scripted runs through a receiver and its jitter buffer: packets of
// numbered frames go in (in order, duplicated, dropped, reordered), the clock
// moves, and frames come out for decoding with their flags and render times.
#include "media/video_coding/receiver/jitter_buffer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "media/video_coding/receiver/receiver.h"
#include "tests/fakes/clock_advancing_events.h"
#include "tests/media/video_coding/receiver/packet_helpers.h"

namespace KovraRTC {
namespace {

enum Op { kIns, kAdv, kDec, kNone };

struct Step {
  Op op;
  int frame;      // kIns: frame number; kDec: expected frame (-1: none)
  int packet;     // kIns: packet index; kDec: expected missing flag (0/1)
  int expect;     // kIns: expected insert result; kAdv: ms
};

Step Ins(int frame, int packet, int expect = 0) { return {kIns, frame, packet, expect}; }
Step Adv(int ms) { return {kAdv, 0, 0, ms}; }
Step Dec(int frame, bool missing = false) { return {kDec, frame, missing ? 1 : 0, 0}; }

// A VP8 stream: frame n has kPackets packets, picture id n, timestamp
// base + 3000 n, sequence numbers base + n * kPackets + k. Key frames as
// listed.
class StreamHarness {
 public:
  static constexpr int kPackets = 3;

  StreamHarness(uint16_t seq_base = 1000, uint32_t ts_base = 90000, std::vector<int> key_frames = {0})
      : clock_(10000000),
        events_(&clock_),
        timing_(&clock_),
        receiver_(&timing_, &clock_, &events_, 1, 1, true),
        seq_base_(seq_base),
        ts_base_(ts_base),
        key_frames_(key_frames) {
    receiver_.Initialize();
  }

  bool IsKey(int frame) const {
    for (int k : key_frames_)
      if (k == frame) return true;
    return false;
  }

  int32_t Insert(int frame, int packet) {
    payload_ = test::Payload(static_cast<uint16_t>(frame * kPackets + packet), 100);
    KovraRtcVideoRTPHeader h = test::MakeHeader(static_cast<uint16_t>(seq_base_ + frame * kPackets + packet),
                                                ts_base_ + 3000u * static_cast<uint32_t>(frame), packet == 0,
                                                packet == kPackets - 1, IsKey(frame) ? kVideoFrameKey : kVideoFrameDelta,
                                                codec_);
    if (codec_ == kRtpVideoVp8) {
      h.video.codecHeader.VP8.pictureId = static_cast<int16_t>(frame & 0x7FFF);
      h.video.codecHeader.VP8.beginningOfPartition = packet == 0;
    }
    return receiver_.InsertPacket(VCMPacket(payload_.data(), 100, h), 0, 0);
  }

  // Frame number of the next frame out, or -1.
  int Decode(bool* missing, int64_t* render_ms) {
    VCMEncodedFrame* frame = receiver_.FrameForDecoding(100, *render_ms, true);
    if (frame == nullptr) return -1;
    *missing = frame->MissingFrame();
    const int n = static_cast<int>((frame->TimeStamp() - ts_base_) / 3000u);
    receiver_.ReleaseFrame(frame);
    return n;
  }

  void Run(const std::vector<Step>& steps) {
    int index = 0;
    for (const Step& s : steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      switch (s.op) {
        case kIns:
          EXPECT_EQ(s.expect, Insert(s.frame, s.packet)) << "frame " << s.frame << " packet " << s.packet;
          arrival_ms_[s.frame] = clock_.TimeInMilliseconds();
          clock_.AdvanceTimeMilliseconds(1);
          break;
        case kAdv:
          clock_.AdvanceTimeMilliseconds(s.expect);
          break;
        case kDec: {
          bool missing = false;
          int64_t render_ms = -1;
          EXPECT_EQ(s.frame, Decode(&missing, &render_ms));
          if (s.frame >= 0) {
            EXPECT_EQ(s.packet != 0, missing);
            // Shown no earlier than it arrived plus the playout delay (the
            // extrapolated arrival may be off by a few ms).
            EXPECT_GE(render_ms, arrival_ms_[s.frame] + timing_.min_playout_delay_ms() - 5);
          }
          break;
        }
        case kNone:
          break;
      }
    }
  }

  // Every packet of frames [first, last] in order, then a decode of each.
  static std::vector<Step> InOrder(int first, int last) {
    std::vector<Step> steps;
    for (int f = first; f <= last; ++f) {
      for (int p = 0; p < kPackets; ++p) steps.push_back(Ins(f, p));
      steps.push_back(Adv(30));
      steps.push_back(Dec(f));
    }
    return steps;
  }

  SimulatedClock clock_;
  ClockAdvancingEventFactory events_;
  VCMTiming timing_;
  VCMReceiver receiver_;
  uint16_t seq_base_;
  uint32_t ts_base_;
  std::vector<int> key_frames_;
  RtpVideoCodecTypes codec_ = kRtpVideoVp8;  // H.264 frames carry no picture ids
  std::vector<uint8_t> payload_;
  int64_t last_render_ms_ = -1;
  std::map<int, int64_t> arrival_ms_;
};

TEST(JitterBufferScriptTest, InOrder) {
  StreamHarness h;
  h.Run(StreamHarness::InOrder(0, 9));
  VCMFrameCount count;
  h.receiver_.ReceivedFrameCount(&count);
  EXPECT_EQ(1u, count.numKeyFrames);
  EXPECT_EQ(9u, count.numDeltaFrames);
}

TEST(JitterBufferScriptTest, ReorderWithinAndAcrossFrames) {
  StreamHarness h;
  h.Run({Ins(0, 2), Ins(0, 0), Ins(1, 1), Ins(0, 1), Ins(1, 2), Ins(2, 0), Ins(1, 0), Ins(2, 2), Ins(2, 1),
         Adv(30), Dec(0), Dec(1), Dec(2), Dec(-1)});
}

TEST(JitterBufferScriptTest, DuplicatesChangeNothing) {
  StreamHarness h;
  h.Run({Ins(0, 0), Ins(0, 0), Ins(0, 1), Ins(0, 2), Ins(0, 2), Dec(0), Ins(0, 1), Dec(-1)});
  EXPECT_EQ(1u, h.receiver_.DiscardedPackets());
}

TEST(JitterBufferScriptTest, LostDeltaPacketWithoutErrorsWaitsForKeyFrame) {
  StreamHarness h(1000, 90000, {0, 5});
  std::vector<Step> steps = StreamHarness::InOrder(0, 1);
  // Frame 2 loses its middle packet; 3 and 4 are not continuous.
  for (Step s : {Ins(2, 0), Ins(2, 2), Ins(3, 0), Ins(3, 1), Ins(3, 2), Ins(4, 0), Ins(4, 1), Ins(4, 2)})
    steps.push_back(s);
  steps.push_back(Dec(-1));
  for (int p = 0; p < 3; ++p) steps.push_back(Ins(5, p));
  steps.push_back(Dec(5));
  h.Run(steps);
}

TEST(JitterBufferScriptTest, LostDeltaPacketWithErrorsDecodesTheFrameIncomplete) {
  StreamHarness h;
  h.receiver_.SetDecodeErrorMode(kWithErrors);
  std::vector<Step> steps = StreamHarness::InOrder(0, 1);
  for (Step s : {Ins(2, 0), Ins(2, 2), Ins(3, 0), Ins(3, 1), Ins(3, 2)}) steps.push_back(s);
  steps.push_back(Dec(2));
  steps.push_back(Dec(3));
  h.Run(steps);
}

TEST(JitterBufferScriptTest, LostDeltaPacketSelectiveErrorsNeedsALongRoundTrip) {
  StreamHarness h;
  h.receiver_.SetDecodeErrorMode(kSelectiveErrors);
  // Round trip stays at its start value 200 ms: 2 of 3 packets lie within
  // 20-80 % of the average (3), so the frame is not decodable on its own.
  std::vector<Step> steps = StreamHarness::InOrder(0, 3);
  for (Step s : {Ins(4, 0), Ins(4, 2)}) steps.push_back(s);
  steps.push_back(Dec(-1));
  h.Run(steps);
}

TEST(JitterBufferScriptTest, LostKeyFramePacketDecodesNothingUntilTheNextKey) {
  StreamHarness h(1000, 90000, {0, 3});
  h.Run({Ins(0, 0), Ins(0, 2), Ins(1, 0), Ins(1, 1), Ins(1, 2), Ins(2, 0), Ins(2, 1), Ins(2, 2), Dec(-1),
         Ins(3, 0), Ins(3, 1), Ins(3, 2), Dec(3)});
}

// H.264 senders give no picture ids and send key frames rarely: frames that
// follow each other by sequence number keep being decoded long after the last
// key frame (here 4 s of 30 fps after the only one).
TEST(JitterBufferScriptTest, H264DeltaFramesInSequenceOutliveTheKeyFrameWindow) {
  StreamHarness h;
  h.codec_ = kRtpVideoH264;
  h.Run(StreamHarness::InOrder(0, 120));
  VCMFrameCount count;
  h.receiver_.ReceivedFrameCount(&count);
  EXPECT_EQ(1u, count.numKeyFrames);
  EXPECT_EQ(120u, count.numDeltaFrames);
}

// Past the window a lost H.264 frame still stops the stream until a key frame:
// nothing after the gap can be decoded without the frame it refers to.
TEST(JitterBufferScriptTest, H264FrameAfterALostFramePastTheWindowWaitsForAKeyFrame) {
  StreamHarness h(1000, 90000, {0, 53});
  h.codec_ = kRtpVideoH264;
  std::vector<Step> steps = StreamHarness::InOrder(0, 49);
  // Frame 50 (1.5 s after the key frame) is lost whole.
  for (int f = 51; f <= 52; ++f)
    for (int p = 0; p < StreamHarness::kPackets; ++p) steps.push_back(Ins(f, p));
  steps.push_back(Adv(30));
  steps.push_back(Dec(-1));
  for (int p = 0; p < StreamHarness::kPackets; ++p) steps.push_back(Ins(53, p));
  h.Run(steps);
  // The key frame comes out next, whole; its render time is not the point
  // here (the waits above moved the clock past the frames' pace).
  bool missing = true;
  int64_t render_ms = -1;
  EXPECT_EQ(53, h.Decode(&missing, &render_ms));
  EXPECT_FALSE(missing);
}

TEST(JitterBufferScriptTest, The301stOldPacketFlushes) {
  StreamHarness h;
  std::vector<Step> steps = StreamHarness::InOrder(0, 2);
  // Packets of the decoded frame 1 keep coming (a looping sender).
  for (int i = 0; i < 300; ++i) steps.push_back(Ins(1, i % 3, 0));
  steps.push_back(Ins(1, 0, VCM_FLUSH_INDICATOR));
  h.Run(steps);
  // The flushing packet is discarded too.
  EXPECT_EQ(301u, h.receiver_.DiscardedPackets());
}

TEST(JitterBufferScriptTest, PoolExhaustionWithoutKeyFrameFlushes) {
  StreamHarness h;
  std::vector<Step> steps = StreamHarness::InOrder(0, 0);
  // 300 frames that never complete fill the pool.
  for (int f = 1; f <= 300; ++f) steps.push_back(Ins(f, 1, 0));
  steps.push_back(Ins(301, 1, VCM_FLUSH_INDICATOR));
  h.Run(steps);
  EXPECT_EQ(kMaxNumberOfFrames, h.receiver_.jitter_buffer()->pool_size());
}

TEST(JitterBufferScriptTest, PoolExhaustionRecyclesToAKeyFrame) {
  StreamHarness h(1000, 90000, {0, 150});
  std::vector<Step> steps = StreamHarness::InOrder(0, 0);
  for (int f = 1; f <= 300; ++f) steps.push_back(Ins(f, 0, 0));
  steps.push_back(Ins(150, 1, 0));
  // No free frame: frames before the (incomplete) key frame 150 go.
  steps.push_back(Ins(301, 0, 0));
  steps.push_back(Ins(150, 2, 0));
  steps.push_back(Dec(150));
  h.Run(steps);
  EXPECT_GE(h.receiver_.jitter_buffer()->drop_count(), 149);
}

TEST(JitterBufferScriptTest, RenderTimePastTheMaximumDelayFlushes) {
  StreamHarness h(1000, 90000, {0, 500});
  ASSERT_EQ(0, h.receiver_.SetMinReceiverDelay(200));
  EXPECT_EQ(-1, h.receiver_.SetMinReceiverDelay(10001));
  h.Run(StreamHarness::InOrder(0, 4));
  // A playout delay beyond the receiver's bound puts frame 5's render time
  // past 10.2 s from now.
  h.timing_.set_min_playout_delay(10500);
  h.Run({Ins(5, 0), Ins(5, 1), Ins(5, 2), Dec(-1)});
  EXPECT_EQ(0u, h.timing_.current_delay_ms());  // timing reset
  // The buffer was flushed: the frame is gone.
  h.timing_.set_min_playout_delay(200);
  h.Run({Dec(-1)});
}

TEST(JitterBufferScriptTest, SequenceAndTimestampWraps) {
  StreamHarness h(65530, 0xFFFFFFFFu - 3000u * 3u);
  h.Run(StreamHarness::InOrder(0, 7));
}

TEST(JitterBufferScriptTest, EmptyFrameFollowingDecodedIsReleasedAtOnce) {
  StreamHarness h;
  h.Run(StreamHarness::InOrder(0, 0));
  bool retransmitted = false;
  // Padding right after frame 0's last packet.
  VCMPacket padding(nullptr, 0, test::MakeHeader(1003, 90000 + 1500, false, false, kFrameEmpty));
  EXPECT_EQ(kNoError, h.receiver_.jitter_buffer()->InsertPacket(padding, &retransmitted));
  uint32_t start = 1, end = 1;
  h.receiver_.jitter_buffer()->RenderBufferSize(&start, &end);
  EXPECT_EQ(0u, start);
}

TEST(JitterBufferTest, NoErrorsModeNeverTakesIncompleteFrames) {
  SimulatedClock clock(1000);
  ClockAdvancingEventFactory events(&clock);
  VCMJitterBuffer jb(&clock, &events);
  jb.Start();
  uint8_t byte = 1;
  bool retransmitted = false;
  jb.InsertPacket(VCMPacket(&byte, 1, test::MakeHeader(1, 3000, true, false, kVideoFrameKey)), &retransmitted);
  uint32_t ts = 0;
  EXPECT_FALSE(jb.NextMaybeIncompleteTimestamp(&ts));
  EXPECT_FALSE(jb.NextCompleteTimestamp(10, &ts));
  uint16_t size = 1;
  bool key = true;
  EXPECT_EQ(nullptr, jb.GetNackList(&size, &key));
  EXPECT_EQ(0, size);
  EXPECT_FALSE(key);
}

TEST(JitterBufferTest, NackListWithDefaultsDoesNotFlushAtEveryGap) {
  StreamHarness h;
  h.receiver_.SetNackMode(kNack, -1, -1);
  std::vector<Step> steps = StreamHarness::InOrder(0, 1);
  for (Step s : {Ins(2, 0), Ins(2, 2), Ins(3, 0), Ins(3, 2)}) steps.push_back(s);
  h.Run(steps);
  uint16_t list[10];
  uint16_t length = 0;
  EXPECT_EQ(kNackOk, h.receiver_.NackList(list, 10, &length));
  ASSERT_EQ(2, length);
  EXPECT_EQ(1000 + 2 * 3 + 1, list[0]);
  EXPECT_EQ(1000 + 3 * 3 + 1, list[1]);
  EXPECT_EQ(kNackNeedMoreMemory, h.receiver_.NackList(list, 1, &length));
  // The retransmission fills the gap and leaves the list.
  h.Run({Ins(2, 1), Dec(2)});
  EXPECT_EQ(kNackOk, h.receiver_.NackList(list, 10, &length));
  EXPECT_EQ(1, length);
}

TEST(JitterBufferTest, NackListTooLargeRecyclesAndAsksForAKeyFrame) {
  StreamHarness h;
  h.receiver_.SetNackMode(kNack, -1, -1);
  h.receiver_.SetNackSettings(5, 1000, 0);
  h.Run(StreamHarness::InOrder(0, 0));
  // Ten packets missing at once.
  EXPECT_EQ(VCM_FLUSH_INDICATOR, h.Insert(4, 1));
}

struct NackLimitCase {
  const char* name;
  size_t max_list;
  int max_age;
  int max_incomplete_ms;
  int flushes;              // insert results of 4 (flush, key frame asked)
  bool expect_key_request;  // from the NACK list afterwards
};

class NackLimitTest : public ::testing::TestWithParam<NackLimitCase> {};

TEST_P(NackLimitTest, LimitsEndInAKeyFrameRequest) {
  const NackLimitCase& c = GetParam();
  StreamHarness h;
  h.receiver_.SetNackMode(kNack, -1, -1);
  h.receiver_.SetNackSettings(c.max_list, c.max_age, c.max_incomplete_ms);
  h.Run(StreamHarness::InOrder(0, 0));
  // Frame 1 loses a packet; frames 2..6 arrive without it (up to 14
  // sequence numbers after the hole, 15,000 ticks of incomplete frames).
  int flushes = 0;
  flushes += h.Insert(1, 0) == VCM_FLUSH_INDICATOR;
  flushes += h.Insert(1, 2) == VCM_FLUSH_INDICATOR;
  for (int f = 2; f <= 6; ++f)
    for (int p = 0; p < 3; ++p) flushes += h.Insert(f, p) == VCM_FLUSH_INDICATOR;
  EXPECT_EQ(c.flushes, flushes);
  uint16_t list[300];
  uint16_t length = 0;
  const VCMNackStatus status = h.receiver_.NackList(list, 300, &length);
  EXPECT_EQ(c.expect_key_request, status == kNackKeyFrameRequest) << status;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NackLimitTest,
    ::testing::Values(NackLimitCase{"within_limits", 250, 450, 1000, 0, false},
                      NackLimitCase{"too_old_a_hole", 250, 10, 0, 1, true},
                      NackLimitCase{"incomplete_too_long", 250, 450, 100, 0, true}),
    [](const ::testing::TestParamInfo<NackLimitCase>& info) { return std::string(info.param.name); });

TEST(JitterBufferTest, ByteCapBoundsWhatAFloodOfTimestampsHolds) {
  SimulatedClock clock(1000);
  ClockAdvancingEventFactory events(&clock);
  VCMJitterBuffer jb(&clock, &events);
  jb.Start();
  std::vector<uint8_t> payload(60000, 0x55);
  bool retransmitted = false;
  int flushes = 0;
  size_t peak = 0;
  // 300 frames of 200 packets of 60 kB would be 3.6 GB.
  for (int f = 0; f < 300; ++f) {
    for (int p = 1; p < 200; ++p) {
      KovraRtcVideoRTPHeader h = test::MakeHeader(static_cast<uint16_t>(f * 200 + p), 3000u * (f + 1), false,
                                                  false, kVideoFrameDelta);
      if (jb.InsertPacket(VCMPacket(payload.data(), 60000, h), &retransmitted) == kFlushIndicator) ++flushes;
      peak = std::max(peak, jb.held_bytes());
    }
    // Listed frames within the cap, free frames trimmed: at most one frame
    // being filled beyond it.
    EXPECT_LE(jb.allocated_bytes(), static_cast<size_t>(kMaxJitterBufferBytes) + kMaxJBFrameSizeBytes);
  }
  EXPECT_LE(peak, static_cast<size_t>(kMaxJitterBufferBytes));
  EXPECT_GT(flushes, 0);
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// A stop while the decoder holds a frame leaves that frame alone; its
// release later returns it once; a second release changes nothing.
TEST(JitterBufferTest, StopWhileAFrameIsOutForDecoding) {
  SimulatedClock clock(1000);
  ClockAdvancingEventFactory events(&clock);
  VCMJitterBuffer jb(&clock, &events);
  jb.Start();
  std::vector<uint8_t> payload = test::Payload(1, 50);
  bool retransmitted = false;
  ASSERT_EQ(kCompleteSession,
            jb.InsertPacket(VCMPacket(payload.data(), 50, test::MakeHeader(1, 3000, true, true, kVideoFrameKey)),
                            &retransmitted));
  uint32_t ts = 0;
  ASSERT_TRUE(jb.NextCompleteTimestamp(0, &ts));
  VCMEncodedFrame* frame = jb.ExtractAndSetDecode(ts);
  ASSERT_NE(nullptr, frame);
  jb.Stop();
  // Still the decoder's: its bytes are intact.
  ASSERT_EQ(50u, frame->Length());
  EXPECT_EQ(payload, std::vector<uint8_t>(frame->Buffer(), frame->Buffer() + 50));
  jb.ReleaseFrame(frame);
  jb.ReleaseFrame(frame);
  EXPECT_TRUE(jb.ListsConsistent());
}

// Padding opens a listed frame of empty packets that cannot be skipped yet.
// Once a later key frame is decoded, more padding of that timestamp makes
// the frame skippable: it must leave its list as it goes back to the free
// list, or the buffer would later hand it out twice.
TEST(JitterBufferTest, SkippedEmptyFrameLeavesItsList) {
  StreamHarness h(1000, 90000, {0, 50, 70});
  h.Run(StreamHarness::InOrder(0, 0));
  bool retransmitted = false;
  VCMJitterBuffer* jb = h.receiver_.jitter_buffer();
  const uint32_t padding_ts = 90000 + 200000;  // beyond 1.33 s after frame 0
  EXPECT_EQ(kIncomplete,
            jb->InsertPacket(VCMPacket(nullptr, 0, test::MakeHeader(1500, padding_ts, false, false, kFrameEmpty)),
                             &retransmitted));
  // Key frame 50 (timestamp 240000) decodes: the padding now lies within
  // its window.
  h.Run({Ins(50, 0), Ins(50, 1), Ins(50, 2), Dec(50)});
  EXPECT_EQ(kNoError,
            jb->InsertPacket(VCMPacket(nullptr, 0, test::MakeHeader(1501, padding_ts, false, false, kFrameEmpty)),
                             &retransmitted));
  EXPECT_TRUE(jb->ListsConsistent());
  // The skipped padding moved the decoded state to its timestamp. Frames
  // after it, open at the same time, each get a buffer of their own.
  std::vector<Step> steps;
  for (int f = 70; f <= 81; ++f) steps.push_back(Ins(f, 0));
  for (int f = 70; f <= 81; ++f) {
    steps.push_back(Ins(f, 1));
    steps.push_back(Ins(f, 2));
  }
  for (int f = 70; f <= 81; ++f) steps.push_back(Dec(f));
  steps.push_back(Dec(-1));
  h.Run(steps);
  EXPECT_TRUE(jb->ListsConsistent());
}

}  // namespace
}  // namespace KovraRTC
