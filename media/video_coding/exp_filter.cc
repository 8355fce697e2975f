/*
 * Blends each sample into a running value, with the old value's weight being alpha raised to the
 * elapsed periods: 0.9 over two periods keeps 0.81.
 */
#include "media/video_coding/exp_filter.h"

#include <cmath>

namespace KovraRTC {

void VCMExpFilter::Reset(float alpha) {
  alpha_ = alpha;
  filtered_ = -1.0f;
}

float VCMExpFilter::Apply(float exp, float sample) {
  if (filtered_ == -1.0f) {
    filtered_ = sample;
  } else if (exp == 1.0f) {
    filtered_ = alpha_ * filtered_ + (1 - alpha_) * sample;
  } else {
    const float a = std::pow(alpha_, exp);
    filtered_ = a * filtered_ + (1 - a) * sample;
  }
  // The ceiling is stored back, so later samples blend from the capped value.
  if (max_ != -1.0f && filtered_ > max_) filtered_ = max_;
  return filtered_;
}

}  // namespace KovraRTC
