// RED, FEC and linear PCM splitting, including malformed RED payloads.
#include "media/audio_coding/jitter_buffer/buffers/payload_splitter.h"

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"
#include "tests/media/audio_coding/jitter_buffer/jb_test_util.h"

namespace KovraRTC {
namespace {

using test::MakePacket;

// An RFC 2198 payload: redundant blocks {pt, offset, bytes}, then the primary.
struct RedBlock {
  uint8_t pt;
  uint16_t offset;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> BuildRed(const std::vector<RedBlock>& redundant, uint8_t primary_pt,
                              const std::vector<uint8_t>& primary) {
  std::vector<uint8_t> out;
  for (const RedBlock& b : redundant) {
    out.push_back(0x80 | b.pt);
    out.push_back(static_cast<uint8_t>(b.offset >> 6));
    out.push_back(static_cast<uint8_t>(((b.offset & 0x3F) << 2) | (b.bytes.size() >> 8)));
    out.push_back(static_cast<uint8_t>(b.bytes.size() & 0xFF));
  }
  out.push_back(primary_pt);
  for (const RedBlock& b : redundant) out.insert(out.end(), b.bytes.begin(), b.bytes.end());
  out.insert(out.end(), primary.begin(), primary.end());
  return out;
}

struct ExpectedBlock {
  uint8_t pt;
  uint32_t ts;
  int length;
  bool primary;
};

struct RedCase {
  const char* name;
  std::vector<uint8_t> payload;
  int result;
  std::vector<ExpectedBlock> blocks;
};

TEST(PayloadSplitterTest, SplitRedTable) {
  const uint32_t t = 100000;
  std::vector<RedCase> cases;
  cases.push_back({"one redundant block, 45 bytes",
                   BuildRed({{0, 960, std::vector<uint8_t>(20, 0xAA)}}, 0,
                            std::vector<uint8_t>(20, 0xBB)),
                   0,
                   {{0, t, 20, true}, {0, t - 960, 20, false}}});
  cases.push_back({"three blocks",
                   BuildRed({{3, 640, std::vector<uint8_t>(10, 1)},
                             {4, 320, std::vector<uint8_t>(12, 2)}},
                            5, std::vector<uint8_t>(7, 3)),
                   0,
                   {{5, t, 7, true}, {4, t - 320, 12, false}, {3, t - 640, 10, false}}});
  // Truncated: a 4-byte header cut after two bytes.
  cases.push_back({"truncated header", {0x80, 0x0F}, PayloadSplitter::kRedLengthMismatch, {}});
  cases.push_back({"headers only, no final header", {0x80, 0x0F, 0x00, 0x00},
                   PayloadSplitter::kRedLengthMismatch, {}});
  // The redundant block claims 200 bytes of a 30-byte payload: the primary
  // length comes out negative.
  {
    std::vector<uint8_t> p = {0x80, 0x0F, 0x00, 200, 0x00};
    p.resize(30, 0x11);
    cases.push_back({"negative primary length", p, PayloadSplitter::kRedLengthMismatch, {}});
  }
  // Second redundant block runs past the end; the first one is kept.
  {
    std::vector<uint8_t> p = {0x80 | 3, 0x0A, 0x00, 4, 0x80 | 4, 0x05, 0x00, 60, 5};
    p.insert(p.end(), 4, 0x21);
    p.insert(p.end(), 10, 0x22);
    cases.push_back({"block past the end", p, PayloadSplitter::kRedLengthMismatch,
                     {{3, t - (0x0A << 6), 4, false}}});
  }
  cases.push_back({"empty payload", {}, PayloadSplitter::kRedLengthMismatch, {}});
  for (const RedCase& c : cases) {
    SCOPED_TRACE(c.name);
    PacketList list{MakePacket(127, 9, t, c.payload)};
    if (c.payload.empty()) {
      delete[] list.front()->payload;
      list.front()->payload = nullptr;
      list.front()->payload_length = 0;
    }
    PayloadSplitter splitter;
    EXPECT_EQ(splitter.SplitRed(&list), c.result);
    ASSERT_EQ(list.size(), c.blocks.size());
    size_t i = 0;
    for (const Packet* p : list) {
      const ExpectedBlock& e = c.blocks[i++];
      EXPECT_EQ(p->header.payloadType, e.pt);
      EXPECT_EQ(p->header.timestamp, e.ts);
      EXPECT_EQ(p->payload_length, e.length);
      EXPECT_EQ(p->primary, e.primary);
      EXPECT_EQ(p->header.sequenceNumber, 9);
    }
    PacketBuffer::DeleteAllPackets(&list);
  }
}

TEST(PayloadSplitterTest, RedBlocksCarryTheirBytes) {
  std::vector<uint8_t> red_bytes = {1, 2, 3}, primary_bytes = {7, 8, 9, 10};
  PacketList list{MakePacket(127, 1, 5000, BuildRed({{0, 160, red_bytes}}, 8, primary_bytes))};
  PayloadSplitter splitter;
  ASSERT_EQ(splitter.SplitRed(&list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(list.front()->payload, list.front()->payload + 4), primary_bytes);
  EXPECT_EQ(std::vector<uint8_t>(list.back()->payload, list.back()->payload + 3), red_bytes);
  PacketBuffer::DeleteAllPackets(&list);
}

TEST(PayloadSplitterTest, CheckRedPayloadsDropsForeignTypes) {
  DecoderDatabase db;
  db.RegisterPayload(0, kDecoderPCMu);
  db.RegisterPayload(8, kDecoderPCMa);
  db.RegisterPayload(13, kDecoderCNGnb);
  db.RegisterPayload(101, kDecoderAVT);
  PacketList list{MakePacket(101, 1, 0), MakePacket(0, 1, 0), MakePacket(13, 1, 0),
                  MakePacket(8, 1, 0), MakePacket(0, 1, 0)};
  PayloadSplitter splitter;
  EXPECT_EQ(splitter.CheckRedPayloads(&list, db), 1);
  EXPECT_EQ(list.size(), 4u);
  PacketBuffer::DeleteAllPackets(&list);
}

// 60 ms of L16 at 16 kHz from sox splits into 30 ms halves whose bytes
// concatenate to the original.
TEST(PayloadSplitterTest, SplitsSoxLinearPcm) {
  if (!test::ToolExists("sox")) GTEST_SKIP() << "sox not installed";
  int status = 0;
  const std::string raw = test::RunCommand(
      "sox -n -r 16000 -c 1 -e signed -b 16 -B -t raw - synth 0.06 sine 440 vol 0.5", &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(raw.size(), 1920u);
  DecoderDatabase db;
  ASSERT_EQ(db.RegisterPayload(96, kDecoderPCM16Bwb), 0);
  const uint32_t t = 0xFFFFFF00u;  // and across the timestamp wrap
  PacketList list{MakePacket(96, 3, t, std::vector<uint8_t>(raw.begin(), raw.end()))};
  PayloadSplitter splitter;
  ASSERT_EQ(splitter.SplitAudio(&list, db), 0);
  ASSERT_EQ(list.size(), 2u);
  std::string joined;
  uint32_t expected_ts = t;
  for (const Packet* p : list) {
    EXPECT_EQ(p->payload_length, 960);
    EXPECT_EQ(p->header.timestamp, expected_ts);
    expected_ts += 480;
    joined.append(reinterpret_cast<const char*>(p->payload), static_cast<size_t>(p->payload_length));
  }
  EXPECT_EQ(joined, raw);
  PacketBuffer::DeleteAllPackets(&list);

  // 20 ms stays one packet.
  PacketList short_list{MakePacket(96, 4, 0, std::vector<uint8_t>(640))};
  ASSERT_EQ(splitter.SplitAudio(&short_list, db), 0);
  EXPECT_EQ(short_list.size(), 1u);
  EXPECT_EQ(short_list.front()->payload_length, 640);
  PacketBuffer::DeleteAllPackets(&short_list);
}

TEST(PayloadSplitterTest, SplitAudioTable) {
  struct Case {
    NetEqDecoder kind;
    int bytes;
    std::vector<int> lengths;
    uint32_t ts_step;
  } cases[] = {
      {kDecoderPCM16B, 960, {480, 480}, 240},          // 60 ms at 8 kHz: 30 ms chunks
      {kDecoderPCM16B, 1600, {400, 400, 400, 400}, 200},  // 100 ms: 25 ms chunks
      {kDecoderPCM16B_2ch, 640, {640}, 0},             // 20 ms stereo stays
      {kDecoderG722, 480, {240, 240}, 480},            // 60 ms G.722: 30 ms chunks
      {kDecoderPCM16Bswb48kHz, 5760, {2880, 2880}, 1440},
      {kDecoderOpus, 100, {100}, 0},                   // not split
  };
  for (const Case& c : cases) {
    DecoderDatabase db;
    ASSERT_EQ(db.RegisterPayload(100, c.kind), 0);
    PacketList list{MakePacket(100, 1, 1000, std::vector<uint8_t>(static_cast<size_t>(c.bytes)))};
    PayloadSplitter splitter;
    ASSERT_EQ(splitter.SplitAudio(&list, db), 0) << c.kind;
    ASSERT_EQ(list.size(), c.lengths.size()) << c.kind;
    uint32_t ts = 1000;
    size_t i = 0;
    for (const Packet* p : list) {
      EXPECT_EQ(p->payload_length, c.lengths[i++]) << c.kind;
      EXPECT_EQ(p->header.timestamp, ts) << c.kind;
      ts += c.ts_step;
    }
    PacketBuffer::DeleteAllPackets(&list);
  }
  DecoderDatabase empty;
  PacketList unknown{MakePacket(100, 1, 0)};
  PayloadSplitter splitter;
  EXPECT_EQ(splitter.SplitAudio(&unknown, empty), PayloadSplitter::kUnknownPayloadType);
  PacketBuffer::DeleteAllPackets(&unknown);
}

// A decoder that reports in-band FEC with a redundant copy of 20 ms at its
// own rate.
class FecDecoder : public AudioDecoder {
 public:
  explicit FecDecoder(NetEqDecoder kind) : AudioDecoder(kind) {}
  int Decode(const uint8_t*, size_t, int16_t*, SpeechType*) override { return 0; }
  int Init() override { return 0; }
  bool PacketHasFec(const uint8_t* encoded, size_t len) const override {
    return len > 0 && encoded[0] == 0xFE;
  }
  int PacketDurationRedundant(const uint8_t*, size_t) const override {
    return CodecSampleRateHz(codec_type_) / 50;
  }
};

TEST(PayloadSplitterTest, SplitFecForEveryOpusKind) {
  struct Case {
    NetEqDecoder kind;
    uint32_t duration;
  } cases[] = {{kDecoderOpus, 320}, {kDecoderOpus_2ch, 320}, {kDecoderOpusSwb, 640},
               {kDecoderOpusFb, 960}};
  for (const Case& c : cases) {
    DecoderDatabase db;
    FecDecoder decoder(c.kind);
    ASSERT_EQ(db.InsertExternal(111, c.kind, 16000, &decoder), 0);
    Packet* fec = MakePacket(111, 5, 100, {0xFE, 1, 2});
    fec->waiting_time = 3;
    PacketList list{fec, MakePacket(111, 6, 100 + c.duration, {0x00, 1})};
    PayloadSplitter splitter;
    ASSERT_EQ(splitter.SplitFec(&list, &db), 0) << c.kind;
    ASSERT_EQ(list.size(), 3u) << c.kind;
    const Packet* copy = list.front();
    EXPECT_FALSE(copy->primary);
    EXPECT_EQ(copy->header.timestamp, 100u - c.duration);
    EXPECT_EQ(copy->payload_length, 3);
    EXPECT_EQ(copy->waiting_time, 3);
    EXPECT_TRUE((*std::next(list.begin()))->primary);
    PacketBuffer::DeleteAllPackets(&list);
  }
}

TEST(PayloadSplitterTest, SplitFecRefusesOtherKindsAndUnknownTypes) {
  DecoderDatabase db;
  FecDecoder decoder(kDecoderSilk);
  ASSERT_EQ(db.InsertExternal(112, kDecoderSilk, 8000, &decoder), 0);
  PayloadSplitter splitter;
  PacketList silk{MakePacket(112, 1, 0, {0xFE})};
  EXPECT_EQ(splitter.SplitFec(&silk, &db), PayloadSplitter::kFecSplitError);
  PacketBuffer::DeleteAllPackets(&silk);
  PacketList unknown{MakePacket(50, 1, 0, {0xFE})};
  EXPECT_EQ(splitter.SplitFec(&unknown, &db), PayloadSplitter::kUnknownPayloadType);
  PacketBuffer::DeleteAllPackets(&unknown);
}

}  // namespace
}  // namespace KovraRTC
