// RED/ULPFEC producer and receiver, alone and behind the real RTP sender:
// the VP8 fixture's frames go out RED-wrapped with ULPFEC packets after
// each frame; the receiver, missing one media packet per FEC group, hands
// every media packet on bit-exact.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/fec/fec_receiver.h"
#include "media/video_transport/fec/producer_fec.h"
#include "media/video_transport/rtp_rtcp/rtp_sender.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"
#include "tests/fakes/recording_rtp_transport.h"
#include "tests/media/video_transport/fec/ulpfec_checker.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtp_fixtures.h"

namespace KovraRTC {
namespace {

// Packets are built by hand with known bytes, run through the RED producer or receiver, and
// compared with bytes worked out independently. FecGroup drives the producer frame by frame and
// keeps what it emits, while RecordingSink stores what the receiver hands on and can refuse a
// packet or run a hook. The stream test joins both ends: SendVp8WithFec captures the sender's
// output, the test sorts it into media and FEC by group, and a receiver gets it with chosen
// packets left out. Media and FEC packets share one 16-bit sequence space, so several starts lie
// near 65535 to exercise the wrap.
constexpr uint8_t kRedPt = 116;
constexpr uint8_t kFecPt = 117;

// Builds a 12-byte RTP header plus payload bytes that depend on the sequence number, so a payload
// delivered under the wrong number shows up in a comparison. The payload type must stay below 128,
// because it shares its byte with the marker bit.
std::vector<uint8_t> RtpPacket(uint16_t seq, bool marker, int payload, uint32_t ts = 3000, uint8_t pt = 100) {
  std::vector<uint8_t> p(12 + payload);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
  RtpUtility::AssignUWord16ToBuffer(&p[2], seq);
  RtpUtility::AssignUWord32ToBuffer(&p[4], ts);
  RtpUtility::AssignUWord32ToBuffer(&p[8], 0xCAFEBABE);
  for (int i = 0; i < payload; ++i) p[12 + i] = static_cast<uint8_t>(seq * 31 + i);
  return p;
}

RTPHeader Parse(const std::vector<uint8_t>& packet) {
  RTPHeader h;
  EXPECT_TRUE(RtpUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(h));
  return h;
}

// The media packet inside a one-block RED packet, rebuilt by hand.
std::vector<uint8_t> Unwrap(const std::vector<uint8_t>& red, size_t header_length) {
  std::vector<uint8_t> media(red.begin(), red.begin() + header_length);
  // The marker bit lives in the RED packet's RTP header and the media payload type in the block
  // header, so byte 1 is put together from both. The block header byte itself is then left out of
  // the copy.
  media[1] = static_cast<uint8_t>((media[1] & 0x80) | (red[header_length] & 0x7f));
  media.insert(media.end(), red.begin() + header_length + 1, red.end());
  return media;
}

// Feeds whole frames to a ProducerFec and collects the RED-wrapped FEC. fec_ must stay declared
// before producer_, which is constructed with a pointer to it.
class FecGroup {
 public:
  explicit FecGroup(FecProtectionParams params) : fec_(1), producer_(&fec_) {
    producer_.SetFecParameters(&params, 0);
  }
  // Adds a frame of `count` packets from `seq`; the FEC packets it produced.
  std::vector<std::vector<uint8_t>> AddFrame(uint16_t* seq, int count, int payload = 200) {
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < count; ++i) {
      const uint16_t this_seq = (*seq)++;
      // The marker goes on the frame's last packet. The timestamp differs even within a frame,
      // unlike real video, so a test can tell which media packet's header an FEC packet was built
      // from.
      const std::vector<uint8_t> p = RtpPacket(this_seq, i + 1 == count, payload, 3000u + this_seq);
      // i counts within this call, so newest_stored is the last packet the producer kept only when
      // the group opened with this frame.
      if (i < kMaxMediaPackets) newest_stored = p;
      EXPECT_EQ(0, producer_.AddRtpPacketAndGenerateFec(p.data(), payload, 12));
    }
    while (producer_.FecAvailable()) {
      // FEC packets draw from the caller's counter too, so the next frame continues after them:
      // media 10 gives FEC 11, and the next frame starts at 12.
      std::unique_ptr<RedPacket> red(producer_.GetFecPacket(kRedPt, kFecPt, (*seq)++, 12));
      out.emplace_back(red->data(), red->data() + red->length());
    }
    return out;
  }
  std::vector<uint8_t> newest_stored;
  ForwardErrorCorrection fec_;
  ProducerFec producer_;
};

TEST(ProducerFecTest, WhenGroupsClose) {
  uint16_t seq = 10;
  {
    FecGroup g({255, false, 1, kFecMaskRandom});
    EXPECT_EQ(1u, g.AddFrame(&seq, 1).size());
    EXPECT_EQ(3u, g.AddFrame(&seq, 3).size());
  }
  {
    // Above rate 80 a group needs 4 media packets or max_fec_frames frames.
    FecGroup g({100, false, 3, kFecMaskRandom});
    EXPECT_EQ(0u, g.AddFrame(&seq, 1).size());
    EXPECT_EQ(0u, g.AddFrame(&seq, 1).size());
    // The third frame reaches max_fec_frames with just 3 media packets, so the frame limit closes
    // the group here.
    EXPECT_EQ(static_cast<size_t>(ForwardErrorCorrection::GetNumberOfFecPackets(3, 100)), g.AddFrame(&seq, 1).size());
    // Two or more packets per frame: one more than the minimum.
    EXPECT_EQ(0u, g.AddFrame(&seq, 4).size());
    // The 4 packets before gave nothing because frames of several packets raise the minimum to 5.
    // This frame brings the group to 9 packets in two frames, so the packet count closes it and
    // not the limit of 3 frames.
    EXPECT_EQ(static_cast<size_t>(ForwardErrorCorrection::GetNumberOfFecPackets(9, 100)), g.AddFrame(&seq, 5).size());
  }
  {
    // Rate 0: no FEC, the group is dropped at once.
    FecGroup g({0, false, 1, kFecMaskRandom});
    EXPECT_EQ(0u, g.AddFrame(&seq, 3).size());
    EXPECT_FALSE(g.producer_.FecAvailable());
  }
}

// New parameters wait for the next group.
TEST(ProducerFecTest, ParametersChangePerGroup) {
  uint16_t seq = 1;
  FecGroup g({255, false, 2, kFecMaskRandom});
  // One packet in one frame meets neither limit, so the group must still be open when the
  // parameters change below; otherwise the test would not show that they are held back.
  EXPECT_EQ(0u, g.AddFrame(&seq, 1).size() > 0 ? 1u : 0u);
  const FecProtectionParams off = {0, false, 1, kFecMaskRandom};
  g.producer_.SetFecParameters(&off, 0);
  // The open group keeps rate 255 and max 2 frames.
  EXPECT_EQ(2u, g.AddFrame(&seq, 1).size());
  // The next group takes rate 0: nothing.
  EXPECT_EQ(0u, g.AddFrame(&seq, 3).size());
}

TEST(ProducerFecTest, FecRedPacketAndThe49thPacket) {
  // Media takes 65500 to 65535 and then 0 to 13, so the FEC packets start at 14.
  uint16_t seq = 65500;  // the group runs over the wrap
  FecGroup g({255, false, 1, kFecMaskRandom});
  const uint16_t first = seq;
  const auto fec = g.AddFrame(&seq, 50, 30);
  ASSERT_EQ(48u, fec.size());  // 48 stored media packets at rate 255
  for (size_t i = 0; i < fec.size(); ++i) {
    const RTPHeader h = Parse(fec[i]);
    EXPECT_EQ(kRedPt, h.payloadType);
    EXPECT_FALSE(h.markerBit);
    EXPECT_EQ(static_cast<uint16_t>(first + 50 + i), h.sequenceNumber);
    // The 48th packet has sequence number 65500 + 47, which wraps to 11, so the expected timestamp
    // is 3011.
    EXPECT_EQ(RtpUtility::BufferToUWord32(&g.newest_stored[4]), h.timestamp);  // the 48th packet's header
    EXPECT_EQ(0xCAFEBABEu, h.ssrc);
    EXPECT_EQ(kFecPt, fec[i][12]);
    // Skips the 12-byte RTP header and the one-byte RED header, since UlpfecCovered expects the
    // FEC header first.
    const std::vector<uint8_t> block(fec[i].begin() + 13, fec[i].end());
    for (uint16_t s : kovra_test::UlpfecCovered(block)) {
      // The subtraction is cast back to 16 bits to survive the wrap: sequence number 11 minus
      // 65500 gives 47, the last protected offset.
      EXPECT_LT(static_cast<uint16_t>(s - first), 48) << "the 49th and 50th go unprotected";
    }
  }
}

TEST(ProducerFecTest, BuildRedPacket) {
  ForwardErrorCorrection fec(1);
  ProducerFec producer(&fec);
  const std::vector<uint8_t> media = RtpPacket(7, true, 20, 1234, 100);
  std::unique_ptr<RedPacket> red(producer.BuildRedPacket(media.data(), 20, 12, kRedPt));
  // 12 header bytes, 1 RED byte and 20 payload bytes.
  ASSERT_EQ(33, red->length());
  EXPECT_EQ(0x80 | kRedPt, red->data()[1]);
  EXPECT_EQ(100, red->data()[12]);
  EXPECT_EQ(media, Unwrap(std::vector<uint8_t>(red->data(), red->data() + red->length()), 12));
}

class RecordingSink : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, uint32_t, const rtp::KovraRtcRTPHeader*) override { return 0; }
  bool OnRecoveredPacket(const uint8_t* packet, int length) override {
    // The hook runs before the packet is stored, so code it calls sees the list without the
    // current packet. The packet is stored even when the answer is a refusal.
    if (on_packet) on_packet();
    packets.emplace_back(packet, packet + length);
    return answer;
  }
  std::vector<std::vector<uint8_t>> packets;
  std::function<void()> on_packet;
  bool answer = true;
};

TEST(FecReceiverTest, OneAndTwoBlockRed) {
  RecordingSink sink;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(1, &sink));
  // Two blocks: a media block of 20 bytes, then an FEC block.
  std::vector<uint8_t> red = RtpPacket(40, false, 0, 5000, kRedPt);
  const std::vector<uint8_t> header(red.begin(), red.end());
  // The first block header takes four bytes: the F bit with payload type 100, then a 14-bit
  // timestamp offset of 0 and a 10-bit length of 20. The last block header is a single byte with F
  // clear, and its block runs to the end of the packet.
  red.insert(red.end(), {static_cast<uint8_t>(0x80 | 100), 0x00, 0x00, 20, kFecPt});
  for (int i = 0; i < 20; ++i) red.push_back(static_cast<uint8_t>(i));
  for (int i = 0; i < 30; ++i) red.push_back(static_cast<uint8_t>(0xA0 + i));
  ASSERT_EQ(0, receiver->AddReceivedRedPacket(Parse(red), red.data(), static_cast<int>(red.size()), kFecPt));
  ASSERT_EQ(0, receiver->ProcessReceivedFec());
  ASSERT_EQ(1u, sink.packets.size());
  EXPECT_EQ(32u, sink.packets[0].size());  // header + block length
  EXPECT_EQ(100, sink.packets[0][1]);
  EXPECT_EQ(0, sink.packets[0][12]);
  EXPECT_EQ(19, sink.packets[0][31]);

  // A refused packet leaves the sink's answer as the result.
  sink.answer = false;
  const std::vector<uint8_t> single = [] {
    std::vector<uint8_t> p = RtpPacket(41, true, 0, 5000, kRedPt);
    p.push_back(100);
    p.insert(p.end(), 10, 0x55);
    return p;
  }();
  ASSERT_EQ(0, receiver->AddReceivedRedPacket(Parse(single), single.data(), static_cast<int>(single.size()), kFecPt));
  EXPECT_EQ(-1, receiver->ProcessReceivedFec());
  // The sink recorded the packet before refusing it, so the -1 reports the sink's answer and not a
  // packet that was never delivered.
  EXPECT_EQ(Unwrap(single, 12), sink.packets.back());
}

// Malformed RED packets answer -1 and change nothing.
TEST(FecReceiverTest, MalformedRedIsRefused) {
  const auto make = [](std::vector<uint8_t> red_part, size_t payload) {
    std::vector<uint8_t> p = RtpPacket(9, false, 0, 5000, kRedPt);
    p.insert(p.end(), red_part.begin(), red_part.end());
    p.insert(p.end(), payload, 0x11);
    return p;
  };
  // Several cases sit just past a limit. The offset case encodes offset 1 with length 5, so its
  // length would fit; 30 bytes are claimed where 29 follow; media of 12 + 1389 bytes makes 1401;
  // and 1411 bytes less a 5-byte block leave 1406 for the FEC.
  const struct {
    const char* name;
    std::vector<uint8_t> packet;
  } cases[] = {
      {"no RED header", RtpPacket(9, false, 0, 5000, kRedPt)},
      {"timestamp offset", make({0x80 | 100, 0x00, 0x04, 0x05, kFecPt}, 10)},
      {"two-block header cut", make({0x80 | 100, 0x00, 0x00}, 0)},
      {"block past the end", make({0x80 | 100, 0x00, 0x00, 30, kFecPt}, 29)},
      {"third block", make({0x80 | 100, 0x00, 0x00, 5, 0x80 | kFecPt}, 10)},
      {"media over 1400", make({100}, 1389)},
      {"FEC over 1400", make({kFecPt}, 1401)},
      {"two-block FEC over 1400", make({0x80 | 100, 0x00, 0x00, 5, kFecPt}, 1411)},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(1, &sink));
    EXPECT_EQ(-1, receiver->AddReceivedRedPacket(Parse(c.packet), c.packet.data(), static_cast<int>(c.packet.size()),
                                                 kFecPt))
        << c.name;
    // With nothing queued, processing succeeds and delivers nothing, which shows that the refused
    // packet left no trace behind.
    EXPECT_EQ(0, receiver->ProcessReceivedFec());
    EXPECT_TRUE(sink.packets.empty()) << c.name;
  }
  // The largest that fit are taken.
  RecordingSink sink;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(1, &sink));
  // 12 header bytes and 1388 payload bytes make exactly 1400 once the RED byte is removed.
  const std::vector<uint8_t> fits = make({100}, 1388);
  EXPECT_EQ(0, receiver->AddReceivedRedPacket(Parse(fits), fits.data(), static_cast<int>(fits.size()), kFecPt));
  EXPECT_EQ(0, receiver->ProcessReceivedFec());
  EXPECT_EQ(1u, sink.packets.size());
}

// The sink re-enters the receive path, possibly from another thread: the
// receiver's lock is not held while it runs.
TEST(FecReceiverTest, SinkCalledWithoutTheLock) {
  RecordingSink sink;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(1, &sink));
  const std::vector<uint8_t> other = [] {
    std::vector<uint8_t> p = RtpPacket(51, true, 0, 5000, kRedPt);
    p.push_back(100);
    p.insert(p.end(), 8, 0x22);
    return p;
  }();
  bool entered = false;
  sink.on_packet = [&] {
    // Guards against starting a second task should the sink be called again.
    if (entered) return;
    entered = true;
    // The call has to come from another thread: on the same thread a recursive lock would let it
    // through and hide that it was still held.
    auto f = std::async(std::launch::async, [&] {
      return receiver->AddReceivedRedPacket(Parse(other), other.data(), static_cast<int>(other.size()), kFecPt);
    });
    ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(0, f.get());
  };
  std::vector<uint8_t> first = RtpPacket(50, true, 0, 5000, kRedPt);
  first.push_back(100);
  first.insert(first.end(), 8, 0x33);
  ASSERT_EQ(0, receiver->AddReceivedRedPacket(Parse(first), first.data(), static_cast<int>(first.size()), kFecPt));
  EXPECT_EQ(0, receiver->ProcessReceivedFec());
  EXPECT_TRUE(entered);
  // Packet 51 was only queued from inside the callback; this pass delivers packet 50 alone.
  EXPECT_EQ(1u, sink.packets.size());
}

struct SentStream {
  std::vector<std::vector<uint8_t>> packets;  // as sent
  size_t header_length = 12;
};

// The VP8 fixture through the real RTP sender with RED/ULPFEC on.
SentStream SendVp8WithFec(int rate, FecMaskType type, int max_frames, uint16_t first_seq) {
  // A process-wide switch, set to true again after the last frame. Nothing in between may return
  // early, or later tests would run with it off.
  g_tv_fec = false;
  SimulatedClock clock(1000000);
  kovra_test::RecordingRtpTransport transport;
  RTPSender sender(1, false, &clock, &transport, nullptr, nullptr);
  EXPECT_EQ(0, sender.RegisterPayload("VP8", 100, 90000, 0, 0));
  EXPECT_EQ(0, sender.SetGenericFECStatus(true, kRedPt, kFecPt));
  const FecProtectionParams params = {rate, false, max_frames, type};
  EXPECT_EQ(0, sender.SetFecParameters(&params, &params));
  sender.SetSequenceNumber(first_seq);
  const auto frames = kovra_test::ReadIvfFrames(kovra_test::RtpFixture("v.ivf"));
  EXPECT_EQ(30u, frames.size());
  RTPVideoHeader header = {};
  header.codec = kRtpVideoVp8;
  header.codecHeader.VP8.InitRTPVideoHeaderVP8();
  // Steps of 6000 ticks at 90 kHz are about 66.7 ms, matched by capture times 66 ms apart. The
  // first frame is sent as the key frame.
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(0, sender.SendOutgoingData(i == 0 ? kVideoFrameKey : kVideoFrameDelta, 100,
                                         static_cast<uint32_t>(i * 6000), static_cast<int64_t>(i) * 66,
                                         frames[i].data(), static_cast<uint32_t>(frames[i].size()), nullptr, nullptr,
                                         &header, static_cast<uint32_t>(i), 0));
  }
  g_tv_fec = true;
  SentStream out;
  for (const auto& p : transport.packets) out.packets.push_back(p.bytes);
  out.header_length = sender.RTPHeaderLength();
  return out;
}

TEST(RedUlpfecStreamTest, FixtureRecoversOneLossPerGroup) {
  const struct {
    int rate;
    FecMaskType type;
    int max_frames;
    uint16_t first_seq;
  } cases[] = {
      {64, kFecMaskRandom, 1, 1000},  {128, kFecMaskBursty, 1, 65500}, {255, kFecMaskRandom, 1, 20},
      {255, kFecMaskBursty, 1, 300},  {100, kFecMaskRandom, 3, 65400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate) + " type " + std::to_string(c.type));
    const SentStream s = SendVp8WithFec(c.rate, c.type, c.max_frames, c.first_seq);
    ASSERT_FALSE(s.packets.empty());
    std::map<uint16_t, std::vector<uint8_t>> media;  // unwrapped, by sequence number
    // groups and group_fec run in parallel: entry g of one holds the media that entry g of the
    // other protects, so they must grow together.
    std::vector<std::vector<uint16_t>> groups(1);     // media of each FEC group
    std::vector<std::vector<std::vector<uint8_t>>> group_fec(1);
    uint16_t expected_seq = c.first_seq;
    size_t fec_count = 0;
    for (const auto& p : s.packets) {
      const RTPHeader h = Parse(p);
      // The numbering must have no gaps across media and FEC; expected_seq wraps at 16 bits just
      // as the stream does.
      EXPECT_EQ(expected_seq++, h.sequenceNumber);
      ASSERT_EQ(kRedPt, h.payloadType);
      const uint8_t block = p[s.header_length];
      EXPECT_EQ(0, block & 0x80);  // F clear
      if ((block & 0x7f) == kFecPt) {
        EXPECT_FALSE(h.markerBit);
        group_fec.back().emplace_back(p.begin() + s.header_length + 1, p.end());
        ++fec_count;
        continue;
      }
      EXPECT_EQ(100, block);
      // The first media packet after any FEC opens a new group, so media, media, FEC, media
      // becomes two groups. Frames without FEC between them stay together, as happens with
      // max_frames 3.
      if (!group_fec.back().empty()) {
        groups.emplace_back();
        group_fec.emplace_back();
      }
      media[h.sequenceNumber] = Unwrap(p, s.header_length);
      groups.back().push_back(h.sequenceNumber);
    }
    EXPECT_GT(fec_count, 0u);
    // Every FEC packet agrees with the independent checker.
    for (const auto& fecs : group_fec) {
      // Runs after the whole stream is sorted, because the checker looks up every covered packet
      // in the media map. It returns an empty string on a match, otherwise the field that differs.
      for (const auto& f : fecs) EXPECT_EQ("", kovra_test::CheckUlpfec(f, media));
    }
    // Drop the middle media packet of each protected group.
    std::set<uint16_t> dropped;
    for (size_t g = 0; g < groups.size(); ++g) {
      // The stream can end with a group still open, whose media has no FEC to recover it from.
      if (group_fec[g].empty() || groups[g].empty()) continue;
      if (getenv("KOVRA_DEBUG_FEC")) {
        printf("group %zu: media %u..%u, fec:", g, groups[g].front(), groups[g].back());
        for (const auto& f : group_fec[g]) {
          for (uint16_t s2 : kovra_test::UlpfecCovered(f)) printf(" %u", s2);
          printf(" |");
        }
        printf("\n");
      }
      // With 5 packets this picks index 2, and with 1 packet that packet itself.
      const uint16_t victim = groups[g][groups[g].size() / 2];
      bool covered = false;
      for (const auto& f : group_fec[g]) {
        // A mask need not name every media packet, so the victim is dropped only if some FEC
        // packet covers it. As the group loses nothing else, that FEC packet and the other media
        // it covers are enough to rebuild it.
        for (uint16_t s2 : kovra_test::UlpfecCovered(f)) covered |= s2 == victim;
      }
      if (covered) dropped.insert(victim);
    }
    // Keeps the test from passing on a stream where hardly anything was lost.
    EXPECT_GT(dropped.size(), 5u);
    RecordingSink sink;
    std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(1, &sink));
    for (const auto& p : s.packets) {
      const RTPHeader h = Parse(p);
      // FEC packets all get through; only the chosen media packets are withheld.
      if (dropped.count(h.sequenceNumber)) continue;
      ASSERT_EQ(0, receiver->AddReceivedRedPacket(h, p.data(), static_cast<int>(p.size()), kFecPt));
      ASSERT_EQ(0, receiver->ProcessReceivedFec());
    }
    std::map<uint16_t, std::vector<uint8_t>> delivered;
    for (const auto& p : sink.packets) {
      const uint16_t seq = RtpUtility::BufferToUWord16(&p[2]);
      // A packet both received and rebuilt must still reach the sink once. Filling the map alone
      // would hide a repeat.
      EXPECT_EQ(0u, delivered.count(seq)) << "delivered twice: " << seq;
      delivered[seq] = p;
    }
    // Equal sizes, together with the lookup of every sent packet below, rule out extra packets as
    // well as missing ones.
    EXPECT_EQ(media.size(), delivered.size());
    for (const auto& m : media) {
      auto it = delivered.find(m.first);
      ASSERT_NE(delivered.end(), it) << "missing " << m.first << (dropped.count(m.first) ? " (dropped)" : "");
      // Compares whole packets, so a rebuilt one must also match in marker, payload type,
      // timestamp and SSRC.
      EXPECT_EQ(m.second, it->second) << m.first;
    }
  }
}

}  // namespace
}  // namespace KovraRTC
