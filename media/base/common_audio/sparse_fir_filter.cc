#include "media/base/common_audio/sparse_fir_filter.h"

#include <cstddef>
#include <cstring>

#include "media/base/system/checks.h"

namespace KovraRTC {

namespace {
size_t CheckedStateLength(size_t num_nonzero_coeffs, size_t sparsity,
                          size_t offset) {
  // Checked before the state is sized from them.
  CHECK(num_nonzero_coeffs >= 1u);
  CHECK(sparsity >= 1u);
  return sparsity * (num_nonzero_coeffs - 1) + offset;
}
}  // namespace

SparseFIRFilter::SparseFIRFilter(const float* nonzero_coeffs,
                                 size_t num_nonzero_coeffs, size_t sparsity,
                                 size_t offset)
    : sparsity_(sparsity),
      offset_(offset),
      nonzero_coeffs_(nonzero_coeffs, nonzero_coeffs + num_nonzero_coeffs),
      state_(CheckedStateLength(num_nonzero_coeffs, sparsity, offset), 0.f) {}

void SparseFIRFilter::Filter(const float* input, size_t length, float* output) {
  const size_t state_length = state_.size();
  const size_t taps = nonzero_coeffs_.size();
  const float* coeffs = nonzero_coeffs_.data();
  // The first outputs reach back into the state; from state_length on every
  // tap reads the block itself, so that stretch runs without the test. The
  // taps are summed in the same order in both loops.
  const size_t head = length < state_length ? length : state_length;
  for (size_t i = 0; i < head; ++i) {
    float sum = 0.f;
    for (size_t j = 0; j < taps; ++j) {
      // Delay of this tap; inputs before the block come from the state.
      const size_t delay = offset_ + j * sparsity_;
      const float x = delay <= i ? input[i - delay]
                                 : state_[state_length + i - delay];
      sum += coeffs[j] * x;
    }
    output[i] = sum;
  }
  for (size_t i = head; i < length; ++i) {
    const float* x = input + i - offset_;
    float sum = 0.f;
    for (size_t j = 0; j < taps; ++j) sum += coeffs[j] * x[-static_cast<ptrdiff_t>(j * sparsity_)];
    output[i] = sum;
  }
  if (state_length == 0) return;
  if (length >= state_length) {
    memcpy(state_.data(), input + length - state_length,
           state_length * sizeof(float));
  } else {
    memmove(state_.data(), state_.data() + length,
            (state_length - length) * sizeof(float));
    memcpy(state_.data() + state_length - length, input,
           length * sizeof(float));
  }
}

}  // namespace KovraRTC
