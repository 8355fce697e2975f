// The video receive side: packets into the jitter buffer (1,200-byte
// payloads, 10 a frame, 30 fps on a simulated clock, frames taken out as
// they complete), in order and with 5 % of packets reordered and 5 % lost,
// beside a memcpy of the same payloads; the bytes a buffer holds under a
// flood of timestamps; and a 1280x720 I420 pass-through frame through the
// receive path beside a memcpy of the frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/system/event_wrapper.h"
#include "media/video_coding/codecs/i420/i420.h"
#include "media/video_coding/receiver/jitter_buffer.h"
#include "media/video_coding/receiver/video_receiver.h"
#include "media/video_coding/video_coding_globals.h"

namespace {

using namespace KovraRTC;

// Ten such payloads make a frame of 12,000 bytes, about 2.9 Mbit/s at 30 frames a second.
const uint32_t kPayloadBytes = 1200;
const int kPacketsPerFrame = 10;

// An event whose Wait reports a timeout at once. Code that would block on it carries on, so time
// is governed by the simulated clock and no benchmark sleeps.
class NoWaitEvent : public EventWrapper {
 public:
  bool Set() override { return true; }
  bool Reset() override { return true; }
  EventTypeWrapper Wait(unsigned long) override { return kEventTimeout; }
  bool StartTimer(bool, unsigned long) override { return false; }
  bool StopTimer() override { return true; }
};

class NoWaitEvents : public EventFactory {
 public:
  // Each call hands out a new object by bare pointer, and the factory keeps no record of it, so
  // releasing it is up to the receiver of the pointer.
  EventWrapper* CreateEvent() override { return new NoWaitEvent(); }
};

// Builds the header of one packet; first and marker bound a frame, and a one-packet frame sets
// both. The payload type is 96 unless the caller overwrites it.
KovraRtcVideoRTPHeader Header(uint16_t seq, uint32_t ts, bool first, bool marker, bool key) {
  KovraRtcVideoRTPHeader h;
  h.header.sequenceNumber = seq;
  h.header.timestamp = ts;
  h.header.markerBit = marker;
  h.header.payloadType = 96;
  h.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
  h.video.isFirstPacket = first;
  h.video.codec = kRtpVideoGeneric;
  return h;
}

// Frames of 10 packets, every frame a key frame so that a loss costs one
// frame. drop_every / swap_every: every n-th packet lost / exchanged with
// its successor (0: never).
void InsertStream(benchmark::State& state, int drop_every, int swap_every) {
  // The clock and the event factory are declared before the buffer that holds their addresses, so
  // they are destroyed after it.
  SimulatedClock clock(1000000);
  NoWaitEvents events;
  VCMJitterBuffer jb(&clock, &events);
  jb.Start();
  jb.SetDecodeErrorMode(kNoErrors);
  std::vector<uint8_t> payload(kPayloadBytes, 0x5A);
  uint64_t index = 0;
  int64_t inserted = 0;
  for (auto _ : state) {
    uint64_t i = index++;
    // The test for zero comes first, as it also prevents a modulo by zero. With 20, packets 3, 23,
    // 43 and so on are lost, which leaves every second frame incomplete.
    if (drop_every > 0 && i % drop_every == 3) continue;
    // With 20, index 25 sends packet 26 and index 26 sends packet 25. Both belong to the same
    // frame, and neither is a lost packet nor a frame's last one.
    if (swap_every > 0 && i % swap_every == 5) i += 1;
    else if (swap_every > 0 && i % swap_every == 6) i -= 1;
    const uint32_t frame = static_cast<uint32_t>(i / kPacketsPerFrame);
    const int p = static_cast<int>(i % kPacketsPerFrame);
    // The sequence number wraps to 0 at packet 65,536. The marker goes on the tenth packet, and
    // the first frame's timestamp is 3,000.
    VCMPacket packet(payload.data(), kPayloadBytes,
                     Header(static_cast<uint16_t>(i), 3000u * frame + 3000u, p == 0, p == kPacketsPerFrame - 1, true));
    bool retransmitted = false;
    benchmark::DoNotOptimize(jb.InsertPacket(packet, &retransmitted));
    ++inserted;
    // With the values used here the last packet is neither lost nor moved, so the clock advances
    // once for every ten passes, even when the frame has a gap.
    if (p == kPacketsPerFrame - 1) {
      clock.AdvanceTimeMilliseconds(33);
      uint32_t ts = 0;
      // A zero wait only asks for what is ready. Each frame taken out is released again, so the
      // buffer can reuse it.
      while (jb.NextCompleteTimestamp(0, &ts)) {
        VCMEncodedFrame* f = jb.ExtractAndSetDecode(ts);
        // Leaving here keeps the loop from spinning on a timestamp whose frame cannot be
        // extracted.
        if (f == nullptr) break;
        jb.ReleaseFrame(f);
      }
    }
  }
  // Counts packets inserted, not passes: with loss, 19 of every 20 passes insert one.
  state.SetItemsProcessed(inserted);
  state.SetBytesProcessed(inserted * kPayloadBytes);
}

void BM_JitterBufferInsertInOrder(benchmark::State& state) { InsertStream(state, 0, 0); }
BENCHMARK(BM_JitterBufferInsertInOrder);

void BM_JitterBufferInsertReorderAndLoss(benchmark::State& state) { InsertStream(state, 20, 20); }
BENCHMARK(BM_JitterBufferInsertReorderAndLoss);

void BM_MemcpyPayload(benchmark::State& state) {
  std::vector<uint8_t> src(kPayloadBytes, 0x5A);
  // The copies go round 64 slots, 76,800 bytes, so that they do not land on the same destination
  // each time.
  std::vector<uint8_t> dst(kPayloadBytes * 64);
  size_t slot = 0;
  for (auto _ : state) {
    memcpy(dst.data() + slot * kPayloadBytes, src.data(), kPayloadBytes);
    benchmark::ClobberMemory();
    slot = (slot + 1) % 64;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kPayloadBytes);
}
BENCHMARK(BM_MemcpyPayload);

// A remote sender opens a new timestamp with every packet of 60 kB: the
// buffer's bytes stay within its cap.
void BM_TimestampFloodPeakBytes(benchmark::State& state) {
  std::vector<uint8_t> payload(60000, 0x33);
  // The peaks are kept outside the loop and so cover all iterations, while each iteration starts
  // with an empty buffer.
  size_t peak_held = 0;
  size_t peak_allocated = 0;
  for (auto _ : state) {
    SimulatedClock clock(1000000);
    NoWaitEvents events;
    VCMJitterBuffer jb(&clock, &events);
    jb.Start();
    // Offers 300,000,000 bytes in all. Fifty packets share a timestamp, making 100 timestamps of
    // 3,000,000 bytes each. No packet is marked first or last, and nothing is taken out.
    for (uint32_t i = 0; i < 5000; ++i) {
      VCMPacket packet(payload.data(), 60000,
                       Header(static_cast<uint16_t>(i), 3000u * (i / 50) + 3000u, false, false, false));
      bool retransmitted = false;
      jb.InsertPacket(packet, &retransmitted);
      peak_held = std::max(peak_held, jb.held_bytes());
      peak_allocated = std::max(peak_allocated, jb.allocated_bytes());
    }
  }
  state.counters["peak_held_MiB"] = static_cast<double>(peak_held) / (1 << 20);
  state.counters["peak_allocated_MiB"] = static_cast<double>(peak_allocated) / (1 << 20);
  state.counters["cap_MiB"] = static_cast<double>(kMaxJitterBufferBytes) / (1 << 20);
}
BENCHMARK(BM_TimestampFloodPeakBytes)->Iterations(3)->Unit(benchmark::kMillisecond);

// Ends the receive path: it touches the luma pointer so the result counts as used, and counts the
// frames for the check after the loop.
class NullRenderer : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(uint32_t, I420VideoFrame& frame) override {
    benchmark::DoNotOptimize(frame.buffer(kYPlane));
    ++frames;
    return 0;
  }
  int64_t frames = 0;
};

// One 1280x720 pass-through frame through the private receive path: the
// frame record's copy, the decoder's conversion, the render callback.
void BM_ReceivePathI420Frame(benchmark::State& state) {
  const int width = 1280, height = 720;
  const size_t picture = static_cast<size_t>(I420PayloadSize(width, height));
  // Four bytes beyond the picture's 1,382,400 make room for the header written at the front.
  std::vector<uint8_t> encoded(picture + 4, 0x80);
  I420Encoder::InsertHeader(encoded.data(), width, height);
  SimulatedClock clock(1000000);
  NoWaitEvents events;
  // The flag is global, so its value is kept and put back after the loop for the benchmarks that
  // follow.
  const bool saved = g_tv_fec.load();
  g_tv_fec = true;
  vcm::VideoReceiver receiver(5, &clock, &events);
  I420Decoder decoder;
  NullRenderer renderer;
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  codec.codecType = kVideoCodecI420;
  // This number must agree in the codec, the external decoder's registration and the packet
  // header, as it ties them together.
  codec.payloadType = 124;
  codec.width = width;
  codec.height = height;
  receiver.InitializeReceiver();
  receiver.RegisterReceiveCodec(&codec, 1, false);
  receiver.RegisterExternalDecoder(&decoder, 124, false);
  receiver.RegisterReceiveCallback(&renderer);
  uint32_t ts = 0;
  for (auto _ : state) {
    // One packet carries the whole frame, so it is both first and last. The timestamp is raised
    // before use and starts at 3,000, while the sequence number stays 0.
    KovraRtcVideoRTPHeader h = Header(0, ts += 3000, true, true, true);
    h.header.payloadType = 124;
    h.video.codec = kRtpVideoGeneric;
    receiver.IncomingPacket(encoded.data(), static_cast<uint32_t>(encoded.size()), h, 0);
    clock.AdvanceTimeMilliseconds(33);
  }
  g_tv_fec = saved;
  // Checked right after the loop without waiting, so it holds only if each frame is rendered
  // before IncomingPacket returns. Otherwise the time would describe a shorter path.
  if (renderer.frames != static_cast<int64_t>(state.iterations())) state.SkipWithError("frames not rendered");
  // The four header bytes are left out, so the rate compares directly with BM_MemcpyFrame1280x720.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(picture));
}
BENCHMARK(BM_ReceivePathI420Frame)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame1280x720(benchmark::State& state) {
  const size_t picture = static_cast<size_t>(I420PayloadSize(1280, 720));
  std::vector<uint8_t> src(picture, 0x80);
  std::vector<uint8_t> dst(picture);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), picture);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(picture));
}
BENCHMARK(BM_MemcpyFrame1280x720)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
