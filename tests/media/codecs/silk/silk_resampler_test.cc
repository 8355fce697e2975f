// SILK resampler: exact output counts for rate pairs of 8 to 192 kHz,
// passband gain, images and aliases measured with tones (sox's very-high
// quality converter measured beside it on the same tones), state handling
// and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "media/codecs/silk/silk_resampler.h"
#include "media/codecs/silk/silk_resampler_private.h"
#include "tests/media/codecs/codec_test_util.h"

namespace {

constexpr double kSilkResamplerPi = 3.14159265358979323846;

// The phase starts at 0 and the amplitude must not exceed 32767, or the rounded value would not
// fit 16 bits.
std::vector<int16_t> SilkResamplerTone(int rate, double hz, double amp, int n) {
  std::vector<int16_t> s(n);
  for (int i = 0; i < n; i++) s[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * kSilkResamplerPi * hz * i / rate)));
  return s;
}

// Converts in 10 ms calls; empty on failure.
std::vector<int16_t> Convert(int in_rate, int out_rate, const std::vector<int16_t>& in) {
  // One record serves the whole conversion, so the filter history runs on from call to call.
  SKP_Silk_resampler_state_struct S;
  if (SKP_Silk_resampler_init(&S, in_rate, out_rate) != 0) return {};
  // Exact 10 ms calls need rates that are multiples of 100 Hz: 44100 gives 441 samples. A tail
  // shorter than one call is dropped, so callers pass whole multiples of 10 ms.
  const int chunk = in_rate / 100;
  std::vector<int16_t> out;
  std::vector<int16_t> buf(out_rate / 100 + 16);
  for (size_t off = 0; off + chunk <= in.size(); off += chunk) {
    int32_t n = silk_resampler::Resample(&S, buf.data(), in.data() + off, chunk);
    if (n < 0) return {};
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

struct ToneFit {
  double gain_db;      // amplitude at the tone's frequency relative to the input
  double residual_db;  // everything else (images, aliases), relative to the input
};

// Least-squares fit of a sinusoid at hz over the settled part of the output.
ToneFit FitTone(const std::vector<int16_t>& out, int rate, double hz, double amp) {
  // Skips the first quarter, where the filters are still filling from their empty history and the
  // tone has not reached its steady level.
  const size_t start = out.size() / 4;
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  for (size_t i = start; i < out.size(); i++) {
    double c = std::cos(2 * kSilkResamplerPi * hz * i / rate), s = std::sin(2 * kSilkResamplerPi * hz * i / rate);
    cc += c * c;
    ss += s * s;
    cs += c * s;
    xc += out[i] * c;
    xs += out[i] * s;
  }
  // Solves the two normal equations for the cosine and sine amplitudes. Fitting both makes the
  // result independent of the phase, so the delay of the filters needs no compensation. The
  // determinant vanishes at 0 Hz and at half the rate, where the sine is zero at every sample, so
  // hz must lie strictly between them.
  const double det = cc * ss - cs * cs;
  const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
  double res = 0;
  for (size_t i = start; i < out.size(); i++) {
    double c = std::cos(2 * kSilkResamplerPi * hz * i / rate), s = std::sin(2 * kSilkResamplerPi * hz * i / rate);
    double e = out[i] - a * c - b * s;
    res += e * e;
  }
  const double n = static_cast<double>(out.size() - start);
  // The mean power of a sine is half its squared amplitude. Gain compares amplitudes (20 log) and
  // the residual compares powers (10 log): a fitted amplitude of 6000 against 12000 gives -6.02
  // dB. The small constants keep the logarithms finite when the output is silent.
  const double in_power = amp * amp / 2;
  return {20 * std::log10(std::sqrt(a * a + b * b) / amp + 1e-12),
          10 * std::log10(res / n / in_power + 1e-15)};
}

// Measures all the output power against the input tone, without a fit. This suits tones that
// should vanish, where whatever remains is leakage at any frequency: an output sine of amplitude
// 120 from an input of 12000 reads -40 dB.
double RelativeRmsDb(const std::vector<int16_t>& out, double amp) {
  const size_t start = out.size() / 4;
  double p = 0;
  for (size_t i = start; i < out.size(); i++) p += double(out[i]) * out[i];
  return 10 * std::log10(p / (out.size() - start) / (amp * amp / 2) + 1e-15);
}

TEST(SilkResampler, WholeCycleCallsGiveExactCounts) {
  // 10 ms calls for rates in whole 100 Hz steps; 40 ms calls (whole cycles)
  // when a rate of the 11025 Hz family is involved.
  const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000,
                       44100, 48000, 88200, 96000, 176400, 192000};
  for (int in_rate : rates) {
    for (int out_rate : rates) {
      // The number of calls per second. 11025 / 100 is not whole, but 11025 / 25 = 441 and 22050 /
      // 25 = 882 are. 44100 and its multiples divide by 100 and keep the short calls.
      const int per = (in_rate % 100 == 0 && out_rate % 100 == 0) ? 100 : 25;
            SKP_Silk_resampler_state_struct S;
      ASSERT_EQ(SKP_Silk_resampler_init(&S, in_rate, out_rate), 0) << in_rate << "->" << out_rate;
      // Initialisation leaves this mark in the record; a zeroed record, which lacks it, is refused
      // by the resampler in a later test.
      EXPECT_EQ(S.magic_number, 123456789);
      std::vector<int16_t> in = SilkResamplerTone(in_rate, 440, 3000, in_rate / per);
      std::vector<int16_t> out(out_rate / per + 64, 0);
      // The same record is used five times, so the count must be exact on each call and not just
      // on average: a leftover fraction of a sample would show up as a call that is one sample
      // long or short.
      for (int call = 0; call < 5; call++) {
        const int32_t n = silk_resampler::Resample(&S, out.data(), in.data(), in_rate / per);
        ASSERT_EQ(n, out_rate / per) << in_rate << "->" << out_rate << " call " << call;
      }
    }
  }
}

// For the DOWN_FIR pairs the expected phase count is the numerator of out / in in lowest terms:
// 16000 to 12000 is 3/4 and gives 3, 48000 to 8000 is 1/6 and gives 1. The last two columns count
// the stages of factor two outside the main filter: 96000 is halved once beforehand, and 192000 is
// reached by doubling twice afterwards.
TEST(SilkResampler, MethodChoiceForTheCodecPairs) {
  struct Case {
    int in, out;
    int32_t function;
    int32_t phases;
    int32_t pre, post;
  } cases[] = {
      {16000, 16000, SKP_SILK_RESAMPLER_COPY, 0, 0, 0},
      {8000, 16000, SKP_SILK_RESAMPLER_UP2_HQ, 0, 0, 0},
      {24000, 16000, SKP_SILK_RESAMPLER_DOWN_FIR, 2, 0, 0},
      {48000, 8000, SKP_SILK_RESAMPLER_DOWN_FIR, 1, 0, 0},
      {12000, 44100, SKP_SILK_RESAMPLER_IIR_FIR, 0, 0, 0},
      {96000, 16000, SKP_SILK_RESAMPLER_DOWN_FIR, 1, 1, 0},
      {16000, 12000, SKP_SILK_RESAMPLER_DOWN_FIR, 3, 0, 0},
      {32000, 12000, SKP_SILK_RESAMPLER_DOWN_FIR, 3, 0, 0},
      {44100, 16000, SKP_SILK_RESAMPLER_IIR_FIR, 0, 0, 0},
      {16000, 192000, SKP_SILK_RESAMPLER_IIR_FIR, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SKP_Silk_resampler_state_struct S;
    ASSERT_EQ(SKP_Silk_resampler_init(&S, c.in, c.out), 0);
    EXPECT_EQ(S.resampler_function, c.function) << c.in << "->" << c.out;
    // A 0 in the table means the field is not checked, as for the methods that do not use these
    // phases.
    if (c.phases) {
      EXPECT_EQ(S.FIR_Fracs, c.phases) << c.in << "->" << c.out;
    }
    EXPECT_EQ(S.nPreDownsamplers, c.pre);
    EXPECT_EQ(S.nPostUpsamplers, c.post);
  }
  SKP_Silk_resampler_state_struct S;
  // A record may be initialised again for another pair without any clean-up in between.
  ASSERT_EQ(SKP_Silk_resampler_init(&S, 48000, 8000), 0);
  EXPECT_EQ(S.input2x, 1);  // halved by the all-pass stage first
  ASSERT_EQ(SKP_Silk_resampler_init(&S, 12000, 44100), 0);
  // 120 samples are 10 ms at the 12000 Hz input rate.
  EXPECT_EQ(S.batchSize, 120);
  EXPECT_EQ(S.up2_function, SKP_SILK_RESAMPLER_UP2_HQ);
}

// Equal rates must add neither delay nor rounding, and the comparison covers the length too: ten
// calls return all 1600 samples.
TEST(SilkResampler, CopyIsExact) {
  std::vector<int16_t> in = SilkResamplerTone(16000, 1234, 20000, 1600);
  EXPECT_EQ(Convert(16000, 16000, in), in);
}

struct PairCase {
  int in, out;
};

const PairCase kPairs[] = {
    {8000, 16000},  {16000, 8000},  {8000, 12000},  {12000, 8000},  {12000, 16000},
    {16000, 12000}, {16000, 24000}, {24000, 16000}, {24000, 8000},  {48000, 8000},
    {48000, 16000}, {48000, 24000}, {8000, 48000},  {16000, 48000}, {24000, 48000},
    {44100, 16000}, {16000, 44100}, {32000, 12000}, {96000, 16000}, {16000, 96000},
    {192000, 48000}, {48000, 44100}, {44100, 48000}, {32000, 8000}, {44100, 32000},
};

// sox's figures for the same tone, printed beside ours.
std::string SoxFigures(const std::string& dir, int in_rate, int out_rate,
                       const std::vector<int16_t>& in, double hz, double amp, bool stop) {
  // Any failure returns an empty string, and the figures are only printed and never asserted, so
  // the test's verdict does not depend on sox. With stop set, the total power is reported in place
  // of the tone fit, matching what the caller measures for that tone.
  const std::string a = dir + "/in.raw", b = dir + "/out.raw";
  if (!codec_test::WriteS16(a, in)) return "";
  // The raw files carry no header, so the options must describe the samples exactly: signed
  // 16-bit, mono, little-endian.
  if (codec_test::Run("sox -t raw -r " + std::to_string(in_rate) + " -e signed -b 16 -c 1 -L '" +
                      a + "' -t raw -L '" + b + "' rate -v " + std::to_string(out_rate)) != 0)
    return "";
  std::vector<int16_t> out = codec_test::ReadS16(b);
  char line[128];
  if (stop) {
    std::snprintf(line, sizeof(line), " (sox %.1f dB)", RelativeRmsDb(out, amp));
  } else {
    ToneFit f = FitTone(out, out_rate, hz, amp);
    std::snprintf(line, sizeof(line), " (sox %+.2f dB, residual %.1f dB)", f.gain_db, f.residual_db);
  }
  return line;
}

TEST(SilkResampler, PassbandFlatImagesAndAliasesDown) {
  // Without sox no temporary directory is made, and the empty name also tells the end of the test
  // that there is nothing to remove.
  const bool sox = codec_test::HaveTool("sox");
  const std::string dir = sox ? codec_test::MakeTempDir() : "";
  const double amp = 12000;
  for (const PairCase& p : kPairs) {
    // The lower of the two rates limits the band that can survive the conversion. For 48000 to
    // 8000 the highest pass tone is 0.38 x 8000 = 3040 Hz.
    const double lower = std::min(p.in, p.out);
    // Tones within 0.4 x the lower rate pass flat and clean.
    for (double frac : {0.03, 0.12, 0.25, 0.38}) {
      const double hz = frac * lower;
      std::vector<int16_t> in = SilkResamplerTone(p.in, hz, amp, p.in / 2);
      std::vector<int16_t> out = Convert(p.in, p.out, in);
      // Half a second goes in, so exactly half a second must come out. This also catches a failed
      // conversion, which returns an empty vector, before the fit divides by its length.
      ASSERT_EQ(out.size(), static_cast<size_t>(p.out / 2));
      ToneFit f = FitTone(out, p.out, hz, amp);
      std::string soxText = sox && frac == 0.38 ? SoxFigures(dir, p.in, p.out, in, hz, amp, false) : "";
      if (frac == 0.38) {
        std::printf("%6d -> %6d  tone %7.1f Hz: gain %+.2f dB, residual %.1f dB%s\n", p.in, p.out,
                    hz, f.gain_db, f.residual_db, soxText.c_str());
      }
      EXPECT_NEAR(f.gain_db, 0.0, 1.0) << p.in << "->" << p.out << " at " << hz;
      // -40 dB is one hundredth of the input's amplitude. Rounding to 16 bits alone would leave
      // about -89 dB at this level, so the limit concerns the filters and not the sample format.
      EXPECT_LT(f.residual_db, -40.0) << p.in << "->" << p.out << " at " << hz;
    }
    // Downsampling: tones between 0.6 x the output rate and the input's
    // Nyquist would alias into the passband; they must be gone.
    if (p.out < p.in) {
      for (double frac : {0.62, 0.75, 0.9}) {
        // Places the tone a fraction of the way from 0.6 x the output rate to the input's Nyquist.
        // For 48000 to 16000 that span is 9600 to 24000 Hz, so 0.62 gives 18527 Hz, which would
        // fold to 2527 Hz if it were not filtered out.
        const double hz = p.out * 0.6 + frac * (0.5 * p.in - 0.6 * p.out) - 1;
        // Drops tones too close to the input's Nyquist: 16000 to 12000 at 0.9 gives 7919 Hz, above
        // the 7840 Hz limit. For 48000 to 44100 the span is reversed (26460 down to 24000), so
        // that pair has no stop tone at all.
        if (hz >= 0.5 * p.in * 0.98 || hz <= 0.6 * p.out) continue;
        std::vector<int16_t> in = SilkResamplerTone(p.in, hz, amp, p.in / 2);
        std::vector<int16_t> out = Convert(p.in, p.out, in);
        const double db = RelativeRmsDb(out, amp);
        std::string soxText = sox && frac == 0.62 ? SoxFigures(dir, p.in, p.out, in, hz, amp, true) : "";
        if (frac == 0.62) {
          std::printf("%6d -> %6d  stop tone %7.1f Hz: %.1f dB%s\n", p.in, p.out, hz, db,
                      soxText.c_str());
        }
        EXPECT_LT(db, -40.0) << p.in << "->" << p.out << " stop tone " << hz;
      }
    }
  }
  if (!dir.empty()) codec_test::RemoveDir(dir);
}

TEST(SilkResampler, ConsecutiveCallsEqualOneLongCall) {
  std::vector<int16_t> in = SilkResamplerTone(48000, 700, 9000, 4800);
  // Two records are needed because each call changes the history in its record; the second run
  // must start from the same fresh state as the first.
  SKP_Silk_resampler_state_struct a, b;
  ASSERT_EQ(SKP_Silk_resampler_init(&a, 48000, 16000), 0);
  ASSERT_EQ(SKP_Silk_resampler_init(&b, 48000, 16000), 0);
  std::vector<int16_t> whole(1600), parts(1600);
  ASSERT_EQ(silk_resampler::Resample(&a, whole.data(), in.data(), 4800), 1600);
  int32_t w = 0;
  // Each call appends at the running total, so the parts join without gaps: ten calls of 480
  // samples give 160 each. History lost between calls would show as differences at the joins.
  for (int off = 0; off < 4800; off += 480) w += silk_resampler::Resample(&b, parts.data() + w, in.data() + off, 480);
  EXPECT_EQ(w, 1600);
  EXPECT_EQ(whole, parts);
}

TEST(SilkResampler, ClearRestartsTheFilters) {
  // 80 samples hold exactly five cycles of 500 Hz, so repeating the block continues the tone
  // without a jump. The first two outputs differ only because the first call starts from empty
  // filters.
  std::vector<int16_t> in = SilkResamplerTone(8000, 500, 9000, 80);
  SKP_Silk_resampler_state_struct S;
  ASSERT_EQ(SKP_Silk_resampler_init(&S, 8000, 12000), 0);
  std::vector<int16_t> first(120), again(120);
  silk_resampler::Resample(&S, first.data(), in.data(), 80);
  silk_resampler::Resample(&S, again.data(), in.data(), 80);
  EXPECT_NE(first, again);  // history carried over
  // Clearing drops the history but keeps the configured rates, as the next call works without
  // another initialisation.
  SKP_Silk_resampler_clear(&S);
  silk_resampler::Resample(&S, again.data(), in.data(), 80);
  EXPECT_EQ(first, again);
}

TEST(SilkResampler, BadRatesAndUninitialisedRecords) {
  struct Case {
    // Each pair is just outside the accepted range of 8000 to 192000 Hz on one side, apart from
    // the zero rate. Both ends of the range are themselves valid and are used in the tests above.
    int in, out;
  } bad[] = {{7999, 16000}, {16000, 7999}, {192001, 48000}, {48000, 192001}, {0, 8000}};
  for (const Case& c : bad) {
    SKP_Silk_resampler_state_struct S;
    EXPECT_EQ(SKP_Silk_resampler_init(&S, c.in, c.out), -1);
    int16_t in[80] = {0}, out[960];
    // A failed initialisation must also leave the record unusable, so that a caller who ignores
    // its result gets an error here and not output.
    EXPECT_EQ(SKP_Silk_resampler(&S, out, in, 80), -1);
  }
  SKP_Silk_resampler_state_struct never = {};
  int16_t in[80] = {0}, out[160];
  EXPECT_EQ(SKP_Silk_resampler(&never, out, in, 80), -1);
}

TEST(SilkResampler, PitchConvertersKeepLowTones) {
  // 2/3 and 1/3 converters of the pitch analysis: counts and a passband tone.
  std::vector<int16_t> in = SilkResamplerTone(24000, 300, 10000, 2400);
  // These converters have no initialisation call: the caller supplies the state, zeroed before the
  // first block, with 6 words for the 2/3 converter and 8 for the 1/3 one.
  int32_t s23[6] = {0}, s3[8] = {0};
  std::vector<int16_t> o23(1600), o3(800);
  SKP_Silk_resampler_down2_3(s23, o23.data(), in.data(), 2400);
  SKP_Silk_resampler_down3(s3, o3.data(), in.data(), 2400);
  // The limits are looser than for the main resampler: -6 dB allows half the amplitude, and the
  // -20 dB residual allows a tenth of the input's amplitude in images and aliases.
  EXPECT_GT(FitTone(o23, 16000, 300, 10000).gain_db, -6.0);
  EXPECT_GT(FitTone(o3, 8000, 300, 10000).gain_db, -6.0);
  EXPECT_LT(FitTone(o3, 8000, 300, 10000).residual_db, -20.0);
}

}  // namespace
