// Private packets and their Reed-Solomon parity, checked against an
// independent decoder (rs_reference.py, python3 + numpy).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/video_transport/private_fec/fec_encoder.h"
#include "media/video_transport/private_fec/private_packet.h"
#include "media/video_transport/private_fec/reed_solomon.h"
#include "tests/support/test_paths.h"

namespace KovraRTC {
namespace {

using Packet = std::vector<uint8_t>;

std::string ReferenceScript() {
  return std::string(KOVRA_SOURCE_DIR) + "/tests/media/video_transport/private_fec/rs_reference.py";
}

// Standard error is folded into the returned text, so a script's error message shows up wherever
// the output is compared. A non-zero exit fails the test but does not stop it.
std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(f), 0) << cmd;
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each record is a two-byte big-endian length followed by the packet bytes, so a 771-byte packet
// starts with 03 03. The packets sit back to back in the order given, which lets a case present
// them out of index order.
void WritePackets(const std::string& path, const std::vector<const Packet*>& packets) {
  std::ofstream out(path, std::ios::binary);
  for (const Packet* p : packets) {
    const uint8_t len[2] = {static_cast<uint8_t>(p->size() >> 8), static_cast<uint8_t>(p->size())};
    out.write(reinterpret_cast<const char*>(len), 2);
    out.write(reinterpret_cast<const char*>(p->data()), static_cast<std::streamsize>(p->size()));
  }
}

// Queues cases for one run of the reference decoder.
class ReferenceBatch {
 public:
  ReferenceBatch() {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal. The result is copied into dir_ before the array goes out of scope.
    char tmpl[] = "/tmp/kovra_rs_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  // The directory goes away with the batch, so every output has to be read while the batch is
  // still alive.
  ~ReferenceBatch() { RunCommand("rm -rf '" + dir_ + "'"); }

  // Returns the output path the reference will write.
  std::string Add(const std::string& mode, const std::vector<const Packet*>& packets) {
    const std::string base = dir_ + "/case" + std::to_string(count_++);
    WritePackets(base + ".in", packets);
    // One line per case: mode, input path, output path. The counter in the base name keeps cases
    // from overwriting each other.
    list_ << mode << ' ' << base << ".in " << base << ".out\n";
    return base + ".out";
  }
  void Run() {
    const std::string list = dir_ + "/list.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // list before the Python process opens it.
    std::ofstream(list) << list_.str();
    RunCommand("/usr/bin/python3 '" + ReferenceScript() + "' batch '" + list + "'");
  }

 private:
  std::string dir_;
  std::stringstream list_;
  int count_ = 0;
};

// The k data packets come first in packets, then total - k parity packets. All share one length,
// size, which includes the header. A refused frame leaves the three numbers at 0 and packets
// empty.
struct EncodedFrame {
  std::vector<Packet> packets;
  int k = 0;
  int size = 0;
  int total = 0;
};

// The default first sequence number lies six below the 16-bit limit, so a frame of seven or more
// packets wraps: 65530 to 65535, then 0.
EncodedFrame EncodeFrame(const std::vector<uint8_t>& frame, int level, uint32_t frame_number = 7,
                         uint32_t first_sequence = 65530) {
  std::vector<uint8_t> block(static_cast<size_t>(kMaxPrivatePackets) * kPrivatePacketBufferSize);
  uint8_t* bufs[kMaxPrivatePackets];
  for (int i = 0; i < kMaxPrivatePackets; ++i) bufs[i] = block.data() + i * kPrivatePacketBufferSize;
  EncodedFrame e;
  FEC_RTP_encode_a_frame(frame.data(), static_cast<int>(frame.size()), frame_number,
                         kPrivateMaxPacketSize, level, bufs, 0x11223344, 90000, first_sequence,
                         &e.total, &e.size, &e.k);
  for (int i = 0; i < e.total; ++i) e.packets.emplace_back(bufs[i], bufs[i] + e.size);
  return e;
}

// The output of mt19937 is fixed by the C++ standard, so a seed gives the same frame on every
// platform.
std::vector<uint8_t> TestFrame(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> f(n);
  for (auto& b : f) b = static_cast<uint8_t>(rng());
  return f;
}

// Our one-call rebuild; empty when refused.
std::vector<uint8_t> OurDecode(const std::vector<const Packet*>& received, int size,
                               bool all_data) {
  // The pointers borrow from the caller's packets, which must outlive the decode call. They keep
  // the arrival order; the decoder has to take each packet's place from its header.
  std::vector<const uint8_t*> ptrs;
  for (const Packet* p : received) ptrs.push_back(p->data());
  std::vector<uint8_t> rows_block(255 * 1500);
  uint8_t* rows[255];
  for (int i = 0; i < 255; ++i) rows[i] = rows_block.data() + i * 1500;
  std::vector<uint8_t> out(512 * 1024);
  int len = 0;
  if (FEC_decode_a_frame(ptrs.data(), static_cast<int>(ptrs.size()), rows, size, all_data,
                         out.data(), &len, 0) != 0)
    return {};
  // The length covers whole data packets, zero padding included, so callers compare with Padded()
  // and not with the bare frame.
  out.resize(static_cast<size_t>(len));
  return out;
}

// The data packets together carry k * (size - header) bytes, and the tail beyond the frame is
// zero. For 3000 bytes in four 771-byte packets that is 4 * 751 = 3004, so four zeros are
// appended.
std::vector<uint8_t> Padded(const std::vector<uint8_t>& frame, const EncodedFrame& e) {
  std::vector<uint8_t> p(frame);
  p.resize(static_cast<size_t>(e.k) * (e.size - kPrivateHeaderSize), 0);
  return p;
}

TEST(ReedSolomonTest, FieldTablesFollowThePrimitivePolynomial) {
  Init_RS();
  EXPECT_EQ(Alpha_to[0], 1);
  EXPECT_EQ(Alpha_to[7], 0x80);
  // Doubling 0x80 gives 0x100, which overflows the byte; reducing by the polynomial 0x11D leaves
  // 0x1D.
  EXPECT_EQ(Alpha_to[8], 0x1D);
  // Zero is no power of alpha, so it has no logarithm. Exponent 255 stands for it in both tables,
  // and the loop below covers the 255 non-zero elements.
  EXPECT_EQ(Alpha_to[255], 0);
  EXPECT_EQ(Index_of[0], 255);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(Index_of[Alpha_to[i]], i);
}

TEST(ReedSolomonTest, GeneratorMatchesReference) {
  for (int m : {1, 2, 3, 13, 28, 51, 127}) {
    ASSERT_EQ(gen_poly(m), 0);
    std::string ours;
    // Gg holds logarithms, lowest degree first, so each coefficient goes through Alpha_to before
    // it is compared with the reference's plain field values.
    for (int j = 0; j <= m; ++j) ours += (j ? " " : "") + std::to_string(Alpha_to[Gg[j]]);
    const std::string ref =
        RunCommand("/usr/bin/python3 '" + ReferenceScript() + "' gen " + std::to_string(m));
    EXPECT_EQ(ours + "\n", ref) << "m=" << m;
  }
  gen_poly(2);
  // With roots alpha = 2 and alpha^2 = 4, the product (x + 2)(x + 4) is x^2 + 6x + 8, since
  // addition is XOR.
  EXPECT_EQ(Alpha_to[Gg[0]], 8);
  EXPECT_EQ(Alpha_to[Gg[1]], 6);
  EXPECT_EQ(Alpha_to[Gg[2]], 1);
  EXPECT_EQ(gen_poly(0), -1);
  EXPECT_EQ(gen_poly(255), -1);
}

TEST(ReedSolomonTest, ColumnEncoderMatchesShiftRegister) {
  // The frame encoder's row-wise parity equals encode_rs column by column.
  const std::vector<uint8_t> frame = TestFrame(5000, 3);
  EncodedFrame e = EncodeFrame(frame, 2);
  ASSERT_GT(e.total, e.k);
  const int m = e.total - e.k;
  // encode_rs is given only the parity count, so the generator for m has to be set up first.
  init_rs(m);
  // Every byte offset behind the header is its own codeword across the packets. A step of 97
  // samples columns over the whole packet length.
  for (int b = kPrivateHeaderSize; b < e.size; b += 97) {
    // The code is shortened: the k data bytes sit at the front and the unused message positions
    // count as zeros.
    uint8_t msg[255] = {0};
    for (int i = 0; i < e.k; ++i) msg[i] = e.packets[i][b];
    uint8_t parity[255];
    ASSERT_EQ(encode_rs(msg, parity, m), 0);
    for (int j = 0; j < m; ++j) EXPECT_EQ(parity[j], e.packets[e.k + j][b]) << b << "/" << j;
  }
}

TEST(ReedSolomonTest, ErasureDecoderLimits) {
  Init_RS();
  init_rs(4);
  uint8_t msg[255] = {0};
  // These ten values are 1, 38, 75 and so on, none of them zero modulo 256, so zeroing a data
  // position further down really damages the word.
  for (int i = 0; i < 10; ++i) msg[i] = static_cast<uint8_t>(i * 37 + 1);
  uint8_t parity[4];
  encode_rs(msg, parity, 4);
  uint8_t word[255] = {0};
  for (int i = 0; i < 10; ++i) word[i] = msg[i];
  // A full word has 255 symbols, and with four parity symbols the message fills positions 0 to 250
  // and parity 251 to 254.
  for (int j = 0; j < 4; ++j) word[251 + j] = parity[j];
  uint8_t clean[255];
  std::memcpy(clean, word, 255);
  EXPECT_EQ(eras_dec_rs(word, nullptr, 0, 4), 0);

  // Two errors with no erasure information are found and corrected.
  word[3] ^= 0x55;
  word[252] ^= 0x11;
  EXPECT_EQ(eras_dec_rs(word, nullptr, 0, 4), 2);
  EXPECT_EQ(0, std::memcmp(word, clean, 255));

  // Four erasures are the most four parity symbols can fill.
  const int eras4[] = {0, 2, 5, 253};
  for (int e : eras4) word[e] = 0;
  EXPECT_EQ(eras_dec_rs(word, eras4, 4, 4), 4);
  EXPECT_EQ(0, std::memcmp(word, clean, 255));

  // Five erasures are refused and the word is left alone.
  const int eras5[] = {0, 1, 2, 5, 253};
  for (int e : eras5) word[e] = 0;
  uint8_t before[255];
  std::memcpy(before, word, 255);
  EXPECT_EQ(eras_dec_rs(word, eras5, 5, 4), -1);
  EXPECT_EQ(0, std::memcmp(word, before, 255));
}

// With one parity packet the generator is x + 2, so a single data byte's parity is that byte times
// 2: 'A' 0x41 gives 0x82 and 'G' 0x47 gives 0x8E. The seven bytes grow to eight because the
// payload has room for at least one padding byte.
TEST(PrivatePacketTest, SevenBytesAtLevelOneParityIsByteTimesAlpha) {
  const std::string text = "ABCDEFG";
  EncodedFrame e = EncodeFrame(std::vector<uint8_t>(text.begin(), text.end()), 1);
  ASSERT_EQ(e.total, 2);
  ASSERT_EQ(e.k, 1);
  EXPECT_EQ(e.size, 8 + kPrivateHeaderSize);
  const Packet& parity = e.packets[1];
  EXPECT_EQ(parity[20], 0x82);
  EXPECT_EQ(parity[26], 0x8E);
  EXPECT_EQ(parity[27], 0x00);  // the padding byte
  for (int b = 0; b < 8; ++b) EXPECT_EQ(parity[20 + b], gf_mul(e.packets[0][20 + b], 2));
}

TEST(PrivatePacketTest, HeaderLayoutOfAThreeThousandByteFrame) {
  const std::vector<uint8_t> frame = TestFrame(3000, 1);
  EncodedFrame e = EncodeFrame(frame, 4, 0xA1B2C3D4, 65534);
  ASSERT_EQ(e.total, 5);
  EXPECT_EQ(e.k, 4);
  // The frame plus one padding byte is 3001 bytes; split over four packets that rounds up to 751,
  // and the 20-byte header makes 771.
  EXPECT_EQ(e.size, 771);
  for (int i = 0; i < 5; ++i) {
    const Packet& p = e.packets[i];
    EXPECT_EQ(p[0], 0x80);
    // The top bit is the RTP marker, set on the first packet of the frame only; the low seven bits
    // are payload type 36 (0x24).
    EXPECT_EQ(p[1], i == 0 ? 0xA4 : 0x24);
    // The sequence numbers run 65534, 65535, 0, 1, 2.
    EXPECT_EQ((p[2] << 8) | p[3], (65534 + i) & 0xFFFF);
    EXPECT_EQ(p[4], 0x00);
    EXPECT_EQ(p[5], 0x01);
    EXPECT_EQ(p[6], 0x5F);
    EXPECT_EQ(p[7], 0x90);  // 90000
    EXPECT_EQ(p[8], 0x11);
    EXPECT_EQ(p[11], 0x44);
    EXPECT_EQ(p[12], 0xA1);
    EXPECT_EQ(p[15], 0xD4);
    EXPECT_EQ(p[16], 4);
    EXPECT_EQ(p[17], 1);
    EXPECT_EQ(p[18], i);
    EXPECT_EQ(p[19], 0);
  }
  // The reader gives the fields back.
  uint32_t frn = 0, ts = 0, ssrc = 0;
  int k = 0, m = 0, index = 0, marker = 0, pt = 0;
  uint16_t seq = 0;
  ASSERT_EQ(FEC_RTP_get_info(e.packets[0].data(), e.size, &frn, &k, &m, &index, &ts, &seq, &ssrc,
                             &marker, &pt),
            0);
  EXPECT_EQ(frn, 0xA1B2C3D4u);
  EXPECT_EQ(ts, 90000u);
  EXPECT_EQ(ssrc, 0x11223344u);
  EXPECT_EQ(seq, 65534);
  EXPECT_EQ(marker, 1);
  EXPECT_EQ(pt, 36);
  EXPECT_EQ(k, 4);
  EXPECT_EQ(m, 1);
}

TEST(PrivatePacketTest, ReaderRefusesShortAndNullPackets) {
  // These odd starting values show that a refused packet leaves the outputs untouched.
  uint32_t frn = 12345;
  int k = -7;
  const uint8_t header[21] = {0x80, 0xA4, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 9, 1, 0, 0, 0, 0};
  // A bare 20-byte header has no payload and is refused too; 21 bytes is the shortest packet
  // accepted below. That call also shows that null may be passed for unwanted outputs.
  for (int len : {0, 1, 19, 20}) {
    EXPECT_EQ(FEC_RTP_get_info(header, len, &frn, &k, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              -1);
    EXPECT_EQ(frn, 12345u);
    EXPECT_EQ(k, -7);
  }
  EXPECT_EQ(FEC_RTP_get_info(nullptr, 100, &frn, &k, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            -1);
  EXPECT_EQ(FEC_RTP_get_info(header, 21, &frn, &k, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            0);
  EXPECT_EQ(frn, 9u);
  EXPECT_EQ(k, 1);
}

TEST(PrivatePacketTest, HeaderValidity) {
  // In order: more parity than data, two totals of 256, an index one past the last packet, the
  // last parity packet, a lone data packet, the full 255 packets with the highest index, and no
  // data at all.
  struct Case {
    int k, m, index;
    bool valid;
  } cases[] = {{10, 11, 0, false}, {128, 128, 0, false}, {200, 56, 0, false}, {4, 1, 5, false},
               {4, 1, 4, true},    {1, 0, 0, true},      {204, 51, 254, true}, {0, 0, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(FEC_header_is_valid(c.k, c.m, c.index), c.valid) << c.k << "/" << c.m << "/" << c.index;
}

TEST(PrivatePacketTest, RefusedFrames) {
  // 256 packets' worth, an empty frame and an undefined level.
  for (auto [size, level] : {std::pair<size_t, int>{348000, 0}, {348000, 9}, {0, 4}, {100, 10},
                             {100, -1}}) {
    EncodedFrame e = EncodeFrame(TestFrame(size, 2), level);
    EXPECT_EQ(e.total, 0) << size;
    EXPECT_EQ(e.size, 0);
    EXPECT_EQ(e.k, 0);
  }
  uint8_t buf[64];
  // The array has a single entry, so a count of 256 must be refused before the entries are used.
  uint8_t* one[1] = {buf};
  EXPECT_EQ(FEC_get_data_packets(buf, 10, 256, one), -1);
  EXPECT_EQ(FEC_get_data_packets(buf, 10, 0, one), -1);
}

struct FrameCase {
  size_t size;
  int level;
  int k;      // -1: any
  int m;      // -1: any
  int length; // -1: any
};

// Every frame size of interest at every level: the shape where it is fixed,
// the checks in every column, and rebuilds by both decoders.
TEST(PrivatePacketTest, AnyKOfNRebuildTheFrame) {
  // A full packet takes 1363 frame bytes, plus one byte of padding and the 20-byte header: 1384 in
  // all. The two large sizes spill a few bytes over 240 and 203 packets and so need 241 and 204.
  const size_t kP = 1363;
  std::vector<FrameCase> cases;
  const size_t sizes[] = {1, kP, 3000, 240 * kP + 5, 203 * kP + 77};
  for (size_t s : sizes)
    for (int level = 0; level <= 9; ++level) cases.push_back({s, level, -1, -1, -1});
  // Fixed shapes.
  auto fix = [&](size_t s, int level, int k, int m, int length) {
    for (auto& c : cases) {
      if (c.size == s && c.level == level) c = {s, level, k, m, length};
    }
  };
  fix(kP, 0, 1, 0, 1384);
  fix(3000, 1, 3, 3, 1021);
  // Three data packets would do, but level 4 wants four per parity packet, so k is rounded up to
  // 4.
  fix(3000, 4, 4, 1, 771);
  // In groups of 20, 241 data packets need 13 parity packets, and 13 * 21 = 273 exceeds 255, so
  // the frame goes out without parity.
  fix(240 * kP + 5, 9, 241, 0, -1);
  // 204 + 51 is exactly 255, the largest total allowed.
  fix(203 * kP + 77, 4, 204, 51, -1);
  fix(1, 0, 1, 0, 22);

  ReferenceBatch batch;
  struct Pending {
    std::string path;
    std::vector<uint8_t> expect;  // empty: unrepairable
    std::string what;
  };
  std::vector<Pending> pending;
  std::vector<std::string> checks;
  std::vector<EncodedFrame> keep;
  keep.reserve(cases.size());
  std::mt19937 rng(1234);
  for (const FrameCase& c : cases) {
    const std::vector<uint8_t> frame = TestFrame(c.size, static_cast<uint32_t>(c.size + c.level));
    keep.push_back(EncodeFrame(frame, c.level));
    const EncodedFrame& e = keep.back();
    const std::string what = std::to_string(c.size) + "@" + std::to_string(c.level);
    ASSERT_GT(e.total, 0) << what;
    const int m = e.total - e.k;
    if (c.k >= 0) {
      EXPECT_EQ(e.k, c.k) << what;
    }
    if (c.m >= 0) {
      EXPECT_EQ(m, c.m) << what;
    }
    if (c.length >= 0) {
      EXPECT_EQ(e.size, c.length) << what;
    }
    EXPECT_LE(e.total, 255);
    EXPECT_LE(m, e.k);
    EXPECT_LE(e.size, kPrivatePacketBufferSize);
    // The capacity must exceed the frame by at least the one padding byte.
    EXPECT_GE(static_cast<size_t>(e.k) * (e.size - 20), c.size + 1);
    if (m > 0) {
      // D data packets per parity packet at the asked level or a higher one.
      bool ratio = false;
      // A level whose parity would push the total past 255 can give way to a higher, sparser one.
      // 204 packets at one parity each would make 408, for example, so any ratio from the asked
      // level up is accepted.
      for (int level = c.level; level <= 9; ++level)
        ratio |= (e.k == Data_number[level] * m);
      EXPECT_TRUE(ratio) << what;
    } else {
      // Even 20 data packets per parity packet would not fit.
      EXPECT_TRUE(c.level == 0 || e.k == 255 || 21 * ((e.k + 19) / 20) > 255) << what;
    }

    std::vector<const Packet*> all;
    for (const Packet& p : e.packets) all.push_back(&p);
    checks.push_back(batch.Add("check", all));
    const std::vector<uint8_t> padded = Padded(frame, e);
    EXPECT_EQ(OurDecode(all, e.size, m == 0), padded) << what;

    std::vector<std::pair<std::string, std::vector<int>>> losses;
    if (m > 0) {
      // Losing all parity leaves plain data, while losing the first m data packets makes every
      // parity packet necessary. That pattern always exists because m never exceeds k.
      std::vector<int> parity, leading, seeded;
      for (int j = 0; j < m; ++j) parity.push_back(e.k + j);
      for (int j = 0; j < m; ++j) leading.push_back(j);
      std::vector<int> order(e.total);
      for (int i = 0; i < e.total; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), rng);
      // Between 1 and m packets, so the seeded loss is always repairable.
      const int drop = 1 + static_cast<int>(rng() % m);
      seeded.assign(order.begin(), order.begin() + drop);
      std::vector<int> too_many(order.begin(), order.begin() + m + 1);
      losses = {{"parity", parity}, {"leading", leading}, {"seeded", seeded}, {"m+1", too_many}};
    }
    for (auto& [name, lost] : losses) {
      std::vector<bool> gone(e.total, false);
      for (int i : lost) gone[i] = true;
      std::vector<const Packet*> received;
      // Arrival order is not index order.
      for (int i = e.total - 1; i >= 0; --i)
        if (!gone[i]) received.push_back(&e.packets[i]);
      // With one data and one parity packet, the m+1 pattern drops both, and the decoders must
      // refuse an empty set.
      const bool repairable = static_cast<int>(lost.size()) <= m;
      const std::vector<uint8_t> ours = OurDecode(received, e.size, false);
      if (repairable) {
        EXPECT_EQ(ours, padded) << what << " " << name;
      } else {
        EXPECT_TRUE(ours.empty()) << what << " " << name;
      }
      // An empty expectation can safely mean unrepairable, since a padded frame is never empty.
      pending.push_back({batch.Add("decode", received), repairable ? padded : std::vector<uint8_t>{},
                         what + " " + name});
    }
  }
  // The outputs exist only after this call, so every case is queued first and the results are read
  // below.
  batch.Run();
  for (const std::string& path : checks) EXPECT_EQ(ReadFile(path), "ok") << path;
  for (const Pending& p : pending) {
    const std::string got = ReadFile(p.path);
    if (p.expect.empty()) {
      EXPECT_EQ(got, "unrepairable") << p.what;
    } else {
      // Comparing inside EXPECT_TRUE keeps hundreds of kilobytes of binary data out of a failure
      // message.
      EXPECT_TRUE(got == std::string(p.expect.begin(), p.expect.end())) << p.what;
    }
  }
}

TEST(FecEncoderTest, SequenceAdvancesAndSsrcAvoidsAllOnes) {
  FecEncoder enc(0xFFFFFFFF, 65534);
  EXPECT_EQ(enc.ssrc(), 0xFFFFFFFEu);
  const std::vector<uint8_t> frame = TestFrame(3000, 5);
  int k = 0;
  EXPECT_EQ(enc.Encode(frame.data(), 3000, 1000, &k, 1, 4), 5);
  EXPECT_EQ(k, 4);
  // The encoder's counter runs on past 16 bits, 65534 + 5 = 65539; only the packet header carries
  // the low 16 bits.
  EXPECT_EQ(enc.next_sequence(), 65539u);
  uint8_t pkt[kPrivatePacketBufferSize];
  EXPECT_EQ(enc.GetPacket(pkt, 4), 771);
  EXPECT_EQ((pkt[2] << 8) | pkt[3], 2);  // 65538 on the wire
  EXPECT_EQ(enc.GetPacket(pkt, 5), -1);
  EXPECT_EQ(enc.Encode(frame.data(), 3000, 4000, &k, 2, 0), 3);
  EXPECT_EQ(enc.next_sequence(), 65542u);
  EXPECT_EQ(enc.GetPacket(pkt, 0), 1021);
  EXPECT_EQ((pkt[2] << 8) | pkt[3], 3);
  // A refused frame sends nothing and keeps the numbering.
  std::vector<uint8_t> huge(348000, 1);
  EXPECT_EQ(enc.Encode(huge.data(), 348000, 7000, &k, 3, 4), 0);
  EXPECT_EQ(enc.next_sequence(), 65542u);
  // The refused frame also replaces the previous one: its packets can no longer be fetched.
  EXPECT_EQ(enc.GetPacket(pkt, 0), -1);
}

TEST(PrivatePacketTest, MuxAndDemux) {
  const uint8_t audio[3] = {1, 2, 3};
  const uint8_t video[4] = {9, 8, 7, 6};
  uint8_t out[16];
  int out_len = 0;
  ASSERT_EQ(Mux_Audio_and_Video(audio, 3, video, 4, out, &out_len), 0);
  EXPECT_EQ(out_len, 9);
  // A two-byte big-endian audio length comes first, then audio, then video. The video length is
  // not stored but follows from the total: 9 - 2 - 3 = 4.
  const uint8_t expect[9] = {0, 3, 1, 2, 3, 9, 8, 7, 6};
  EXPECT_EQ(0, std::memcmp(out, expect, 9));
  uint8_t a[8], v[8];
  int al = 0, vl = 0;
  ASSERT_EQ(Demux_Audio_and_Video(out, 9, a, &al, v, &vl), 0);
  EXPECT_EQ(al, 3);
  EXPECT_EQ(vl, 4);
  EXPECT_EQ(0, std::memcmp(v, video, 4));
  // An audio length that runs past the input is refused.
  const uint8_t bad[4] = {0, 9, 1, 2};
  EXPECT_EQ(Demux_Audio_and_Video(bad, 4, a, &al, v, &vl), -1);
  // One byte cannot even hold the length field.
  EXPECT_EQ(Demux_Audio_and_Video(bad, 1, a, &al, v, &vl), -1);
  // 70000 does not fit in the 16-bit length field. The array has three bytes, so the refusal has
  // to come before any copying.
  EXPECT_EQ(Mux_Audio_and_Video(audio, 70000, video, 4, out, &out_len), -1);
}

}  // namespace
}  // namespace KovraRTC
