// Splits a 48 kHz block into three 8 kHz-wide bands and merges them back:
// a polyphase bank of sparse 4-tap filters with a cosine modulation.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "media/base/common_audio/sparse_fir_filter.h"

namespace KovraRTC {

class ThreeBandFilterBank {
 public:
  static const size_t kNumBands = 3;

  // length: the full-band block length, a multiple of 3.
  explicit ThreeBandFilterBank(size_t length);
  ~ThreeBandFilterBank();

  // in: length samples; out: three arrays of length / 3.
  void Analysis(const float* in, size_t length, float* const* out);
  // in: three arrays of split_length; out: 3 * split_length samples.
  void Synthesis(const float* const* in, size_t split_length, float* out);

 private:
  void DownModulate(const float* in, size_t split_length, size_t offset, float* const* out);
  void UpModulate(const float* const* in, size_t split_length, size_t offset, float* out);

  std::vector<float> in_buffer_;
  std::vector<float> out_buffer_;
  std::vector<std::unique_ptr<SparseFIRFilter>> analysis_filters_;
  std::vector<std::unique_ptr<SparseFIRFilter>> synthesis_filters_;
  float modulation_[12][kNumBands];
};

}  // namespace KovraRTC
