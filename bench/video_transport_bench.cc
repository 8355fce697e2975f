// Private video packets: frame encoding with Reed-Solomon parity, rebuild
// after losses, and the packet FEC decoder's intake. One core, per frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "media/video_transport/private_fec/fec_decoder.h"
#include "media/video_transport/private_fec/fec_encoder.h"
#include "media/video_transport/private_fec/private_packet.h"

namespace {

using namespace KovraRTC;

std::vector<uint8_t> Frame(size_t size) {
  std::mt19937 rng(static_cast<uint32_t>(size));
  std::vector<uint8_t> f(size);
  for (auto& b : f) b = static_cast<uint8_t>(rng());
  return f;
}

struct Buffers {
  Buffers() : block(static_cast<size_t>(kMaxPrivatePackets) * kPrivatePacketBufferSize) {
    for (int i = 0; i < kMaxPrivatePackets; ++i) ptr[i] = block.data() + i * kPrivatePacketBufferSize;
  }
  std::vector<uint8_t> block;
  uint8_t* ptr[kMaxPrivatePackets];
};

void EncodeFrame(benchmark::State& state, size_t size, int level) {
  const std::vector<uint8_t> frame = Frame(size);
  Buffers b;
  int total = 0, packet = 0, k = 0;
  for (auto _ : state) {
    FEC_RTP_encode_a_frame(frame.data(), static_cast<int>(size), 1, kPrivateMaxPacketSize, level,
                           b.ptr, 1, 1, 1, &total, &packet, &k);
    benchmark::DoNotOptimize(b.block.data());
  }
  state.counters["k"] = k;
  state.counters["m"] = total - k;
}

// A 1080p key frame: 150,000 bytes at level 4 (k 112, m 28).
void BM_EncodeKeyFrame150k(benchmark::State& state) { EncodeFrame(state, 150000, 4); }
BENCHMARK(BM_EncodeKeyFrame150k)->Unit(benchmark::kMillisecond);

// The largest frame with full parity: k 204, m 51.
void BM_EncodeWorstFrame(benchmark::State& state) { EncodeFrame(state, 203 * 1363 + 77, 4); }
BENCHMARK(BM_EncodeWorstFrame)->Unit(benchmark::kMillisecond);

// A 20 KB delta frame at level 4.
void BM_EncodeDelta20k(benchmark::State& state) { EncodeFrame(state, 20000, 4); }
BENCHMARK(BM_EncodeDelta20k)->Unit(benchmark::kMicrosecond);

// Rebuild of the 150,000-byte key frame after losing 28 data packets.
void BM_RebuildAfter28Losses(benchmark::State& state) {
  const std::vector<uint8_t> frame = Frame(150000);
  Buffers b;
  int total = 0, packet = 0, k = 0;
  FEC_RTP_encode_a_frame(frame.data(), 150000, 1, kPrivateMaxPacketSize, 4, b.ptr, 1, 1, 1, &total,
                         &packet, &k);
  std::vector<const uint8_t*> received;
  for (int i = 28; i < total; ++i) received.push_back(b.ptr[i]);  // data 0..27 lost
  std::vector<uint8_t> rows_block(255 * 1500);
  uint8_t* rows[255];
  for (int i = 0; i < 255; ++i) rows[i] = rows_block.data() + i * 1500;
  std::vector<uint8_t> out(512 * 1024);
  int length = 0;
  for (auto _ : state) {
    const int rc = FEC_decode_a_frame(received.data(), static_cast<int>(received.size()), rows,
                                      packet, 0, out.data(), &length, 0);
    if (rc != 0) state.SkipWithError("rebuild failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RebuildAfter28Losses)->Unit(benchmark::kMillisecond);

// Packets a decoder takes per second (no loss: frames go straight to the
// ready list; no decode thread).
void BM_DecoderIntake(benchmark::State& state) {
  FecEncoder encoder(7, 0);
  const std::vector<uint8_t> frame = Frame(3000);
  std::vector<std::vector<uint8_t>> packets;
  uint32_t frame_number = 0;
  FecDecoder decoder(1, false, nullptr, false);
  int64_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    packets.clear();
    for (int f = 0; f < 64; ++f) {
      int k = 0;
      const int n = encoder.Encode(frame.data(), 3000, frame_number * 3000, &k, frame_number, 4);
      ++frame_number;
      for (int i = 0; i < n; ++i) {
        std::vector<uint8_t> p(kPrivatePacketBufferSize);
        p.resize(static_cast<size_t>(encoder.GetPacket(p.data(), i)));
        packets.push_back(std::move(p));
      }
    }
    state.ResumeTiming();
    for (const auto& p : packets) decoder.Decode(p.data(), static_cast<int>(p.size()), false);
    count += static_cast<int64_t>(packets.size());
  }
  state.SetItemsProcessed(count);
  // Fixed buffers of one remote user's decoder.
  state.counters["bytes_per_user"] =
      sizeof(FecDecoder) + 255.0 * FecDecoder::kWorkRowSize + FecDecoder::kOutputSize +
      FecDecoder::kMapSize;
}
BENCHMARK(BM_DecoderIntake)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
