#include "media/audio_processing/splitting_filter.h"

#include <algorithm>

#include "media/audio_processing/audio_buffer.h"
#include "media/base/common_audio/audio_util.h"
#include "media/base/signal_processing/signal_processing.h"

namespace KovraRTC {

namespace {
const size_t kFullBandLength = 480;
const size_t kBandLength = 160;
}  // namespace

SplittingFilter::SplittingFilter(int num_channels) : work_(), bands_() {
  for (int c = 0; c < num_channels; ++c) {
    banks_.emplace_back(new ThreeBandFilterBank(kFullBandLength));
  }
}

SplittingFilter::~SplittingFilter() {}

void SplittingFilter::SplittingFilterAnalysis(const int16_t* in, int16_t* low, int16_t* high,
                                              int32_t* state1, int32_t* state2) {
  KovraRtcSpl_AnalysisQMF(in, low, high, state1, state2);
}

void SplittingFilter::SplittingFilterSynthesis(const int16_t* low, const int16_t* high,
                                               int16_t* out, int32_t* state1, int32_t* state2) {
  KovraRtcSpl_SynthesisQMF(low, high, out, state1, state2);
}

void SplittingFilter::GrowBanks(int num_channels) {
  if (static_cast<size_t>(num_channels) > banks_.size()) {
    banks_.emplace_back(new ThreeBandFilterBank(kFullBandLength));
  }
}

void SplittingFilter::SplitIntoFrequencyBands(AudioBuffer* buffer) {
  GrowBanks(buffer->num_channels());
  float* bands[ThreeBandFilterBank::kNumBands] = {bands_[0], bands_[1], bands_[2]};
  const int channels = std::min<int>(buffer->num_channels(), static_cast<int>(banks_.size()));
  for (int ch = 0; ch < channels; ++ch) {
    S16ToFloat(buffer->data(ch), buffer->samples_per_channel(), work_);
    banks_[ch]->Analysis(work_, buffer->samples_per_channel(), bands);
    FloatToS16(bands_[0], kBandLength, buffer->low_pass_split_data(ch));
    FloatToS16(bands_[1], kBandLength, buffer->high_pass_split_data(ch));
    FloatToS16(bands_[2], kBandLength, buffer->extra_pass_split_data(ch));
  }
}

void SplittingFilter::MergeFrequencyBands(AudioBuffer* buffer) {
  GrowBanks(buffer->num_channels());
  const float* bands[ThreeBandFilterBank::kNumBands] = {bands_[0], bands_[1], bands_[2]};
  const int channels = std::min<int>(buffer->num_channels(), static_cast<int>(banks_.size()));
  for (int ch = 0; ch < channels; ++ch) {
    S16ToFloat(buffer->low_pass_split_data(ch), kBandLength, bands_[0]);
    S16ToFloat(buffer->high_pass_split_data(ch), kBandLength, bands_[1]);
    S16ToFloat(buffer->extra_pass_split_data(ch), kBandLength, bands_[2]);
    banks_[ch]->Synthesis(bands, kBandLength, work_);
    FloatToS16(work_, buffer->samples_per_channel(), buffer->data(ch));
  }
}

}  // namespace KovraRTC
