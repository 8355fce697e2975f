// The VP8 encoder's configuration: refusals, threads, key-frame size,
// ladder, FEC settings, encode refusals and the private limits by size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/audio_file/audio_file_path.h"
#include "media/base/system/clock.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_frame_evaluation.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "tests/media/video_coding/codecs/encoder_thread_priority.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

namespace KovraRTC {
namespace vp8test {
namespace {

// Drives VP8EncoderImpl through its own methods with small synthetic pictures and checks return
// codes, derived settings and the frames that reach a recording callback. A test sets the global
// mode flag through ModeGuard, then prepares settings, calls InitEncode, registers a callback and
// encodes, and the order matters because several calls answer -7 before InitEncode has succeeded.
// Bad arguments answer -4 instead. Besides the mode flag, the tests share the coding scheme, the
// data directory, a back-channel manager and a counter, so they put these back, clear them first
// or compare differences.
class ModeGuard {
 public:
  // The old value is read in the initialiser list, before the body overwrites the flag.
  explicit ModeGuard(bool private_mode) : saved_(g_tv_fec.load()) { g_tv_fec = private_mode; }
  // Runs on every way out of the scope, including the early return of a failed ASSERT, so a
  // failing test does not pass its mode on to the next one.
  ~ModeGuard() { g_tv_fec = saved_; }

 private:
  bool saved_;
};

TEST(Vp8EncoderConfig, InitEncodeRefusals) {
  ModeGuard mode(false);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. The core count is
    // passed beside the settings because it is an argument of InitEncode and not a field of
    // VideoCodec.
    void (*change)(VideoCodec*, int*);
  } cases[] = {
      {"max below start", [](VideoCodec* c, int*) { c->maxBitrate = 500, c->startBitrate = 600; }},
      {"no frame rate", [](VideoCodec* c, int*) { c->maxFramerate = 0; }},
      {"no width", [](VideoCodec* c, int*) { c->width = 0; }},
      {"no height", [](VideoCodec* c, int*) { c->height = 0; }},
      {"no cores", [](VideoCodec*, int* cores) { *cores = 0; }},
      {"resilience 2", [](VideoCodec* c, int*) { c->codecSpecific.VP8.resilience = static_cast<VP8ResilienceMode>(2); }},
  };
  for (const Case& c : cases) {
    // Settings, core count and encoder are made anew for each case, so a refusal can only come
    // from that case's own change.
    VideoCodec codec = Vp8Settings(320, 180, 300, 600, 15);
    int cores = 1;
    c.change(&codec, &cores);
    VP8EncoderImpl encoder;
    EXPECT_EQ(-4, encoder.InitEncode(&codec, cores, 1200)) << c.what;
  }
  VP8EncoderImpl encoder;
  EXPECT_EQ(-4, encoder.InitEncode(nullptr, 1, 1200));
  // A libvpx refusal (quantiser beyond its scale) leaves it uninitialised.
  VideoCodec bad = Vp8Settings(320, 180, 300, 600, 15);
  // libvpx's quantiser scale ends at 63. The value gets past the encoder's own argument checks,
  // which is why the answer below is -7 and not -4.
  bad.qpMax = 200;
  EXPECT_EQ(-7, encoder.InitEncode(&bad, 1, 1200));
  I420VideoFrame frame;
  frame.CreateEmptyFrame(320, 180, 320, 160, 160);
  EXPECT_EQ(-7, encoder.Encode(frame, nullptr, nullptr));
}

TEST(Vp8EncoderConfig, FactoriesMakeWorkingCodecs) {
  ModeGuard mode(false);
  std::unique_ptr<VideoEncoder> encoder(VP8Encoder::Create());
  std::unique_ptr<VideoDecoder> decoder(VP8Decoder::Create());
  VideoCodec codec = Vp8Settings(160, 96, 100, 0, 15);
  ASSERT_EQ(0, encoder->InitEncode(&codec, 1, 1200));
  ASSERT_EQ(0, decoder->InitDecode(&codec, 1));
  EncodedRecorder encoded;
  DecodedRecorder decoded;
  encoder->RegisterEncodeCompleteCallback(&encoded);
  decoder->RegisterDecodeCompleteCallback(&decoded);
  I420VideoFrame frame;
  frame.CreateEmptyFrame(160, 96, 160, 80, 80);
  std::memset(frame.buffer(kYPlane), 90, 160 * 96);
  // 128 is neutral chroma, so the picture is a flat grey whose luma of 90 should survive coding
  // almost unchanged.
  std::memset(frame.buffer(kUPlane), 128, 80 * 48);
  std::memset(frame.buffer(kVPlane), 128, 80 * 48);
  ASSERT_EQ(0, encoder->Encode(frame, nullptr, nullptr));
  ASSERT_EQ(encoded.frames.size(), 1u);
  EncodedFrame& f = encoded.frames[0];
  EncodedImage image(f.data.data(), static_cast<uint32_t>(f.data.size()), static_cast<uint32_t>(f.data.size()));
  image.completeFrame = true;
  ASSERT_EQ(0, decoder->Decode(image, false, nullptr, nullptr, 0));
  ASSERT_EQ(decoded.pictures.size(), 1u);
  // Row 48, column 80: the middle of the 160 x 96 luma plane, stored without padding between rows.
  // VP8 is lossy, hence the tolerance of 2.
  EXPECT_NEAR(decoded.pictures[0][160 * 48 + 80], 90, 2);
  EXPECT_FALSE(decoder->GetIsHardware());
}

TEST(Vp8EncoderConfig, ThreadsAndKeyFrameSize) {
  ModeGuard mode(false);
  // The rows sit on both sides of the limits. With 8 cores, 1280 x 960 still gets 2 threads and
  // one more line gives 3; with 3 cores, 640 x 480 gets 1 and two more lines give 2. Two cores
  // stay at 1 thread even at 1920 x 1080.
  struct Case {
    int cores, width, height, threads;
  } cases[] = {{4, 1280, 720, 2}, {8, 1280, 960, 2}, {8, 1280, 961, 3}, {2, 1920, 1080, 1},
               {3, 640, 480, 1},  {3, 640, 482, 2}};
  for (const Case& c : cases) {
    VideoCodec codec = Vp8Settings(c.width, c.height, 300, 0, 30);
    VP8EncoderImpl encoder;
    ASSERT_EQ(0, encoder.InitEncode(&codec, c.cores, 1200));
    EXPECT_EQ(encoder.threads(), c.threads) << c.cores << " cores " << c.width << "x" << c.height;
  }
  // The expected values follow 30 percent per frame per second with a floor of 300: 30 fps gives
  // 900 and 15 fps gives 450, while 5 fps would give 150 and is raised to 300.
  struct KeyCase {
    int fps, percent;
  } keys[] = {{30, 900}, {5, 300}, {10, 300}, {15, 450}};
  for (const KeyCase& k : keys) {
    VideoCodec codec = Vp8Settings(160, 96, 100, 0, k.fps);
    VP8EncoderImpl encoder;
    ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
    EXPECT_EQ(encoder.max_key_frame_size(), k.percent) << k.fps;
  }
}

TEST(Vp8EncoderConfig, LadderInThePrivateMode) {
  ModeGuard mode(true);
  // Each level has about half the pixels of the one before: 640 x 360 is 230400, 452 x 254 is
  // 114808, 320 x 180 is 57600 and 226 x 128 is 28928. With the ladder off, level 0 still holds
  // the picture's own size and the other levels are zero.
  struct Case {
    int width, height, fps;
    uint32_t widths[4], heights[4];
  } cases[] = {
      {640, 360, 15, {640, 452, 320, 226}, {360, 254, 180, 128}},
      {1280, 720, 30, {1280, 0, 0, 0}, {720, 0, 0, 0}},
      {640, 360, 10, {640, 0, 0, 0}, {360, 0, 0, 0}},  // ladder off at 10 fps or less
  };
  for (const Case& c : cases) {
    VideoCodec codec = Vp8Settings(c.width, c.height, 300, 0, c.fps);
    VP8EncoderImpl encoder;
    ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
    const CodecContextExtension* ext = encoder.MainExtension();
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(ext->ladderWidths[l], c.widths[l]) << c.width << " level " << l;
      EXPECT_EQ(ext->ladderHeights[l], c.heights[l]) << c.width << " level " << l;
    }
    // The private mode starts at 12 fps and 128 kbit/s whatever the settings ask for; these cases
    // ask for 10, 15 or 30 fps and a bitrate of 300.
    EXPECT_EQ(ext->frameRate, 12.0);
    EXPECT_EQ(ext->reportCount, -1);
    EXPECT_EQ(encoder.target_send_rate(), 128);
  }
  // A frame rate above 60 is replaced by 15 up to 640 wide.
  VideoCodec codec = Vp8Settings(640, 360, 300, 0, 90);
  VP8EncoderImpl encoder;
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  EXPECT_EQ(encoder.codec().maxFramerate, 15);
}

// Keeps the resize requests in the order they arrive and counts the file reports; the remaining
// callbacks do nothing. The order matters because the tests look requests up by index.
class RecordingListener : public VideoQualityListener {
 public:
  void onLocalVideoQualityStat(int) override {}
  int onRequestVideoFrameResize(int width, int height) override {
    requests.push_back({width, height});
    return 0;
  }
  void onReportVideoFile() override { ++file_reports; }
  void onParserStat(uint32_t, bool) override {}
  void onDecoderStat(uint32_t, bool, uint32_t, int, bool) override {}
  void onDecoderIn(uint32_t) override {}
  std::vector<std::pair<int, int>> requests;
  int file_reports = 0;
};

TEST(Vp8EncoderConfig, ResizeRequestsWalkTheLadder) {
  ModeGuard mode(true);
  VideoCodec codec = Vp8Settings(640, 360, 300, 0, 15);
  VP8EncoderImpl encoder;
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  RecordingListener listener;
  EXPECT_EQ(-1, encoder.notifyVideoFrameResize(-1));  // no listener yet
  encoder.SetListener(&listener);
  // The ladder has four levels, so a step of 4 can never land on one and is refused without a
  // request.
  EXPECT_EQ(-1, encoder.notifyVideoFrameResize(4));
  // A step of zero succeeds but asks for nothing; only the two negative steps below show up in the
  // list.
  EXPECT_EQ(0, encoder.notifyVideoFrameResize(0));
  EXPECT_EQ(0, encoder.notifyVideoFrameResize(-1));
  // Two steps down. The earlier request for level 1 did not move the encoder, whose input is still
  // 640 x 360, so this counts from level 0 again and asks for level 2, 320 x 180, and not for
  // level 3.
  EXPECT_EQ(0, encoder.notifyVideoFrameResize(-5 + 3));
  ASSERT_EQ(listener.requests.size(), 2u);
  EXPECT_EQ(listener.requests[0], std::make_pair(452, 254));
  EXPECT_EQ(listener.requests[1], std::make_pair(320, 180));
  // Off at 1280 x 720: smaller asks for 0 x 0, larger for the size itself.
  VideoCodec big = Vp8Settings(1280, 720, 300, 0, 30);
  VP8EncoderImpl encoder2;
  ASSERT_EQ(0, encoder2.InitEncode(&big, 1, 1200));
  encoder2.SetListener(&listener);
  encoder2.notifyVideoFrameResize(-1);
  encoder2.notifyVideoFrameResize(2);
  // The listener is the one used above, so the second encoder's requests start at index 2.
  EXPECT_EQ(listener.requests[2], std::make_pair(0, 0));
  EXPECT_EQ(listener.requests[3], std::make_pair(1280, 720));
}

TEST(Vp8EncoderConfig, FecSettings) {
  ModeGuard mode(true);
  VP8EncoderImpl encoder;
  // Until InitEncode has succeeded, the three FEC and bitrate setters answer -7.
  EXPECT_EQ(-7, encoder.SetSendFecLevel(3));
  EXPECT_EQ(-7, encoder.SetFecMode(1, 1000));
  EXPECT_EQ(-7, encoder.SetMaxVideoBitrate(500, 300));
  VideoCodec codec = Vp8Settings(320, 180, 300, 0, 15);
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  EXPECT_EQ(0, encoder.SetSendFecLevel(3));
  EXPECT_EQ(encoder.main_target_bitrate(), 96u);  // 3 x 128 / 4
  // The limits belong to the lower band: an interval of 1001 gives 0.95 but exactly 1000 already
  // gives 0.90, and likewise at 500 and 200. The factor is worked out even though the FEC mode
  // passed below is 0.
  struct Case {
    int interval;
    double factor;
  } cases[] = {{1001, 0.95}, {1000, 0.90}, {501, 0.90}, {500, 0.87}, {201, 0.87}, {200, 0.78}};
  for (const Case& c : cases) {
    EXPECT_EQ(0, encoder.SetFecMode(0, c.interval));
    EXPECT_DOUBLE_EQ(encoder.fec_rate_factor(), c.factor) << c.interval;
  }
}

TEST(Vp8EncoderConfig, EncodeRefusals) {
  ModeGuard mode(false);
  VideoCodec codec = Vp8Settings(160, 96, 100, 0, 15);
  VP8EncoderImpl encoder;
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  I420VideoFrame frame;
  frame.CreateEmptyFrame(160, 96, 160, 80, 80);
  EXPECT_EQ(-7, encoder.Encode(frame, nullptr, nullptr));  // no callback
  EncodedRecorder recorder;
  encoder.RegisterEncodeCompleteCallback(&recorder);
  // A default-constructed frame has no planes. The callback is registered by now, so the -4 is
  // about the picture alone.
  I420VideoFrame empty;
  EXPECT_EQ(-4, encoder.Encode(empty, nullptr, nullptr));
  // Neither refusal spoils the encoder: the same frame that was turned away for want of a callback
  // is now encoded, and it is the only one delivered.
  EXPECT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  EXPECT_EQ(recorder.frames.size(), 1u);
}

TEST(Vp8EncoderConfig, LargerFramesGrowTheContextAndTheBuffer) {
  ModeGuard mode(false);
  const int w = 160, h = 96;
  // A bitrate this high for so small a picture leaves room for the very large frames needed
  // further down.
  VideoCodec codec = Vp8Settings(w, h, 4000, 0, 15);
  VP8EncoderImpl encoder;
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  EncodedRecorder recorder;
  encoder.RegisterEncodeCompleteCallback(&recorder);
  std::vector<uint8_t> packed;
  I420VideoFrame frame;
  {
    FramePipe small("-f lavfi -i testsrc2=size=160x96:rate=15", w, h, 2);
    for (int i = 0; small.Next(&packed); ++i) {
      // 6000 ticks are one frame at 15 fps on the 90 kHz clock.
      ToFrame(packed, w, h, i * 6000, &frame);
      ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
    }
  }
  // Noise at a larger size gives frames far beyond the first buffer.
  FramePipe big("-f lavfi -i testsrc2=size=320x192:rate=15,noise=alls=60:allf=t", 320, 192, 2);
  for (int i = 0; big.Next(&packed); ++i) {
    // Timestamps carry on after the two small frames, 2 x 6000 = 12000, so the stream keeps its
    // time line across the size change. InitEncode is not called again; Encode itself has to
    // notice the new size.
    ToFrame(packed, 320, 192, 12000 + i * 6000, &frame);
    ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  }
  ASSERT_EQ(recorder.frames.size(), 4u);
  EXPECT_EQ(recorder.frames[2].type, kKeyFrame);  // a size change starts with a key frame
  EXPECT_EQ(recorder.frames[2].width, 320u);
  // 160 x 96 x 3 / 2 = 23040 bytes, the raw I420 size of the pictures the encoder was set up for.
  // A smaller frame would not show that the output buffer can grow.
  EXPECT_GT(recorder.frames[2].data.size(), static_cast<size_t>(w * h * 3 / 2));
}

TEST(Vp8EncoderConfig, PrivateLimitsAndDenoisingBySize) {
  struct Case {
    int width, height;
    int buffer, optimal, worst;
    bool denoised;
  } cases[] = {{1280, 720, 300000, 150000, 67, false}, {640, 360, 300000, 150000, 67, false},
               {480, 270, 300000, 150000, 59, false},
               {320, 180, 200000, 120000, 51, true},   {224, 128, 200000, 120000, 51, true},
               {160, 90, 200000, 120000, 43, true}};
  for (const Case& c : cases) {
    // The limits depend on the area alone, so the table needs one row for each size of interest:
    // 480 x 270, for example, is 129600 pixels and gets a worst quantiser of 59.
    Vp8PrivateLimits lim = Vp8PrivateLimitsForArea(c.width * c.height);
    EXPECT_EQ(lim.buffer_bits, c.buffer) << c.width;
    EXPECT_EQ(lim.optimal_bits, c.optimal) << c.width;
    EXPECT_EQ(lim.worst_quantizer, c.worst) << c.width;
  }
  // Through the encoder, in both modes: small pictures are denoised (the
  // caller's picture changes), 640 x 360 is left as it is.
  for (bool private_mode : {false, true}) {
    ModeGuard mode(private_mode);
    // One size on each side of the denoising limit: 640 x 360 is left alone, 320 x 180 is
    // denoised.
    for (const Case& c : {cases[1], cases[3]}) {
      VideoCodec codec = Vp8Settings(c.width, c.height, 300, 0, 15);
      SimulatedClock clock(1000000000);  // still: unacknowledged frames stay skipped
      VP8EncoderImpl encoder(&clock);
      ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
      EncodedRecorder recorder;
      encoder.RegisterEncodeCompleteCallback(&recorder);
      const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
      FramePipe source("-f lavfi -i testsrc2=size=" + size + ":rate=15,noise=alls=20:allf=t",
                       c.width, c.height, 3);
      std::vector<uint8_t> packed;
      I420VideoFrame frame;
      int changed_frames = 0;
      for (int i = 0; source.Next(&packed); ++i) {
        ToFrame(packed, c.width, c.height, i * 6000, &frame);
        // The result is not asserted because in the private mode the first frame is refused on
        // purpose.
        encoder.Encode(frame, nullptr, nullptr);
        // Encode denoises in the caller's own planes, so comparing the frame with the source bytes
        // afterwards reveals it. A skipped frame comes back untouched, which is why the expected
        // count is that of the encoded frames.
        if (Packed(frame) != packed) ++changed_frames;
      }
      // The private mode skips its first frame (paused feedback), sends a
      // key frame and skips what follows until a receiver acknowledges it.
      const int encoded_frames = private_mode ? 1 : 3;
      EXPECT_EQ(changed_frames, c.denoised ? encoded_frames : 0) << size;
      EXPECT_EQ(encoder.main_bridge()->denoised_frames(), c.denoised ? encoded_frames : 0);
      if (private_mode) {
        EXPECT_EQ(encoder.main_bridge()->worst_quantizer(), c.worst);
        // The private mode's starting 128 kbit/s, not the 300 of the settings, is what reaches
        // libvpx.
        EXPECT_EQ(encoder.main_bridge()->applied_config().rc_target_bitrate, 128u);
      }
    }
  }
}

TEST(Vp8EncoderConfig, VideoFileOnlyFromTheDataDirectory) {
  ModeGuard mode(false);
  std::string dir = TempDir();
  ASSERT_EQ(0, SetAudioFileDataDirectory(dir));
  const int w = 160, h = 96;
  // A file of 2 frames of 176 x 112, centred into 160 x 96.
  const std::string name = dir + "/clip_176x112.yuv";
  // The size is part of the file name, since raw YUV has no header to carry it. Centring 176 x 112
  // in 160 x 96 drops 8 columns on each side and 8 rows at the top and bottom.
  ASSERT_EQ(0, std::system((Ffmpeg() + "-f lavfi -i testsrc2=size=176x112:rate=15 -frames:v 2 "
                            "-pix_fmt yuv420p -f rawvideo -y " + name).c_str()));
  VideoCodec codec = Vp8Settings(w, h, 100, 0, 15);
  VP8EncoderImpl encoder;
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  EncodedRecorder recorder;
  encoder.RegisterEncodeCompleteCallback(&recorder);
  RecordingListener listener;
  encoder.SetListener(&listener);

  // This name and the next carry the same size suffix as the real clip, so the form of the name is
  // not what gets them refused. The second begins with the data directory but climbs out of it
  // again.
  encoder.StartVideoFile("/etc/passwd_176x112.yuv");
  EXPECT_FALSE(encoder.video_file_enabled());
  encoder.StartVideoFile((dir + "/../etc_176x112.yuv").c_str());
  EXPECT_FALSE(encoder.video_file_enabled());
  encoder.StartVideoFile((dir + "/huge_8192x8192.yuv").c_str());
  EXPECT_FALSE(encoder.video_file_enabled());
  // A bare name is looked up in the data directory.
  encoder.StartVideoFile("clip_176x112.yuv");
  ASSERT_TRUE(encoder.video_file_enabled());

  I420VideoFrame frame;
  frame.CreateEmptyFrame(w, h, w, w / 2, w / 2);
  // Zero luma, so that a non-zero pixel after encoding can only have come from the file. The frame
  // is filled once and not again in the loop, because Encode writes the file's picture into it.
  std::memset(frame.buffer(kYPlane), 0, w * h);
  std::memset(frame.buffer(kUPlane), 0, w * h / 4);
  std::memset(frame.buffer(kVPlane), 0, w * h / 4);
  // Three frames from a file of two: the third runs into the end, which rewinds the file and makes
  // the single report expected below.
  for (int i = 0; i < 3; ++i) {
    frame.set_timestamp(i * 6000);
    ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  }
  // The file's content replaced the black picture; its end rewound once.
  EXPECT_NE(frame.buffer(kYPlane)[w * h / 2 + w / 2], 0);
  EXPECT_EQ(listener.file_reports, 1);
  encoder.StopVideoFile();
  EXPECT_FALSE(encoder.video_file_enabled());
  SetAudioFileDataDirectory("");
  RemoveDir(dir);
}

}  // namespace
}  // namespace vp8test
}  // namespace KovraRTC

namespace KovraRTC {
namespace vp8test {
namespace {

TEST(Vp8EncoderConfig, FrameLimiter) {
  ModeGuard mode(true);
  VideoCodec codec = Vp8Settings(320, 180, 300, 0, 15);
  SimulatedClock clock(1000000000);
  VP8EncoderImpl encoder(&clock);
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  CodecContextExtension* ext = encoder.MutableMainExtension();
  // 1000 / 15 is cut to 66 ms. A frame arriving less than half of that after the last one, 33 ms,
  // is dropped (true); one arriving later than the full 66 ms is kept; only between the two does
  // the history decide.
  ext->frameRate = 15;  // b = 66 ms
  const uint32_t t = 500000;
  // The history runs from the newest entry to older ones. Each entry holds a time in milliseconds
  // and the interval counted for that frame, and a zero time ends the list.
  ext->frameTimes[0][0] = t;
  ext->frameTimes[0][1] = 66;
  ext->frameTimes[1][0] = 0;
  ext->frameTimes[1][1] = 0;
  EXPECT_TRUE(encoder.limit_frames(t + 30));   // 30 < 33
  EXPECT_FALSE(encoder.limit_frames(t + 70));  // 70 > 66
  // 50 ms: the intervals of the last second decide. A short history keeps.
  EXPECT_FALSE(encoder.limit_frames(t + 50));
  // Fifteen frames of 66 ms inside the last second, and an older one: full.
  for (int i = 0; i < 16; ++i) {
    // Spacing of 62 ms keeps the entries inside the second that ends at t + 50: the last one
    // counted, at index 14, lies at t - 868, after the window's start at t - 950.
    ext->frameTimes[i][0] = t - i * 62;
    ext->frameTimes[i][1] = 66;
  }
  ext->frameTimes[15][0] = t - 2000;
  ext->frameTimes[16][0] = 0;
  ext->frameTimes[16][1] = 0;
  // The sum is 1056, above the limit of 1008, so the frame is dropped.
  EXPECT_TRUE(encoder.limit_frames(t + 50));  // 66 + 15 x 66 > 8 + 1000
  // Only ten of them: room for one more.
  ext->frameTimes[10][0] = t - 2000;
  // The scan stops at the first entry that is too old: those at 11 to 14 still lie inside the
  // second but no longer count. The sum falls to 726 and the frame is kept.
  EXPECT_FALSE(encoder.limit_frames(t + 50));  // 66 + 10 x 66 < 1008
}

TEST(Vp8EncoderConfig, StatisticsRestartAfterReading) {
  ModeGuard mode(false);
  VideoCodec codec = Vp8Settings(160, 96, 200, 0, 15);
  VP8EncoderImpl encoder;
  EncoderStats stats;
  EXPECT_EQ(-1, encoder.GetEncoderStatistics(&stats));
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  EncodedRecorder recorder;
  encoder.RegisterEncodeCompleteCallback(&recorder);
  FramePipe source("-f lavfi -i testsrc2=size=160x96:rate=15", 160, 96, 3);
  std::vector<uint8_t> packed;
  I420VideoFrame frame;
  for (int i = 0; source.Next(&packed); ++i) {
    ToFrame(packed, 160, 96, i * 6000, &frame);
    encoder.Encode(frame, nullptr, nullptr);
  }
  // The fill pattern makes it visible which fields the call writes; zeroed memory could not tell a
  // written zero from a field left alone.
  std::memset(&stats, 0xEE, sizeof(stats));
  ASSERT_EQ(0, encoder.GetEncoderStatistics(&stats));
  EXPECT_EQ(stats.framesIn, 3u);
  EXPECT_EQ(stats.framesOut, 3u);
  EXPECT_EQ(stats.avgTargetKbps, 200u);
  // Again without encoding: zeros, and the averages left as they were.
  std::memset(&stats, 0xEE, sizeof(stats));
  ASSERT_EQ(0, encoder.GetEncoderStatistics(&stats));
  EXPECT_EQ(stats.framesIn, 0u);
  EXPECT_EQ(stats.framesOut, 0u);
  EXPECT_EQ(stats.framesSkipped, 0u);
  // Nothing was encoded since the last reading, so there is nothing to average and the pattern is
  // still there.
  EXPECT_EQ(stats.avgQp, 0xEEEEEEEEu);
  EXPECT_EQ(stats.avgTargetKbps, 0xEEEEEEEEu);
  EXPECT_EQ(stats.avgMaxBandwidthKbps, 0xEEEEEEEEu);
}

TEST(Vp8EncoderConfig, LowStreamInTheRtpModeIsEncodedNotDelivered) {
  ModeGuard mode(false);
  BcManager::SetCodingScheme(1);
  VideoCodec codec = Vp8Settings(320, 180, 400, 0, 15);
  codec.lowStreamMaxBitrate = 90;
  VP8EncoderImpl encoder;
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  // The low stream's own target and a 90 kHz time base like its timestamps.
  EXPECT_EQ(encoder.low_target_bitrate(), 90u);
  EXPECT_EQ(encoder.low_config().g_timebase.den, 90000);
  // Half the main stream's width of 320.
  EXPECT_EQ(encoder.low_config().g_w, 160u);
  EncodedRecorder recorder;
  encoder.RegisterEncodeCompleteCallback(&recorder);
  // The counter outlives this test, so only its growth is checked.
  const uint64_t low_before = jtagCounterValue(2503);
  FramePipe source("-f lavfi -i testsrc2=size=320x180:rate=15", 320, 180, 3);
  std::vector<uint8_t> packed;
  I420VideoFrame frame;
  for (int i = 0; source.Next(&packed); ++i) {
    ToFrame(packed, 320, 180, i * 6000, &frame);
    ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  }
  EXPECT_EQ(jtagCounterValue(2503) - low_before, 3u);
  ASSERT_EQ(recorder.frames.size(), 3u);
  // The low stream was encoded three times as well, as the counter shows, yet only main-stream
  // frames reach the callback.
  for (const EncodedFrame& f : recorder.frames) EXPECT_EQ(f.stream, 0);
  BcManager::SetCodingScheme(0);
  // Without a low-stream maximum: a quarter of the start bitrate.
  codec.lowStreamMaxBitrate = 0;
  VP8EncoderImpl other;
  ASSERT_EQ(0, other.InitEncode(&codec, 1, 1200));
  // 400 / 4 = 100. The low stream's target is worked out even with the coding scheme back at 0.
  EXPECT_EQ(other.low_target_bitrate(), 100u);
}

}  // namespace
}  // namespace vp8test
}  // namespace KovraRTC

namespace KovraRTC {
namespace vp8test {
namespace {

// Moving pictures, so that the encoder has something to predict.
void MovingPicture(int index, int width, int height, uint32_t timestamp, I420VideoFrame* frame) {
  frame->CreateEmptyFrame(width, height, width, width / 2, width / 2);
  // A texture that moves 3 pixels left and 2 down with each index, which motion search can follow.
  // The row term goes negative near the top, and the cast keeps the low 8 bits, so the pattern
  // simply wraps.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      frame->buffer(kYPlane)[y * width + x] = static_cast<uint8_t>((x + 3 * index) ^ (y - 2 * index));
  std::memset(frame->buffer(kUPlane), 110, (width / 2) * (height / 2));
  std::memset(frame->buffer(kVPlane), 140, (width / 2) * (height / 2));
  frame->set_timestamp(timestamp);
}

// In standard RTP the stream has no periodic key frames: a receiver's intra
// request (a back-channel message to the shared manager) makes the next
// frame a key frame, once, as it does for H.264.
TEST(Vp8EncoderConfig, StandardModeIntraRequestMakesTheNextFrameAKeyFrame) {
  ModeGuard mode(false);
  BcManager* bc = BcManager::Instance();
  // The manager is shared by the whole process; a request left over from another test would turn
  // the wrong frame into a key frame.
  bc->SetIntraRequestSend(0);
  const int w = 320, h = 176, fps = 15;
  SimulatedClock clock(1000000000000LL);
  VP8EncoderImpl encoder(&clock);
  VideoCodec codec = Vp8Settings(w, h, 400, 600, fps);
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  EncodedRecorder out;
  encoder.RegisterEncodeCompleteCallback(&out);
  const uint8_t intra_request[] = {0xAA, 0xAA, 0x03, 0x00, 0x00};
  I420VideoFrame frame;
  for (int i = 0; i < 10; ++i) {
    if (i == 6) {
      // Delivered before frame 6 is encoded, so frame 6 itself must be the key frame and not frame
      // 7.
      bc->OnIncomingMessage(intra_request, sizeof(intra_request));
      ASSERT_GT(bc->GetIntraRequestSend(), 0);
    }
    MovingPicture(i, w, h, static_cast<uint32_t>(i * 90000 / fps), &frame);
    ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr)) << i;
    // The clock moves in step with the timestamps: 66666 microseconds against 6000 ticks.
    clock.AdvanceTimeMicroseconds(1000000 / fps);
  }
  std::vector<VideoFrameType> types;
  for (const EncodedFrame& f : out.frames)
    if (f.stream == 0) types.push_back(f.type);
  ASSERT_EQ(types.size(), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(types[i], i == 0 || i == 6 ? kKeyFrame : kDeltaFrame) << i;
  // The request was served: it does not make every later frame a key frame.
  EXPECT_EQ(bc->GetIntraRequestSend(), 0);
}

// libvpx's encoder workers (two threads at 1280 x 720 on 4 cores: one
// worker beside the encode thread) run at the encode thread's round-robin
// priority, not at the normal scheduling of the thread that set the encoder
// up, and that thread gets its own scheduling back. Where the process may
// not use real-time scheduling, everything stays as it was.
TEST(Vp8EncoderConfig, LibraryWorkersRunAtTheEncodeThreadsPriority) {
  ModeGuard mode(false);
  // Has to exist before InitEncode, because it judges the threads that are new since then.
  encodertest::EncoderThreadsCheck check;
  VideoCodec codec = Vp8Settings(1280, 720, 1000, 0, 30);
  VP8EncoderImpl encoder;
  ASSERT_EQ(0, encoder.InitEncode(&codec, 4, 1200));
  ASSERT_EQ(2, encoder.threads());
  // The count must be above zero, or the check would pass without having looked at a single
  // worker.
  EXPECT_GT(check.ExpectNewThreadsAtEncodePriority(), 0u);
}

}  // namespace
}  // namespace vp8test
}  // namespace KovraRTC
