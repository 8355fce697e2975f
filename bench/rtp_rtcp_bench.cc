// Standard RTP: packetizing VP8 frames with their RTP headers (beside
// libavformat's RTP muxer on the same frames, where it is installed),
// parsing and depacketizing received packets, the pacer's queue and
// release with 10,000 packets waiting, and receive statistics. Figures are
// per RTP packet.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/congestion/paced_sender.h"
#include "media/video_transport/rtp_rtcp/rtcp/receive_statistics.h"
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_receiver.h"
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_utility.h"
#include "media/video_transport/rtp_rtcp/rtcp/tmmbr_help.h"
#include "media/video_transport/rtp_rtcp/rtp_header_extension.h"
#include "media/video_transport/remote_bitrate_estimator/overuse_detector.h"
#include "media/video_transport/rtp_rtcp/rtp_sender.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtcp_test_builder.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtp_fixtures.h"

#ifdef KOVRA_HAVE_LIBAVFORMAT
extern "C" {
#include <libavformat/avformat.h>
}
#endif

namespace {

using namespace KovraRTC;

// Measures single stages of the RTP and RTCP paths, with in-memory sinks in place of the network
// and simulated clocks where a clock is taken. Recorded VP8 frames are read once and shared: the
// send benchmarks cut them into packets, and the parse benchmark first collects such packets and
// then takes them apart. The pacer, statistics, RTCP, bounding-set and over-use benchmarks make
// their own input. Where one iteration covers many packets, the result is divided by the packets
// actually counted, not by iterations.
const std::vector<std::vector<uint8_t>>& Frames() {
  // Set on every call, not just the first, because the static initializer below runs once while
  // the flag is a global.
  g_tv_fec = false;  // these figures are of the standard RTP mode
  // Allocated with new and never deleted, so the references handed out stay valid until the
  // process ends and no destructor runs at exit.
  static const auto* frames = new std::vector<std::vector<uint8_t>>(kovra_test::ReadIvfFrames(kovra_test::RtpFixture("v.ivf")));
  return *frames;
}

class CountingTransport : public Transport {
 public:
  int SendPacket(int, const uint8_t* data, int length, int, uint32_t, int, int, int) override {
    ++packets;
    bytes += length;
    // Reads the final byte of each packet, so length must be at least 1.
    last = data[length - 1];
    return 0;
  }
  int SendRTCPPacket(int, const uint8_t*, int) override { return 1; }
  int64_t packets = 0;
  int64_t bytes = 0;
  uint8_t last = 0;
};

void BM_Vp8PacketizeWithHeaders(benchmark::State& state) {
  CountingTransport transport;
  SimulatedClock clock(int64_t{1000} * 1000000);
  RTPSender sender(1, false, &clock, &transport, nullptr, nullptr);
  sender.RegisterPayload("VP8", 100, 90000, 0, 0);
  // Extension id 4 must match the id that the parse benchmark registers in its map.
  sender.RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 4);
  RTPVideoHeader header = {};
  header.codec = kRtpVideoVp8;
  header.codecHeader.VP8.InitRTPVideoHeaderVP8();
  // The timestamp runs on across iterations, while the picture id and the key frame start again
  // with the first frame.
  uint32_t timestamp = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < Frames().size(); ++i) {
      header.codecHeader.VP8.pictureId = static_cast<int16_t>(i);
      sender.SendOutgoingData(i == 0 ? kVideoFrameKey : kVideoFrameDelta, 100, timestamp, 0, Frames()[i].data(),
                              static_cast<uint32_t>(Frames()[i].size()), nullptr, nullptr, &header,
                              static_cast<uint32_t>(i), 0);
      // 6000 ticks of the 90 kHz clock are 1/15 s, the spacing of 15 frames a second.
      timestamp += 6000;
    }
  }
  state.SetItemsProcessed(transport.packets);
  // kIsRate with kInvert gives measured time divided by packets, in seconds: 2,000,000 packets in
  // 0.5 s give 2.5e-7, which the console shows as 250n.
  state.counters["per_packet_ns"] = benchmark::Counter(static_cast<double>(transport.packets),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Vp8PacketizeWithHeaders)->Unit(benchmark::kMicrosecond);

#ifdef KOVRA_HAVE_LIBAVFORMAT
// Write callback of the AVIO context. opaque is the address of the benchmark's packet counter, and
// returning size tells libavformat that the whole buffer was taken.
int CountPacket(void* opaque, uint8_t* buf, int size) {
  (void)buf;
  ++*static_cast<int64_t*>(opaque);
  return size;
}

// The same frames through libavformat's RTP muxer into a counting sink
// that takes packets of the same size limit as ours (1,372 bytes).
void BM_LibavformatRtpMuxVp8(benchmark::State& state) {
  int64_t packets = 0;
  AVFormatContext* ctx = nullptr;
  avformat_alloc_output_context2(&ctx, nullptr, "rtp", nullptr);
  const int kBufferSize = 1372;
  // Must come from av_malloc, since libavformat may free or replace the buffer of an AVIO context.
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
  ctx->pb = avio_alloc_context(buffer, kBufferSize, 1, &packets, nullptr, CountPacket, nullptr);
  // Tells the muxer the largest packet the sink takes; without it the context counts as a plain
  // byte stream with no packet limit.
  ctx->pb->max_packet_size = kBufferSize;
  AVStream* stream = avformat_new_stream(ctx, nullptr);
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = AV_CODEC_ID_VP8;
  stream->codecpar->width = 640;
  stream->codecpar->height = 360;
  stream->time_base = AVRational{1, 90000};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "payload_type", "100", 0);
  if (avformat_write_header(ctx, &options) < 0) {
    state.SkipWithError("libavformat's RTP muxer refused the stream");
    return;
  }
  // avformat_write_header leaves the options it did not use in the dictionary, and these are freed
  // here.
  av_dict_free(&options);
  AVPacket* packet = av_packet_alloc();
  int64_t pts = 0;
  for (auto _ : state) {
    for (const auto& frame : Frames()) {
      // AVPacket wants a non-const pointer, but the muxer only reads the data. No buffer reference
      // is set, so the bytes stay owned by Frames() and av_packet_free releases just the packet.
      packet->data = const_cast<uint8_t*>(frame.data());
      packet->size = static_cast<int>(frame.size());
      packet->pts = packet->dts = pts;
      packet->stream_index = 0;
      pts += 6000;
      av_write_frame(ctx, packet);
    }
  }
  state.SetItemsProcessed(packets);
  state.counters["per_packet_ns"] = benchmark::Counter(static_cast<double>(packets),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  av_packet_free(&packet);
  // Taken from the context and not from the local pointer, since the buffer may have been
  // replaced. It goes before avio_context_free, which does not free it, and ctx comes last because
  // pb is reached through it.
  av_free(ctx->pb->buffer);
  avio_context_free(&ctx->pb);
  avformat_free_context(ctx);
}
BENCHMARK(BM_LibavformatRtpMuxVp8)->Unit(benchmark::kMicrosecond);
#endif

// Our VP8 packets of the fixture, as received.
std::vector<std::vector<uint8_t>> Vp8Packets() {
  // Copies each packet as it is sent, so the bytes outlive the sender and its buffers.
  class Keep : public Transport {
   public:
    int SendPacket(int, const uint8_t* data, int length, int, uint32_t, int, int, int) override {
      packets.emplace_back(data, data + length);
      return 0;
    }
    int SendRTCPPacket(int, const uint8_t*, int) override { return 1; }
    std::vector<std::vector<uint8_t>> packets;
  } keep;
  SimulatedClock clock(int64_t{1000} * 1000000);
  RTPSender sender(1, false, &clock, &keep, nullptr, nullptr);
  sender.RegisterPayload("VP8", 100, 90000, 0, 0);
  sender.RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 4);
  RTPVideoHeader header = {};
  header.codec = kRtpVideoVp8;
  header.codecHeader.VP8.InitRTPVideoHeaderVP8();
  for (size_t i = 0; i < Frames().size(); ++i) {
    header.codecHeader.VP8.pictureId = static_cast<int16_t>(i);
    sender.SendOutgoingData(i == 0 ? kVideoFrameKey : kVideoFrameDelta, 100, static_cast<uint32_t>(i * 6000), 0,
                            Frames()[i].data(), static_cast<uint32_t>(Frames()[i].size()), nullptr, nullptr,
                            &header, 0, 0);
  }
  return keep.packets;
}

void BM_ParseAndDepacketizeVp8(benchmark::State& state) {
  // The packets are made before the loop, so only parsing is timed.
  const auto packets = Vp8Packets();
  RtpHeaderExtensionMap map;
  map.Register(kRtpExtensionVideoRotation, 4);
  int64_t count = 0;
  for (auto _ : state) {
    for (const auto& p : packets) {
      RTPHeader header;
      RtpUtility::RTPHeaderParser(p.data(), p.size()).Parse(header, &map);
      RtpUtility::RTPPayload payload;
      // The payload is what follows the parsed header, so the header must be parsed first: a
      // headerLength of 20 in a 1,200-byte packet leaves 1,180 bytes.
      RtpUtility::RTPPayloadParser(kRtpVideoVp8, p.data() + header.headerLength,
                                   static_cast<uint32_t>(p.size() - header.headerLength))
          .Parse(payload);
      benchmark::DoNotOptimize(payload.dataLength);
      ++count;
    }
  }
  state.SetItemsProcessed(count);
  state.counters["per_packet_ns"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseAndDepacketizeVp8);

// Accepts each packet the pacer offers and counts it, and reports 0 bytes of padding sent. sent
// grows over the whole run and is the figure the result is divided by.
class ReleasingCallback : public PacedSender::Callback {
 public:
  bool TimeToSendPacket(uint32_t, uint16_t, int64_t) override {
    ++sent;
    return true;
  }
  int TimeToSendPadding(int) override { return 0; }
  int64_t sent = 0;
};

// 10,000 packets queued, then released by Process calls; per packet.
void BM_PacerQueueAndRelease(benchmark::State& state) {
  SimulatedClock clock(int64_t{1000} * 1000000);
  ReleasingCallback callback;
  PacedSender pacer(&clock, &callback, 3000000, 1.0f);  // budget never the limit
  pacer.SetStatus(true);
  // 16 bits wide, so it wraps to 0 after 65535, during the seventh round of 10,000 packets.
  uint16_t seq = 0;
  for (auto _ : state) {
    // All 10,000 packets carry the same capture time, as the clock stands still here; 3,334 are
    // high priority and 6,666 normal.
    for (int i = 0; i < 10000; ++i)
      pacer.SendPacket(i % 3 == 0 ? PacedSender::kHighPriority : PacedSender::kNormalPriority, 1, seq++,
                       clock.TimeInMilliseconds(), 1200);
    // Steps simulated time by 5 ms until QueueInMs reads 0. The step and Process call after the
    // loop run in every iteration, even when the loop body is not entered.
    while (pacer.QueueInMs() > 0 || callback.sent % 10000 != 0) {
      clock.AdvanceTimeMilliseconds(5);
      pacer.Process();
      if (pacer.QueueInMs() == 0) break;
    }
    clock.AdvanceTimeMilliseconds(5);
    pacer.Process();
  }
  state.SetItemsProcessed(callback.sent);
  state.counters["per_packet_ns"] = benchmark::Counter(static_cast<double>(callback.sent),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PacerQueueAndRelease)->Unit(benchmark::kMicrosecond);

void BM_ReceiveStatistics(benchmark::State& state) {
  SimulatedClock clock(int64_t{1000} * 1000000);
  std::unique_ptr<ReceiveStatistics> stats(ReceiveStatistics::Create(&clock));
  RTPHeader header;
  header.ssrc = 0x1234;
  header.headerLength = 20;
  header.payload_type_frequency = 90000;
  uint16_t seq = 0;
  uint32_t ts = 0;
  int64_t count = 0;
  for (auto _ : state) {
    header.sequenceNumber = seq++;
    // Tested after the increment, so packets 0 to 6 share timestamp 0, packets 7 to 14 share 6000,
    // and so on in groups of eight. The clock moves 66 ms per group against 66.7 ms of media time,
    // which leaves a small steady difference in arrival times.
    if ((seq & 7) == 0) {
      ts += 6000;
      clock.AdvanceTimeMilliseconds(66);
    }
    header.timestamp = ts;
    stats->IncomingPacket(header, 1200, false);
    ++count;
  }
  state.SetItemsProcessed(count);
}
BENCHMARK(BM_ReceiveStatistics);

}  // namespace

// A 1,200-byte compound RTCP packet (RR with two blocks about us, SDES,
// NACK, PLI, FIR, REMB, APP data) parsed and handed to the receiver with
// its callbacks; no module and no observers.
void BM_RtcpParseAndReceive(benchmark::State& state) {
  KovraRTC::SimulatedClock clock(int64_t{1000000} * 1000);
  KovraRTC::RTCPReceiver receiver(0, &clock, nullptr);
  // 0x1000 is our own SSRC and 0x2000 the peer's. The packet built below uses the same two, so its
  // report blocks and feedback are addressed to this receiver.
  receiver.SetSsrcs(0x1000, {0x1000});
  receiver.SetRemoteSSRC(0x2000);
  KovraRTC::test::RtcpBuilder b;
  b.Rr(0x2000, 2)
      .ReportBlock(0x1000, 10, 100, 5000, 30, 0, 0)
      .ReportBlock(0x1000, 10, 100, 5000, 30, 0, 0)
      .Sdes({{0x2000, "peer@127.0.0.1"}})
      .Nack(0x2000, 0x1000, {{100, 0x0005}, {200, 0xFFFF}})
      .Pli(0x2000, 0x1000)
      .Fir(0x2000, {{0x1000, 1}})
      .Remb(0x2000, 2, 125000, {0x1000});
  // 12 bytes are the fixed part of an APP packet: header, SSRC and name. With 160 bytes built so
  // far, used is 172, the data 1,028 and the total 1,200. The subtraction is unsigned, so used
  // must not exceed 1200.
  const size_t used = b.bytes().size() + 12;
  b.App(0, 0x2000, "data", std::vector<uint8_t>(1200 - used, 0x5A));
  const std::vector<uint8_t> packet = b.bytes();
  for (auto _ : state) {
    // Parser and info are new for each iteration, since parsing moves through the packet and info
    // gathers its results. IncomingRTCPPacket fills info before TriggerCallbacksFromRTCPPacket
    // reads it.
    KovraRTC::RTCPUtility::RTCPParserV2 parser(packet.data(), packet.size(), true);
    KovraRTC::RTCPHelp::RTCPPacketInformation info;
    receiver.IncomingRTCPPacket(info, &parser);
    receiver.TriggerCallbacksFromRTCPPacket(info);
    benchmark::DoNotOptimize(info.rtcpPacketTypeFlags);
  }
  state.counters["bytes"] = static_cast<double>(packet.size());
}
BENCHMARK(BM_RtcpParseAndReceive);

// The bounding set of 200 candidates with distinct overheads.
void BM_TmmbrBoundingSet200(benchmark::State& state) {
  KovraRTC::TMMBRHelp help;
  uint32_t seed = 48;
  std::vector<uint32_t> kbit(200), overhead(200);
  for (int i = 0; i < 200; ++i) {
    // A fixed seed gives the same candidates in each run. The low bits of such a generator repeat
    // quickly, so they are shifted out: the first value is 30 + 5582564 % 5000 = 2594, and the
    // range is 30 to 5029.
    seed = seed * 1103515245u + 12345u;
    kbit[static_cast<size_t>(i)] = 30 + (seed >> 8) % 5000;
    // Gives the odd numbers 1, 3, 5 up to 399, so no two candidates share an overhead.
    overhead[static_cast<size_t>(i)] = 1 + static_cast<uint32_t>(i) * 2;
  }
  for (auto _ : state) {
    // The set is requested and filled inside the loop, so the time covers that as well as the
    // search.
    KovraRTC::TMMBRSet* set = help.VerifyAndAllocateCandidateSet(200);
    for (uint32_t i = 0; i < 200; ++i) set->SetEntry(i, kbit[i], overhead[i], i + 1);
    KovraRTC::TMMBRSet* bounding = nullptr;
    benchmark::DoNotOptimize(help.FindTMMBRBoundingSet(bounding));
  }
}
BENCHMARK(BM_TmmbrBoundingSet200)->Unit(benchmark::kMicrosecond);

// The receive-side over-use detector per packet: 30 frames a second of four
// packets with a little arrival jitter, so that every fourth packet closes
// a frame and runs the Kalman filter.
void BM_OveruseDetectorPerPacket(benchmark::State& state) {
  OveruseDetector detector{OverUseDetectorOptions()};
  int64_t packet = 0;
  for (auto _ : state) {
    const int64_t frame = packet / 4;
    // Frames 0 to 4 get 0, 2, 4, 1 and 3 ms of jitter and arrive at 0, 35, 70, 101 and 136 ms. The
    // gaps vary, but arrival times never run backwards.
    const int64_t arrival = frame * 100 / 3 + (frame * 7) % 5;
    // 3000 ticks at 90 kHz are 33.3 ms, matching the mean arrival spacing.
    detector.Update(1200, -1, static_cast<uint32_t>(frame * 3000), arrival);
    ++packet;
  }
  // Uses the final state, so the updates cannot be optimized away.
  benchmark::DoNotOptimize(detector.State());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OveruseDetectorPerPacket);

BENCHMARK_MAIN();
