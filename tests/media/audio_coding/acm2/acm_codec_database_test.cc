#include "media/audio_coding/acm2/acm_codec_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "media/audio_coding/acm2/acm_generic_codec.h"

namespace KovraRTC {
namespace acm2 {
namespace {

CodecInst Make(int pltype, const char* name, int freq, int pacsize, int channels, int rate) {
  CodecInst c;
  c.pltype = pltype;
  std::memset(c.plname, 0, sizeof(c.plname));
  std::strncpy(c.plname, name, sizeof(c.plname) - 1);
  c.plfreq = freq;
  c.pacsize = pacsize;
  c.channels = channels;
  c.rate = rate;
  return c;
}

TEST(ACMCodecDBTest, TwentyThreeRowsThatValidateThemselves) {
  const char* names[] = {"L16", "L16", "L16", "G722", "G722_2ch", "OPUS", "OPUSSWB", "OPUSFB",
                         "CN", "CN", "CN", "red", "SILK", "SILKWB", "RUVA", "QERD", "HELP",
                         "HELP", "HEAAC", "HEAAC_2ch", "HWAAC", "AACLC", "AACLC_2ch"};
  const int decoders[] = {8, 9, 10, 17, 18, 30, 32, 33, 25, 26, 27, 19,
                          36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46};
  for (int id = 0; id < 23; id++) {
    CodecInst c;
    ASSERT_EQ(0, ACMCodecDB::Codec(id, &c));
    EXPECT_STREQ(names[id], c.plname);
    EXPECT_EQ(decoders[id], ACMCodecDB::NetEQDecoders()[id]);
    int mirror = -1;
    EXPECT_EQ(id, ACMCodecDB::CodecNumber(c, &mirror)) << c.plname;
    EXPECT_EQ(id, mirror);
    EXPECT_FALSE(ACMCodecDB::OwnsDecoder(id));
  }
  CodecInst c;
  EXPECT_EQ(-1, ACMCodecDB::Codec(23, &c));
  EXPECT_EQ(-1, ACMCodecDB::Codec(-1, &c));
  EXPECT_EQ(-1, ACMCodecDB::CodecFreq(23));
  EXPECT_EQ(-1, ACMCodecDB::BasicCodingBlock(-1));
  EXPECT_EQ(160, ACMCodecDB::BasicCodingBlock(8));
  EXPECT_EQ(640, ACMCodecDB::BasicCodingBlock(10));
  EXPECT_EQ(0, ACMCodecDB::BasicCodingBlock(3));
}

TEST(ACMCodecDBTest, CodecNumberEdgeCases) {
  struct Case {
    CodecInst codec;
    int expected;
  } cases[] = {
      {Make(120, "OPUS", 16000, 320, 2, 16000), 5},    // channel test relaxed for "opus"
      {Make(121, "OPUSSWB", 32000, 640, 2, 25000), -10},
      {Make(120, "opus", 16000, 320, 1, 32000), -10},  // rate must match a row first
      {Make(120, "opus", 16000, 320, 1, 16000), 5},
      {Make(120, "OPUS", 16000, 320, 1, -1), -50},
      {Make(84, "HELP", 8000, 160, 1, -1), -50},
      {Make(9, "G722", 16000, 320, 1, -1), -50},
      {Make(13, "CN", 8000, 160, 1, -1), 8},            // CN and red pass any rate
      {Make(127, "red", -1, 0, 1, -1), 11},
      {Make(84, "HELP", 8000, 160, 1, 3000), -10},
      {Make(84, "HELP", 8000, 160, 1, 2000), 16},
      {Make(87, "HELP", 8000, 160, 1, 4000), 17},
      {Make(128, "CN", 8000, 160, 1, 0), -30},
      {Make(-1, "CN", 8000, 160, 1, 0), -30},
      {Make(107, "L16", 8000, 400, 1, 128000), -40},
      {Make(107, "L16", 8000, 240, 1, 128000), 0},
      {Make(107, "L16", 8000, 0, 1, 128000), -40},
      {Make(119, "g722_2CH", 16000, 320, 2, 64000), 4},
      {Make(1, "PCMU", 8000, 160, 1, 64000), -10},
      {Make(9, "G722", 32000, 320, 1, 64000), -10},
  };
  for (const Case& c : cases) {
    int mirror = -7;
    int got = ACMCodecDB::CodecNumber(c.codec, &mirror);
    EXPECT_EQ(c.expected, got) << c.codec.plname << " " << c.codec.plfreq << " "
                               << c.codec.channels << " " << c.codec.rate;
    if (got < 0 && got != -50) {
      EXPECT_EQ(-7, mirror) << "mirror untouched on failure";
    }
  }
  EXPECT_EQ(16, ACMCodecDB::CodecId("HELP", 8000, 1, -1)) << "first HELP row with rate -1";
}

TEST(ACMCodecDBTest, FactoryPicksRowByNameAndFrequencyOrRate) {
  struct Case {
    CodecInst codec;
    int row;  // -1: no encoder
  } cases[] = {
      {Make(107, "L16", 8000, 80, 1, 128000), 0},   {Make(108, "l16", 16000, 160, 1, 256000), 1},
      {Make(109, "L16", 32000, 320, 1, 512000), 2}, {Make(0, "L16", 48000, 480, 1, 0), -1},
      {Make(9, "G722", 16000, 320, 1, 64000), 3},   {Make(119, "G722_2ch", 16000, 320, 2, 64000), 4},
      {Make(120, "opus", 16000, 320, 1, 16000), 5}, {Make(121, "OPUSSWB", 32000, 640, 1, 0), 6},
      {Make(122, "OpusFB", 48000, 960, 1, 0), 7},   {Make(120, "opus", 8000, 160, 1, 0), -1},
      {Make(13, "CN", 8000, 160, 1, 0), 8},         {Make(98, "CN", 16000, 320, 1, 0), 9},
      {Make(99, "CN", 32000, 640, 1, 0), 10},       {Make(99, "CN", 48000, 960, 1, 0), -1},
      {Make(127, "red", 8000, 0, 1, 0), 11},        {Make(86, "SILK", 8000, 160, 1, 8000), 12},
      {Make(83, "SILKWB", 16000, 320, 1, 16000), 13},
      {Make(82, "RUVA", 16000, 320, 1, 9600), 14},  {Make(85, "qerd", 32000, 640, 1, 18000), 15},
      {Make(84, "HELP", 8000, 160, 1, 2000), 16},
      {Make(87, "HELP", 8000, 160, 1, 4000), 17},
      {Make(79, "HEAAC", 32000, 1920, 1, 0), 18},   {Make(78, "HEAAC_2ch", 48000, 1920, 2, 0), 19},
      {Make(77, "HWAAC", 32000, 960, 1, 0), 20},    {Make(75, "AACLC", 48000, 960, 1, 0), 21},
      {Make(74, "AACLC_2ch", 48000, 960, 2, 0), 22}, {Make(0, "PCMU", 8000, 160, 1, 0), -1},
      {Make(0, "telephone-event", 8000, 160, 1, 0), -1},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ACMGenericCodec> codec(ACMCodecDB::CreateCodecInstance(c.codec));
    if (c.row < 0) {
      EXPECT_EQ(nullptr, codec) << c.codec.plname;
    } else {
      ASSERT_NE(nullptr, codec) << c.codec.plname;
      EXPECT_EQ(c.row, codec->CodecId()) << c.codec.plname;
    }
  }
}

}  // namespace
}  // namespace acm2
}  // namespace KovraRTC
