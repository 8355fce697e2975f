// Round trips of real speech (festival's slt voice at 32 kHz, espeak-ng
// through sox) and a tone above the coded band, through the uniform
// functions at every rate: delay, segmental SNR and band limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "media/codecs/g7221c/g7221c_interface.h"
#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

namespace {

// Samples in one 20 ms frame at 32 kHz, which is also the delay expected of the codec.
constexpr int kG7221cQualityFrame = 640;

// The fixtures, made once per test program by the committed script.
const std::string& Fixtures() {
  // The static initialiser runs the script on the first call only. A failure is kept as an empty
  // string, so later tests fail at their own check without running it again.
  static const std::string dir = [] {
    std::string d = codec_test::MakeTempDir();
    if (d.empty()) return d;
    if (codec_test::Run(std::string("sh ") + KOVRA_SOURCE_DIR +
                        "/tests/fixtures/audio/make_g7221c_fixtures.sh '" + d + "'") != 0)
      return std::string();
    return d;
  }();
  return dir;
}

// Codes and decodes in 10 ms blocks. The codec delay is left in the output, and input that does
// not fill a whole frame produces none. A failed setup gives an empty vector, so callers check the
// size.
std::vector<int16_t> RoundTrip(const std::vector<int16_t>& in, int rate) {
  G7221CEncInst* enc = nullptr;
  G7221CDecInst* dec = nullptr;
  std::vector<int16_t> out;
  if (KovraRtcG7221C_CreateEncoder(&enc) != 0 || KovraRtcG7221C_EncoderInit(enc, rate) != 0 ||
      KovraRtcG7221C_CreateDecoder(&dec) != 0 || KovraRtcG7221C_DecoderInit(dec, rate) != rate / 800)
    return out;
  std::vector<int16_t> words(60), pcm(kG7221cQualityFrame);
  for (size_t off = 0; off + 320 <= in.size(); off += 320) {
    int n = KovraRtcG7221C_Encode(enc, in.data() + off, 320, words.data());
    // n is in bytes and the decoder wants words. A frame that fails to decode adds nothing, which
    // shows up as a short output.
    if (n > 0 && KovraRtcG7221C_Decode(dec, words.data(), static_cast<int16_t>(n / 2), pcm.data()) == kG7221cQualityFrame)
      out.insert(out.end(), pcm.begin(), pcm.end());
  }
  KovraRtcG7221C_FreeEncoder(enc);
  KovraRtcG7221C_FreeDecoder(dec);
  return out;
}

// The lag (output behind input) of the largest normalised cross-correlation.
long DelayByCrossCorrelation(const std::vector<int16_t>& in, const std::vector<int16_t>& out,
                             long max_lag) {
  long best_lag = 0;
  // Below the lowest possible correlation of -1, so lag 0 is always taken as the first candidate.
  double best = -2;
  size_t n = std::min(in.size(), out.size());
  for (long lag = 0; lag <= max_lag; lag++) {
    double ab = 0, aa = 0, bb = 0;
    // Both energies are summed over the same overlapping samples as the product, so a longer lag,
    // which has fewer samples, is not penalised for it.
    for (size_t i = 0; i + lag < n; i++) {
      double a = in[i], b = out[i + lag];
      ab += a * b;
      aa += a * a;
      bb += b * b;
    }
    double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
    // The strict comparison keeps the smallest lag when two are equal.
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }
  return best_lag;
}

// Mean SNR over 20 ms segments, skipping segments of the input quieter than
// -50 dBFS, each clamped to -10..35 dB.
double SegmentalSnrDb(const std::vector<int16_t>& in, const std::vector<int16_t>& out, long delay) {
  const size_t seg = 640;
  // Mean square at the threshold: 32768 squared times 10^-5 is about 10737, an RMS of about 104.
  const double floor_energy = std::pow(10.0, -50.0 / 10.0) * 32768.0 * 32768.0;
  double sum = 0;
  int count = 0;
  for (size_t start = 0; start + seg + delay <= out.size() && start + seg <= in.size(); start += seg) {
    double sig = 0, err = 0;
    for (size_t i = start; i < start + seg; i++) {
      double r = in[i], t = out[i + delay];
      sig += r * r;
      err += (r - t) * (r - t);
    }
    if (sig / seg < floor_energy) continue;
    // The small term avoids division by zero when a segment matches exactly. The huge ratio is
    // then clamped to 35.
    double snr = 10 * std::log10(sig / (err + 1e-9));
    sum += std::min(35.0, std::max(-10.0, snr));
    count++;
  }
  // With no segment loud enough, -100 is returned, which lies below the floors used here and fails
  // the test.
  return count > 0 ? sum / count : -100;
}

// Mean power in dB relative to one sample unit. The range must not be empty. Silence gives -90
// instead of minus infinity.
double RmsDb(const std::vector<int16_t>& x, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; i++) s += static_cast<double>(x[i]) * x[i];
  return 10 * std::log10(s / (to - from) + 1e-9);
}

// Lowest segmental SNR accepted at a rate. The tone test takes only the rates from this table.
struct Floor {
  int rate;
  double seg_snr_db;
};
const Floor kFloors[] = {{48000, 10.0}, {32000, 8.0}, {24000, 6.0}};

// The parameter is the name of a speech file in the fixture directory.
class G7221cQualityTest : public ::testing::TestWithParam<const char*> {};

TEST_P(G7221cQualityTest, SpeechRoundTripMeetsTheSegmentalSnrFloors) {
  ASSERT_FALSE(Fixtures().empty()) << "fixture script failed (festival, espeak-ng, sox)";
  std::vector<int16_t> in = codec_test::ReadS16(Fixtures() + "/" + GetParam());
  ASSERT_GT(in.size(), 32000u);
  for (const Floor& f : kFloors) {
    std::vector<int16_t> out = RoundTrip(in, f.rate);
    // The output may be at most one frame short of the input's whole frames. Adding 640 on the
    // left avoids a subtraction that could wrap, as the sizes are unsigned.
    ASSERT_GE(out.size() + 640, in.size() - in.size() % 640);
    // Searches 0 to 1280 samples, so the expected 640 lies in the middle and an error either way
    // is visible.
    long delay = DelayByCrossCorrelation(in, out, 2 * kG7221cQualityFrame);
    EXPECT_EQ(kG7221cQualityFrame, delay) << f.rate;
    // Uses the expected delay, not the measured one, so a wrong delay also lowers the SNR.
    double seg = SegmentalSnrDb(in, out, kG7221cQualityFrame);
    std::printf("[ figures  ] %s at %d bit/s: delay %ld samples, segmental SNR %.2f dB\n",
                GetParam(), f.rate, delay, seg);
    RecordProperty(std::string(GetParam()) + "_" + std::to_string(f.rate), std::to_string(seg));
    EXPECT_GE(seg, f.seg_snr_db) << f.rate;
  }
}

INSTANTIATE_TEST_SUITE_P(Speech, G7221cQualityTest,
                         ::testing::Values("slt_32k.raw", "espeak_32k.raw"));

// 15 kHz lies above the coded 14 kHz band: it comes out at least 30 dB down.
TEST(G7221cBandTest, FifteenKilohertzToneIsRemoved) {
  ASSERT_FALSE(Fixtures().empty());
  std::vector<int16_t> in = codec_test::ReadS16(Fixtures() + "/tone15k.raw");
  ASSERT_EQ(32000u, in.size());
  for (const Floor& f : kFloors) {
    std::vector<int16_t> out = RoundTrip(in, f.rate);
    // 32000 is exactly 50 frames, so nothing is dropped. The levels below are means, so the input
    // and the shortened output range can be compared directly.
    ASSERT_EQ(in.size(), out.size());
    // Steady state only: skip the first two frames of output.
    double drop = RmsDb(in, 0, in.size()) - RmsDb(out, 2 * kG7221cQualityFrame, out.size());
    std::printf("[ figures  ] 15 kHz tone at %d bit/s: %.1f dB down\n", f.rate, drop);
    // 30 dB down means at most a thousandth of the input power is left.
    EXPECT_GE(drop, 30.0) << f.rate;
  }
}

}  // namespace
