// The x264 wrapper: its streams through ffmpeg's decoder and trace_headers,
// the numbered parameters, the SPS id table, the frame gate, frame-rate
// control, forced intra pictures and recovery after a reported loss.
#include "media/video_coding/codecs/h264/avc_encoder_wrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "tests/media/video_coding/codecs/encoder_thread_priority.h"
#include "tests/media/video_coding/codecs/h264/parser/h264_test_util.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

namespace KovraRTC {
namespace {

using h264test::TempDir;
using h264test::TraceBlock;

std::vector<std::vector<uint8_t>> Testsrc(int w, int h, int n) {
  static std::map<std::string, std::vector<std::vector<uint8_t>>> cache;
  const std::string key = std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(n);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  vp8test::FramePipe pipe("-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                              std::to_string(h) + ":rate=15",
                          w, h, n);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> f;
  while (pipe.Next(&f)) frames.push_back(f);
  cache[key] = frames;
  return frames;
}

config_t MakeConfig(int w, int h, int app_mode, int kbps, float fps) {
  config_t c;
  std::memset(&c, 0, sizeof(c));
  c.application_mode = app_mode;
  c.frame_rate_control_mode = kAvcFrcOff;
  c.denoise = 1;
  c.bitrate = kbps;
  c.width = w;
  c.height = h;
  c.max_framerate = fps;
  c.min_framerate = fps * 0.6f;
  c.max_qp = 45;
  c.min_qp = 10;
  return c;
}

// Feeds packed frames 1000 / fps ms apart on a simulated clock.
class Feeder {
 public:
  Feeder(AVCEncoderHandle* h, int w, int h2, float fps)
      : handle_(h), w_(w), h_(h2), step_us_(static_cast<int64_t>(1e6 / fps)), clock_(1000000000) {
    AVCEncoder_SetClock(handle_, &clock_);
    out_.resize(static_cast<size_t>(w) * h2 * 3 / 2 + 4096);
  }
  // Encodes one picture; returns the unit (empty when gated or skipped).
  std::vector<uint8_t> Encode(const std::vector<uint8_t>& packed, int* rc = nullptr) {
    const int cw = (w_ + 1) / 2, ch = (h_ + 1) / 2;
    const uint8_t* planes[3] = {packed.data(), packed.data() + w_ * h_,
                                packed.data() + w_ * h_ + cw * ch};
    const int strides[3] = {w_, cw, cw};
    const int n = AVCEncoder_EncodeOneFrame(handle_, out_.data(), out_.size(), planes, strides);
    clock_.AdvanceTimeMicroseconds(step_us_);
    if (rc) *rc = n;
    if (n <= 0) return {};
    return std::vector<uint8_t>(out_.begin(), out_.begin() + n);
  }
  SimulatedClock& clock() { return clock_; }

 private:
  AVCEncoderHandle* handle_;
  int w_, h_;
  int64_t step_us_;
  SimulatedClock clock_;
  std::vector<uint8_t> out_;
};

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> all;
  for (const auto& u : units) all.insert(all.end(), u.begin(), u.end());
  return all;
}

// Slice-carrying NAL unit types of each access unit, from trace_headers.
std::vector<std::vector<long long>> NalTypesPerSlice(const std::string& path) {
  std::vector<std::vector<long long>> out;
  for (const TraceBlock& b : h264test::TraceHeaders(path)) {
    if (b.kind != "Slice Header") continue;
    auto it = b.fields.find("nal_unit_type");
    out.push_back(it == b.fields.end() ? std::vector<long long>{} : it->second);
  }
  return out;
}

std::vector<int> NalTypes(const std::vector<uint8_t>& unit) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      types.push_back(unit[i + 3] & 0x1f);
      i += 3;
    }
  }
  return types;
}

TEST(AvcEncoderWrapperTest, StreamDecodesWithFfmpegAndOnlyTheFirstFrameIsIdr) {
  for (int app : {kAvcAppMain, kAvcAppLowPrivate, kAvcAppLive}) {
    SCOPED_TRACE(app);
    const auto frames = Testsrc(320, 180, 30);
    ASSERT_EQ(frames.size(), 30u);
    config_t cfg = MakeConfig(320, 180, app, 400, 15);
    AVCEncoderHandle* h = nullptr;
    ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
    Feeder feed(h, 320, 180, 15);
    std::vector<std::vector<uint8_t>> units;
    std::vector<int> types;
    for (const auto& f : frames) {
      units.push_back(feed.Encode(f));
      ASSERT_FALSE(units.back().empty());
      types.push_back(AVCEncoder_GetParameters(h, kAvcGetFrameType));
    }
    EXPECT_EQ(types[0], 1);
    for (size_t i = 1; i < types.size(); ++i) EXPECT_EQ(types[i], 3) << i;
    EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetFrameNumber), 29);
    AVCEncoder_Release(h);

    TempDir dir;
    const std::string path = dir.path("s.h264");
    h264test::WriteFile(path, Join(units));
    const auto slices = NalTypesPerSlice(path);
    ASSERT_EQ(slices.size(), 30u);
    EXPECT_EQ(slices[0], std::vector<long long>{5});
    for (size_t i = 1; i < slices.size(); ++i) EXPECT_EQ(slices[i], std::vector<long long>{1});
    int status = -1;
    const auto md5 = h264test::FrameMd5(path, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(md5.size(), 30u);
  }
}

TEST(AvcEncoderWrapperTest, QualityAtOneMegabitAgainstFfmpegDecode) {
  const auto frames = Testsrc(640, 360, 15);
  config_t cfg = MakeConfig(640, 360, kAvcAppMain, 1000, 15);
  AVCEncoderHandle* h = nullptr;
  ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
  Feeder feed(h, 640, 360, 15);
  std::vector<std::vector<uint8_t>> units;
  for (const auto& f : frames) units.push_back(feed.Encode(f));
  AVCEncoder_Release(h);
  TempDir dir;
  const std::string path = dir.path("q.h264");
  h264test::WriteFile(path, Join(units));
  vp8test::FramePipe dec("-i " + path, 640, 360, 15);
  std::vector<uint8_t> pic;
  int n = 0;
  while (dec.Next(&pic)) {
    EXPECT_GT(vp8test::Psnr(frames[n], pic, 640, 360), 30.0) << n;
    ++n;
  }
  EXPECT_EQ(n, 15);
}

TEST(AvcEncoderWrapperTest, ForcedIntraIsAnIFrameWithParameterSetsAndRecoveryPoint) {
  const auto frames = Testsrc(320, 180, 12);
  config_t cfg = MakeConfig(320, 180, kAvcAppMain, 300, 15);
  AVCEncoderHandle* h = nullptr;
  ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
  Feeder feed(h, 320, 180, 15);
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < 12; ++i) {
    if (i == 6) {
      ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetForceIntra, 1, nullptr), 0);
    }
    units.push_back(feed.Encode(frames[i]));
    EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetFrameType), i == 0 ? 1 : i == 6 ? 2 : 3) << i;
  }
  AVCEncoder_Release(h);
  const std::vector<int> t = NalTypes(units[6]);
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(t[0], 7);
  EXPECT_EQ(t[1], 8);
  EXPECT_EQ(t[2], 6);
  EXPECT_EQ(t.back(), 5 - 4);  // a non-IDR slice

  // A receiver joining at the I frame decodes every picture from there.
  TempDir dir;
  const std::string tail = dir.path("tail.h264");
  h264test::WriteFile(tail, Join({units.begin() + 6, units.end()}));
  const auto blocks = h264test::TraceHeaders(tail);
  bool recovery = false;
  for (const TraceBlock& b : blocks) {
    if (b.kind == "Supplemental Enhancement Information" && b.fields.count("recovery_frame_cnt")) {
      recovery = true;
      EXPECT_EQ(b.fields.at("recovery_frame_cnt")[0], 0);
    }
  }
  EXPECT_TRUE(recovery);
  int status = -1;
  EXPECT_EQ(h264test::FrameMd5(tail, &status).size(), 6u);
  EXPECT_EQ(status, 0);
  // Same pictures as in the whole stream.
  const std::string whole = dir.path("whole.h264");
  h264test::WriteFile(whole, Join(units));
  const auto all = h264test::FrameMd5(whole, &status);
  const auto part = h264test::FrameMd5(tail, &status);
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 6, all.end()), part);
}

TEST(AvcEncoderWrapperTest, KeyIntervalGivesIFramesInNoIdrModesAndIdrInLiveMode) {
  const auto frames = Testsrc(160, 90, 13);
  for (int app : {kAvcAppLowPrivate, kAvcAppLive}) {
    config_t cfg = MakeConfig(160, 90, app, 100, 15);
    AVCEncoderHandle* h = nullptr;
    ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
    ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetKeyInterval, 6, nullptr), 0);
    Feeder feed(h, 160, 90, 15);
    for (int i = 0; i < 13; ++i) {
      feed.Encode(frames[i]);
      const int expected = i == 0 ? 1 : (i % 6 == 0 ? (app == kAvcAppLive ? 1 : 2) : 3);
      EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetFrameType), expected) << app << " frame " << i;
    }
    AVCEncoder_Release(h);
  }
}

TEST(AvcEncoderWrapperTest, ParameterTable) {
  config_t cfg = MakeConfig(160, 90, kAvcAppMain, 200, 15);
  AVCEncoderHandle* h = nullptr;
  ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
  AVCEncoderState s;
  struct StrengthCase {
    int value, index, stored;
  } strength[] = {{9, 6, 2}, {0, 1, 8}, {3, 3, 4}, {5, 5, 2}, {-4, 1, 8}};
  for (const auto& c : strength) {
    ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetFecStrength, c.value, nullptr), 0);
    AVCEncoder_GetState(h, &s);
    EXPECT_EQ(s.fec_strength_index, c.index) << c.value;
    EXPECT_EQ(s.fec_strength_value, c.stored) << c.value;
  }
  // Bitrate 0 keeps a floor of 1 for rate and buffer alike.
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetBitrate, 0, nullptr), 0);
  AVCEncoder_GetState(h, &s);
  EXPECT_GE(s.x264_bitrate, 1);
  EXPECT_EQ(s.vbv_max_rate, s.x264_bitrate);
  EXPECT_EQ(s.vbv_buffer, s.x264_bitrate);
  // The bitrate x264 gets is scaled by maximum / nominal frame rate.
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetBitrate, 300, nullptr), 0);
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetFramerate100, 750, nullptr), 0);
  AVCEncoder_GetState(h, &s);
  EXPECT_EQ(s.nominal_framerate, 7);
  EXPECT_EQ(s.x264_bitrate, 300 * 15 / 7);
  // 513 lowers the maximum and the target with it.
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetMaxFramerate, 5, nullptr), 0);
  AVCEncoder_GetState(h, &s);
  EXPECT_FLOAT_EQ(s.current_framerate, 5);
  EXPECT_FLOAT_EQ(s.adaptive_max_framerate, 5);
  // Counters and restored statistics.
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetRefCounter, 10, nullptr), 0);
  EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetRefCounter), 10);
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetRefCounterInc, 0, nullptr), 0);
  EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetRefCounter), 11);
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetStat1, 77, nullptr), 0);
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetShortBitrateAvg, 444, nullptr), 0);
  EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetStat1), 77);
  EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetShortBitrateAvg), 444);
  EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetWidth), 160);
  EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetHeight), 90);
  // Ids nobody reads, and missing handles.
  EXPECT_EQ(AVCEncoder_GetParameters(h, 9999), -1);
  EXPECT_EQ(AVCEncoder_SetParameters(h, 1536, 1, nullptr), 0);
  EXPECT_EQ(AVCEncoder_GetParameters(nullptr, kAvcGetWidth), -1);
  EXPECT_EQ(AVCEncoder_SetParameters(nullptr, kAvcSetBitrate, 1, nullptr), -1);
  // An acknowledgement list whose count has no numbers behind it.
  EXPECT_EQ(AVCEncoder_SetParameters(h, kAvcSetAckList, 3, nullptr), -1);
  AVCEncoder_Release(h);
}

TEST(AvcEncoderWrapperTest, OutputNeverWritesPastItsCapacity) {
  const auto frames = Testsrc(160, 90, 1);
  config_t cfg = MakeConfig(160, 90, kAvcAppMain, 200, 15);
  AVCEncoderHandle* h = nullptr;
  ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
  std::vector<uint8_t> out(64 + 16, 0xAB);
  const uint8_t* planes[3] = {frames[0].data(), frames[0].data() + 160 * 90,
                              frames[0].data() + 160 * 90 + 80 * 45};
  const int strides[3] = {160, 80, 80};
  EXPECT_EQ(AVCEncoder_EncodeOneFrame(h, out.data(), 64, planes, strides), -1);
  for (size_t i = 64; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAB);
  // Strides narrower than the picture are refused.
  const int narrow[3] = {160, 40, 80};
  std::vector<uint8_t> big(100000);
  EXPECT_EQ(AVCEncoder_EncodeOneFrame(h, big.data(), big.size(), planes, narrow), -1);
  AVCEncoder_Release(h);
}

TEST(AvcEncoderWrapperTest, SpsIdTableAcrossSeventeenWidths) {
  config_t cfg = MakeConfig(320, 180, kAvcAppMain, 200, 15);
  AVCEncoderHandle* h = nullptr;
  ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
  EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetSpsId), 0);
  std::vector<int> ids;
  for (int i = 1; i <= 16; ++i) {
    AVCEncoder_Release(h);
    ASSERT_EQ(AVCEncoder_Init_Resize(&h, &cfg, 64 + 16 * i, 48), 0);
    ids.push_back(AVCEncoder_GetParameters(h, kAvcGetSpsId));
  }
  // Fifteen new widths take ids 1..15; the table is then full and the
  // sixteenth new width (seventeenth overall) gets 0.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(ids[i], i + 1) << i;
  EXPECT_EQ(ids[15], 0);
  AVCEncoder_Release(h);
  ASSERT_EQ(AVCEncoder_Init_Resize(&h, &cfg, 64 + 16 * 3, 48), 0);
  EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetSpsId), 3);
  // The id is the one in the stream.
  const auto frames = Testsrc(112, 48, 1);
  Feeder feed(h, 112, 48, 15);
  const auto unit = feed.Encode(frames[0]);
  AVCEncoder_Release(h);
  TempDir dir;
  h264test::WriteFile(dir.path("s.h264"), unit);
  bool seen = false;
  for (const TraceBlock& b : h264test::TraceHeaders(dir.path("s.h264"))) {
    if (b.kind == "Sequence Parameter Set") {
      seen = true;
      EXPECT_EQ(b.fields.at("seq_parameter_set_id")[0], 3);
    }
  }
  EXPECT_TRUE(seen);
}

TEST(AvcEncoderWrapperTest, SmallPicturesAreDenoisedLargerOnesNot) {
  struct Case {
    int w, h, denoise, expected;
  } cases[] = {{320, 180, 1, 1}, {320, 240, 1, 0}, {160, 90, 0, 0}};
  for (const Case& c : cases) {
    const auto frames = Testsrc(c.w, c.h, 1);
    config_t cfg = MakeConfig(c.w, c.h, kAvcAppMain, 200, 15);
    cfg.denoise = c.denoise;
    AVCEncoderHandle* h = nullptr;
    ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
    Feeder feed(h, c.w, c.h, 15);
    EXPECT_FALSE(feed.Encode(frames[0]).empty());
    AVCEncoderState s;
    AVCEncoder_GetState(h, &s);
    EXPECT_EQ(s.denoised_last, c.expected) << c.w << "x" << c.h;
    AVCEncoder_Release(h);
  }
}

TEST(AvcEncoderWrapperTest, GateHoldsTheFrameRate) {
  const auto frames = Testsrc(160, 90, 1);
  // At the target every frame passes; a 60 fps input is cut to about the
  // target (the gate lets a frame pass once half an interval has gone by
  // and the windows do not speak against it).
  struct Case {
    float input_fps;
    int min_passed, max_passed;
  } cases[] = {{15, 30, 30}, {60, 26, 40}};
  for (const Case& c : cases) {
    config_t cfg = MakeConfig(160, 90, kAvcAppLowPrivate, 200, 15);
    cfg.min_framerate = 15;
    AVCEncoderHandle* h = nullptr;
    ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
    Feeder feed(h, 160, 90, c.input_fps);
    int passed = 0;
    const int submitted = static_cast<int>(2 * c.input_fps);
    for (int i = 0; i < submitted; ++i) passed += feed.Encode(frames[0]).empty() ? 0 : 1;
    EXPECT_GE(passed, c.min_passed) << c.input_fps;
    EXPECT_LE(passed, c.max_passed) << c.input_fps;
    AVCEncoder_Release(h);
  }
  // A frame less than half an interval after an accepted one is dropped,
  // unless an intra picture is pending.
  config_t cfg = MakeConfig(160, 90, kAvcAppLowPrivate, 200, 15);
  AVCEncoderHandle* h = nullptr;
  ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
  Feeder feed(h, 160, 90, 200);  // 5 ms apart
  EXPECT_FALSE(feed.Encode(frames[0]).empty());
  EXPECT_TRUE(feed.Encode(frames[0]).empty());
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetForceIntra, 1, nullptr), 0);
  EXPECT_FALSE(feed.Encode(frames[0]).empty());
  AVCEncoder_Release(h);
}

TEST(AvcEncoderWrapperTest, FrameRateControlFollowsTheQuantiser) {
  const auto frames = Testsrc(160, 90, 60);
  // Starved: quantisers high, the target falls to the minimum and a smaller
  // picture is asked for. Plenty: the target stays and a larger one is asked.
  struct Case {
    int kbps;
    int request;
    bool at_min;
  } cases[] = {{2, 1, true}, {3000, 2, false}};
  for (const Case& c : cases) {
    config_t cfg = MakeConfig(160, 90, kAvcAppMain, c.kbps, 5);
    cfg.frame_rate_control_mode = kAvcFrcFull;
    cfg.min_framerate = 3;
    cfg.max_qp = 51;
    cfg.denoise = 0;
    AVCEncoderHandle* h = nullptr;
    ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
    Feeder feed(h, 160, 90, 5);
    int request = 0;
    for (int i = 0; i < 150 && request == 0; ++i) {
      feed.Encode(frames[i % 60]);
      request = AVCEncoder_GetParameters(h, kAvcGetResizeRequest);
    }
    AVCEncoderState s;
    AVCEncoder_GetState(h, &s);
    EXPECT_EQ(request, c.request) << c.kbps;
    // Not before ten seconds' worth of frames at the adaptive maximum.
    EXPECT_GT(AVCEncoder_GetParameters(h, kAvcGetFramesEncoded), 50);
    if (c.at_min) {
      EXPECT_FLOAT_EQ(s.current_framerate, 3);
      EXPECT_GT(s.qp_average, 37);
    } else {
      EXPECT_FLOAT_EQ(s.current_framerate, 5);
      EXPECT_LT(s.qp_average, 25);
    }
    AVCEncoder_Release(h);
  }
}

TEST(AvcEncoderWrapperTest, SkipRequestsSkipPFramesOnly) {
  const auto frames = Testsrc(160, 90, 4);
  config_t cfg = MakeConfig(160, 90, kAvcAppMain, 200, 15);
  AVCEncoderHandle* h = nullptr;
  ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetSkipMode, 1, nullptr), 0);
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetSkipRequest, 1, nullptr), 0);
  Feeder feed(h, 160, 90, 15);
  EXPECT_FALSE(feed.Encode(frames[0]).empty());  // the first frame is never a P frame
  int rc = -1;
  EXPECT_TRUE(feed.Encode(frames[1], &rc).empty());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetFramesSkipped), 1);
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetForceIntra, 1, nullptr), 0);
  EXPECT_FALSE(feed.Encode(frames[2]).empty());  // a requested I frame is not skipped
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetSkipRequest, 0, nullptr), 0);
  EXPECT_FALSE(feed.Encode(frames[3]).empty());
  AVCEncoder_Release(h);
}

// After a loss report, the next P frame references the newest acknowledged
// picture: the stream with the lost units taken out decodes to the same
// pictures as the whole stream from there on.
TEST(AvcEncoderWrapperTest, LossAfterAcknowledgementReferencesTheAcknowledgedFrame) {
  const auto frames = Testsrc(320, 180, 16);
  config_t cfg = MakeConfig(320, 180, kAvcAppMain, 400, 15);
  AVCEncoderHandle* h = nullptr;
  ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
  Feeder feed(h, 320, 180, 15);
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < 10; ++i) units.push_back(feed.Encode(frames[i]));
  const int acked[] = {4};
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetAckList, 1, acked), 0);
  EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetAckMode), 1);
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetLossAfterAck, 0, nullptr), 0);
  for (int i = 10; i < 16; ++i) {
    units.push_back(feed.Encode(frames[i]));
    EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetFrameType), 3) << i;  // no key frame needed
  }
  AVCEncoder_Release(h);

  TempDir dir;
  const std::string whole = dir.path("whole.h264");
  h264test::WriteFile(whole, Join(units));
  std::vector<std::vector<uint8_t>> kept(units.begin(), units.begin() + 5);
  kept.insert(kept.end(), units.begin() + 10, units.end());
  const std::string cut = dir.path("cut.h264");
  h264test::WriteFile(cut, Join(kept));
  int status = -1;
  const auto all = h264test::FrameMd5(whole, &status);
  ASSERT_EQ(all.size(), 16u);
  const auto part = h264test::FrameMd5(cut, &status);
  ASSERT_EQ(part.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 5),
            std::vector<std::string>(part.begin(), part.begin() + 5));
  EXPECT_EQ(std::vector<std::string>(all.begin() + 10, all.end()),
            std::vector<std::string>(part.begin() + 5, part.end()));
}

TEST(AvcEncoderWrapperTest, LossAfterAnAcknowledgementThatLeftTheStoreGivesAnIFrame) {
  const auto frames = Testsrc(160, 90, 24);
  config_t cfg = MakeConfig(160, 90, kAvcAppMain, 200, 15);
  AVCEncoderHandle* h = nullptr;
  ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
  Feeder feed(h, 160, 90, 15);
  for (int i = 0; i < 22; ++i) feed.Encode(frames[i]);
  const int acked[] = {2};
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetAckList, 1, acked), 0);
  // Older than the store, and more than a second since: no longer held.
  feed.clock().AdvanceTimeMilliseconds(1500);
  ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetLossAfterAck, 0, nullptr), 0);
  feed.Encode(frames[22]);
  EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetFrameType), 2);
  EXPECT_EQ(AVCEncoder_GetParameters(h, kAvcGetAckMode), 0);
  AVCEncoder_Release(h);
}

// From 1280 x 720 x264 slices each picture across worker threads, made
// when the encoder is opened (at set-up on a thread of normal scheduling,
// and again when the parameter-set id changes before the first frame). The
// encode thread waits for their slices: they run at its priority, and the
// thread that opened the encoder gets its own scheduling back. x264 sizes
// its thread count by the processors the process may use: on one it makes
// no workers, and only the scheduling put back is checked.
TEST(AvcEncoderWrapperTest, SliceWorkersRunAtTheEncodeThreadsPriority) {
  config_t cfg = MakeConfig(1280, 720, kAvcAppMain, 1500, 15);
  const size_t leastWorkers = encodertest::UsableProcessors() > 1 ? 1 : 0;
  AVCEncoderHandle* h = nullptr;
  {
    encodertest::EncoderThreadsCheck check;
    ASSERT_EQ(AVCEncoder_Init(&h, &cfg), 0);
    EXPECT_GE(check.ExpectNewThreadsAtEncodePriority(), leastWorkers);
  }
  {
    encodertest::EncoderThreadsCheck check;
    ASSERT_EQ(AVCEncoder_SetParameters(h, kAvcSetSpsId, 5, nullptr), 0);
    EXPECT_GE(check.ExpectNewThreadsAtEncodePriority(), leastWorkers);
  }
  AVCEncoder_Release(h);
}

TEST(AvcEncoderWrapperTest, BadArguments) {
  config_t cfg = MakeConfig(0, 90, kAvcAppMain, 200, 15);
  AVCEncoderHandle* h = nullptr;
  EXPECT_EQ(AVCEncoder_Init(&h, &cfg), -1);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(AVCEncoder_Init(&h, nullptr), -1);
  EXPECT_EQ(AVCEncoder_Init(nullptr, &cfg), -1);
  cfg = MakeConfig(161, 90, kAvcAppMain, 200, 15);
  EXPECT_EQ(AVCEncoder_Init(&h, &cfg), -1);
  uint8_t out[16];
  const int strides[3] = {1, 1, 1};
  const uint8_t* planes[3] = {out, out, out};
  EXPECT_EQ(AVCEncoder_EncodeOneFrame(nullptr, out, sizeof(out), planes, strides), -1);
  AVCEncoder_Release(nullptr);
}

}  // namespace
}  // namespace KovraRTC
