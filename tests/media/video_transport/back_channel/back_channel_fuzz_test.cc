// Seeded mutation runs over the two network-facing entry points: the packet
// FEC decoder's Decode and the manager's OnIncomingMessage. Every input is
// an exact-size heap copy, so the sanitizer build sees any over-read.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_transport/back_channel/back_channel_payloads.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/private_fec/fec_decoder.h"
#include "media/video_transport/private_fec/fec_encoder.h"

namespace KovraRTC {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes the bytes by value, so the caller's seed stays as it was. One to four edits run in turn,
// each on the result of the one before, so a truncated packet may grow again.
Bytes Mutate(Bytes in, std::mt19937& rng) {
  const int ops = 1 + static_cast<int>(rng() % 4);
  for (int o = 0; o < ops; ++o) {
    switch (rng() % 5) {
      case 0:
        // The check for empty input also guards the modulo, which would otherwise divide by zero.
        if (!in.empty()) in[rng() % in.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!in.empty()) in[rng() % in.size()] = static_cast<uint8_t>(rng());
        break;
      case 2:
        // The + 1 allows each length from 0 up to the unchanged one.
        in.resize(rng() % (in.size() + 1));  // truncate
        break;
      case 3:
        in.resize(in.size() + rng() % 40, static_cast<uint8_t>(rng()));
        break;
      default:
        // Aims at three header bytes that the random edits above would seldom hit in a long
        // packet.
        if (in.size() > 19) in[16 + rng() % 3] = static_cast<uint8_t>(rng());  // k, m, index
        break;
    }
  }
  return in;
}

template <typename F>
void RunExact(const Bytes& b, F f) {
  // At least one byte is allocated, but empty input is passed as a null pointer with length 0, so
  // the callee meets that case too.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[b.size() ? b.size() : 1]);
  std::copy(b.begin(), b.end(), copy.get());
  f(b.empty() ? nullptr : copy.get(), static_cast<int>(b.size()));
}

TEST(BackChannelFuzzTest, DecoderTakesMutatedPackets) {
  SimulatedClock clock(1000000);
  BcManager manager(1, &clock);
  FecDecoder decoder(1, false, &clock, false);
  decoder.SetBcManager(&manager);
  FecEncoder encoder(3, 0);
  // The standard fixes the sequence of mt19937 for a given seed, so a failing run can be repeated.
  std::mt19937 rng(7);
  // Counts the return codes at index code + 4: -4 goes to 0, -1 to 3, 0 to 4 and 1 to 5.
  int results[6] = {0};
  for (uint32_t f = 0; f < 400; ++f) {
    Bytes frame(200 + rng() % 6000, static_cast<uint8_t>(f));
    int k = 0;
    const int n = encoder.Encode(frame.data(), static_cast<uint32_t>(frame.size()), f * 3000, &k,
                                 f, static_cast<int>(rng() % 10));
    for (int i = 0; i < n; ++i) {
      Bytes p(kPrivatePacketBufferSize);
      p.resize(static_cast<size_t>(encoder.GetPacket(p.data(), i)));
      // About one packet in three is mutated. The others arrive intact, so frames can still
      // complete among the damaged ones.
      const Bytes in = (rng() % 3 == 0) ? Mutate(p, rng) : p;
      RunExact(in, [&](const uint8_t* d, int len) {
        const int r = decoder.Decode(d, len, false);
        // A failed ASSERT leaves only this lambda, not the test. It also skips the count below,
        // which keeps an unexpected code from indexing outside results.
        ASSERT_TRUE(r == 1 || r == 0 || r == -1 || r == -4) << r;
        ++results[r + 4];
      });
    }
    clock.AdvanceTimeMilliseconds(10);
    decoder.DecodeStep();
  }
  EXPECT_GT(results[5], 0);  // frames still released
  EXPECT_GT(results[3], 0);  // and mutations refused
}

TEST(BackChannelFuzzTest, ManagerTakesMutatedDatagrams) {
  SimulatedClock clock(1000000);
  BcManager manager(1, &clock);
  std::mt19937 rng(11);
  NetworkReport r;
  r.bandwidth_kbps = 500;
  r.loss = 0.05;
  Bytes report(5 + kNetworkReportSize);
  report[0] = report[1] = 0xAA;
  report[2] = 0x84;
  // The length field is two bytes, low byte first. The size fits in the first one, and the second
  // stays 0 from the vector's construction.
  report[3] = kNetworkReportSize;
  WriteNetworkReport(r, report.data() + 5);
  std::vector<Bytes> seeds = {report, {0xAA, 0xAA, 0x03, 0, 0}, {0xAA, 0xAA, 0x09, 1, 0, 1}};
  for (uint32_t w = 1; w < 2000; w += 37) {
    // Up to 300 results are drawn, but the report gets no more than 255, because its frame count
    // is a single byte.
    std::vector<uint8_t> results(1 + rng() % 300, 1);
    Bytes payload = WriteGoodBadReport(w, std::vector<uint8_t>(results.begin(),
                                                                results.begin() + std::min<size_t>(results.size(), 255)),
                                       {1, 0, 1});
    Bytes d(5 + payload.size());
    d[0] = d[1] = 0xAA;
    d[2] = 0x08;
    d[3] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), d.begin() + 5);
    seeds.push_back(d);
  }
  for (int i = 0; i < 30000; ++i) {
    const Bytes in = Mutate(seeds[rng() % seeds.size()], rng);
    RunExact(in, [&](const uint8_t* d, int len) { manager.OnIncomingMessage(d, len); });
    if (i % 100 == 0) {
      // Consumes a stretch of frames now and then, so later reports also meet a buffer whose start
      // has moved.
      manager.ResetPositionInGoodBadInfoSend(manager.StartFrameNumberSend() + rng() % 50);
      clock.AdvanceTimeMilliseconds(5);
      manager.check_bandwidth(640 * 480, nullptr, nullptr, nullptr, 0, 0);
    }
    // Whatever arrived, the number of stored entries must stay within the buffer.
    ASSERT_LE(manager.PositionInGoodBadInfoSend(), BcManager::kGoodBadBufferSize);
  }
}

}  // namespace
}  // namespace KovraRTC
