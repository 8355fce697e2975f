/*
 * Feeds synthetic and recorded packets to a VideoReceiver on a simulated clock and checks what
 * reaches the decoder, the renderer and the back channel. With g_tv_fec set, IncomingPacket itself
 * carries a packet through to the decoder, so its return value already tells a failure. With it
 * clear, IncomingPacket only stores packets, and Decode or PumpFrame pulls finished frames out
 * later. Key-frame requests are read back from the datagrams that the fake sender recorded,
 * together with their send times. The settings and the sender are process-wide, so the common
 * fixture installs them before a test and puts them back afterwards.
 */
#include "media/video_coding/receiver/video_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "media/video_coding/video_coding_globals.h"
#include "tests/fakes/clock_advancing_events.h"
#include "tests/media/video_coding/receiver/packet_helpers.h"
#include "tests/media/video_coding/receiver/receive_test_support.h"
#include "tests/support/test_paths.h"

namespace KovraRTC {
namespace {

using test::RecordingBcManager;
using test::RecordingBcSender;
using test::RecordingDecoder;
using test::RecordingListener;

const uint32_t kUid = 4321;
const uint8_t kH264PayloadType = 107;
const uint8_t kGenericPayloadType = 96;

// A free function, so that its address can go to SetIntraRequestSender. It looks the manager up at
// each call and so holds no pointer of its own that could outlive a test.
int SendIntraThroughInstance(uint32_t uid) { return BcManager::Instance()->SendBcIntraMessage(uid); }

VideoCodec ReceiveCodec(VideoCodecType type, uint8_t payload_type, int width, int height) {
  VideoCodec codec;
  // Every field not set below reads as zero.
  memset(&codec, 0, sizeof(codec));
  codec.codecType = type;
  codec.payloadType = payload_type;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  return codec;
}

// Process-wide settings each test sets and restores.
class ReceiverTestBase : public ::testing::Test {
 protected:
  // The clock is the first member, as the event factory, the sender and the manager all take its
  // address. Members are built in order of declaration and destroyed in reverse, so the clock
  // outlives its three users.
  ReceiverTestBase() : clock_(100000000), events_(&clock_), sender_(&clock_), bc_(kUid, &clock_) {
    saved_packet_mode_ = g_tv_fec.load();
    saved_app_mode_ = gApplicationMode.load();
    BcManager::SetSender(&sender_);
    SetIntraRequestSender(&SendIntraThroughInstance);
  }
  // Runs before the members are destroyed, so the global sender pointer is cleared while sender_
  // still exists. gVideoRecording isn't saved at the start but simply goes back to false, which
  // covers a test that switched it on.
  ~ReceiverTestBase() override {
    g_tv_fec = saved_packet_mode_;
    gApplicationMode = saved_app_mode_;
    gVideoRecording = false;
    BcManager::SetSender(nullptr);
    SetIntraRequestSender(nullptr);
  }
  // Picks the key-frame requests out of all recorded datagrams by their first three bytes: 0xAA,
  // 0xAA and the message type. Entry i of times_ms belongs to entry i of datagrams, so the result
  // is in sending order. The size check comes first and keeps short datagrams from being read past
  // their end.
  std::vector<int64_t> IntraRequestTimes() const {
    std::vector<int64_t> times;
    for (size_t i = 0; i < sender_.datagrams.size(); ++i) {
      const std::vector<uint8_t>& d = sender_.datagrams[i];
      if (d.size() >= 3 && d[0] == 0xAA && d[1] == 0xAA && d[2] == kIntraRequest) times.push_back(sender_.times_ms[i]);
    }
    return times;
  }

  SimulatedClock clock_;
  ClockAdvancingEventFactory events_;
  RecordingBcSender sender_;
  RecordingBcManager bc_;
  bool saved_packet_mode_;
  int saved_app_mode_;
};

// The private packet mode with the x264 stream: frame 20 never arrives.
// (x264 counts frame_num modulo 16, so a loss earlier than 14 frames before
// the next key frame would see its frame_num come round again and look
// decodable to a reference check.)
const size_t kLostFrame = 20;

// One run of the private H.264 test. The frame interval sets how far the clock moves per frame,
// and so also how precisely a request can hit its deadline, because a request can only go out when
// a frame arrives.
struct PrivateCase {
  const char* name;
  bool marker;
  int live;
  int stream_type;
  int64_t frame_interval_ms;
  int64_t request_after_ms;  // -1: no request expected
};

class PrivateH264Test : public ReceiverTestBase, public ::testing::WithParamInterface<PrivateCase> {};

TEST_P(PrivateH264Test, MissingReferenceStopsDecodingAndAsksForAKeyFrameOnTime) {
  const PrivateCase& c = GetParam();
  g_tv_fec = true;
  gApplicationMode = c.live;
  const std::vector<std::vector<uint8_t>> units = test::SplitAccessUnits(
      test::ReadFile(std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/video_receive/testsrc2_640x360_baseline.h264"));
  ASSERT_EQ(45u, units.size());

  RecordingDecoder decoder;  // outlives the receiver, which releases it
  vcm::VideoReceiver receiver(kUid, &clock_, &events_);
  RecordingListener listener;
  ASSERT_EQ(0, receiver.InitializeReceiver());
  VideoCodec codec = ReceiveCodec(kVideoCodecH264, kH264PayloadType, 640, 360);
  ASSERT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
  ASSERT_EQ(0, receiver.RegisterExternalDecoder(&decoder, kH264PayloadType, false));
  receiver.SetListener(&listener);
  receiver.RegisterBcManager(&bc_);

  int64_t first_failure_ms = -1;
  std::vector<uint32_t> failed;
  for (size_t n = 0; n < units.size(); ++n) {
    // The lost frame is skipped, but the clock still moves on below, so the gap costs the same
    // time as a frame that arrived.
    if (n != kLostFrame) {
      // Every packet has sequence number 0 and frame type delta, the key frames included. The
      // header therefore shows neither the gap nor the key frame at 30; frame_num and the stream's
      // own bytes have to.
      KovraRtcVideoRTPHeader h = test::MakeHeader(0, static_cast<uint32_t>(6000 * n + 6000), true, c.marker,
                                                  kVideoFrameDelta, kRtpVideoH264);
      h.header.payloadType = kH264PayloadType;
      h.video.width = 640;
      h.video.height = 360;
      h.video.codecHeader.H264.frame_num = static_cast<uint32_t>(n);
      const int32_t ret = receiver.IncomingPacket(units[n].data(), static_cast<uint32_t>(units[n].size()), h,
                                                  c.stream_type);
      // In this mode a nonzero return means that this very frame was refused, so n can be noted
      // directly.
      if (ret != 0) {
        failed.push_back(static_cast<uint32_t>(n));
        // Minus one marks "no failure yet", so only the first refusal, that of frame 21, sets the
        // time from which the deadline counts.
        if (first_failure_ms < 0) first_failure_ms = clock_.TimeInMilliseconds();
      }
    }
    clock_.AdvanceTimeMilliseconds(c.frame_interval_ms);
  }
  // Pictures up to the lost frame, none after it until the key frame at 30.
  std::vector<uint32_t> decoded;
  // Undoes the timestamp formula above: 6000 x 30 + 6000 = 186000 gives back frame 30.
  for (const auto& call : decoder.calls) decoded.push_back((call.timestamp - 6000) / 6000);
  std::vector<uint32_t> expected_decoded;
  std::vector<uint32_t> expected_failed;
  // Frames 0 to 19 and 30 to 44 are decoded, 35 in all, and the nine from 21 to 29 fail. Frame 20
  // is in neither list because it was never handed in.
  for (uint32_t n = 0; n < 45; ++n) {
    if (n < kLostFrame || n >= 30) expected_decoded.push_back(n);
    if (n > kLostFrame && n < 30) expected_failed.push_back(n);
  }
  EXPECT_EQ(expected_decoded, decoded);
  EXPECT_EQ(expected_failed, failed);
  // Each refused frame leaves one parser drop with the listener and one result with the
  // back-channel manager, so both counts match the refusals.
  EXPECT_EQ(static_cast<int>(expected_failed.size()), listener.parser_drops);
  ASSERT_EQ(expected_failed.size(), bc_.results.size());
  EXPECT_EQ(std::make_pair(false, -1), bc_.results[0]);
  EXPECT_EQ(kUid, listener.last_uid);
  // The manager was registered after the decoder, and must still have been passed on to it.
  EXPECT_EQ(&bc_, static_cast<BcManager*>(decoder.bc_manager));

  // With 66 ms per frame, the frames after the first failure come 66, 132, 198, 264 and 330 ms
  // later, so the 301 ms limit is first met at 330 ms, by frame 26. With 251 ms per frame, the
  // 2001 ms limit is met at 8 x 251 = 2008 ms, by frame 29, the last one before the key frame. At
  // 66 ms per frame that limit would not be reached before frame 30.
  const std::vector<int64_t> requests = IntraRequestTimes();
  if (c.request_after_ms < 0) {
    EXPECT_TRUE(requests.empty());
  } else {
    ASSERT_FALSE(requests.empty());
    // The first frame arriving at or after the deadline asks.
    const int64_t deadline = first_failure_ms + c.request_after_ms;
    EXPECT_GE(requests[0], deadline);
    EXPECT_LT(requests[0], deadline + c.frame_interval_ms);
    // Later requests must keep the same distance from one another. With a single request the loop
    // has nothing to check.
    for (size_t i = 1; i < requests.size(); ++i) EXPECT_GE(requests[i] - requests[i - 1], c.request_after_ms);
    EXPECT_EQ(kUid, sender_.users[0]);
  }
}

// The last two cases differ from the first in one input each, the application mode or the stream
// type, so their silence can be put down to that input. The names become part of the test names,
// which is why they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateH264Test,
    ::testing::Values(PrivateCase{"marker_clear_301ms", false, 0, 0, 66, 301},
                      PrivateCase{"marker_set_2001ms", true, 0, 0, 251, 2001},
                      PrivateCase{"live_profile_never_asks", false, 1, 0, 66, -1},
                      PrivateCase{"low_stream_sends_nothing", false, 0, 1, 66, -1}),
    [](const ::testing::TestParamInfo<PrivateCase>& info) { return std::string(info.param.name); });

// A VP8 decoder that, like libvpx's, cannot see a lost reference itself:
// told of missing frames it marks its pictures damaged until a key frame.
class DamageTrackingDecoder : public RecordingDecoder {
 public:
  // Answers synchronously: the picture goes to the callback before Decode returns, so a callback
  // must be registered by then. The base class records the call first, which keeps decoder.calls
  // complete for damaged pictures too.
  int32_t Decode(const EncodedImage& image, bool missing, const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* info, int64_t render_time_ms) override {
    RecordingDecoder::Decode(image, missing, fragmentation, info, render_time_ms);
    if (missing) damaged = true;
    // Comes after the check for missing frames, so a key frame clears the damage even when it is
    // itself reported as following a gap.
    if (image.length > 0 && image.buffer[0] == kKey) damaged = false;
    I420VideoFrame picture;
    picture.CreateEmptyFrame(2, 2, 2, 1, 1);
    picture.set_timestamp(image.timeStamp);
    // Quality 2 is what makes the receiver hold a picture back, and 1 lets it through. The size of
    // 2 x 2 has no bearing on the test.
    picture.set_decodeQuality(damaged ? 2 : 1);
    callback->Decoded(kUid, picture);
    return 0;
  }
  // The first payload byte stands in for a real VP8 key-frame header. The test fills key frames
  // with this value and all others with 1.
  static constexpr uint8_t kKey = 0xEE;
  bool damaged = false;
};

// Notes the pictures in the order they are rendered. A picture that is held back leaves no entry,
// so comparing the whole list shows both omissions and wrong order.
class RenderedTimestamps : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(uint32_t, I420VideoFrame& frame) override {
    timestamps.push_back(frame.timestamp());
    return 0;
  }
  std::vector<uint32_t> timestamps;
};

// Private mode, VP8: frame 5 never arrives and frame 20 is the key frame the
// request brings. The frame after the gap reaches the decoder marked as
// missing its predecessor, the damaged pictures from 6 to 19 are not
// rendered, and 301 ms into them a key frame is asked for.
TEST_F(ReceiverTestBase, PrivateVp8GapHoldsDamagedPicturesBackAndAsksForAKeyFrame) {
  g_tv_fec = true;
  gApplicationMode = 0;
  const uint8_t kVp8PayloadType = 100;
  DamageTrackingDecoder decoder;  // outlives the receiver, which releases it
  vcm::VideoReceiver receiver(kUid, &clock_, &events_);
  RenderedTimestamps rendered;
  ASSERT_EQ(0, receiver.InitializeReceiver());
  VideoCodec codec = ReceiveCodec(kVideoCodecVP8, kVp8PayloadType, 640, 480);
  ASSERT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
  ASSERT_EQ(0, receiver.RegisterExternalDecoder(&decoder, kVp8PayloadType, false));
  ASSERT_EQ(0, receiver.RegisterReceiveCallback(&rendered));
  receiver.RegisterBcManager(&bc_);

  const int64_t start_ms = clock_.TimeInMilliseconds();
  std::vector<uint32_t> expected_rendered;
  for (uint32_t n = 0; n < 25; ++n) {
    if (n != 5) {
      // Sequence number and frame type are again the same for all packets. The gap shows only in
      // privateFrameNumber, which goes from 4 to 6.
      KovraRtcVideoRTPHeader h = test::MakeHeader(0, 3000 * n + 3000, true, true, kVideoFrameDelta, kRtpVideoVp8);
      h.header.payloadType = kVp8PayloadType;
      h.privateFrameNumber = n;
      uint8_t bytes[8];
      memset(bytes, n == 0 || n == 20 ? DamageTrackingDecoder::kKey : 1, sizeof(bytes));
      // Unlike the H.264 case, the frames after the gap are accepted with 0, because here the
      // damage is found from the decoded picture and not before decoding.
      EXPECT_EQ(0, receiver.IncomingPacket(bytes, sizeof(bytes), h, 0)) << n;
      if (n < 5 || n >= 20) expected_rendered.push_back(3000 * n + 3000);
    }
    clock_.AdvanceTimeMilliseconds(33);
  }
  ASSERT_EQ(24u, decoder.calls.size());
  // Call 5 is frame 6, as frame 5 never came. Only this first frame after the gap is marked; for
  // frames 7 to 19 the decoder has to remember the damage itself.
  for (size_t i = 0; i < decoder.calls.size(); ++i) EXPECT_EQ(i == 5, decoder.calls[i].missing) << i;
  EXPECT_EQ(expected_rendered, rendered.timestamps);
  const std::vector<int64_t> requests = IntraRequestTimes();
  ASSERT_FALSE(requests.empty());
  // Damage starts with frame 6 (at 6 x 33 ms); the first frame 301 ms later asks.
  EXPECT_GE(requests[0], start_ms + 6 * 33 + 301);
  // Frame 6 arrives at 198 ms, so the limit falls at 499 ms. The first frame at or after it is
  // frame 16, at 16 x 33 = 528 ms, which is inside the window that ends at 532 ms.
  EXPECT_LT(requests[0], start_ms + 6 * 33 + 301 + 33);
}

// Fixture for the path through the frame buffer, where packets are first gathered into frames. It
// uses I420, so payload bytes can be arbitrary and reach the decoder unparsed.
class StandardPathTest : public ReceiverTestBase {
 protected:
  // InitializeReceiver comes first, since a receiver answers VCM_UNINITIALIZED until then. The
  // false passed with the decoder means that it doesn't time its own rendering, so the receiver
  // waits for a frame's due time before decoding.
  void SetUp() override {
    g_tv_fec = false;
    gApplicationMode = 0;
    ASSERT_EQ(0, receiver_.InitializeReceiver());
    VideoCodec codec = ReceiveCodec(kVideoCodecI420, kGenericPayloadType, 160, 120);
    ASSERT_EQ(0, receiver_.RegisterReceiveCodec(&codec, 1, false));
    ASSERT_EQ(0, receiver_.RegisterExternalDecoder(&decoder_, kGenericPayloadType, false));
    receiver_.RegisterFrameTypeCallback(&frame_type_);
  }
  // Sends frame n as packets of 100 bytes, each filled with n, and returns the result of the last
  // packet delivered. The caller's sequence number runs on from frame to frame. A skipped packet
  // still uses up its number: starting at 10 with three packets and skip = 1, numbers 10 and 12
  // are delivered and the next frame starts at 13. The default of -1 matches no packet.
  int32_t SendFrame(uint32_t n, uint16_t* seq, int packets, FrameType type = kVideoFrameKey, int skip = -1) {
    int32_t last = 0;
    for (int p = 0; p < packets; ++p) {
      KovraRtcVideoRTPHeader h = test::MakeHeader((*seq)++, 3000 * n + 3000, p == 0, p == packets - 1, type);
      h.header.payloadType = kGenericPayloadType;
      uint8_t bytes[100];
      memset(bytes, static_cast<int>(n), sizeof(bytes));
      if (p != skip) last = receiver_.IncomingPacket(bytes, sizeof(bytes), h, 0);
    }
    return last;
  }
  class FrameTypeRecorder : public VCMFrameTypeCallback {
   public:
    // Accepts the request without noting it; the tests count key-frame requests from the sent
    // datagrams instead.
    int32_t RequestKeyFrame(uint32_t) override { return 0; }
    int32_t SliceLossIndicationRequest(uint64_t picture_id) override {
      slis.push_back(picture_id);
      return 0;
    }
    std::vector<uint64_t> slis;
  };

  RecordingDecoder decoder_;  // outlives the receiver, which releases it
  FrameTypeRecorder frame_type_;
  // Declared last and so destroyed first, while the decoder and the frame-type callback it points
  // to still exist.
  vcm::VideoReceiver receiver_{kUid, &clock_, &events_};
};

TEST_F(StandardPathTest, NeverInitialisedAnswersMinus7) {
  vcm::VideoReceiver fresh(1, &clock_, &events_);
  EXPECT_EQ(VCM_UNINITIALIZED, fresh.PumpFrame(10));
  EXPECT_EQ(VCM_UNINITIALIZED, fresh.Decode(10));
  // Once initialised, the receiver gets past the first check and answers with the next obstacle,
  // the lack of a codec.
  vcm::VideoReceiver no_codec(2, &clock_, &events_);
  no_codec.InitializeReceiver();
  EXPECT_EQ(VCM_NO_CODEC_REGISTERED, no_codec.Decode(10));
}

TEST_F(StandardPathTest, DecodesFramesInOrderWithRenderTimes) {
  uint16_t seq = 65530;  // across the sequence-number wrap
  for (uint32_t n = 0; n < 5; ++n) {
    // The numbers 65530 to 65535 cover frames 0 and 1, so frame 2 is the first after the wrap,
    // with 0, 1 and 2.
    ASSERT_EQ(0, SendFrame(n, &seq, 3));
    clock_.AdvanceTimeMilliseconds(33);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(0, receiver_.Decode(200));
  // The five frames are used up, so a sixth call finds none, even with 200 ms to wait.
  EXPECT_EQ(VCM_FRAME_NOT_READY, receiver_.Decode(200));
  ASSERT_EQ(5u, decoder_.calls.size());
  for (uint32_t n = 0; n < 5; ++n) {
    EXPECT_EQ(3000 * n + 3000, decoder_.calls[n].timestamp);
    // Three packets of 100 bytes each, joined into one frame.
    EXPECT_EQ(300u, decoder_.calls[n].bytes.size());
    EXPECT_FALSE(decoder_.calls[n].missing);
    if (n > 0) {
      // Equal render times are allowed; only going backwards is an error.
      EXPECT_GE(decoder_.calls[n].render_time_ms, decoder_.calls[n - 1].render_time_ms);
    }
  }
}

TEST_F(StandardPathTest, PumpWaitsForFramesDueLaterAndSleeps50Ms) {
  receiver_.SetMinimumPlayoutDelay(400);
  uint16_t seq = 1;
  ASSERT_EQ(0, SendFrame(0, &seq, 2));
  const int64_t before = clock_.TimeInMilliseconds();
  EXPECT_EQ(VCM_FRAME_NOT_READY, receiver_.PumpFrame(50));
  // The wait runs on the simulated clock, so it shows as exactly 50 ms and the test itself doesn't
  // sleep.
  EXPECT_EQ(before + 50, clock_.TimeInMilliseconds());
  EXPECT_TRUE(decoder_.calls.empty());
  // Together with the 50 ms already waited, 410 ms have now passed since the frame arrived, more
  // than the playout delay of 400 ms, so the next pump finds it due.
  clock_.AdvanceTimeMilliseconds(360);
  EXPECT_EQ(0, receiver_.PumpFrame(50));
  EXPECT_EQ(1u, decoder_.calls.size());
}

TEST_F(StandardPathTest, FlushRequestsAKeyFrameAndResetsTheDecoderAtTheNextPump) {
  uint16_t seq = 1;
  ASSERT_EQ(0, SendFrame(0, &seq, 2));
  // The frame has to be decoded first, as only then do further packets with its timestamp count as
  // belonging to the past.
  ASSERT_EQ(0, receiver_.Decode(10));
  // Packets of the decoded frame keep coming: the 301st flushes.
  int32_t last = 0;
  for (int i = 0; i < 301; ++i) {
    // Timestamp 3000 and sequence number 1 are those of frame 0, so none of these packets can
    // start a new frame.
    KovraRtcVideoRTPHeader h = test::MakeHeader(1, 3000, true, false, kVideoFrameKey);
    h.header.payloadType = kGenericPayloadType;
    uint8_t byte = 0;
    last = receiver_.IncomingPacket(&byte, 1, h, 0);
  }
  EXPECT_EQ(0, last);
  EXPECT_EQ(1u, IntraRequestTimes().size());
  // The flush happens while a packet is being taken in, but the decoder is left alone until the
  // pump runs. The reset therefore belongs to the decoding side, and a change that resets the
  // decoder at once would fail here.
  EXPECT_EQ(0, decoder_.resets);
  receiver_.PumpFrame(10);
  EXPECT_EQ(1, decoder_.resets);
}

// Two failures of the same kind, a given time apart. When the second one triggers a request, the
// receiver answers 0 in place of the decoder's error, hence the separate expected result.
struct DecodeFailureCase {
  const char* name;
  int32_t result;
  int64_t second_failure_after_ms;
  bool expect_request;
  int32_t expected_second_result;
};

class DecodeFailureTest : public StandardPathTest, public ::testing::WithParamInterface<DecodeFailureCase> {};

TEST_P(DecodeFailureTest, KeyFrameRequestTimetable) {
  const DecodeFailureCase& c = GetParam();
  uint16_t seq = 1;
  // The result stays in force for both calls, so neither frame decodes successfully and nothing in
  // between can restart the timing.
  decoder_.result = c.result;
  // Lets the decoder stamp each call with the simulated time, which is needed for the check of the
  // distance below.
  decoder_.clock = &clock_;
  // The decoder times its own rendering: no waits before decoding.
  // (Replacing the external decoder drops its receive codec too.)
  ASSERT_EQ(0, receiver_.RegisterExternalDecoder(&decoder_, kGenericPayloadType, true));
  VideoCodec codec = ReceiveCodec(kVideoCodecI420, kGenericPayloadType, 160, 120);
  ASSERT_EQ(0, receiver_.RegisterReceiveCodec(&codec, 1, false));
  ASSERT_EQ(0, SendFrame(0, &seq, 1));
  // The first failure is passed on as it is; it only starts the timing.
  EXPECT_EQ(c.result, receiver_.Decode(200));
  ASSERT_EQ(1u, decoder_.calls.size());
  clock_.AdvanceTimeMilliseconds(c.second_failure_after_ms);
  ASSERT_EQ(0, SendFrame(1, &seq, 1));
  EXPECT_EQ(c.expected_second_result, receiver_.Decode(200));
  ASSERT_EQ(2u, decoder_.calls.size());
  // Shows that decoding took no simulated time of its own. Otherwise the cases one millisecond
  // apart could land on the wrong side of the limit.
  EXPECT_EQ(c.second_failure_after_ms, decoder_.calls[1].at_ms - decoder_.calls[0].at_ms);
  EXPECT_EQ(c.expect_request ? 1u : 0u, IntraRequestTimes().size());
}

// The pairs sit on either side of each limit: a general error asks only after more than 2000 ms,
// and -40 after more than 300 ms. Exactly 2000 or 300 ms is still too early.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFailureTest,
    ::testing::Values(DecodeFailureCase{"other_error_at_2000ms", -1, 2000, false, -1},
                      DecodeFailureCase{"other_error_at_2001ms", -1, 2001, true, 0},
                      DecodeFailureCase{"bcm_uninit_at_300ms", -40, 300, false, -40},
                      DecodeFailureCase{"bcm_uninit_at_301ms", -40, 301, true, 0}),
    [](const ::testing::TestParamInfo<DecodeFailureCase>& info) { return std::string(info.param.name); });

// Both results are answered with a slice-loss indication, and Decode reports success. Neither
// leads to a key-frame request.
TEST_F(StandardPathTest, SliceLossForMinus12AndResult2) {
  uint16_t seq = 1;
  decoder_.result = -12;
  SendFrame(0, &seq, 1);
  EXPECT_EQ(0, receiver_.Decode(200));
  decoder_.result = 2;
  SendFrame(1, &seq, 1);
  EXPECT_EQ(0, receiver_.Decode(200));
  EXPECT_EQ((std::vector<uint64_t>{1, 1}), frame_type_.slis);
  EXPECT_TRUE(IntraRequestTimes().empty());
}

TEST_F(StandardPathTest, VideoRecordingHandsFramesOnWithoutDecoding) {
  // The fixture's destructor switches this off again, also when a check fails.
  gVideoRecording = true;
  uint16_t seq = 1;
  SendFrame(0, &seq, 1);
  EXPECT_EQ(0, receiver_.Decode(10));
  EXPECT_TRUE(decoder_.calls.empty());
}

// Runs as one sequence on one receiver, so each step builds on the mode left by the one before and
// the order can't be changed freely.
TEST_F(StandardPathTest, ProtectionAndRobustnessTables) {
  EXPECT_EQ(0, receiver_.SetVideoProtection(kProtectionNack, true));
  EXPECT_EQ(kNack, receiver_.receiver()->NackMode());
  EXPECT_EQ(0, receiver_.SetVideoProtection(kProtectionNack, false));
  EXPECT_EQ(kNoNack, receiver_.receiver()->NackMode());
  EXPECT_EQ(0, receiver_.SetVideoProtection(kProtectionKeyOnLoss, true));
  EXPECT_EQ(kWithErrors, receiver_.receiver()->DecodeErrorMode());
  EXPECT_EQ(0, receiver_.SetVideoProtection(kProtectionKeyOnLoss, false));
  // The call that just succeeded is now refused: key-on-loss can be switched off only while it is
  // on. The same holds for key-on-key-loss, which was never switched on here.
  EXPECT_EQ(VCM_PARAMETER_ERROR, receiver_.SetVideoProtection(kProtectionKeyOnLoss, false));
  EXPECT_EQ(VCM_PARAMETER_ERROR, receiver_.SetVideoProtection(kProtectionKeyOnKeyLoss, false));
  // The combined NACK and FEC setting has to turn NACK on again, which was off since the second
  // step.
  EXPECT_EQ(0, receiver_.SetVideoProtection(kProtectionNackFEC, true));
  EXPECT_EQ(kNack, receiver_.receiver()->NackMode());
  EXPECT_EQ(0, receiver_.SetVideoProtection(kProtectionPeriodicKeyFrames, true));

  EXPECT_EQ(VCM_PARAMETER_ERROR, receiver_.SetReceiverRobustnessMode(vcm::kDualDecoder, kNoErrors));
  EXPECT_EQ(VCM_NOT_IMPLEMENTED, receiver_.SetReceiverRobustnessMode(vcm::kSoftNack, kNoErrors));
  EXPECT_EQ(VCM_NOT_IMPLEMENTED, receiver_.SetReceiverRobustnessMode(vcm::kReferenceSelection, kNoErrors));
  EXPECT_EQ(0, receiver_.SetReceiverRobustnessMode(vcm::kHardNack, kSelectiveErrors));
  EXPECT_EQ(kNack, receiver_.receiver()->NackMode());
  EXPECT_EQ(kSelectiveErrors, receiver_.receiver()->DecodeErrorMode());
  // Undoes both parts of the hard NACK setting above, the NACK mode and the tolerance for errors.
  EXPECT_EQ(0, receiver_.SetReceiverRobustnessMode(vcm::kNone, kNoErrors));
  EXPECT_EQ(kNoNack, receiver_.receiver()->NackMode());
  EXPECT_EQ(kNoErrors, receiver_.receiver()->DecodeErrorMode());

  EXPECT_EQ(-1, receiver_.SetMinReceiverDelay(10001));
  EXPECT_EQ(0, receiver_.SetMinReceiverDelay(200));
  EXPECT_EQ(VCM_PARAMETER_ERROR, receiver_.RegisterReceiveCodec(nullptr, 1, false));
}

TEST_F(StandardPathTest, LowStreamKeyRequestSendsNothing) {
  uint16_t seq = 1;
  KovraRtcVideoRTPHeader h = test::MakeHeader(seq, 3000, true, true, kVideoFrameKey);
  h.header.payloadType = kGenericPayloadType;
  uint8_t byte = 0;
  // The last argument marks the packet as belonging to stream type 1. The receiver remembers it,
  // so the later key-frame request reports success but sends nothing.
  receiver_.IncomingPacket(&byte, 1, h, 1);
  EXPECT_EQ(0, receiver_.RequestKeyFrame());
  EXPECT_TRUE(IntraRequestTimes().empty());
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// NAL units of an access unit (without their start codes).
std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& au) {
  std::vector<std::pair<size_t, size_t>> bounds;  // payload start, start-code start
  // The bound keeps all three bytes of a start code inside the buffer. Without a start code no
  // bounds are found and the result is empty.
  for (size_t i = 0; i + 3 <= au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      // A zero just before the three bytes makes it a four-byte start code, and that zero must not
      // be counted to the unit before. For 00 00 00 01 67 AA 00 00 01 68 the codes start at 0 and
      // 6, the payloads at 4 and 9, which gives the units 67 AA and 68.
      const size_t code_start = (i > 0 && au[i - 1] == 0) ? i - 1 : i;
      bounds.emplace_back(i + 3, code_start);
      i += 2;
    }
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < bounds.size(); ++k) {
    const size_t end = k + 1 < bounds.size() ? bounds[k + 1].second : au.size();
    units.emplace_back(au.begin() + bounds[k].first, au.begin() + end);
  }
  return units;
}

// The live profile's pump over the x264 stream as RFC 6184 packets: single
// NAL unit packets, the parameter sets aggregated in a STAP-A, timestamps of
// 30 fps (without picture ids the jitter buffer trusts frames up to 1.33 s
// after a key frame, so a whole 30-frame group counts as continuous). A
// packet of frame 20 is lost: frame 20 never decodes, the frames after it
// fail their reference check (and are dropped without a key-frame request)
// until the key frame at 30.
TEST_F(ReceiverTestBase, LivePumpOverRfc6184PacketsOfTheX264Stream) {
  g_tv_fec = false;
  gApplicationMode = 1;
  const std::vector<std::vector<uint8_t>> units = test::SplitAccessUnits(
      test::ReadFile(std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/video_receive/testsrc2_640x360_baseline.h264"));
  ASSERT_EQ(45u, units.size());
  RecordingDecoder decoder;  // outlives the receiver, which releases it
  vcm::VideoReceiver receiver(kUid, &clock_, &events_);
  RecordingListener listener;
  ASSERT_EQ(0, receiver.InitializeReceiver());
  VideoCodec codec = ReceiveCodec(kVideoCodecH264, kH264PayloadType, 640, 360);
  ASSERT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
  ASSERT_EQ(0, receiver.RegisterExternalDecoder(&decoder, kH264PayloadType, true));
  receiver.SetListener(&listener);

  uint16_t seq = 40000;
  // What the decoder should receive for each frame: its NAL units in order, each behind a
  // four-byte start code, whatever form they had in the file or in the packets.
  std::vector<std::vector<uint8_t>> expected_bytes(units.size());
  int pump_failures = 0;
  for (size_t n = 0; n < units.size(); ++n) {
    const std::vector<std::vector<uint8_t>> nals = NalUnits(units[n]);
    // The low five bits of the first byte are the NAL unit type, and 5 is a slice of an IDR
    // picture, where decoding can start afresh.
    const bool key = std::any_of(nals.begin(), nals.end(), [](const std::vector<uint8_t>& u) {
      return !u.empty() && (u[0] & 0x1F) == 5;
    });
    // Packets: parameter sets (7, 8) go together in one STAP-A.
    struct Out {
      std::vector<uint8_t> payload;
      // 1 for an aggregation packet, 0 for a packet holding a single NAL unit.
      uint8_t packetization;
    };
    std::vector<Out> packets;
    // 24 is the NAL unit type of a STAP-A and serves as the packet's header byte.
    std::vector<uint8_t> stap = {24};
    for (const auto& u : nals) {
      const uint8_t type = u[0] & 0x1F;
      expected_bytes[n].insert(expected_bytes[n].end(), {0, 0, 0, 1});
      expected_bytes[n].insert(expected_bytes[n].end(), u.begin(), u.end());
      if (type == 7 || type == 8) {
        // In a STAP-A each unit follows its size as 16 bits, high byte first: 300 bytes are
        // written as 0x01 0x2C.
        stap.push_back(static_cast<uint8_t>(u.size() >> 8));
        stap.push_back(static_cast<uint8_t>(u.size()));
        stap.insert(stap.end(), u.begin(), u.end());
        // The packet goes out when the picture parameter set has been added, so the sequence
        // parameter set must come before it in the stream.
        if (type == 8) packets.push_back({stap, 1});
      } else {
        packets.push_back({u, 0});
      }
    }
    for (size_t p = 0; p < packets.size(); ++p) {
      // Only the second packet of frame 20 is dropped, so the frame is begun but never complete.
      // Its sequence number is still used up below, which is how the receiver can notice the gap.
      const bool lost = n == 20 && p == 1;
      KovraRtcVideoRTPHeader h =
          test::MakeHeader(seq++, static_cast<uint32_t>(3000 * n + 3000), true, p + 1 == packets.size(),
                           key ? kVideoFrameKey : kVideoFrameDelta, kRtpVideoH264, 10);
      h.header.payloadType = kH264PayloadType;
      h.video.codecHeader.H264.packetization_type = packets[p].packetization;
      h.video.codecHeader.H264.frame_num = static_cast<uint32_t>(n);
      if (!lost) {
        ASSERT_EQ(0, receiver.IncomingPacket(packets[p].payload.data(),
                                             static_cast<uint32_t>(packets[p].payload.size()), h, 0));
      }
    }
    clock_.AdvanceTimeMilliseconds(33);
    // Pumps until nothing is ready. An error doesn't end the loop, as frames after the refused one
    // may be waiting too.
    for (;;) {
      const int32_t r = receiver.PumpFrame(50);
      if (r == VCM_FRAME_NOT_READY) break;
      if (r < 0) ++pump_failures;
    }
  }
  // Gives frames still in the buffer more simulated time to come out. Failures here aren't
  // counted, so the nine expected below must all have happened in the main loop.
  for (int i = 0; i < 20; ++i) receiver.PumpFrame(50);

  std::vector<uint32_t> decoded;
  for (const auto& call : decoder.calls) {
    const uint32_t n = (call.timestamp - 3000) / 3000;
    decoded.push_back(n);
    // The frame buffer rebuilt the access unit: start codes, aggregation split.
    EXPECT_EQ(expected_bytes[n], call.bytes) << "frame " << n;
    EXPECT_EQ(kVideoCodecH264, call.codec);
  }
  std::vector<uint32_t> expected;
  for (uint32_t n = 0; n < 45; ++n)
    if (n < 20 || n >= 30) expected.push_back(n);
  EXPECT_EQ(expected, decoded);
  // Frames 21 to 29. Frame 20 isn't among them, because it never became complete enough to be
  // handed out and checked.
  EXPECT_EQ(9, pump_failures);
  EXPECT_EQ(9, listener.parser_drops);
  EXPECT_TRUE(IntraRequestTimes().empty());
}

}  // namespace
}  // namespace KovraRTC
