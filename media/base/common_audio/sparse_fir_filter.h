// FIR filter whose impulse response has its non-zero coefficients every
// `sparsity` samples after an offset.
#pragma once

#include <cstddef>
#include <vector>

namespace KovraRTC {

class SparseFIRFilter {
 public:
  // The response has nonzero_coeffs[j] at delay offset + j * sparsity and
  // zeros elsewhere. num_nonzero_coeffs >= 1 and sparsity >= 1 are required.
  SparseFIRFilter(const float* nonzero_coeffs, size_t num_nonzero_coeffs,
                  size_t sparsity, size_t offset);
  SparseFIRFilter(const SparseFIRFilter&) = delete;
  SparseFIRFilter& operator=(const SparseFIRFilter&) = delete;

  // output[i] = sum_j coeff[j] * x[i - offset - j * sparsity], the inputs
  // before this block taken from the previous calls.
  void Filter(const float* input, size_t length, float* output);

 private:
  const size_t sparsity_;
  const size_t offset_;
  const std::vector<float> nonzero_coeffs_;
  // The last sparsity * (m - 1) + offset inputs, oldest first.
  std::vector<float> state_;
};

}  // namespace KovraRTC
