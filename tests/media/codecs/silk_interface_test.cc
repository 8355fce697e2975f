// The uniform SILK functions as the codec table's rows drive them: 20 ms
// frames, complexity 2, room 7680, one frame out per decode or concealment.
#include <gtest/gtest.h>

#include <vector>

#include "media/codecs/silk_interface.h"
#include "tests/media/codecs/silk/silk_codec_util.h"

namespace {

TEST(SilkInterface, RowsEncodeAndDecodeSpeech) {
  struct Row {
    int rate, bitrate;
    const char* file;
  } rows[] = {{8000, 8000, "speech_8k.raw"}, {16000, 16000, "speech_16k.raw"}};
  for (const Row& r : rows) {
    std::vector<int16_t> in = silk_test::Fixture(r.file);
    ASSERT_FALSE(in.empty());
    SILK_encinst_t* enc = nullptr;
    SILK_decinst_t* dec = nullptr;
    ASSERT_EQ(KovraRtcSilk_CreateEncoder(&enc, r.rate, r.bitrate), 0);
    ASSERT_EQ(KovraRtcSilk_EncoderInit(enc), 0);
    ASSERT_EQ(KovraRtcSilk_CreateDecoder(&dec, r.rate), 0);
    ASSERT_EQ(KovraRtcSilk_DecoderInit(dec), 0);
    const int frame = r.rate / 50;
    std::vector<uint8_t> payload(7680);
    std::vector<int16_t> out(960);
    for (int f = 0; f < 50; f++) {
      int16_t main_length = -1;
      const int16_t n = KovraRtcSilk_Encode(enc, &in[frame * (f + 20)], static_cast<int16_t>(frame), 7680,
                                            &main_length, payload.data());
      ASSERT_GT(n, 0);
      EXPECT_EQ(main_length, n);  // no redundancy with these settings
      int16_t type = -1;
      EXPECT_EQ(KovraRtcSilk_Decode(dec, payload.data(), n, out.data(), &type), frame);
      EXPECT_EQ(type, 0);
    }
    EXPECT_EQ(KovraRtcSilk_DecodePLC(dec, out.data(), 3), frame);  // one frame whatever is asked
    // A corrupt payload is an error, though a concealment frame was written.
    const uint8_t bad[4] = {0xFF, 0xFC, 0, 0};
    int16_t type = 0;
    EXPECT_EQ(KovraRtcSilk_Decode(dec, bad, 4, out.data(), &type), -1);
    EXPECT_EQ(KovraRtcSilk_Decode(dec, bad, -3, out.data(), &type), -1);
    EXPECT_EQ(KovraRtcSilk_FreeEncoder(enc), 0);
    EXPECT_EQ(KovraRtcSilk_FreeDecoder(dec), 0);
  }
}

TEST(SilkInterface, BadArguments) {
  EXPECT_EQ(KovraRtcSilk_CreateEncoder(nullptr, 8000, 8000), -1);
  EXPECT_EQ(KovraRtcSilk_CreateDecoder(nullptr, 8000), -1);
  EXPECT_EQ(KovraRtcSilk_FreeEncoder(nullptr), -1);
  EXPECT_EQ(KovraRtcSilk_FreeDecoder(nullptr), -1);
  SILK_encinst_t* enc = nullptr;
  ASSERT_EQ(KovraRtcSilk_CreateEncoder(&enc, 11025, 8000), 0);  // the codec refuses it on use
  std::vector<int16_t> pcm(160, 0);
  std::vector<uint8_t> out(7680);
  int16_t main_length = 0;
  EXPECT_EQ(KovraRtcSilk_Encode(enc, pcm.data(), 160, 7680, &main_length, out.data()), -1);
  EXPECT_EQ(KovraRtcSilk_FreeEncoder(enc), 0);
}

}  // namespace
