// Dense FIR filter for float samples.
#pragma once

#include <cstddef>
#include <memory>

namespace KovraRTC {

class FIRFilter {
 public:
  // Null when the coefficients are missing or coefficients_length or
  // max_input_length is 0; the caller owns the filter.
  static FIRFilter* Create(const float* coefficients,
                           size_t coefficients_length,
                           size_t max_input_length);

  virtual ~FIRFilter() {}

  // output[i] = sum_k c[k] * x[i - k], with the inputs before this block
  // taken from the previous calls.
  virtual void Filter(const float* input, size_t length, float* output) = 0;
};

class FIRFilterC : public FIRFilter {
 public:
  FIRFilterC(const float* coefficients, size_t coefficients_length,
             size_t max_input_length);
  ~FIRFilterC() override;

  void Filter(const float* input, size_t length, float* output) override;

 private:
  size_t coefficients_length_;
  size_t state_length_;
  size_t max_input_length_;
  // Coefficients in reverse order so each output is a forward dot product.
  std::unique_ptr<float[]> coefficients_;
  // The last state_length_ inputs followed by room for one input block.
  std::unique_ptr<float[]> history_;
};

}  // namespace KovraRTC
