// Jitter buffer packet path, delay manager and the echo canceller's
// 128-point transform beside the media foundation's real FFT.
#include <cstring>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/control/delay_manager.h"
#include "media/audio_coding/jitter_buffer/control/delay_peak_detector.h"
#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"
#include "media/audio_coding/jitter_buffer/buffers/payload_splitter.h"
#include "media/audio_processing/aec/aec_rdft.h"
#include "media/base/common_audio/rdft.h"

namespace {

using namespace KovraRTC;

// 150 RED packets, each a redundant and a primary 20 ms L16 block at 16 kHz
// (640 bytes each), arriving newest first: 300 packets after the split.
void BM_PacketBufferReverseInsertWithSplit(benchmark::State& state) {
  DecoderDatabase db;
  db.RegisterPayload(127, kDecoderRED);
  db.RegisterPayload(96, kDecoderPCM16Bwb);
  std::vector<uint8_t> red(4 + 1 + 640 + 640, 0x55);
  red[0] = 0x80 | 96;
  red[1] = static_cast<uint8_t>(320 >> 6);
  red[2] = static_cast<uint8_t>(((320 & 0x3F) << 2) | (640 >> 8));
  red[3] = 640 & 0xFF;
  red[4] = 96;
  PayloadSplitter splitter;
  int64_t packets = 0;
  for (auto _ : state) {
    PacketBuffer buffer(300);
    uint8_t speech = 255, cng = 255;
    for (int k = 149; k >= 0; --k) {
      Packet* p = new Packet;
      p->header.payloadType = 127;
      p->header.sequenceNumber = static_cast<uint16_t>(k);
      p->header.timestamp = 0xFFFF0000u + 640u * static_cast<uint32_t>(k);
      p->payload = new uint8_t[red.size()];
      memcpy(p->payload, red.data(), red.size());
      p->payload_length = static_cast<int>(red.size());
      PacketList list{p};
      splitter.SplitRed(&list);
      splitter.SplitAudio(&list, db);
      buffer.InsertPacketList(&list, db, &speech, &cng);
    }
    packets += buffer.NumPacketsInBuffer();
    benchmark::DoNotOptimize(buffer.NextRtpHeader());
  }
  state.SetItemsProcessed(packets);
  state.SetLabel("items = packets inserted");
}
BENCHMARK(BM_PacketBufferReverseInsertWithSplit);

void BM_DelayManagerUpdate(benchmark::State& state) {
  DelayPeakDetector detector;
  DelayManager dm(240, &detector);
  dm.SetPacketAudioLength(20);
  std::mt19937 rng(3);
  std::vector<int> elapsed(4096);
  for (int& e : elapsed) e = 20 + static_cast<int>(rng() % 60) - 20;
  uint16_t seq = 0;
  size_t i = 0;
  for (auto _ : state) {
    dm.UpdateCounters(elapsed[i++ & 4095]);
    dm.Update(seq, 320u * seq, 16000, false);
    ++seq;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DelayManagerUpdate);

std::vector<float> RandomBlock() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  std::vector<float> a(128);
  for (float& v : a) v = dist(rng);
  return a;
}

// Arg 1: the kernels aec_rdft_init installs (four-wide where the processor
// has them); arg 0: the plain C kernels, for comparison in the same run.
void BM_AecRdft128ForwardInverse(benchmark::State& state) {
  if (state.range(0) == 1) {
    aec_rdft_init();
  } else {
    aec_rdft_use_c_kernels();
  }
  std::vector<float> a = RandomBlock();
  for (auto _ : state) {
    aec_rdft_forward_128(a.data());
    aec_rdft_inverse_128(a.data());
    for (float& v : a) v *= 1.f / 64;
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AecRdft128ForwardInverse)->Arg(0)->Arg(1);

void BM_MediaBaseRdft128ForwardInverse(benchmark::State& state) {
  size_t ip[16] = {0, 0};
  float w[128];
  std::vector<float> a = RandomBlock();
  KovraRtc_rdft(128, 1, a.data(), ip, w);  // tables
  a = RandomBlock();
  for (auto _ : state) {
    KovraRtc_rdft(128, 1, a.data(), ip, w);
    KovraRtc_rdft(128, -1, a.data(), ip, w);
    for (float& v : a) v *= 1.f / 64;
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MediaBaseRdft128ForwardInverse);

}  // namespace

BENCHMARK_MAIN();
