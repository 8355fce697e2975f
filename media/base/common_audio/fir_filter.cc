#include "media/base/common_audio/fir_filter.h"

#include <cstring>

namespace KovraRTC {

FIRFilter* FIRFilter::Create(const float* coefficients,
                             size_t coefficients_length,
                             size_t max_input_length) {
  if (coefficients == nullptr || coefficients_length == 0 ||
      max_input_length == 0) {
    return nullptr;
  }
  return new FIRFilterC(coefficients, coefficients_length, max_input_length);
}

FIRFilterC::FIRFilterC(const float* coefficients, size_t coefficients_length,
                       size_t max_input_length)
    : coefficients_length_(coefficients_length),
      state_length_(coefficients_length - 1),
      max_input_length_(max_input_length),
      coefficients_(new float[coefficients_length]),
      history_(new float[coefficients_length - 1 + max_input_length]()) {
  for (size_t i = 0; i < coefficients_length_; ++i)
    coefficients_[i] = coefficients[coefficients_length_ - 1 - i];
}

FIRFilterC::~FIRFilterC() = default;

void FIRFilterC::Filter(const float* input, size_t length, float* output) {
  // Longer inputs than announced are taken in slices rather than overrunning
  // the history buffer.
  while (length > 0) {
    const size_t slice = length < max_input_length_ ? length : max_input_length_;
    float* history = history_.get();
    memcpy(history + state_length_, input, slice * sizeof(float));
    for (size_t i = 0; i < slice; ++i) {
      const float* x = history + i;
      float sum = 0.f;
      for (size_t k = 0; k < coefficients_length_; ++k)
        sum += coefficients_[k] * x[k];
      output[i] = sum;
    }
    if (state_length_ > 0)
      memmove(history, history + slice, state_length_ * sizeof(float));
    input += slice;
    output += slice;
    length -= slice;
  }
}

}  // namespace KovraRTC
