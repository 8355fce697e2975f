// The video render path against direct delivery to the renderer, on the
// same frames and the same renderer: CPU per frame and the time from a
// frame's render time to its deliverFrame; 60 idle streams against 60 bare
// 5 ms sleep loops; and 9 high plus 51 low streams fed at once.
//
// With --rss_run_seconds=N (and nothing else) it runs no benchmark but the
// long two-stream run instead: a remote user's 640x360 stream at 30 fps
// (expected delay 200 ms) and the 1280x720 local preview at 30 fps (broadcast
// to an encoder callback and the preview) through the frame providers, the
// render manager and the bridge for N seconds, printing the process's
// resident set every 10 s.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_engine/receive/external_render_factory.h"
#include "media/video_engine/render/incoming_video_stream.h"
#include "media/video_engine/render/video_frame_helper.h"
#include "media/video_engine/render/video_render_module.h"
#include "media/video_engine/send/vie_frame_provider_base.h"
#include "media/video_engine/receive/vie_render_manager.h"
#include "media/video_processing/i420_video_frame.h"

namespace {

using KovraRTC::I420VideoFrame;
using KovraRTC::RenderStreamKey;

// Sums user and system time over the whole process, so work on render threads counts as well as
// work on the calling thread. One reading means little alone; callers subtract two. With 2 s and
// 300000 us of user time and 1 s and 200000 us of system time it returns 3.5.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Rounds the chroma size up, so odd sizes still get full planes: 1920 gives 960, 641 would give
// 321. Each plane is filled with its own byte, seed, seed + 1 and seed + 2, of which memset keeps
// the low eight bits. Callers that fill inside their measured span pay for it in their CPU figure.
void Fill(I420VideoFrame* f, int w, int h, uint8_t seed) {
  const int cw = (w + 1) / 2;
  f->CreateEmptyFrame(w, h, w, cw, cw);
  for (int p = 0; p < 3; ++p) {
    auto plane = static_cast<I420VideoFrame::PlaneType>(p);
    std::memset(f->buffer(plane), seed + p, static_cast<size_t>(f->allocated_size(plane)));
  }
}

// Copies the planes out, as the agent's channel does, and notes how late
// each frame came against its render time.
class CopyingRenderer : public kovra::media::IExternalVideoRender {
 public:
  // With keep_lateness false the renderer only copies and counts. The long run needs that:
  // lateness grows by one entry per frame and would show up as growth of the resident set.
  explicit CopyingRenderer(bool keep_lateness = true) : keep_lateness_(keep_lateness) {}
  // The destructor is private, so a renderer has to live on the heap and this call is what ends
  // it. Nothing may touch its counters afterwards.
  void release() override { delete this; }
  int initialize() override { return 0; }
  int deliverFrame(const kovra::media::IVideoFrame& frame, int, bool) override {
    size_t total = 0;
    for (int p = 0; p < 3; ++p) {
      auto plane = static_cast<kovra::media::IVideoFrame::PlaneType>(p);
      const size_t n = static_cast<size_t>(frame.allocated_size(plane));
      // The planes are packed one behind the other, and the buffer only ever grows. While the
      // frame size stays the same, only the first frame allocates and later ones cost just the
      // copy.
      if (out_.size() < total + n) out_.resize(total + n);
      std::memcpy(out_.data() + total, frame.buffer(plane), n);
      total += n;
    }
    // Counted ahead of the early return, so the long run gets its total without lateness. It is
    // atomic because that run reads it without taking the mutex.
    delivered.fetch_add(1);
    if (!keep_lateness_) return 0;
    // Read after the planes are copied, so the copy is part of the lateness. It has to be the
    // clock the callers stamp render times with: a frame stamped 1000 and finished at 1004 gives
    // 4.
    const int64_t late =
        KovraRTC::Clock::GetRealTimeClock()->TimeInMilliseconds() - frame.render_time_ms();
    // On the render path frames arrive on a render thread while the benchmark thread reads the
    // vector, so both sides take this lock.
    std::lock_guard<std::mutex> lock(mutex);
    lateness.push_back(late);
    return 0;
  }
  std::mutex mutex;
  std::vector<int64_t> lateness;
  std::atomic<long> delivered{0};

 private:
  ~CopyingRenderer() override = default;
  const bool keep_lateness_;
  std::vector<uint8_t> out_;
};

class Factory : public kovra::media::IExternalVideoRenderFactory {
 public:
  explicit Factory(bool keep_lateness = true) : keep_lateness_(keep_lateness) {}
  kovra::media::IExternalVideoRender* createRenderInstance(
      const kovra::media::ExternalVideoRenerContext&) override {
    // The factory keeps bare pointers and deletes nothing; a renderer ends through its own
    // release(). So last and all may be read only while the streams that use the renderers still
    // exist, and last is enough only where a single stream is made.
    last = new CopyingRenderer(keep_lateness_);
    all.push_back(last);
    return last;
  }
  CopyingRenderer* last = nullptr;
  std::vector<CopyingRenderer*> all;

 private:
  const bool keep_lateness_;
};

// Takes a copy, so sorting leaves the caller's samples in order. The index stays below the size:
// 90 samples give 90 * 95 / 100 = 85, the 86th smallest. Without samples the result is -1.
int64_t P95(std::vector<int64_t> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() * 95 / 100];
}

constexpr int kFrames = 90;  // 3 s at 30 fps

// Today's direct delivery: the source hands each frame to the renderer.
void BM_Direct1080p30(benchmark::State& state) {
  for (auto _ : state) {
    auto* renderer = new CopyingRenderer();
    I420VideoFrame frame;
    const double cpu0 = CpuSeconds();
    // Deadlines advance by a fixed step from this start and not from the end of the last frame. A
    // slow frame therefore does not shift the later ones: sleep_until returns at once until the
    // schedule is caught up.
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(33333);
      Fill(&frame, 1920, 1080, static_cast<uint8_t>(i));
      // Stamped after the fill, so the time spent making the picture does not count as lateness.
      frame.set_render_time_ms(KovraRTC::Clock::GetRealTimeClock()->TimeInMilliseconds());
      KovraRTC::VideoFrameHelper helper(&frame, false);
      renderer->deliverFrame(helper, 0, false);
    }
    // The span includes filling the frames, here and in the render path run, so the difference
    // between the two is the cost of the path. For example, 0.45 s of CPU over 90 frames is 5000
    // us per frame.
    state.counters["cpu_us_per_frame"] = (CpuSeconds() - cpu0) * 1e6 / kFrames;
    state.counters["late_p95_ms"] = static_cast<double>(P95(renderer->lateness));
    // Deletes the renderer, so its lateness has to be read before this.
    renderer->release();
  }
}
// One iteration is already about 3 s of paced frames, so the count is fixed at one. The pacing
// sets the wall time; the counters carry the result.
BENCHMARK(BM_Direct1080p30)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frames through the render manager, module, incoming render
// stream (queue and render thread) and the external bridge.
void BM_RenderPath1080p30(benchmark::State& state) {
  const int delay_ms = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Declared outside the inner block so that it outlives the manager. The manager goes first,
    // then the global pointer is cleared, and only then does the factory itself go away.
    Factory factory;
    kovra::media::setExternalVideoRenderFactory(&factory);
    {
      KovraRTC::ViERenderManager manager(0);
      int view = 0;
      KovraRTC::ViERenderer* r = manager.AddRenderStream(nullptr, RenderStreamKey::Remote(1), &view,
                                                         0, 0, 0, 1, 1, 0);
      r->SetExpectedRenderDelay(delay_ms);
      r->StartRender();
      const double cpu0 = CpuSeconds();
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < kFrames; ++i) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(33333);
        // Made anew for each tick, unlike in the direct run, because the queue keeps the buffers
        // of a frame it is given.
        I420VideoFrame frame;
        Fill(&frame, 1920, 1080, static_cast<uint8_t>(i));
        // A step of 3000 at 30 frames a second makes 90000 units a second, the usual RTP video
        // clock. The first frame carries 3000.
        frame.set_timestamp(3000u * static_cast<uint32_t>(i + 1));
        frame.set_render_time_ms(KovraRTC::Clock::GetRealTimeClock()->TimeInMilliseconds());
        r->DeliverFrame(1, &frame, 0, nullptr);
      }
      // Gives frames still held back for the expected delay time to reach the renderer: 300 ms in
      // the run with a delay of 200. The CPU reading comes after it, so the work on those last
      // frames is counted.
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms + 100));
      state.counters["cpu_us_per_frame"] = (CpuSeconds() - cpu0) * 1e6 / kFrames;
      // The stream is still running, so the lock is needed. Being declared after the manager, it
      // is also released before the manager is destroyed.
      std::lock_guard<std::mutex> lock(factory.last->mutex);
      state.counters["late_p95_ms"] = static_cast<double>(P95(factory.last->lateness));
      // Shows whether the lateness figure covers all kFrames frames; a value below 90 means some
      // had not been delivered by this point.
      state.counters["delivered"] = static_cast<double>(factory.last->lateness.size());
    }
    kovra::media::setExternalVideoRenderFactory(nullptr);
  }
}
BENCHMARK(BM_RenderPath1080p30)->Arg(0)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 60 started streams with nothing to render, against 60 threads that do
// nothing but sleep 5 ms in a loop.
void BM_IdleStreams60(benchmark::State& state) {
  for (auto _ : state) {
    Factory factory;
    kovra::media::setExternalVideoRenderFactory(&factory);
    {
      KovraRTC::ViERenderManager manager(0);
      int view = 0;
      for (uint32_t uid = 1; uid <= 60; ++uid)
        manager.AddRenderStream(nullptr, RenderStreamKey::Remote(uid), &view, 0, 0, 0, 1, 1, 0)
            ->StartRender();
      // Read once all 60 streams are started, so creating them is not charged to idling.
      const double cpu0 = CpuSeconds();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      // CPU milliseconds per second of wall time over the 2 s sleep: 0.1 s of CPU gives 50.
      state.counters["cpu_ms_per_s"] = (CpuSeconds() - cpu0) * 1e3 / 2;
    }
    kovra::media::setExternalVideoRenderFactory(nullptr);
  }
}
BENCHMARK(BM_IdleStreams60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Uses the same span, formula and counter name as the idle streams, so the two figures compare
// directly. Each thread wakes at most 200 times a second, about 12000 wakeups a second in all.
void BM_SleepLoops60(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 60; ++i)
      threads.emplace_back([&] {
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
    const double cpu0 = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Taken before the threads are told to stop, so ending and joining them stays out of the
    // figure.
    state.counters["cpu_ms_per_s"] = (CpuSeconds() - cpu0) * 1e3 / 2;
    stop.store(true);
    // The threads hold a reference to stop, and destroying a joinable std::thread ends the
    // process, so all must be joined before the iteration leaves its scope.
    for (auto& t : threads) t.join();
  }
}
BENCHMARK(BM_SleepLoops60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 9 streams at 30 fps (640x360) and 51 at 15 fps (320x180) for 3 s: the
// queues should refuse nothing.
void BM_NineHighFiftyOneLow(benchmark::State& state) {
  for (auto _ : state) {
    Factory factory;
    kovra::media::setExternalVideoRenderFactory(&factory);
    int refused = 0;
    {
      KovraRTC::ViERenderManager manager(0);
      int view = 0;
      // Kept in order of uid, so the stream of uid is at uid - 1.
      std::vector<KovraRTC::ViERenderer*> renderers;
      for (uint32_t uid = 1; uid <= 60; ++uid) {
        KovraRTC::ViERenderer* r =
            manager.AddRenderStream(nullptr, RenderStreamKey::Remote(uid), &view, 0, 0, 0, 1, 1, 0);
        r->StartRender();
        renderers.push_back(r);
      }
      auto next = std::chrono::steady_clock::now();
      for (int tick = 0; tick < 90; ++tick) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(33333);
        for (uint32_t uid = 1; uid <= 60; ++uid) {
          const bool high = uid <= 9;
          // The low streams skip odd ticks, which halves their rate to 15 fps. Over 90 ticks that
          // makes 9 * 90 + 51 * 45 = 3105 frames, all fed from this one thread.
          if (!high && tick % 2 == 1) continue;
          I420VideoFrame frame;
          Fill(&frame, high ? 640 : 320, high ? 360 : 180, static_cast<uint8_t>(tick));
          frame.set_timestamp(3000u * static_cast<uint32_t>(tick + 1));
          frame.set_render_time_ms(KovraRTC::Clock::GetRealTimeClock()->TimeInMilliseconds());
          renderers[uid - 1]->DeliverFrame(static_cast<int>(uid), &frame, 0, nullptr);
        }
      }
      // The counts belong to the streams, so they are summed while the manager still exists.
      for (KovraRTC::ViERenderer* r : renderers)
        refused += r->RenderModule().Stream(r->key())->refused();
    }
    state.counters["refused"] = refused;
    kovra::media::setExternalVideoRenderFactory(nullptr);
  }
}
BENCHMARK(BM_NineHighFiftyOneLow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

class NullCallback : public KovraRTC::ViEFrameCallback {
 public:
  void DeliverFrame(int, I420VideoFrame* frame, int, const uint32_t*) override {
    // Reads a single byte, so the frame counts as used while the callback adds next to nothing to
    // the broadcast being measured.
    benchmark::DoNotOptimize(frame->buffer(I420VideoFrame::kYPlane)[0]);
  }
  bool ProcessVideoFrame(I420VideoFrame*) override { return true; }
  void DelayChanged(int, int) override {}
  int GetPreferedFrameSettings(int*, int*, int*) override { return -1; }
  void ProviderDestroyed(int) override {}
};

class Capturer : public KovraRTC::ViEFrameProviderBase {
 public:
  Capturer() : ViEFrameProviderBase(4097, 0) {}
  int FrameCallbackChanged() override { return 0; }
};

// A captured 1080p frame broadcast to the encoding path (one copy) and a
// preview (the frame itself), against one memcpy of the frame's planes.
void BM_Broadcast1080p(benchmark::State& state) {
  Capturer capturer;
  NullCallback encoder, preview;
  capturer.RegisterFrameCallback(KovraRTC::FrameCallbackTarget::Encoder(), &encoder);
  capturer.RegisterFrameCallback(KovraRTC::FrameCallbackTarget::Preview(), &preview);
  I420VideoFrame frame;
  Fill(&frame, 1920, 1080, 1);
  for (auto _ : state) capturer.DeliverFrame(&frame);
  // Both callbacks are declared after the capturer and so are destroyed before it. Deregistering
  // keeps it from being left with pointers to dead objects.
  capturer.DeregisterFrameCallback(&encoder);
  capturer.DeregisterFrameCallback(&preview);
}
BENCHMARK(BM_Broadcast1080p)->Unit(benchmark::kMicrosecond);

void BM_Memcpy1080p(benchmark::State& state) {
  I420VideoFrame frame;
  Fill(&frame, 1920, 1080, 1);
  // Room for 2073600 bytes of luma and twice 518400 of chroma, 3110400 in all, for planes whose
  // stride equals their width, as Fill makes them.
  std::vector<uint8_t> out(1920 * 1080 * 3 / 2);
  for (auto _ : state) {
    size_t at = 0;
    for (int p = 0; p < 3; ++p) {
      auto plane = static_cast<I420VideoFrame::PlaneType>(p);
      const size_t n = static_cast<size_t>(frame.allocated_size(plane));
      std::memcpy(out.data() + at, frame.buffer(plane), n);
      at += n;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMicrosecond);

// The provider's one copy alone: the frame copied into a spare frame, as the
// broadcast does for the encoding path, without the provider around it.
void BM_CopyFrame1080p(benchmark::State& state) {
  I420VideoFrame frame;
  Fill(&frame, 1920, 1080, 1);
  I420VideoFrame spare;
  for (auto _ : state) {
    spare.CopyFrame(frame);
    benchmark::DoNotOptimize(spare.buffer(I420VideoFrame::kYPlane)[0]);
  }
}
BENCHMARK(BM_CopyFrame1080p)->Unit(benchmark::kMicrosecond);

// Resident set of this process, kB (VmRSS); -1 when unreadable.
long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The match includes the colon, and strtol skips the blanks after it and stops at the unit, so
  // "VmRSS:   5120 kB" gives 5120. If the file cannot be opened, the first getline fails and -1 is
  // returned.
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Plays decoder and capturer on the calling thread, one frame of each per tick, and takes a memory
// sample whenever one is due. The streams live in an inner block; the summary is worked out from
// the samples after they are gone.
int RunTwoStreams(int seconds) {
  Factory factory(false);
  kovra::media::setExternalVideoRenderFactory(&factory);
  std::vector<long> samples;
  long refused = 0;
  long delivered = 0;
  {
    KovraRTC::ViERenderManager manager(0);
    class Decoders : public KovraRTC::ViEFrameProviderBase {
     public:
      Decoders() : ViEFrameProviderBase(0, 0) {}
      int FrameCallbackChanged() override { return 0; }
    } decoders;
    Capturer capturer;
    NullCallback encoder;
    int remote_view = 0;
    int preview_view = 0;
    KovraRTC::ViERenderer* remote = manager.AddRenderStream(
        nullptr, RenderStreamKey::Remote(4097), &remote_view, 0, 0, 0, 1, 1, 0);
    KovraRTC::ViERenderer* preview = manager.AddRenderStream(
        nullptr, RenderStreamKey::Preview(4097), &preview_view, 0, 0, 0, 1, 1, 0);
    remote->SetExpectedRenderDelay(200);
    remote->StartRender();
    preview->StartRender();
    decoders.RegisterFrameCallback(KovraRTC::FrameCallbackTarget::User(4097), remote);
    capturer.RegisterFrameCallback(KovraRTC::FrameCallbackTarget::Encoder(), &encoder);
    capturer.RegisterFrameCallback(KovraRTC::FrameCallbackTarget::Preview(), preview);

    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    // Equal to the start, so the first pass always takes a sample. The summary relies on this when
    // it computes samples.size() - 1.
    auto next_sample = start;
    I420VideoFrame captured;
    for (uint32_t tick = 0;; ++tick) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= next_sample) {
        const long rss = RssKb();
        const long seconds_in =
            std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
        samples.push_back(rss);
        KovraRTC::IncomingVideoStream* r = remote->RenderModule().Stream(remote->key());
        KovraRTC::IncomingVideoStream* p = preview->RenderModule().Stream(preview->key());
        std::printf("t=%lds rss=%ldkB remote queued %zu spare %zu, preview queued %zu spare %zu\n",
                    seconds_in, rss, r->queuedFrames(), r->spareFrames(), p->queuedFrames(),
                    p->spareFrames());
        // Shows each sample at once even when the output goes to a pipe or a file.
        std::fflush(stdout);
        // The run can end only at a sample, so its length is rounded up to the next ten seconds:
        // 25 ends at 30.
        if (seconds_in >= seconds) break;
        next_sample += std::chrono::seconds(10);
      }
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(33333);
      const int64_t render_time = KovraRTC::Clock::GetRealTimeClock()->TimeInMilliseconds();
      // A decoder hands over a new frame each time (the queue keeps its
      // buffers); the capturer reuses one.
      I420VideoFrame decoded;
      Fill(&decoded, 640, 360, static_cast<uint8_t>(tick));
      // Unsigned arithmetic wraps to a small value after 1431655 frames, about 13 hours, which is
      // within the longest run allowed.
      decoded.set_timestamp(3000u * (tick + 1));
      decoded.set_render_time_ms(render_time);
      // Reaches the remote renderer because it was registered as the target for this same user
      // number.
      decoders.DeliverFrameTo(&decoded, 4097);
      Fill(&captured, 1280, 720, static_cast<uint8_t>(tick));
      captured.set_timestamp(3000u * (tick + 1));
      captured.set_render_time_ms(render_time);
      capturer.DeliverFrame(&captured);
    }
    // The callbacks come off the providers before the streams stop and before the encoder
    // callback, the providers and the manager are destroyed.
    decoders.DeregisterFrameCallback(remote);
    capturer.DeregisterFrameCallback(&encoder);
    capturer.DeregisterFrameCallback(preview);
    refused = remote->RenderModule().Stream(remote->key())->refused() +
              preview->RenderModule().Stream(preview->key())->refused();
    // Read while the renderers still exist. Frames still waiting in a queue at this moment are not
    // in the count.
    for (CopyingRenderer* r : factory.all) delivered += r->delivered.load();
    remote->StopRender();
    preview->StopRender();
  }
  kovra::media::setExternalVideoRenderFactory(nullptr);
  // After the first minute everything is allocated: from then on the
  // resident set should stay flat.
  const size_t settled = std::min<size_t>(6, samples.size() - 1);
  long low = samples[settled];
  long high = samples[settled];
  for (size_t i = settled; i < samples.size(); ++i) {
    low = std::min(low, samples[i]);
    high = std::max(high, samples[i]);
  }
  // The literal 0 after %zu turns the sample index into seconds: index 6 prints as 60.
  std::printf("two streams, %d s: rss at %zu0 s %ld kB, at the end %ld kB, range after %zu0 s "
              "%ld..%ld kB; frames delivered %ld, refused %ld\n",
              seconds, settled, samples[settled], samples.back(), settled, low, high, delivered,
              refused);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // 18 is the length of the prefix including the equals sign, so argv[1] + 18 is the number. With
  // further arguments the flag goes on to the benchmark library instead, which reports it as
  // unrecognized.
  if (argc == 2 && std::strncmp(argv[1], "--rss_run_seconds=", 18) == 0) {
    const int seconds = std::atoi(argv[1] + 18);
    // atoi gives 0 for text that is not a number, which ends here too, with exit code 2.
    if (seconds < 10 || seconds > 24 * 3600) {
      std::fprintf(stderr, "--rss_run_seconds takes 10 to 86400\n");
      return 2;
    }
    return RunTwoStreams(seconds);
  }
  // Initialize removes the flags it knows from argv, so whatever is left after it is unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
