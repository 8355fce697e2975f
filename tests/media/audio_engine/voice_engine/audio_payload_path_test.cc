// The audio payload in both directions: coded frames handed to SendData
// come out as payloads on the ChETransport, and those payloads handed to
// ReceivedRawPacket reach the receive side as the same frames with the same
// timestamps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/audio_common/audio_coding_module_typedefs.h"
#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "tests/media/audio_engine/voice_engine/voice_engine_harness.h"

namespace kovra_test {
namespace {

using KovraRTC::acm::FrameType;
using KovraRTC::acm::RTPFragmentationHeader;

const uint8_t kL16PayloadType = 108;  // 16 kHz, 160 samples per frame
// 10 ms at 16 kHz; also the step between the timestamps of successive frames.
const uint32_t kL16FrameSamples = 160;

// Fills a frame with a pattern that can be worked out by hand: start at the seed, add 7 per byte
// and wrap at 256. Frame(5, 3) is 3, 10, 17, 24, 31. Different seeds keep frames apart, so a
// mix-up shows in the bytes.
std::vector<uint8_t> Frame(size_t length, uint8_t seed) {
  std::vector<uint8_t> frame(length);
  for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(seed + i * 7);
  return frame;
}

class PayloadPathTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can rely on an
  // initialised engine with transport and sink in place.
  void SetUp() override {
    ASSERT_EQ(0, h.base().Init());
    ASSERT_EQ(0, h.network().RegisterChETransport(transport));
    h.base().SetReceivedFrameSink(&sink);
  }

  // Plays the part of the encoder and hands over one coded frame without fragmentation data. The
  // length is narrowed to 16 bits, so frames have to stay below 65536 bytes.
  int32_t Send(const std::vector<uint8_t>& frame, uint32_t timestamp,
               FrameType type = KovraRTC::acm::kAudioFrameSpeech, uint8_t payload_type = kL16PayloadType) {
    return h.base().SendData(type, payload_type, timestamp, frame.data(), static_cast<uint16_t>(frame.size()),
                             nullptr);
  }

  // Takes a payload in the form the transport recorded it, header bytes included, which lets a
  // test feed sent payloads straight back in.
  int Receive(const std::vector<uint8_t>& payload, int payload_type, uint32_t timestamp, uint32_t uid = 7) {
    return h.network().ReceivedRawPacket(uid, payload.data(), static_cast<uint16_t>(payload.size()), payload_type,
                                         timestamp, 11);
  }

  EngineHarness h;
  RecordingChETransport transport;
  RecordingFrameSink sink;
};

TEST_F(PayloadPathTest, SingleFramesOfEveryKindRoundTrip) {
  struct Case {
    size_t length;
    FrameType type;
    int16_t kind;
    bool silent;
  };
  // The kind sent follows the frame type, but silence does not: an empty speech frame still goes
  // out as kind 1 and yet counts as silent. The one-byte CN frame does not count. 2045 bytes is
  // the largest body, 2048 with its three header bytes.
  const Case cases[] = {
      {40, KovraRTC::acm::kAudioFrameSpeech, 1, false},   {1, KovraRTC::acm::kAudioFrameCN, 1, false},
      {9, KovraRTC::acm::kAudioFrameSilenceSend, 2, true}, {0, KovraRTC::acm::kAudioFrameSilenceSkip, 0, true},
      {0, KovraRTC::acm::kAudioFrameSpeech, 1, true},     {2045, KovraRTC::acm::kAudioFrameSpeech, 1, false},
  };
  uint32_t timestamp = 1000;
  for (const Case& c : cases) {
    transport.sent.clear();
    sink.pushed.clear();
    // The counter runs on through the cases, so each one is judged by its increase.
    const uint32_t silent_before = h.base().silent_frames();
    const std::vector<uint8_t> frame = Frame(c.length, static_cast<uint8_t>(c.length));
    ASSERT_EQ(0, Send(frame, timestamp, c.type)) << c.length;
    ASSERT_EQ(1u, transport.sent.size());
    const SentPayload& sent = transport.sent[0];
    ASSERT_EQ(c.length + 3, sent.bytes.size());
    // The third header byte holds the frame count in its upper four bits and the overlap in the
    // lower four: 0x10 is one frame without overlap.
    EXPECT_EQ(0x10, sent.bytes[2]);
    EXPECT_EQ(std::vector<uint8_t>(sent.bytes.begin() + 3, sent.bytes.end()), frame);
    EXPECT_EQ(kL16PayloadType, sent.payload_type);
    EXPECT_EQ(c.kind, sent.kind);
    EXPECT_EQ(timestamp, sent.timestamp);
    EXPECT_EQ(silent_before + (c.silent ? 1 : 0), h.base().silent_frames());

    ASSERT_EQ(0, Receive(sent.bytes, static_cast<int>(sent.payload_type), sent.timestamp));
    ASSERT_EQ(1u, sink.pushed.size());
    EXPECT_EQ(frame, sink.pushed[0].bytes);
    EXPECT_EQ(timestamp, sink.pushed[0].timestamp);
    EXPECT_EQ(kL16PayloadType, sink.pushed[0].payload_type);
    // The second header byte reaches the sink unchanged as the noise value.
    EXPECT_EQ(sent.bytes[1], sink.pushed[0].noise);
    EXPECT_EQ(1, sink.pack_sizes.back().frames);
    EXPECT_EQ(static_cast<int>(kL16FrameSamples), sink.pack_sizes.back().pack_size);
    timestamp += kL16FrameSamples;
  }
}

TEST_F(PayloadPathTest, FourFramesWithOverlapTwo) {
  ASSERT_EQ(0, h.base().SetMultiFrameInterleave(4, 2));
  std::vector<std::vector<uint8_t>> frames;
  // Lengths 20 to 25 and seeds 0 to 80 make the six frames differ in size and content, so a
  // swapped or repeated frame is noticed.
  for (int i = 0; i < 6; ++i) frames.push_back(Frame(20 + i, static_cast<uint8_t>(i * 16)));
  const uint32_t t0 = 3200;
  std::vector<size_t> sent_after;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(0, Send(frames[i], t0 + i * kL16FrameSamples));
    sent_after.push_back(transport.sent.size());
  }
  // Payloads leave at the 4th and the 6th frame.
  EXPECT_EQ((std::vector<size_t>{0, 0, 0, 1, 1, 2}), sent_after);
  ASSERT_EQ(2u, transport.sent.size());

  struct Expected {
    int first;
    uint32_t timestamp;
  };
  // The first payload holds frames 0 to 3. The last two are kept as overlap, so two new frames
  // complete the second one, which starts at frame 2 with timestamp 3200 + 320 = 3520.
  const Expected expected[] = {{0, t0}, {2, t0 + 2 * kL16FrameSamples}};
  for (int p = 0; p < 2; ++p) {
    const SentPayload& sent = transport.sent[p];
    EXPECT_EQ(0x42, sent.bytes[2]);
    EXPECT_EQ(expected[p].timestamp, sent.timestamp);
    EXPECT_EQ(1, sent.kind);
    std::vector<uint8_t> body;
    for (int i = expected[p].first; i < expected[p].first + 4; ++i) {
      // In a multi-frame payload each frame follows a single length byte, which limits such frames
      // to 255 bytes.
      body.push_back(static_cast<uint8_t>(frames[i].size()));
      body.insert(body.end(), frames[i].begin(), frames[i].end());
    }
    EXPECT_EQ(body, std::vector<uint8_t>(sent.bytes.begin() + 3, sent.bytes.end())) << p;
  }

  // The receiver pushes frames 1-4, then 3-6, each at its own timestamp.
  for (const SentPayload& sent : transport.sent) {
    EXPECT_EQ(0, Receive(sent.bytes, static_cast<int>(sent.payload_type), sent.timestamp));
  }
  ASSERT_EQ(8u, sink.pushed.size());
  // Frames 2 and 3 were in both payloads and are pushed twice. The receive side does not drop
  // duplicates; they carry the same timestamps both times, 3520 and 3680.
  const int order[] = {0, 1, 2, 3, 2, 3, 4, 5};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(frames[order[k]], sink.pushed[k].bytes) << k;
    EXPECT_EQ(t0 + order[k] * kL16FrameSamples, sink.pushed[k].timestamp) << k;
  }
  EXPECT_EQ(4, sink.pack_sizes.back().frames);
  EXPECT_EQ(2, sink.pack_sizes.back().overlap);
  // The pack size covers the whole packet, overlap included: 4 * 160 = 640 samples.
  EXPECT_EQ(static_cast<int>(4 * kL16FrameSamples), sink.pack_sizes.back().pack_size);
}

// Frames with bit 0x80 in the payload type collect in an assembler of their own. The two streams
// are sent in turn, so with a shared one the first payload would pair a with lbr1.
TEST_F(PayloadPathTest, LowBitRatePartsGoThroughTheirOwnAssembler) {
  ASSERT_EQ(0, h.base().SetMultiFrameInterleave(2, 0));
  const std::vector<uint8_t> a = Frame(10, 1), b = Frame(11, 2), lbr1 = Frame(5, 3), lbr2 = Frame(6, 4);
  ASSERT_EQ(0, Send(a, 0));
  ASSERT_EQ(0, Send(lbr1, 0, KovraRTC::acm::kAudioFrameSpeech, kL16PayloadType | 0x80));
  ASSERT_EQ(0, Send(b, 160));
  ASSERT_EQ(0, Send(lbr2, 160, KovraRTC::acm::kAudioFrameSpeech, kL16PayloadType | 0x80));
  ASSERT_EQ(2u, transport.sent.size());
  EXPECT_EQ(kL16PayloadType, transport.sent[0].payload_type);
  EXPECT_EQ(kL16PayloadType | 0x80u, transport.sent[1].payload_type);
  // Two blocks, each led by its length: 5 and the pattern from seed 3, then 6 and the pattern from
  // seed 4. Nothing from a or b may appear here.
  EXPECT_EQ((std::vector<uint8_t>{5, 3, 10, 17, 24, 31, 6, 4, 11, 18, 25, 32, 39}),
            std::vector<uint8_t>(transport.sent[1].bytes.begin() + 3, transport.sent[1].bytes.end()));
}

TEST_F(PayloadPathTest, OversizedFramesAreRefused) {
  // A single frame over the 2045-byte body.
  EXPECT_EQ(-1, Send(Frame(2046, 0), 0));
  EXPECT_TRUE(transport.sent.empty());

  // A frame over 255 bytes in a multi-frame packet: the over-full path,
  // single frames from then on.
  ASSERT_EQ(0, h.base().SetMultiFrameInterleave(2, 0));
  ASSERT_EQ(0, Send(Frame(30, 0), 0));
  // 256 does not fit in the one-byte length field. The 30-byte frame that was already waiting is
  // not sent either.
  EXPECT_EQ(-1, Send(Frame(256, 0), 160));
  EXPECT_TRUE(transport.sent.empty());
  ASSERT_EQ(0, Send(Frame(300, 5), 320));
  ASSERT_EQ(1u, transport.sent.size());
  EXPECT_EQ(0x10, transport.sent[0].bytes[2]);
  // A single frame needs no length byte, so 300 bytes pass here with just the three header bytes
  // added.
  EXPECT_EQ(303u, transport.sent[0].bytes.size());
}

TEST_F(PayloadPathTest, TransportFailureIsReported) {
  transport.result = -3;
  // The transport's own -3 is reported as -1. The failure does not stick: the next frame goes out
  // normally once the transport recovers.
  EXPECT_EQ(-1, Send(Frame(10, 0), 0));
  transport.result = 0;
  EXPECT_EQ(0, Send(Frame(10, 0), 160));
  // Without a transport nothing is sent and the frame counts as handled.
  ASSERT_EQ(0, h.network().DeRegisterChETransport());
  EXPECT_EQ(0, Send(Frame(10, 0), 320));
}

TEST_F(PayloadPathTest, CodecChangeInsideAPacketSendsNothing) {
  ASSERT_EQ(0, h.base().SetMultiFrameInterleave(2, 0));
  ASSERT_EQ(0, Send(Frame(10, 0), 0, KovraRTC::acm::kAudioFrameSpeech, kL16PayloadType));
  // A payload has one payload type for its frames, so a waiting frame of type 108 cannot be joined
  // by one of type 120. Both calls still return 0; the missing payload is the one sign of the
  // change.
  ASSERT_EQ(0, Send(Frame(10, 0), 160, KovraRTC::acm::kAudioFrameSpeech, 120));
  EXPECT_TRUE(transport.sent.empty());
}

// ---------------------------------------------------------------- redundancy

struct RedCase {
  // Block sizes in bytes. The block header has 10 bits for the redundant size and 14 for the time
  // difference, which gives the limits 1023 and 16383 used below.
  size_t primary;
  size_t redundant;  // 0: one fragment
  uint16_t time_diff;
  bool two_blocks;   // the header carries the redundant block
};

// Lays out the coded data as the encoder side would, primary block first and redundant block
// behind it, describes both in the fragmentation header and returns the first payload sent, or an
// empty one if nothing left. The harness and transport are parameters because the fixture's
// members are protected. EXPECT is used since gtest's ASSERT works just in functions returning
// void.
std::vector<uint8_t> SendRed(PayloadPathTest* test, EngineHarness& h, RecordingChETransport& transport,
                             const RedCase& c, std::vector<uint8_t>* primary_out,
                             std::vector<uint8_t>* redundant_out) {
  (void)test;
  const std::vector<uint8_t> primary = Frame(c.primary, 9);
  const std::vector<uint8_t> redundant = Frame(c.redundant, 77);
  std::vector<uint8_t> coded(primary);
  coded.insert(coded.end(), redundant.begin(), redundant.end());
  RTPFragmentationHeader fragmentation;
  memset(&fragmentation, 0, sizeof(fragmentation));
  // The count decides how many entries are valid. Entry 1 is filled in either way and lies outside
  // the count when there is no redundant block.
  fragmentation.fragmentation_vector_size = c.redundant > 0 ? 2 : 1;
  fragmentation.fragmentation_offset[0] = 0;
  fragmentation.fragmentation_length[0] = primary.size();
  fragmentation.fragmentation_pl_type[0] = 120;
  fragmentation.fragmentation_offset[1] = primary.size();
  fragmentation.fragmentation_length[1] = redundant.size();
  fragmentation.fragmentation_time_diff[1] = c.time_diff;
  fragmentation.fragmentation_pl_type[1] = 120;
  transport.sent.clear();
  EXPECT_EQ(0, h.base().SendData(KovraRTC::acm::kAudioFrameSpeech, 127, 9600, coded.data(),
                                 static_cast<uint16_t>(coded.size()), &fragmentation));
  *primary_out = primary;
  *redundant_out = redundant;
  return transport.sent.empty() ? std::vector<uint8_t>() : transport.sent[0].bytes;
}

TEST_F(PayloadPathTest, RedundantPayloads) {
  const RedCase cases[] = {
      {30, 20, 320, true},      // the golden case: 57 bytes, 05 00 14
      {30, 0, 0, false},        // one fragment
      {30, 1023, 16383, true},  // both fields at their limits
      {30, 1024, 320, false},   // redundant block too long: primary alone
      {30, 20, 16384, false},   // time difference too large: primary alone
  };
  for (const RedCase& c : cases) {
    std::vector<uint8_t> primary, redundant;
    const std::vector<uint8_t> payload = SendRed(this, h, transport, c, &primary, &redundant);
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(127u, transport.sent[0].payload_type);
    EXPECT_EQ(1, transport.sent[0].kind);
    if (c.two_blocks) {
      // Seven bytes come before the data: two general ones, the redundant block's type with the
      // 0x80 bit set, three for time difference and length, and the primary block's type. The
      // redundant data then precedes the primary, the reverse of the order in the coded buffer.
      ASSERT_EQ(7 + c.primary + c.redundant, payload.size());
      EXPECT_EQ(0x80 | 120, payload[2]);
      const uint32_t header = (payload[3] << 16) | (payload[4] << 8) | payload[5];
      EXPECT_EQ(c.time_diff, header >> 10);
      EXPECT_EQ(c.redundant, header & 0x3FF);
      EXPECT_EQ(120, payload[6]);
      EXPECT_EQ(redundant, std::vector<uint8_t>(payload.begin() + 7, payload.begin() + 7 + c.redundant));
      EXPECT_EQ(primary, std::vector<uint8_t>(payload.begin() + 7 + c.redundant, payload.end()));
    } else {
      ASSERT_EQ(3 + c.primary, payload.size());
      // Without a redundant block the 0x80 bit is clear and the primary data follows its type byte
      // directly.
      EXPECT_EQ(120, payload[2]);
      EXPECT_EQ(primary, std::vector<uint8_t>(payload.begin() + 3, payload.end()));
    }
    // The receiver hands the body from its header byte on, and the player's
    // codec is the first header byte's type.
    sink.pushed.clear();
    sink.push_result = -1;  // whatever the player answers
    EXPECT_EQ(0, Receive(payload, 127, 9600));
    ASSERT_EQ(1u, sink.pushed.size());
    // The sink gets the block headers along with the data, so whoever takes the frame has to split
    // the blocks. The payload type pushed is 127, while the engine records 120 from inside.
    EXPECT_EQ(std::vector<uint8_t>(payload.begin() + 2, payload.end()), sink.pushed[0].bytes);
    EXPECT_EQ(127, sink.pushed[0].payload_type);
    EXPECT_EQ(120, h.base().last_received_payload_type());
    EXPECT_EQ(320, h.base().last_received_samples_per_frame());
    sink.push_result = 0;
  }
}

TEST_F(PayloadPathTest, GoldenRedundantPayloadBytes) {
  std::vector<uint8_t> primary, redundant;
  const std::vector<uint8_t> payload = SendRed(this, h, transport, {30, 20, 320, true}, &primary, &redundant);
  // 7 header bytes + 20 redundant + 30 primary = 57.
  ASSERT_EQ(57u, payload.size());
  // The three bytes hold (320 << 10) | 20 = 327700, or 0x050014, with the highest byte first.
  EXPECT_EQ(0x05, payload[3]);
  EXPECT_EQ(0x00, payload[4]);
  EXPECT_EQ(0x14, payload[5]);
}

// ------------------------------------------------------------ receive only

TEST_F(PayloadPathTest, ReceiveEdgeCases) {
  // An empty single frame.
  EXPECT_EQ(0, Receive({0, 0, 0x10}, kL16PayloadType, 100));
  ASSERT_EQ(1u, sink.pushed.size());
  EXPECT_TRUE(sink.pushed[0].bytes.empty());

  // No frames: the pack size is told, nothing is pushed.
  sink.pushed.clear();
  // The result is 1 and not 0, since no push took place. The three bytes after the header are
  // ignored.
  EXPECT_EQ(1, Receive({0, 0, 0x00, 1, 2, 3}, kL16PayloadType, 100));
  EXPECT_TRUE(sink.pushed.empty());
  EXPECT_EQ(0, sink.pack_sizes.back().pack_size);
  EXPECT_EQ(0, sink.pack_sizes.back().frames);

  // Two frames: a complete block, then a length running past the end.
  std::vector<uint8_t> cut = {0, 0, 0x21, 10};
  for (int i = 0; i < 10; ++i) cut.push_back(static_cast<uint8_t>(i));
  // The second block claims 50 bytes but one follows. The first block was complete and has already
  // been pushed when this is found, so a result of -1 does not mean that nothing reached the sink.
  cut.push_back(50);
  cut.push_back(1);
  EXPECT_EQ(-1, Receive(cut, kL16PayloadType, 500));
  ASSERT_EQ(1u, sink.pushed.size());
  EXPECT_EQ(500u, sink.pushed[0].timestamp);
  EXPECT_EQ(10u, sink.pushed[0].bytes.size());

  // Two frames with the length byte itself missing.
  sink.pushed.clear();
  std::vector<uint8_t> no_length = {0, 0, 0x20, 2, 1, 2};
  EXPECT_EQ(-1, Receive(no_length, kL16PayloadType, 500));
  EXPECT_EQ(1u, sink.pushed.size());

  // A multi-frame push result: any failure wins, else 0 once a push says 0.
  sink.pushed.clear();
  sink.push_result = -4;
  // Two one-byte frames, 9 and 8. The sink gives the same answer to both, and 1 is returned
  // further down because neither push said 0 or failed.
  EXPECT_EQ(-4, Receive({0, 0, 0x20, 1, 9, 1, 8}, kL16PayloadType, 0));
  sink.push_result = 0;
  EXPECT_EQ(0, Receive({0, 0, 0x20, 1, 9, 1, 8}, kL16PayloadType, 0));
  sink.push_result = 1;
  EXPECT_EQ(1, Receive({0, 0, 0x20, 1, 9, 1, 8}, kL16PayloadType, 0));
}

TEST_F(PayloadPathTest, UnknownPayloadTypeKeepsThePreviousFrameSize) {
  EXPECT_EQ(0, Receive({0, 0, 0x10, 1}, 122, 0));  // OPUSFB, 960 samples
  EXPECT_EQ(960, h.base().last_received_samples_per_frame());
  EXPECT_EQ(0, Receive({0, 0, 0x10, 1}, 98, 0));  // CN keeps the frame size
  EXPECT_EQ(98, h.base().last_received_payload_type());
  EXPECT_EQ(960, h.base().last_received_samples_per_frame());
  // Type 100 changes neither the recorded type nor the frame size. The second frame's timestamp is
  // therefore worked out with the 960 samples left from type 122: 1000 + 960 = 1960.
  EXPECT_EQ(0, Receive({0, 0, 0x20, 1, 1, 1, 2}, 100, 1000));  // not in the table
  EXPECT_EQ(98, h.base().last_received_payload_type());
  ASSERT_GE(sink.pushed.size(), 2u);
  EXPECT_EQ(1960u, sink.pushed.back().timestamp);
}

}  // namespace
}  // namespace kovra_test
