// AVEncoder: ladder and low-stream sizes and rates, its streams through
// ffmpeg (trace_headers, decode, PSNR), SEI messages, resizing, and the
// private-mode loop with real per-user back-channel managers fed the
// datagrams a receiver sends, on a drivable clock.
#include "media/video_coding/codecs/h264/av_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding/codecs/h264/avc_decoder.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_transport/back_channel/back_channel_payloads.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "tests/media/video_coding/codecs/h264/parser/h264_test_util.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

namespace KovraRTC {
namespace {

using vp8test::EncodedFrame;

// Zeroes the whole struct first, so a field not set below reaches the encoder as 0. Start and
// maximum bitrate get the same value, and fps must fit in eight bits.
VideoCodec AvEncoderSettings(int w, int h, int kbps, int fps) {
  VideoCodec c;
  std::memset(&c, 0, sizeof(c));
  c.codecType = kVideoCodecH264;
  c.width = static_cast<uint16_t>(w);
  c.height = static_cast<uint16_t>(h);
  c.maxBitrate = static_cast<uint32_t>(kbps);
  c.startBitrate = static_cast<uint32_t>(kbps);
  c.maxFramerate = static_cast<uint8_t>(fps);
  c.qpMax = 51;
  return c;
}

// Reads up to n packed I420 pictures of ffmpeg's testsrc2 pattern. The result is shorter when the
// pipe ends early, which is why several tests check the size before they index it. The source rate
// of 15 only sets how much moves between two pictures; time stamps come from the callers.
std::vector<std::vector<uint8_t>> Pictures(int w, int h, int n) {
  vp8test::FramePipe pipe("-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                              ":rate=15",
                          w, h, n);
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> p;
  while (pipe.Next(&p)) out.push_back(p);
  return out;
}

// Switches the process-wide mode variables for one test and puts them back. Declare it before the
// encoder: it is then destroyed last, and the encoder lives its whole life in one mode.
class ModeGuard {
 public:
  explicit ModeGuard(bool private_mode) : saved_(g_tv_fec.load()), saved_app_(gApplicationMode.load()) {
    g_tv_fec = private_mode;
    gApplicationMode = 0;
    // The coding scheme is not saved. It is set to 0 at both ends, so a test that wants dual
    // stream must set it after the guard is constructed.
    BcManager::SetCodingScheme(0);
  }
  ~ModeGuard() {
    g_tv_fec = saved_;
    gApplicationMode = saved_app_;
    BcManager::SetCodingScheme(0);
  }

 private:
  bool saved_;
  int saved_app_;
};

// Recorder that also supplies the user string for the SEI message. The encoder gets a pointer into
// mm, not a copy, so mm has to stay unchanged while an Encode call runs. With mm empty the answer
// is 0 and the outputs are left untouched.
class SeiRecorder : public vp8test::EncodedRecorder {
 public:
  int32_t EncodeSEI(uint8_t** data, int* length) override {
    if (mm.empty()) return 0;
    *data = mm.data();
    *length = static_cast<int>(mm.size());
    return *length;
  }
  std::vector<uint8_t> mm;
};

// Keeps the resize requests in the order they arrive, as width and height, and ignores the other
// notifications.
class ResizeListener : public VideoQualityListener {
 public:
  void onLocalVideoQualityStat(int) override {}
  int onRequestVideoFrameResize(int w, int h) override {
    requests.push_back({w, h});
    return 0;
  }
  void onReportVideoFile() override {}
  void onParserStat(uint32_t, bool) override {}
  void onDecoderStat(uint32_t, bool, uint32_t, int, bool) override {}
  void onDecoderIn(uint32_t) override {}
  std::vector<std::pair<int, int>> requests;
};

// Each ladder step is about 0.707 of the one before on both sides, so two steps halve the picture:
// 640 to 452 to 320. The low stream of 640x360 is 0.45 of each side, 288x162, and 320x240 gives
// 144x108 by the same factor, but 1280x720 also stays at 288x162.
TEST(AvEncoderLadderTest, LadderAndLowStreamSizes) {
  struct Case {
    int w, h;
    std::vector<int> widths, heights;
    int low_w, low_h;
  } cases[] = {
      {640, 360, {640, 452, 320, 228, 160, 112}, {360, 254, 180, 128, 90, 62}, 288, 162},
      {1280, 720, {1280, 904, 640, 452, 320, 228, 160, 112}, {720, 508, 360, 254, 180, 128, 90, 62}, 288, 162},
      {320, 240, {320, 228, 160, 112, 80}, {240, 170, 120, 84, 60}, 144, 108},
      {360, 640, {360, 256, 180, 128, 92, 64}, {640, 454, 320, 226, 162, 112}, 0, 0},
  };
  for (const Case& c : cases) {
    int w[kAvcLadderSize], h[kAvcLadderSize];
    const int n = AVEncoder::BuildLadder(c.w, c.h, w, h);
    // Fatal on a mismatch, because the loop below indexes the expected vectors with n.
    ASSERT_EQ(n, static_cast<int>(c.widths.size())) << c.w << "x" << c.h;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(w[i], c.widths[i]) << c.w << " entry " << i;
      EXPECT_EQ(h[i], c.heights[i]) << c.w << " entry " << i;
    }
    // A low_w of 0 marks a case whose low-stream size is not checked, here the portrait one.
    if (c.low_w > 0) {
      int lw = 0, lh = 0;
      AVEncoder::LowStreamSize(c.w, c.h, &lw, &lh);
      EXPECT_EQ(lw, c.low_w);
      EXPECT_EQ(lh, c.low_h);
    }
  }
}

// The low stream's share is taken out of the total, not added to it: 500 x 0.117 is 58.5, cut to
// 58, and the main stream keeps 500 - 58 = 442. Stream index 0 is the main stream and 1 the low
// one.
TEST(AvEncoderLadderTest, LowStreamWeightAndBitrates) {
  ModeGuard mode(false);
  AVEncoder encoder;
  VideoCodec c = AvEncoderSettings(640, 360, 500, 15);
  ASSERT_EQ(encoder.InitEncode(&c, 1, 1200), 0);
  EXPECT_NEAR(encoder.low_weight(), 0.117, 0.001);
  EXPECT_EQ(encoder.low_bitrate(), 58);
  EXPECT_EQ(encoder.main_bitrate(), 442);
  EXPECT_EQ(encoder.stream_config(1).width, 288);
  EXPECT_EQ(encoder.stream_config(1).height, 162);
  EXPECT_EQ(encoder.ladder_entries(), 6);
  // Ladder bitrates: 200 x (fps/15)^0.6 x (area / 640x360)^0.75, maximum 3x.
  const config_t& m = encoder.stream_config(0);
  EXPECT_EQ(m.ladder_bitrate[0], 200);
  EXPECT_EQ(m.ladder_max_bitrate[0], 600);
  // Entry 2 is 320x180, a quarter of the reference area, and at 15 fps the frame-rate factor is 1.
  // That leaves 200 x 0.25^0.75 = 70.7, cut to 70.
  EXPECT_EQ(m.ladder_bitrate[2], static_cast<int>(200 * std::pow(0.25, 0.75)));
  EXPECT_EQ(encoder.InitEncode(nullptr, 1, 1200), -4);
  encoder.Release();
}

// Encodes a short clip, then checks it from three sides: the SEI messages in single frames, the
// slice headers of the joined stream, and the pictures ffmpeg decodes from it.
TEST(AvEncoderStreamTest, StandardModeStreamThroughFfmpeg) {
  ModeGuard mode(false);
  struct Case {
    int w, h, fps, frames;
  } cases[] = {{640, 360, 15, 15}, {1280, 720, 30, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    const auto pictures = Pictures(c.w, c.h, c.frames);
    ASSERT_EQ(static_cast<int>(pictures.size()), c.frames);
    SimulatedClock clock(1000000000000LL);
    AVEncoder encoder(&clock);
    SeiRecorder out;
    out.mm = {'m', 'm', '1'};
    VideoCodec settings = AvEncoderSettings(c.w, c.h, 1000, c.fps);
    ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
    encoder.RegisterEncodeCompleteCallback(&out);
    ASSERT_EQ(encoder.SetMaxVideoBitrate(2000, 1000), 0);
    I420VideoFrame frame;
    for (int i = 0; i < c.frames; ++i) {
      // RTP time stamps run at 90 kHz, so a frame is 6000 ticks at 15 fps and 3000 at 30 fps.
      vp8test::ToFrame(pictures[i], c.w, c.h, static_cast<uint32_t>(i * 90000 / c.fps), &frame);
      ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0) << i;
      // The encoder takes its time from this clock. One frame interval per picture makes the input
      // arrive at the rate given in the settings; otherwise all pictures would fall on the same
      // instant.
      clock.AdvanceTimeMicroseconds(1000000 / c.fps);
    }
    // Standard mode has to give one output per input. With the coding scheme at 0 there are no
    // low-stream frames either, so every recorded frame belongs to stream 0.
    ASSERT_EQ(static_cast<int>(out.frames.size()), c.frames);
    std::vector<uint8_t> all;
    for (const EncodedFrame& f : out.frames) {
      EXPECT_EQ(f.stream, 0);
      EXPECT_EQ(f.width, static_cast<uint32_t>(c.w));
      all.insert(all.end(), f.data.begin(), f.data.end());
    }
    EXPECT_EQ(out.frames[0].type, kKeyFrame);
    EXPECT_EQ(out.frames[1].type, kDeltaFrame);
    // SEI 100 (the mm string) on the I frame, 99 (the reference) on P frames.
    Parser_264 reader;
    uint8_t text[64];
    // The return value is the payload length, so the three bytes of mm come back as 3.
    EXPECT_EQ(reader.GetVideoSEI(text, sizeof(text), out.frames[0].data.data(),
                                 static_cast<int>(out.frames[0].data.size()), 100),
              3);
    EXPECT_EQ(std::memcmp(text, "mm1", 3), 0);
    uint8_t ref[8];
    // Frame 2 is used because its reference, frame 1, has a number other than 0, which a
    // zero-filled payload could not imitate. The payload is four bytes with the low byte first.
    ASSERT_EQ(reader.GetVideoSEI(ref, sizeof(ref), out.frames[2].data.data(),
                                 static_cast<int>(out.frames[2].data.size()), 99),
              4);
    EXPECT_EQ(ref[0] | ref[1] << 8, 1);  // frame 2 references frame 1

    h264test::TempDir dir;
    const std::string path = dir.path("s.h264");
    h264test::WriteFile(path, all);
    // Large pictures are coded in several slices (sliced threads): a frame
    // starts at macroblock 0. IDR slices only in frame 0.
    int frame_index = -1;
    int idr_slices = 0;
    for (const auto& b : h264test::TraceHeaders(path)) {
      if (b.kind != "Slice Header") continue;
      // The index starts at -1, so the first slice at macroblock 0 makes it 0. Further slices of
      // the same picture start at a later macroblock and do not count.
      if (b.fields.at("first_mb_in_slice")[0] == 0) ++frame_index;
      if (b.fields.at("nal_unit_type")[0] == 5) {
        EXPECT_EQ(frame_index, 0);
        ++idr_slices;
      }
    }
    // Not an exact count, since the one IDR picture may be split into several slices.
    EXPECT_GE(idr_slices, 1);
    EXPECT_EQ(frame_index + 1, c.frames);
    vp8test::FramePipe dec("-i " + path, c.w, c.h, c.frames);
    std::vector<uint8_t> pic;
    int n = 0;
    while (dec.Next(&pic)) {
      // Decoded picture n can be compared with input n because the stream leaves in input order,
      // without reordered pictures.
      EXPECT_GT(vp8test::Psnr(pictures[n], pic, c.w, c.h), 30.0) << n;
      ++n;
    }
    EXPECT_EQ(n, c.frames);
  }
}

// Standard RTP has no back channel: a forced key frame (a new remote user
// arrived) is the very next frame, and the stream goes on with deltas.
TEST(AvEncoderStreamTest, StandardModeForcedKeyFrameIsTheNextFrame) {
  ModeGuard mode(false);
  const int w = 640, h = 360, fps = 15;
  const auto pictures = Pictures(w, h, 8);
  SimulatedClock clock(1000000000000LL);
  AVEncoder encoder(&clock);
  SeiRecorder out;
  VideoCodec settings = AvEncoderSettings(w, h, 1000, fps);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
  encoder.RegisterEncodeCompleteCallback(&out);
  I420VideoFrame frame;
  for (int i = 0; i < 8; ++i) {
    // Called before picture 4 is encoded, so picture 4 itself must be the key frame. Picture 5
    // being a delta again shows that one call forces one key frame.
    if (i == 4) encoder.ForceQuickEncKeyFrame(true);
    vp8test::ToFrame(pictures[i], w, h, static_cast<uint32_t>(i * 90000 / fps), &frame);
    ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0) << i;
    clock.AdvanceTimeMicroseconds(1000000 / fps);
  }
  ASSERT_EQ(out.frames.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(out.frames[i].type, i == 0 || i == 4 ? kKeyFrame : kDeltaFrame) << i;
  }
}

// In standard RTP the stream has no periodic key frames: a receiver's intra
// request (a back-channel message to the shared manager) makes the next
// frame a key frame, once.
TEST(AvEncoderStreamTest, StandardModeIntraRequestMakesTheNextFrameAKeyFrame) {
  ModeGuard mode(false);
  BcManager* bc = BcManager::Instance();
  // The shared manager outlives each test. A request left over from an earlier one would force a
  // key frame here at the wrong place.
  bc->SetIntraRequestSend(0);
  const int w = 640, h = 360, fps = 15;
  const auto pictures = Pictures(w, h, 8);
  SimulatedClock clock(1000000000000LL);
  AVEncoder encoder(&clock);
  SeiRecorder out;
  VideoCodec settings = AvEncoderSettings(w, h, 1000, fps);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
  encoder.RegisterEncodeCompleteCallback(&out);
  I420VideoFrame frame;
  // Same layout as AvEncoderDatagram builds: two 0xAA bytes, message type 3, and a 16-bit payload
  // length of 0.
  const uint8_t intra_request[] = {0xAA, 0xAA, 0x03, 0x00, 0x00};
  for (int i = 0; i < 8; ++i) {
    if (i == 5) bc->OnIncomingMessage(intra_request, sizeof(intra_request));
    vp8test::ToFrame(pictures[i], w, h, static_cast<uint32_t>(i * 90000 / fps), &frame);
    ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0) << i;
    clock.AdvanceTimeMicroseconds(1000000 / fps);
  }
  ASSERT_EQ(out.frames.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out.frames[i].type, i == 0 || i == 5 ? kKeyFrame : kDeltaFrame) << i;
  // The encoder has used up the request. If it were still pending, the frames after picture 5
  // would be key frames too.
  EXPECT_EQ(bc->GetIntraRequestSend(), 0);
}

// Walks one step down the ladder and back up. The encoder only asks the listener for a new size;
// the change takes effect when a picture of that size comes in. Each width keeps its own SPS id,
// so a return to 640 finds id 0 again.
TEST(AvEncoderStreamTest, ResizeFollowsTheLadderAndKeepsSpsIds) {
  ModeGuard mode(false);
  SimulatedClock clock(1000000000000LL);
  AVEncoder encoder(&clock);
  vp8test::EncodedRecorder out;
  ResizeListener listener;
  VideoCodec settings = AvEncoderSettings(640, 360, 500, 15);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
  encoder.RegisterEncodeCompleteCallback(&out);
  encoder.SetListener(&listener);
  const auto big = Pictures(640, 360, 1);
  const auto small = Pictures(452, 254, 1);
  I420VideoFrame frame;
  vp8test::ToFrame(big[0], 640, 360, 0, &frame);
  ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  // A smaller step goes to the listener with the next ladder entry.
  encoder.notifyVideoFrameResize(1);
  ASSERT_EQ(listener.requests.size(), 1u);
  EXPECT_EQ(listener.requests[0], std::make_pair(452, 254));
  // The quality level is the index into the ladder: 0 is 640x360 and 1 is 452x254.
  EXPECT_EQ(encoder.quality_level(), 1);
  // A frame of the old size is dropped without error.
  clock.AdvanceTimeMilliseconds(100);
  const size_t before = out.frames.size();
  // The source needs time to follow a resize request, so pictures of the old size are still
  // expected. They return 0 and give no output.
  ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  EXPECT_EQ(out.frames.size(), before);
  // The new size reopens the encoder with its own SPS id.
  clock.AdvanceTimeMilliseconds(100);
  vp8test::ToFrame(small[0], 452, 254, 3000, &frame);
  ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  ASSERT_EQ(out.frames.size(), before + 1);
  EXPECT_EQ(out.frames.back().width, 452u);
  EXPECT_EQ(AVCEncoder_GetParameters(encoder.wrapper(0), kAvcGetSpsId), 1);
  // Back to the first size: its id comes back.
  encoder.notifyVideoFrameResize(2);
  // The argument gives the direction: 1 asked for the smaller entry above, 2 asks for the larger
  // one.
  ASSERT_EQ(listener.requests.size(), 2u);
  EXPECT_EQ(listener.requests[1], std::make_pair(640, 360));
  clock.AdvanceTimeMilliseconds(100);
  vp8test::ToFrame(big[0], 640, 360, 6000, &frame);
  ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  EXPECT_EQ(out.frames.back().width, 640u);
  EXPECT_EQ(AVCEncoder_GetParameters(encoder.wrapper(0), kAvcGetSpsId), 0);
}

TEST(AvEncoderStreamTest, LowStreamWithDualStreamOn) {
  ModeGuard mode(false);
  // Has to follow the guard, whose constructor sets the scheme back to 0.
  BcManager::SetCodingScheme(1);
  SimulatedClock clock(1000000000000LL);
  AVEncoder encoder(&clock);
  vp8test::EncodedRecorder out;
  VideoCodec settings = AvEncoderSettings(640, 360, 500, 15);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
  encoder.RegisterEncodeCompleteCallback(&out);
  const auto pictures = Pictures(640, 360, 15);
  I420VideoFrame frame;
  for (int i = 0; i < 15; ++i) {
    vp8test::ToFrame(pictures[i], 640, 360, static_cast<uint32_t>(i * 6000), &frame);
    ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
    clock.AdvanceTimeMicroseconds(1000000 / 15);
  }
  // The low stream is a complete H.264 stream of its own, so its units are gathered apart from the
  // main ones and decoded alone.
  std::vector<uint8_t> low;
  int low_frames = 0, main_frames = 0;
  for (const EncodedFrame& f : out.frames) {
    if (f.stream == 1) {
      EXPECT_EQ(f.width, 288u);
      EXPECT_EQ(f.height, 162u);
      low.insert(low.end(), f.data.begin(), f.data.end());
      ++low_frames;
    } else {
      ++main_frames;
    }
  }
  EXPECT_EQ(main_frames, 15);
  // 5 frames a second of the 15.
  EXPECT_GE(low_frames, 4);
  // The 15 pictures cover one second. At five low frames a second that makes 5, with one either
  // way for where the rate control starts counting.
  EXPECT_LE(low_frames, 6);
  h264test::TempDir dir;
  h264test::WriteFile(dir.path("low.h264"), low);
  bool sps_seen = false;
  for (const auto& b : h264test::TraceHeaders(dir.path("low.h264"))) {
    if (b.kind == "Sequence Parameter Set") {
      sps_seen = true;
      // The low stream uses an id well away from those of the main stream, which the resize test
      // sees as 0 and 1.
      EXPECT_EQ(b.fields.at("seq_parameter_set_id")[0], 21);
    }
  }
  EXPECT_TRUE(sps_seen);
  int status = -1;
  // One checksum per decoded picture, so the sizes match only if ffmpeg could decode each low
  // frame.
  EXPECT_EQ(static_cast<int>(h264test::FrameMd5(dir.path("low.h264"), &status).size()), low_frames);
  EXPECT_EQ(status, 0);
  BcManager::SetCodingScheme(0);
}

// Checks the return codes before set-up, after set-up without a callback, and with an empty
// picture. The missing set-up or callback gives -7, the bad picture -4, and the statistics call
// answers -1.
TEST(AvEncoderStreamTest, BadCalls) {
  ModeGuard mode(false);
  AVEncoder encoder;
  I420VideoFrame frame;
  EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr), -7);
  EXPECT_EQ(encoder.SetFrameRateToEncoder(10), -7);
  EXPECT_EQ(encoder.SetSendFecLevel(1), -7);
  EXPECT_EQ(encoder.SetFecMode(1, 100), -7);
  EXPECT_EQ(encoder.SetMaxVideoBitrate(100, 100), -7);
  EncoderStats stats;
  EXPECT_EQ(encoder.GetEncoderStatistics(&stats), -1);
  VideoCodec settings = AvEncoderSettings(320, 180, 300, 15);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
  EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr), -7);  // no callback
  vp8test::EncodedRecorder out;
  encoder.RegisterEncodeCompleteCallback(&out);
  EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr), -4);  // zero size
  EXPECT_EQ(encoder.SetFecMode(1, 1500), 0);
  EXPECT_EQ(encoder.GetEncoderStatistics(&stats), 0);
  // Refused pictures count as input once the encoder is set up: the call without a callback and
  // the one with zero size make 2. The Encode call before InitEncode is not counted.
  EXPECT_EQ(stats.framesIn, 2u);
}

// Wraps a payload as a back-channel message: two 0xAA bytes, the type, the length with its low
// byte first, then the payload. A payload of 300 bytes (0x012C) gives 0x2C and 0x01. The length
// field has 16 bits, so a payload must stay below 65536 bytes.
std::vector<uint8_t> AvEncoderDatagram(uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> d(5 + payload.size());
  d[0] = 0xAA;
  d[1] = 0xAA;
  d[2] = type;
  d[3] = static_cast<uint8_t>(payload.size());
  d[4] = static_cast<uint8_t>(payload.size() >> 8);
  for (size_t i = 0; i < payload.size(); ++i) d[5 + i] = payload[i];
  return d;
}

// One encoder in private mode with one receiver, user 7, whose messages the tests feed by hand. A
// test steps the clock and encodes with Step or StepDelivered, looks at what came out with
// Delivered and Last, and answers with Report or Feed.
class AvEncoderPrivateMode : public ::testing::Test {
 protected:
  static constexpr int kW = 320, kH = 180;
  AvEncoderPrivateMode() : mode_(true), clock_(1000000000000LL), user_(7, &clock_), encoder_(&clock_) {}
  void SetUp() override {
    VideoCodec c = AvEncoderSettings(kW, kH, 400, 15);
    ASSERT_EQ(encoder_.InitEncode(&c, 1, 1200), 0);
    encoder_.RegisterEncodeCompleteCallback(&out_);
    encoder_.RegisterBcManager(7, &user_);
    pictures_ = Pictures(kW, kH, 16);
    ASSERT_EQ(pictures_.size(), 16u);
  }
  // Moves the clock before encoding, so ms is the gap since the previous picture. The pictures
  // repeat after 16, while the time stamp goes on by 6000 per call whatever ms is.
  int32_t Step(int ms) {
    clock_.AdvanceTimeMilliseconds(ms);
    vp8test::ToFrame(pictures_[n_ % pictures_.size()], kW, kH, static_cast<uint32_t>(n_ * 6000), &frame_);
    ++n_;
    before_ = out_.frames.size();
    return encoder_.Encode(frame_, nullptr, nullptr);
  }
  size_t Delivered() const { return out_.frames.size() - before_; }
  // A delta frame may be skipped under buffer pressure, never two in a row.
  int32_t StepDelivered(int ms) {
    const size_t start = out_.frames.size();
    int32_t rc = Step(ms);
    // The second try is a new picture and another ms on the clock, so n_ can grow by two in one
    // call. An error is returned at once and not retried.
    if (rc == 0 && out_.frames.size() == start) rc = Step(ms);
    // The second Step moved before_. Setting it back lets Delivered count the output of both
    // tries.
    before_ = start;
    return rc;
  }
  // Needs at least one recorded frame, since back() on an empty vector is undefined.
  const EncodedFrame& Last() const { return out_.frames.back(); }
  void Feed(const std::vector<uint8_t>& d) {
    ASSERT_TRUE(user_.OnIncomingMessage(d.data(), static_cast<int>(d.size())));
  }
  // The entry at index i is about frame start + i: 1 means received and 0 lost. For example, start
  // 5 with {1, 0} acknowledges frame 5 and reports frame 6 missing.
  void Report(uint32_t start, const std::vector<uint8_t>& results) {
    Feed(AvEncoderDatagram(8, WriteGoodBadReport(start, results, {})));
  }

  // The order of the members matters. The mode is set before the manager and the encoder are built
  // and restored after both are gone, and the clock has to outlive the two objects that hold its
  // address.
  ModeGuard mode_;
  SimulatedClock clock_;
  BcManager user_;
  AVEncoder encoder_;
  vp8test::EncodedRecorder out_;
  std::vector<std::vector<uint8_t>> pictures_;
  I420VideoFrame frame_;
  int n_ = 0;
  size_t before_ = 0;
};

TEST_F(AvEncoderPrivateMode, KeyFramesUntilAcknowledgedThenDeltas) {
  ASSERT_EQ(Step(0), 0);
  ASSERT_EQ(Delivered(), 1u);
  EXPECT_EQ(Last().type, kKeyFrame);
  const uint32_t first = Last().frame_number;
  // Inside the 320 ms window without an acknowledgement: nothing is sent.
  for (int i = 0; i < 4; ++i) {
    // Four steps of 67 ms reach 268 ms, still inside the window. The fifth, at 335 ms, is past it.
    EXPECT_EQ(Step(67), 0);
    EXPECT_EQ(Delivered(), 0u);
  }
  // After the window: the key frame again.
  EXPECT_EQ(Step(67), 0);
  ASSERT_EQ(Delivered(), 1u);
  EXPECT_EQ(Last().type, kKeyFrame);
  EXPECT_FALSE(encoder_.connected());
  const uint32_t second = Last().frame_number;
  // The repeated key frame takes a new number, and the pictures held back in between used none.
  EXPECT_EQ(second, first + 1);
  // The receiver acknowledges: delta frames at the connected rate follow.
  Report(first, {1, 1});
  EXPECT_EQ(StepDelivered(67), 0);
  ASSERT_EQ(Delivered(), 1u);
  EXPECT_EQ(Last().type, kDeltaFrame);
  EXPECT_TRUE(encoder_.connected());
  for (int i = 0; i < 5; ++i) {
    Report(Last().frame_number, {1});
    EXPECT_EQ(StepDelivered(67), 0);
    ASSERT_EQ(Delivered(), 1u);
    EXPECT_EQ(Last().type, kDeltaFrame);
  }
}

TEST_F(AvEncoderPrivateMode, LossAfterAcknowledgementRecoversFromTheAcknowledgedFrame) {
  Step(0);
  Report(Last().frame_number, {1});
  for (int i = 0; i < 4; ++i) {
    StepDelivered(67);
    ASSERT_EQ(Delivered(), 1u);
  }
  // frames holds the key frame and four deltas. The reports acknowledge the frames at 1 and 2 and
  // then mark those at 3 and 4 as lost, so the frame at 2 is the newest the receiver is known to
  // have.
  const uint32_t acked = out_.frames[2].frame_number;
  Report(out_.frames[1].frame_number, {1, 1});
  // The receiver lost the frames after the acknowledged one.
  Report(acked + 1, {0, 0});
  ASSERT_EQ(StepDelivered(67), 0);
  ASSERT_EQ(Delivered(), 1u);
  // A delta is enough, because the encoder can still predict from the acknowledged picture. A key
  // frame here would mean that it had given up that reference.
  EXPECT_EQ(Last().type, kDeltaFrame);
  // A receiver holding frames up to the acknowledged one decodes it: its
  // parser finds the reference the SEI names.
  AVDecoder decoder;
  BcManager decoder_bc(9);
  decoder.RegisterBcManager(&decoder_bc);
  vp8test::DecodedRecorder pictures;
  decoder.RegisterDecodeCompleteCallback(&pictures);
  VideoCodec c = AvEncoderSettings(kW, kH, 400, 15);
  ASSERT_EQ(decoder.InitDecode(&c, 1), 0);
  for (const EncodedFrame& f : out_.frames) {
    // Leaves out the lost frames but keeps the recovery frame, so the decoder gets those at 0, 1,
    // 2 and 5. The address comparison works because f is a reference into the vector; with a copy
    // it would never match.
    if (f.frame_number > acked && &f != &out_.frames.back()) continue;
    std::vector<uint8_t> bytes = f.data;
    EncodedImage image(bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()));
    image.completeFrame = true;
    CodecSpecificInfo info;
    std::memset(&info, 0, sizeof(info));
    info.codecType = kVideoCodecH264;
    info.codecSpecific.H264.frame_num = f.frame_number;
    EXPECT_EQ(decoder.Decode(image, false, nullptr, &info, 0), 0) << f.frame_number;
  }
}

TEST_F(AvEncoderPrivateMode, IntraRequestMakesAKeyFrame) {
  Step(0);
  // Without this acknowledgement the encoder would still be repeating key frames, and the one
  // expected below would prove nothing about the request.
  Report(Last().frame_number, {1});
  ASSERT_EQ(StepDelivered(67), 0);
  ASSERT_EQ(Last().type, kDeltaFrame);
  Feed({0xAA, 0xAA, 0x03, 0x00, 0x00});
  Report(Last().frame_number, {1});
  ASSERT_EQ(StepDelivered(67), 0);
  ASSERT_EQ(Delivered(), 1u);
  EXPECT_EQ(Last().type, kKeyFrame);
  EXPECT_EQ(user_.GetIntraRequestSend(), 0);
}

TEST_F(AvEncoderPrivateMode, NetworkReportSetsTheRate) {
  Step(0);
  Report(Last().frame_number, {1});
  ASSERT_EQ(StepDelivered(67), 0);
  NetworkReport report;
  report.bandwidth_kbps = 300;
  uint8_t payload[kNetworkReportSize];
  WriteNetworkReport(report, payload);
  Feed(AvEncoderDatagram(0x84, std::vector<uint8_t>(payload, payload + kNetworkReportSize)));
  Report(Last().frame_number, {1});
  ASSERT_EQ(StepDelivered(67), 0);
  EXPECT_GT(encoder_.main_bitrate(), 0);
  // The rate has to be the one the manager worked out from the report. It is compared with the
  // target, not with the 300 in the report, as the two need not be equal.
  EXPECT_EQ(encoder_.main_bitrate(), user_.GetTargetBitrate());
  EXPECT_FALSE(user_.GetBandwidthSendFlag());
  EncoderStats stats;
  ASSERT_EQ(encoder_.GetEncoderStatistics(&stats), 0);
  EXPECT_GE(stats.framesOut, 3u);
  // n_ also counts pictures that were skipped and tried again, so framesIn has to include input
  // that gave no output.
  EXPECT_EQ(stats.framesIn, static_cast<uint32_t>(n_));
}

// No manager is registered, so nobody can acknowledge or request anything. The same picture with
// the same time stamp is encoded twice, which leaves the 5.1 seconds on the clock as the only
// difference.
TEST(AvEncoderNoReceivers, KeyFrameAfterAPause) {
  ModeGuard mode(true);
  SimulatedClock clock(1000000000000LL);
  AVEncoder encoder(&clock);
  vp8test::EncodedRecorder out;
  VideoCodec c = AvEncoderSettings(160, 90, 200, 15);
  ASSERT_EQ(encoder.InitEncode(&c, 1, 1200), 0);
  encoder.RegisterEncodeCompleteCallback(&out);
  const auto pictures = Pictures(160, 90, 1);
  I420VideoFrame frame;
  vp8test::ToFrame(pictures[0], 160, 90, 0, &frame);
  ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  ASSERT_EQ(out.frames.size(), 1u);
  clock.AdvanceTimeMilliseconds(5100);
  ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  ASSERT_EQ(out.frames.size(), 2u);
  EXPECT_EQ(out.frames.back().type, kKeyFrame);
}

}  // namespace
}  // namespace KovraRTC
