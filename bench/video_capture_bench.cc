// Capture costs beside yardsticks run on the same data in the same run:
// - a 1080p screen under a private Xvfb, all redrawn, captured and converted
//   to I420, against XShmGetImage + libyuv ARGBToI420 of the same frame; and
//   an idle screen (one copy, no snapshot) against the same yardstick;
// - the 720p camera path (padded NV12 -> I420 -> 960 x 720 crop -> encoder
//   copy and preview) against libyuv NV12ToI420 + I420Copy;
// - the synthetic camera drawing its moving pattern (what a test camera costs
//   the agent per frame), against a plain fill of the same rows;
// - 10,000 damage rectangles added and intersected, against pixman.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <pixman.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/base/system/tick_util.h"
#include "media/video_engine/capture/desktop_region.h"
#include "media/video_engine/capture/screen_capturer_linux.h"
#include "media/video_engine/capture/camera/device_info_linux.h"
#include "media/video_engine/capture/camera/synthetic/synthetic_camera.h"
#include "media/video_engine/capture/video_capture_impl.h"
#include "media/video_engine/capture/x11/x11_display_source.h"
#include "media/video_engine/send/vie_capturer.h"
#include "media/video_engine/send/vie_frame_provider_base.h"
#include "tests/media/video_engine/capture/xvfb_server.h"

// Last: Xlib's macros (None, Status, Bool) would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

using namespace KovraRTC;

// The X11 source with a hook to report the whole screen as redrawn, so that
// every capture reads everything without waiting for the server's notices.
class RedrawSource : public DisplaySource {
 public:
  explicit RedrawSource(const char* display) : inner_(display) {}
  int RegisterRefreshCallback(DisplaySourceObserver* o) override {
    // Keeps the observer so that ScreenCapture can report refreshes itself, while the real source
    // still gets its registration.
    observer_ = o;
    return inner_.RegisterRefreshCallback(o);
  }
  int UnregisterRefreshCallback(DisplaySourceObserver* o) override {
    // observer_ keeps its old value here, so no refresh may be raised through it once the observer
    // has unregistered.
    return inner_.UnregisterRefreshCallback(o);
  }
  int RegisterMoveCallback(DisplaySourceObserver* o) override { return inner_.RegisterMoveCallback(o); }
  int UnregisterMoveCallback(DisplaySourceObserver* o) override {
    return inner_.UnregisterMoveCallback(o);
  }
  int RegisterReconfigurationCallback(DisplaySourceObserver* o) override {
    return inner_.RegisterReconfigurationCallback(o);
  }
  int RemoveReconfigurationCallback(DisplaySourceObserver* o) override {
    return inner_.RemoveReconfigurationCallback(o);
  }
  std::vector<ScreenDescription> Screens() override { return inner_.Screens(); }
  std::unique_ptr<DisplayImage> CreateDisplayImage(uint32_t id) override {
    return inner_.CreateDisplayImage(id);
  }
  int CreatePowerAssertion(const std::string& t, const std::string& r, uint32_t* id) override {
    return inner_.CreatePowerAssertion(t, r, id);
  }
  int ReleasePowerAssertion(uint32_t id) override { return inner_.ReleasePowerAssertion(id); }

  // Null until a refresh callback is registered. ScreenCapture uses it without a check, so
  // registration has to come before the timed loop.
  DisplaySourceObserver* observer_ = nullptr;

 private:
  X11DisplaySource inner_;
};

// Converts each picture as the capturer does.
class Converter : public DesktopCapturer::Callback {
 public:
  SharedMemory* CreateSharedMemory(size_t) override { return nullptr; }
  void OnCaptureCompleted(DesktopFrame* frame) override {
    // The callback takes ownership: the frame is deleted when this function returns, and a null
    // frame ends the call without touching i420.
    std::unique_ptr<DesktopFrame> owned(frame);
    if (frame == nullptr) return;
    const int w = frame->size().width(), h = frame->size().height();
    // Chroma sizes round up so that an odd last column keeps its colour: 1920 gives 960, 1921
    // would give 961.
    i420.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
    libyuv::ARGBToI420(frame->data(), frame->stride(), i420.buffer(kYPlane), i420.stride(kYPlane),
                       i420.buffer(kUPlane), i420.stride(kUPlane), i420.buffer(kVPlane),
                       i420.stride(kVPlane), w, h);
  }
  I420VideoFrame i420;
};

// A private X server with a painted 1920 x 1080 root window. If the server has no display name,
// display stays null, which the benchmarks test before going on.
struct Screen {
  Screen() {
    if (xvfb.display().empty()) return;
    display = XOpenDisplay(xvfb.display().c_str());
    Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    for (int i = 0; i < 64; ++i) {
      XSetForeground(display, gc, 0x102030u * (i + 1));
      // Eight by eight tiles of 240 x 135 cover the screen exactly: tile 63 starts at (1680, 945)
      // and ends at (1920, 1080).
      XFillRectangle(display, root, gc, (i % 8) * 240, (i / 8) * 135, 240, 135);
    }
    XFreeGC(display, gc);
    // Waits until the server has carried out the drawing. The captures use other connections,
    // which could otherwise read the screen before the tiles are there.
    XSync(display, False);
  }
  ~Screen() {
    // The destructor body runs before the members are destroyed, so the connection is closed while
    // the server is still up.
    if (display != nullptr) XCloseDisplay(display);
  }
  test::XvfbServer xvfb;
  Display* display = nullptr;
};

// Shared body of the two screen benchmarks. redrawn decides whether a full-screen refresh is
// reported before each capture; without it the screen has nothing new to show.
void ScreenCapture(benchmark::State& state, bool redrawn) {
  Screen screen;
  if (screen.display == nullptr) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  // Ownership goes to the capturer in the next statement. The raw pointer is kept for raising
  // refreshes and is valid only as long as the capturer lives.
  auto* source = new RedrawSource(screen.xvfb.display().c_str());
  std::unique_ptr<ScreenCapturer> capturer(
      ScreenCapturer::CreateWithSource(std::unique_ptr<DisplaySource>(source)));
  Converter converter;
  capturer->Start(&converter);
  // The first picture is taken outside the timed loop, so the idle case measures captures of a
  // screen already seen once.
  capturer->Capture(DesktopRegion());
  const PointRect whole{0, 0, 1920, 1080};
  for (auto _ : state) {
    // Calls the observer directly on this thread, so the damage is known before Capture starts and
    // no X event has to arrive first.
    if (redrawn) source->observer_->OnScreenRefresh({whole});
    capturer->Capture(DesktopRegion());
    benchmark::DoNotOptimize(converter.i420.buffer(kYPlane)[0]);
  }
}

void BM_ScreenCapture1080pAllRedrawn(benchmark::State& state) { ScreenCapture(state, true); }
void BM_ScreenCapture1080pIdle(benchmark::State& state) { ScreenCapture(state, false); }

// The least work that gives the same I420 picture: one shared-memory read of the root window and
// one conversion, without damage tracking or a capturer.
void BM_YardstickShmGetImageToI420(benchmark::State& state) {
  Screen screen;
  if (screen.display == nullptr) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  Display* d = XOpenDisplay(screen.xvfb.display().c_str());
  const int s = DefaultScreen(d);
  XShmSegmentInfo info{};
  // Created without pixel memory, because the segment size depends on the bytes_per_line that Xlib
  // chooses for the image.
  XImage* image = XShmCreateImage(d, DefaultVisual(d, s), DefaultDepth(d, s), ZPixmap, nullptr, &info,
                                  1920, 1080);
  // At 4 bytes a pixel a row takes 7680 bytes, so the segment is 7680 * 1080 = 8,294,400 bytes.
  info.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * 1080, IPC_CREAT | 0600);
  info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  XShmAttach(d, &info);
  // The server must have attached before the segment is marked for removal on the next line;
  // XAttach requests are otherwise still queued on this side.
  XSync(d, False);
  // Removal takes effect at the last detach, so the segment stays usable during the loop and is
  // not left behind if the process ends early.
  shmctl(info.shmid, IPC_RMID, nullptr);
  I420VideoFrame i420;
  i420.CreateEmptyFrame(1920, 1080, 1920, 960, 960);
  for (auto _ : state) {
    XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
    libyuv::ARGBToI420(reinterpret_cast<uint8_t*>(image->data), image->bytes_per_line,
                       i420.buffer(kYPlane), i420.stride(kYPlane), i420.buffer(kUPlane),
                       i420.stride(kUPlane), i420.buffer(kVPlane), i420.stride(kVPlane), 1920, 1080);
    benchmark::DoNotOptimize(i420.buffer(kYPlane)[0]);
  }
  XShmDetach(d, &info);
  shmdt(info.shmaddr);
  // The segment is already detached, so the image must not go into XDestroyImage still pointing at
  // it.
  image->data = nullptr;
  XDestroyImage(image);
  XCloseDisplay(d);
}

// The 720p camera picture: rows padded to 1344 bytes, chroma apart.
struct CameraPicture {
  // Both planes have room beyond the picture: 1344 bytes a row for 1280 pixels, 724 luma rows for
  // 720, and half as many chroma rows.
  CameraPicture() : luma(1344 * 724), chroma(1344 * 362) {
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(i * 3);
    planes.type = kVideoNV12;
    planes.width = 1280;
    planes.height = 720;
    // planes points into the two vectors of this object, so it is valid only while the object
    // lives, and a copied object would still point at the first one's data.
    planes.plane[0] = luma.data();
    planes.stride[0] = 1344;
    // rows counts the rows in the buffer, not the visible ones, which are given by height.
    planes.rows[0] = 724;
    planes.plane[1] = chroma.data();
    planes.stride[1] = 1344;
    planes.rows[1] = 362;
  }
  std::vector<uint8_t> luma, chroma;
  CapturedPlanes planes;
};

class Sink : public ViEFrameCallback {
 public:
  // Reads one luma byte and keeps no pointer to the frame, so the cost measured is the path up to
  // the sink and not work inside it.
  void DeliverFrame(int, I420VideoFrame* f, int, const uint32_t*) override {
    benchmark::DoNotOptimize(f->buffer(kYPlane)[0]);
  }
  bool ProcessVideoFrame(I420VideoFrame*) override { return true; }
  void DelayChanged(int, int) override {}
  // Returns -1 and leaves the three outputs untouched, so no preferred size is given.
  int GetPreferedFrameSettings(int*, int*, int*) override { return -1; }
  void ProviderDestroyed(int) override {}
};

class Provider : public ViEFrameProviderBase, public VideoCaptureDataCallback {
 public:
  Provider() : ViEFrameProviderBase(4097, 1) {}
  int FrameCallbackChanged() override { return 0; }
  // What the capturer does with a camera picture: mailbox swap, centred
  // crop to the 4:3 target, fan-out.
  void OnIncomingCapturedFrame(const int32_t, I420VideoFrame& frame) override {
    // Swapping exchanges the frames' contents without copying pixels; the caller's frame is left
    // with what the mailbox held.
    mailbox.SwapFrame(&frame);
    // Keeping 960 of 1280 columns with the crop centred drops 160 on either side; the 720 rows are
    // all kept.
    ViECapturer::FrameCropping(mailbox, &deliver, 960, 720);
    DeliverFrame(&deliver);
    mailbox.ResetSize();
  }
  void OnCaptureDelayChanged(const int32_t, const int32_t) override {}
  I420VideoFrame mailbox, deliver;
};

// Runs on a fake clock that is moved by hand, so a run does not have to wait for real frame
// intervals.
void BM_CameraPath720p(benchmark::State& state) {
  TickTime::UseFakeClock(1000);
  CameraPicture picture;
  VideoCaptureExternal* external = nullptr;
  auto* module = static_cast<videocapturemodule::VideoCaptureImpl*>(
      VideoCaptureFactory::Create(1, external));
  Provider provider;
  Sink encoder, preview;
  // Two registered targets make DeliverFrame serve an encoder and a preview, as with a camera that
  // is being sent and shown locally.
  provider.RegisterFrameCallback(FrameCallbackTarget::Encoder(), &encoder);
  provider.RegisterFrameCallback(FrameCallbackTarget::Preview(), &preview);
  module->AddRef();
  module->RegisterCaptureDataCallback(provider);
  VideoCaptureCapability info;
  info.width = 1280;
  info.height = 720;
  info.rawType = kVideoNV12;
  for (auto _ : state) {
    // Time moves 33 ms before each picture, about 30 frames per second, so no two pictures arrive
    // at the same instant.
    TickTime::AdvanceFakeClock(33);
    module->IncomingFramePlanes(picture.planes, info);
  }
  // The callback is removed before the module is released, and the sinks leave the provider before
  // they go out of scope, so nothing is called after its lifetime.
  module->DeRegisterCaptureDataCallback();
  module->Release();
  provider.DeregisterFrameCallback(&encoder);
  provider.DeregisterFrameCallback(&preview);
  // The clock is switched for the whole process; without this, later benchmarks would run on a
  // time that stands still.
  TickTime::UseRealClock();
}

void BM_YardstickNv12ToI420AndCopy(benchmark::State& state) {
  CameraPicture picture;
  I420VideoFrame a, b;
  // Both frames are allocated once before the loop, so the yardstick times just the conversion and
  // the copy.
  a.CreateEmptyFrame(1280, 720, 1280, 640, 640);
  b.CreateEmptyFrame(1280, 720, 1280, 640, 640);
  for (auto _ : state) {
    libyuv::NV12ToI420(picture.luma.data(), 1344, picture.chroma.data(), 1344, a.buffer(kYPlane),
                       1280, a.buffer(kUPlane), 640, a.buffer(kVPlane), 640, 1280, 720);
    libyuv::I420Copy(a.buffer(kYPlane), 1280, a.buffer(kUPlane), 640, a.buffer(kVPlane), 640,
                     b.buffer(kYPlane), 1280, b.buffer(kUPlane), 640, b.buffer(kVPlane), 640, 1280,
                     720);
    benchmark::DoNotOptimize(b.buffer(kYPlane)[0]);
  }
}

std::vector<DesktopRect> DamageRects() {
  // The fixed seed gives the region benchmark and its pixman yardstick the same rectangles.
  std::mt19937 rng(10000);
  // The bounds are inclusive, so a rectangle can reach x = 1900 + 120 = 2020 and y = 1060 + 40 =
  // 1100, past a 1920 x 1080 screen.
  std::uniform_int_distribution<int> x(0, 1900), y(0, 1060), w(1, 120), h(1, 40);
  std::vector<DesktopRect> rects;
  for (int i = 0; i < 10000; ++i) rects.push_back(DesktopRect::MakeXYWH(x(rng), y(rng), w(rng), h(rng)));
  return rects;
}

void BM_RegionAddAndIntersect10k(benchmark::State& state) {
  const std::vector<DesktopRect> rects = DamageRects();
  // 1280 columns is narrower than the spread of the rectangles, so the intersection has to drop
  // some and cut others. The pixman yardstick uses the same numbers.
  const DesktopRect display = DesktopRect::MakeXYWH(0, 0, 1280, 1080);
  for (auto _ : state) {
    // Starts empty in every iteration; a region kept between iterations would already hold all the
    // rectangles and make later additions cheaper.
    DesktopRegion region;
    for (const DesktopRect& r : rects) region.AddRect(r);
    region.IntersectWith(display);
    benchmark::DoNotOptimize(region.is_empty());
  }
}

void BM_YardstickPixmanAddAndIntersect10k(benchmark::State& state) {
  const std::vector<DesktopRect> rects = DamageRects();
  for (auto _ : state) {
    pixman_region32_t region;
    pixman_region32_init(&region);
    for (const DesktopRect& r : rects) {
      // The region is source and destination at once, so the union grows in place.
      pixman_region32_union_rect(&region, &region, r.left(), r.top(), r.width(), r.height());
    }
    pixman_region32_intersect_rect(&region, &region, 0, 0, 1280, 1080);
    benchmark::DoNotOptimize(pixman_region32_not_empty(&region));
    // Frees the rectangle storage that the unions allocated; it pairs with the init at the top of
    // the iteration.
    pixman_region32_fini(&region);
  }
}


// The synthetic camera's pattern, one frame per iteration, beside memset
// filling the same rows.
void BM_SyntheticPattern(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int stride = SyntheticLumaStride(width);
  std::vector<uint8_t> luma(static_cast<size_t>(stride) * height);
  // NV12 chroma has half the rows, rounded up, and interleaves U and V, so a row is as long as a
  // luma row and the same stride serves both planes.
  std::vector<uint8_t> chroma(static_cast<size_t>(stride) * ((height + 1) / 2));
  uint32_t frame = 0;
  for (auto _ : state) {
    // The frame number goes up each time so that the moving parts are drawn at a new place and not
    // over the same pixels.
    DrawSyntheticPattern(luma.data(), stride, chroma.data(), stride, width, height, frame++);
    benchmark::DoNotOptimize(luma.data());
    // Makes the compiler treat the buffers as read, so the writes of this iteration cannot be
    // dropped as dead.
    benchmark::ClobberMemory();
  }
}

void BM_YardstickFillPatternRows(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int stride = SyntheticLumaStride(width);
  std::vector<uint8_t> luma(static_cast<size_t>(stride) * height);
  std::vector<uint8_t> chroma(static_cast<size_t>(stride) * ((height + 1) / 2));
  uint8_t value = 0;
  for (auto _ : state) {
    // Fills width bytes and skips the padding up to stride, so just visible pixels are counted.
    for (int y = 0; y < height; ++y) std::memset(luma.data() + static_cast<size_t>(y) * stride, value, width);
    // height / 2 matches the chroma rows for the even heights registered below: 240 for 480 and
    // 360 for 720.
    for (int y = 0; y < height / 2; ++y) std::memset(chroma.data() + static_cast<size_t>(y) * stride, value, width);
    ++value;
    benchmark::DoNotOptimize(luma.data());
    benchmark::ClobberMemory();
  }
}

// The synthetic camera delivering a file's 720p frames (30 frames of
// seeded noise, looping), one frame per iteration on the camera's fake
// clock and converted to I420 as the capture module does, beside reading
// each frame into a buffer with fread and stamping it, as the camera did
// before it mapped the file, and the same conversion.
struct Nv12File {
  // An NV12 frame takes 3/2 bytes a pixel: 1280 * 720 * 3 / 2 = 1,382,400 bytes, so 30 frames make
  // a file of about 41 MB.
  Nv12File(int width, int height, int frames) : frame_bytes(static_cast<size_t>(width) * height * 3 / 2) {
    char name[] = "/tmp/kovra_bench_frames_XXXXXX";
    const int fd = mkstemp(name);
    // Copied after mkstemp, which replaces the X characters in name with the ones it picked.
    path = name;
    // A fixed seed gives both file benchmarks the same contents.
    std::mt19937 noise(1);
    std::vector<uint8_t> frame(frame_bytes);
    FILE* f = fdopen(fd, "wb");
    for (int i = 0; i < frames; ++i) {
      for (uint8_t& b : frame) b = static_cast<uint8_t>(noise());
      fwrite(frame.data(), 1, frame.size(), f);
    }
    // Flushes the buffered frames and closes the descriptor too, since fdopen took it over; the
    // readers open the file by path afterwards.
    fclose(f);
  }
  // Both benchmarks declare the file first, so it is destroyed last, after whatever reads from it.
  ~Nv12File() { remove(path.c_str()); }
  std::string path;
  size_t frame_bytes;
};

// Converts each frame to I420 as the capture module does, so that every
// page of it is read.
struct ConvertingCameraSink : CameraFrameSink {
  ConvertingCameraSink() : i420(1280 * 720 * 3 / 2) {}
  // Passes one stride for both planes, so it relies on the chroma stride being equal to the luma
  // stride.
  void OnCameraFrame(const CapturedPlanes& p) override { Convert(p.plane[0], p.plane[1], p.stride[0]); }
  void Convert(const uint8_t* y, const uint8_t* uv, int stride) {
    // The output is one packed I420 buffer: Y from 0, U from 921,600 and V from 1,152,000, each
    // chroma plane 230,400 bytes, ending at 1,382,400.
    libyuv::NV12ToI420(y, stride, uv, stride, i420.data(), 1280, i420.data() + 1280 * 720, 640,
                       i420.data() + 1280 * 720 * 5 / 4, 640, 1280, 720);
    benchmark::DoNotOptimize(i420.data());
  }
  void OnCameraRuntimeError(const std::string&) override {}
  std::vector<uint8_t> i420;
};

void BM_SyntheticFileFrame720p(benchmark::State& state) {
  Nv12File file(1280, 720, 30);
  TickTime::UseFakeClock(5000);
  // The list entry is the file path followed by @ and the frame size; raw NV12 data has no header
  // to read the size from.
  SyntheticCameraBackend backend(ParseSyntheticCameraList(file.path + "@1280x720"));
  std::unique_ptr<CameraDevice> camera = backend.Open("synthetic:1");
  camera->SetFixedFrameRate(30);
  camera->StartStreaming();
  ConvertingCameraSink sink;
  for (auto _ : state) {
    camera->PumpFrame(&sink, 0);
    // At 30 frames per second a frame is due every 33.3 ms. A step of 34 ms is just past that, so
    // the next PumpFrame finds one due; 33 ms would fall short.
    TickTime::AdvanceFakeClock(34);
  }
  camera->StopStreaming();
  TickTime::UseRealClock();
}

void BM_YardstickFileFrameRead720p(benchmark::State& state) {
  Nv12File file(1280, 720, 30);
  FILE* f = fopen(file.path.c_str(), "rb");
  std::vector<uint8_t> frame(file.frame_bytes);
  ConvertingCameraSink sink;
  uint32_t index = 0;
  for (auto _ : state) {
    // The file holds whole frames, so after the 30th the read comes up short; rewinding and
    // reading again makes the file loop like the camera does.
    if (fread(frame.data(), 1, frame.size(), f) != frame.size()) {
      rewind(f);
      fread(frame.data(), 1, frame.size(), f);
    }
    // Writes into the buffer and not the file, so the next pass reads unstamped frames again. The
    // chroma plane follows directly after 1280 * 720 luma bytes, with no row padding.
    DrawSyntheticStamp(frame.data(), 1280, frame.data() + 1280 * 720, 1280, 1280, 720, index++, 0);
    sink.Convert(frame.data(), frame.data() + 1280 * 720, 1280);
  }
  fclose(f);
}

BENCHMARK(BM_ScreenCapture1080pAllRedrawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenCapture1080pIdle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YardstickShmGetImageToI420)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraPath720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YardstickNv12ToI420AndCopy)->Unit(benchmark::kMillisecond);
// The sizes must match those of BM_YardstickFillPatternRows, or the two rows cannot be compared.
BENCHMARK(BM_SyntheticPattern)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyntheticFileFrame720p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_YardstickFileFrameRead720p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_YardstickFillPatternRows)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionAddAndIntersect10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YardstickPixmanAddAndIntersect10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
