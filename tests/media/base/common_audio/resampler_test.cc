/*
 * Drives the 16-bit Resampler with blocks of samples and checks output lengths, signal quality,
 * refusals and carried-over filter state. Each test sets a rate pair and channel type through the
 * constructor, Reset or ResetIfNeeded, then calls Push, which returns 0 or -1 and reports the
 * sample count through its last argument. Filter state lives in the object between pushes, so
 * block order matters and a reset changes the next output. Quality is judged by fitting a sine to
 * the output, by its power, or against sox.
 */
#include "media/base/common_audio/resampler.h"

#include <cmath>
#include <string>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "tests/media/base/common_audio/sine_fit.h"
#include "tests/media/base/common_audio/sox_helper.h"

namespace KovraRTC {
namespace {

// Runs a signal through the converter in blocks of `block` input samples.
std::vector<int16_t> ResamplerConvert(Resampler* resampler, const std::vector<int16_t>& in,
                             int block) {
  // Input left over after the last whole block is dropped, so callers pass a multiple of block
  // when they need all of it converted.
  std::vector<int16_t> out;
  // Twelve outputs per input covers the steepest ratio in the table, 4000 to 48000.
  std::vector<int16_t> buffer(block * 12 + 16);
  for (size_t pos = 0; pos + block <= in.size(); pos += block) {
    int length = -1;
    // EXPECT and not ASSERT, because gtest's fatal assertions can't be used in a function that
    // returns a value.
    EXPECT_EQ(0, resampler->Push(in.data() + pos, block, buffer.data(),
                                 static_cast<int>(buffer.size()), length));
    if (length < 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + length);
  }
  return out;
}

// Lengths follow from the rates: 8000 to 44000 turns 80 samples into 80 * 44 / 8 = 440, without a
// remainder.
struct RatioCase {
  int in_rate;
  int out_rate;
  int block;       // one 10 ms input block, which meets every block rule
  int out_block;   // exact output length of one block
};

// One pair of rates for every supported ratio.
const RatioCase kRatioCases[] = {
    {16000, 16000, 160, 160}, {8000, 16000, 80, 160},   {16000, 48000, 160, 480},
    {8000, 32000, 80, 320},   {8000, 48000, 80, 480},   {4000, 48000, 40, 480},
    {32000, 48000, 320, 480}, {8000, 44000, 80, 440},   {16000, 44000, 160, 440},
    {32000, 44000, 320, 440}, {22000, 32000, 220, 320}, {11000, 32000, 110, 320},
    {16000, 8000, 160, 80},   {48000, 16000, 480, 160}, {32000, 8000, 320, 80},
    {48000, 8000, 480, 80},   {48000, 4000, 480, 40},   {48000, 32000, 480, 320},
    {44000, 8000, 440, 80},   {44000, 16000, 440, 160}, {44000, 32000, 440, 320},
};

TEST(ResamplerTest, EveryRatioGivesExactLengthsAndACleanSine) {
  for (const RatioCase& c : kRatioCases) {
    Resampler resampler(c.in_rate, c.out_rate, kResamplerSynchronous);
    // Half a second of a 1 kHz tone at half full scale.
    const std::vector<int16_t> in = test::Sine(1000, c.in_rate, 16384, c.in_rate / 2);
    std::vector<int16_t> out;
    // The buffer holds exactly one output block, so each Push also shows that a capacity equal to
    // the result is enough.
    std::vector<int16_t> buffer(c.out_block);
    for (size_t pos = 0; pos + c.block <= in.size(); pos += c.block) {
      int length = -1;
      ASSERT_EQ(0, resampler.Push(in.data() + pos, c.block, buffer.data(),
                                  c.out_block, length))
          << c.in_rate << " -> " << c.out_rate;
      ASSERT_EQ(c.out_block, length) << c.in_rate << " -> " << c.out_rate;
      out.insert(out.end(), buffer.begin(), buffer.end());
    }
    // Skip the first 100 ms while the filters settle.
    const test::SineFit fit = test::FitSine(test::ToDouble(out), c.out_rate / 10,
                                            out.size(), 1000, c.out_rate);
    EXPECT_GT(fit.snr_db, 60) << c.in_rate << " -> " << c.out_rate;
    // Two percent of the amplitude is about 0.17 dB, so a gain error in a filter stage shows even
    // when the sine itself is undistorted.
    EXPECT_NEAR(16384, fit.amplitude, 16384 * 0.02) << c.in_rate << " -> " << c.out_rate;
    RecordProperty("snr_" + std::to_string(c.in_rate) + "_" + std::to_string(c.out_rate),
                   std::to_string(fit.snr_db));
  }
}

TEST(ResamplerTest, BlockRulesAndRefusedRatios) {
  Resampler resampler;
  std::vector<int16_t> in(960, 0), out(2000);
  int length = -1;

  // One object goes through all the settings below, so each Push is judged by the latest Reset,
  // and the order of these lines matters.
  ASSERT_EQ(0, resampler.Reset(48000, 16000, kResamplerSynchronous));
  EXPECT_EQ(0, resampler.Push(in.data(), 480, out.data(), 2000, length));
  EXPECT_EQ(160, length);
  EXPECT_EQ(-1, resampler.Push(in.data(), 400, out.data(), 2000, length));
  EXPECT_EQ(-1, resampler.Push(in.data(), 480, out.data(), 159, length))
      << "room for fewer than the output samples";

  ASSERT_EQ(0, resampler.Reset(8000, 16000, kResamplerSynchronous));
  // Doubling the rate accepts even 7 samples, while the 3:1 and 2:3 ratios here refuse blocks of
  // 400 and 100.
  EXPECT_EQ(0, resampler.Push(in.data(), 7, out.data(), 2000, length));
  EXPECT_EQ(14, length);

  ASSERT_EQ(0, resampler.Reset(32000, 48000, kResamplerSynchronous));
  EXPECT_EQ(-1, resampler.Push(in.data(), 100, out.data(), 2000, length));
  EXPECT_EQ(0, resampler.Push(in.data(), 320, out.data(), 2000, length));
  EXPECT_EQ(480, length);

  // 441:160 is not in the table; later pushes fail too.
  EXPECT_EQ(-1, resampler.Reset(44100, 16000, kResamplerSynchronous));
  EXPECT_EQ(-1, resampler.Push(in.data(), 441, out.data(), 2000, length));
  EXPECT_EQ(-1, resampler.Reset(16000, 0, kResamplerSynchronous));
  EXPECT_EQ(-1, resampler.Reset(-8000, 16000, kResamplerSynchronous));

  // 44000 -> 16000 is 11:4 and takes blocks of 220.
  ASSERT_EQ(0, resampler.Reset(44000, 16000, kResamplerSynchronous));
  // 440 is two blocks of 220 and gives 440 * 4 / 11 = 160 samples; 441 isn't a multiple of 220 and
  // is refused.
  EXPECT_EQ(0, resampler.Push(in.data(), 440, out.data(), 2000, length));
  EXPECT_EQ(160, length);
  EXPECT_EQ(-1, resampler.Push(in.data(), 441, out.data(), 2000, length));

  // The asynchronous types are set up but refuse Push.
  EXPECT_EQ(0, resampler.Reset(16000, 8000, kResamplerAsynchronous));
  EXPECT_EQ(-1, resampler.Push(in.data(), 160, out.data(), 2000, length));
  EXPECT_EQ(0, resampler.Reset(16000, 8000, kResamplerAsynchronousStereo));
  EXPECT_EQ(-1, resampler.Push(in.data(), 320, out.data(), 2000, length));
}

TEST(ResamplerTest, ResetIfNeededComparesWholeKilohertz) {
  // 880 samples are two 10 ms blocks at 44 kHz. The 320 outputs of the reference split into 160
  // per block, and its second half depends on state left by the first.
  const std::vector<int16_t> in = test::Sine(700, 44000, 10000, 880);
  // Reference: one converter fed both blocks.
  Resampler reference(44000, 16000, kResamplerSynchronous);
  const std::vector<int16_t> expected = ResamplerConvert(&reference, in, 440);

  Resampler resampler(44000, 16000, kResamplerSynchronous);
  std::vector<int16_t> out(160), second(160);
  int length;
  ASSERT_EQ(0, resampler.Push(in.data(), 440, out.data(), 160, length));
  // 44100 counts as 44 kHz: nothing changes and the state carries on.
  EXPECT_EQ(0, resampler.ResetIfNeeded(44100, 16000, kResamplerSynchronous));
  ASSERT_EQ(0, resampler.Push(in.data() + 440, 440, second.data(), 160, length));
  // Had the filters been cleared, the second block would start from zeros and differ from the
  // reference's second half.
  EXPECT_EQ(std::vector<int16_t>(expected.begin() + 160, expected.end()), second);

  // A real change resets: the same block now starts from silence.
  Resampler fresh(44000, 8000, kResamplerSynchronous);
  std::vector<int16_t> fresh_out(80), changed(80);
  ASSERT_EQ(0, fresh.Push(in.data() + 440, 440, fresh_out.data(), 80, length));
  EXPECT_EQ(0, resampler.ResetIfNeeded(44000, 8000, kResamplerSynchronous));
  // Earlier pushes must leave no trace: a new 44000 to 8000 converter that has seen only this
  // block has to give the same 80 samples.
  ASSERT_EQ(0, resampler.Push(in.data() + 440, 440, changed.data(), 80, length));
  EXPECT_EQ(fresh_out, changed);
}

TEST(ResamplerTest, StereoConvertsEachChannelLikeMono) {
  const std::vector<int16_t> left = test::Sine(1000, 16000, 12000, 320);
  // A different frequency and an inverted sign make swapped or mixed channels show up in the
  // sample comparison.
  const std::vector<int16_t> right = test::Sine(300, 16000, -8000, 320);
  std::vector<int16_t> interleaved(640);
  for (int i = 0; i < 320; ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  Resampler stereo(16000, 48000, kResamplerSynchronousStereo);
  Resampler mono_left(16000, 48000, kResamplerSynchronous);
  Resampler mono_right(16000, 48000, kResamplerSynchronous);
  std::vector<int16_t> out(960), expected_left(480), expected_right(480);
  int length = -1, mono_length;
  for (int block = 0; block < 2; ++block) {
    // Stereo lengths count samples of both channels: 320 in are 160 per channel, which become 480
    // per channel, or 960 out. The second round checks that each channel keeps its own filter
    // state between blocks.
    ASSERT_EQ(0, stereo.Push(interleaved.data() + 320 * block, 320, out.data(), 960,
                             length));
    EXPECT_EQ(960, length);
    ASSERT_EQ(0, mono_left.Push(left.data() + 160 * block, 160, expected_left.data(),
                                480, mono_length));
    ASSERT_EQ(0, mono_right.Push(right.data() + 160 * block, 160,
                                 expected_right.data(), 480, mono_length));
    for (int i = 0; i < 480; ++i) {
      ASSERT_EQ(expected_left[i], out[2 * i]) << i;
      ASSERT_EQ(expected_right[i], out[2 * i + 1]) << i;
    }
  }
  // An odd count can't be split into left and right pairs; the next call offers room for one
  // sample fewer than the 960 needed.
  EXPECT_EQ(-1, stereo.Push(interleaved.data(), 321, out.data(), 960, length));
  EXPECT_EQ(-1, stereo.Push(interleaved.data(), 320, out.data(), 959, length));
}

TEST(ResamplerTest, DownsamplingAttenuatesToneAboveTheNewNyquist) {
  struct Case {
    int in_rate;
    int out_rate;
    double tone_hz;
    double max_dbfs;
  };
  // Tones well above the output's Nyquist frequency (input at -6 dBFS).
  const Case cases[] = {{48000, 16000, 12000, -50},
                        {32000, 16000, 12000, -50},
                        {48000, 8000, 10000, -50}};
  for (const Case& c : cases) {
    Resampler resampler(c.in_rate, c.out_rate, kResamplerSynchronous);
    const std::vector<int16_t> in = test::Sine(c.tone_hz, c.in_rate, 16384, c.in_rate / 2);
    const std::vector<int16_t> out = ResamplerConvert(&resampler, in, c.in_rate / 100);
    // The first fifth, 100 ms of the half second, is left out because the tone's onset excites the
    // filters and would raise the measured power.
    const double dbfs = test::PowerDbfs(test::ToDouble(out), out.size() / 5, out.size());
    EXPECT_LT(dbfs, c.max_dbfs) << c.in_rate << " -> " << c.out_rate << " "
                                << c.tone_hz << " Hz";
    RecordProperty("alias_" + std::to_string(c.in_rate) + "_" +
                       std::to_string(c.out_rate),
                   std::to_string(dbfs));
  }
}

TEST(ResamplerTest, AgreesWithSoxInLevel) {
  // Same input through sox's very-high-quality converter: both keep the
  // tone's level and add little of their own.
  struct Case {
    int in_rate;
    int out_rate;
  };
  const Case cases[] = {{48000, 16000}, {16000, 48000}, {8000, 44000}};
  for (const Case& c : cases) {
    const std::vector<int16_t> in = test::Sine(1000, c.in_rate, 16384, c.in_rate / 2);
    Resampler resampler(c.in_rate, c.out_rate, kResamplerSynchronous);
    const std::vector<int16_t> ours = ResamplerConvert(&resampler, in, c.in_rate / 100);
    const std::vector<int16_t> sox = test::SoxRate(in, c.in_rate, c.out_rate);
    // sox may return up to two samples fewer. The fit range below stops 50 ms before the end of
    // ours, so it then lies inside both signals.
    ASSERT_GE(sox.size(), ours.size() - 2) << "sox failed";
    const size_t begin = c.out_rate / 10, end = ours.size() - c.out_rate / 20;
    const test::SineFit fit_ours =
        test::FitSine(test::ToDouble(ours), begin, end, 1000, c.out_rate);
    const test::SineFit fit_sox =
        test::FitSine(test::ToDouble(sox), begin, end, 1000, c.out_rate);
    EXPECT_GT(fit_sox.snr_db, 60);
    EXPECT_GT(fit_ours.snr_db, 60);
    // Only levels are compared, since the two converters may delay the tone differently; 0.1 dB is
    // about 1.2 percent of amplitude.
    EXPECT_NEAR(20 * std::log10(fit_sox.amplitude), 20 * std::log10(fit_ours.amplitude),
                0.1)
        << c.in_rate << " -> " << c.out_rate;
  }
}

}  // namespace
}  // namespace KovraRTC
