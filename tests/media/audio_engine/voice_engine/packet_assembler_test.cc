/*
 * Drives PacketAssembler through InsertFrame and GetPacketToSend and checks what leaves its frame
 * queue. Insert feeds numbered frames whose size, content and timestamp derive from one index, Get
 * pulls a packet into a buffer pre-filled with junk, and Blocks splits the body back into frames,
 * so a test can tell which frames were packed and in what order. SetAssemblerPara takes the frames
 * per packet, the frames removed after a packet, and the stride between packed frames. A positive
 * packet result is the body length, 0 means no packet came out, and -1 is a refusal.
 */
#include "media/audio_engine/voice_engine/packet_assembler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace KovraRTC {
namespace {

const int kSpeech = 1;       // the coding module's speech frame type
const int kSilentFrame = 8;  // silence, nothing to decode
const int kNoiseUpdate = 9;  // comfort-noise update
const uint8_t kOpus = 120;
const uint32_t kPacSize = 320;  // 20 ms at 16 kHz

// Frame i (1-based) of a test stream: i + 10 bytes, every byte i, so each
// block shows which frame it carries and that its length byte is right.
std::vector<uint8_t> FrameBytes(int i) {
  // Frame 7 is 17 bytes of value 7. Keep i at 245 or below, or i + 10 no longer fits the one-byte
  // length prefix.
  return std::vector<uint8_t>(static_cast<size_t>(i) + 10, static_cast<uint8_t>(i));
}

// Frame 1 is at 1000 and frame 3 at 1640, so a packet's timestamp names the frame it starts with.
uint32_t FrameTimestamp(int i) { return 1000 + static_cast<uint32_t>(i - 1) * kPacSize; }

int Insert(PacketAssembler& assembler, int i, int frame_type = kSpeech,
           uint8_t payload_type = kOpus) {
  const std::vector<uint8_t> bytes = FrameBytes(i);
  // The bytes are destroyed on return, so tests that read blocks back later rely on the assembler
  // having kept its own copy.
  return assembler.InsertFrame(frame_type, payload_type, FrameTimestamp(i), bytes.data(),
                               static_cast<uint32_t>(bytes.size()));
}

// Splits a body into its [length][frame] blocks; fails the test on a
// truncated block.
std::vector<std::vector<uint8_t>> Blocks(const uint8_t* body, int length) {
  std::vector<std::vector<uint8_t>> blocks;
  int at = 0;
  // A length of 0 or -1 yields no blocks, and a zero length byte yields an empty one.
  while (at < length) {
    const int n = body[at++];
    EXPECT_LE(at + n, length) << "block runs past the body";
    // EXPECT_LE records the failure and carries on, so this break is what keeps the copy below
    // from reading past the body.
    if (at + n > length) break;
    blocks.emplace_back(body + at, body + at + n);
    at += n;
  }
  return blocks;
}

struct Packet {
  int result;
  uint8_t payload_type;
  int16_t kind;
  uint32_t timestamp;
  std::vector<uint8_t> body;
};

// The buffer holds 2045 bytes whatever capacity is claimed; a test can claim 24 and an over-long
// write would still land in owned memory. Do not pass more than 2045.
Packet Get(PacketAssembler& assembler, uint32_t capacity = 2045) {
  Packet p{};
  // Values no test expects, so an output the assembler left untouched cannot pass for a real one.
  p.payload_type = 0xEE;
  p.kind = -7;
  p.timestamp = 0xDEADBEEF;
  std::vector<uint8_t> buffer(2045, 0xCC);
  p.result =
      assembler.GetPacketToSend(buffer.data(), capacity, p.payload_type, p.kind, p.timestamp);
  // The body stays empty for 0 and -1, so check the result before indexing into it.
  if (p.result > 0) p.body.assign(buffer.begin(), buffer.begin() + p.result);
  return p;
}

TEST(PacketAssemblerTest, FourFramesWithOverlapTwoRepeatTheLastTwoFrames) {
  PacketAssembler assembler;
  // F = 4, I = 2: two frames leave the queue after each packet.
  ASSERT_EQ(0, assembler.SetAssemblerPara(4, 4 - 2, 1));
  // Slot 0 is unused, so that sent[i] is what came out right after frame i.
  std::vector<Packet> sent(7);
  for (int i = 1; i <= 6; ++i) {
    ASSERT_EQ(0, Insert(assembler, i));
    sent[i] = Get(assembler);
  }
  for (int i : {1, 2, 3, 5}) EXPECT_EQ(0, sent[i].result) << "frame " << i;

  // Frame 4 completes 1 to 4, and removing two leaves 3 and 4. Frame 5 makes only three queued, so
  // nothing is sent; frame 6 completes 3 to 6.
  const struct {
    int at_frame;
    int first;
  } expected[] = {{4, 1}, {6, 3}};
  for (const auto& e : expected) {
    const Packet& p = sent[e.at_frame];
    ASSERT_GT(p.result, 0) << "frame " << e.at_frame;
    EXPECT_EQ(FrameTimestamp(e.first), p.timestamp);
    EXPECT_EQ(kOpus, p.payload_type);
    EXPECT_EQ(1, p.kind);
    const auto blocks = Blocks(p.body.data(), p.result);
    ASSERT_EQ(4u, blocks.size());
    for (int k = 0; k < 4; ++k) EXPECT_EQ(FrameBytes(e.first + k), blocks[k]) << "block " << k;
  }
  EXPECT_EQ(2u, assembler.QueuedFrames());  // frames 5 and 6 wait for the next packet
}

TEST(PacketAssemblerTest, StartsAsOneFramePerPacket) {
  PacketAssembler assembler;
  ASSERT_EQ(0, Insert(assembler, 7));
  const Packet p = Get(assembler);
  ASSERT_EQ(1 + 17, p.result);
  EXPECT_EQ(17, p.body[0]);
  EXPECT_EQ(FrameTimestamp(7), p.timestamp);
  EXPECT_EQ(0u, assembler.QueuedFrames());
  EXPECT_EQ(0, Get(assembler).result);
}

TEST(PacketAssemblerTest, SixtyFifthFrameEmptiesTheQueue) {
  PacketAssembler assembler;
  ASSERT_EQ(0, assembler.SetAssemblerPara(15, 1, 1));
  for (int i = 1; i <= 64; ++i) ASSERT_EQ(0, Insert(assembler, 1)) << i;
  EXPECT_EQ(64u, assembler.QueuedFrames());
  // The frame that overflows is lost along with the 64 before it: the count is 0 afterwards, not
  // 1.
  EXPECT_EQ(-1, Insert(assembler, 1));
  EXPECT_EQ(0u, assembler.QueuedFrames());
  // It starts over: the next frame is queued normally.
  EXPECT_EQ(0, Insert(assembler, 2));
  EXPECT_EQ(1u, assembler.QueuedFrames());
}

TEST(PacketAssemblerTest, CodecChangeInsideAPacketEmptiesTheQueue) {
  const uint8_t kCn16 = 98, kCn8 = 13, kCn32 = 99, kPcm = 0, kL16 = 108;
  const struct {
    std::vector<uint8_t> types;
    bool reset;
    // The type of the first frame that is not comfort noise, or of the first frame when all are:
    // 99, 98, 108 gives 108, and 13, 98, 99 gives 13. Not compared when reset is set.
    uint8_t payload_type;
  } cases[] = {
      {{kOpus, kOpus, kOpus}, false, kOpus},
      {{kOpus, kOpus, kPcm}, true, 0},
      {{kPcm, kL16, kL16}, true, 0},
      // Comfort noise may sit between the frames of any codec.
      {{kOpus, kCn16, kOpus}, false, kOpus},
      {{kCn8, kOpus, kOpus}, false, kOpus},
      {{kCn32, kCn16, kL16}, false, kL16},
      {{kCn8, kCn16, kCn32}, false, kCn8},
      {{kCn8, kOpus, kPcm}, true, 0},
  };
  for (const auto& c : cases) {
    PacketAssembler assembler;
    ASSERT_EQ(0, assembler.SetAssemblerPara(3, 3, 1));
    for (size_t i = 0; i < c.types.size(); ++i) {
      ASSERT_EQ(0, Insert(assembler, static_cast<int>(i) + 1, kSpeech, c.types[i]));
    }
    const Packet p = Get(assembler);
    if (c.reset) {
      // A codec mismatch returns 0, just as too few frames would. The queue count tells them
      // apart: waiting frames would leave 3, a reset leaves 0.
      EXPECT_EQ(0, p.result) << "types " << int(c.types[0]) << "," << int(c.types[1]) << ","
                             << int(c.types[2]);
      EXPECT_EQ(0u, assembler.QueuedFrames());
    } else {
      EXPECT_GT(p.result, 0);
      EXPECT_EQ(c.payload_type, p.payload_type)
          << "types " << int(c.types[0]) << "," << int(c.types[1]);
    }
  }
}

TEST(PacketAssemblerTest, KindIsSmoothedAgainstThePreviousPacket) {
  // One frame per packet: each frame type gives one packet whose reported
  // kind depends on the one before (the first is compared with speech).
  const struct {
    std::vector<int> frame_types;
    // The comparison is with the previous packet's own kind, not with the value reported for it. A
    // third noise update follows a reported 0 and gives 0, yet a noise update after a silent
    // packet also reported as 0 gives 2.
    std::vector<int16_t> kinds;
  } cases[] = {
      {{kSpeech, kSpeech}, {1, 1}},
      // silence right after speech is announced as a noise update
      {{kSpeech, kSilentFrame, kSilentFrame, kSilentFrame}, {1, 2, 0, 0}},
      {{kSilentFrame}, {2}},
      // repeated updates: only the first is reported as one
      {{kNoiseUpdate, kNoiseUpdate, kNoiseUpdate, kSpeech}, {2, 0, 0, 1}},
      {{kSilentFrame, kSilentFrame, kNoiseUpdate, kSilentFrame, kNoiseUpdate}, {2, 0, 2, 0, 2}},
      {{kSpeech, kNoiseUpdate, kSilentFrame, kSpeech, kSilentFrame}, {1, 2, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    // One assembler serves the whole case, since the remembered kind has to carry over from packet
    // to packet.
    PacketAssembler assembler;
    for (size_t i = 0; i < c.frame_types.size(); ++i) {
      ASSERT_EQ(0, Insert(assembler, 1, c.frame_types[i]));
      const Packet p = Get(assembler);
      ASSERT_GT(p.result, 0);
      EXPECT_EQ(c.kinds[i], p.kind) << "case starting " << c.frame_types[0] << ", packet " << i;
    }
  }
}

TEST(PacketAssemblerTest, KindOfSeveralFramesPrefersSpeechThenNoise) {
  const struct {
    int a, b;
    int16_t kind;
  } cases[] = {
      {kSilentFrame, kSpeech, 1},
      {kNoiseUpdate, kSpeech, 1},
      {kSilentFrame, kNoiseUpdate, 2},
      {kSilentFrame, kSilentFrame, 2},  // silence after the initial speech kind
  };
  for (const auto& c : cases) {
    // A new assembler per case keeps the remembered kind at speech. Reusing one would make two
    // silent frames after a silent packet give 0 instead of 2.
    PacketAssembler assembler;
    ASSERT_EQ(0, assembler.SetAssemblerPara(2, 2, 1));
    ASSERT_EQ(0, Insert(assembler, 1, c.a));
    ASSERT_EQ(0, Insert(assembler, 2, c.b));
    EXPECT_EQ(c.kind, Get(assembler).kind) << c.a << "," << c.b;
  }
}

TEST(PacketAssemblerTest, OverFullPacketIsRefusedAndTheQueueKept) {
  PacketAssembler assembler;
  ASSERT_EQ(0, assembler.SetAssemblerPara(2, 1, 1));
  ASSERT_EQ(0, Insert(assembler, 1));  // 11 bytes
  ASSERT_EQ(0, Insert(assembler, 2));  // 12 bytes
  // 12 + 13 bytes are needed.
  EXPECT_EQ(-1, Get(assembler, 24).result);
  EXPECT_EQ(2u, assembler.QueuedFrames());
  // One more byte of capacity is enough, 1 + 11 + 1 + 12, and only the successful call removes a
  // frame.
  const Packet p = Get(assembler, 25);
  EXPECT_EQ(25, p.result);
  EXPECT_EQ(1u, assembler.QueuedFrames());
}

TEST(PacketAssemblerTest, FrameLongerThanItsLengthByteCountsAsOverFull) {
  const struct {
    uint32_t length;
    int result;
  } cases[] = {{255, 1 + 255 + 1 + 11}, {256, -1}, {1000, -1}};
  for (const auto& c : cases) {
    PacketAssembler assembler;
    ASSERT_EQ(0, assembler.SetAssemblerPara(2, 2, 1));
    const std::vector<uint8_t> big(c.length, 0x5A);
    ASSERT_EQ(0, assembler.InsertFrame(kSpeech, kOpus, 0, big.data(), c.length));
    ASSERT_EQ(0, Insert(assembler, 1));
    const Packet p = Get(assembler);
    EXPECT_EQ(c.result, p.result) << c.length;
    // InsertFrame accepts the long frame; the refusal comes when the packet is built, and both
    // frames stay queued.
    if (c.result < 0) {
      EXPECT_EQ(2u, assembler.QueuedFrames());
    } else {
      ASSERT_EQ(c.result, static_cast<int>(p.body.size()));
      EXPECT_EQ(255, p.body[0]);
      // Index 0 is the first length byte and 1 to 255 its frame, so the second block's length byte
      // is at 256.
      EXPECT_EQ(11, p.body[256]);
    }
  }
}

TEST(PacketAssemblerTest, InvalidParametersAreRefusedWithoutChange) {
  PacketAssembler assembler;
  ASSERT_EQ(0, assembler.SetAssemblerPara(2, 1, 1));
  // Each row spoils one parameter with zero or a negative number and keeps the other two valid.
  const int refused[][3] = {{0, 1, 1}, {2, 0, 1}, {2, 1, 0}, {-1, 1, 1}, {2, -3, 1}};
  for (const auto& r : refused) EXPECT_EQ(-1, assembler.SetAssemblerPara(r[0], r[1], r[2]));
  // Still two frames per packet.
  ASSERT_EQ(0, Insert(assembler, 1));
  EXPECT_EQ(0, Get(assembler).result);
  ASSERT_EQ(0, Insert(assembler, 2));
  EXPECT_EQ(2u, Blocks(Get(assembler).body.data(), 1 + 11 + 1 + 12).size());
}

TEST(PacketAssemblerTest, StrideTakesEverySthFrame) {
  PacketAssembler assembler;
  ASSERT_EQ(0, assembler.SetAssemblerPara(2, 4, 2));
  for (int i = 1; i <= 2; ++i) ASSERT_EQ(0, Insert(assembler, i));
  EXPECT_EQ(0, Get(assembler).result);  // needs 2 * (2 - 1) + 1 frames
  ASSERT_EQ(0, Insert(assembler, 3));
  const Packet p = Get(assembler);
  const auto blocks = Blocks(p.body.data(), p.result);
  ASSERT_EQ(2u, blocks.size());
  // Frame 2 falls between the picked positions 0 and 2. It is never sent, but it leaves the queue
  // with the other two.
  EXPECT_EQ(FrameBytes(1), blocks[0]);
  EXPECT_EQ(FrameBytes(3), blocks[1]);
  EXPECT_EQ(0u, assembler.QueuedFrames());  // 4 to remove, 3 held
}

TEST(PacketAssemblerTest, NullFrameIsRefusedAndEmptyFrameKept) {
  PacketAssembler assembler;
  EXPECT_EQ(-1, assembler.InsertFrame(kSpeech, kOpus, 0, nullptr, 5));
  EXPECT_EQ(0u, assembler.QueuedFrames());
  EXPECT_EQ(0, assembler.InsertFrame(kSilentFrame, kOpus, 0, nullptr, 0));
  const Packet p = Get(assembler);
  // The packet is a lone length byte of zero: an empty frame still takes a block.
  ASSERT_EQ(1, p.result);
  EXPECT_EQ(0, p.body[0]);
}

TEST(PacketAssemblerTest, FlushEmptiesTheQueue) {
  PacketAssembler assembler;
  ASSERT_EQ(0, assembler.SetAssemblerPara(3, 1, 1));
  for (int i = 1; i <= 2; ++i) ASSERT_EQ(0, Insert(assembler, i));
  assembler.FlushFrameList();
  EXPECT_EQ(0u, assembler.QueuedFrames());
  // Had frames 1 and 2 survived the flush, this one would complete a packet of three.
  ASSERT_EQ(0, Insert(assembler, 3));
  EXPECT_EQ(0, Get(assembler).result);
}

TEST(PacketAssemblerTest, CaptureAndApiThreadsMayMeetOnTheQueue) {
  PacketAssembler assembler;
  ASSERT_EQ(0, assembler.SetAssemblerPara(3, 2, 1));
  std::atomic<bool> stop{false};
  std::thread api([&] {
    while (!stop) {
      assembler.FlushFrameList();
      // Sets the values already in force, so the three-block rule holds whichever thread gets
      // there first.
      assembler.SetAssemblerPara(3, 2, 1);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20000; ++i) {
    // Frames are 11 to 30 bytes long, so three blocks need at most 93 bytes and a refusal for lack
    // of room cannot occur.
    Insert(assembler, 1 + i % 20);
    const Packet p = Get(assembler);
    ASSERT_GE(p.result, 0);
    if (p.result > 0) {
      // Whatever the interleaving, a packet holds three whole blocks.
      ASSERT_EQ(3u, Blocks(p.body.data(), p.result).size());
    }
  }
  // Must come before the join, as the other thread loops until it sees the flag.
  stop = true;
  api.join();
}

}  // namespace
}  // namespace KovraRTC
