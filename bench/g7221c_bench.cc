// G.722.1 Annex C through the uniform functions: encode (two 10 ms blocks)
// and decode of one 20 ms frame at 24, 32 and 48 kbit/s, on 10 s of the
// 14 kHz test signal (or a synthetic mix when the ITU data is absent).
// "allocs_per_frame" counts operator new calls inside the timed loop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "media/codecs/g7221c/g7221c_interface.h"
#include "tests/support/test_paths.h"

namespace {

// Runs for the whole process: the operator new at the end of the file adds to it from static
// initialisation on, benchmark registration included. Users therefore take the difference of two
// loads, never the value itself.
std::atomic<long> g_allocations{0};

// Returns 16-bit samples in whole 640-sample frames, which lets the encoder loops step through
// them without a bounds check.
std::vector<int16_t> Input() {
  std::vector<int16_t> x;
  std::string path = std::string(KOVRA_SHARED_DATA_DIR) + "/itu/g7221c/vectors/synth14k_in.pcm";
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int16_t s;
    while (std::fread(&s, 2, 1, f) == 1) x.push_back(s);
    std::fclose(f);
  }
  // A file that did not open leaves x empty and lands here too, as does one shorter than a second
  // (32000 samples). The replacement is 10 s long, and its peak of about 8500 stays well inside 16
  // bits.
  if (x.size() < 32000) {
    x.resize(320000);
    for (size_t i = 0; i < x.size(); i++) {
      double t = i / 32000.0;
      x[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 300 * t) * std::sin(2 * M_PI * 3 * t) +
                                  2000 * std::sin(2 * M_PI * 4100 * t) + (std::rand() % 1001) - 500);
    }
  }
  // Drops a partial last frame: 1500 samples would become 1280.
  x.resize(x.size() - x.size() % 640);
  return x;
}

void BM_G7221cEncode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  std::vector<int16_t> in = Input();
  G7221CEncInst* enc = nullptr;
  KovraRtcG7221C_CreateEncoder(&enc);
  KovraRtcG7221C_EncoderInit(enc, rate);
  // 60 words hold a frame at the highest rate used, 48000 / 800.
  std::vector<int16_t> words(60);
  size_t off = 0;
  long frames = 0;
  // Read after the input and the encoder are made, so their allocations stay out of the count.
  long allocs_before = g_allocations.load();
  for (auto _ : state) {
    KovraRtcG7221C_Encode(enc, in.data() + off, 320, words.data());
    int n = KovraRtcG7221C_Encode(enc, in.data() + off + 320, 320, words.data());
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(words.data());
    // The size is a multiple of 640, so the offset returns to exactly 0 and both blocks stay
    // within the input.
    off = (off + 640) % in.size();
    frames++;
  }
  state.counters["allocs_per_frame"] =
      frames ? static_cast<double>(g_allocations.load() - allocs_before) / frames : 0;
  // Seconds of audio per second measured: 1000 frames are 20 s, and done in 0.1 s they give 200.
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(frames) * 0.02, benchmark::Counter::kIsRate);
  KovraRtcG7221C_FreeEncoder(enc);
}

void BM_G7221cDecode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  // Bits in 20 ms divided by 16: 24000 gives 30 words, 32000 gives 40 and 48000 gives 60.
  const int words_per_frame = rate / 800;
  std::vector<int16_t> in = Input();
  // Code the input once; decoding then cycles through real frames.
  std::vector<int16_t> stream;
  {
    G7221CEncInst* enc = nullptr;
    KovraRtcG7221C_CreateEncoder(&enc);
    KovraRtcG7221C_EncoderInit(enc, rate);
    std::vector<int16_t> words(60);
    // Steps by one 10 ms block. Words are kept only when the call returns a positive value, and
    // each time exactly one frame's worth, so the stream stays a whole number of frames.
    for (size_t off = 0; off < in.size(); off += 320)
      if (KovraRtcG7221C_Encode(enc, in.data() + off, 320, words.data()) > 0)
        stream.insert(stream.end(), words.begin(), words.begin() + words_per_frame);
    KovraRtcG7221C_FreeEncoder(enc);
  }
  G7221CDecInst* dec = nullptr;
  KovraRtcG7221C_CreateDecoder(&dec);
  KovraRtcG7221C_DecoderInit(dec, rate);
  std::vector<int16_t> pcm(640);
  size_t off = 0;
  long frames = 0;
  long allocs_before = g_allocations.load();
  for (auto _ : state) {
    int n = KovraRtcG7221C_Decode(dec, stream.data() + off, static_cast<int16_t>(words_per_frame), pcm.data());
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(pcm.data());
    // Wraps on a frame boundary, since the stream holds only whole frames.
    off = (off + words_per_frame) % stream.size();
    frames++;
  }
  state.counters["allocs_per_frame"] =
      frames ? static_cast<double>(g_allocations.load() - allocs_before) / frames : 0;
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(frames) * 0.02, benchmark::Counter::kIsRate);
  KovraRtcG7221C_FreeDecoder(dec);
}

BENCHMARK(BM_G7221cEncode)->Arg(24000)->Arg(32000)->Arg(48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_G7221cDecode)->Arg(24000)->Arg(32000)->Arg(48000)->Unit(benchmark::kMicrosecond);

}  // namespace

// Counting replacement of the global allocator; malloc/free underneath is
// its matching pair (gcc cannot see that through the replacement).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // Relaxed order is enough for a plain count that orders no other data.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so a request for 0 bytes asks
  // for 1.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

BENCHMARK_MAIN();
