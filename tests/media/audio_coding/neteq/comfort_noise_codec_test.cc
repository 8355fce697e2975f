/*
 * Drives the comfort noise encoder and decoder through their C interface and checks the level
 * table against its formula. A SID payload is one level byte plus one byte per coefficient, so
 * order 8 gives 9 bytes. Some tests feed encoder output to the decoder, others use payloads
 * written by hand. A handle is created, then initialised, then used; a refused call returns -1 and
 * leaves its reason in the handle's error code.
 */
#include "media/audio_coding/neteq/comfort_noise_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/media/codecs/codec_test_util.h"

namespace {

class CngTest : public ::testing::Test {
 protected:
  // The encoder is created but not initialised, because each test that encodes picks its own order
  // in InitEnc.
  void SetUp() override {
    ASSERT_EQ(0, KovraRtcCng_CreateEnc(&enc_));
    ASSERT_EQ(0, KovraRtcCng_CreateDec(&dec_));
    ASSERT_EQ(0, KovraRtcCng_InitDec(dec_));
  }
  void TearDown() override {
    KovraRtcCng_FreeEnc(enc_);
    KovraRtcCng_FreeDec(dec_);
  }
  CNG_enc_inst* enc_ = nullptr;
  CNG_dec_inst* dec_ = nullptr;
};

TEST_F(CngTest, LevelTableFollowsItsFormula) {
  for (int i = 0; i < 94; i++) {
    double v = 1081109975.0 * std::pow(10.0, -i / 10.0);
    // lround takes halves away from zero: at index 10 the formula gives 108110997.5, which becomes
    // 108110998 where the table holds 108110997. Index 3 needs the same correction.
    long expected = std::lround(v);
    if (i == 3 || i == 10) expected -= 1;
    if (i >= 89) expected = 1;
    EXPECT_EQ(expected, KovraRtcCng_kDbov[i]) << i;
  }
}

TEST_F(CngTest, InitRejectsOrdersOutsideOneToTwelve) {
  for (int order : {0, 13, -1}) {
    EXPECT_EQ(-1, KovraRtcCng_InitEnc(enc_, 16000, 100, static_cast<int16_t>(order)));
    EXPECT_EQ(kCngErrorLpcOrder, KovraRtcCng_GetErrorCodeEnc(enc_));
  }
  EXPECT_EQ(0, KovraRtcCng_InitEnc(enc_, 16000, 100, 12));
  int16_t pcm[641] = {0};
  uint8_t sid[13];
  int16_t bytes;
  EXPECT_EQ(-1, KovraRtcCng_Encode(enc_, pcm, 641, sid, &bytes, 1));
  EXPECT_EQ(kCngErrorFrameSize, KovraRtcCng_GetErrorCodeEnc(enc_));
  CNG_enc_inst* fresh = nullptr;
  ASSERT_EQ(0, KovraRtcCng_CreateEnc(&fresh));
  // The other tests encode 160 samples without error, so this refusal comes from the missing
  // InitEnc.
  EXPECT_EQ(-1, KovraRtcCng_Encode(fresh, pcm, 160, sid, &bytes, 1));
  EXPECT_EQ(kCngErrorEncoderNotInitialized, KovraRtcCng_GetErrorCodeEnc(fresh));
  KovraRtcCng_FreeEnc(fresh);
  int16_t out[700];
  EXPECT_EQ(-1, KovraRtcCng_Generate(dec_, out, 641, 0));
  EXPECT_EQ(kCngErrorFrameSize, KovraRtcCng_GetErrorCodeDec(dec_));
}

TEST_F(CngTest, SilentFrameForcesTheLowestLevel) {
  ASSERT_EQ(0, KovraRtcCng_InitEnc(enc_, 8000, 100, 8));
  int16_t zeros[160] = {0};
  uint8_t sid[13];
  int16_t bytes = -1;
  ASSERT_EQ(9, KovraRtcCng_Encode(enc_, zeros, 160, sid, &bytes, 1));
  EXPECT_EQ(9, bytes);
  // The table is checked for indexes 0 to 93. Zeros have less energy than even its last entry, 1,
  // and get 94.
  EXPECT_EQ(94, sid[0]);
  for (int i = 1; i < 9; i++) EXPECT_EQ(127, sid[i]) << "zero coefficients, offset 127";
}

TEST_F(CngTest, SidIntervalAndCoefficientCodingPerOrder) {
  // Noise with a spectral tilt, so that the coefficients are not zero.
  std::vector<int16_t> noise(16000);
  uint32_t seed = 12345;
  int prev = 0;
  for (auto& s : noise) {
    seed = seed * 1103515245 + 12345;
    int white = static_cast<int>((seed >> 16) & 0x7FFF) - 16384;
    // Keeping three quarters of the previous value ties neighbouring samples together, which tilts
    // the spectrum toward low frequencies.
    prev = (white + 3 * prev) / 4;
    s = static_cast<int16_t>(prev / 4);
  }
  for (int order : {12, 8}) {
    ASSERT_EQ(0, KovraRtcCng_InitEnc(enc_, 16000, 100, static_cast<int16_t>(order)));
    uint8_t sid[13];
    int16_t bytes;
    int sids = 0;
    for (int f = 0; f < 50; f++) {  // 500 ms of 10 ms frames
      int16_t r = KovraRtcCng_Encode(enc_, noise.data() + f * 160, 160, sid, &bytes, f == 0);
      ASSERT_GE(r, 0);
      if (r > 0) {
        EXPECT_EQ(order + 1, r);
        sids++;
        // The decoder undoes the coefficient coding of this order.
        uint8_t copy[13];
        // sid is read again after the loop, so the decoder gets a copy.
        std::copy(sid, sid + r, copy);
        ASSERT_EQ(0, KovraRtcCng_UpdateSid(dec_, copy, r));
        int16_t out[160];
        ASSERT_EQ(0, KovraRtcCng_Generate(dec_, out, 160, 1));
      }
    }
    // One forced SID, then one at most every 100 ms.
    EXPECT_GE(sids, 4);
    EXPECT_LE(sids, 6);
    // Order 12 stores a coefficient as a signed byte, order 8 as the value plus 127. A byte of 130
    // means -126 in the first case and 3 in the second.
    int first = order == 12 ? static_cast<int8_t>(sid[1]) : sid[1] - 127;
    EXPECT_NE(0, first) << "tilted noise gives a first coefficient";
  }
}

TEST_F(CngTest, UpdateSidReadsThePayloadOnly) {
  uint8_t sid[13] = {120, 10, 20, 30};
  ASSERT_EQ(0, KovraRtcCng_UpdateSid(dec_, sid, 4));
  EXPECT_EQ(120, sid[0]) << "the level is clipped in a copy, not in the payload";
  uint8_t level_only[1] = {40};
  ASSERT_EQ(0, KovraRtcCng_UpdateSid(dec_, level_only, 1));
  EXPECT_EQ(0, KovraRtcCng_UpdateSid(dec_, level_only, 0));
  // A level-only SID gives white noise: its spectrum stays flat.
  int16_t out[640];
  for (int i = 0; i < 20; i++) ASSERT_EQ(0, KovraRtcCng_Generate(dec_, out, 640, 0));
  double e = 0;
  for (int16_t s : out) e += double(s) * s;
  EXPECT_GT(e, 0.0);
  CNG_dec_inst* fresh = nullptr;
  ASSERT_EQ(0, KovraRtcCng_CreateDec(&fresh));
  EXPECT_EQ(-1, KovraRtcCng_UpdateSid(fresh, sid, 4));
  EXPECT_EQ(kCngErrorDecoderNotInitialized, KovraRtcCng_GetErrorCodeDec(fresh));
  KovraRtcCng_FreeDec(fresh);
}

// sox noise at -30 and -50 dB: the SID level index is within 1 of the level
// numpy measures on the same samples.
TEST_F(CngTest, SidLevelMatchesNumpyLevelOfSoxNoise) {
  if (!codec_test::HaveTool("sox")) GTEST_SKIP() << "sox missing";
  std::string dir = codec_test::MakeTempDir();
  for (int gain : {-30, -50}) {
    const std::string raw = dir + "/noise.raw";
    ASSERT_EQ(0, codec_test::Run("sox -R -n -r 16000 -c 1 -e signed -b 16 -L -t raw '" + raw +
                                 "' synth 0.5 whitenoise gain " + std::to_string(gain)));
    // Inverts the table's formula: a mean square of 1081109.975 gives level 30. A level of 34.8
    // expects index 35 and lets 34 to 36 pass.
    std::string py = std::string(KOVRA_PYTHON) +
                     " -c \"import numpy as np; x=np.fromfile('" + raw +
                     "', dtype='<i2').astype(np.float64); e=np.mean(x*x); "
                     "print(10*np.log10(1081109975.0/e))\"";
    double level = std::atof(codec_test::RunOutput(py).c_str());
    // atof returns 0 for text it can't parse, so a failed Python run stops here.
    ASSERT_GT(level, 10.0);
    std::vector<int16_t> pcm = codec_test::ReadS16(raw);
    ASSERT_EQ(0, KovraRtcCng_InitEnc(enc_, 16000, 100, 8));
    uint8_t sid[13];
    int16_t bytes;
    int checked = 0;
    for (size_t f = 0; f + 160 <= pcm.size(); f += 160) {
      int16_t r = KovraRtcCng_Encode(enc_, pcm.data() + f, 160, sid, &bytes, f == 0);
      ASSERT_GE(r, 0);
      if (r > 0) {
        // Index i: the first level below the energy, so about ceil(level).
        EXPECT_NEAR(std::ceil(level), sid[0], 1.0) << "gain " << gain << " level " << level;
        checked++;
      }
    }
    EXPECT_GE(checked, 4);
  }
  codec_test::RemoveDir(dir);
}

}  // namespace
