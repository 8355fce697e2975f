// The playout pull of the output mixer at 48 kHz with 1, 4 and 16 remote
// users (L16 16 kHz and Opus 48 kHz), against libopus decoding the same
// packets; and the memory one player costs.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "media/audio_engine/voice_engine/output_mixer.h"
#include "media/base/system/clock.h"

namespace {

using KovraRTC::OutputMixer;
using KovraRTC::SimulatedClock;

const int kL16Type = 108;   // 16 kHz, 10 ms
const int kOpusType = 122;  // 48 kHz, 20 ms

// A sine of amplitude 6000; offset is the index of the first sample, so calls with consecutive
// offsets join without a phase jump.
std::vector<int16_t> Tone(int rate, int samples, int offset) {
  std::vector<int16_t> s(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) s[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440.0 * (offset + i) / rate));
  return s;
}

// 50 packets (1 s) per stream.
std::vector<std::vector<uint8_t>> MakePackets(bool opus) {
  // Both streams last one second, which holds 440 whole cycles of the tone, so the source tone
  // also runs on smoothly when the callers wrap from the last packet to the first.
  std::vector<std::vector<uint8_t>> packets;
  if (!opus) {
    for (int k = 0; k < 100; ++k) {
      std::vector<int16_t> s = Tone(16000, 160, k * 160);
      std::vector<uint8_t> p(320);
      for (int i = 0; i < 160; ++i) {
        // Samples go out high byte first: 6000 is 0x1770 and becomes 0x17, 0x70. The cast to
        // unsigned keeps the sign bit of negative samples from being smeared by the shift.
        p[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s[i]) >> 8);
        p[2 * i + 1] = static_cast<uint8_t>(s[i] & 0xff);
      }
      packets.push_back(p);
    }
    return packets;
  }
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
  for (int k = 0; k < 50; ++k) {
    std::vector<int16_t> s = Tone(48000, 960, k * 960);
    std::vector<uint8_t> p(1500);
    const int n = opus_encode(enc, s.data(), 960, p.data(), static_cast<opus_int32>(p.size()));
    // The 1500 bytes are only room for the encoder; the packet shrinks to the coded length, or to
    // empty if encoding fails.
    p.resize(n > 0 ? static_cast<size_t>(n) : 0);
    packets.push_back(p);
  }
  opus_encoder_destroy(enc);
  return packets;
}

void BM_PlayoutPull(benchmark::State& state, bool opus) {
  const int users = static_cast<int>(state.range(0));
  SimulatedClock clock(1000000);
  OutputMixer* mixer = nullptr;
  OutputMixer::Create(mixer, 1, &clock);
  const auto packets = MakePackets(opus);
  const int per_packet_ms = opus ? 20 : 10;
  // Timestamps count samples at the codec's own rate: 10 ms at 16 kHz is 160, 20 ms at 48 kHz is
  // 960.
  const uint32_t ts_step = opus ? 960 : 160;
  std::vector<int16_t> out(480);
  uint32_t got = 0;
  int64_t tick = 0;
  size_t k = 0;
  uint16_t seq = 0;
  uint32_t ts = 0;
  auto push_due = [&]() {
    // L16 is due on every tick, Opus on even ticks only (tick 3 is 30 ms, and 30 % 20 is 10, so
    // nothing is sent).
    if ((tick * 10) % per_packet_ms != 0) return;
    for (int u = 1; u <= users; ++u) {
      const auto& p = packets[k % packets.size()];
      mixer->PushPayload(static_cast<uint32_t>(u), p.data(), static_cast<uint16_t>(p.size()),
                         opus ? kOpusType : kL16Type, ts, seq, 0);
    }
    // These advance once per packet time, not per user: all users send the same stream and differ
    // only in their user number.
    ++k;
    ++seq;
    ts += ts_step;
  };
  // Fill the jitter buffers first.
  for (int i = 0; i < 20; ++i, ++tick) {
    // Twenty rounds make 200 ms, which is 20 L16 packets or 10 Opus packets per user.
    push_due();
    clock.AdvanceTimeMilliseconds(10);
    mixer->PullMixedData(480, 2, 1, 48000, out.data(), got);
  }
  for (auto _ : state) {
    // Pushing and moving the clock stay outside the timing, so the result is the cost of the pull
    // alone.
    state.PauseTiming();
    push_due();
    clock.AdvanceTimeMilliseconds(10);
    ++tick;
    state.ResumeTiming();
    mixer->PullMixedData(480, 2, 1, 48000, out.data(), got);
    benchmark::DoNotOptimize(out.data());
  }
  // The tone must come out (a pull that only played silence would be fast).
  double sum = 0;
  for (int16_t v : out) sum += static_cast<double>(v) * v;
  // Taken from the last pull only; a silent buffer gives 0.
  state.counters["out_rms"] = std::sqrt(sum / out.size());
  OutputMixer::Destroy(mixer);
}

// libopus alone decoding the same packets: one 20 ms packet per user every
// second 10 ms.
void BM_LibopusDecode(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  const auto packets = MakePackets(true);
  std::vector<OpusDecoder*> decoders;
  int err = 0;
  // Each user needs a decoder of its own because Opus decoding carries state from packet to
  // packet.
  for (int u = 0; u < users; ++u) decoders.push_back(opus_decoder_create(48000, 1, &err));
  std::vector<int16_t> pcm(960);
  int64_t tick = 0;
  size_t k = 0;
  for (auto _ : state) {
    // Odd iterations decode nothing, so the mean time per iteration stands for 10 ms, like one
    // playout pull: 16 users cost 16 decodes per two iterations.
    if (tick++ % 2 == 0) {
      const auto& p = packets[k++ % packets.size()];
      for (OpusDecoder* d : decoders) {
        benchmark::DoNotOptimize(opus_decode(d, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), 960, 0));
      }
    }
    benchmark::DoNotOptimize(pcm.data());
  }
  for (OpusDecoder* d : decoders) opus_decoder_destroy(d);
}

// Resident memory of the whole process in kB, or 0 if it can't be read. The second field of statm
// counts pages: with 4096-byte pages, 250 pages give 1000 kB.
long RssKb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident memory added per player (32 players, L16 and Opus decoders
// registered, one pull each).
void BM_MemoryPerPlayer(benchmark::State& state) {
  const bool opus = state.range(0) != 0;
  const auto packets = MakePackets(opus);
  double per_player_kb = 0;
  for (auto _ : state) {
    SimulatedClock clock(1000000);
    OutputMixer* mixer = nullptr;
    OutputMixer::Create(mixer, 1, &clock);
    std::vector<int16_t> out(480);
    uint32_t got = 0;
    // Read after the mixer and the output buffer exist, so what creating them added is not charged
    // to the players.
    const long before = RssKb();
    for (uint32_t u = 1; u <= OutputMixer::kMaxLivePlayers; ++u) {
      mixer->PushPayload(u, packets[0].data(), static_cast<uint16_t>(packets[0].size()), opus ? kOpusType : kL16Type,
                         0, 0, 0);
    }
    mixer->PullMixedData(480, 2, 1, 48000, out.data(), got);
    // Must be read before Destroy, while the players still hold their memory.
    per_player_kb = static_cast<double>(RssKb() - before) / OutputMixer::kMaxLivePlayers;
    OutputMixer::Destroy(mixer);
  }
  state.counters["kB_per_player"] = per_player_kb;
}

}  // namespace

BENCHMARK_CAPTURE(BM_PlayoutPull, L16, false)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlayoutPull, Opus, true)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibopusDecode)->Arg(16)->Unit(benchmark::kMicrosecond);
// Argument 0 measures L16 and 1 Opus. A single iteration is used because later ones could reuse
// heap memory freed by the first and show less growth.
BENCHMARK(BM_MemoryPerPlayer)->Arg(0)->Arg(1)->Iterations(1);
BENCHMARK_MAIN();
