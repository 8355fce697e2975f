// Video coding module: the capture thread's cost of queueing a frame (next
// to a plain copy of the same planes), the queue-to-encoder latency through
// "VideoEncodeThread", and the send side's per-frame bookkeeping.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_coding_impl.h"
#include "media/video_coding/video_sender.h"

namespace {

using namespace KovraRTC;

// Feeds constant-valued I420 frames through the video coding module and times what happens to
// them, with encoding and packet sending replaced by stubs so that neither weighs on the figures.
// Each benchmark builds one frame up front and reuses it in its loop. The two that need a send
// codec register the stub encoder and packetizer first, then the codec, then send frames. In the
// latency benchmark the arrival time comes back from the encoding side through the stub encoder's
// mutex and condition variable, while the bookkeeping benchmark calls the sender directly.
void MakeFrame(I420VideoFrame* frame, int w, int h) {
  frame->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
  std::memset(frame->buffer(kYPlane), 80, static_cast<size_t>(w) * h);
  std::memset(frame->buffer(kUPlane), 90, static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2));
  std::memset(frame->buffer(kVPlane), 100, static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2));
}

// Starts from the module's own settings for entry 0 and replaces only the size, so a caller that
// needs another value sets it afterwards, as BM_SendSideBookkeeping does with maxFramerate.
VideoCodec Codec(int w, int h) {
  VideoCodec c;
  VideoCodingModule::Codec(static_cast<uint8_t>(0), &c);
  c.width = static_cast<uint16_t>(w);
  c.height = static_cast<uint16_t>(h);
  return c;
}

void BM_AddVideoFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  VideoCodingModule* vcm = VideoCodingModule::Create(1);
  I420VideoFrame frame;
  MakeFrame(&frame, w, h);
  for (auto _ : state) benchmark::DoNotOptimize(vcm->AddVideoFrame(frame));
  VideoCodingModule::Destroy(vcm);
  state.SetLabel("queue copy, no send codec");
}
BENCHMARK(BM_AddVideoFrame)->Args({640, 360})->Args({1280, 720});

void BM_MemcpyPlanes(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  I420VideoFrame frame;
  MakeFrame(&frame, w, h);
  // MakeFrame sets each stride to the plane's width, so one memcpy covers a whole plane. At
  // 640x360 that is 230400 bytes of Y and 57600 for each chroma plane, 345600 per iteration.
  // Halves round up so that odd sizes keep their last chroma column and row.
  const size_t y = static_cast<size_t>(w) * h, c = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
  std::vector<uint8_t> dy(y), du(c), dv(c);
  for (auto _ : state) {
    std::memcpy(dy.data(), frame.buffer(kYPlane), y);
    std::memcpy(du.data(), frame.buffer(kUPlane), c);
    std::memcpy(dv.data(), frame.buffer(kVPlane), c);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyPlanes)->Args({640, 360})->Args({1280, 720});

// Encodes nothing; reports when each frame arrived, and hands a small frame
// to the callback so that delivery runs.
class NoOpEncoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec*, int32_t, uint32_t) override { return 0; }
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo*, const std::vector<VideoFrameType>*) override {
    if (callback_) {
      EncodedImage image(payload_, sizeof(payload_), sizeof(payload_));
      image.timeStamp = frame.timestamp();
      image.encodedWidth = static_cast<uint32_t>(frame.width());
      image.encodedHeight = static_cast<uint32_t>(frame.height());
      CodecSpecificInfo info{};
      info.codecType = kVideoCodecVP8;
      // Runs before the arrival time is taken, so the measured latency includes this delivery. It
      // is also outside mu_, so a slow callback never holds up a waiter on the lock.
      callback_->Encoded(image, &info, nullptr, ++n_, 0);
    }
    {
      // The timestamp and the time change under one lock, so WaitFor can't pair one frame's
      // timestamp with another's arrival.
      std::lock_guard<std::mutex> lock(mu_);
      last_ts_ = frame.timestamp();
      arrived_ = std::chrono::steady_clock::now();
    }
    cv_.notify_all();
    return 0;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* cb) override {
    callback_ = cb;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }
  int32_t SetFrameRateToEncoder(uint32_t) override { return 0; }
  int32_t SetMaxVideoBitrate(uint32_t, uint32_t) override { return 0; }
  int32_t SetSendFecLevel(uint32_t) override { return 0; }
  int32_t SetFecMode(int, int) override { return 0; }
  int32_t SetCodecApplicationMode(int) override { return 0; }
  int32_t SetCodecSEIInformation(const uint8_t*, uint32_t) override { return 0; }

  std::chrono::steady_clock::time_point WaitFor(uint32_t ts) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is tested before sleeping, so a frame that was encoded before this call is
    // still found. It tests for equality, so the caller must keep a single frame in flight: a
    // newer one would overwrite last_ts_.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return last_ts_ == ts; });
    return arrived_;
  }

 private:
  EncodedImageCallback* callback_ = nullptr;
  uint8_t payload_[1200] = {};
  uint32_t n_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  uint32_t last_ts_ = 0;
  std::chrono::steady_clock::time_point arrived_;
};

// Accepts every payload and discards it, so delivery runs to its end without any network cost.
class NullPacketizer : public VCMPacketizationCallback {
 public:
  int32_t SendData(FrameType, uint8_t, uint32_t, int64_t, const uint8_t*, uint32_t, const RTPFragmentationHeader&,
                   const RTPVideoHeader*, uint32_t, int) override {
    return 0;
  }
};

void BM_QueueToEncoderLatency(benchmark::State& state) {
  VideoCodingModule* vcm = VideoCodingModule::Create(2);
  NoOpEncoder encoder;
  NullPacketizer packetizer;
  vcm->RegisterExternalEncoder(&encoder, 100, false);
  vcm->RegisterTransportCallback(&packetizer);
  VideoCodec codec = Codec(640, 360);
  vcm->RegisterSendCodec(&codec, 1, 1440);
  I420VideoFrame frame;
  MakeFrame(&frame, 640, 360);
  std::vector<double> us;
  uint32_t ts = 0;
  for (auto _ : state) {
    // Counts from 1 because last_ts_ starts at 0, and a frame stamped 0 would look as if it had
    // already arrived.
    frame.set_timestamp(++ts);
    const auto start = std::chrono::steady_clock::now();
    vcm->AddVideoFrame(frame);
    const auto arrived = encoder.WaitFor(ts);
    us.push_back(std::chrono::duration<double, std::micro>(arrived - start).count());
  }
  // Destroyed here, while the encoder and packetizer it was given pointers to are still alive.
  VideoCodingModule::Destroy(vcm);
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    // With the 300 samples registered below, p50 is the sorted element 150 and p99 is element 297.
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}
// Real time, because this thread mostly sleeps in WaitFor and its CPU time would leave the wait
// out.
BENCHMARK(BM_QueueToEncoderLatency)->Iterations(300)->UseRealTime();

// Drop decision, encode call, delivery, media-optimisation update and a rate
// report every 30 frames, as the encode thread runs them.
void BM_SendSideBookkeeping(benchmark::State& state) {
  // A process-wide flag, set back to true after the loop so that the setting doesn't carry over to
  // whatever runs next.
  g_tv_fec = false;
  // Declared before the sender, which holds its address, so it is destroyed after it.
  SimulatedClock clock(1000000000);
  vcm::VideoSender sender(1, &clock);
  NoOpEncoder encoder;
  NullPacketizer packetizer;
  sender.RegisterExternalEncoder(&encoder, 100, false);
  sender.RegisterTransportCallback(&packetizer);
  VideoCodec codec = Codec(640, 360);
  codec.maxFramerate = 30;
  sender.RegisterSendCodec(&codec, 1, 1440);
  sender.EnableFrameDropper(true);
  sender.SetVideoProtection(kProtectionNackFEC, true);
  I420VideoFrame frame;
  MakeFrame(&frame, 640, 360);
  uint32_t n = 0;
  for (auto _ : state) {
    // Tested before n is incremented, so the first frame already has rates set, then frames 31, 61
    // and so on.
    if (n % 30 == 0) sender.SetChannelParameters(500000, 5, 60);
    frame.set_timestamp(3000 * ++n);
    clock.AdvanceTimeMilliseconds(33);
    benchmark::DoNotOptimize(sender.AddVideoFrame(frame, nullptr, nullptr));
  }
  g_tv_fec = true;
}
BENCHMARK(BM_SendSideBookkeeping);

}  // namespace
BENCHMARK_MAIN();
