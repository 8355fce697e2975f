// Direct-form pole-zero filter of 16-bit input with float output, orders up
// to 24.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

class PoleZeroFilter {
 public:
  // Null when an order exceeds 24, a pointer is null or denominator[0] is 0.
  static PoleZeroFilter* Create(const float* numerator_coefficients, size_t order_numerator,
                                const float* denominator_coefficients, size_t order_denominator);
  // 0, or -1 for null arguments.
  int Filter(const int16_t* in, size_t num_input_samples, float* output);

 private:
  PoleZeroFilter(const float* numerator_coefficients, size_t order_numerator,
                 const float* denominator_coefficients, size_t order_denominator);

  static const int kMaxFilterOrder = 24;
  int16_t past_input_[kMaxFilterOrder * 2];
  float past_output_[kMaxFilterOrder * 2];
  float numerator_coefficients_[kMaxFilterOrder + 1];
  float denominator_coefficients_[kMaxFilterOrder + 1];
  size_t order_numerator_;
  size_t order_denominator_;
  size_t highest_order_;
};

}  // namespace KovraRTC
