/*
 * Checks 16-bit PCM packing in both directions: the encoder returns a byte count, the decoders a
 * sample count. Known samples make a round trip, edge-case counts run against prefilled buffers,
 * and a generated tone is compared with sox's bytes. The tests share no state.
 */
#include "media/codecs/pcm16b/pcm16b.h"

#include <gtest/gtest.h>

#include "tests/media/codecs/codec_test_util.h"

namespace {

TEST(Pcm16bTest, EncodesBigEndianPairs) {
  const int16_t in[] = {0x1234, -2, 0, 32767, -32768};
  uint8_t out[10];
  ASSERT_EQ(10, KovraRtcPcm16b_Encode(in, 5, out));
  // High byte first: -2 is 0xFFFE in two's complement, so it becomes 0xFF, 0xFE.
  const uint8_t expected[] = {0x12, 0x34, 0xFF, 0xFE, 0, 0, 0x7F, 0xFF, 0x80, 0x00};
  for (int i = 0; i < 10; i++) EXPECT_EQ(expected[i], out[i]) << i;
  int16_t back[5];
  int16_t type = 0;
  ASSERT_EQ(5, KovraRtcPcm16b_DecodeW16(nullptr, out, 10, back, &type));
  EXPECT_EQ(1, type);
  for (int i = 0; i < 5; i++) EXPECT_EQ(in[i], back[i]);
  ASSERT_EQ(5, KovraRtcPcm16b_Decode(out, 10, back));
  EXPECT_EQ(-2, back[1]);
}

TEST(Pcm16bTest, CountEdgeCases) {
  struct Case {
    int16_t bytes;
    // An odd trailing byte is dropped, so 5 bytes give 2 samples and 1 byte gives none; negative
    // counts return -1.
    int16_t samples;
  } cases[] = {{0, 0}, {1, 0}, {5, 2}, {-1, -1}, {-32768, -1}};
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  for (const Case& c : cases) {
    // The 7s are a marker that shows whether the decoder wrote anything.
    int16_t out[3] = {7, 7, 7};
    int16_t type = 0;
    EXPECT_EQ(c.samples, KovraRtcPcm16b_DecodeW16(nullptr, data, c.bytes, out, &type))
        << c.bytes;
    EXPECT_EQ(1, type) << "speech type is set even when nothing is written";
    if (c.samples <= 0) {
      EXPECT_EQ(7, out[0]);
    }
  }
  uint8_t enc[4] = {9, 9, 9, 9};
  int16_t s[2] = {1, 2};
  EXPECT_EQ(0, KovraRtcPcm16b_Encode(s, 0, enc));
  EXPECT_EQ(9, enc[0]);
  EXPECT_EQ(-1, KovraRtcPcm16b_Encode(s, -1, enc));
  // 16384 samples need 32768 bytes, one more than int16_t holds. The refusal must precede any
  // copying, since s has only two samples.
  EXPECT_EQ(-1, KovraRtcPcm16b_Encode(s, 16384, enc)) << "byte count would pass 32767";
}

// The payload equals sox's big-endian signed 16-bit output of the same audio.
TEST(Pcm16bTest, PayloadMatchesSoxBigEndian) {
  if (!codec_test::HaveTool("sox")) GTEST_SKIP() << "sox missing";
  std::string dir = codec_test::MakeTempDir();
  // 0.2 s at 16000 Hz is 3200 samples, or 6400 bytes, well inside the int16_t limits.
  ASSERT_EQ(0, codec_test::Run("sox -n -r 16000 -c 1 -e signed -b 16 -L -t raw '" + dir +
                               "/in.raw' synth 0.2 sine 440 gain -3"));
  ASSERT_EQ(0, codec_test::Run("sox -r 16000 -c 1 -e signed -b 16 -L -t raw '" + dir +
                               "/in.raw' -e signed -b 16 -B -t raw '" + dir + "/be.raw'"));
  std::vector<int16_t> in = codec_test::ReadS16(dir + "/in.raw");
  std::vector<uint8_t> be = codec_test::ReadBytes(dir + "/be.raw");
  ASSERT_EQ(in.size() * 2, be.size());
  std::vector<uint8_t> ours(be.size());
  ASSERT_EQ(static_cast<int>(be.size()),
            KovraRtcPcm16b_Encode(in.data(), static_cast<int16_t>(in.size()), ours.data()));
  EXPECT_EQ(be, ours);
  codec_test::RemoveDir(dir);
}

}  // namespace
