// The audio device module's per-block costs and the application-driven
// device's 10 ms cadence.
//   BM_BufferPair: one recorded block delivered and one playout block pulled
//     through the AudioDeviceBuffer with a transport that does nothing.
//   BM_LinuxCapturePath / BM_LinuxRenderPath: the Linux device's work per
//     10 ms block at 48 kHz stereo float: the ring between the I/O callback
//     and the worker, the stream converter and the buffer hand-over.
//   BM_ExternalDeviceCadence: 60 s of the application-driven device; the
//     intervals between recorded blocks (p50/p99/max, ms) and the count.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "media/audio_device/audio_device.h"
#include "media/audio_device/audio_device_buffer.h"
#include "media/audio_device/audio_device_external.h"
#include "media/audio_device/linux/audio_stream_converter.h"
#include "media/audio_device/linux/pa_ring_buffer.h"
#include "tests/media/audio_device/pulse_test_daemon.h"

namespace {

using KovraRTC::AudioDeviceBuffer;

class NullTransport : public KovraRTC::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t, int32_t,
                                  uint32_t, bool, uint32_t& newMicLevel) override {
    newMicLevel = 0;
    return 0;
  }
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t, uint8_t, uint32_t, void*,
                           uint32_t& nSamplesOut) override {
    nSamplesOut = nSamples;
    return 0;
  }
  int32_t LoopbackDataIsAvailable(const void*, uint32_t, uint8_t, uint8_t, uint32_t) override { return 0; }
  void OnAudioRoutingChange(int) override {}
};

void BM_BufferPair(benchmark::State& state) {
  AudioDeviceBuffer buffer;
  NullTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(32000);
  buffer.SetRecordingChannels(1);
  buffer.SetPlayoutSampleRate(32000);
  buffer.SetPlayoutChannels(2);
  std::vector<int16_t> rec(320, 100);
  std::vector<int16_t> play(640);
  for (auto _ : state) {
    buffer.SetRecordedBuffer(rec.data(), 320);
    buffer.DeliverRecordedData();
    buffer.RequestPlayoutData(320);
    buffer.GetPlayoutData(play.data());
    benchmark::DoNotOptimize(play.data());
  }
}
BENCHMARK(BM_BufferPair);

struct RingSource {
  KovraRTC::PaUtilRingBuffer* ring;
  std::vector<float> scratch;
  uint32_t channels;
};

int32_t PullFromRing(void* user, uint32_t* packets, const void** data) {
  RingSource* s = static_cast<RingSource*>(user);
  const int32_t wanted = static_cast<int32_t>(std::min<size_t>(*packets * s->channels, s->scratch.size()));
  const int32_t got = KovraRTC::PaUtil_ReadRingBuffer(s->ring, s->scratch.data(), wanted);
  *packets = static_cast<uint32_t>(got) / s->channels;
  *data = s->scratch.data();
  return 0;
}

void BM_LinuxCapturePath(benchmark::State& state) {
  // 10 ms of 48 kHz stereo float from the I/O callback.
  std::vector<float> device(960);
  for (size_t i = 0; i < device.size(); ++i) device[i] = 0.3f * std::sin(i * 0.13f);
  std::vector<float> storage(65536);
  KovraRTC::PaUtilRingBuffer ring;
  KovraRTC::PaUtil_InitializeRingBuffer(&ring, sizeof(float), 65536, storage.data());
  KovraRTC::ConverterFormat in{48000, 2, true};
  KovraRTC::ConverterFormat out{32000, 1, false};
  std::unique_ptr<KovraRTC::AudioStreamConverter> converter(KovraRTC::AudioStreamConverter::Create(in, out));
  RingSource source{&ring, std::vector<float>(960), 2};
  AudioDeviceBuffer buffer;
  NullTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(32000);
  buffer.SetRecordingChannels(1);
  int16_t block[320];
  for (auto _ : state) {
    KovraRTC::PaUtil_WriteRingBuffer(&ring, device.data(), 960);
    uint32_t frames = 320;
    converter->Fill(PullFromRing, &source, &frames, block);
    buffer.SetRecordedBuffer(block, 320);
    buffer.DeliverRecordedData();
  }
  state.counters["x_realtime"] = benchmark::Counter(state.iterations() * 0.01, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LinuxCapturePath);

struct ShortSource {
  KovraRTC::PaUtilRingBuffer* ring;
  std::vector<int16_t> scratch;
  uint32_t channels;
};

int32_t PullShorts(void* user, uint32_t* packets, const void** data) {
  ShortSource* s = static_cast<ShortSource*>(user);
  const int32_t wanted = static_cast<int32_t>(std::min<size_t>(*packets * s->channels, s->scratch.size()));
  std::fill(s->scratch.begin(), s->scratch.begin() + wanted, 0);
  KovraRTC::PaUtil_ReadRingBuffer(s->ring, s->scratch.data(), wanted);
  *packets = static_cast<uint32_t>(wanted) / s->channels;
  *data = s->scratch.data();
  return 0;
}

void BM_LinuxRenderPath(benchmark::State& state) {
  std::vector<int16_t> storage(2048);
  KovraRTC::PaUtilRingBuffer ring;
  KovraRTC::PaUtil_InitializeRingBuffer(&ring, sizeof(int16_t), 2048, storage.data());
  KovraRTC::ConverterFormat in{32000, 2, false};
  KovraRTC::ConverterFormat out{48000, 2, true};
  std::unique_ptr<KovraRTC::AudioStreamConverter> converter(KovraRTC::AudioStreamConverter::Create(in, out));
  ShortSource source{&ring, std::vector<int16_t>(1920), 2};
  AudioDeviceBuffer buffer;
  NullTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetPlayoutSampleRate(32000);
  buffer.SetPlayoutChannels(2);
  int16_t block[640];
  std::vector<float> device(960);
  for (auto _ : state) {
    buffer.RequestPlayoutData(320);
    buffer.GetPlayoutData(block);
    KovraRTC::PaUtil_WriteRingBuffer(&ring, block, 640);
    uint32_t frames = 480;
    converter->Fill(PullShorts, &source, &frames, device.data());
    benchmark::DoNotOptimize(device.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(state.iterations() * 0.01, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LinuxRenderPath);

class TimingTransport : public NullTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t, int32_t,
                                  uint32_t, bool, uint32_t& newMicLevel) override {
    std::lock_guard<std::mutex> lock(mutex);
    times.push_back(std::chrono::steady_clock::now());
    newMicLevel = 0;
    return 0;
  }
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> times;
};

void BM_ExternalDeviceCadence(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    AudioDeviceBuffer buffer;
    TimingTransport transport;
    buffer.RegisterAudioCallback(&transport);
    KovraRTC::AudioDeviceExternal device(0);
    device.AttachAudioBuffer(&buffer);
    device.Init();
    device.InitRecording();
    device.StartRecording();
    const size_t first = transport.times.size();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    device.StopRecording();
    device.Terminate();
    std::vector<double> intervals;
    for (size_t i = first + 1; i < transport.times.size(); ++i) {
      intervals.push_back(std::chrono::duration<double, std::milli>(transport.times[i] - transport.times[i - 1]).count());
    }
    std::sort(intervals.begin(), intervals.end());
    if (intervals.empty()) {
      state.SkipWithError("no blocks");
      return;
    }
    state.counters["blocks"] = static_cast<double>(transport.times.size() - first);
    // The console rounds large counters; this one shows the difference.
    state.counters["blocks_vs_expected"] =
        static_cast<double>(transport.times.size() - first) - 100.0 * seconds;
    state.counters["p50_ms"] = intervals[intervals.size() / 2];
    state.counters["p99_ms"] = intervals[intervals.size() * 99 / 100];
    state.counters["max_ms"] = intervals.back();
  }
}
BENCHMARK(BM_ExternalDeviceCadence)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

// The Linux device recording from the monitor of the test daemon's "mic"
// sink for the given seconds: blocks delivered against 100 a second.
void BM_LinuxCaptureCountOnTestDaemon(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    kovra_test::PulseTestDaemon daemon;
    std::string why;
    if (!daemon.Start(&why)) {
      state.SkipWithError(("no test sound server: " + why).c_str());
      return;
    }
    TimingTransport transport;
    KovraRTC::AudioDeviceModule* m =
        KovraRTC::CreateAudioDeviceModule(0, KovraRTC::AudioDeviceModule::kPlatformDefaultAudio);
    m->AddRef();
    m->RegisterAudioCallback(&transport);
    if (m->Init() != 0 || m->SetRecordingDevice(uint16_t{0}) != 0 || m->InitRecording() != 0 ||
        m->StartRecording() != 0) {
      state.SkipWithError("recording did not start");
      m->Release();
      return;
    }
    // Count from the first block on.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(transport.mutex);
        if (!transport.times.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    size_t blocks;
    {
      std::lock_guard<std::mutex> lock(transport.mutex);
      blocks = transport.times.size();
    }
    m->StopRecording();
    m->Terminate();
    m->RegisterAudioCallback(nullptr);
    m->Release();
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["blocks_vs_expected"] = static_cast<double>(blocks) - 100.0 * seconds;
  }
}
BENCHMARK(BM_LinuxCaptureCountOnTestDaemon)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
