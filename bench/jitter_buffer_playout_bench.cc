// Jitter buffer playout operations at their worst rates: concealment with
// its analysis plus the merge after it, time stretching, local comfort
// noise, and the recap replay. One iteration is one operation of a 10 ms
// playout cycle (or one 10 ms block of replay).
#include <cmath>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "media/audio_coding/jitter_buffer/playout/accelerate.h"
#include "media/audio_coding/jitter_buffer/playout/background_noise.h"
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/playout/expand.h"
#include "media/audio_coding/jitter_buffer/playout/local_cng.h"
#include "media/audio_coding/jitter_buffer/playout/merge.h"
#include "media/audio_coding/jitter_buffer/playout/preemptive_expand.h"
#include "media/audio_coding/jitter_buffer/playout/random_vector.h"
#include "media/audio_coding/jitter_buffer/playout/recap.h"
#include "media/audio_coding/jitter_buffer/buffers/sync_buffer.h"
#include "media/codecs/pcm16b/pcm16b.h"

namespace {

using namespace KovraRTC;

std::vector<int16_t> Vowel(int fs, size_t n) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / fs;
    x[i] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * 125 * t) +
                                4000 * std::sin(2 * M_PI * 700 * t) +
                                2000 * std::sin(2 * M_PI * 1220 * t));
  }
  return x;
}

// The first concealment call of a period (signal analysis included) and
// the merge of a 60 ms frame against 1260 future samples, at 48 kHz.
void BM_ExpandWithAnalysisAndMerge48kHz(benchmark::State& state) {
  const int fs = 48000;
  const std::vector<int16_t> vowel = Vowel(fs, fs);
  SyncBuffer sync(1, 9000);
  BackgroundNoise bgn(1);
  RandomVector rv;
  Expand expand(&bgn, &sync, &rv, fs, 1);
  Merge merge(fs, 1, &expand, &sync);
  AudioMultiVector history(1);
  history.PushBackInterleaved(vowel.data(), 9000);
  for (auto _ : state) {
    sync.ReplaceAtIndex(history, 0);
    sync.set_next_index(sync.Size() - 1260);
    expand.Reset();
    AudioMultiVector concealed(1);
    expand.Process(&concealed);
    int16_t mute = 16384;
    AudioMultiVector merged(1);
    benchmark::DoNotOptimize(merge.Process(&vowel[20000], 2880, &mute, &merged));
  }
}
BENCHMARK(BM_ExpandWithAnalysisAndMerge48kHz)->Unit(benchmark::kMicrosecond);

// 30 ms of voiced speech shortened or lengthened by one period at 48 kHz.
void BM_Accelerate48kHz(benchmark::State& state) {
  const std::vector<int16_t> vowel = Vowel(48000, 1440);
  BackgroundNoise bgn(1);
  Accelerate accelerate(48000, 1, bgn);
  for (auto _ : state) {
    AudioMultiVector out(1);
    int16_t change = 0;
    benchmark::DoNotOptimize(accelerate.Process(vowel.data(), vowel.size(), &out, &change));
  }
}
BENCHMARK(BM_Accelerate48kHz)->Unit(benchmark::kMicrosecond);

void BM_PreemptiveExpand48kHz(benchmark::State& state) {
  const std::vector<int16_t> vowel = Vowel(48000, 1440);
  BackgroundNoise bgn(1);
  PreemptiveExpand expand(48000, 1, bgn, 30);
  for (auto _ : state) {
    AudioMultiVector out(1);
    int16_t change = 0;
    benchmark::DoNotOptimize(expand.Process(vowel.data(), vowel.size(), 0, &out, &change));
  }
}
BENCHMARK(BM_PreemptiveExpand48kHz)->Unit(benchmark::kMicrosecond);

// Learning from one 10 ms frame and generating 10 ms at 32 kHz.
void BM_LocalCngUpdateAndGenerate32kHz(benchmark::State& state) {
  std::vector<int16_t> noise(32000);
  uint32_t seed = 1;
  for (int16_t& s : noise) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<int16_t>(static_cast<int>((seed >> 16) % 1001) - 500);
  }
  LocalCng cng;
  cng.Init();
  for (size_t pos = 0; pos + 320 <= noise.size(); pos += 320) {
    cng.SetSilenceMode(2);
    cng.Update(&noise[pos], 320, 32000);
  }
  AudioMultiVector sync(1, 3200);
  size_t pos = 0;
  for (auto _ : state) {
    cng.SetSilenceMode(2);
    cng.Update(&noise[pos], 320, 32000);
    pos = (pos + 320) % (noise.size() - 320);
    AudioMultiVector out(1);
    benchmark::DoNotOptimize(cng.GenerateCN(320, 20, &out, &sync));
  }
}
BENCHMARK(BM_LocalCngUpdateAndGenerate32kHz)->Unit(benchmark::kMicrosecond);

// One 10 ms block of recap replay at 48 kHz (20 ms L16 packets, loud
// speech): real time is 10000 us per block.
void BM_RecapReplay48kHz(benchmark::State& state) {
  const int fs = 48000;
  const std::vector<int16_t> vowel = Vowel(fs, 4 * fs);
  DecoderDatabase db;
  db.RegisterPayload(100, kDecoderPCM16Bswb48kHz);
  Recap recap(fs, 250, 4, db);
  recap.SetDecoderFrameLength(960);
  std::vector<uint8_t> payload(1920);
  uint32_t ts = 0;
  for (size_t pos = 0; pos + 960 <= vowel.size(); pos += 960, ts += 960) {
    KovraRtcPcm16b_Encode(&vowel[pos], 960, payload.data());
    KovraRtcRTPHeader h{false, 100, static_cast<uint16_t>(pos / 960), ts, 1, 1};
    recap.InsertPacket(h, payload.data(), 1920, 0);
  }
  recap.SetNetEqPlayTimeStamp(ts);
  std::vector<int16_t> out(480);
  int64_t blocks = 0;
  for (auto _ : state) {
    if (!recap.active()) {
      state.PauseTiming();
      recap.StartRecap();
      state.ResumeTiming();
    }
    int per_channel = 0, channels = 0;
    benchmark::DoNotOptimize(recap.GetAudio(out.size(), out.data(), &per_channel, &channels));
    ++blocks;
  }
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(blocks) * 0.010, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecapReplay48kHz)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
