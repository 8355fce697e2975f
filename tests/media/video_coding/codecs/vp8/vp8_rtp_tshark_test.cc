// Real VP8 frames from our encoder, packed into RTP by our VP8 packetizer
// (key and delta frames, tiny static frames, sizes just at and just over the
// points where one more packet is needed), lifted into a pcap with
// text2pcap and read by tshark's VP8 dissector. Every packet is also parsed
// here by the payload format's own rules, independently of the packetizer:
// descriptor bits, the start bit on the first packet only, the whole
// uncompressed header in the first packet, and the frame rebuilt byte for
// byte. tshark calls malformed only what that parse accepts as valid, and
// only in the one shape its dissector mishandles (below).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_transport/rtp_rtcp/format/rtp_format_vp8.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

namespace KovraRTC {
namespace {

constexpr char kTshark[] = "/usr/bin/tshark";
constexpr char kText2pcap[] = "/usr/bin/text2pcap";
constexpr int kPayloadType = 100;

struct Vp8Frame {
  std::vector<uint8_t> data;
  bool key;
};

// The frame tag (RFC 6386, 9.1): key frames carry 10 bytes of uncompressed
// header, inter frames 3; then the first partition of the announced size.
bool KeyFrameTag(const std::vector<uint8_t>& f) { return (f[0] & 1) == 0; }
int HeaderBytes(const std::vector<uint8_t>& f) { return KeyFrameTag(f) ? 10 : 3; }
int FirstPartitionBytes(const std::vector<uint8_t>& f) {
  const uint32_t tag = f[0] | (f[1] << 8) | (f[2] << 16);
  return static_cast<int>((tag >> 5) & 0x7FFFF);
}

// Moving pictures with detail (testsrc2 from ffmpeg), then a still one.
std::vector<Vp8Frame> EncodeFrames(int w, int h, int kbps, int moving, int still) {
  SimulatedClock clock(1000000000000LL);
  VP8EncoderImpl encoder(&clock);
  VideoCodec codec = vp8test::Vp8Settings(w, h, kbps, kbps, 15);
  EXPECT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  vp8test::EncodedRecorder out;
  encoder.RegisterEncodeCompleteCallback(&out);
  vp8test::FramePipe pipe("-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                              ":rate=15",
                          w, h, moving);
  std::vector<uint8_t> picture, last;
  I420VideoFrame frame;
  int i = 0;
  for (; i < moving + still; ++i) {
    if (i < moving) {
      if (!pipe.Next(&picture)) break;
      last = picture;
    }
    vp8test::ToFrame(last, w, h, static_cast<uint32_t>(i * 6000), &frame);
    std::vector<VideoFrameType> types(1, i % 20 == 10 ? kKeyFrame : kDeltaFrame);
    EXPECT_EQ(0, encoder.Encode(frame, nullptr, &types)) << i;
    clock.AdvanceTimeMilliseconds(66);
  }
  std::vector<Vp8Frame> frames;
  for (const vp8test::EncodedFrame& f : out.frames)
    if (f.stream == 0 && !f.data.empty()) frames.push_back({f.data, f.type == kKeyFrame});
  return frames;
}

// Descriptor variants as senders use them.
RTPVideoHeaderVP8 Descriptor(int variant, int picture) {
  RTPVideoHeaderVP8 h;
  h.InitRTPVideoHeaderVP8();
  if (variant >= 1) h.pictureId = static_cast<int16_t>(picture & 0x7FFF);
  if (variant >= 2) {
    h.tl0PicIdx = static_cast<int16_t>(picture & 0xFF);
    h.temporalIdx = static_cast<uint8_t>(picture & 1);
    h.layerSync = (picture & 2) != 0;
    h.keyIdx = picture & 0x1F;
  }
  return h;
}

struct Packet {
  std::vector<uint8_t> rtp;  // header (with the rotation element) + payload
  size_t frame;              // index into the frames
  bool first;                // first packet of its frame
};

// One RTP packet: version 2, the one-byte header extension with the
// rotation element at id 4, as the engine sends in standard RTP.
std::vector<uint8_t> Rtp(uint16_t seq, uint32_t ts, bool marker, const uint8_t* payload, int length) {
  const uint8_t header[20] = {0x90, static_cast<uint8_t>((marker ? 0x80 : 0) | kPayloadType),
                              static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
                              0x12, 0x34, 0x56, 0x78,
                              0xBE, 0xDE, 0x00, 0x01, 0x40, 0x01, 0x00, 0x00};
  std::vector<uint8_t> p(sizeof(header) + static_cast<size_t>(length));
  std::memcpy(p.data(), header, sizeof(header));
  if (length > 0) std::memcpy(p.data() + sizeof(header), payload, static_cast<size_t>(length));
  return p;
}
constexpr size_t kRtpHeaderBytes = 20;

// The payload descriptor by RFC 7741, 4.2: its length, or -1 when a
// reserved bit is set or it runs past the packet.
int ParseDescriptor(const uint8_t* p, int length, bool* start, int* pid) {
  if (length < 1) return -1;
  if (p[0] & 0x48) return -1;  // the two R bits
  *start = (p[0] & 0x10) != 0;
  *pid = p[0] & 0x07;
  int n = 1;
  if (p[0] & 0x80) {
    if (length < 2) return -1;
    const uint8_t x = p[1];
    if (x & 0x0F) return -1;  // RSV
    n = 2;
    if (x & 0x80) {
      if (length < n + 1) return -1;
      n += (p[n] & 0x80) ? 2 : 1;
    }
    if (x & 0x40) ++n;
    if (x & 0x30) ++n;
    if (n > length) return -1;
  }
  return n;
}

struct TsharkRow {
  bool malformed;
  bool vp8;
};

std::vector<TsharkRow> Dissect(const std::vector<Packet>& packets, const std::string& dir) {
  const std::string text = dir + "/vp8.txt", pcap = dir + "/vp8.pcap";
  {
    std::ofstream out(text);
    char line[24];
    for (const Packet& p : packets) {
      for (size_t offset = 0; offset < p.rtp.size(); offset += 16) {
        snprintf(line, sizeof(line), "%06x", static_cast<unsigned>(offset));
        out << line;
        for (size_t i = offset; i < p.rtp.size() && i < offset + 16; ++i) {
          snprintf(line, sizeof(line), " %02x", p.rtp[i]);
          out << line;
        }
        out << "\n";
      }
      out << "\n";
    }
  }
  const std::string make = std::string(kText2pcap) + " -q -u 5004,5004 '" + text + "' '" + pcap + "'";
  EXPECT_EQ(0, std::system(make.c_str()));
  const std::string read = std::string(kTshark) + " -r '" + pcap +
                           "' -d udp.port==5004,rtp -o rtp.heuristic_rtp:FALSE -o "
                           "vp8.dynamic.payload.type:100 -T fields -E separator=/t -e frame.number "
                           "-e _ws.malformed -e frame.protocols 2>/dev/null";
  std::vector<TsharkRow> rows;
  FILE* pipe = popen(read.c_str(), "r");
  if (pipe == nullptr) return rows;
  char buf[1024];
  while (fgets(buf, sizeof(buf), pipe) != nullptr) {
    std::vector<std::string> f;
    std::istringstream cols(buf);
    std::string col;
    while (std::getline(cols, col, '\t')) f.push_back(col);
    f.resize(3);
    rows.push_back({!f[1].empty(), f[2].find(":vp8") != std::string::npos});
  }
  pclose(pipe);
  return rows;
}

class Vp8RtpTsharkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kTshark, X_OK) != 0 || access(kText2pcap, X_OK) != 0)
      GTEST_SKIP() << "tshark or text2pcap missing";
    saved_ = g_tv_fec.load();
    g_tv_fec = false;  // standard RTP
    dir_ = vp8test::TempDir();
  }
  void TearDown() override {
    g_tv_fec = saved_;
    if (!dir_.empty()) vp8test::RemoveDir(dir_);
  }
  bool saved_ = true;
  std::string dir_;
};

// The maximum payload lengths one frame is packed with: the usual ones,
// those that put the frame exactly at, and one byte over, k full packets,
// and any that make the packetizer's equal fragments end the first packet
// exactly where the first partition ends.
std::vector<int> MaxPayloadLengths(const std::vector<uint8_t>& frame, int descriptorBytes) {
  const int frameBytes = static_cast<int>(frame.size());
  std::vector<int> out = {1100, 1200 - 20};
  const int boundary = HeaderBytes(frame) + FirstPartitionBytes(frame);
  for (int n = 2; n <= 12; ++n) {
    // n fragments for a capacity C with frameBytes / C + 1 == n; the first
    // is (2 x frameBytes + n) / (2n) bytes.
    const int capacity = frameBytes / (n - 1) - (frameBytes % (n - 1) == 0 ? 1 : 0);
    if (capacity < 16 || frameBytes / capacity + 1 != n) continue;
    if ((2 * frameBytes + n) / (2 * n) == boundary && capacity + descriptorBytes <= 1400)
      out.push_back(capacity + descriptorBytes);
  }
  for (int k = 1; k <= 4; ++k) {
    const int atSplit = (frameBytes + k - 1) / k + descriptorBytes;     // k packets, full
    const int overSplit = (frameBytes - 1) / k + descriptorBytes;       // one byte over k
    for (int len : {atSplit, overSplit, atSplit + 1})
      if (len - descriptorBytes >= 16 && len <= 1400) out.push_back(len);
  }
  return out;
}

TEST_F(Vp8RtpTsharkTest, OurPacketsAreValidAndTsharkOnlyStumblesOnItsKnownShape) {
  std::vector<Vp8Frame> frames = EncodeFrames(640, 360, 1500, 30, 4);
  const std::vector<Vp8Frame> small = EncodeFrames(320, 180, 250, 10, 30);
  frames.insert(frames.end(), small.begin(), small.end());
  ASSERT_GE(frames.size(), 50u);
  int keys = 0, tiny = 0, big = 0;
  for (const Vp8Frame& f : frames) {
    ASSERT_GE(f.data.size(), 3u);
    EXPECT_EQ(f.key, KeyFrameTag(f.data));
    keys += f.key ? 1 : 0;
    tiny += f.data.size() < 256 ? 1 : 0;
    big += f.data.size() > 2400 ? 1 : 0;
  }
  EXPECT_GE(keys, 4);
  EXPECT_GE(tiny, 1);
  EXPECT_GE(big, 4);

  std::vector<Packet> packets;
  std::vector<std::pair<size_t, int>> packings;  // frame, max payload length
  uint16_t seq = 1;
  int picture = 120;  // crosses the 7-bit / 15-bit picture id boundary
  for (size_t fi = 0; fi < frames.size(); ++fi) {
    const Vp8Frame& f = frames[fi];
    for (int variant = 0; variant < 3; ++variant) {
      const RTPVideoHeaderVP8 hdr = Descriptor(variant, picture);
      RtpFormatVp8 probe(f.data.data(), static_cast<uint32_t>(f.data.size()), hdr, 1200);
      for (int maxLen : MaxPayloadLengths(f.data, probe.PayloadDescriptorLength())) {
        RtpFormatVp8 packer(f.data.data(), static_cast<uint32_t>(f.data.size()), hdr, maxLen);
        const uint32_t ts = static_cast<uint32_t>(packings.size() * 3000);
        std::vector<uint8_t> rebuilt;
        bool last = false;
        bool first = true;
        while (!last) {
          uint8_t buffer[1500];
          int bytes = 0, left = 0;
          ASSERT_EQ(0, packer.NextPacket(buffer, &bytes, &last, &left)) << fi << " " << maxLen;
          ASSERT_LE(bytes, maxLen);
          // The payload format's own rules, packet by packet.
          bool start = false;
          int pid = -1;
          const int d = ParseDescriptor(buffer, bytes, &start, &pid);
          ASSERT_GT(d, 0) << fi << " " << maxLen;
          EXPECT_EQ(0, pid);
          EXPECT_EQ(first, start) << fi << " " << maxLen;
          EXPECT_GT(bytes - d, 0) << "an empty fragment";
          if (first) {
            EXPECT_GE(bytes - d, HeaderBytes(f.data)) << "uncompressed header split";
          }
          rebuilt.insert(rebuilt.end(), buffer + d, buffer + bytes);
          packets.push_back({Rtp(seq++, ts, last, buffer, bytes), fi, first});
          first = false;
        }
        EXPECT_EQ(rebuilt, f.data) << fi << " " << maxLen;
        packings.emplace_back(fi, maxLen);
      }
      ++picture;
    }
  }
  ASSERT_GT(packets.size(), 1000u);

  const std::vector<TsharkRow> rows = Dissect(packets, dir_);
  ASSERT_EQ(rows.size(), packets.size());
  int unexplained = 0, knownShape = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_TRUE(rows[i].vp8) << "packet " << i << " not read as VP8";
    if (!rows[i].malformed) continue;
    // The dissector's one false alarm: a first packet that ends exactly
    // where the first partition ends.
    const Packet& p = packets[i];
    const std::vector<uint8_t>& f = frames[p.frame].data;
    bool start = false;
    int pid = 0;
    const int d = ParseDescriptor(p.rtp.data() + kRtpHeaderBytes,
                                  static_cast<int>(p.rtp.size() - kRtpHeaderBytes), &start, &pid);
    const int carried = static_cast<int>(p.rtp.size() - kRtpHeaderBytes) - d;
    if (p.first && carried == HeaderBytes(f) + FirstPartitionBytes(f)) {
      ++knownShape;
    } else {
      ++unexplained;
      ADD_FAILURE() << "tshark calls packet " << i << " malformed: frame " << p.frame << " ("
                    << f.size() << " bytes, " << (KeyFrameTag(f) ? "key" : "delta")
                    << "), first " << p.first << ", " << carried << " frame bytes";
    }
  }
  EXPECT_EQ(0, unexplained);
  std::printf("[ info ] %zu packets of %zu packings, %d malformed by tshark in its known shape\n",
              packets.size(), packings.size(), knownShape);
}

// tshark's VP8 dissector refuses a valid payload: a frame split exactly at
// the end of its first partition. RFC 7741 lets a packetizer split the
// frame at any byte (4.1; the S bit and the PID tell where partitions
// start), and only asks that the uncompressed header (3 or 10 bytes) be in
// the first packet (4.3). The same frame split one byte later is accepted.
TEST_F(Vp8RtpTsharkTest, TsharkCallsAValidSplitAtTheFirstPartitionsEndMalformed) {
  const std::vector<Vp8Frame> frames = EncodeFrames(320, 180, 400, 3, 0);
  ASSERT_GE(frames.size(), 2u);
  std::vector<Packet> packets;
  uint16_t seq = 1;
  std::vector<bool> expectMalformed;
  for (size_t fi = 0; fi < 2; ++fi) {
    const std::vector<uint8_t>& f = frames[fi].data;
    const int boundary = HeaderBytes(f) + FirstPartitionBytes(f);
    ASSERT_LT(boundary + 1, static_cast<int>(f.size()));
    for (int split : {boundary, boundary + 1}) {
      const uint8_t first[] = {0x10};  // S, PID 0
      const uint8_t later[] = {0x00};
      std::vector<uint8_t> a(first, first + 1), b(later, later + 1);
      a.insert(a.end(), f.begin(), f.begin() + split);
      b.insert(b.end(), f.begin() + split, f.end());
      const uint32_t ts = static_cast<uint32_t>(packets.size() * 3000);
      packets.push_back({Rtp(seq++, ts, false, a.data(), static_cast<int>(a.size())), fi, true});
      packets.push_back({Rtp(seq++, ts, true, b.data(), static_cast<int>(b.size())), fi, false});
      expectMalformed.push_back(split == boundary);
      expectMalformed.push_back(false);
    }
  }
  const std::vector<TsharkRow> rows = Dissect(packets, dir_);
  ASSERT_EQ(rows.size(), packets.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(rows[i].vp8) << i;
    EXPECT_EQ(expectMalformed[i], rows[i].malformed) << "packet " << i;
  }
}

}  // namespace
}  // namespace KovraRTC
