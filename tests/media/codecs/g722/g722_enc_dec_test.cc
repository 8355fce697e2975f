// The G.722 codec core against the ITU-T test vectors: the encoder's codes
// and the decoder's output at 64, 56 and 48 kbit/s, bit for bit; the packed
// octets and the 8 kHz mode.
#include <gtest/gtest.h>

#include <algorithm>

#include "media/codecs/g722/g722_enc_dec.h"
#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

namespace {

const std::string kG722Vectors =
    std::string(KOVRA_SHARED_DATA_DIR) + "/itu/g722/vectors/";

std::vector<int16_t> ReadVector(const std::string& name) {
  return codec_test::ReadS16(kG722Vectors + name);
}

TEST(G722Test, EncoderReproducesItuCodes) {
  std::vector<int16_t> in = ReadVector("inpsp.bin");
  std::vector<int16_t> cod = ReadVector("codspw.cod");
  ASSERT_FALSE(in.empty()) << "ITU test data missing in " << kG722Vectors;
  g722_encode_state* s = KovraRtc_g722_encode_init(nullptr, 64000, 0);
  ASSERT_NE(nullptr, s);
  std::vector<uint8_t> out(in.size() / 2);
  // In 10 ms pieces, as the codec is called.
  size_t produced = 0;
  for (size_t off = 0; off < in.size(); off += 160) {
    int n = static_cast<int>(std::min<size_t>(160, in.size() - off));
    produced += KovraRtc_g722_encode(s, out.data() + produced, in.data() + off, n);
  }
  KovraRtc_g722_encode_release(s);
  ASSERT_EQ(cod.size(), produced);
  std::vector<int16_t> ours(out.begin(), out.end());
  std::vector<int16_t> ref(cod.size());
  for (size_t i = 0; i < cod.size(); i++) ref[i] = cod[i] & 0xFF;
  EXPECT_EQ(-1, codec_test::FirstDifference(ref, ours));
}

TEST(G722Test, DecoderReproducesItuOutputInEveryMode) {
  std::vector<int16_t> cod = ReadVector("codspw.cod");
  ASSERT_FALSE(cod.empty());
  struct Mode {
    int rate;
    int drop_bits;  // low bits of the octet not carried at this rate
    const char* file;
  } modes[] = {{64000, 0, "outsp1.bin"}, {56000, 1, "outsp2.bin"}, {48000, 2, "outsp3.bin"}};
  for (const Mode& m : modes) {
    std::vector<int16_t> ref = ReadVector(m.file);
    g722_decode_state* s = KovraRtc_g722_decode_init(nullptr, m.rate, 0);
    ASSERT_NE(nullptr, s);
    std::vector<uint8_t> codes(cod.size());
    for (size_t i = 0; i < cod.size(); i++) codes[i] = (cod[i] & 0xFF) >> m.drop_bits;
    std::vector<int16_t> out(codes.size() * 2);
    int n = KovraRtc_g722_decode(s, out.data(), codes.data(), static_cast<int>(codes.size()));
    KovraRtc_g722_decode_release(s);
    out.resize(n);
    EXPECT_EQ(-1, codec_test::FirstDifference(ref, out)) << m.file;
  }
}

TEST(G722Test, PackedAndNarrowbandModes) {
  // Packed at 48 kbit/s: two 6-bit codes make one byte and leave 4 bits.
  g722_encode_state* s = KovraRtc_g722_encode_init(nullptr, 48000, G722_PACKED);
  int16_t pcm[8] = {100, 200, -300, 400, 500, -600, 700, 800};
  uint8_t out[8];
  EXPECT_EQ(1, KovraRtc_g722_encode(s, out, pcm, 4));
  EXPECT_EQ(4, s->out_bits);
  KovraRtc_g722_encode_init(s, 48000, G722_PACKED);
  EXPECT_EQ(3, KovraRtc_g722_encode(s, out, pcm, 8));
  // Packed is void at 64 kbit/s.
  KovraRtc_g722_encode_init(s, 64000, G722_PACKED);
  EXPECT_EQ(4, KovraRtc_g722_encode(s, out, pcm, 8));
  // 8 kHz: one byte per sample with both upper bits set.
  KovraRtc_g722_encode_init(s, 64000, G722_SAMPLE_RATE_8000);
  ASSERT_EQ(8, KovraRtc_g722_encode(s, out, pcm, 8));
  for (int i = 0; i < 8; i++) EXPECT_EQ(0xC0, out[i] & 0xC0);
  KovraRtc_g722_encode_release(s);
  g722_decode_state* d = KovraRtc_g722_decode_init(nullptr, 64000, G722_SAMPLE_RATE_8000);
  int16_t dec[8];
  EXPECT_EQ(8, KovraRtc_g722_decode(d, dec, out, 8));
  KovraRtc_g722_decode_release(d);
}

}  // namespace
