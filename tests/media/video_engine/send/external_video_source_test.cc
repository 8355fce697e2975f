// Outside video sources: the crop window, every pixel format against
// ffmpeg's own crop and format conversion, the extended mode, the time
// stamps on a simulated clock and the raw-frame observer.
#include "media/video_engine/send/external_video_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_engine/video_engine.h"
#include "media/video_processing/video_types.h"
#include "tests/media/base/system/trace/trace_test_util.h"

namespace kovra {
namespace media {
namespace {

using KovraRTC::I420VideoFrame;

// Keeps every frame the pipeline hands over as tight I420 planes.
class RecordingDestination : public ExternalFrameDestination {
 public:
  // Owns copies of the planes, so a test can still check a picture after the pipeline has gone on
  // to the next one. For a 320 x 180 window, y holds 57600 bytes and u and v hold 14400 each.
  struct Frame {
    int width, height;
    std::vector<uint8_t> y, u, v;
    int64_t renderTimeMs;
    uint32_t timestamp;
  };
  // Answers from the two members below, which tests change to steer the crop window. Because it
  // returns true even for a zero size, a zero makes the pipeline refuse the picture instead of
  // falling back to its default size.
  bool EncoderSize(int* width, int* height) override {
    *width = encoderWidth;
    *height = encoderHeight;
    return true;
  }
  // Halving the size for chroma loses nothing here, because the crop windows have even widths and
  // heights.
  void DeliverExternalFrame(I420VideoFrame* frame) override {
    Frame f{frame->width(), frame->height(), {}, {}, {}, frame->render_time_ms(), frame->timestamp()};
    Copy(*frame, KovraRTC::kYPlane, f.width, f.height, &f.y);
    Copy(*frame, KovraRTC::kUPlane, f.width / 2, f.height / 2, &f.u);
    Copy(*frame, KovraRTC::kVPlane, f.width / 2, f.height / 2, &f.v);
    frames.push_back(std::move(f));
  }
  // Goes row by row because the stride may be larger than w; the padding at the end of a row must
  // not get into the comparison with ffmpeg's tightly packed output. It appends, so out has to
  // start empty.
  static void Copy(const I420VideoFrame& frame, KovraRTC::PlaneType plane, int w, int h,
                   std::vector<uint8_t>* out) {
    const uint8_t* p = frame.buffer(plane);
    const int stride = frame.stride(plane);
    for (int row = 0; row < h; ++row) out->insert(out->end(), p + row * stride, p + row * stride + w);
  }
  // A 16:9 size by default: a 320 x 240 picture without margins is then cropped to 320 x 180,
  // starting 30 rows down.
  int encoderWidth = 160;
  int encoderHeight = 90;
  std::vector<Frame> frames;
};

// A file that can't be opened gives an empty vector, not an error, so callers check the size
// before they compare contents.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Peak signal-to-noise ratio in dB for 8-bit samples. If all samples are off by one, the mean
// square error is 1 and the result is about 48.1; off by two gives about 42.1. Empty or unequally
// sized planes give -1, which fails any "greater than" check, and identical planes give 99 because
// the formula would divide by zero.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

// Gives a test its own pipeline, not the shared Instance(), so a source, clock or destination set
// here can't reach other tests. The helpers that make pictures need an ffmpeg that the shell can
// find.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal. On failure dir_ stays empty and the assertion keeps the test body from running.
    char name[] = "/tmp/kovra_pipeline_XXXXXX";
    dir_ = mkdtemp(name) != nullptr ? name : "";
    ASSERT_FALSE(dir_.empty());
    pipeline_.SetDestination(&sink_);
    pipeline_.SetClock(&clock_);
  }
  void TearDown() override {
    // sink_ is declared after pipeline_ and so is destroyed before it; detaching it first leaves
    // the pipeline no pointer to a dead destination.
    pipeline_.SetDestination(static_cast<ExternalFrameDestination*>(nullptr));
    std::error_code ec;
    // With an error code argument remove_all reports a failure through ec instead of throwing, so
    // a failed cleanup doesn't fail the test.
    std::filesystem::remove_all(dir_, ec);
  }
  // True when the shell exits with 0; a missing ffmpeg gives false as well. The command is not
  // quoted, so paths put into it must be free of spaces, as those under dir_ are. ffmpeg's own
  // messages are dropped, which is why some callers print the command on failure.
  bool Run(const std::string& command) { return system((command + " 2>/dev/null").c_str()) == 0; }
  // One testsrc2 picture in ffmpeg's pixel format.
  std::vector<uint8_t> Source(const std::string& pixFmt, int w, int h) {
    // The pixel format is part of the name, so pictures in different formats don't overwrite one
    // another.
    const std::string path = dir_ + "/src_" + pixFmt + ".raw";
    if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
             std::to_string(h) + " -frames:v 1 -pix_fmt " + pixFmt + " -f rawvideo " + path))
      return {};
    return ReadAll(path);
  }
  // ffmpeg's crop of a raw picture, turned into tight yuv420p.
  std::vector<uint8_t> Reference(const std::vector<uint8_t>& picture, const std::string& pixFmt, int w, int h,
                                 const PipelineManager::CropWindow& window) {
    // Both names are fixed, so a second call replaces the files of the first; the result is read
    // into memory before returning.
    const std::string in = dir_ + "/ref_in.raw";
    const std::string out = dir_ + "/ref_out.raw";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffmpeg opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()),
                                              static_cast<std::streamsize>(picture.size()));
    // ffmpeg's crop takes width, height, x, y in that order. The scaler flags ask for accurate,
    // reproducible rounding, which a byte-for-byte comparison depends on.
    if (!Run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + pixFmt + " -s " + std::to_string(w) + "x" +
             std::to_string(h) + " -i " + in + " -vf crop=" + std::to_string(window.width) + ":" +
             std::to_string(window.height) + ":" + std::to_string(window.x) + ":" + std::to_string(window.y) +
             ",format=yuv420p -sws_flags accurate_rnd+bitexact -f rawvideo " + out))
      return {};
    return ReadAll(out);
  }

  std::string dir_;
  PipelineManager pipeline_;
  RecordingDestination sink_;
  KovraRTC::SimulatedClock clock_{1700000000000};
};

TEST(PipelineCropTest, WindowTable) {
  // Picture size, the four margins, encoder size and format go in; ok and the window x, y, cw, ch
  // are expected out. For refused rows the window values are mere fillers.
  struct Case {
    int w, h, left, top, right, bottom, ew, eh, format;
    bool ok;
    int x, y, cw, ch;
  };
  // The fourth row, worked through: the margins leave 637 x 475. At 640:360 a width of 637 allows
  // a height of 358, and the width goes down to the even 636. Centring adds (475 - 358) / 2 = 58
  // to the top margin 5, and 63 becomes the even 62; the left margin 3 becomes 2. In the fifth row
  // the height is the limit: 99 x 55 at 16:9 gives 96 x 54.
  const std::vector<Case> cases = {
      // The window is centred in the area and keeps the encoder's aspect.
      {1280, 720, 0, 0, 0, 0, 640, 480, 1, true, 160, 0, 960, 720},
      {640, 480, 0, 0, 0, 0, 1280, 720, 1, true, 0, 60, 640, 360},
      {640, 480, 0, 0, 0, 0, 640, 480, 2, true, 0, 0, 640, 480},
      // Margins that leave an odd area: even sizes and offsets.
      {641, 481, 3, 5, 1, 1, 640, 360, 1, true, 2, 62, 636, 358},
      {101, 57, 1, 1, 1, 1, 16, 9, 7, true, 2, 0, 96, 54},
      // Format 5 keeps the margins' corner.
      {641, 481, 3, 5, 1, 1, 640, 360, 5, true, 3, 5, 636, 358},
      // Refused: negative margins, too small an area, no encoder size.
      {640, 480, -2, 0, 0, 0, 640, 360, 1, false, 0, 0, 0, 0},
      {640, 480, 0, 0, 0, -1, 640, 360, 1, false, 0, 0, 0, 0},
      {640, 480, 320, 0, 319, 0, 640, 360, 1, false, 0, 0, 0, 0},
      {640, 480, 0, 0, 700, 0, 640, 360, 1, false, 0, 0, 0, 0},
      {640, 480, 0, 479, 0, 0, 640, 360, 1, false, 0, 0, 0, 0},
      {640, 480, 0, 0, 0, 0, 0, 360, 1, false, 0, 0, 0, 0},
      {640, 480, 0, 0, 0, 0, 640, 0, 1, false, 0, 0, 0, 0},
      {0, 480, 0, 0, 0, 0, 640, 360, 1, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    PipelineManager::CropWindow window;
    const bool ok = PipelineManager::ComputeCrop(c.w, c.h, c.left, c.top, c.right, c.bottom, c.ew, c.eh,
                                                 c.format, &window);
    ASSERT_EQ(c.ok, ok) << c.w << "x" << c.h << " margins " << c.left << "," << c.top << "," << c.right << ","
                        << c.bottom << " encoder " << c.ew << "x" << c.eh;
    // A refused call promises nothing about the window, so its fields aren't looked at.
    if (!ok) continue;
    EXPECT_EQ(c.x, window.x) << c.w << "x" << c.h << " format " << c.format;
    EXPECT_EQ(c.y, window.y) << c.w << "x" << c.h << " format " << c.format;
    EXPECT_EQ(c.cw, window.width) << c.w << "x" << c.h;
    EXPECT_EQ(c.ch, window.height) << c.w << "x" << c.h;
    // In 4:2:0 one chroma sample covers two by two pixels, so an odd size would leave half a
    // sample at the edge.
    EXPECT_EQ(0, window.width % 2);
    EXPECT_EQ(0, window.height % 2);
    // Checks the right and bottom limits. There is no such check for left and top, because
    // rounding down to an even offset may put the corner one pixel inside the margin, as with left
    // 3 and x 2.
    EXPECT_LE(window.x + window.width, c.w - c.right);
    EXPECT_LE(window.y + window.height, c.h - c.bottom);
  }
}

// Three deliveries fail for three different reasons, and each must leave exactly one matching line
// in the trace.
TEST_F(PipelineTest, RefusedPicturesSayWhyAndDeliverNothing) {
  KovraRTC::testing_util::ScopedLevelFilter filter(KovraRTC::kTraceError);
  KovraRTC::Trace::CreateTrace();
  KovraRTC::testing_util::RecordingCallback recorder;
  ASSERT_EQ(0, KovraRTC::Trace::SetTraceCallback(&recorder));
  std::vector<uint8_t> picture(64 * 48 * 3 / 2, 128);
  pipeline_.Deliver(picture.data(), 64, 48, -4, 0, 0, 0, 0, 0, 1);
  // A left margin of 63 in a picture 64 wide leaves an area of 1 x 48, which is too narrow for an
  // even-sized window.
  pipeline_.Deliver(picture.data(), 64, 48, 0, 0, 63, 0, 0, 0, 1);
  sink_.encoderWidth = 0;
  pipeline_.Deliver(picture.data(), 64, 48, 0, 0, 0, 0, 0, 0, 1);
  // Flushed before counting, so that lines still waiting in the trace reach the recorder.
  KovraRTC::Trace::Flush();
  EXPECT_TRUE(sink_.frames.empty());
  EXPECT_EQ(1u, recorder.TextsWith("Invalid encoder size!").size());
  EXPECT_EQ(1u, recorder.TextsWith("Invalid picture: 64 x 48 with margins -4 0 0 0").size());
  EXPECT_EQ(1u, recorder.TextsWith("Invalid picture area: 1 x 48").size());
  // The recorder is a local object, so the trace has to let go of it before the test returns.
  // ReturnTrace then pairs with the CreateTrace above.
  KovraRTC::Trace::SetTraceCallback(nullptr);
  KovraRTC::Trace::ReturnTrace();
}

// The window comes from ComputeCrop for both sides, so this test checks the copying and colour
// conversion; the window's own arithmetic is covered by the table test.
TEST_F(PipelineTest, EveryFormatMatchesFfmpegsCropAndConversion) {
  const int w = 320, h = 240;
  // exact marks the layouts whose samples are merely rearranged, which must match byte for byte.
  // RGB input goes through colour arithmetic, where rounding may differ, so it is held to a PSNR
  // limit.
  struct Case {
    int format;
    const char* pixFmt;  // ffmpeg's name of the same byte layout
    bool exact;
  };
  // The RGB constants name a 32-bit little-endian word from its top byte down, while ffmpeg names
  // the bytes in memory order; hence Argb pairs with bgra and Bgra with argb. The last row expects
  // the number 9 to be read as plain I420.
  const std::vector<Case> cases = {
      {kVideoSourceI420, "yuv420p", true},   {kVideoSourceArgb, "bgra", false},
      {kVideoSourceNv21, "nv21", true},      {kVideoSourceAbgr, "rgba", false},
      {kVideoSourceArgbToo, "bgra", false},  {kVideoSourceBgra, "argb", false},
      {9, "yuv420p", true},
  };
  struct Margins {
    int left, top, right, bottom;
  };
  // At the default encoder size these give windows of 320 x 180 at (0, 30) and 296 x 166 at (10,
  // 36).
  const std::vector<Margins> margins = {{0, 0, 0, 0}, {10, 6, 14, 8}};

  // One ffmpeg run makes the sources, one more crops and converts them all.
  std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                     std::to_string(h);
  std::string crop = "ffmpeg -nostdin -v error -y";
  // Collected apart from the inputs, because ffmpeg applies options to the next file named: all
  // the inputs must be listed first, then the outputs with their own map and filter.
  std::string outputs;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Numbered by case and not by pixel format, since bgra and yuv420p occur twice.
    const std::string src = dir_ + "/src" + std::to_string(i) + ".raw";
    make += std::string(" -map 0 -frames:v 1 -pix_fmt ") + cases[i].pixFmt + " -f rawvideo " + src;
    crop += std::string(" -f rawvideo -pix_fmt ") + cases[i].pixFmt + " -s " + std::to_string(w) + "x" +
            std::to_string(h) + " -i " + src;
    for (size_t j = 0; j < margins.size(); ++j) {
      const Margins& m = margins[j];
      PipelineManager::CropWindow window;
      ASSERT_TRUE(PipelineManager::ComputeCrop(w, h, m.left, m.top, m.right, m.bottom, sink_.encoderWidth,
                                               sink_.encoderHeight, cases[i].format, &window));
      // "-map i:v" ties this output to the i-th input, so the order of inputs must stay that of
      // cases.
      outputs += " -map " + std::to_string(i) + ":v -vf crop=" + std::to_string(window.width) + ":" +
                 std::to_string(window.height) + ":" + std::to_string(window.x) + ":" + std::to_string(window.y) +
                 ",format=yuv420p -sws_flags accurate_rnd+bitexact -f rawvideo " + dir_ + "/ref" +
                 std::to_string(i) + "_" + std::to_string(j) + ".raw";
    }
  }
  ASSERT_TRUE(Run(make)) << make;
  ASSERT_TRUE(Run(crop + outputs)) << crop + outputs;

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::vector<uint8_t> picture = ReadAll(dir_ + "/src" + std::to_string(i) + ".raw");
    ASSERT_FALSE(picture.empty()) << c.pixFmt;
    for (size_t j = 0; j < margins.size(); ++j) {
      const Margins& m = margins[j];
      PipelineManager::CropWindow window;
      ASSERT_TRUE(PipelineManager::ComputeCrop(w, h, m.left, m.top, m.right, m.bottom, sink_.encoderWidth,
                                               sink_.encoderHeight, c.format, &window));
      // Cleared so that the count of one and frames[0] below belong to this delivery.
      sink_.frames.clear();
      pipeline_.Deliver(picture.data(), w, h, m.left, m.top, m.right, m.bottom, 0, 1000, c.format);
      ASSERT_EQ(1u, sink_.frames.size()) << c.format;
      const RecordingDestination::Frame& got = sink_.frames[0];
      ASSERT_EQ(window.width, got.width);
      ASSERT_EQ(window.height, got.height);
      const std::vector<uint8_t> ref = ReadAll(dir_ + "/ref" + std::to_string(i) + "_" + std::to_string(j) + ".raw");
      const size_t ySize = static_cast<size_t>(window.width) * window.height;
      ASSERT_EQ(ySize * 3 / 2, ref.size()) << c.pixFmt;
      // The reference file is Y, U, V without padding: U starts at ySize and V at ySize * 5 / 4.
      // For 320 x 180 that is 57600 and 72000, out of 86400 bytes.
      const std::vector<uint8_t> refY(ref.begin(), ref.begin() + static_cast<long>(ySize));
      const std::vector<uint8_t> refU(ref.begin() + static_cast<long>(ySize),
                                      ref.begin() + static_cast<long>(ySize + ySize / 4));
      const std::vector<uint8_t> refV(ref.begin() + static_cast<long>(ySize + ySize / 4), ref.end());
      if (c.exact) {
        EXPECT_EQ(refY, got.y) << "format " << c.format << " margins " << m.left;
        EXPECT_EQ(refU, got.u) << "format " << c.format << " margins " << m.left;
        EXPECT_EQ(refV, got.v) << "format " << c.format << " margins " << m.left;
      } else {
        // Puts the measured values into the test report, so a drift towards the limits can be seen
        // while the test still passes.
        RecordProperty("psnr_" + std::to_string(c.format) + "_" + std::to_string(j), std::to_string(Psnr(refY, got.y)) + "/" + std::to_string(Psnr(refU, got.u)) + "/" + std::to_string(Psnr(refV, got.v)));
        // 45 dB allows a mean square error of about 2.1 and 40 dB about 6.5. Chroma gets the
        // looser limit.
        EXPECT_GT(Psnr(refY, got.y), 45.0) << "format " << c.format << " margins " << m.left;
        EXPECT_GT(Psnr(refU, got.u), 40.0) << "format " << c.format << " margins " << m.left;
        EXPECT_GT(Psnr(refV, got.v), 40.0) << "format " << c.format << " margins " << m.left;
      }
    }
  }
}

// The input is built by hand from an I420 picture, so ffmpeg's crop of that same I420 picture can
// serve as the exact reference.
TEST_F(PipelineTest, RowInterleavedFormatKeepsTheMarginsCorner) {
  const int w = 320, h = 240;
  const std::vector<uint8_t> i420 = Source("yuv420p", w, h);
  ASSERT_EQ(static_cast<size_t>(w * h * 3 / 2), i420.size());
  // Y plane, then per chroma row a U row followed by a V row.
  std::vector<uint8_t> picture(i420.begin(), i420.begin() + w * h);
  const uint8_t* u = i420.data() + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  // A row is w / 2 = 160 bytes of U and then 160 of V, 120 times over; the total size equals that
  // of I420 and just the order differs.
  for (int row = 0; row < h / 2; ++row) {
    picture.insert(picture.end(), u + row * (w / 2), u + (row + 1) * (w / 2));
    picture.insert(picture.end(), v + row * (w / 2), v + (row + 1) * (w / 2));
  }
  // The area left is 288 x 228 and the window 288 x 162. Centred, it would start well below row 8,
  // so the checks on x and y tell the two placements apart. Even margins also start on a chroma
  // sample, so ffmpeg crops at exactly this corner.
  const int left = 12, top = 8, right = 20, bottom = 4;
  PipelineManager::CropWindow window;
  ASSERT_TRUE(PipelineManager::ComputeCrop(w, h, left, top, right, bottom, sink_.encoderWidth, sink_.encoderHeight,
                                           kVideoSourceRowInterleaved, &window));
  EXPECT_EQ(left, window.x);
  EXPECT_EQ(top, window.y);
  pipeline_.Deliver(picture.data(), w, h, left, top, right, bottom, 0, 1000, kVideoSourceRowInterleaved);
  ASSERT_EQ(1u, sink_.frames.size());
  const std::vector<uint8_t> ref = Reference(i420, "yuv420p", w, h, window);
  const size_t ySize = static_cast<size_t>(window.width) * window.height;
  ASSERT_EQ(ySize * 3 / 2, ref.size());
  EXPECT_EQ(std::vector<uint8_t>(ref.begin(), ref.begin() + static_cast<long>(ySize)), sink_.frames[0].y);
  EXPECT_EQ(std::vector<uint8_t>(ref.begin() + static_cast<long>(ySize), ref.begin() + static_cast<long>(ySize * 5 / 4)),
            sink_.frames[0].u);
  EXPECT_EQ(std::vector<uint8_t>(ref.begin() + static_cast<long>(ySize * 5 / 4), ref.end()), sink_.frames[0].v);
}

struct ProcessCall {
  int width, height, yStride, uStride, rotation;
  int64_t timestampMs;
};
// Global because the process callback is a plain function without a context argument. It outlives
// a test, so a test using it has to clear it first.
std::vector<ProcessCall> g_processCalls;

// Stands in for a source's process callback: it notes the geometry it is given and then changes
// the picture, so a test can see whether the change reaches the destination.
int RecordProcess(uint8_t* y, uint8_t*, uint8_t*, int yStride, int uStride, int width, int height, int rotation,
                  int64_t timestampMs) {
  g_processCalls.push_back({width, height, yStride, uStride, rotation, timestampMs});
  // The source may draw into the planes: a white first row.
  memset(y, 255, static_cast<size_t>(width));
  return 0;
}

TEST_F(PipelineTest, ExtendedModeHandsOverExactlyTheEncoderSize) {
  g_processCalls.clear();
  // The first members are left null on purpose: RegisterSource fills in deliver and context, as
  // the checks below show. Just the process callback comes from the source.
  VideoSource source{nullptr, nullptr, nullptr, &RecordProcess};
  pipeline_.RegisterSource(&source, true);
  EXPECT_EQ(&PipelineManager::DeliverEntry, source.deliver);
  EXPECT_EQ(&pipeline_, source.context);
  EXPECT_TRUE(pipeline_.extended());
  // The encoder is 4:3 and the picture 16:9, so the crop is 480 x 360 and must then be scaled down
  // to 160 x 120. The different sizes make a missing scaling step visible.
  sink_.encoderWidth = 160;
  sink_.encoderHeight = 120;
  std::vector<uint8_t> picture(640 * 360 * 3 / 2, 60);
  // Goes through the source's own function pointer and context, the way an outside source would
  // call.
  source.deliver(source.context, picture.data(), 640, 360, 0, 0, 0, 0, 90, 5000, 1);
  ASSERT_EQ(1u, sink_.frames.size());
  EXPECT_EQ(160, sink_.frames[0].width);
  EXPECT_EQ(120, sink_.frames[0].height);
  ASSERT_EQ(1u, g_processCalls.size());
  EXPECT_EQ(160, g_processCalls[0].width);
  EXPECT_EQ(120, g_processCalls[0].height);
  EXPECT_EQ(160, g_processCalls[0].yStride);
  EXPECT_EQ(80, g_processCalls[0].uStride);
  EXPECT_EQ(90, g_processCalls[0].rotation);
  EXPECT_EQ(5000, g_processCalls[0].timestampMs);
  // The white row drawn by the callback is in the delivered frame, so the callback ran before the
  // delivery and on the same planes.
  EXPECT_EQ(std::vector<uint8_t>(160, 255), std::vector<uint8_t>(sink_.frames[0].y.begin(), sink_.frames[0].y.begin() + 160));
  EXPECT_EQ(90, pipeline_.lastRotation());

  // The plain mode leaves the window as it is and calls nothing.
  pipeline_.RegisterSource(&source, false);
  EXPECT_FALSE(pipeline_.extended());
  source.deliver(source.context, picture.data(), 640, 360, 0, 0, 0, 0, 0, 5033, 1);
  ASSERT_EQ(2u, sink_.frames.size());
  EXPECT_EQ(480, sink_.frames[1].width);
  EXPECT_EQ(360, sink_.frames[1].height);
  // Still the one call from the extended delivery, although the source's process callback is still
  // set.
  EXPECT_EQ(1u, g_processCalls.size());
  // source is a local variable; unregistering it leaves the pipeline without a pointer to it.
  pipeline_.RegisterSource(nullptr, false);
  EXPECT_EQ(nullptr, pipeline_.source());
}

TEST_F(PipelineTest, FirstPictureIsStampedNowAndLaterOnesFollowTheSource) {
  std::vector<uint8_t> picture(64 * 36 * 3 / 2, 90);
  sink_.encoderWidth = 64;
  sink_.encoderHeight = 36;
  // Read before the first delivery; the simulated clock moves only when told to, so the comparison
  // can be exact.
  const int64_t now = clock_.TimeInMilliseconds();
  pipeline_.Deliver(picture.data(), 64, 36, 0, 0, 0, 0, 0, 20000, 1);
  // Half a second on the clock against 40 ms between the source's stamps: a second frame stamped
  // from the clock would be 500 ms late and not 40.
  clock_.AdvanceTimeMilliseconds(500);  // the clock no longer matters
  pipeline_.Deliver(picture.data(), 64, 36, 0, 0, 0, 0, 0, 20040, 1);
  ASSERT_EQ(2u, sink_.frames.size());
  EXPECT_EQ(now, sink_.frames[0].renderTimeMs);
  EXPECT_EQ(now + 40, sink_.frames[1].renderTimeMs);
  // The RTP video clock runs at 90 ticks per millisecond, so 40 ms are 3600 ticks. The product
  // exceeds 32 bits, and the cast keeps it modulo 2^32.
  EXPECT_EQ(static_cast<uint32_t>(90 * (now + 40)), sink_.frames[1].timestamp);
}

TEST_F(PipelineTest, NoDestinationNoWork) {
  pipeline_.SetDestination(static_cast<ExternalFrameDestination*>(nullptr));
  std::vector<uint8_t> picture(64 * 36 * 3 / 2, 90);
  pipeline_.Deliver(picture.data(), 64, 36, 0, 0, 0, 0, 0, 1, 1);
  // The static entry takes the pipeline as an untyped context; a null one must be ignored, not
  // followed.
  PipelineManager::DeliverEntry(nullptr, picture.data(), 64, 36, 0, 0, 0, 0, 0, 1, 1);
  EXPECT_TRUE(sink_.frames.empty());
}

// Its copies of ObservedFrame hold pointers into the original planes and not the pixels, so they
// may be followed only while the observed frame lives. keep is the answer it gives: false drops
// the frame.
class RecordingObserver : public IVideoFrameObserver {
 public:
  bool onCapturedFrame(ObservedFrame& frame) override {
    captured.push_back(frame);
    frame.y[0] = 7;  // in place
    return keep;
  }
  bool onFrameToRender(uint32_t uid, ObservedFrame& frame) override {
    rendered.push_back(frame);
    uids.push_back(uid);
    return keep;
  }
  bool keep = true;
  std::vector<ObservedFrame> captured, rendered;
  std::vector<uint32_t> uids;
};

TEST(FrameObserverTest, SeesTheFramesPlanesAndMayVetoThem) {
  I420VideoFrame frame;
  // The strides 80 and 40 differ from the plane widths 64 and 32, so a stride mixed up with a
  // width would show.
  ASSERT_EQ(0, frame.CreateEmptyFrame(64, 48, 80, 40, 40));
  memset(frame.buffer(KovraRTC::kYPlane), 16, static_cast<size_t>(frame.allocated_size(KovraRTC::kYPlane)));
  // Without an observer every frame goes on.
  EXPECT_EQ(0, registerVideoFrameObserver(nullptr));
  EXPECT_TRUE(ObserveCapturedFrame(&frame, 90));
  EXPECT_TRUE(ObserveFrameToRender(3, &frame, 0, 123));

  RecordingObserver observer;
  EXPECT_EQ(0, registerVideoFrameObserver(&observer));
  EXPECT_TRUE(ObserveCapturedFrame(&frame, 270));
  ASSERT_EQ(1u, observer.captured.size());
  const ObservedFrame& c = observer.captured[0];
  EXPECT_EQ(0, c.type);
  EXPECT_EQ(64, c.width);
  EXPECT_EQ(48, c.height);
  EXPECT_EQ(80, c.yStride);
  EXPECT_EQ(40, c.uStride);
  EXPECT_EQ(40, c.vStride);
  // Compares addresses, not contents: the observer must get the frame's own planes for its changes
  // to take effect.
  EXPECT_EQ(frame.buffer(KovraRTC::kYPlane), c.y);
  EXPECT_EQ(frame.buffer(KovraRTC::kUPlane), c.u);
  EXPECT_EQ(frame.buffer(KovraRTC::kVPlane), c.v);
  EXPECT_EQ(270, c.rotation);
  // The plane was filled with 16, so the 7 can only be the observer's write.
  EXPECT_EQ(7, frame.buffer(KovraRTC::kYPlane)[0]);

  EXPECT_TRUE(ObserveFrameToRender(42, &frame, 180, 555));
  ASSERT_EQ(1u, observer.rendered.size());
  EXPECT_EQ(42u, observer.uids[0]);
  EXPECT_EQ(180, observer.rendered[0].rotation);
  EXPECT_EQ(555, observer.rendered[0].renderTimeMs);

  observer.keep = false;
  EXPECT_FALSE(ObserveCapturedFrame(&frame, 0));
  EXPECT_FALSE(ObserveFrameToRender(42, &frame, 0, 0));
  // The registration is global and the observer local, so it must be removed before the test ends.
  // The next check passes although keep is still false, which shows that the observer is no longer
  // asked.
  EXPECT_EQ(0, registerVideoFrameObserver(nullptr));
  EXPECT_TRUE(ObserveCapturedFrame(&frame, 0));
}

TEST(FrameObserverTest, EngineAsksTheObserverBeforeEncoding) {
  KovraRTC::SimulatedClock clock(1000);
  VideoEngine engine(nullptr, nullptr, &clock);
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(32, 32, 32, 16, 16));
  RecordingObserver observer;
  registerVideoFrameObserver(&observer);
  observer.keep = false;
  EXPECT_FALSE(engine.ProcessVideoFrame(&frame));
  observer.keep = true;
  EXPECT_TRUE(engine.ProcessVideoFrame(&frame));
  // Both frames were seen, the refused one too: the veto comes from the observer's answer, not
  // from skipping the call.
  EXPECT_EQ(2u, observer.captured.size());
  registerVideoFrameObserver(nullptr);
}

TEST(PipelineEngineTest, TheEngineIsTheDestinationWhileItLives) {
  PipelineManager& pipeline = PipelineManager::Instance();
  std::vector<uint8_t> picture(64 * 36 * 3 / 2, 90);
  {
    KovraRTC::SimulatedClock clock(1000);
    // Constructing the engine is enough to make it the shared pipeline's destination; its
    // destruction at the end of this block must undo that.
    VideoEngine engine(nullptr, nullptr, &clock);
    int w = 0, h = 0;
    // Before init the engine has no send codec: the pipeline falls back to
    // 640 x 360 and delivers to the engine.
    EXPECT_FALSE(engine.SendCodecSize(&w, &h));
    pipeline.Deliver(picture.data(), 64, 36, 0, 0, 0, 0, 0, 1, 1);
  }
  // Gone: a recording destination set now is the only one left.
  RecordingDestination sink;
  pipeline.SetDestination(&sink);
  // Delivered after the engine is gone, so a pointer left over from it would be used here.
  pipeline.Deliver(picture.data(), 64, 36, 0, 0, 0, 0, 0, 2, 1);
  EXPECT_EQ(1u, sink.frames.size());
  // The shared pipeline outlives this test and sink doesn't, so sink must be detached before
  // returning.
  pipeline.SetDestination(static_cast<ExternalFrameDestination*>(nullptr));
  pipeline.Deliver(picture.data(), 64, 36, 0, 0, 0, 0, 0, 3, 1);
  EXPECT_EQ(1u, sink.frames.size());
}

// While a source is registered, the local source's rotation is that of the
// last delivered picture, in quarter turns; without one the camera's rule
// is back.
TEST(PipelineEngineTest, RegisteredSourceGivesTheLocalRotation) {
  PipelineManager& pipeline = PipelineManager::Instance();
  std::vector<uint8_t> picture(64 * 36 * 3 / 2, 90);
  KovraRTC::SimulatedClock clock(1000);
  VideoEngine engine(nullptr, nullptr, &clock);
  // Taken before a source is registered, so the last check can tell that the same rule is back.
  const int cameraRule = engine.SourceRotation();
  VideoSource source = {};
  registerVideoSource(&source);
  // Degrees are brought into one full turn before dividing by 90: -90 becomes 270 and gives 3, and
  // 450 becomes 90 and gives 1.
  const struct {
    int degrees, quarterTurns;
  } cases[] = {{0, 0}, {90, 1}, {180, 2}, {270, 3}, {-90, 3}, {450, 1}};
  for (const auto& c : cases) {
    // The rotation is taken from a delivery, so a picture has to go through before SourceRotation
    // can show the new value.
    pipeline.Deliver(picture.data(), 64, 36, 0, 0, 0, 0, c.degrees, 1, 1);
    EXPECT_EQ(c.quarterTurns, engine.SourceRotation()) << c.degrees;
  }
  registerVideoSource(nullptr);
  EXPECT_EQ(cameraRule, engine.SourceRotation());
}

}  // namespace
}  // namespace media
}  // namespace kovra
