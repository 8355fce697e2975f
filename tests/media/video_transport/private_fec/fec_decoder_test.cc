// The packet FEC decoder on a drivable clock: release order and the gap
// rules, playout hold, resets, window overrun, reports through the back
// channel, and the refusals of malformed packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_transport/back_channel/back_channel_payloads.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/private_fec/fec_decoder.h"
#include "media/video_transport/private_fec/fec_encoder.h"

namespace KovraRTC {
namespace {

using Packet = std::vector<uint8_t>;

std::vector<uint8_t> FrameBytes(uint32_t frame_number, size_t size) {
  std::vector<uint8_t> f(size);
  std::mt19937 rng(frame_number * 7919u + static_cast<uint32_t>(size));
  for (auto& b : f) b = static_cast<uint8_t>(rng());
  return f;
}

class PacketSource {
 public:
  PacketSource() : encoder_(0x5EED0001, 1000) {}
  std::vector<Packet> Frame(uint32_t frame_number, size_t size, int level, uint8_t codec = 36) {
    const std::vector<uint8_t> bytes = FrameBytes(frame_number, size);
    int k = 0;
    const int n = encoder_.Encode(bytes.data(), static_cast<uint32_t>(size),
                                  90000 + frame_number * 3000, &k, frame_number, level);
    std::vector<Packet> out;
    for (int i = 0; i < n; ++i) {
      Packet p(kPrivatePacketBufferSize);
      p.resize(static_cast<size_t>(encoder_.GetPacket(p.data(), i)));
      p[1] = static_cast<uint8_t>((p[1] & 0x80) | codec);
      out.push_back(std::move(p));
    }
    return out;
  }

 private:
  FecEncoder encoder_;
};

class RecordingReceiver : public IRebuiltFrameReceiver {
 public:
  int OnReceivedPayloadData(uint32_t user_id, const uint8_t* frame, int length,
                            const PrivateFrameHeader& header, int stream_flag) override {
    std::lock_guard<std::mutex> lock(mu);
    users.push_back(user_id);
    frames.push_back(header.frame_number);
    bytes.emplace_back(frame, frame + length);
    headers.push_back(header);
    flags.push_back(stream_flag);
    if (decoder) decoder->OnDecodingResult(false, 0);
    return 0;
  }
  std::mutex mu;
  FecDecoder* decoder = nullptr;
  std::vector<uint32_t> users, frames;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<PrivateFrameHeader> headers;
  std::vector<int> flags;
};

// Carries back-channel datagrams to the sender's manager and keeps them.
class LoopSender : public IBcSender {
 public:
  int Send(uint32_t, const uint8_t* data, int length) override {
    std::lock_guard<std::mutex> lock(mu);
    datagrams.emplace_back(data, data + length);
    if (peer) peer->OnIncomingMessage(data, length);
    return length;
  }
  int Count(uint8_t type) {
    std::lock_guard<std::mutex> lock(mu);
    return static_cast<int>(std::count_if(datagrams.begin(), datagrams.end(),
                                          [&](const Packet& d) { return d[2] == type; }));
  }
  std::mutex mu;
  BcManager* peer = nullptr;
  std::vector<Packet> datagrams;
};

class FecDecoderTest : public ::testing::Test {
 protected:
  FecDecoderTest()
      : clock_(5000000000),
        receiver_manager_(new BcManager(77, &clock_)),
        sender_manager_(new BcManager(0, &clock_)),
        decoder_(new FecDecoder(77, false, &clock_, false)) {
    BcManager::SetSender(&loop_);
    loop_.peer = sender_manager_.get();
    decoder_->SetBcManager(receiver_manager_.get());
    decoder_->RegisterDecodeCallBack(&receiver_);
  }
  ~FecDecoderTest() override { BcManager::SetSender(nullptr); }

  int Feed(const Packet& p, bool key = false) {
    return decoder_->Decode(p.data(), static_cast<int>(p.size()), key);
  }
  int FeedAll(const std::vector<Packet>& ps, bool key = false) {
    int last = 0;
    for (const Packet& p : ps) last = Feed(p, key);
    return last;
  }
  void Step(int times = 1) {
    for (int i = 0; i < times; ++i) decoder_->DecodeStep();
  }

  SimulatedClock clock_;
  LoopSender loop_;
  std::unique_ptr<BcManager> receiver_manager_;
  std::unique_ptr<BcManager> sender_manager_;
  std::unique_ptr<FecDecoder> decoder_;
  RecordingReceiver receiver_;
  PacketSource source_;
};

TEST_F(FecDecoderTest, GapIsGivenUpAfterTheGapWait) {
  for (uint32_t f = 0; f <= 3; ++f) EXPECT_EQ(FeedAll(source_.Frame(f, 500, 0)), 1) << f;
  Step(4);
  ASSERT_EQ(receiver_.frames, (std::vector<uint32_t>{0, 1, 2, 3}));
  // Frame 4 needs two packets and gets one; frame 5 is whole.
  const std::vector<Packet> four = source_.Frame(4, 2000, 0);
  ASSERT_EQ(four.size(), 2u);
  EXPECT_EQ(Feed(four[0]), 0);
  EXPECT_EQ(FeedAll(source_.Frame(5, 500, 0)), 0);
  clock_.AdvanceTimeMilliseconds(FecDecoder::kGapWaitMs);
  Step();
  EXPECT_EQ(decoder_->LastReleased(), 3);
  clock_.AdvanceTimeMilliseconds(1);
  Step(2);
  EXPECT_EQ(decoder_->LastReleased(), 5);
  ASSERT_EQ(receiver_.frames.back(), 5u);
  // Frame 4 completes too late: discarded, never delivered.
  EXPECT_EQ(Feed(four[1]), 0);
  Step(2);
  EXPECT_EQ(receiver_.frames, (std::vector<uint32_t>{0, 1, 2, 3, 5}));
  EXPECT_EQ(decoder_->PendingCount(), 0);
  // The flag stays raised: the next gap is given up at once.
  EXPECT_EQ(FeedAll(source_.Frame(7, 500, 0)), 1);
  EXPECT_EQ(decoder_->LastReleased(), 7);
  // What the decoder's closing line counts.
  const FecDecoder::Counts c = decoder_->counts();
  EXPECT_EQ(c.released_in_order, 4u);
  EXPECT_EQ(c.released_past_gap, 2u);
  EXPECT_EQ(c.frames_given_up, 2u);  // 4 and 6
  EXPECT_EQ(c.late_packets, 1u);
  EXPECT_EQ(c.rebuilt_from_parity, 0u);
}

// A retransmitted packet crosses the media edge twice each way, and a lost
// request is asked again 20 ms later: a frame it completes 60 ms after the
// next frame became whole is still in time, and nothing is given up.
TEST_F(FecDecoderTest, AFrameCompletedByARetransmissionInTimeIsDeliveredInOrder) {
  for (uint32_t f = 0; f <= 3; ++f) EXPECT_EQ(FeedAll(source_.Frame(f, 500, 0)), 1) << f;
  Step(4);
  const std::vector<Packet> four = source_.Frame(4, 2000, 0);
  ASSERT_EQ(four.size(), 2u);
  EXPECT_EQ(Feed(four[0]), 0);
  EXPECT_EQ(FeedAll(source_.Frame(5, 500, 0)), 0);
  for (int ms = 0; ms < 60; ms += 10) {
    clock_.AdvanceTimeMilliseconds(10);
    Step();
  }
  EXPECT_EQ(decoder_->LastReleased(), 3);
  EXPECT_EQ(Feed(four[1]), 1);  // the answer
  Step(3);
  EXPECT_EQ(receiver_.frames, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(decoder_->counts().frames_given_up, 0u);
}

// Nothing released yet, at the start or after a stream switch reset the
// decoder: the frames before the first whole one will never come (a sender
// numbers from 1, the new stream's earlier frames went to someone else), so
// it waits the short first-frame wait and not the retransmission wait.
TEST_F(FecDecoderTest, TheFirstFrameSinceAStartOrResetWaitsOnlyTheFirstFrameWait) {
  struct Case {
    const char* name;
    bool switch_stream;
    uint32_t first;
  };
  const Case cases[] = {{"start, numbered from 1", false, 1},
                        {"stream switch mid-stream", true, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    decoder_.reset(new FecDecoder(77, false, &clock_, false));
    decoder_->SetBcManager(receiver_manager_.get());
    decoder_->RegisterDecodeCallBack(&receiver_);
    receiver_.frames.clear();
    if (c.switch_stream) {
      for (uint32_t f = 0; f <= 2; ++f) EXPECT_EQ(FeedAll(source_.Frame(f, 500, 0)), 1) << f;
      decoder_->ResetBwEst(5, false);
      ASSERT_EQ(decoder_->LastReleased(), -1);
    }
    EXPECT_EQ(FeedAll(source_.Frame(c.first, 500, 0), true), 0);
    clock_.AdvanceTimeMilliseconds(FecDecoder::kFirstFrameWaitMs);
    Step();
    EXPECT_EQ(decoder_->LastReleased(), -1);
    clock_.AdvanceTimeMilliseconds(1);
    Step();
    EXPECT_EQ(decoder_->LastReleased(), static_cast<int64_t>(c.first));
    // Once a frame went in order, a gap waits for the retransmission.
    EXPECT_EQ(FeedAll(source_.Frame(c.first + 1, 500, 0)), 1);
    const std::vector<Packet> next = source_.Frame(c.first + 2, 2000, 0);
    EXPECT_EQ(Feed(next[0]), 0);
    EXPECT_EQ(FeedAll(source_.Frame(c.first + 3, 500, 0)), 0);
    clock_.AdvanceTimeMilliseconds(FecDecoder::kGapWaitMs);
    Step();
    EXPECT_EQ(decoder_->LastReleased(), static_cast<int64_t>(c.first + 1));
    EXPECT_EQ(Feed(next[1]), 1);
    Step(3);
    EXPECT_EQ(decoder_->LastReleased(), static_cast<int64_t>(c.first + 3));
    EXPECT_EQ(decoder_->counts().frames_given_up, 0u);
  }
}

TEST_F(FecDecoderTest, RebuildsLostDataAndMarksItInTheMap) {
  EXPECT_EQ(FeedAll(source_.Frame(0, 500, 0)), 1);
  // 3,000 bytes at level 4: k 4, m 1; data packet 2 is lost.
  std::vector<Packet> f1 = source_.Frame(1, 3000, 4);
  ASSERT_EQ(f1.size(), 5u);
  const uint16_t lost_seq = static_cast<uint16_t>((f1[2][2] << 8) | f1[2][3]);
  for (int i : {4, 0, 3, 1}) Feed(f1[i]);
  Step(2);
  ASSERT_EQ(receiver_.frames.size(), 2u);
  std::vector<uint8_t> expect = FrameBytes(1, 3000);
  expect.resize(4 * 751, 0);
  EXPECT_EQ(receiver_.bytes[1], expect);
  EXPECT_EQ(decoder_->MapEntryForSequence(lost_seq), 2);
  EXPECT_EQ(decoder_->MapEntryForSequence(lost_seq + 1), 1);
  EXPECT_EQ(decoder_->counts().rebuilt_from_parity, 1u);
}

TEST_F(FecDecoderTest, HoldForTheVideoDelay) {
  EXPECT_EQ(decoder_->SetVideoDelay(-1), -1);
  ASSERT_EQ(decoder_->SetVideoDelay(200), 0);
  EXPECT_EQ(decoder_->GetVideoDelayInMs(), 200);
  // 30 frames a second: 3,000 ticks apart, 18,000 ticks is six frames.
  EXPECT_EQ(FeedAll(source_.Frame(0, 300, 0)), 1);
  Step();
  ASSERT_EQ(receiver_.frames.size(), 1u);  // nothing taken before it
  for (uint32_t f = 1; f <= 6; ++f) {
    FeedAll(source_.Frame(f, 300, 0));
    Step();
    EXPECT_EQ(receiver_.frames.size(), f < 6 ? 1u : 2u) << f;
  }
  // Without newer frames the hold, begun at the next pass, ends after 151 ms.
  Step();
  EXPECT_EQ(receiver_.frames.size(), 2u);
  clock_.AdvanceTimeMilliseconds(150);
  Step();
  EXPECT_EQ(receiver_.frames.size(), 2u);
  clock_.AdvanceTimeMilliseconds(1);
  Step();
  EXPECT_EQ(receiver_.frames.size(), 3u);
  // Delay 0 passes everything at once.
  decoder_->SetVideoDelay(0);
  Step(10);
  EXPECT_EQ(receiver_.frames.size(), 7u);
}

TEST_F(FecDecoderTest, NumberingRestartResetsTheDecoder) {
  EXPECT_EQ(FeedAll(source_.Frame(0, 300, 0)), 1);
  // A jump of more than 1,024 frames restarts the report window first.
  EXPECT_EQ(FeedAll(source_.Frame(4990, 300, 0)), -1);
  for (uint32_t f = 4991; f <= 5000; ++f) EXPECT_EQ(FeedAll(source_.Frame(f, 300, 0)), 0);
  clock_.AdvanceTimeMilliseconds(FecDecoder::kGapWaitMs + 1);
  Step(12);
  ASSERT_EQ(decoder_->LastReleased(), 5000);
  const std::vector<Packet> three = source_.Frame(3, 300, 0);
  EXPECT_EQ(Feed(three[0]), -4);
  EXPECT_EQ(decoder_->LastReleased(), -1);
  EXPECT_EQ(FeedAll(source_.Frame(0, 300, 0)), 1);
  EXPECT_EQ(FeedAll(source_.Frame(1, 300, 0)), 1);
}

TEST_F(FecDecoderTest, FiveSecondsWithoutReleaseResets) {
  EXPECT_EQ(FeedAll(source_.Frame(0, 300, 0)), 1);
  const std::vector<Packet> two = source_.Frame(2, 2000, 0);  // never completes
  clock_.AdvanceTimeMilliseconds(5001);
  EXPECT_EQ(Feed(two[0]), 0);
  EXPECT_EQ(decoder_->LastReleased(), -1);
  EXPECT_EQ(decoder_->PendingCount(), 0);
}

TEST_F(FecDecoderTest, WindowOverrun) {
  EXPECT_EQ(FeedAll(source_.Frame(0, 300, 0), true), 1);  // window starts at 1
  Step();
  const size_t before = loop_.datagrams.size();
  const std::vector<Packet> far = source_.Frame(1 + 1024, 2000, 0);
  EXPECT_EQ(Feed(far[0]), -1);
  ASSERT_EQ(loop_.datagrams.size(), before + 1);
  const Packet& report = loop_.datagrams.back();
  ASSERT_EQ(report[2], 8);
  EXPECT_EQ(report[5], 1);  // one frame
  EXPECT_EQ((report[6] << 24) | (report[7] << 16) | (report[8] << 8) | report[9], 1025);
  EXPECT_EQ(report[10] & 0x80, 0);  // marked bad
  // The window restarted just after it: the rest of that frame is refused,
  // the next frame accepted.
  EXPECT_EQ(Feed(far[1]), -1);
  EXPECT_EQ(FeedAll(source_.Frame(1026, 300, 0)), 0);
  EXPECT_EQ(decoder_->PendingCount(), 1);
}

TEST_F(FecDecoderTest, KeyFrameReportedThreeTimesAndLowStreamH264Silent) {
  EXPECT_EQ(FeedAll(source_.Frame(0, 300, 0), true), 1);
  EXPECT_EQ(loop_.Count(8), 3);
  EXPECT_EQ(sender_manager_->PositionInGoodBadInfoSend(), 1);
  EXPECT_EQ(sender_manager_->GoodBadInfoSend()[0], 1);

  // The same user switched to the low stream, sending H.264.
  decoder_->ResetBwEst(5);
  const size_t before = loop_.datagrams.size();
  EXPECT_EQ(FeedAll(source_.Frame(0, 300, 0, 40), true), 1);
  receiver_.decoder = decoder_.get();
  Step();
  ASSERT_FALSE(receiver_.headers.empty());
  EXPECT_EQ(receiver_.headers.back().payload_type, 107);
  EXPECT_EQ(receiver_.flags.back(), 1);
  EXPECT_EQ(loop_.datagrams.size(), before);
}

// The same packets reported by a high-stream and a low-stream VP8 user: the
// low stream's bandwidth field is five times the measured rate.
TEST_F(FecDecoderTest, LowStreamVp8ReportsFiveTimesTheRate) {
  auto run = [&](int factor) {
    SimulatedClock clock(7000000);
    BcManager manager(3, &clock);
    BcManager peer(0, &clock);
    LoopSender loop;
    loop.peer = &peer;
    BcManager::SetSender(&loop);
    FecDecoder decoder(3, false, &clock, false);
    decoder.SetBcManager(&manager);
    decoder.ResetBwEst(factor);
    PacketSource source;
    for (uint32_t f = 0; f < 120; ++f) {
      for (const Packet& p : source.Frame(f, 1200, 0))
        decoder.Decode(p.data(), static_cast<int>(p.size()), false);
      clock.AdvanceTimeMilliseconds(10);
    }
    BcManager::SetSender(&loop_);
    for (const Packet& d : loop.datagrams) {
      if (d[2] == 0x84) return (d[5] << 8) | d[6];
    }
    return -1;
  };
  const int high = run(1);
  const int low = run(5);
  ASSERT_GT(high, 0);
  EXPECT_EQ(low, 5 * high);
  // 1,221-byte packets every 10 ms after the first: about 977 kbps.
  EXPECT_NEAR(high, 977, 15);
}

TEST_F(FecDecoderTest, LongWindowsLeaveAsReportsOfAtMost255Frames) {
  // 300 frames handed to decoding without results, then one report.
  receiver_.decoder = nullptr;
  for (uint32_t f = 0; f < 300; ++f) {
    FeedAll(source_.Frame(f, 200, 0));
    Step();
  }
  ASSERT_EQ(receiver_.frames.size(), 300u);
  const size_t before = loop_.datagrams.size();
  decoder_->OnDecodingResult(false, 0);  // the last one decoded
  ASSERT_EQ(loop_.datagrams.size(), before + 2);
  EXPECT_EQ(loop_.datagrams[before][5], 255);
  EXPECT_EQ(loop_.datagrams[before + 1][5], 44);
  // Frame 0 was reported on release; the window then began at 1. The
  // sender's manager sees all 300 in place.
  EXPECT_EQ(sender_manager_->StartFrameNumberSend(), 0u);
  EXPECT_EQ(sender_manager_->PositionInGoodBadInfoSend(), 300);
  EXPECT_EQ(sender_manager_->GoodBadInfoSend()[0], 1);
  EXPECT_EQ(sender_manager_->GoodBadInfoSend()[299], 1);
  EXPECT_EQ(sender_manager_->GoodBadInfoSend()[298], 0);
  EXPECT_EQ(sender_manager_->GoodBadInfoSend()[255], 0);
}

struct RefusalCase {
  const char* name;
  int length;       // bytes handed in (from a 771-byte packet)
  int k, m, index;  // overrides, -1 keep
  int expect;
};

TEST_F(FecDecoderTest, MalformedPacketsAreRefused) {
  const std::vector<Packet> f = source_.Frame(1, 3000, 4);  // k 4, m 1, 771 bytes
  ASSERT_EQ(FeedAll({f[0]}), 0);  // frame 1 opened with its shape
  const RefusalCase cases[] = {
      {"empty", 0, -1, -1, -1, -1},
      {"header only", 20, -1, -1, -1, -1},
      {"m > k", 771, 10, 11, 0, -1},
      {"k + m = 256", 771, 200, 56, 0, -1},
      {"index = k + m", 771, 4, 1, 5, -1},
      {"other k in frame", 771, 3, 1, 1, -1},
      {"other m in frame", 771, 4, 0, 1, -1},
      {"other length in frame", 700, -1, -1, 1, -1},
      {"duplicate", 771, -1, -1, 0, 0},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Packet p(f[1].begin(), f[1].begin() + std::min<size_t>(f[1].size(), static_cast<size_t>(c.length)));
    if (c.length >= 20) {
      if (c.k >= 0) p[16] = static_cast<uint8_t>(c.k);
      if (c.m >= 0) p[17] = static_cast<uint8_t>(c.m);
      if (c.index >= 0) p[18] = static_cast<uint8_t>(c.index);
    }
    std::unique_ptr<uint8_t[]> heap(new uint8_t[p.size() + 1]);
    std::copy(p.begin(), p.end(), heap.get());
    EXPECT_EQ(decoder_->Decode(p.empty() ? nullptr : heap.get(), static_cast<int>(p.size()), false),
              c.expect);
  }
  Packet big(1501, 0);
  std::copy(f[1].begin(), f[1].begin() + 20, big.begin());
  EXPECT_EQ(Feed(big), -1);
  // The frame still completes from its good packets.
  EXPECT_EQ(decoder_->PendingCount(), 1);
}

TEST_F(FecDecoderTest, PendingAndReadyListsAreBounded) {
  // 17 incomplete frames: the oldest goes.
  for (uint32_t f = 10; f < 27; ++f) Feed(source_.Frame(f, 2000, 0)[0]);
  EXPECT_EQ(decoder_->PendingCount(), 16);
  // No thread drains the ready list: it stops at 181.
  FecDecoder lonely(9, false, &clock_, false);
  for (uint32_t f = 0; f < 200; ++f) {
    const std::vector<Packet> ps = source_.Frame(f, 100, 0);
    lonely.Decode(ps[0].data(), static_cast<int>(ps[0].size()), false);
  }
  EXPECT_EQ(lonely.ReadyCount(), FecDecoder::kMaxReady);
}

// Encoder -> lossy, reordering channel -> decoder -> back channel -> the
// sender's manager.
TEST_F(FecDecoderTest, ChannelWithLossAndReordering) {
  receiver_.decoder = decoder_.get();
  std::mt19937 rng(20261217);
  struct Sent {
    uint32_t frame;
    Packet packet;
  };
  std::vector<uint32_t> expect_frames;
  std::vector<std::vector<uint8_t>> expect_bytes;
  int channel_sent = 0, channel_lost = 0;
  const int kFrames = 400;
  std::vector<Sent> queue;
  for (uint32_t f = 0; f < static_cast<uint32_t>(kFrames); ++f) {
    const size_t size = 1000 + (rng() % 9000);
    const int level = 2;
    std::vector<Packet> ps = source_.Frame(f, size, level);
    const int k = ps[0][16];
    const size_t chunk = ps[0].size() - 20;
    int kept = 0;
    for (Packet& p : ps) {
      ++channel_sent;
      if (rng() % 10 == 0) {
        ++channel_lost;
        continue;
      }
      ++kept;
      queue.push_back({f, std::move(p)});
    }
    if (kept >= k) {
      expect_frames.push_back(f);
      std::vector<uint8_t> b = FrameBytes(f, size);
      b.resize(static_cast<size_t>(k) * chunk, 0);
      expect_bytes.push_back(std::move(b));
    }
  }
  // Reorder within windows of 8 packets, deliver 1 ms apart.
  for (size_t i = 0; i < queue.size(); i += 8)
    std::shuffle(queue.begin() + static_cast<long>(i),
                 queue.begin() + static_cast<long>(std::min(queue.size(), i + 8)), rng);
  for (const Sent& s : queue) {
    Feed(s.packet);
    clock_.AdvanceTimeMilliseconds(1);
    Step();
  }
  clock_.AdvanceTimeMilliseconds(FecDecoder::kGapWaitMs + 1);
  Step(50);
  // Every frame that kept k packets arrives once, in order, byte-exact; no
  // other does. (A frame released after a later one would be out of order.)
  ASSERT_EQ(receiver_.frames, expect_frames);
  for (size_t i = 0; i < expect_bytes.size(); ++i)
    ASSERT_EQ(receiver_.bytes[i], expect_bytes[i]) << receiver_.frames[i];

  // The sender's manager marks exactly those good.
  const int* e = sender_manager_->GoodBadInfoSend();
  const uint32_t start = sender_manager_->StartFrameNumberSend();
  const int position = sender_manager_->PositionInGoodBadInfoSend();
  ASSERT_GT(position, 0);
  std::vector<uint32_t> good;
  for (int i = 0; i < position; ++i)
    if (e[i]) good.push_back(start + static_cast<uint32_t>(i));
  std::vector<uint32_t> expect_good;
  for (uint32_t f : expect_frames)
    if (f >= start) expect_good.push_back(f);
  EXPECT_EQ(good, expect_good);

  // Network reports: their loss, averaged, is near the channel's.
  double total = 0;
  int reports = 0;
  for (const Packet& d : loop_.datagrams) {
    if (d[2] != 0x84) continue;
    NetworkReportFields fields;
    ASSERT_TRUE(ReadNetworkReport(d.data() + 5, static_cast<int>(d.size()) - 5, &fields));
    total += fields.loss_q15 / 32768.0;
    ++reports;
  }
  ASSERT_GT(reports, 3);
  const double channel = static_cast<double>(channel_lost) / channel_sent;
  EXPECT_NEAR(total / reports, channel, 0.02) << reports << " reports";
}

// A call's repair: every lost packet is asked for and its answer comes
// 60 ms after the packet was due (inside the wait for a gap), unless the
// answer is lost too. The network reports, which the sender's protection
// level follows, count what stayed lost, whether or not parity rebuilt the
// frame before the answer came: parity that is on does not keep itself on
// by counting what the answers brought.
TEST_F(FecDecoderTest, ReportsCountWhatTheRepairLeftLostWithOrWithoutParity) {
  struct Case {
    int level;
    int answers_lost_one_in;  // 0: every answer comes
  };
  for (const Case c : {Case{0, 0}, Case{3, 0}, Case{0, 5}, Case{3, 5}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", answers lost 1 in "
                                    << c.answers_lost_one_in);
    SimulatedClock clock(5000000000);
    LoopSender loop;
    BcManager receiver_manager(77, &clock), sender_manager(0, &clock);
    BcManager::SetSender(&loop);
    loop.peer = &sender_manager;
    FecDecoder decoder(77, false, &clock, false);
    decoder.SetBcManager(&receiver_manager);
    RecordingReceiver receiver;
    receiver.decoder = &decoder;
    decoder.RegisterDecodeCallBack(&receiver);
    PacketSource source;
    std::mt19937 rng(20261229);

    struct Arrival {
      int64_t at_ms;
      int order;
      Packet packet;
    };
    std::vector<Arrival> arrivals;
    int sent = 0, stayed_lost = 0, order = 0;
    const int64_t start = clock.TimeInMilliseconds();
    for (uint32_t f = 0; f < 600; ++f) {
      const size_t size = 4000 + (rng() % 8000);
      std::vector<Packet> ps = source.Frame(f, size, f == 0 ? 0 : c.level);
      for (size_t i = 0; i < ps.size(); ++i) {
        const int64_t due = start + static_cast<int64_t>(f) * 83 + static_cast<int64_t>(i);
        ++sent;
        if (f == 0 || rng() % 10 != 0) {
          arrivals.push_back({due, order++, std::move(ps[i])});
        } else if (c.answers_lost_one_in != 0 && rng() % c.answers_lost_one_in == 0) {
          ++stayed_lost;
        } else {
          arrivals.push_back({due + 60, order++, std::move(ps[i])});
        }
      }
    }
    std::sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) {
      return a.at_ms != b.at_ms ? a.at_ms < b.at_ms : a.order < b.order;
    });
    for (const Arrival& a : arrivals) {
      while (clock.TimeInMilliseconds() < a.at_ms) {
        clock.AdvanceTimeMilliseconds(1);
        decoder.DecodeStep();
      }
      decoder.Decode(a.packet.data(), static_cast<int>(a.packet.size()), false);
      decoder.DecodeStep();
    }
    double total = 0;
    int reports = 0;
    for (const Packet& d : loop.datagrams) {
      if (d[2] != 0x84) continue;
      NetworkReportFields fields;
      ASSERT_TRUE(ReadNetworkReport(d.data() + 5, static_cast<int>(d.size()) - 5, &fields));
      total += fields.loss_q15 / 32768.0;
      ++reports;
    }
    BcManager::SetSender(nullptr);
    ASSERT_GT(reports, 20);
    const double left = static_cast<double>(stayed_lost) / sent;
    EXPECT_NEAR(total / reports, left, 0.006) << reports << " reports";
  }
}

TEST(FecDecoderThreadTest, DecodeThreadDeliversAndStops) {
  BcManager manager(5);
  // The sender's side reads its manager while reports arrive.
  BcManager peer(0);
  LoopSender loop;
  loop.peer = &peer;
  BcManager::SetSender(&loop);
  std::atomic<bool> done{false};
  std::thread encoder_side([&] {
    uint32_t f = 0;
    while (!done) {
      peer.UpdateInfoAfterEncodeAFrame(f++, 0, 1000, 0);
      peer.OnOutgoingMessage();
      int level = 0, hint = 0, loss = 0;
      peer.check_bandwidth(640 * 480, &level, &hint, &loss, 0, 0);
      peer.GetTargetSendRate();
      peer.GetIntraRequestSend();
      peer.ResetPositionInGoodBadInfoSend(peer.StartFrameNumberSend());
      std::this_thread::yield();
    }
  });
  FecDecoder decoder(5, false);
  ASSERT_TRUE(decoder.has_thread());
  decoder.SetBcManager(&manager);
  RecordingReceiver receiver;
  decoder.RegisterDecodeCallBack(&receiver);
  receiver.decoder = &decoder;
  PacketSource source;
  std::thread feeder([&] {
    for (uint32_t f = 0; f < 60; ++f) {
      for (const Packet& p : source.Frame(f, 3000, 4)) decoder.Decode(p.data(), static_cast<int>(p.size()), f == 0);
    }
  });
  feeder.join();
  // Up to 20 s on a loaded machine; done as soon as all frames are in.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard<std::mutex> lock(receiver.mu);
      if (receiver.frames.size() == 60) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(decoder.StopDecodeThread());
  done = true;
  encoder_side.join();
  BcManager::SetSender(nullptr);
  EXPECT_GT(loop.Count(8), 0);
  std::lock_guard<std::mutex> lock(receiver.mu);
  ASSERT_EQ(receiver.frames.size(), 60u);
  for (uint32_t f = 0; f < 60; ++f) EXPECT_EQ(receiver.frames[f], f);
}

}  // namespace
}  // namespace KovraRTC
