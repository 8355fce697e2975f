// ULPFEC generation per frame beside a plain XOR of the same covered bytes,
// RED wrapping per packet, and the private-mode send path per frame beside
// the Reed-Solomon frame encoding alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/fec/forward_error_correction.h"
#include "media/video_transport/fec/producer_fec.h"
#include "media/video_transport/private_fec/fec_encoder.h"
#include "media/video_transport/rtp_rtcp/rtp_sender.h"

namespace {

using namespace KovraRTC;
using Fec = ForwardErrorCorrection;

// Builds count packets of 1200 bytes that look like RTP. The list holds plain pointers, so the
// Media object must outlive every use of them.
struct Media {
  explicit Media(int count) {
    for (int i = 0; i < count; ++i) {
      Fec::Packet* p = new Fec::Packet;
      p->length = 1200;
      // An RTP header start: version 2 without padding, extension or CSRCs, then payload type 100
      // with the marker bit clear, then the sequence number i with its high byte first.
      p->data[0] = 0x80;
      p->data[1] = 100;
      p->data[2] = static_cast<uint8_t>(i >> 8);
      p->data[3] = static_cast<uint8_t>(i);
      // Adding i makes the payload differ between packets, so XORing two of them does not simply
      // give zeros.
      for (int b = 4; b < p->length; ++b) p->data[b] = static_cast<uint8_t>(b * 7 + i);
      list.push_back(p);
    }
  }
  ~Media() {
    for (auto* p : list) p->Release();
  }
  Fec::PacketList list;
};

// The first argument is the number of media packets, the second the protection factor, which is
// passed as a uint8_t and so ends at 255.
void BM_GenerateFec(benchmark::State& state) {
  Media media(static_cast<int>(state.range(0)));
  Fec fec(1);
  for (auto _ : state) {
    // Declared inside the loop so that every generation starts from an empty list.
    Fec::PacketList out;
    fec.GenerateFEC(media.list, static_cast<uint8_t>(state.range(1)), 0, false, kFecMaskRandom, &out);
    benchmark::DoNotOptimize(out.front()->data[20]);
  }
}
BENCHMARK(BM_GenerateFec)->Args({10, 64})->Args({48, 255});

// The yardstick: the same FEC packets' covered bytes XORed plainly, the
// coverage taken from a generation done once outside the loop.
void BM_PlainXorSameCoverage(benchmark::State& state) {
  Media media(static_cast<int>(state.range(0)));
  Fec fec(1);
  Fec::PacketList out;
  // Must keep the same arguments as the call in BM_GenerateFec, or the two rows would cover
  // different bytes.
  fec.GenerateFEC(media.list, static_cast<uint8_t>(state.range(1)), 0, false, kFecMaskRandom, &out);
  std::vector<std::vector<const Fec::Packet*>> covered;
  for (const Fec::Packet* f : out) {
    covered.emplace_back();
    // Bit 0x40 of the first byte is the ULPFEC L bit: set means a 48-bit mask, clear a 16-bit one.
    // The mask starts at byte 12, after the 10-byte FEC header and the 2-byte protection length.
    const int mask_bytes = (f->data[0] & 0x40) ? 6 : 2;
    int bit = 0;
    for (const Fec::Packet* m : media.list) {
      // Mask bits run from the highest bit down, in list order: packet 10 is bit 0x20 of byte 13.
      if (bit < mask_bytes * 8 && (f->data[12 + bit / 8] & (0x80 >> (bit % 8)))) covered.back().push_back(m);
      ++bit;
    }
  }
  std::vector<uint8_t> buffers(covered.size() * kFecMaxPacketSize);
  for (auto _ : state) {
    // XOR accumulates into the buffers, so they must be zeroed each time; the clearing is part of
    // the measured cost.
    std::memset(buffers.data(), 0, buffers.size());
    for (size_t i = 0; i < covered.size(); ++i) {
      uint8_t* dst = buffers.data() + i * kFecMaxPacketSize;
      for (const Fec::Packet* m : covered[i]) {
        for (int b = 0; b < m->length; ++b) dst[b] ^= m->data[b];
      }
    }
    benchmark::DoNotOptimize(buffers[20]);
  }
}
BENCHMARK(BM_PlainXorSameCoverage)->Args({10, 64})->Args({48, 255});

void BM_BuildRedPacket(benchmark::State& state) {
  Fec fec(1);
  ProducerFec producer(&fec);
  Media media(1);
  for (auto _ : state) {
    // 1188 payload bytes plus the 12-byte RTP header make up the 1200-byte packet. The result is
    // owned here, so freeing it is timed too.
    std::unique_ptr<RedPacket> red(producer.BuildRedPacket(media.list.front()->data, 1188, 12, 116));
    benchmark::DoNotOptimize(red->data()[13]);
  }
}
BENCHMARK(BM_BuildRedPacket);

class NullTransport : public Transport {
 public:
  // Reports the full length as sent, so the sender sees success, and reads the last byte, so
  // length must be at least 1.
  int SendPacket(int, const uint8_t* data, int length, int, uint32_t, int, int, int) override {
    last = data[length - 1];
    return length;
  }
  int SendRTCPPacket(int, const uint8_t*, int length) override { return length; }
  uint8_t last = 0;
};

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> frame(12000);
  // i * 31 alone would repeat every 256 bytes; adding i >> 7 shifts each repeat, so byte 0 is 0
  // and byte 256 is 2.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31 + (i >> 7));
  return frame;
}

// A 12,000-byte frame at FEC level 4 through SendOutgoingData, unpaced.
void BM_PrivateSendOutgoingData(benchmark::State& state) {
  // This flag and the BcManager level are process-wide and stay set after this benchmark returns.
  g_tv_fec = true;
  BcManager::Instance()->set_fec_ratio_level(4, false, 0);
  SimulatedClock clock(1000000);
  NullTransport transport;
  RTPSender sender(1, false, &clock, &transport, nullptr, nullptr);
  sender.RegisterPayload("VP8", 100, 90000, 0, 0);
  const std::vector<uint8_t> frame = Frame();
  uint32_t n = 0;
  for (auto _ : state) {
    // The timestamp advances 3000 ticks a frame, which is 30 frames per second on the 90000 Hz
    // clock registered above.
    sender.SendOutgoingData(kVideoFrameDelta, 100, n * 3000, 0, frame.data(), static_cast<uint32_t>(frame.size()),
                            nullptr, nullptr, nullptr, n, 0);
    ++n;
  }
  benchmark::DoNotOptimize(transport.last);
}
BENCHMARK(BM_PrivateSendOutgoingData);

void BM_ReedSolomonFrameEncodeOnly(benchmark::State& state) {
  FecEncoder encoder(1, 1);
  const std::vector<uint8_t> frame = Frame();
  int k = 0;
  uint32_t n = 0;
  for (auto _ : state) {
    // Uses the same 12,000 bytes and level 4 as the send path, so the difference between the two
    // rows is the cost of everything around the encoding.
    benchmark::DoNotOptimize(
        encoder.Encode(frame.data(), static_cast<uint32_t>(frame.size()), n * 3000, &k, n, 4));
    ++n;
  }
}
BENCHMARK(BM_ReedSolomonFrameEncodeOnly);

}  // namespace

BENCHMARK_MAIN();
