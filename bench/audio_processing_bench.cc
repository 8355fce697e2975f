// Audio processing module per 10 ms frame: high-pass filter and level, the
// band splitters, the module with everything off, the echo canceller, the
// capture chain as far as it is built, the compressor, noise suppression
// and the tone remover; and speexdsp's echo
// canceller and preprocessor on the same signal as yardsticks (benchmarks
// only).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio_common/audio_frame.h"
#include "media/audio_processing/additions/bss_core.h"
#include "media/audio_processing/additions/compressor.h"
#include "media/audio_processing/agc/agc_manager_direct.h"
#include "media/audio_processing/agc/analog_agc.h"
#include "media/audio_processing/additions/exception_detection.h"
#include "media/audio_processing/additions/exception_detection_core.h"
#include "media/audio_processing/intelligibility/intelligibility_enhancer.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/aec/echo_cancellation_handle.h"
#include "media/audio_processing/aecm/echo_control_mobile.h"
#include "media/audio_processing/aecm/echo_control_mobile_x.h"
#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing.h"
#include "media/audio_processing/high_pass_filter.h"
#include "media/audio_processing/level_estimator.h"
#include "media/audio_processing/additions/tone_remover.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/audio_processing/ns/noise_suppression_x.h"
#include "media/audio_processing/splitting_filter.h"

using namespace KovraRTC;

namespace {

// Deterministic speech-like signal (a voiced harmonic series with a
// syllable-rate envelope) plus low-level noise.
std::vector<int16_t> SpeechAndNoise(int rate, int seconds) {
  std::vector<int16_t> s(static_cast<size_t>(rate) * seconds);
  uint32_t seed = 12345;
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f0 = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<int32_t>(seed >> 16) - 32768) / 32768.0;
    s[i] = static_cast<int16_t>(6000 * envelope * v + 300 * noise);
  }
  return s;
}

void FillFrame(AudioFrame* frame, const std::vector<int16_t>& s, size_t& at, int rate,
               int channels = 1) {
  const int spc = rate / 100;
  if (at + static_cast<size_t>(spc) * channels > s.size()) at = 0;
  frame->UpdateFrame(0, 0, &s[at], spc, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown,
                     channels);
  at += static_cast<size_t>(spc) * channels;
}

void RunModule(benchmark::State& state, int rate, bool hpf, bool level, bool far_end,
               bool aec = false, bool ns2 = false, bool ns1 = false, bool ed = false,
               int agc_mode = 0, bool agc_manager = false) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
  apm->set_sample_rate_hz(rate);
  if (hpf) apm->high_pass_filter()->Enable(true);
  if (level) apm->level_estimator()->Enable(true);
  if (far_end) apm->SetDownlinkCompressionStatus(true);
  if (aec) {
    apm->echo_cancellation()->Enable(true);
    apm->echo_cancellation()->enable_metrics(true);
  }
  if (ns2) {
    apm->noise_suppression2()->set_level(NoiseSuppression::kHigh);
    apm->noise_suppression2()->Enable(true);
  }
  if (ns1) apm->noise_suppression()->Enable(true);
  if (ed) {
    apm->exception_detection()->Enable(true);
    apm->exception_detection()->set_howling_control(true);
  }
  // agc_mode 0 leaves the gain control off; otherwise its mode.
  const bool agc = agc_mode != 0;
  if (agc) {
    apm->gain_control()->set_mode(static_cast<AgcModes>(agc_mode));
    apm->gain_control()->Enable(true);
  }
  int analog_level = 128;
  // The adaptive gain manager with its pitch-based voice detector (on by
  // default in the module; the gain control cases choose).
  if (agc) apm->enable_voice_activity_detection(agc_manager);
  const std::vector<int16_t> near = SpeechAndNoise(rate, 2);
  const std::vector<int16_t> far = SpeechAndNoise(rate, 3);
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  std::unique_ptr<AudioFrame> far_frame(new AudioFrame());
  size_t at = 0, far_at = 0;
  for (auto _ : state) {
    if (far_end || aec) {
      FillFrame(far_frame.get(), far, far_at, rate);
      apm->AnalyzeReverseStream(far_frame.get());
      apm->ScaleReverseStream(far_frame.get());
      apm->PerformFarendVolumeCalculation(far_frame.get());
    }
    FillFrame(frame.get(), near, at, rate);
    apm->set_stream_delay_ms(40);
    if (agc) apm->gain_control()->set_stream_analog_level(analog_level);
    benchmark::DoNotOptimize(apm->ProcessStream(frame.get()));
    if (agc) analog_level = apm->gain_control()->stream_analog_level();
    benchmark::DoNotOptimize(apm->LoudnessOfSignal(kLoudnessNearEnd));
  }
  state.SetLabel("per 10 ms frame");
}

void BM_HpfLevel_16k(benchmark::State& state) { RunModule(state, 16000, true, true, false); }
BENCHMARK(BM_HpfLevel_16k);

void BM_EverythingOff(benchmark::State& state) {
  RunModule(state, static_cast<int>(state.range(0)), false, false, false);
}
BENCHMARK(BM_EverythingOff)->Arg(16000)->Arg(32000)->Arg(48000);

// Every stage built so far, near and far end (both noise suppressors and
// the tone remover included).
void BM_CaptureChain(benchmark::State& state) {
  RunModule(state, static_cast<int>(state.range(0)), true, true, true, true, true, true);
}
BENCHMARK(BM_CaptureChain)->Arg(16000)->Arg(48000);

// The capture chain with exception detection (howling control on) behind
// it; the gain control joins once it is built.
void BM_CaptureChainWithExceptionDetection(benchmark::State& state) {
  RunModule(state, static_cast<int>(state.range(0)), true, true, true, true, true, true, true);
}
BENCHMARK(BM_CaptureChainWithExceptionDetection)->Arg(16000)->Arg(48000);

// The full capture chain: the above with the gain control (adaptive analog,
// the level it recommends fed back as the microphone's).
void BM_FullCaptureChain(benchmark::State& state) {
  RunModule(state, static_cast<int>(state.range(0)), true, true, true, true, true, true, true,
            kAgcAdaptiveAnalog, true);
}
BENCHMARK(BM_FullCaptureChain)->Arg(16000)->Arg(48000);

// Two-microphone separation, one 160-sample frame pair at 16 kHz.
void BM_BssCore_16k(benchmark::State& state) {
  BssInst* bss = nullptr;
  KovraRtcBss_Create(&bss);
  KovraRtcBss_Init(bss, 16000);
  const std::vector<int16_t> a = SpeechAndNoise(16000, 2);
  const std::vector<int16_t> b = SpeechAndNoise(16000, 3);
  std::vector<int16_t> out(160);
  size_t at = 0;
  for (auto _ : state) {
    if (at + 160 > a.size()) at = 0;
    KovraRtcBss_Process(bss, &a[at], nullptr, &b[at + 3], nullptr, out.data(), nullptr);
    benchmark::DoNotOptimize(out.data());
    at += 160;
  }
  KovraRtcBss_Free(bss);
  state.SetLabel("per 10 ms frame");
}
BENCHMARK(BM_BssCore_16k);

// Exception detection with howling control on: far end buffered and near
// end analysed for one 10 ms frame at 16 kHz.
void BM_ExceptionDetectionCore_16k(benchmark::State& state) {
  EdInst* ed = nullptr;
  KovraRtcEd_Create(&ed);
  KovraRtcEd_Init(ed, 16000, 48000);
  KovraRtcEd_set_howling_control(ed, 1);
  KovraRtcEd_set_special_config(ed, 0, 3);
  const std::vector<int16_t> near = SpeechAndNoise(16000, 2);
  const std::vector<int16_t> far = SpeechAndNoise(16000, 3);
  std::vector<int16_t> frame(160);
  size_t at = 0;
  for (auto _ : state) {
    if (at + 160 > near.size()) at = 0;
    KovraRtcEd_BufferFarend(ed, &far[at], 160);
    std::copy(near.begin() + at, near.begin() + at + 160, frame.begin());
    KovraRtcEd_Process(ed, frame.data(), nullptr, 160, 40, 0, 0.0f);
    benchmark::DoNotOptimize(frame.data());
    at += 160;
  }
  KovraRtcEd_Free(ed);
  state.SetLabel("per 10 ms frame");
}
BENCHMARK(BM_ExceptionDetectionCore_16k);

// The intelligibility enhancer on one 10 ms far-end chunk at 16 kHz: the
// noise estimate, the spectral analysis and the compressor.
void BM_IntelligibilityEnhancer_16k(benchmark::State& state) {
  IntelligibilityEnhancer e(16000, 1, 129);
  e.set_active(true);
  const std::vector<int16_t> far = SpeechAndNoise(16000, 2);
  const std::vector<float> noise(129, 3e4f);
  std::vector<float> chunk(160);
  std::vector<int16_t> pcm(160);
  float* ch[1] = {chunk.data()};
  size_t at = 0;
  for (auto _ : state) {
    if (at + 160 > far.size()) at = 0;
    for (int i = 0; i < 160; ++i) pcm[i] = far[at + i];
    std::copy(pcm.begin(), pcm.end(), chunk.begin());
    e.SetCaptureNoiseEstimate(noise);
    e.ProcessRenderAudio(ch, 16000, 1);
    e.CompressRenderAudio(pcm.data(), 160, 1);
    benchmark::DoNotOptimize(pcm.data());
    at += 160;
  }
  state.SetLabel("per 10 ms frame");
}
BENCHMARK(BM_IntelligibilityEnhancer_16k);

// The echo canceller alone in the module (metrics and delay statistics on),
// far and near end of one 10 ms frame.
void BM_EchoCanceller(benchmark::State& state) {
  RunModule(state, static_cast<int>(state.range(0)), false, false, false, true);
}
BENCHMARK(BM_EchoCanceller)->Arg(16000)->Arg(32000)->Arg(48000);

// Noise suppression in the module: the main suppressor (with the tone
// remover behind it) and, with arg 2, the upper-band suppressor as well.
void BM_NoiseSuppression(benchmark::State& state) {
  RunModule(state, static_cast<int>(state.range(0)), false, false, false, false, true,
            state.range(1) == 2);
}
BENCHMARK(BM_NoiseSuppression)
    ->Args({16000, 1})
    ->Args({32000, 1})
    ->Args({32000, 2})
    ->Args({48000, 1})
    ->Args({48000, 2});

// Mobile echo control in the module (routing mode 3), far and near end of
// one 10 ms frame, and its instance alone.
void BM_EchoControlMobile(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
  apm->set_sample_rate_hz(rate);
  apm->echo_control_mobile()->Enable(true);
  const std::vector<int16_t> near = SpeechAndNoise(rate, 2);
  const std::vector<int16_t> far = SpeechAndNoise(rate, 3);
  std::unique_ptr<AudioFrame> frame(new AudioFrame()), far_frame(new AudioFrame());
  size_t at = 0, far_at = 0;
  for (auto _ : state) {
    FillFrame(far_frame.get(), far, far_at, rate);
    apm->AnalyzeReverseStream(far_frame.get());
    FillFrame(frame.get(), near, at, rate);
    apm->set_stream_delay_ms(40);
    benchmark::DoNotOptimize(apm->ProcessStream(frame.get()));
  }
  state.SetLabel("per 10 ms frame");
}
BENCHMARK(BM_EchoControlMobile)->Arg(16000)->Arg(32000);

void BM_EchoControlMobileInstance_16k(benchmark::State& state) {
  AecMobile* aecm = nullptr;
  KovraRtcAecm_Create(&aecm);
  KovraRtcAecm_Init(aecm, 16000);
  const std::vector<int16_t> near = SpeechAndNoise(16000, 2);
  const std::vector<int16_t> far = SpeechAndNoise(16000, 3);
  std::vector<int16_t> out(160);
  size_t at = 0, far_at = 0;
  for (auto _ : state) {
    if (at + 160 > near.size()) at = 0;
    if (far_at + 160 > far.size()) far_at = 0;
    KovraRtcAecm_BufferFarend(aecm, &far[far_at], 160, nullptr, 0);
    benchmark::DoNotOptimize(
        KovraRtcAecm_Process(aecm, &near[at], nullptr, out.data(), 160, 40, nullptr, nullptr, 0));
    at += 160;
    far_at += 160;
  }
  KovraRtcAecm_Free(aecm);
  state.SetLabel("per 10 ms frame, mode 3");
}
BENCHMARK(BM_EchoControlMobileInstance_16k);

// One suppressor on one 160-sample band, without the module: the figure to
// set beside speexdsp's denoiser.
void BM_NsxCore_16k(benchmark::State& state) {
  NsxHandle* nsx = nullptr;
  KovraRtcNsx_Create(&nsx);
  KovraRtcNsx_Init(nsx, 16000);
  KovraRtcNsx_set_policy(nsx, 2);
  const std::vector<int16_t> near = SpeechAndNoise(16000, 2);
  std::vector<int16_t> out(160);
  size_t at = 0;
  for (auto _ : state) {
    if (at + 160 > near.size()) at = 0;
    benchmark::DoNotOptimize(
        KovraRtcNsx_Process(nsx, &near[at], nullptr, out.data(), nullptr, 0, 0, 1));
    at += 160;
  }
  KovraRtcNsx_Free(nsx);
  state.SetLabel("per 10 ms band, policy 2");
}
BENCHMARK(BM_NsxCore_16k);

// The tone remover with two notches in place: analysis of a 129-bin noise
// spectrum and four filter sections over the 160-sample low band.
void BM_ToneRemoverTwoNotches_16k(benchmark::State& state) {
  ToneRemover tr(nullptr);
  std::vector<float> noise(129, 100.0f);
  noise[16] = 20000.0f;
  noise[40] = 20000.0f;
  for (int i = 0; i < 256; ++i) tr.AnalyzeCaptureAudio(noise);
  AudioBuffer buf(1, 160);
  const std::vector<int16_t> near = SpeechAndNoise(16000, 2);
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  size_t at = 0;
  for (auto _ : state) {
    FillFrame(frame.get(), near, at, 16000);
    buf.DeinterleaveFrom(frame.get());
    tr.AnalyzeCaptureAudio(noise);
    benchmark::DoNotOptimize(tr.ProcessCaptureAudio(&buf));
  }
  state.SetLabel(tr.filters().size() == 2 ? "two notches" : "notches missing");
}
BENCHMARK(BM_ToneRemoverTwoNotches_16k);

// The canceller's instance interface without the module, as speexdsp runs
// below: 160-sample frames at 16 kHz. Reports the heap one handle takes.
void BM_EchoCancellerHandle_16k(benchmark::State& state) {
  const std::vector<int16_t> near = SpeechAndNoise(16000, 2);
  const std::vector<int16_t> far = SpeechAndNoise(16000, 3);
  const size_t heap_before = mallinfo2().uordblks;
  AecHandle* aec = nullptr;
  KovraRtcAec_Create(&aec);
  const size_t heap_after = mallinfo2().uordblks;
  KovraRtcAec_Init(aec, 16000, 48000);
  std::vector<int16_t> out(160);
  size_t at = 0;
  for (auto _ : state) {
    if (at + 160 > near.size()) at = 0;
    KovraRtcAec_BufferFarend(aec, &far[at], 160);
    benchmark::DoNotOptimize(
        KovraRtcAec_Process(aec, &near[at], nullptr, out.data(), nullptr, 160, -1, 40, 0));
    at += 160;
  }
  KovraRtcAec_Free(aec);
  state.counters["handle_bytes"] = static_cast<double>(heap_after - heap_before);
  state.SetLabel("ours, 32 partitions (128 ms)");
}
BENCHMARK(BM_EchoCancellerHandle_16k);

void BM_ThreeBandSplitMerge_48k(benchmark::State& state) {
  const std::vector<int16_t> s = SpeechAndNoise(48000, 2);
  AudioBuffer buffer(1, 480);
  SplittingFilter splitter(1);
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  size_t at = 0;
  for (auto _ : state) {
    FillFrame(frame.get(), s, at, 48000);
    buffer.DeinterleaveFrom(frame.get());
    splitter.SplitIntoFrequencyBands(&buffer);
    splitter.MergeFrequencyBands(&buffer);
    benchmark::DoNotOptimize(frame->data_[100]);
  }
  state.SetLabel("per channel, 10 ms");
}
BENCHMARK(BM_ThreeBandSplitMerge_48k);

void BM_QmfSplitMerge_32k(benchmark::State& state) {
  const std::vector<int16_t> s = SpeechAndNoise(32000, 2);
  AudioBuffer buffer(1, 320);
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  size_t at = 0;
  for (auto _ : state) {
    FillFrame(frame.get(), s, at, 32000);
    buffer.DeinterleaveFrom(frame.get());
    SplittingFilter::SplittingFilterAnalysis(
        buffer.data(0), buffer.low_pass_split_data(0), buffer.high_pass_split_data(0),
        buffer.analysis_filter_state1(0), buffer.analysis_filter_state2(0));
    SplittingFilter::SplittingFilterSynthesis(
        buffer.low_pass_split_data(0), buffer.high_pass_split_data(0), buffer.data(0),
        buffer.synthesis_filter_state1(0), buffer.synthesis_filter_state2(0));
    benchmark::DoNotOptimize(frame->data_[100]);
  }
  state.SetLabel("per channel, 10 ms");
}
BENCHMARK(BM_QmfSplitMerge_32k);

void BM_Compressor_48k(benchmark::State& state) {
  const std::vector<int16_t> s = SpeechAndNoise(48000, 2);
  Compressor compressor(8.0f, 1);
  std::vector<int16_t> block(480);
  size_t at = 0;
  for (auto _ : state) {
    if (at + 480 > s.size()) at = 0;
    std::copy(s.begin() + at, s.begin() + at + 480, block.begin());
    at += 480;
    compressor.ProcessBlock(block.data(), 480, 1);
    benchmark::DoNotOptimize(block[10]);
  }
}
BENCHMARK(BM_Compressor_48k);

// Yardsticks: speexdsp on the same signal, 160-sample frames at 16 kHz.
void BM_SpeexEchoCanceller_16k(benchmark::State& state) {
  const std::vector<int16_t> near = SpeechAndNoise(16000, 2);
  const std::vector<int16_t> far = SpeechAndNoise(16000, 3);
  SpeexEchoState* echo = speex_echo_state_init(160, 2048);
  int rate = 16000;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  std::vector<int16_t> out(160);
  size_t at = 0;
  for (auto _ : state) {
    if (at + 160 > near.size()) at = 0;
    speex_echo_cancellation(echo, &near[at], &far[at], out.data());
    at += 160;
    benchmark::DoNotOptimize(out[5]);
  }
  speex_echo_state_destroy(echo);
  state.SetLabel("speexdsp, 2048 tail");
}
BENCHMARK(BM_SpeexEchoCanceller_16k);

void BM_SpeexPreprocess_16k(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));  // 1 denoise, 2 AGC, 3 both
  const std::vector<int16_t> near = SpeechAndNoise(16000, 2);
  SpeexPreprocessState* pre = speex_preprocess_state_init(160, 16000);
  int denoise = mode & 1 ? 1 : 0, agc = mode & 2 ? 1 : 0;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &agc);
  std::vector<int16_t> frame(160);
  size_t at = 0;
  for (auto _ : state) {
    if (at + 160 > near.size()) at = 0;
    std::copy(near.begin() + at, near.begin() + at + 160, frame.begin());
    at += 160;
    benchmark::DoNotOptimize(speex_preprocess_run(pre, frame.data()));
  }
  speex_preprocess_state_destroy(pre);
  state.SetLabel(mode == 1 ? "speexdsp denoise" : mode == 2 ? "speexdsp AGC" : "speexdsp both");
}
BENCHMARK(BM_SpeexPreprocess_16k)->Arg(1)->Arg(2)->Arg(3);

// One automatic gain control instance per 10 ms at 16 kHz: microphone
// analysis, digital gain and the analog level control (adaptive analog).
void BM_AgcDigitalAnalog_16k(benchmark::State& state) {
  const std::vector<int16_t> near = SpeechAndNoise(16000, 2);
  void* agc = nullptr;
  KovraRtcAgc_Create(&agc);
  KovraRtcAgc_Init(agc, 0, 255, 1, 16000);
  std::vector<int16_t> frame(160);
  size_t at = 0;
  int32_t level = 128;
  uint8_t saturated = 0;
  for (auto _ : state) {
    if (at + 160 > near.size()) at = 0;
    std::copy(near.begin() + at, near.begin() + at + 160, frame.begin());
    at += 160;
    KovraRtcAgc_AddMic(agc, frame.data(), nullptr, 160);
    int32_t out = 0;
    KovraRtcAgc_Process(agc, frame.data(), nullptr, 160, frame.data(), nullptr, level, &out, 0, 0,
                        0, &saturated, 0);
    level = out;
    benchmark::DoNotOptimize(frame.data());
  }
  KovraRtcAgc_Free(agc);
}
BENCHMARK(BM_AgcDigitalAnalog_16k);

// The adaptive gain manager per 10 ms at 16 kHz: the pitch-based voice
// detector (its pitch and LPC work every third frame), the histogram and the
// control step; iterations average over the 30 ms blocks.
class NullGainControl : public GainControl {
 public:
  int Enable(bool) override { return 0; }
  bool is_enabled() const override { return true; }
  int set_stream_analog_level(int) override { return 0; }
  int stream_analog_level() override { return 0; }
  int set_mode(AgcModes) override { return 0; }
  AgcModes mode() const override { return kAgcFixedDigital; }
  int set_target_level_dbfs(int) override { return 0; }
  int target_level_dbfs() const override { return 3; }
  int set_compression_gain_db(int) override { return 0; }
  int compression_gain_db() const override { return 7; }
  int enable_limiter(bool) override { return 0; }
  bool is_limiter_enabled() const override { return true; }
  int set_analog_level_limits(int, int) override { return 0; }
  int analog_level_minimum() const override { return 0; }
  int analog_level_maximum() const override { return 255; }
  bool stream_is_saturated() const override { return false; }
};

void BM_PitchVadManager_16k(benchmark::State& state) {
  const std::vector<int16_t> near = SpeechAndNoise(16000, 2);
  NullGainControl gctrl;
  GainControlForExperimentalAgc volume(&gctrl);
  volume.SetMicVolume(128);
  AgcManagerDirect manager(&gctrl, &volume, 12);
  manager.Initialize();
  size_t at = 0;
  for (auto _ : state) {
    if (at + 160 > near.size()) at = 0;
    manager.AnalyzePreProcess(&near[at], 1, 160);
    manager.Process(&near[at], 160, 16000, 0);
    at += 160;
    benchmark::DoNotOptimize(manager.voice_probability());
  }
}
BENCHMARK(BM_PitchVadManager_16k);

// The full chain against speexdsp's: HPF, echo canceller, noise suppressor
// and gain control (adaptive digital; with range(0) == 1 also the adaptive
// gain manager and its pitch-based voice detector), far end fed.
void BM_FullChainWithAgc_16k(benchmark::State& state) {
  RunModule(state, 16000, true, false, false, true, false, true, false, kAgcAdaptiveDigital,
            state.range(0) == 1);
}
BENCHMARK(BM_FullChainWithAgc_16k)->Arg(0)->Arg(1);

// speexdsp's echo canceller, then its preprocessor with denoise and AGC
// (and the echo residue suppression linked), on the same signals.
void BM_SpeexFullChain_16k(benchmark::State& state) {
  const std::vector<int16_t> near = SpeechAndNoise(16000, 2);
  const std::vector<int16_t> far = SpeechAndNoise(16000, 3);
  SpeexEchoState* echo = speex_echo_state_init(160, 2048);
  int rate = 16000;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(160, 16000);
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  std::vector<int16_t> out(160);
  size_t at = 0, far_at = 0;
  for (auto _ : state) {
    if (at + 160 > near.size()) at = 0;
    if (far_at + 160 > far.size()) far_at = 0;
    speex_echo_cancellation(echo, &near[at], &far[far_at], out.data());
    benchmark::DoNotOptimize(speex_preprocess_run(pre, out.data()));
    at += 160;
    far_at += 160;
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  state.SetLabel("speexdsp echo + denoise + AGC");
}
BENCHMARK(BM_SpeexFullChain_16k);

}  // namespace

BENCHMARK_MAIN();
