// Exponential smoothing with an optional ceiling; -1 marks "unset".
#pragma once

namespace KovraRTC {

class VCMExpFilter {
 public:
  explicit VCMExpFilter(float alpha, float max = -1.0f) : alpha_(alpha), filtered_(-1.0f), max_(max) {}

  void Reset(float alpha);
  // exp: how many sample periods passed since the last sample.
  float Apply(float exp, float sample);
  float Value() const { return filtered_; }
  void UpdateBase(float alpha) { alpha_ = alpha; }

 private:
  float alpha_;
  float filtered_;
  float max_;
};

}  // namespace KovraRTC
