// Bandwidth extension of received narrowband speech: 8 kHz blocks are
// upsampled to 16 kHz and given a synthetic 4-8 kHz band. The low band of
// each 20 ms frame is described by a 12th-order LPC envelope, a small
// network maps its cepstrum to a 20th-order wideband envelope, and the
// folded low-band residual, high-pass filtered and scaled, drives that
// envelope. The low band comes out one 10 ms block late, lined up with the
// synthetic band.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {
namespace acm2 {

// A 12-20-20 network from low-band cepstra to wideband cepstra: inputs and
// outputs are scaled to [-1, 1] by their ranges, the hidden layer is tanh.
struct AcmBweNetwork {
  static constexpr int kInputs = 12;
  static constexpr int kHidden = 20;
  static constexpr int kOutputs = 20;
  const float* iw;        // kHidden x kInputs, row per hidden unit
  const float* b1;        // kHidden
  const float* lw;        // kOutputs x kHidden, row per output
  const float* b2;        // kOutputs
  const float* xmax_in;   // kInputs
  const float* xmin_in;   // kInputs
  const float* xmax_out;  // kOutputs
  const float* xmin_out;  // kOutputs
};

// The trained network (acm_bwe_tables.cc, made by tools/bwe/train_bwe.py).
extern const float IW_Cepstral[20 * 12];
extern const float b1_Cepstral[20];
extern const float LW_Cepstral[20 * 20];
extern const float b2_Cepstral[20];
extern const float xmax_in_Cepstral[12];
extern const float xmin_in_Cepstral[12];
extern const float xmax_out_Cepstral[20];
extern const float xmin_out_Cepstral[20];
// Mean wideband cepstrum of the training targets (the baseline's answer).
extern const float mean_out_Cepstral[20];
// First half of the symmetric 320-point analysis and synthesis window.
extern const float ana_syn_window[160];
extern const float re_coeff_A[9];
extern const float re_coeff_B[9];
extern const float hp_coeff_A[7];
extern const float hp_coeff_B[7];

// y = B(z)/A(z) x with the filter memory carried in the two states: the
// last nb - 1 inputs and the last na - 1 outputs, most recent last.
void ARMAFilter(const float* x, int n, const float* A, float* output_state, int na, const float* B,
                float* input_state, int nb, float* y);

class AcmBwe {
 public:
  static constexpr int kBlock = 160;     // one 10 ms block at 16 kHz
  static constexpr int kFrame = 320;     // analysis frame: two blocks
  static constexpr int kLbOrder = 12;
  static constexpr int kWbOrder = 20;

  AcmBwe();
  // The same extension over another network of the same shape (the
  // network's arrays must outlive the object).
  explicit AcmBwe(const AcmBweNetwork& network);

  // Doubles the rate of n (at most 160) samples; returns 2n, or -1 for a
  // count outside 0..160 or a missing buffer.
  int BWE_Resample8k_16k(const int16_t* in, int n, int16_t* out);
  // Extends one 160-sample block at 16 kHz into out; 0, or -1 when the
  // count is not 160 or a buffer is missing (nothing is changed then).
  int BWE_Extention8k_16k(const int16_t* in, int16_t count, int16_t* out);

  // Steps of the extension, public so that each can be checked alone.
  // Orders and layer sizes beyond the extension's own (20th order, 12
  // inputs, 20 hidden units) are ignored: the outputs are left untouched.
  void CalculateAutoCorrelation(const float* x, int n, float* r, int order) const;
  void LevinsonRecursion(float* r, float* a, float* k, int order) const;
  void Lpc2Cc(const float* a, float* c, int order) const;
  void Cc2Lpc(const float* c, float* a, int count, int order);
  void MapLp2HbByNN(const float* in, int inputs, const AcmBweNetwork& network, int hidden, float* out,
                    int outputs) const;
  void FindHbGainByRatio(const float* a, int order_a, const float* b, int order_b, float* gain);

  float gain_memory() const { return gain_memory_; }
  // What the last call analysed: false after an all-zero frame; the 12
  // low-band cepstral coefficients the network received.
  bool last_frame_analysed() const { return last_frame_analysed_; }
  const float* low_band_cepstrum() const { return cepstrum_lb_; }

 private:
  AcmBweNetwork network_;
  // Upsampler memory: last 8 outputs, last 8 inputs.
  float re_out_state_[8];
  float re_in_state_[8];
  int16_t history_[3 * kBlock];
  float overlap_[kBlock];
  float analysis_tail_[kLbOrder];
  float a_[kLbOrder + 1];
  float saved_a_[kLbOrder + 1];
  float b_[kWbOrder + 1];
  float b_memory_[kWbOrder + 1];
  float cepstrum_lb_[kLbOrder];
  float nn_out_[kWbOrder];
  float gain_memory_;
  float hp_out_state_[6];
  float hp_in_state_[6];
  float syn_memory_[kWbOrder];
  bool first_frame_;
  bool last_frame_analysed_;
  float alpha_;
  float beta_;
  // Work areas of the two transforms.
  float fft64_[64];
  size_t ip64_[2 + 8];
  float w64_[33];
  float fft128_[128];
  size_t ip128_[2 + 12];
  float w128_[65];
  // Scratch.
  float frame_[kFrame];
  float residual_[kFrame];
  float highband_[kFrame];
  float synthesis_[kFrame];
};

}  // namespace acm2
}  // namespace KovraRTC
