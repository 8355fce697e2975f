// The jitter buffer engine and the receiver per 10 ms: packet insertion,
// L16 extraction, 60 users at 50 packets/s, 32 Opus 48 kHz users resampled
// to 32 kHz, and speexdsp's jitter buffer on the same packet trace as the
// yardstick (here only; the product never links it).
#include <speex/speex_jitter.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "media/audio_coding/acm_bwe.h"
#include "media/audio_coding/acm_receiver.h"
#include "media/audio_coding/jitter_buffer/neteq.h"
#include "media/audio_common/audio_frame.h"
#include "media/base/system/clock.h"
#include "media/codecs/opus_interface.h"

namespace {

using namespace KovraRTC;
using Clock_ = std::chrono::steady_clock;

constexpr int kFs = 16000;
constexpr int kFrame = 320;

std::vector<uint8_t> L16Packet(int n, int phase) {
  std::vector<uint8_t> out(2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int16_t v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 200.0 * (phase + i) / kFs));
    out[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
  }
  return out;
}

KovraRtcRTPHeader Header(uint8_t pt, uint16_t sn, uint32_t ts) {
  KovraRtcRTPHeader h = {};
  h.payload_type = pt;
  h.sequence_number = sn;
  h.timestamp = ts;
  h.ssrc = 1;
  return h;
}

std::unique_ptr<NetEq> L16NetEq() {
  NetEq::Config config;
  config.sample_rate_hz = kFs;
  std::unique_ptr<NetEq> neteq(NetEq::Create(config));
  neteq->RegisterPayloadType(kDecoderPCM16Bwb, 108);
  return neteq;
}

// One InsertPacket of a 20 ms L16 packet (the two pulls that keep the
// buffer steady are not timed).
void BM_InsertPacket(benchmark::State& state) {
  std::unique_ptr<NetEq> neteq = L16NetEq();
  const std::vector<uint8_t> payload = L16Packet(kFrame, 0);
  int16_t out[960];
  int spc, ch;
  uint16_t sn = 0;
  uint32_t ts = 0;
  for (auto _ : state) {
    const auto t0 = Clock_::now();
    neteq->InsertPacket(Header(108, sn++, ts), payload.data(), static_cast<int>(payload.size()), ts);
    const auto t1 = Clock_::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ts += kFrame;
    neteq->GetAudio(960, out, &spc, &ch, nullptr);
    neteq->GetAudio(960, out, &spc, &ch, nullptr);
  }
}
BENCHMARK(BM_InsertPacket)->UseManualTime();

// One GetAudio (10 ms) of a clean L16 stream.
void BM_GetAudioL16(benchmark::State& state) {
  std::unique_ptr<NetEq> neteq = L16NetEq();
  const std::vector<uint8_t> payload = L16Packet(kFrame, 0);
  int16_t out[960];
  int spc, ch;
  uint16_t sn = 0;
  uint32_t ts = 0;
  int tick = 0;
  for (auto _ : state) {
    if (tick++ % 2 == 0) {
      neteq->InsertPacket(Header(108, sn++, ts), payload.data(), static_cast<int>(payload.size()), ts);
      ts += kFrame;
    }
    const auto t0 = Clock_::now();
    neteq->GetAudio(960, out, &spc, &ch, nullptr);
    const auto t1 = Clock_::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_GetAudioL16)->UseManualTime();

// 60 users at 50 packets/s: one iteration is 10 ms of the whole call
// (30 insertions, 60 pulls); time / 10 ms is the share of a core.
void BM_SixtyUsersL16(benchmark::State& state) {
  constexpr int kUsers = 60;
  std::vector<std::unique_ptr<NetEq>> users;
  for (int u = 0; u < kUsers; ++u) users.push_back(L16NetEq());
  const std::vector<uint8_t> payload = L16Packet(kFrame, 0);
  int16_t out[960];
  int spc, ch;
  int tick = 0;
  for (auto _ : state) {
    for (int u = 0; u < kUsers; ++u) {
      // Half the users send on even ticks, half on odd ones.
      if ((tick + u) % 2 == 0) {
        const int k = (tick + u) / 2;
        users[u]->InsertPacket(Header(108, static_cast<uint16_t>(k), static_cast<uint32_t>(k * kFrame)),
                               payload.data(), static_cast<int>(payload.size()), 0);
      }
      users[u]->GetAudio(960, out, &spc, &ch, nullptr);
    }
    ++tick;
  }
}
BENCHMARK(BM_SixtyUsersL16)->Unit(benchmark::kMicrosecond);

// 32 users of Opus at 48 kHz through the receiver, played out at 32 kHz.
void BM_ThirtyTwoUsersOpus48kResampled(benchmark::State& state) {
  constexpr int kUsers = 32;
  constexpr int kOpusFb = 7;
  SimulatedClock clock(0);
  std::vector<std::unique_ptr<acm2::AcmReceiver>> users;
  for (int u = 0; u < kUsers; ++u) {
    NetEq::Config config;
    users.emplace_back(new acm2::AcmReceiver(u, &clock, config));
    users.back()->AddCodec(kOpusFb, 122, 1, nullptr);
  }
  // Two seconds of 20 ms packets, coded once and replayed with new numbers.
  OpusEncInst* encoder = nullptr;
  KovraRtcOpus_EncoderCreate(&encoder, 48000, 1, 0);
  KovraRtcOpus_SetBitRate(encoder, 64000);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int16_t> pcm(960);
  for (int p = 0; p < 100; ++p) {
    for (int i = 0; i < 960; ++i) {
      pcm[i] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * (150.0 + p) * (p * 960 + i) / 48000.0));
    }
    uint8_t buf[1500];
    const int n = KovraRtcOpus_Encode(encoder, pcm.data(), 960, sizeof(buf), buf);
    packets.emplace_back(buf, buf + (n > 0 ? n : 0));
  }
  KovraRtcOpus_EncoderFree(encoder);
  AudioFrame frame;
  int tick = 0;
  for (auto _ : state) {
    for (int u = 0; u < kUsers; ++u) {
      if ((tick + u) % 2 == 0) {
        const int k = (tick + u) / 2;
        const std::vector<uint8_t>& p = packets[static_cast<size_t>(k) % packets.size()];
        users[u]->InsertPacket(Header(122, static_cast<uint16_t>(k), static_cast<uint32_t>(k * 960)),
                               p.data(), static_cast<int>(p.size()));
      }
      users[u]->GetAudio(32000, &frame);
    }
    clock.AdvanceTimeMilliseconds(10);
    ++tick;
  }
}
BENCHMARK(BM_ThirtyTwoUsersOpus48kResampled)->Unit(benchmark::kMicrosecond);

// speexdsp's jitter buffer on the same trace as BM_SixtyUsersL16's single
// user: one put per 20 ms, one get (and tick) per 10 ms.
void BM_SpeexJitterPutGet(benchmark::State& state) {
  JitterBuffer* jb = jitter_buffer_init(kFs / 100);
  std::vector<uint8_t> payload = L16Packet(kFrame, 0);
  std::vector<char> out(payload.size());
  int tick = 0;
  uint32_t ts = 0;
  uint16_t sn = 0;
  for (auto _ : state) {
    if (tick % 2 == 0) {
      JitterBufferPacket packet;
      packet.data = reinterpret_cast<char*>(payload.data());
      packet.len = static_cast<spx_uint32_t>(payload.size());
      packet.timestamp = ts;
      packet.span = kFrame;
      packet.sequence = sn++;
      packet.user_data = 0;
      jitter_buffer_put(jb, &packet);
      ts += kFrame;
    }
    JitterBufferPacket got;
    got.data = out.data();
    got.len = static_cast<spx_uint32_t>(out.size());
    spx_int32_t offset = 0;
    benchmark::DoNotOptimize(jitter_buffer_get(jb, &got, kFs / 100, &offset));
    jitter_buffer_tick(jb);
    ++tick;
  }
  jitter_buffer_destroy(jb);
}
BENCHMARK(BM_SpeexJitterPutGet);

}  // namespace

// The 8 to 16 kHz bandwidth extension of one 10 ms block: upsampling and
// the extension, on a voiced-like buzz with noise.
void BM_BandwidthExtension(benchmark::State& state) {
  KovraRTC::acm2::AcmBwe bwe;
  std::vector<int16_t> narrow(8000);
  uint32_t seed = 1;
  for (size_t i = 0; i < narrow.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    double v = 0;
    for (int h = 1; h <= 20; ++h) v += std::sin(2 * M_PI * 120 * h * static_cast<double>(i) / 8000.0) / h;
    narrow[i] = static_cast<int16_t>(3000 * v + static_cast<int>((seed >> 16) % 401) - 200);
  }
  int16_t up[160], out[160];
  size_t pos = 0;
  for (auto _ : state) {
    bwe.BWE_Resample8k_16k(&narrow[pos], 80, up);
    bwe.BWE_Extention8k_16k(up, 160, out);
    benchmark::DoNotOptimize(out);
    pos = (pos + 80) % narrow.size();
  }
}
BENCHMARK(BM_BandwidthExtension);

BENCHMARK_MAIN();
