// Packet store: playout order across the timestamp wrap, codes, flushing.
#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "tests/media/audio_coding/jitter_buffer/jb_test_util.h"

namespace KovraRTC {
namespace {

using test::MakePacket;

TEST(PacketTest, PlayoutOrderTable) {
  struct Case {
    uint32_t ts_a;
    uint16_t seq_a;
    bool primary_a;
    bool sync_a;
    uint32_t ts_b;
    uint16_t seq_b;
    bool primary_b;
    bool sync_b;
    bool a_before_b;
  } cases[] = {
      {100, 1, true, false, 200, 2, true, false, true},
      {200, 1, true, false, 100, 2, true, false, false},
      {0xFFFFFFF0u, 1, true, false, 0x10, 2, true, false, true},  // timestamp wrap
      {0x10, 2, true, false, 0xFFFFFFF0u, 1, true, false, false},
      {100, 65535, true, false, 100, 0, true, false, true},  // sequence wrap
      {100, 5, true, false, 100, 5, false, false, true},     // primary first
      {100, 5, false, false, 100, 5, true, false, false},
      {100, 5, true, false, 100, 5, true, true, true},       // sync packet last
      {100, 5, true, true, 100, 5, true, false, false},
  };
  for (const Case& c : cases) {
    Packet a, b;
    a.header.timestamp = c.ts_a;
    a.header.sequenceNumber = c.seq_a;
    a.primary = c.primary_a;
    a.sync_packet = c.sync_a;
    b.header.timestamp = c.ts_b;
    b.header.sequenceNumber = c.seq_b;
    b.primary = c.primary_b;
    b.sync_packet = c.sync_b;
    EXPECT_EQ(a < b, c.a_before_b) << c.ts_a << "/" << c.seq_a << " vs " << c.ts_b << "/"
                                   << c.seq_b;
  }
}

TEST(PacketBufferTest, OrdersAcrossTimestampWrapAndDiscardsOld) {
  PacketBuffer buffer(10);
  const uint32_t ts[] = {0x10, 0xFFFFFFF0u, 0xFFFFFF60u, 0x00000100u, 0xFFFFFFFFu};
  uint16_t seq = 1;
  for (uint32_t t : ts) EXPECT_EQ(buffer.InsertPacket(MakePacket(0, seq++, t)), 0);
  uint32_t next = 0;
  ASSERT_EQ(buffer.NextTimestamp(&next), 0);
  EXPECT_EQ(next, 0xFFFFFF60u);
  uint32_t highest = 0, lowest = 0;
  ASSERT_EQ(buffer.HighestTimestamp(&highest, &lowest), 0);
  EXPECT_EQ(highest, 0x100u);
  EXPECT_EQ(lowest, 0xFFFFFF60u);
  // Everything before 0x10 goes, across the wrap; 0x10 itself stays.
  EXPECT_EQ(buffer.DiscardOldPackets(0x10), 0);
  EXPECT_EQ(buffer.NumPacketsInBuffer(), 2);
  ASSERT_EQ(buffer.NextTimestamp(&next), 0);
  EXPECT_EQ(next, 0x10u);
  // A limit older than every packet (by wrap arithmetic) discards nothing.
  EXPECT_EQ(buffer.DiscardOldPackets(0xFFFFFF00u), 0);
  EXPECT_EQ(buffer.NumPacketsInBuffer(), 2);
}

TEST(PacketBufferTest, NextHigherTimestampAcrossWrap) {
  PacketBuffer buffer(10);
  buffer.InsertPacket(MakePacket(0, 1, 0xFFFFFFF0u));
  buffer.InsertPacket(MakePacket(0, 2, 0x10));
  uint32_t next = 0;
  ASSERT_EQ(buffer.NextHigherTimestamp(0xFFFFFFF8u, &next), 0);
  EXPECT_EQ(next, 0x10u);  // not the older 0xFFFFFFF0
  ASSERT_EQ(buffer.NextHigherTimestamp(0xFFFFFFF0u, &next), 0);
  EXPECT_EQ(next, 0xFFFFFFF0u);
  EXPECT_EQ(buffer.NextHigherTimestamp(0x11, &next), PacketBuffer::kNotFound);
}

TEST(PacketBufferTest, GetNextPacketWoDeleteStepsAndKeepsPackets) {
  struct Case {
    uint32_t base;
  } cases[] = {{0}, {0xFFFFFFFFu - 320u}};  // plain and across the wrap
  for (const Case& c : cases) {
    PacketBuffer buffer(10);
    for (uint32_t k = 0; k < 3; ++k)
      buffer.InsertPacket(MakePacket(0, static_cast<uint16_t>(k), c.base + 320u * k, {9, 8}));
    buffer.ResetStartTimestamp();
    for (uint32_t k = 0; k < 3; ++k) {
      Packet* copy = buffer.GetNextPacketWoDelete(320);
      ASSERT_NE(copy, nullptr) << k;
      EXPECT_EQ(copy->header.timestamp, c.base + 320u * k);
      EXPECT_EQ(copy->payload_length, 2);
      EXPECT_EQ(copy->payload[0], 9);
      delete copy;
    }
    EXPECT_EQ(buffer.GetNextPacketWoDelete(320), nullptr);
    EXPECT_EQ(buffer.NumPacketsInBuffer(), 3);
  }
}

TEST(PacketBufferTest, ResultCodes) {
  PacketBuffer buffer(2);
  uint32_t a = 0, b = 0;
  EXPECT_EQ(buffer.NextTimestamp(&a), PacketBuffer::kBufferEmpty);
  EXPECT_EQ(buffer.HighestTimestamp(&a, &b), PacketBuffer::kBufferEmpty);
  EXPECT_EQ(buffer.DiscardNextPacket(), PacketBuffer::kBufferEmpty);
  EXPECT_EQ(buffer.InsertPacket(nullptr), PacketBuffer::kInvalidPacket);
  Packet* empty = new Packet;  // no payload: rejected and deleted
  EXPECT_EQ(buffer.InsertPacket(empty), PacketBuffer::kInvalidPacket);
  buffer.InsertPacket(MakePacket(0, 1, 100));
  EXPECT_EQ(buffer.NextTimestamp(nullptr), PacketBuffer::kInvalidPointer);
  // Either output missing is refused, not only the first.
  EXPECT_EQ(buffer.HighestTimestamp(nullptr, &b), PacketBuffer::kInvalidPointer);
  EXPECT_EQ(buffer.HighestTimestamp(&a, nullptr), PacketBuffer::kInvalidPointer);
  EXPECT_EQ(buffer.NextHigherTimestamp(0, nullptr), PacketBuffer::kInvalidPointer);
  int n = 0, max = 0;
  buffer.BufferStat(&n, &max);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(max, 2);
}

TEST(PacketBufferTest, FullBufferFlushesBeforeInsert) {
  PacketBuffer buffer(300);
  for (int k = 0; k < 300; ++k)
    ASSERT_EQ(buffer.InsertPacket(MakePacket(0, static_cast<uint16_t>(k), 160u * k)), 0);
  EXPECT_EQ(buffer.InsertPacket(MakePacket(0, 300, 160u * 300)), PacketBuffer::kFlushed);
  EXPECT_EQ(buffer.NumPacketsInBuffer(), 1);
  EXPECT_EQ(buffer.NextRtpHeader()->sequenceNumber, 300);
}

TEST(PacketBufferTest, PrimaryBeforeRedundantAndDuplicatesDiscardedOnRead) {
  for (bool redundant_first : {false, true}) {
    PacketBuffer buffer(10);
    Packet* primary = MakePacket(0, 7, 1000);
    Packet* redundant = MakePacket(0, 7, 1000);
    redundant->primary = false;
    if (redundant_first) {
      buffer.InsertPacket(redundant);
      buffer.InsertPacket(primary);
    } else {
      buffer.InsertPacket(primary);
      buffer.InsertPacket(redundant);
    }
    int discarded = -1;
    Packet* p = buffer.GetNextPacket(&discarded);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->primary);
    EXPECT_EQ(discarded, 1);
    EXPECT_TRUE(buffer.Empty());
    delete p;
  }
}

TEST(PacketBufferTest, InsertPacketListFlushesOnCodecChange) {
  DecoderDatabase db;
  ASSERT_EQ(db.RegisterPayload(0, kDecoderPCMu), 0);
  ASSERT_EQ(db.RegisterPayload(8, kDecoderPCMa), 0);
  ASSERT_EQ(db.RegisterPayload(13, kDecoderCNGnb), 0);
  ASSERT_EQ(db.RegisterPayload(101, kDecoderAVT), 0);
  PacketBuffer buffer(10);
  uint8_t speech = 255, cng = 255;
  PacketList list{MakePacket(0, 1, 0), MakePacket(13, 2, 160), MakePacket(101, 3, 160)};
  EXPECT_EQ(buffer.InsertPacketList(&list, db, &speech, &cng), 0);
  EXPECT_EQ(speech, 0);
  EXPECT_EQ(cng, 13);
  EXPECT_EQ(buffer.NumPacketsInBuffer(), 3);
  PacketList change{MakePacket(8, 4, 320)};
  EXPECT_EQ(buffer.InsertPacketList(&change, db, &speech, &cng), PacketBuffer::kFlushed);
  EXPECT_EQ(speech, 8);
  EXPECT_EQ(cng, 255);
  EXPECT_EQ(buffer.NumPacketsInBuffer(), 1);
  // A bad packet stops the list; the rest is deleted.
  Packet* bad = new Packet;
  bad->header.payloadType = 8;
  PacketList with_bad{MakePacket(8, 5, 480), bad, MakePacket(8, 6, 640)};
  EXPECT_EQ(buffer.InsertPacketList(&with_bad, db, &speech, &cng), PacketBuffer::kInvalidPacket);
  EXPECT_TRUE(with_bad.empty());
  EXPECT_EQ(buffer.NumPacketsInBuffer(), 2);
}

TEST(PacketBufferTest, NumSamplesInBufferUsesDecoderDurations) {
  DecoderDatabase db;
  ASSERT_EQ(db.RegisterPayload(96, kDecoderPCM16Bwb), 0);
  ASSERT_EQ(db.RegisterPayload(0, kDecoderSilk), 0);  // no built-in decoder yet
  PacketBuffer buffer(10);
  buffer.InsertPacket(MakePacket(96, 1, 0, std::vector<uint8_t>(640)));    // 320 samples
  Packet* redundant = MakePacket(96, 2, 320, std::vector<uint8_t>(640));
  redundant->primary = false;
  buffer.InsertPacket(redundant);                                           // adds nothing
  buffer.InsertPacket(MakePacket(0, 3, 640, std::vector<uint8_t>(10)));    // running 320
  EXPECT_EQ(buffer.NumSamplesInBuffer(&db, 160), 640);
}

}  // namespace
}  // namespace KovraRTC
