// Band splitting of the module: the two-band quadrature mirror split of a
// 32 kHz channel and the three-band split of a 48 kHz channel, and their
// merges.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio_processing/three_band_filter_bank.h"

namespace KovraRTC {

class AudioBuffer;

class SplittingFilter {
 public:
  explicit SplittingFilter(int num_channels);
  ~SplittingFilter();

  // One 32 kHz channel: 320 samples to two bands of 160 and back.
  static void SplittingFilterAnalysis(const int16_t* in, int16_t* low, int16_t* high,
                                      int32_t* state1, int32_t* state2);
  static void SplittingFilterSynthesis(const int16_t* low, const int16_t* high, int16_t* out,
                                       int32_t* state1, int32_t* state2);

  // Every channel of a 48 kHz buffer.
  void SplitIntoFrequencyBands(AudioBuffer* buffer);
  void MergeFrequencyBands(AudioBuffer* buffer);

 private:
  void GrowBanks(int num_channels);

  float work_[480];
  float bands_[ThreeBandFilterBank::kNumBands][160];
  std::vector<std::unique_ptr<ThreeBandFilterBank>> banks_;
};

}  // namespace KovraRTC
