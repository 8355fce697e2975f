// Band split and merge rebuild the signal: the three-band bank at 48 kHz and
// the quadrature mirror pair at 32 kHz, on sox sweeps.
#include "media/audio_processing/splitting_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/audio_processing/audio_buffer.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

struct SplitCase {
  const char* fixture;
  int rate;
  // The filter bank's group delay in samples, pinned.
  size_t delay;
  double sweep_from, sweep_to;
  // The whole sweep, band edges included.
  double min_whole_snr;
};

// Where a unit impulse comes out of one split and merge: the pinned delay.
size_t ImpulsePeak(int rate) {
  const int spc = rate / 100;
  AudioBuffer buffer(1, spc);
  SplittingFilter splitter(1);
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  std::vector<int16_t> in(spc, 0);
  in[0] = 16000;
  apm_test::FillFrame(frame.get(), in.data(), spc, rate, 1);
  buffer.DeinterleaveFrom(frame.get());
  if (rate == 48000) {
    splitter.SplitIntoFrequencyBands(&buffer);
    splitter.MergeFrequencyBands(&buffer);
  } else {
    SplittingFilter::SplittingFilterAnalysis(
        buffer.data(0), buffer.low_pass_split_data(0), buffer.high_pass_split_data(0),
        buffer.analysis_filter_state1(0), buffer.analysis_filter_state2(0));
    SplittingFilter::SplittingFilterSynthesis(
        buffer.low_pass_split_data(0), buffer.high_pass_split_data(0), buffer.data(0),
        buffer.synthesis_filter_state1(0), buffer.synthesis_filter_state2(0));
  }
  size_t peak = 0;
  for (int i = 0; i < spc; ++i) {
    if (std::abs(frame->data_[i]) > std::abs(frame->data_[peak])) peak = i;
  }
  return peak;
}

class SplitMergeTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitMergeTest, RebuildsSweep) {
  const SplitCase& c = GetParam();
  const std::vector<int16_t> in = apm_test::ReadFixture(c.fixture);
  ASSERT_GT(in.size(), 48000u);
  const int spc = c.rate / 100;
  AudioBuffer buffer(1, spc);
  SplittingFilter splitter(1);
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  std::vector<float> x, y;
  int16_t low_before[160];
  bool bands_differ = false;
  for (size_t at = 0; at + spc <= in.size(); at += spc) {
    apm_test::FillFrame(frame.get(), &in[at], spc, c.rate, 1);
    buffer.DeinterleaveFrom(frame.get());
    if (c.rate == 48000) {
      splitter.SplitIntoFrequencyBands(&buffer);
    } else {
      SplittingFilter::SplittingFilterAnalysis(
          buffer.data(0), buffer.low_pass_split_data(0), buffer.high_pass_split_data(0),
          buffer.analysis_filter_state1(0), buffer.analysis_filter_state2(0));
    }
    std::copy(buffer.low_pass_split_data(0), buffer.low_pass_split_data(0) + 160, low_before);
    if (std::memcmp(low_before, buffer.high_pass_split_data(0), sizeof(low_before)) != 0) {
      bands_differ = true;
    }
    // The mono frame is the buffer's channel: clear it to prove the merge
    // writes every sample.
    std::fill(frame->data_, frame->data_ + spc, 0);
    if (c.rate == 48000) {
      splitter.MergeFrequencyBands(&buffer);
    } else {
      SplittingFilter::SplittingFilterSynthesis(
          buffer.low_pass_split_data(0), buffer.high_pass_split_data(0), buffer.data(0),
          buffer.synthesis_filter_state1(0), buffer.synthesis_filter_state2(0));
    }
    for (int i = 0; i < spc; ++i) {
      x.push_back(in[at + i]);
      y.push_back(frame->data_[i]);
    }
  }
  EXPECT_TRUE(bands_differ);
  EXPECT_EQ(c.delay, ImpulsePeak(c.rate));
  // Skip the start-up of the filters and the sweep's far ends. Near a band
  // edge the group delay of the splitters grows well past the pinned one, so
  // the delay window is wide.
  const size_t from = x.size() / 20, to = x.size() * 19 / 20;
  const double whole =
      apm_test::AlignedSnrDb(x, y, spc, 0, c.delay + 64, from, to, [](size_t) { return false; });
  // The sweep's frequency at sample s (linear over the fixture's 2 s).
  auto frequency = [&](size_t s) {
    return c.sweep_from + (c.sweep_to - c.sweep_from) * (s / static_cast<double>(c.rate)) / 2.0;
  };
  // The three-band bank's short prototype dips by about 3 dB where two bands
  // meet (8 and 16 kHz), so the strict figure leaves 700 Hz around those out.
  auto near_edge = [&](size_t s) {
    if (c.rate != 48000) return false;
    const double f = frequency(s);
    return std::fabs(f - 8000) < 700 || std::fabs(f - 16000) < 700;
  };
  const double in_band = apm_test::AlignedSnrDb(x, y, spc, 0, c.delay + 64, from, to, near_edge);
  EXPECT_GE(in_band, 25.0) << c.fixture;
  EXPECT_GE(whole, c.min_whole_snr) << c.fixture;
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, SplitMergeTest,
    ::testing::Values(SplitCase{"apm_sweep_48000_1.wav", 48000, 46, 50, 23000, 15},
                      SplitCase{"apm_sweep_32000_1.wav", 32000, 4, 50, 15500, 25}));

TEST(ThreeBandFilterBankTest, BandsCarryTheirOwnThirdOfTheSpectrum) {
  // A 2 kHz tone lands in the low band, 12 kHz in the high band and 20 kHz
  // in the extra band.
  const int tones[3] = {2000, 12000, 20000};
  for (int band = 0; band < 3; ++band) {
    ThreeBandFilterBank bank(480);
    float in[480];
    float bands[3][160];
    float* out[3] = {bands[0], bands[1], bands[2]};
    double energy[3] = {0, 0, 0};
    for (int block = 0; block < 20; ++block) {
      for (int i = 0; i < 480; ++i) {
        in[i] = 0.5f * std::sin(2 * M_PI * tones[band] * (block * 480 + i) / 48000.0);
      }
      bank.Analysis(in, 480, out);
      if (block < 2) continue;
      for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 160; ++j) energy[k] += bands[k][j] * bands[k][j];
      }
    }
    for (int k = 0; k < 3; ++k) {
      if (k == band) continue;
      EXPECT_GT(energy[band], 100 * energy[k]) << "tone " << tones[band] << " band " << k;
    }
  }
}

}  // namespace
}  // namespace KovraRTC
