/*
 * Exercises a bit reader and a bit writer that work from the most significant bit down over a
 * caller's byte array. The reader tests decode known patterns and check that a refused read or
 * seek leaves the position where it was. The writer tests check that bits next to a write survive,
 * then write a random mix of plain and Golomb items and read it back in the same order.
 */
#include "media/base/data/bit_buffer.h"

#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace KovraRTC {
namespace {

// Packs a string of '0'/'1' characters, most significant bit first.
std::vector<uint8_t> Bits(const char* pattern) {
  std::vector<uint8_t> bytes;
  size_t count = 0;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '0' && *p != '1') continue;
    // A new zero byte starts at every eighth bit, so unused low bits of the last byte stay 0:
    // "00101" becomes 0x28.
    if (count % 8 == 0) bytes.push_back(0);
    if (*p == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
    ++count;
  }
  return bytes;
}

TEST(BitBufferTest, ExponentialGolombCodes) {
  // N leading zeros are followed by N + 1 bits that hold the value plus one: 000010001 has four
  // zeros, then 10001 = 17, so 16. The signed form maps odd codes to (code + 1) / 2 and even ones
  // to -code / 2, so 5 gives 3 and 16 gives -8.
  struct Case {
    const char* bits;
    uint32_t unsigned_value;
    int32_t signed_value;
  };
  // ue(v) and se(v) of video parameter sets.
  const Case cases[] = {
      {"1", 0, 0},         {"010", 1, 1},        {"011", 2, -1},
      {"00100", 3, 2},     {"00101", 4, -2},     {"00110", 5, 3},
      {"00111", 6, -3},    {"0001000", 7, 4},    {"000010001", 16, -8},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Bits(c.bits);
    BitBuffer reader(bytes.data(), bytes.size());
    // 99 is no expected value, so an output left unwritten would show.
    uint32_t u = 99;
    ASSERT_TRUE(reader.ReadExponentialGolomb(&u)) << c.bits;
    EXPECT_EQ(c.unsigned_value, u) << c.bits;
    // The first read has moved its reader past the code, so the signed read starts afresh on the
    // same bytes.
    BitBuffer signed_reader(bytes.data(), bytes.size());
    int32_t s = 99;
    ASSERT_TRUE(signed_reader.ReadSignedExponentialGolomb(&s)) << c.bits;
    EXPECT_EQ(c.signed_value, s) << c.bits;
  }
}

TEST(BitBufferTest, LongestGolombCodeAndTooLongOne) {
  // 31 zeros, a one and 31 more bits: the value 2^32 - 2.
  std::vector<uint8_t> bytes(8, 0);
  // The lowest bit of byte 3 is bit 31 of the stream, which puts 31 zeros before it. The code
  // takes 63 of the 64 bits, hence the single bit left over.
  bytes[3] = 0x01;
  for (int i = 4; i < 8; ++i) bytes[i] = 0xFF;
  BitBuffer reader(bytes.data(), bytes.size());
  uint32_t value = 0;
  ASSERT_TRUE(reader.ReadExponentialGolomb(&value));
  EXPECT_EQ(0xFFFFFFFEu, value);
  EXPECT_EQ(1u, reader.RemainingBitCount());

  // 33 leading zeros: no 32-bit value; the position is unchanged.
  std::vector<uint8_t> zeros = {0xFF, 0, 0, 0, 0, 0x20, 0xFF};
  BitBuffer zero_reader(zeros.data(), zeros.size());
  // Starting at byte 1 tells a restored position from one that was merely reset to the beginning.
  ASSERT_TRUE(zero_reader.ConsumeBits(8));
  EXPECT_FALSE(zero_reader.ReadExponentialGolomb(&value));
  size_t byte_offset, bit_offset;
  zero_reader.GetCurrentOffset(&byte_offset, &bit_offset);
  EXPECT_EQ(1u, byte_offset);
  EXPECT_EQ(0u, bit_offset);

  // A code that runs past the end fails without moving.
  std::vector<uint8_t> cut = {0x00, 0x01};  // 15 zeros, then a 1, no more bits
  BitBuffer cut_reader(cut.data(), cut.size());
  // Fifteen zeros call for 31 bits in total and only 16 exist. All 16 must still be there
  // afterwards.
  EXPECT_FALSE(cut_reader.ReadExponentialGolomb(&value));
  EXPECT_EQ(16u, cut_reader.RemainingBitCount());
}

TEST(BitBufferTest, ReadsAcrossByteBoundariesAndRefusesOverreads) {
  const uint8_t bytes[] = {0xAB, 0xCD, 0xEF, 0x12, 0x34};
  BitBuffer reader(bytes, sizeof(bytes));
  uint32_t v;
  ASSERT_TRUE(reader.ReadBits(&v, 4));
  EXPECT_EQ(0xAu, v);
  // The peek must not move the position, so the read after it returns the same 0xBCD, taken from
  // the low half of 0xAB and all of 0xCD.
  ASSERT_TRUE(reader.PeekBits(&v, 12));
  EXPECT_EQ(0xBCDu, v);
  ASSERT_TRUE(reader.ReadBits(&v, 12));
  EXPECT_EQ(0xBCDu, v);
  uint8_t b;
  ASSERT_TRUE(reader.ReadUInt8(&b));
  EXPECT_EQ(0xEF, b);
  EXPECT_EQ(16u, reader.RemainingBitCount());
  // 17 bits is one more than remains, and 33 is wider than the output. The 0x1234 read below
  // proves that none of the refused reads moved the position.
  EXPECT_FALSE(reader.ReadBits(&v, 17));
  EXPECT_FALSE(reader.ReadBits(&v, 33));
  EXPECT_FALSE(reader.ReadUInt32(&v));
  uint16_t w;
  ASSERT_TRUE(reader.ReadUInt16(&w));
  EXPECT_EQ(0x1234, w);
  EXPECT_EQ(0u, reader.RemainingBitCount());
  EXPECT_FALSE(reader.ReadBits(&v, 1));
  // A read of no bits succeeds even at the very end.
  EXPECT_TRUE(reader.ReadBits(&v, 0));

  BitBuffer whole(bytes, sizeof(bytes));
  ASSERT_TRUE(whole.ConsumeBits(3));
  ASSERT_TRUE(whole.ConsumeBytes(2));
  // 3 + 16 of the 40 bits are gone, so this asks for exactly the 21 that are left and the
  // following calls find nothing.
  ASSERT_TRUE(whole.ReadBits(&v, 32 - 3 - 16 + 8));
  EXPECT_FALSE(whole.ConsumeBytes(1));
  ASSERT_TRUE(whole.ReadUInt32(&v) == false);
}

TEST(BitBufferTest, SeekLimits) {
  const uint8_t bytes[] = {0x12, 0x34};
  BitBuffer reader(bytes, 2);
  struct Case {
    size_t byte_offset;
    size_t bit_offset;
    bool ok;
  };
  // The position just past the last byte, 2.0, is a valid place to stand, but 2.1 is not. A bit
  // offset of 8 is refused instead of being carried into the next byte.
  const Case cases[] = {{0, 0, true}, {1, 7, true},  {2, 0, true},
                        {2, 1, false}, {3, 0, false}, {0, 8, false}};
  for (const Case& c : cases) {
    // Every case starts from 0.3, so a refused seek can be seen to keep that position.
    ASSERT_TRUE(reader.Seek(0, 3));
    EXPECT_EQ(c.ok, reader.Seek(c.byte_offset, c.bit_offset))
        << c.byte_offset << "." << c.bit_offset;
    size_t byte_offset, bit_offset;
    reader.GetCurrentOffset(&byte_offset, &bit_offset);
    EXPECT_EQ(c.ok ? c.byte_offset : 0u, byte_offset);
    EXPECT_EQ(c.ok ? c.bit_offset : 3u, bit_offset);
  }
  uint32_t v;
  ASSERT_TRUE(reader.Seek(1, 4));
  ASSERT_TRUE(reader.ReadBits(&v, 4));
  EXPECT_EQ(0x4u, v);
}

TEST(BitBufferDeathTest, MissingOffsetOutputStopsTheProcess) {
  const uint8_t bytes[] = {0};
  BitBuffer reader(bytes, 1);
  size_t offset;
  EXPECT_DEATH(reader.GetCurrentOffset(&offset, nullptr), "Check failed");
  EXPECT_DEATH(reader.GetCurrentOffset(nullptr, &offset), "Check failed");
}

TEST(BitBufferWriterTest, GolombWritesAndKeepsNeighbouringBits) {
  // All bits start as ones, so a write that clears bits outside its range shows up.
  uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  BitBufferWriter writer(bytes, 4);
  ASSERT_TRUE(writer.WriteExponentialGolomb(0));  // 1
  // 4 + 1 = 5 is 101 in binary, with two zeros in front.
  ASSERT_TRUE(writer.WriteExponentialGolomb(4));  // 00101
  ASSERT_TRUE(writer.WriteBits(0, 2));            // 00
  // 1 00101 00 = 0x94; the rest untouched.
  EXPECT_EQ(0x94, bytes[0]);
  EXPECT_EQ(0xFF, bytes[1]);
  ASSERT_TRUE(writer.WriteBits(0x5, 3));  // 101, then the old 11111
  EXPECT_EQ(0xBF, bytes[1]);
  ASSERT_TRUE(writer.WriteBits(0, 3));  // 101 000, then the old 11
  EXPECT_EQ(0xA3, bytes[1]);
  // The value plus one would need 33 bits. After this and the next refusal 18 bits are still free,
  // as 8 + 3 + 3 of the 32 are used.
  EXPECT_FALSE(writer.WriteExponentialGolomb(0xFFFFFFFFu));
  EXPECT_FALSE(writer.WriteBits(0, 19));  // 18 bits remain
  EXPECT_EQ(18u, writer.RemainingBitCount());
  ASSERT_TRUE(writer.WriteBits(0x2AAAA, 18));
  EXPECT_EQ(0u, writer.RemainingBitCount());
}

TEST(BitBufferWriterTest, RandomWritesReadBackUnchanged) {
  // The fixed seed repeats the same sequence in every run, so a failure can be reproduced.
  std::mt19937 rng(4);
  // Room for 32768 bits. A plain item takes up to 32 bits and a Golomb item up to 63, so a higher
  // item count needs a larger array.
  std::vector<uint8_t> bytes(4096, 0);
  BitBufferWriter writer(bytes.data(), bytes.size());
  struct Item {
    int kind;  // 0 bits, 1 golomb, 2 signed golomb written as its code
    uint32_t value;
    size_t width;
  };
  std::vector<Item> items;
  for (int i = 0; i < 1000; ++i) {
    Item item;
    item.kind = rng() % 2;
    if (item.kind == 0) {
      item.width = rng() % 33;
      // Keeps the top bits of the random number: width 5 shifts by 27. Width 0 is handled apart
      // because shifting a 32-bit value by 32 is undefined.
      item.value = item.width == 0 ? 0 : static_cast<uint32_t>(rng()) >> (32 - item.width);
      ASSERT_TRUE(writer.WriteBits(item.value, item.width));
    } else {
      item.width = 0;
      // The random shift spreads the values over short and long codes; unshifted numbers would
      // nearly all give long ones.
      item.value = static_cast<uint32_t>(rng()) >> (rng() % 32);
      if (item.value == 0xFFFFFFFFu) item.value = 7;
      ASSERT_TRUE(writer.WriteExponentialGolomb(item.value));
    }
    items.push_back(item);
  }
  BitBuffer reader(bytes.data(), bytes.size());
  for (const Item& item : items) {
    uint32_t v;
    // The stream holds no item types or widths, so the reader depends on the recorded list and its
    // order.
    if (item.kind == 0) {
      ASSERT_TRUE(reader.ReadBits(&v, item.width));
    } else {
      ASSERT_TRUE(reader.ReadExponentialGolomb(&v));
    }
    ASSERT_EQ(item.value, v);
  }
}

}  // namespace
}  // namespace KovraRTC
