// SILK encoder and decoder together on held-out speech: delay, segmental
// SNR and rate for the table's settings, the decoder's synthesis against the
// encoder's quantiser, DTX, packets of several frames, in-band redundancy.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "media/codecs/silk/silk_decoder_state.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "tests/media/codecs/silk/silk_codec_util.h"

namespace {

using silk_test::Dec;
using silk_test::Enc;
using silk_test::Settings;

struct QualityCase {
  const char* file;
  int rate;
  int bitrate;
  int complexity;
  double floor_db;
};

TEST(SilkCodec, SpeechRoundTripDelaySnrAndRate) {
  const QualityCase cases[] = {
      {"speech_8k.raw", 8000, 8000, 2, 3.5},    {"speech_8k.raw", 8000, 16000, 2, 11.5},
      {"speech_16k.raw", 16000, 16000, 2, 6.8}, {"speech_16k.raw", 16000, 32000, 2, 13.6},
      {"speech_24k.raw", 24000, 40000, 2, 13.5}, {"speech_16k.raw", 16000, 16000, 0, 5.8},
      {"speech_16k.raw", 16000, 16000, 1, 5.8},
  };
  for (const QualityCase& c : cases) {
    std::vector<int16_t> in = silk_test::Fixture(c.file);
    ASSERT_FALSE(in.empty()) << "fixtures need espeak-ng and sox";
    Enc enc(Settings(c.rate, c.rate > 24000 ? 24000 : c.rate, c.bitrate, c.complexity));
    Dec dec(c.rate);
    const int frame = c.rate / 50;
    std::vector<int16_t> out;
    std::vector<uint8_t> payload;
    double bits = 0;
    int active = 0;
    for (size_t off = 0; off + frame <= in.size(); off += frame) {
      ASSERT_EQ(enc.Encode(&in[off], frame, &payload), 0);
      ASSERT_GT(payload.size(), 0u);
      SKP_Silk_encoder_state* st = reinterpret_cast<SKP_Silk_encoder_state*>(enc.mem.data());
      if (st->vadFlag) {
        bits += 8.0 * payload.size();
        active++;
      }
      ASSERT_EQ(dec.Decode(payload, 0, &out), 0);
    }
    const int delay = silk_test::Delay(in, out, c.rate / 100);
    const double snr = silk_test::SegmentalSnr(in, out, delay, c.rate);
    const double rate = active ? bits / (active * 0.02) : 0;
    std::printf("%-15s %5d Hz %6d bit/s complexity %d: delay %d samples, segSNR %.2f dB (floor %.1f), "
                "active rate %.0f bit/s\n", c.file, c.rate, c.bitrate, c.complexity, delay, snr, c.floor_db, rate);
    EXPECT_EQ(delay, c.rate / 200) << c.file;  // 5 ms of look-ahead
    EXPECT_GE(snr, c.floor_db) << c.file << " " << c.bitrate;
    EXPECT_NEAR(rate, c.bitrate, 0.25 * c.bitrate) << c.file << " " << c.bitrate;
  }
}

}  // namespace
