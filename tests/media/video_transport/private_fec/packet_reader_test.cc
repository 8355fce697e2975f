// The one-call packet reader over caller-owned state, and the reception map
// it shares with the packet FEC decoder.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "media/video_transport/private_fec/fec_encoder.h"
#include "media/video_transport/private_fec/packet_reader.h"

namespace KovraRTC {
namespace {

using Packet = std::vector<uint8_t>;

class PacketReaderTest : public ::testing::Test {
 protected:
  PacketReaderTest()
      : state_(new PacketReaderState),
        rows_block_(255 * kReaderRowSize),
        out_(512 * 1024),
        encoder_(9, 100) {
    for (int i = 0; i < 255; ++i) rows_[i] = rows_block_.data() + i * kReaderRowSize;
  }
  std::vector<uint8_t> Bytes(uint32_t f, size_t n) {
    std::mt19937 rng(f + 1);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  }
  std::vector<Packet> Frame(uint32_t f, size_t n, int level) {
    const std::vector<uint8_t> b = Bytes(f, n);
    int k = 0;
    const int total = encoder_.Encode(b.data(), static_cast<uint32_t>(n), f * 3000, &k, f, level);
    std::vector<Packet> ps;
    for (int i = 0; i < total; ++i) {
      Packet p(kPrivatePacketBufferSize);
      p.resize(static_cast<size_t>(encoder_.GetPacket(p.data(), i)));
      ps.push_back(p);
    }
    return ps;
  }
  int Read(const Packet& p, uint32_t now) {
    return Read_one_RTP_packet_N_ring_buffer(state_.get(), p.data(), static_cast<int>(p.size()), now,
                                             rows_, out_.data(), &length_, &frame_);
  }
  std::unique_ptr<PacketReaderState> state_;
  std::vector<uint8_t> rows_block_;
  uint8_t* rows_[255];
  std::vector<uint8_t> out_;
  FecEncoder encoder_;
  int length_ = 0;
  uint32_t frame_ = 0;
};

TEST_F(PacketReaderTest, InOrderRebuildGapAndWindow) {
  // Frame 0 whole: out at once.
  std::vector<Packet> f0 = Frame(0, 500, 0);
  EXPECT_EQ(Read(f0[0], 0), kReaderFrameOut);
  EXPECT_EQ(frame_, 0u);
  std::vector<uint8_t> expect = Bytes(0, 500);
  expect.resize(501, 0);
  EXPECT_EQ(std::vector<uint8_t>(out_.begin(), out_.begin() + length_), expect);

  // Frame 1 at level 4 (k 4, m 1) loses data packet 1, arrives backwards.
  std::vector<Packet> f1 = Frame(1, 3000, 4);
  EXPECT_EQ(Read(f1[4], 1), kReaderStored);
  EXPECT_EQ(Read(f1[4], 1), kReaderStored);  // a repeat is ignored
  EXPECT_EQ(Read(f1[3], 1), kReaderStored);
  EXPECT_EQ(Read(f1[2], 1), kReaderStored);
  EXPECT_EQ(Read(f1[0], 2), kReaderFrameOut);
  EXPECT_EQ(frame_, 1u);
  expect = Bytes(1, 3000);
  expect.resize(4 * 751, 0);
  EXPECT_EQ(std::vector<uint8_t>(out_.begin(), out_.begin() + length_), expect);

  // Frame 3 complete, 2 missing: released once the gap passed 30 ms.
  std::vector<Packet> f2 = Frame(2, 3000, 0);  // three packets
  std::vector<Packet> f3 = Frame(3, 500, 0);
  std::vector<Packet> f4 = Frame(4, 500, 0);
  EXPECT_EQ(Read(f2[0], 10), kReaderStored);
  EXPECT_EQ(Read(f3[0], 10), kReaderStored);  // the gap starts
  EXPECT_EQ(Read(f2[1], 40), kReaderStored);  // 30 ms: still waiting
  EXPECT_EQ(Read(f4[0], 41), kReaderFrameOut);
  EXPECT_EQ(frame_, 3u);
  EXPECT_EQ(Read(f2[2], 42), kReaderStored);  // too late
  EXPECT_EQ(state_->last_released, 3);
  // Frame 4 is next in order and already complete.
  std::vector<Packet> f5 = Frame(5, 500, 0);
  EXPECT_EQ(Read(f5[0], 43), kReaderFrameOut);
  EXPECT_EQ(frame_, 4u);

  // Outside the 1024-frame window: reset, status 3.
  std::vector<Packet> far = Frame(5000, 500, 0);
  EXPECT_EQ(Read(far[0], 50), kReaderWindowReset);
  EXPECT_EQ(Read(far[0], 50), kReaderFrameOut);
  EXPECT_EQ(frame_, 5000u);

  // Malformed packets are refused before they are read.
  Packet bad = far[0];
  bad[17] = 200;  // m > k
  EXPECT_EQ(Read(bad, 60), kReaderInvalid);
  Packet shortp(far[0].begin(), far[0].begin() + 20);
  EXPECT_EQ(Read(shortp, 60), kReaderInvalid);
}

TEST(ReceptionMapTest, MarksAndRebase) {
  ReceptionMap map;
  // A frame of k 4, m 1 from sequence 65534 (wrapping); packet 2 missing.
  const uint16_t seqs[] = {65534, 65535, 1};
  const int idx[] = {0, 1, 3};
  for (int i = 0; i < 3; ++i) update_stat_info(&map, seqs[i], idx[i], 4, 1);
  EXPECT_EQ(map.base, 65534);
  EXPECT_EQ(map.end, 65534 + 5);
  EXPECT_EQ(map.received_count, 3);
  EXPECT_EQ(map.marks[0], 1);
  EXPECT_EQ(map.marks[2], 0);
  EXPECT_EQ(map.marks[3], 1);
  // A packet far ahead asks for a new base; the next packet takes it.
  update_stat_info(&map, 20000, 0, 1, 0);
  EXPECT_TRUE(map.rebase);
  update_stat_info(&map, 20001, 0, 1, 0);
  EXPECT_FALSE(map.rebase);
  // Unwrapped past the old base, then brought back below 65,536.
  EXPECT_EQ(map.base, 20001);
  EXPECT_EQ(map.received_count, 1);
}

}  // namespace
}  // namespace KovraRTC
