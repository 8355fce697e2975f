/*
 * Runs a recursive filter over 16-bit samples, one difference equation step per sample. Create
 * refuses unusable arguments before anything is allocated, and the object then works on its own
 * copy of the coefficients. Filter carries the latest inputs and outputs over to the next call, so
 * a stream may be cut into chunks of any length as long as they arrive in order.
 */
#include "media/audio_processing/vad/pole_zero_filter.h"

#include <algorithm>
#include <cstring>

namespace KovraRTC {

PoleZeroFilter* PoleZeroFilter::Create(const float* numerator_coefficients,
                                       size_t order_numerator,
                                       const float* denominator_coefficients,
                                       size_t order_denominator) {
  // An order counts the taps after the first, so order 24 means 25 coefficients, the size of the
  // member arrays. The null tests stand before the read of denominator_coefficients[0].
  if (order_numerator > kMaxFilterOrder || order_denominator > kMaxFilterOrder ||
      numerator_coefficients == nullptr || denominator_coefficients == nullptr ||
      denominator_coefficients[0] == 0) {
    return nullptr;
  }
  return new PoleZeroFilter(numerator_coefficients, order_numerator, denominator_coefficients,
                            order_denominator);
}

PoleZeroFilter::PoleZeroFilter(const float* numerator_coefficients, size_t order_numerator,
                               const float* denominator_coefficients, size_t order_denominator)
    : order_numerator_(order_numerator),
      order_denominator_(order_denominator),
      highest_order_(std::max(order_denominator, order_numerator)) {
  std::memcpy(numerator_coefficients_, numerator_coefficients,
              sizeof(numerator_coefficients_[0]) * (order_numerator_ + 1));
  std::memcpy(denominator_coefficients_, denominator_coefficients,
              sizeof(denominator_coefficients_[0]) * (order_denominator_ + 1));
  if (denominator_coefficients_[0] != 1) {
    for (size_t n = 0; n <= order_numerator_; ++n) {
      numerator_coefficients_[n] /= denominator_coefficients_[0];
    }
    for (size_t n = 0; n <= order_denominator_; ++n) {
      denominator_coefficients_[n] /= denominator_coefficients_[0];
    }
  }
  // A zero history makes the first call behave as if silence had come before it.
  std::memset(past_input_, 0, sizeof(past_input_));
  std::memset(past_output_, 0, sizeof(past_output_));
}

int PoleZeroFilter::Filter(const int16_t* in, size_t num_input_samples, float* output) {
  if (in == nullptr || output == nullptr) return -1;
  // x[n - k] and y[n - k] from this call or, before its start, from the
  // stored history (index 0 the oldest).
  auto x = [&](long i) -> float {
    // Negative positions fall in the history: with order 2, i = -1 reads slot 1, the newest, and i
    // = -2 reads slot 0.
    return i >= 0 ? in[i] : past_input_[(long)order_numerator_ + i];
  };
  auto y = [&](long i) -> float {
    return i >= 0 ? output[i] : past_output_[(long)order_denominator_ + i];
  };
  for (size_t n = 0; n < num_input_samples; ++n) {
    float acc = numerator_coefficients_[0] * in[n];
    for (size_t k = 1; k <= order_numerator_; ++k) acc += numerator_coefficients_[k] * x((long)n - (long)k);
    // For k <= n this reads outputs stored earlier in the same loop, so samples must be computed
    // in ascending order.
    for (size_t k = 1; k <= order_denominator_; ++k) acc -= denominator_coefficients_[k] * y((long)n - (long)k);
    output[n] = acc;
  }
  // Keep the last inputs and outputs, also when the call was shorter than
  // the orders.
  int16_t new_in[kMaxFilterOrder];
  float new_out[kMaxFilterOrder];
  // A call shorter than the order mixes old and new: with order 2 and one sample, k = 0 takes
  // x(-1) from the history and k = 1 takes in[0].
  for (size_t k = 0; k < order_numerator_; ++k) {
    new_in[k] = (int16_t)x((long)num_input_samples - (long)order_numerator_ + (long)k);
  }
  for (size_t k = 0; k < order_denominator_; ++k) {
    new_out[k] = y((long)num_input_samples - (long)order_denominator_ + (long)k);
  }
  std::memcpy(past_input_, new_in, order_numerator_ * sizeof(int16_t));
  std::memcpy(past_output_, new_out, order_denominator_ * sizeof(float));
  return 0;
}

}  // namespace KovraRTC
