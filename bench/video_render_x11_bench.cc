// The native renderer's cost per frame on Mesa's software GLX under a
// private Xvfb: a 1280 x 720 I420 frame converted, uploaded into the
// stream's texture, drawn into the child window and shown (glFinish, swap,
// round trip). Yardstick in the same run: libyuv's I420 -> 32-bit RGB of the
// same frame into a shared-memory image, put on a window with XShmPutImage
// and a round trip (the least a renderer without GL does). Swaps are not
// paced to a display clock here (vblank_mode=0).
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "media/video_engine/render/x11/video_render_glx.h"
#include "media/video_engine/render/x11/video_render_x11_impl.h"
#include "media/video_processing/i420_video_frame.h"
#include "tests/media/video_engine/capture/xvfb_server.h"

// Last: Xlib's macros (None, Status, Bool) would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

using namespace KovraRTC;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

void MakeFrame(I420VideoFrame* frame) {
  const int cw = kWidth / 2;
  frame->CreateEmptyFrame(kWidth, kHeight, kWidth, cw, cw);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      frame->buffer(I420VideoFrame::kYPlane)[y * kWidth + x] = static_cast<uint8_t>(x + 3 * y);
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < cw; ++x) {
      frame->buffer(I420VideoFrame::kUPlane)[y * cw + x] = static_cast<uint8_t>(x);
      frame->buffer(I420VideoFrame::kVPlane)[y * cw + x] = static_cast<uint8_t>(y);
    }
}

// The Xvfb and one window for each side, made once.
struct Scene {
  Scene() : xvfb("1920x1080x24") {
    if (xvfb.display().empty()) return;
    // The renderer asks for a swap interval of 1; Mesa would then pace
    // every swap to a 60 Hz clock, which is waiting, not work.
    setenv("vblank_mode", "0", 0);
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    display = XOpenDisplay(xvfb.display().c_str());
    if (display == nullptr) return;
    const Window root = DefaultRootWindow(display);
    container = XCreateSimpleWindow(display, root, 0, 0, kWidth, kHeight, 0, 0, 0);
    plain = XCreateSimpleWindow(display, root, 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(display, container);
    XMapWindow(display, plain);
    XSync(display, False);
    MakeFrame(&frame);
  }
  ~Scene() {
    if (display != nullptr) XCloseDisplay(display);
  }
  bool ok() const { return display != nullptr; }

  KovraRTC::test::XvfbServer xvfb;
  Display* display = nullptr;
  Window container = 0;
  Window plain = 0;
  I420VideoFrame frame;
};

// Destroyed at exit, which stops the Xvfb.
Scene& TheScene() {
  static Scene scene;
  return scene;
}

// libyuv into an XShm image and XShmPutImage, as one step.
class ShmPutter {
 public:
  explicit ShmPutter(Scene& s) : scene_(s) {
    Display* d = s.display;
    const int screen = DefaultScreen(d);
    image_ = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                             nullptr, &shm_, kWidth, kHeight);
    if (image_ == nullptr) return;
    shm_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    attached_ = XShmAttach(d, &shm_);
    XSync(d, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    gc_ = XCreateGC(d, s.plain, 0, nullptr);
  }
  ~ShmPutter() {
    if (attached_) XShmDetach(scene_.display, &shm_);
    if (gc_ != nullptr) XFreeGC(scene_.display, gc_);
    if (shm_.shmaddr != nullptr) shmdt(shm_.shmaddr);
    if (image_ != nullptr) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
  }
  bool ok() const { return attached_; }
  void Put() {
    const I420VideoFrame& f = scene_.frame;
    // libyuv's ARGB is B, G, R, A in memory: the 24-bit TrueColor layout.
    libyuv::I420ToARGB(f.buffer(I420VideoFrame::kYPlane), f.stride(I420VideoFrame::kYPlane),
                       f.buffer(I420VideoFrame::kUPlane), f.stride(I420VideoFrame::kUPlane),
                       f.buffer(I420VideoFrame::kVPlane), f.stride(I420VideoFrame::kVPlane),
                       reinterpret_cast<uint8_t*>(image_->data), image_->bytes_per_line, kWidth,
                       kHeight);
    XShmPutImage(scene_.display, scene_.plain, gc_, image_, 0, 0, 0, 0, kWidth, kHeight, False);
    XSync(scene_.display, False);
  }

 private:
  Scene& scene_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  GC gc_ = nullptr;
};

// The renderer with its screen thread paused, so the benchmark alone draws.
class NativeRenderer {
 public:
  explicit NativeRenderer(Scene& s)
      : impl_(1, kRenderCocoa, reinterpret_cast<void*>(static_cast<uintptr_t>(s.container)),
              false) {
    if (impl_.Init() != 0) return;
    channel_ = impl_.AddIncomingRenderStream(1, 0, 0, 0, 1, 1, 1);
    impl_.StopRender();
  }
  bool ok() const { return channel_ != nullptr; }
  bool Upload(I420VideoFrame& frame) { return channel_->RenderFrame(1, frame) == 0; }
  bool Redraw() { return impl_.openGLRenderer()->RenderOffScreenBuffers() == 0; }
  bool Draw(I420VideoFrame& frame) {
    return channel_->RenderFrame(1, frame) == 0 &&
           impl_.openGLRenderer()->RenderOffScreenBuffers() == 0;
  }

 private:
  VideoRenderX11Impl impl_;
  VideoRenderCallback* channel_ = nullptr;
};

void BM_NativeRenderUploadAndDraw720p(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok()) return state.SkipWithError("no Xvfb came up");
  NativeRenderer renderer(s);
  if (!renderer.ok()) return state.SkipWithError("the native renderer did not start");
  for (auto _ : state) {
    if (!renderer.Draw(s.frame)) return state.SkipWithError("RenderFrame or the redraw failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NativeRenderUploadAndDraw720p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves of the native path apart: conversion and upload, then the
// redraw with its swap.
void BM_NativeRenderUploadOnly720p(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok()) return state.SkipWithError("no Xvfb came up");
  NativeRenderer renderer(s);
  if (!renderer.ok()) return state.SkipWithError("the native renderer did not start");
  for (auto _ : state) {
    if (!renderer.Upload(s.frame)) return state.SkipWithError("RenderFrame failed");
  }
}
BENCHMARK(BM_NativeRenderUploadOnly720p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NativeRenderRedrawOnly720p(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok()) return state.SkipWithError("no Xvfb came up");
  NativeRenderer renderer(s);
  if (!renderer.ok() || !renderer.Upload(s.frame)) return state.SkipWithError("no renderer");
  for (auto _ : state) {
    if (!renderer.Redraw()) return state.SkipWithError("the redraw failed");
  }
}
BENCHMARK(BM_NativeRenderRedrawOnly720p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YardstickLibyuvXShmPutImage720p(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok()) return state.SkipWithError("no Xvfb came up");
  ShmPutter putter(s);
  if (!putter.ok()) return state.SkipWithError("no XShm");
  for (auto _ : state) putter.Put();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YardstickLibyuvXShmPutImage720p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both, interleaved frame by frame so machine load falls on both alike; the
// ratio counter is the figure that docs/performance.md keeps (target <= 3).
void BM_NativeRenderAgainstYardstick720p(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok()) return state.SkipWithError("no Xvfb came up");
  NativeRenderer renderer(s);
  ShmPutter putter(s);
  if (!renderer.ok() || !putter.ok()) return state.SkipWithError("a side did not start");
  double native = 0, yardstick = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!renderer.Draw(s.frame)) return state.SkipWithError("RenderFrame or the redraw failed");
    const auto t1 = Clock::now();
    putter.Put();
    const auto t2 = Clock::now();
    native += std::chrono::duration<double, std::milli>(t1 - t0).count();
    yardstick += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["native_ms"] = native / n;
  state.counters["yardstick_ms"] = yardstick / n;
  state.counters["ratio"] = yardstick > 0 ? native / yardstick : 0;
}
BENCHMARK(BM_NativeRenderAgainstYardstick720p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
