// The camera module: conversion of padded camera planes against ffmpeg, the
// checks on what a buffer must hold, thinning, render times, rotation, the
// preset and frame-rate choice, enumeration, and frames ending with the
// module.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/base/system/tick_util.h"
#include "media/video_engine/capture/camera/camera_capture_controller.h"
#include "media/video_engine/capture/camera/camera_capture_queue.h"
#include "media/video_engine/capture/camera/device_info_linux.h"
#include "media/video_engine/capture/camera/synthetic/synthetic_camera.h"
#include "media/video_engine/capture/video_capture_impl.h"
#include "tests/media/video_engine/capture/capture_test_support.h"

namespace KovraRTC {
namespace {

using test::TraceCollector;
using videocapturemodule::CameraCaptureController;
using videocapturemodule::VideoCaptureImpl;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) data.insert(data.end(), buffer, buffer + n);
  fclose(f);
  return data;
}

std::string TempDir() {
  char pattern[] = "/tmp/kovra_camera_XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir != nullptr ? dir : "/tmp";
}

// Keeps a copy of every frame delivered.
class FrameSink : public VideoCaptureDataCallback {
 public:
  void OnIncomingCapturedFrame(const int32_t id, I420VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(lock_);
    last_id = id;
    ++count;
    last.CopyFrame(frame);
    last.set_rotation(frame.get_rotation());
  }
  void OnCaptureDelayChanged(const int32_t, const int32_t) override {}
  int Count() {
    std::lock_guard<std::mutex> lock(lock_);
    return count;
  }
  std::mutex lock_;
  int count = 0;
  int last_id = 0;
  I420VideoFrame last;
};

// Also reads each synthetic frame's stamp as it arrives: not every frame
// the camera numbers reaches the sink (the module drops a frame in the
// millisecond it was made, and the camera's first frame comes at once), so
// the delivered count does not bound the numbers the camera gave.
class StampedFrameSink : public FrameSink {
 public:
  void OnIncomingCapturedFrame(const int32_t id, I420VideoFrame& frame) override {
    uint32_t index = 0, captured = 0;
    const bool stamped = ReadSyntheticStamp(frame.buffer(kYPlane), frame.stride(kYPlane),
                                            frame.width(), frame.height(), &index, &captured);
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (stamped) indices.push_back(index);
      else ++unstamped;
    }
    FrameSink::OnIncomingCapturedFrame(id, frame);
  }
  std::vector<uint32_t> indices;  // under lock_
  int unstamped = 0;
};

// A module made through the factory, released at the end.
struct ModuleHolder {
  ModuleHolder() {
    VideoCaptureExternal* external = nullptr;
    module = static_cast<VideoCaptureImpl*>(VideoCaptureFactory::Create(7, external));
    module->AddRef();
    module->RegisterCaptureDataCallback(sink);
    // A frame in the module's first millisecond would share its render time
    // with the creation and be dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~ModuleHolder() {
    module->DeRegisterCaptureDataCallback();
    module->Release();
  }
  FrameSink sink;
  VideoCaptureImpl* module;
};

std::vector<uint8_t> FrameBytes(const I420VideoFrame& frame) {
  std::vector<uint8_t> out;
  const PlaneType planes[] = {kYPlane, kUPlane, kVPlane};
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? frame.width() : (frame.width() + 1) / 2;
    const int h = p == 0 ? frame.height() : (frame.height() + 1) / 2;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = frame.buffer(planes[p]) + static_cast<size_t>(y) * frame.stride(planes[p]);
      out.insert(out.end(), row, row + w);
    }
  }
  return out;
}

TEST(CameraCaptureTest, PaddedNv12MatchesFfmpeg) {
  const int width = 638, height = 358;
  const std::string dir = TempDir();
  const std::string nv12_path = dir + "/frame.nv12";
  const std::string i420_path = dir + "/frame.i420";
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  ASSERT_EQ(0, system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                       " -frames:v 1 -pix_fmt nv12 -f rawvideo " + nv12_path)
                          .c_str()));
  ASSERT_EQ(0, system(("ffmpeg -loglevel error -y -f rawvideo -pix_fmt nv12 -s " + size + " -i " +
                       nv12_path + " -pix_fmt yuv420p -f rawvideo " + i420_path)
                          .c_str()));
  const std::vector<uint8_t> nv12 = ReadFile(nv12_path);
  const std::vector<uint8_t> expected = ReadFile(i420_path);
  ASSERT_EQ(static_cast<size_t>(width) * height * 3 / 2, nv12.size());
  ASSERT_EQ(nv12.size(), expected.size());

  // Rows padded to 704 bytes with two extra rows; chroma in its own buffer
  // with its own stride.
  const int ystride = 704, yrows = height + 2, uvstride = 768, uvrows = height / 2 + 1;
  std::vector<uint8_t> luma(static_cast<size_t>(ystride) * yrows, 0xEE);
  std::vector<uint8_t> chroma(static_cast<size_t>(uvstride) * uvrows, 0xEE);
  for (int y = 0; y < height; ++y) memcpy(&luma[y * ystride], &nv12[y * width], width);
  for (int y = 0; y < height / 2; ++y) {
    memcpy(&chroma[y * uvstride], &nv12[width * height + y * width], width);
  }

  ModuleHolder holder;
  CapturedPlanes planes;
  planes.type = kVideoNV12;
  planes.width = width;
  planes.height = height;
  planes.plane[0] = luma.data();
  planes.stride[0] = ystride;
  planes.rows[0] = yrows;
  planes.plane[1] = chroma.data();
  planes.stride[1] = uvstride;
  planes.rows[1] = uvrows;
  VideoCaptureCapability info;
  info.width = width;
  info.height = height;
  info.rawType = kVideoNV12;
  ASSERT_EQ(0, holder.module->IncomingFramePlanes(planes, info));
  ASSERT_EQ(1, holder.sink.count);
  EXPECT_EQ(7, holder.sink.last_id);
  EXPECT_EQ(width, holder.sink.last.width());
  EXPECT_EQ(height, holder.sink.last.height());
  EXPECT_TRUE(FrameBytes(holder.sink.last) == expected);

  // The same picture in one padded buffer, chroma after the padded luma.
  std::vector<uint8_t> single(luma);
  single.insert(single.end(), chroma.begin(), chroma.end());
  info.ystride = ystride;
  info.uvstride = uvstride;
  info.ystrideH = yrows;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(0, holder.module->IncomingFrame(single.data(), static_cast<int32_t>(single.size()), info));
  ASSERT_EQ(2, holder.sink.count);
  EXPECT_TRUE(FrameBytes(holder.sink.last) == expected);
  system(("rm -rf " + dir).c_str());
}

TEST(CameraCaptureTest, BuffersThatDoNotHoldWhatIsReadAreRefused) {
  struct Case {
    const char* name;
    int width, height, ystride, ystrideH, uvstride;
    int length_delta;  // against what the conversion reads
  };
  const Case cases[] = {
      {"luma stride below width", 64, 32, 60, 32, 64, 0},
      {"fewer rows than height", 64, 32, 64, 30, 64, 0},
      {"chroma stride below width", 64, 32, 64, 32, 62, 0},
      {"one byte short", 64, 32, 80, 36, 80, -1},
      {"padded rows counted", 64, 32, 80, 36, 80, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleHolder holder;
    const int64_t read = int64_t{c.ystride} * c.ystrideH + int64_t{c.uvstride} * (c.height / 2);
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max<int64_t>(read + c.length_delta, 1)), 16);
    VideoCaptureCapability info;
    info.width = c.width;
    info.height = c.height;
    info.rawType = kVideoNV12;
    info.ystride = c.ystride;
    info.ystrideH = c.ystrideH;
    info.uvstride = c.uvstride;
    const bool valid = c.ystride >= c.width && c.ystrideH >= c.height && c.uvstride >= c.width &&
                       c.length_delta >= 0;
    EXPECT_EQ(valid ? 0 : -1, holder.module->IncomingFrame(
                                  buffer.data(), static_cast<int32_t>(buffer.size()), info));
    EXPECT_EQ(valid ? 1 : 0, holder.sink.count);
  }
}

TEST(CameraCaptureTest, RenderTimesThinningAndRotation) {
  TickTime::UseFakeClock(100000);
  {
    ModuleHolder holder;
    std::vector<uint8_t> buffer(32 * 16 * 3 / 2, 80);
    VideoCaptureCapability info;
    info.width = 32;
    info.height = 16;
    info.rawType = kVideoI420;

    // Rotation is kept in the frame, not applied; odd values are ignored.
    EXPECT_EQ(0, holder.module->SetCaptureRotation(90));
    EXPECT_EQ(0, holder.module->SetCaptureRotation(45));
    EXPECT_EQ(90, holder.module->capture_rotation());

    TickTime::AdvanceFakeClock(1);
    EXPECT_EQ(0, holder.module->IncomingFrame(buffer.data(), static_cast<int32_t>(buffer.size()), info));
    EXPECT_EQ(90, holder.sink.last.get_rotation());
    EXPECT_EQ(32, holder.sink.last.width());
    EXPECT_EQ(16, holder.sink.last.height());
    EXPECT_EQ(100001, holder.sink.last.render_time_ms());
    // The same millisecond: dropped.
    EXPECT_EQ(-1, holder.module->IncomingFrame(buffer.data(), static_cast<int32_t>(buffer.size()), info));
    EXPECT_EQ(1, holder.sink.count);

    // Thinning aims at max(request, 15), at most 30.
    holder.module->EnableCapturePreDecimator(true);
    struct Thin {
      int requested;
      uint32_t target;
    };
    for (const Thin& t : {Thin{10, 15}, Thin{60, 30}, Thin{24, 24}}) {
      VideoCaptureCapability request;
      request.width = 32;
      request.height = 16;
      request.maxFPS = t.requested;
      holder.module->StartCapture(request);
      TickTime::AdvanceFakeClock(5);
      holder.module->IncomingFrame(buffer.data(), static_cast<int32_t>(buffer.size()), info);
      EXPECT_EQ(t.target, holder.module->decimator_target_fps()) << t.requested;
    }

    // 60 frames a second with 60 asked: once the rate estimate has settled
    // (its window is 2 s), at most 30 a second are kept, and not much fewer
    // (the decimator's estimate of the incoming rate runs a frame or two
    // high, which it answers with an extra drop now and then).
    int before = 0;
    for (int i = 0; i < 240; ++i) {
      if (i == 180) before = holder.sink.count;
      TickTime::AdvanceFakeClock(i % 3 == 0 ? 16 : 17);
      holder.module->IncomingFrame(buffer.data(), static_cast<int32_t>(buffer.size()), info);
    }
    const int kept = holder.sink.count - before;
    EXPECT_GE(kept, 20);
    EXPECT_LE(kept, 31);
  }
  TickTime::UseRealClock();
}

TEST(CameraCaptureTest, PresetAndFrameRateChoice) {
  struct FrameRates {
    std::vector<double> maxima;
    int requested;
    int chosen;
  };
  const FrameRates rates[] = {{{15, 24, 30}, 25, 1}, {{30, 15}, 25, 0}, {{30, 30}, 30, 1}, {{}, 30, -1}};
  for (const FrameRates& r : rates) {
    std::vector<FrameRateRange> ranges;
    for (double m : r.maxima) ranges.push_back(FrameRateRange{1, m});
    EXPECT_EQ(r.chosen, CameraCaptureController::ChooseFrameRateRange(ranges, r.requested));
  }

  TraceCollector traces;
  struct Preset {
    int width, height, fps;
    int want_width, want_height;
    bool accepted;
  };
  const Preset presets[] = {
      {1920, 1080, 30, 1280, 720, true}, {320, 240, 30, 352, 288, true},
      {640, 360, 30, 640, 480, true},    {61, 0, 61, 61, 0, false},
      {640, 480, -1, 640, 480, false},
  };
  auto controller = std::make_shared<CameraCaptureController>(nullptr, 1);
  for (const Preset& p : presets) {
    VideoCaptureCapability c;
    c.width = p.width;
    c.height = p.height;
    c.maxFPS = p.fps;
    EXPECT_EQ(p.accepted, controller->CheckCapability(c));
    if (p.accepted) {
      EXPECT_EQ(p.want_width, controller->capability().width);
      EXPECT_EQ(p.want_height, controller->capability().height);
    }
  }
  EXPECT_EQ(1, traces.Count(kTraceInfo, "Bad max fps: 61"));
  EXPECT_EQ(1, traces.Count(kTraceInfo, "Bad max fps: -1"));
}

TEST(CameraCaptureTest, EnumerationAndNameBuffers) {
  CameraRegistry::SetBackendsForTesting({std::make_shared<SyntheticCameraBackend>(
      ParseSyntheticCameraList("pattern,/nonexistent/frames.nv12@320x240"))});
  std::unique_ptr<DeviceInfo> info(VideoCaptureFactory::CreateDeviceInfo(1));
  EXPECT_EQ(2u, info->NumberOfDevices());
  char name[256], id[1024];
  ASSERT_EQ(0, info->GetDeviceName(1, name, sizeof(name), id, sizeof(id)));
  EXPECT_STREQ("synthetic:2", id);
  // Cut to the buffer, terminated.
  ASSERT_EQ(0, info->GetDeviceName(0, name, 5, id, sizeof(id)));
  EXPECT_STREQ("Synt", name);
  // A zero length writes nothing.
  memset(name, 'x', sizeof(name));
  ASSERT_EQ(0, info->GetDeviceName(0, name, 0, id, sizeof(id)));
  EXPECT_EQ('x', name[0]);
  // Past the end: untouched.
  strcpy(id, "before");
  EXPECT_EQ(0, info->GetDeviceName(2, name, sizeof(name), id, sizeof(id)));
  EXPECT_STREQ("before", id);
  EXPECT_EQ(1, info->CaptureDeviceAccessible());
  EXPECT_EQ(-1, info->NumberOfCapabilities("synthetic:1"));
  VideoCaptureRotation rotation = kCameraRotate0;
  EXPECT_EQ(0, info->GetOrientation("synthetic:1", rotation));
  EXPECT_EQ(kCameraRotate90, rotation);

  // With exactly one camera every index names it.
  CameraRegistry::SetBackendsForTesting(
      {std::make_shared<SyntheticCameraBackend>(ParseSyntheticCameraList("pattern@64x48"))});
  ASSERT_EQ(0, info->GetDeviceName(5, name, sizeof(name), id, sizeof(id)));
  EXPECT_STREQ("synthetic:1", id);

  // The list: bad sizes skipped, empty entries ignored.
  const auto specs = ParseSyntheticCameraList("pattern@64x48,,x.nv12@7,pattern");
  ASSERT_EQ(2u, specs.size());
  EXPECT_EQ(64, specs[0].width);
  EXPECT_EQ(1280, specs[1].width);
  CameraRegistry::SetBackendsForTesting({});
}

// A camera whose name and id are longer than the caller's buffer, in
// two-byte characters.
class LongNamedCameras : public CameraBackend {
 public:
  std::vector<CameraDescriptor> Devices() override {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "\xD0\xB6";
    return {{text, "x" + text}};
  }
  std::unique_ptr<CameraDevice> Open(const std::string&) override { return nullptr; }
};

TEST(CameraCaptureTest, NamesAreCutBeforeACharacterThatDoesNotFit) {
  CameraRegistry::SetBackendsForTesting({std::make_shared<LongNamedCameras>()});
  std::unique_ptr<DeviceInfo> info(VideoCaptureFactory::CreateDeviceInfo(1));
  char name[128];
  char id[128];
  ASSERT_EQ(0, info->GetDeviceName(0, name, sizeof(name), id, sizeof(id)));
  // 63 characters (126 bytes) of the name; "x" and 63 of the id (127).
  EXPECT_EQ(126u, strlen(name));
  EXPECT_EQ(0, memcmp(name, LongNamedCameras().Devices()[0].name.data(), 126));
  EXPECT_EQ(127u, strlen(id));
  // A buffer that fits the text whole keeps it whole.
  char whole[256];
  ASSERT_EQ(0, info->GetDeviceName(0, whole, sizeof(whole), id, sizeof(id)));
  EXPECT_EQ(LongNamedCameras().Devices()[0].name, std::string(whole));
  CameraRegistry::SetBackendsForTesting({});
}

TEST(CameraCaptureTest, SyntheticCameraRunsAndStopsWithItsModule) {
  CameraRegistry::SetBackendsForTesting(
      {std::make_shared<SyntheticCameraBackend>(ParseSyntheticCameraList("pattern"))});
  StampedFrameSink sink;
  VideoCaptureModule* module = VideoCaptureFactory::Create(3, "synthetic:1");
  ASSERT_NE(nullptr, module);
  module->AddRef();
  module->RegisterCaptureDataCallback(sink);
  EXPECT_STREQ("synthetic:1", module->CurrentDeviceName());
  VideoCaptureCapability request;
  request.width = 640;
  request.height = 360;
  request.maxFPS = 30;
  ASSERT_EQ(0, module->StartCapture(request));
  EXPECT_TRUE(module->CaptureStarted());
  VideoCaptureCapability settings;
  ASSERT_EQ(0, module->CaptureSettings(settings));
  EXPECT_EQ(kVideoNV12, settings.rawType);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sink.Count() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(sink.Count(), 3);
  {
    std::lock_guard<std::mutex> lock(sink.lock_);
    // 640 x 360 asks for the 640 x 480 preset.
    EXPECT_EQ(640, sink.last.width());
    EXPECT_EQ(480, sink.last.height());
    // Every frame is stamped with the camera's own number, rising from the
    // first frame on (frames the module thinned out leave gaps); the last
    // one delivered names the newest number and a capture time of the last
    // few seconds.
    EXPECT_EQ(sink.unstamped, 0);
    ASSERT_EQ(sink.indices.size(), static_cast<size_t>(sink.count));
    EXPECT_EQ(std::adjacent_find(sink.indices.begin(), sink.indices.end(),
                                 [](uint32_t a, uint32_t b) { return b <= a; }),
              sink.indices.end())
        << "numbers repeat or go back";
    uint32_t index = 0, captured = 0;
    ASSERT_TRUE(ReadSyntheticStamp(sink.last.buffer(kYPlane), sink.last.stride(kYPlane),
                                   sink.last.width(), sink.last.height(), &index, &captured));
    EXPECT_EQ(index, sink.indices.back());
    EXPECT_GE(index, static_cast<uint32_t>(sink.count - 1));
    const uint32_t now = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count());
    EXPECT_LT(now - captured, 10000u);
  }
  // Released while frames stream: none arrives afterwards.
  module->Release();
  const int after = sink.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  CameraCaptureQueue::Get()->Drain();
  EXPECT_EQ(after, sink.Count());
  CameraRegistry::SetBackendsForTesting({});
}

// The synthetic camera keeps its rate over a long run: frame k is due at
// k * 1000 / fps ms of its clock exactly, so 30 fps gives 1800 frames in
// 60.0 s (a period truncated to 33 ms gave 1818), and 7.5 fps 450.
TEST(CameraCaptureTest, SyntheticCameraKeepsItsFrameRateExactly) {
  struct CountingSink : CameraFrameSink {
    void OnCameraFrame(const CapturedPlanes&) override { ++frames; }
    void OnCameraRuntimeError(const std::string&) override { ++errors; }
    int frames = 0;
    int errors = 0;
  };
  struct Case {
    double fps;
    int frames;
  };
  for (const Case& c : {Case{30, 1800}, Case{7.5, 450}, Case{15, 900}}) {
    TickTime::UseFakeClock(5000);
    SyntheticCameraBackend backend(ParseSyntheticCameraList("pattern@64x48"));
    std::unique_ptr<CameraDevice> camera = backend.Open("synthetic:1");
    ASSERT_NE(nullptr, camera);
    ASSERT_TRUE(camera->SetFixedFrameRate(c.fps));
    ASSERT_TRUE(camera->StartStreaming());
    CountingSink sink;
    // Every millisecond of [0, 60000) of the camera's clock.
    for (int ms = 0; ms < 60000; ++ms) {
      ASSERT_TRUE(camera->PumpFrame(&sink, 0));
      ASSERT_TRUE(camera->PumpFrame(&sink, 0));  // nothing more is due yet
      TickTime::AdvanceFakeClock(1);
    }
    EXPECT_EQ(c.frames, sink.frames) << c.fps;
    EXPECT_EQ(0, sink.errors);
    // The next frame is due at 60.0 s itself.
    ASSERT_TRUE(camera->PumpFrame(&sink, 0));
    EXPECT_EQ(c.frames + 1, sink.frames) << c.fps;
    camera->StopStreaming();
    TickTime::UseRealClock();
  }
}

// The synthetic camera says when its next frame is due, so that the camera
// thread can sleep until then: at once after starting, then the rest of
// the period on its clock (33 or 34 ms at 30 fps, the period's remainders
// adding up), 0 once due, and 0 when stopped (its pump answers at once).
TEST(CameraCaptureTest, SyntheticCameraSaysWhenItsNextFrameIsDue) {
  struct CountingSink : CameraFrameSink {
    void OnCameraFrame(const CapturedPlanes&) override { ++frames; }
    void OnCameraRuntimeError(const std::string&) override {}
    int frames = 0;
  };
  TickTime::UseFakeClock(5000);
  SyntheticCameraBackend backend(ParseSyntheticCameraList("pattern@64x48"));
  std::unique_ptr<CameraDevice> camera = backend.Open("synthetic:1");
  ASSERT_NE(nullptr, camera);
  ASSERT_TRUE(camera->SetFixedFrameRate(30));
  ASSERT_TRUE(camera->StartStreaming());
  CountingSink sink;
  EXPECT_EQ(0, camera->MsUntilNextFrame());
  ASSERT_TRUE(camera->PumpFrame(&sink, 0));
  EXPECT_EQ(1, sink.frames);
  EXPECT_EQ(33, camera->MsUntilNextFrame());
  TickTime::AdvanceFakeClock(20);
  EXPECT_EQ(13, camera->MsUntilNextFrame());
  TickTime::AdvanceFakeClock(13);
  EXPECT_EQ(0, camera->MsUntilNextFrame());
  ASSERT_TRUE(camera->PumpFrame(&sink, 0));
  EXPECT_EQ(2, sink.frames);
  // Frame 2 is due at 66 ms of the camera's clock, 33 ms on.
  EXPECT_EQ(33, camera->MsUntilNextFrame());
  TickTime::AdvanceFakeClock(33);
  ASSERT_TRUE(camera->PumpFrame(&sink, 0));
  // Frame 3 at 100 ms: 34 ms on.
  EXPECT_EQ(34, camera->MsUntilNextFrame());
  camera->StopStreaming();
  EXPECT_EQ(0, camera->MsUntilNextFrame());
  TickTime::UseRealClock();
}

// A pump that can tell when its next frame is due is not asked to pump
// before then, and tasks posted meanwhile still run at once: the queue
// sleeps on its task wait, not in the pump. A pump that cannot tell is
// pumped with a wait of its own, as before.
TEST(CameraCaptureTest, CaptureQueueSleepsUntilAPumpIsDueAndStillRunsTasks) {
  struct HintPump : CameraCaptureQueue::Pump {
    explicit HintPump(int hint) : hint(hint) {}
    bool PumpOnce(int) override {
      ++pumped;
      return !removed;
    }
    int MsUntilNextFrame() override { return hint; }
    const int hint;
    std::atomic<int> pumped{0};
    std::atomic<bool> removed{false};
  };
  CameraCaptureQueue* queue = CameraCaptureQueue::Get();
  auto sleepy = std::make_shared<HintPump>(60 * 1000);
  queue->Post([queue, sleepy] { queue->AddPump(sleepy); });
  queue->Drain();
  // Each Drain is a task that must run although the pump is not due for
  // a minute; a queue that slept in the pump would hold it for that long.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) queue->Drain();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(0, sleepy->pumped);

  // Beside a pump that cannot tell, every pump is pumped (and the one
  // that says so is removed).
  auto blind = std::make_shared<HintPump>(-1);
  queue->Post([queue, blind] { queue->AddPump(blind); });
  sleepy->removed = true;
  blind->removed = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((sleepy->pumped == 0 || blind->pumped == 0) && std::chrono::steady_clock::now() < deadline) {
    queue->Drain();
  }
  EXPECT_GT(sleepy->pumped, 0);
  EXPECT_GT(blind->pumped, 0);
  queue->Post([queue, sleepy, blind] {
    queue->RemovePump(sleepy.get());
    queue->RemovePump(blind.get());
  });
  queue->Drain();
}

// A file camera's frames come from the mapped file: frame k is the file's
// frame k modulo its whole frames (a partial frame at the end is never
// shown), every pixel outside the stamp as the file has it, also after the
// loop has come round to frames whose stamp pages were written, and the
// file itself is never written. A file shorter than a frame opens and then reports an
// error at its first frame; a missing one does not open.
TEST(CameraCaptureTest, SyntheticFileFramesComeFromTheMappedFile) {
  struct CopyingSink : CameraFrameSink {
    void OnCameraFrame(const CapturedPlanes& planes) override {
      std::vector<uint8_t> frame;
      for (int p = 0; p < 2; ++p) {
        const int rows = p == 0 ? planes.height : planes.height / 2;
        ASSERT_GE(planes.rows[p], rows);
        for (int y = 0; y < rows; ++y) {
          const uint8_t* row = planes.plane[p] + static_cast<size_t>(y) * planes.stride[p];
          frame.insert(frame.end(), row, row + planes.width);
        }
      }
      EXPECT_EQ(kVideoNV12, planes.type);
      frames.push_back(frame);
    }
    void OnCameraRuntimeError(const std::string&) override { ++errors; }
    std::vector<std::vector<uint8_t>> frames;
    int errors = 0;
  };
  // 528 wide: the stamp's 512 columns and some beside them; a frame is not
  // a whole number of pages.
  const int width = 528, height = 64;
  const size_t frame_bytes = static_cast<size_t>(width) * height * 3 / 2;
  const std::string dir = TempDir();
  const std::string path = dir + "/frames.nv12";
  std::vector<uint8_t> file(3 * frame_bytes + 100);
  uint32_t seed = 7;
  for (uint8_t& b : file) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(file.size(), fwrite(file.data(), 1, file.size(), f));
    fclose(f);
  }
  auto in_stamp = [&](size_t offset) {
    const size_t luma = static_cast<size_t>(width) * height;
    if (offset < luma) return offset / width < 32 && offset % width < 512;
    return (offset - luma) / width < 16 && (offset - luma) % width < 512;
  };

  TickTime::UseFakeClock(5000);
  SyntheticCameraBackend backend(ParseSyntheticCameraList(path + "@528x64"));
  std::unique_ptr<CameraDevice> camera = backend.Open("synthetic:1");
  ASSERT_NE(nullptr, camera);
  ASSERT_TRUE(camera->SetFixedFrameRate(30));
  ASSERT_TRUE(camera->StartStreaming());
  CopyingSink sink;
  while (sink.frames.size() < 8) {
    ASSERT_TRUE(camera->PumpFrame(&sink, 0));
    TickTime::AdvanceFakeClock(1);
  }
  camera->StopStreaming();
  TickTime::UseRealClock();
  EXPECT_EQ(0, sink.errors);
  for (size_t k = 0; k < sink.frames.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    const std::vector<uint8_t>& got = sink.frames[k];
    ASSERT_EQ(frame_bytes, got.size());
    const uint8_t* want = file.data() + (k % 3) * frame_bytes;
    int wrong = 0;
    for (size_t i = 0; i < frame_bytes; ++i) wrong += !in_stamp(i) && got[i] != want[i];
    EXPECT_EQ(0, wrong);
    uint32_t index = 0, captured = 0;
    ASSERT_TRUE(ReadSyntheticStamp(got.data(), width, width, height, &index, &captured));
    EXPECT_EQ(k, index);
  }
  EXPECT_EQ(file, ReadFile(path)) << "the file was written";

  struct Case {
    const char* name;
    size_t bytes;
  };
  for (const Case& c : {Case{"empty", 0}, Case{"short", frame_bytes - 1}}) {
    SCOPED_TRACE(c.name);
    const std::string short_path = dir + "/" + c.name + ".nv12";
    FILE* f = fopen(short_path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(c.bytes, fwrite(file.data(), 1, c.bytes, f));
    fclose(f);
    SyntheticCameraBackend short_backend(ParseSyntheticCameraList(short_path + "@528x64"));
    std::unique_ptr<CameraDevice> short_camera = short_backend.Open("synthetic:1");
    ASSERT_NE(nullptr, short_camera);
    ASSERT_TRUE(short_camera->StartStreaming());
    CopyingSink short_sink;
    EXPECT_FALSE(short_camera->PumpFrame(&short_sink, 0));
    EXPECT_EQ(1, short_sink.errors);
    EXPECT_TRUE(short_sink.frames.empty());
    remove(short_path.c_str());
  }
  SyntheticCameraBackend missing(ParseSyntheticCameraList(dir + "/missing.nv12@528x64"));
  EXPECT_EQ(nullptr, missing.Open("synthetic:1"));
  remove(path.c_str());
  rmdir(dir.c_str());
}

// The pattern as its formula gives it, for every pixel, whatever the width
// (words of eight and the bytes after them) and however far the frame
// index has moved it; the bytes past each row are left alone.
TEST(CameraCaptureTest, SyntheticPatternFollowsItsFormula) {
  struct Case {
    int width, height;
    uint32_t index;
  };
  const Case cases[] = {{64, 48, 0}, {641, 481, 1}, {13, 7, 70}, {1280, 720, 0xffffffffu}, {2, 2, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " frame " << c.index);
    const int stride = SyntheticLumaStride(c.width);
    std::vector<uint8_t> luma(static_cast<size_t>(stride) * c.height, 0xEE);
    std::vector<uint8_t> chroma(static_cast<size_t>(stride) * ((c.height + 1) / 2), 0xEE);
    DrawSyntheticPattern(luma.data(), stride, chroma.data(), stride, c.width, c.height, c.index);
    const int shift = static_cast<int>(c.index * 4);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < stride; ++x) {
        const uint8_t want = x < c.width ? static_cast<uint8_t>((x + shift) ^ (y / 2)) : 0xEE;
        wrong += luma[static_cast<size_t>(y) * stride + x] != want;
      }
    }
    for (int y = 0; y < (c.height + 1) / 2; ++y) {
      for (int x = 0; x < stride; ++x) {
        uint8_t want = 0xEE;
        if (y < c.height / 2 && x < c.width / 2 * 2) {
          want = x % 2 == 0 ? static_cast<uint8_t>(64 + ((x + shift) & 127))
                            : static_cast<uint8_t>(64 + (y & 127));
        }
        wrong += chroma[static_cast<size_t>(y) * stride + x] != want;
      }
    }
    EXPECT_EQ(0, wrong);
  }
}

// The stamp survives what a lossy codec does to flat 16x16 blocks (noise
// and a ringing edge of a few pixels), and a narrow picture keeps the bits
// that fit without a write past its rows.
TEST(CameraCaptureTest, SyntheticStampRoundTrips) {
  struct Case {
    int width, height;
    uint32_t index, ms;
    int noise;
  };
  const Case cases[] = {
      {640, 480, 0, 0, 0},
      {640, 480, 0xffffffffu, 0xffffffffu, 0},
      {512, 32, 0x80000001u, 0x12345678u, 60},
      {1280, 720, 4097, 1766000000u, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " index " << c.index);
    const int stride = c.width + 8;
    std::vector<uint8_t> luma(static_cast<size_t>(stride) * c.height, 99);
    std::vector<uint8_t> chroma(static_cast<size_t>(stride) * c.height / 2, 7);
    DrawSyntheticStamp(luma.data(), stride, chroma.data(), stride, c.width, c.height, c.index, c.ms);
    uint32_t seed = 1;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < c.width; ++x) {
        seed = seed * 1103515245u + 12345u;
        const int delta = c.noise ? static_cast<int>((seed >> 16) % (2 * c.noise + 1)) - c.noise : 0;
        // Edges ring hardest; the reader looks at the inner 8x8 only.
        const bool edge = (x % 16) < 3 || (y % 16) < 3;
        int v = luma[static_cast<size_t>(y) * stride + x] + (edge ? 2 * delta : delta / 2);
        luma[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
      }
    }
    uint32_t index = 0, ms = 0;
    ASSERT_TRUE(ReadSyntheticStamp(luma.data(), stride, c.width, c.height, &index, &ms));
    EXPECT_EQ(c.index, index);
    EXPECT_EQ(c.ms, ms);
    // Chroma under the stamp is neutral, beyond it untouched.
    EXPECT_EQ(128, chroma[0]);
    EXPECT_EQ(128, chroma[static_cast<size_t>(15) * stride + 511]);
    if (c.width > 512) {
      EXPECT_EQ(7, chroma[512]);
    }
    if (c.height > 32) {
      EXPECT_EQ(99, luma[static_cast<size_t>(32) * stride]);
    }
  }

  // 100 pixels wide: six whole blocks and part of a seventh; nothing past
  // the width or below row 31 changes, and the stamp cannot be read back.
  const int width = 100, height = 40, stride = 128;
  std::vector<uint8_t> luma(static_cast<size_t>(stride) * height, 99);
  std::vector<uint8_t> chroma(static_cast<size_t>(stride) * height / 2, 7);
  DrawSyntheticStamp(luma.data(), stride, chroma.data(), stride, width, height, 0xffffffffu, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < stride; ++x) {
      const uint8_t want = x >= width || y >= 32 ? 99 : (y < 16 ? 235 : 16);
      ASSERT_EQ(want, luma[static_cast<size_t>(y) * stride + x]) << x << "," << y;
    }
  }
  EXPECT_EQ(128, chroma[99 & ~1]);
  EXPECT_EQ(7, chroma[100]);
  uint32_t index = 0, ms = 0;
  EXPECT_FALSE(ReadSyntheticStamp(luma.data(), stride, width, height, &index, &ms));
}

TEST(CameraCaptureTest, CreationRefusesEmptyAndOverlongIds) {
  EXPECT_EQ(nullptr, VideoCaptureFactory::Create(1, ""));
  EXPECT_EQ(nullptr, VideoCaptureFactory::Create(1, static_cast<const char*>(nullptr)));
  const std::string long_id(1025, 'a');
  EXPECT_EQ(nullptr, VideoCaptureFactory::Create(1, long_id.c_str()));
  VideoCaptureModule* module = VideoCaptureFactory::Create(1, std::string(1024, 'a').c_str());
  ASSERT_NE(nullptr, module);
  module->AddRef();
  module->Release();
}

}  // namespace
}  // namespace KovraRTC
