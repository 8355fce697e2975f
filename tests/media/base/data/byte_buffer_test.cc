/*
 * Exercises the byte writer and reader, and the owning Buffer that can feed a reader. Writers
 * append in network or host order and grow on demand, and readers consume from the front.
 * Fixed-width reads that fail leave the position alone, while a failing varint read uses up the
 * bytes it looked at. The Buffer test follows size, capacity and contents through appends, moves
 * and resizing.
 */
#include "media/base/data/byte_buffer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "media/base/data/buffer.h"

namespace KovraRTC {
namespace {

// Passing the length keeps zero bytes, which a plain C string conversion would cut off.
std::string Bytes(const ByteBufferWriter& w) { return std::string(w.Data(), w.Length()); }

TEST(ByteBufferWriterTest, ByteOrders) {
  ByteBufferWriter network;
  network.WriteUInt16(0x1234);
  // Only the low 24 bits are written, so the 0xAB on top is dropped and 12 34 56 comes out.
  network.WriteUInt24(0xAB123456);
  network.WriteUInt32(0x01020304);
  network.WriteUInt64(0x1122334455667788ull);
  EXPECT_EQ(std::string("\x12\x34\x12\x34\x56\x01\x02\x03\x04"
                        "\x11\x22\x33\x44\x55\x66\x77\x88",
                        17),
            Bytes(network));

  ByteBufferWriter host(ByteBuffer::ORDER_HOST);
  host.WriteUInt16(0x1234);
  // The expected bytes come from the machine's own layout of the number, so the check holds on
  // little-endian and big-endian hosts.
  uint16_t native = 0x1234;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&native), 2), Bytes(host));
  EXPECT_EQ(ByteBuffer::ORDER_HOST, host.Order());
  EXPECT_EQ(ByteBuffer::ORDER_NETWORK, network.Order());
}

TEST(ByteBufferWriterTest, UVarintsAreLeb128) {
  struct Case {
    uint64_t value;
    std::string bytes;
  };
  // Seven bits per byte, lowest first, with the top bit set while more follow: 300 = 2 * 128 + 44
  // gives 44 + 0x80 = 0xAC, then 0x02. The largest value needs ten bytes, as nine carry just 63
  // bits. Zero needs an explicit length, or its string would be empty.
  const Case cases[] = {
      {0, std::string("\x00", 1)},
      {1, "\x01"},
      {127, "\x7F"},
      {128, "\x80\x01"},
      {300, "\xAC\x02"},
      {16384, std::string("\x80\x80\x01")},
      {0xFFFFFFFFFFFFFFFFull, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
  };
  for (const Case& c : cases) {
    ByteBufferWriter writer;
    writer.WriteUVarint(c.value);
    EXPECT_EQ(c.bytes, Bytes(writer)) << c.value;
    ByteBufferReader reader(writer);
    uint64_t back = 0;
    ASSERT_TRUE(reader.ReadUVarint(&back)) << c.value;
    EXPECT_EQ(c.value, back);
    // Nothing may remain, so the reader used as many bytes as the writer made.
    EXPECT_EQ(0u, reader.Length());
  }
}

TEST(ByteBufferWriterTest, GrowsAndKeepsUnreadBytes) {
  ByteBufferWriter writer("abc", 3);
  EXPECT_EQ(3u, writer.Capacity());
  EXPECT_EQ("abc", Bytes(writer));
  writer.WriteString("defg");
  EXPECT_EQ("abcdefg", Bytes(writer));
  EXPECT_GE(writer.Capacity(), 7u);
  // The reserved bytes count towards the length at once. They are filled before the next write,
  // since growth may move the storage.
  char* place = writer.ReserveWriteBuffer(3);
  memcpy(place, "xyz", 3);
  EXPECT_EQ("abcdefgxyz", Bytes(writer));
  // A big write grows to at least what is asked.
  std::string big(10000, 'q');
  writer.WriteBytes(big.data(), big.size());
  EXPECT_EQ(10010u, writer.Length());
  EXPECT_GE(writer.Capacity(), 10010u);
  EXPECT_EQ("abcdefgxyz" + big, Bytes(writer));

  ByteBufferWriter empty;
  EXPECT_EQ(4096u, empty.Capacity());
  EXPECT_EQ(0u, empty.Length());
}

TEST(ByteBufferWriterTest, ResizeAndClear) {
  ByteBufferWriter writer("hello world", 11);
  // Shrinking cuts the length and keeps the capacity. The larger sizes below raise only the
  // capacity, so the contents stay "hello".
  writer.Resize(5);
  EXPECT_EQ("hello", Bytes(writer));
  EXPECT_EQ(11u, writer.Capacity());
  writer.Resize(20);
  EXPECT_EQ("hello", Bytes(writer));
  EXPECT_EQ(20u, writer.Capacity());
  // One more than the capacity of 20 gives 30, half as much again. The step from 11 to 20 above
  // took the asked size because half as much again, about 16, was less.
  writer.Resize(21);
  EXPECT_EQ(30u, writer.Capacity()) << "grows by half at least";
  writer.Clear();
  EXPECT_EQ(0u, writer.Length());
  writer.WriteUInt8(7);
  EXPECT_EQ(std::string("\x07", 1), Bytes(writer));
}

TEST(ByteBufferReaderTest, ReadsInOrderAndRefusesShortReads) {
  const char data[] = "\x12\x34\x56\x78\x9A\xBC\xDE";
  // The length 7 leaves out the literal's terminating zero.
  ByteBufferReader reader(data, 7);
  uint16_t u16;
  ASSERT_TRUE(reader.ReadUInt16(&u16));
  EXPECT_EQ(0x1234, u16);
  uint32_t u32 = 0;
  // Five bytes left: 24 bits fine, then 32 bits with two left fails and
  // leaves the position.
  ASSERT_TRUE(reader.ReadUInt24(&u32));
  EXPECT_EQ(0x56789Au, u32);
  EXPECT_FALSE(reader.ReadUInt32(&u32));
  EXPECT_EQ(2u, reader.Length());
  // Two bytes are available here, so it is the null output that makes the call fail. The 0xBC read
  // next shows that no byte was used.
  EXPECT_FALSE(reader.ReadUInt16(nullptr));
  uint8_t u8;
  ASSERT_TRUE(reader.ReadUInt8(&u8));
  EXPECT_EQ(0xBC, u8);
  // The text starts non-empty to show that ReadString appends to it.
  std::string text = "x";
  ASSERT_TRUE(reader.ReadString(&text, 1));
  EXPECT_EQ("x\xDE", text);
  EXPECT_FALSE(reader.ReadBytes(reinterpret_cast<char*>(&u8), 1));
  EXPECT_FALSE(reader.Consume(1));
  EXPECT_TRUE(reader.Consume(0));

  // Three bytes are too few for either width, and the first failure must leave all three unread.
  ByteBufferReader three("\x01\x02\x03", 3);
  EXPECT_FALSE(three.ReadUInt32(&u32));
  EXPECT_EQ(3u, three.Length());
  uint64_t u64;
  EXPECT_FALSE(three.ReadUInt64(&u64));

  ByteBufferReader host("\x34\x12", 2, ByteBuffer::ORDER_HOST);
  uint16_t native;
  memcpy(&native, "\x34\x12", 2);
  ASSERT_TRUE(host.ReadUInt16(&u16));
  EXPECT_EQ(native, u16);
}

TEST(ByteBufferReaderTest, FailedVarintStopsAfterTheBytesItLookedAt) {
  ByteBufferReader cut("\x80\x80", 2);
  uint64_t v;
  // Both bytes announce another one that never comes. They stay consumed, so a caller cannot
  // simply retry from the same place.
  EXPECT_FALSE(cut.ReadUVarint(&v));
  EXPECT_EQ(0u, cut.Length());
  // Eleven continuation bytes: gives up after ten.
  std::string eleven(11, '\x80');
  ByteBufferReader too_long(eleven.data(), eleven.size());
  EXPECT_FALSE(too_long.ReadUVarint(&v));
  // 11 - 10 = 1 byte is left, which shows where the reader gave up.
  EXPECT_EQ(1u, too_long.Length());
  ByteBufferReader none("", 0);
  EXPECT_FALSE(none.ReadUVarint(nullptr));
}

TEST(ByteBufferReaderTest, SourcesOfBytes) {
  ByteBufferReader text("abc");
  EXPECT_EQ(3u, text.Length());
  const uint8_t raw[] = {9, 8, 7};
  Buffer buffer(raw, 3);
  ByteBufferReader from_buffer(buffer);
  uint8_t b;
  ASSERT_TRUE(from_buffer.ReadUInt8(&b));
  EXPECT_EQ(9, b);
  ByteBufferWriter writer(ByteBuffer::ORDER_HOST);
  writer.WriteUInt32(0xA1B2C3D4);
  ByteBufferReader from_writer(writer);
  // The reader takes over the writer's byte order. With network order the value would come back
  // reversed on a little-endian machine.
  EXPECT_EQ(ByteBuffer::ORDER_HOST, from_writer.Order());
  uint32_t v;
  ASSERT_TRUE(from_writer.ReadUInt32(&v));
  EXPECT_EQ(0xA1B2C3D4u, v);
}

TEST(BufferTest, SizesCapacityAndMove) {
  Buffer empty;
  EXPECT_EQ(0u, empty.size());
  EXPECT_TRUE(empty.empty());
  Buffer sized(10);
  EXPECT_EQ(10u, sized.size());
  EXPECT_EQ(10u, sized.capacity());
  Buffer both(10, 40);
  EXPECT_EQ(10u, both.size());
  EXPECT_EQ(40u, both.capacity());
  // A capacity below the size is raised to the size.
  Buffer larger_size(50, 20);
  EXPECT_EQ(50u, larger_size.capacity());

  const uint8_t data[] = {1, 2, 3};
  Buffer a(data, 3);
  a.AppendData(data, 3);
  EXPECT_EQ(6u, a.size());
  EXPECT_EQ(3, a.data()[5]);
  // The move hands the storage over and leaves the source empty, with zero capacity and a null
  // pointer.
  Buffer b(std::move(a));
  EXPECT_EQ(6u, b.size());
  EXPECT_EQ(0u, a.size());
  EXPECT_EQ(0u, a.capacity());
  EXPECT_EQ(nullptr, a.data());
  Buffer c;
  c = std::move(b);
  EXPECT_EQ(6u, c.size());
  EXPECT_EQ(0u, b.size());
  // Shrinking keeps the leading bytes 1 and 2. SetData then replaces them with 2 and 3 instead of
  // appending.
  c.SetSize(2);
  EXPECT_EQ(2u, c.size());
  EXPECT_EQ(2, c.data()[1]);
  c.SetData(data + 1, 2);
  EXPECT_EQ(2u, c.size());
  EXPECT_EQ(2, c.data()[0]);
}

}  // namespace
}  // namespace KovraRTC
