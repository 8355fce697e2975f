/*
 * Exercises ForwardErrorCorrection from both ends: packet counts and mask tables, FEC packets
 * compared with an independent checker, and loss recovery from received packets. The helpers build
 * media with repeatable contents, so a rebuilt packet can be compared byte for byte with its
 * original. In the decode fixture, Generate fills media_ and fec_packets_, AddMedia and AddFec
 * queue copies of chosen packets in received_, and Decode drains that list into recovered_. The
 * decoder and recovered_ keep their contents between Decode calls, so a test can deliver packets
 * in several rounds; ResetState separates independent cases.
 */
#include "media/video_transport/fec/forward_error_correction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "media/video_transport/fec/fec_mask_tables.h"
#include "tests/media/video_transport/fec/ulpfec_checker.h"

namespace KovraRTC {
namespace {

using Fec = ForwardErrorCorrection;

// A media packet: version 2, payload type 100 (marker on request), its
// sequence number, a timestamp and SSRC, then `payload` pseudo-random bytes.
Fec::Packet* MakeMedia(uint16_t seq, int payload, bool marker = false, uint32_t seed = 1) {
  // The caller owns the packet. The tests put it in a MediaSet, whose destructor releases it.
  Fec::Packet* p = new Fec::Packet;
  p->length = static_cast<uint16_t>(12 + payload);
  p->data[0] = 0x80;
  p->data[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | 100);
  p->data[2] = static_cast<uint8_t>(seq >> 8);
  p->data[3] = static_cast<uint8_t>(seq);
  // The timestamp differs from packet to packet (sequence number 3 gives 90021), so a decoder that
  // copied a neighbour's timestamp instead of recovering it would fail the byte comparison.
  const uint32_t ts = 90000 + seq * 7;
  for (int i = 0; i < 4; ++i) p->data[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
  const uint32_t ssrc = 0x11223344;
  for (int i = 0; i < 4; ++i) p->data[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  // Unsigned arithmetic wraps by definition, so the same seed and sequence number give the same
  // payload on every platform.
  uint32_t x = seed * 2654435761u + seq;
  for (int i = 0; i < payload; ++i) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are used because the low bits of a generator that wraps at a power of two
    // repeat after very few steps.
    p->data[12 + i] = static_cast<uint8_t>(x >> 16);
  }
  return p;
}

// Owns the packets in its list. A test that takes one out early must call Release on it first, as
// the 49-packet case does.
struct MediaSet {
  ~MediaSet() {
    for (auto* p : list) p->Release();
  }
  Fec::PacketList list;
};

std::vector<uint8_t> ForwardErrorCorrectionBytes(const Fec::Packet* p) { return std::vector<uint8_t>(p->data, p->data + p->length); }

// Makes a deep copy, so the decoder can consume or change its packet while the original stays
// intact for the later comparison.
Fec::ReceivedPacket* Received(const Fec::Packet* p, bool is_fec, uint16_t seq, uint32_t ssrc = 0x11223344) {
  auto* r = new Fec::ReceivedPacket;
  r->pkt = new Fec::Packet;
  r->pkt->length = p->length;
  std::memcpy(r->pkt->data, p->data, p->length);
  r->is_fec = is_fec;
  r->seq_num = seq;
  r->ssrc = ssrc;
  return r;
}

// The expected counts fit media * factor / 256 rounded to nearest, but at least one for a nonzero
// factor: 10 * 64 / 256 = 2.5 gives 3, while 3 * 10 / 256 is about 0.1 and still gives 1.
TEST(UlpfecCountTest, NumberOfFecPackets) {
  struct Case {
    int media, factor, expected;
  } cases[] = {{10, 26, 1}, {10, 0, 0}, {3, 10, 1}, {48, 255, 48}, {4, 128, 2}, {10, 64, 3}, {1, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Fec::GetNumberOfFecPackets(c.media, c.factor)) << c.media << " " << c.factor;
  }
  // A 10-byte FEC header, a 2-byte protection length and the 6-byte long mask.
  EXPECT_EQ(18, Fec::PacketOverhead());
}

// Each mask row is one FEC packet and each bit one media packet, first packet in the top bit. For
// 4 media and 2 FEC packets, 0xC0 covers packets 0 and 1, and 0xB0 covers 0, 2 and 3.
TEST(UlpfecMaskTableTest, GivenRowsAndEveryPacketCovered) {
  const struct {
    const PacketMaskTable* table;
    int m, k;
    std::vector<uint8_t> mask;
  } given[] = {
      {&kPacketMaskRandomTbl, 4, 1, {0xF0, 0x00}},
      {&kPacketMaskRandomTbl, 4, 2, {0xC0, 0x00, 0xB0, 0x00}},
      {&kPacketMaskRandomTbl, 4, 4, {0xC0, 0x00, 0xA0, 0x00, 0x30, 0x00, 0x50, 0x00}},
      {&kPacketMaskRandomTbl, 12, 2, {0xEC, 0xC0, 0x93, 0xB0}},
      {&kPacketMaskRandomTbl, 48, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {&kPacketMaskBurstyTbl, 4, 4, {0x80, 0x00, 0xC0, 0x00, 0x60, 0x00, 0x30, 0x00}},
  };
  for (const auto& g : given) {
    EXPECT_EQ(g.mask, std::vector<uint8_t>(g.table->Mask(g.m, g.k), g.table->Mask(g.m, g.k) + g.mask.size()))
        << g.m << "," << g.k;
  }
  // Bursty 12 x 12: a staircase.
  const uint8_t* stair = kPacketMaskBurstyTbl.Mask(12, 12);
  for (int i = 0; i < 12; ++i) {
    const uint16_t row = static_cast<uint16_t>((stair[2 * i] << 8) | stair[2 * i + 1]);
    // Row 0 covers packet 0 alone; row i covers packets i - 1 and i. Row 3 is 0xC000 >> 2 =
    // 0x3000, which is packets 2 and 3.
    const uint16_t expected = static_cast<uint16_t>(i == 0 ? 0x8000 : (0xC000 >> (i - 1)));
    EXPECT_EQ(expected, row) << i;
  }
  for (const PacketMaskTable* t : {&kPacketMaskRandomTbl, &kPacketMaskBurstyTbl}) {
    for (int m = 1; m <= t->rows; ++m) {
      // Up to 16 media packets fit a 2-byte row; beyond that, rows take 6 bytes.
      const int width = m <= 16 ? 2 : 6;
      for (int k = 1; k <= m; ++k) {
        const uint8_t* mask = t->Mask(m, k);
        for (int j = 0; j < m; ++j) {
          bool covered = false;
          // Packet 10, for example, is bit 0x20 of byte 1. A packet whose column is zero in every
          // row could never be recovered.
          for (int r = 0; r < k; ++r) covered |= (mask[r * width + j / 8] & (0x80 >> (j % 8))) != 0;
          ASSERT_TRUE(covered) << m << "," << k << " packet " << j;
        }
      }
    }
  }
  // The bursty table ends at 12 media packets, so the lookup returns null at 13 and the table
  // chooser falls back to the random table there.
  EXPECT_EQ(nullptr, kPacketMaskBurstyTbl.Mask(13, 1));
  EXPECT_EQ(&kPacketMaskBurstyTbl, &internal::PacketMaskTableFor(kFecMaskBursty, 12));
  EXPECT_EQ(&kPacketMaskRandomTbl, &internal::PacketMaskTableFor(kFecMaskBursty, 13));
  EXPECT_EQ(&kPacketMaskRandomTbl, &internal::PacketMaskTableFor(kFecMaskRandom, 4));
}

// Unequal protection: the first FEC packets protect the important packets
// alone (the table's rows for them, fitted into the full width), the rest
// cover every packet.
TEST(UlpfecMaskTest, UnequalProtectionSplit) {
  // In these cases imp_fec is k / 2 in whole numbers: 4 gives 2, 3 gives 1, and 1 gives 0.
  const struct {
    int n, k, important;
    int imp_fec;
  } cases[] = {{10, 4, 3, 2}, {20, 6, 5, 3}, {10, 1, 4, 0}, {10, 1, 5, 0}, {4, 1, 2, 0}, {3, 1, 2, 0}, {6, 3, 1, 1}};
  for (const auto& c : cases) {
    const int width = c.n > 16 ? 6 : 2;
    uint8_t mask[kMaxFecPackets * 6] = {};
    internal::GeneratePacketMasks(c.n, c.k, c.important, true, kPacketMaskRandomTbl, mask);
    // With one FEC packet the important ones never get their own (half of
    // one FEC packet truncates to none).
    const int imp_fec = c.imp_fec;
    const int imp_width = c.important > 16 ? 6 : 2;
    for (int r = 0; r < imp_fec; ++r) {
      // The table for the important packets may have narrower rows than the mask. With 20 media
      // and 5 important packets, 2-byte rows land in 6-byte rows, and the other 4 bytes must be
      // zero.
      const uint8_t* sub = kPacketMaskRandomTbl.Mask(c.important, imp_fec) + r * imp_width;
      for (int b = 0; b < width; ++b) {
        EXPECT_EQ(b < imp_width ? sub[b] : 0, mask[r * width + b]) << c.n << "/" << c.k << " row " << r;
      }
    }
    // The remaining rows come from the table for k - imp_fec FEC packets, not from the tail of the
    // k-packet table. When imp_fec is 0 this is the whole plain mask.
    const uint8_t* rest = kPacketMaskRandomTbl.Mask(c.n, c.k - imp_fec);
    for (int r = imp_fec; r < c.k; ++r) {
      for (int b = 0; b < width; ++b) EXPECT_EQ(rest[(r - imp_fec) * width + b], mask[r * width + b]);
    }
    // With no important packets, switching unequal protection on must change nothing.
    uint8_t plain[kMaxFecPackets * 6] = {};
    internal::GeneratePacketMasks(c.n, c.k, 0, true, kPacketMaskRandomTbl, plain);
    EXPECT_EQ(0, std::memcmp(plain, kPacketMaskRandomTbl.Mask(c.n, c.k), c.k * width));
  }
}

TEST(UlpfecGenerateTest, RefusesBadInput) {
  Fec fec(1);
  Fec::PacketList out;
  MediaSet empty;
  EXPECT_EQ(-1, fec.GenerateFEC(empty.list, 255, 0, false, kFecMaskRandom, &out));

  MediaSet two;
  two.list.push_back(MakeMedia(1, 100));
  two.list.push_back(MakeMedia(2, 100, true));
  // The output list must be empty on entry. This one only borrows a packet that two still owns, so
  // it is not released here.
  Fec::PacketList not_empty = {two.list.front()};
  EXPECT_EQ(-1, fec.GenerateFEC(two.list, 255, 0, false, kFecMaskRandom, &not_empty));
  // The number of important packets must lie between 0 and the number of media packets, here 2.
  EXPECT_EQ(-1, fec.GenerateFEC(two.list, 255, 3, true, kFecMaskRandom, &out));
  EXPECT_EQ(-1, fec.GenerateFEC(two.list, 255, -1, true, kFecMaskRandom, &out));
  EXPECT_TRUE(out.empty());

  // 49 packets is one over the limit. With the last one released and removed, the same call
  // succeeds, and factor 255 gives one FEC packet per media packet.
  MediaSet many;
  for (int i = 0; i < 49; ++i) many.list.push_back(MakeMedia(static_cast<uint16_t>(i), 20));
  EXPECT_EQ(-1, fec.GenerateFEC(many.list, 255, 0, false, kFecMaskRandom, &out));
  many.list.back()->Release();
  many.list.pop_back();
  EXPECT_EQ(0, fec.GenerateFEC(many.list, 255, 0, false, kFecMaskRandom, &out));
  EXPECT_EQ(48u, out.size());

  // Media lengths 12..1354 only.
  const struct {
    int payload;
    int result;
  } sizes[] = {{-1, -1}, {0, 0}, {1342, 0}, {1343, -1}};
  for (const auto& s : sizes) {
    MediaSet one;
    Fec::Packet* p = MakeMedia(5, s.payload < 0 ? 0 : s.payload);
    // A packet without payload already has 12 bytes, so the length is lowered by hand to one byte
    // less than an RTP header.
    if (s.payload < 0) p->length = 11;
    one.list.push_back(p);
    Fec::PacketList fec_out;
    EXPECT_EQ(s.result, fec.GenerateFEC(one.list, 255, 0, false, kFecMaskRandom, &fec_out)) << s.payload;
    EXPECT_EQ(s.result == 0 ? 1u : 0u, fec_out.size());
  }
  // Factor 0: nothing to send, no error.
  Fec::PacketList none;
  EXPECT_EQ(0, fec.GenerateFEC(two.list, 0, 0, false, kFecMaskRandom, &none));
  EXPECT_TRUE(none.empty());
}

// Every FEC packet recomputed by the independent checker, over both mask
// types, the short and the long mask, gaps and the sequence wrap.
TEST(UlpfecGenerateTest, IndependentCheckerAgrees) {
  // mask_bits is the span of sequence numbers, gaps included, and it decides the mask length. The
  // case ending in 10, 20 has only 11 packets but spans 20 numbers, so it needs the long mask.
  const struct {
    std::vector<uint16_t> seqs;
    int factor;
    FecMaskType type;
    bool uep;
    int important;
    bool long_mask;
    int mask_bits;
  } cases[] = {
      {{100, 101, 103}, 10, kFecMaskRandom, false, 0, false, 4},
      {{65534, 65535, 0, 1}, 255, kFecMaskRandom, false, 0, false, 4},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 128, kFecMaskBursty, false, 0, false, 12},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 64, kFecMaskRandom, false, 0, false, 16},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 64, kFecMaskRandom, false, 0, true, 17},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20}, 200, kFecMaskRandom, true, 3, true, 20},
      {{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 255, kFecMaskRandom, true, 4, false, 10},
  };
  for (const auto& c : cases) {
    MediaSet media;
    std::map<uint16_t, std::vector<uint8_t>> by_seq;
    int n = 0;
    for (uint16_t s : c.seqs) {
      // Payload sizes cycle through 50, 87, 124, 161 and 198 bytes, so the FEC packets also
      // combine media of unequal length.
      Fec::Packet* p = MakeMedia(s, 50 + 37 * (n++ % 5), false, c.factor);
      media.list.push_back(p);
      by_seq[s] = ForwardErrorCorrectionBytes(p);
    }
    Fec fec(1);
    Fec::PacketList out;
    ASSERT_EQ(0, fec.GenerateFEC(media.list, static_cast<uint8_t>(c.factor), c.important, c.uep, c.type, &out));
    ASSERT_EQ(static_cast<size_t>(Fec::GetNumberOfFecPackets(static_cast<int>(c.seqs.size()), c.factor)), out.size());
    std::vector<bool> seen(c.seqs.size(), false);
    for (const Fec::Packet* f : out) {
      const std::vector<uint8_t> bytes = ForwardErrorCorrectionBytes(f);
      EXPECT_EQ("", kovra_test::CheckUlpfec(bytes, by_seq)) << c.seqs.front();
      // Bit 0x40 of the first byte marks the long mask, and bytes 2 and 3 hold the base sequence
      // number, which is the first media packet's even when the numbers wrap.
      EXPECT_EQ(c.long_mask, (bytes[0] & 0x40) != 0);
      EXPECT_EQ(c.seqs.front(), (bytes[2] << 8) | bytes[3]);
      for (uint16_t s : kovra_test::UlpfecCovered(bytes)) {
        // The cast keeps the distance right across the wrap: 1 - 65534 becomes 3, which is below
        // the 4 bits of that case.
        EXPECT_LT(static_cast<uint16_t>(s - c.seqs.front()), c.mask_bits);
        for (size_t i = 0; i < c.seqs.size(); ++i) seen[i] = seen[i] || c.seqs[i] == s;
      }
    }
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "packet " << c.seqs[i] << " unprotected";
  }
}

// The table row for three packets is 111. Number 102 was never sent, so a zero goes in at its
// offset and the row becomes 1101, or 0xD0. The mask starts at byte 12, after the FEC header and
// the protection length.
TEST(UlpfecGenerateTest, GapGivesZeroColumn) {
  MediaSet media;
  for (uint16_t s : {100, 101, 103}) media.list.push_back(MakeMedia(s, 40));
  Fec fec(1);
  Fec::PacketList out;
  ASSERT_EQ(0, fec.GenerateFEC(media.list, 10, 0, false, kFecMaskRandom, &out));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(0xD0, out.front()->data[12]);  // bits 0, 1, 3
  EXPECT_EQ(0x00, out.front()->data[13]);
}

class UlpfecDecodeTest : public ::testing::Test {
 protected:
  // Recovered packets belong to the list until ResetState frees them.
  ~UlpfecDecodeTest() override { fec_.ResetState(&recovered_); }

  // Media 1..3 (or the given numbers) and their one FEC packet.
  void Generate(const std::vector<uint16_t>& seqs, int factor = 255, FecMaskType type = kFecMaskRandom) {
    // Packets 1, 2 and 3 carry 101, 102 and 103 payload bytes, figures the malformed-packet test
    // relies on. Only the last has the marker, so recovering it also proves that the marker bit is
    // restored.
    for (uint16_t s : seqs) media_.list.push_back(MakeMedia(s, 100 + s % 50, s == seqs.back()));
    Fec::PacketList out;
    ASSERT_EQ(0, encoder_.GenerateFEC(media_.list, static_cast<uint8_t>(factor), 0, false, type, &out));
    // Keeps byte copies, because the output list is local and tests want to edit the packets
    // before feeding them in.
    for (const Fec::Packet* p : out) fec_packets_.push_back(ForwardErrorCorrectionBytes(p));
  }
  void AddMedia(int index) {
    auto it = media_.list.begin();
    std::advance(it, index);
    received_.push_back(Received(*it, false, static_cast<uint16_t>(((*it)->data[2] << 8) | (*it)->data[3])));
  }
  void AddFec(const std::vector<uint8_t>& bytes, uint16_t seq) {
    Fec::Packet p;
    p.length = static_cast<uint16_t>(bytes.size());
    std::memcpy(p.data, bytes.data(), bytes.size());
    received_.push_back(Received(&p, true, seq, 0x11223344));
  }
  void Decode() {
    ASSERT_EQ(0, fec_.DecodeFEC(&received_, &recovered_));
    ASSERT_TRUE(received_.empty());
  }
  // Returns null if the packet neither arrived nor was rebuilt. The pointer belongs to recovered_,
  // so look it up again after another Decode or a ResetState.
  const Fec::RecoveredPacket* Find(uint16_t seq) const {
    for (const auto* r : recovered_) {
      if (r->seq_num == seq) return r;
    }
    return nullptr;
  }

  Fec encoder_{1};
  Fec fec_{2};
  MediaSet media_;
  std::vector<std::vector<uint8_t>> fec_packets_;
  Fec::ReceivedPacketList received_;
  Fec::RecoveredPacketList recovered_;
};

TEST_F(UlpfecDecodeTest, RebuildsTheLostPacketBitExact) {
  Generate({1, 2, 3}, 10);
  ASSERT_EQ(1u, fec_packets_.size());
  AddMedia(0);
  AddMedia(1);
  AddFec(fec_packets_[0], 4);
  Decode();
  const Fec::RecoveredPacket* r = Find(3);
  ASSERT_NE(nullptr, r);
  EXPECT_TRUE(r->was_recovered);
  // A rebuilt packet is not yet marked as returned, while packet 1, which arrived by itself, is.
  EXPECT_FALSE(r->returned);
  EXPECT_EQ(ForwardErrorCorrectionBytes(media_.list.back()), ForwardErrorCorrectionBytes(r->pkt));  // marker, PT, timestamp, length, payload
  EXPECT_TRUE(Find(1)->returned);
}

// One FEC packet can rebuild only one missing packet. The decoder must hold on to it after the
// first round, so that the arrival of packet 3 leaves 2 as the sole gap.
TEST_F(UlpfecDecodeTest, TwoLossesWaitForOne) {
  Generate({1, 2, 3}, 10);
  AddMedia(0);
  AddFec(fec_packets_[0], 4);
  Decode();
  EXPECT_EQ(nullptr, Find(2));
  EXPECT_EQ(nullptr, Find(3));
  AddMedia(2);
  Decode();
  const Fec::RecoveredPacket* r = Find(2);
  ASSERT_NE(nullptr, r);
  auto it = media_.list.begin();
  ++it;
  EXPECT_EQ(ForwardErrorCorrectionBytes(*it), ForwardErrorCorrectionBytes(r->pkt));
}

TEST_F(UlpfecDecodeTest, SortsAndRecoversAcrossTheWrap) {
  // 4 * 64 / 256 gives a single FEC packet covering all four. Media arrive as 1, 65534, 0 with
  // 65535 lost, so both the sorting and the rebuilding have to cross the wrap.
  Generate({65534, 65535, 0, 1}, 64);
  AddMedia(3);
  AddMedia(0);
  AddMedia(2);
  AddFec(fec_packets_[0], 2);
  Decode();
  std::vector<uint16_t> order;
  for (const auto* r : recovered_) order.push_back(r->seq_num);
  EXPECT_EQ((std::vector<uint16_t>{65534, 65535, 0, 1}), order);
  auto it = media_.list.begin();
  ++it;
  EXPECT_EQ(ForwardErrorCorrectionBytes(*it), ForwardErrorCorrectionBytes(Find(65535)->pkt));
  Fec::SortablePacket a, b;
  a.seq_num = 65535;
  b.seq_num = 0;
  EXPECT_TRUE(Fec::SortablePacket::LessThan(&a, &b));
  EXPECT_FALSE(Fec::SortablePacket::LessThan(&b, &a));
}

// Headers from the network are not trusted: each broken FEC packet is
// dropped and recovers nothing.
TEST_F(UlpfecDecodeTest, MalformedFecPacketsAreDropped) {
  Generate({1, 2, 3}, 10);
  const std::vector<uint8_t> good = fec_packets_[0];
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // 13 bytes is one short of the 14 that the FEC header, protection length and short mask take.
  // The next case sets the long-mask bit on 16 bytes, where 18 are needed.
  cases.push_back({"shorter than headers", std::vector<uint8_t>(good.begin(), good.begin() + 13)});
  std::vector<uint8_t> l_bit_short(good.begin(), good.begin() + 16);
  l_bit_short[0] |= 0x40;
  cases.push_back({"long mask, shorter than headers", l_bit_short});
  std::vector<uint8_t> too_long = good;
  too_long[10] = 0x05;  // protection length 1280+ > payload
  cases.push_back({"protection past payload", too_long});
  std::vector<uint8_t> big_recovery = good;
  // The XOR of the length field with the two present packets' lengths
  // gives 1389 + 12 > 1400 (packets 1 and 2 carry 101 and 102 bytes).
  const uint16_t field = static_cast<uint16_t>(1389 ^ 101 ^ 102);
  big_recovery[8] = static_cast<uint8_t>(field >> 8);
  big_recovery[9] = static_cast<uint8_t>(field);
  cases.push_back({"recovered length over 1400", big_recovery});
  std::vector<uint8_t> zero_mask = good;
  zero_mask[12] = zero_mask[13] = 0;
  cases.push_back({"all-zero mask", zero_mask});
  for (const Case& c : cases) {
    // Starts each case clean, so that packets kept from the previous one cannot affect its result.
    fec_.ResetState(&recovered_);
    AddMedia(0);
    AddMedia(1);
    AddFec(c.bytes, 4);
    Decode();
    EXPECT_EQ(nullptr, Find(3)) << c.name;
  }
  // A media packet over 1,400 bytes claimed length is not inserted.
  fec_.ResetState(&recovered_);
  received_.push_back(Received(media_.list.front(), false, 1));
  received_.back()->pkt->length = 1401;
  Decode();
  EXPECT_EQ(nullptr, Find(1));
}

TEST_F(UlpfecDecodeTest, KeepsAtMost48RecoveredPackets) {
  std::vector<uint16_t> seqs;
  for (int i = 0; i < 48; ++i) seqs.push_back(static_cast<uint16_t>(1000 + i));
  Generate(seqs, 255);
  // Only media is delivered; the FEC packets stay unused, so the list is filled by arrivals alone.
  for (int i = 0; i < 48; ++i) AddMedia(i);
  Decode();
  EXPECT_EQ(48u, recovered_.size());
  MediaSet more;
  more.list.push_back(MakeMedia(1048, 30));
  received_.push_back(Received(more.list.front(), false, 1048));
  Decode();
  EXPECT_EQ(48u, recovered_.size());
  // Adding 1048 to the full list of 1000 to 1047 pushes out the oldest, 1000.
  EXPECT_EQ(1001, recovered_.front()->seq_num);
  // A packet far ahead of a full list starts afresh.
  MediaSet far;
  far.list.push_back(MakeMedia(5000, 30));
  received_.push_back(Received(far.list.front(), false, 5000));
  Decode();
  EXPECT_EQ(1u, recovered_.size());
}

}  // namespace
}  // namespace KovraRTC
