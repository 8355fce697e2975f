// Frame codec throughput on the media path: one ~1.2 KB media frame packed the
// way every sender does it (a fresh 1024-byte frame packer on the stack, which
// grows once for this payload) and decoded again into a fresh message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "engine/commons/packet.h"

namespace {

using kovra::commons::packer;
using kovra::commons::packet;
using kovra::commons::unpacker;

// Both directions run the base class first and then stream the same six fields in the same order.
// Nothing in either list names a field, so a change to one needs the same change in the other, or
// the later fields are read from the wrong bytes.
struct media_frame : packet {
  media_frame() : packet(5, 17) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p << uid << sequence << timestamp << codec << flags << payload;
  }
  void unmarshall(unpacker& u) override {
    packet::unmarshall(u);
    u >> uid >> sequence >> timestamp >> codec >> flags >> payload;
  }
  uint32_t uid = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint8_t codec = 0;
  uint8_t flags = 0;
  std::string payload;
};

// Fixed values, so every pass packs the same bytes: 12 bytes of number fields beside a payload of
// 1200.
media_frame sample_frame() {
  media_frame f;
  f.uid = 123456;
  f.sequence = 777;
  f.timestamp = 90000;
  f.codec = 1;
  f.flags = 2;
  f.payload.assign(1200, '\x5A');
  return f;
}

void BM_pack_unpack_media_frame(benchmark::State& state) {
  const media_frame sent = sample_frame();
  // Holds the length from the last pass. The message never changes, so that length times the
  // iterations gives the total bytes.
  int64_t frame_length = 0;
  for (auto _ : state) {
    packer p;
    const int n = sent.pack(p);
    frame_length = n;
    unpacker u(p.data(), static_cast<size_t>(n), 2);
    media_frame got;
    got.unmarshall(u);
    benchmark::DoNotOptimize(got.payload.data());
    benchmark::DoNotOptimize(u.failed());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * frame_length);
}
BENCHMARK(BM_pack_unpack_media_frame);

void BM_pack_media_frame(benchmark::State& state) {
  const media_frame sent = sample_frame();
  for (auto _ : state) {
    // Built inside the loop, so its set-up and its growth are paid on every pass.
    packer p;
    benchmark::DoNotOptimize(sent.pack(p));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_pack_media_frame);

void BM_unpack_media_frame(benchmark::State& state) {
  const media_frame sent = sample_frame();
  // Packed once, outside the timing. The unpackers below read this packer's buffer, so it has to
  // outlive the loop.
  packer p;
  const int n = sent.pack(p);
  for (auto _ : state) {
    unpacker u(p.data(), static_cast<size_t>(n), 2);
    media_frame got;
    got.unmarshall(u);
    benchmark::DoNotOptimize(got.payload.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_unpack_media_frame);

}  // namespace

BENCHMARK_MAIN();
