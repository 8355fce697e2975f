// The voice engine's capture callback: one 10 ms block of 48 kHz mono from
// the device to the audio payload handed to the transport, with the send
// codec L16 at 32 kHz. "Off" turns every processing component off (the
// processing module still runs its frame bookkeeping); "Default" keeps the
// components Init turns on (high-pass filter, noise suppression, gain
// control, level estimator, exception detector).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/audio_device/audio_device.h"
#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "media/audio_processing/additions/exception_detection.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/audio_processing.h"
#include "media/audio_processing/high_pass_filter.h"
#include "media/audio_processing/level_estimator.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/base/system/clock.h"
#include "media/base/data/config.h"

namespace {

// Ends the send path: each payload is counted and dropped, so no network cost enters the timing.
class CountingTransport : public KovraRTC::ChETransport {
 public:
  int SendPacket(const uint8_t*, uint16_t length, uint32_t, int16_t, uint32_t) override {
    ++packets;
    bytes += length;
    return 0;
  }
  int64_t packets = 0;
  int64_t bytes = 0;
};

void CaptureCallback(benchmark::State& state, bool components_on) {
  KovraRTC::AudioDeviceModule* device =
      KovraRTC::CreateAudioDeviceModule(1, KovraRTC::AudioDeviceModule::kDummyAudio);
  // This reference is held until after the engine is deleted, so the device outlives its user.
  device->AddRef();
  // Moves only when the loop advances it, 10 ms per block, so the engine sees time pass at the
  // pace of the audio however fast the loop runs.
  KovraRTC::SimulatedClock clock(1000000);
  KovraRTC::Config config;
  KovraRTC::VoiceEngineEnvironment* environment = new KovraRTC::VoiceEngineEnvironment();
  environment->audio_device = device;
  environment->clock = &clock;
  config.Set(environment);
  KovraRTC::AudioEngine* engine = KovraRTC::AudioEngine::Create(config);
  KovraRTC::AudioEngineImpl* impl = static_cast<KovraRTC::AudioEngineImpl*>(engine);
  if (impl->Init() != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  // 320 samples at 32 kHz are 10 ms, so one captured block fills one packet. At 16 bits a sample
  // that is 640 bytes, and 32000 * 16 gives the 512000 bit/s.
  KovraRTC::CodecInst l16 = {109, "L16", 32000, 320, 1, 512000};
  if (impl->SetSendCodec(l16) != 0) {
    state.SkipWithError("no L16 32 kHz");
    return;
  }
  KovraRTC::AudioProcessing* apm = impl->audio_processing();
  // Has to follow Init, which is what turns the default components on.
  if (!components_on) {
    apm->high_pass_filter()->Enable(false);
    apm->noise_suppression()->Enable(false);
    apm->noise_suppression2()->Enable(false);
    apm->gain_control()->Enable(false);
    apm->level_estimator()->Enable(false);
    apm->exception_detection()->Enable(false);
    apm->echo_cancellation()->Enable(false);
  }
  CountingTransport transport;
  static_cast<KovraRTC::ChENetwork*>(impl)->RegisterChETransport(transport);

  std::vector<int16_t> block(480);
  // Runs on across blocks to keep the tone continuous. A block holds 4.4 periods of 440 Hz, so
  // starting each at zero would put a jump at every boundary.
  int64_t phase = 0;
  for (auto _ : state) {
    // Keeps the cost of computing the sine out of the measured time.
    state.PauseTiming();
    for (int16_t& s : block) s = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * phase++ / 48000.0));
    state.ResumeTiming();
    uint32_t new_mic = 0;
    // 480 samples of 2 bytes, one channel, at 48 kHz: the benchmark thread stands in for the
    // device's capture thread.
    impl->RecordedDataIsAvailable(block.data(), 480, 2, 1, 48000, 0, 0, 0, false, new_mic);
    clock.AdvanceTimeMilliseconds(10);
  }
  state.counters["payloads_per_block"] =
      static_cast<double>(transport.packets) / static_cast<double>(state.iterations());
  // Guards the division when no payload was sent.
  state.counters["payload_bytes"] =
      transport.packets > 0 ? static_cast<double>(transport.bytes) / static_cast<double>(transport.packets) : 0;
  // The engine was given the local transport by reference, so it is detached before the engine is
  // deleted and the transport goes out of scope.
  static_cast<KovraRTC::ChENetwork*>(impl)->DeRegisterChETransport();
  KovraRTC::AudioEngine::Delete(engine);
  device->Release();
}

void BM_CaptureCallbackOff(benchmark::State& state) { CaptureCallback(state, false); }
void BM_CaptureCallbackDefault(benchmark::State& state) { CaptureCallback(state, true); }

BENCHMARK(BM_CaptureCallbackOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureCallbackDefault)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
