/*
 * Adds a synthetic upper band to narrowband speech, one 10 ms block at a time. BWE_Resample8k_16k
 * doubles the rate first, and BWE_Extention8k_16k then analyses the latest two blocks, predicts a
 * wideband envelope and shapes the folded residual with it. Filter tails, the smoothed gain, the
 * previous block and half of the last synthetic frame stay in the object between calls, so one
 * object serves one continuous stream and blocks must arrive in order.
 */
#include "media/audio_coding/acm_bwe.h"

#include <cmath>
#include <cstring>

#include "media/base/common_audio/rdft.h"

namespace KovraRTC {
namespace acm2 {

namespace {

constexpr int kGainBinFirst = 4;   // 500 Hz at 16 kHz, 128 points
constexpr int kGainBinLast = 25;   // 3125 Hz

const AcmBweNetwork kTrainedNetwork = {IW_Cepstral,      b1_Cepstral,      LW_Cepstral,
                                       b2_Cepstral,      xmax_in_Cepstral, xmin_in_Cepstral,
                                       xmax_out_Cepstral, xmin_out_Cepstral};

// Separate divisors map 32767 to exactly 1 and -32768 to exactly -1; ToInt16 mirrors them,
// rounding half away from zero and clipping, so 0.5 becomes 16384.
float ToFloat(int16_t s) { return s > 0 ? s / 32767.0f : s / 32768.0f; }

int16_t ToInt16(float v) {
  if (v > 0) return v >= 1.0f ? 32767 : static_cast<int16_t>(v * 32767.0f + 0.5f);
  return v <= -1.0f ? -32768 : static_cast<int16_t>(v * 32768.0f - 0.5f);
}

// Window value n of the symmetric 320-point window.
float Window(int n) { return n < 160 ? ana_syn_window[n] : ana_syn_window[319 - n]; }

}  // namespace

// x and y must be different buffers: y[i] is written before x[i] is saved as filter memory, so
// filtering in place would store outputs as inputs.
void ARMAFilter(const float* x, int n, const float* A, float* output_state, int na, const float* B,
                float* input_state, int nb, float* y) {
  for (int i = 0; i < n; ++i) {
    float acc = B[0] * x[i];
    // input_state[nb - 2] is x[i - 1].
    for (int k = 1; k < nb; ++k) acc += B[k] * input_state[nb - 1 - k];
    for (int k = 1; k < na; ++k) acc -= A[k] * output_state[na - 1 - k];
    y[i] = acc / A[0];
    if (nb > 1) {
      std::memmove(input_state, input_state + 1, sizeof(float) * static_cast<size_t>(nb - 2));
      input_state[nb - 2] = x[i];
    }
    if (na > 1) {
      std::memmove(output_state, output_state + 1, sizeof(float) * static_cast<size_t>(na - 2));
      output_state[na - 2] = y[i];
    }
  }
}

AcmBwe::AcmBwe() : AcmBwe(kTrainedNetwork) {}

AcmBwe::AcmBwe(const AcmBweNetwork& network)
    : network_(network), gain_memory_(0.0f), first_frame_(true), last_frame_analysed_(false), alpha_(1.0f), beta_(0.5f) {
  std::memset(re_out_state_, 0, sizeof(re_out_state_));
  std::memset(re_in_state_, 0, sizeof(re_in_state_));
  std::memset(history_, 0, sizeof(history_));
  std::memset(overlap_, 0, sizeof(overlap_));
  std::memset(analysis_tail_, 0, sizeof(analysis_tail_));
  std::memset(a_, 0, sizeof(a_));
  std::memset(saved_a_, 0, sizeof(saved_a_));
  // With a leading 1 and zeros the fallback envelope is flat, so an implausible very first frame
  // leaves the residual equal to the frame itself.
  saved_a_[0] = 1.0f;
  std::memset(b_, 0, sizeof(b_));
  std::memset(b_memory_, 0, sizeof(b_memory_));
  std::memset(cepstrum_lb_, 0, sizeof(cepstrum_lb_));
  std::memset(nn_out_, 0, sizeof(nn_out_));
  std::memset(hp_out_state_, 0, sizeof(hp_out_state_));
  std::memset(hp_in_state_, 0, sizeof(hp_in_state_));
  std::memset(syn_memory_, 0, sizeof(syn_memory_));
  // One transform of a zero buffer each builds the tables.
  std::memset(ip64_, 0, sizeof(ip64_));
  std::memset(ip128_, 0, sizeof(ip128_));
  std::memset(fft64_, 0, sizeof(fft64_));
  std::memset(fft128_, 0, sizeof(fft128_));
  // A zero first entry in the integer work array is what makes the transform build its tables, so
  // the arrays are cleared before this and left alone afterwards.
  KovraRtc_rdft(64, 1, fft64_, ip64_, w64_);
  KovraRtc_rdft(128, 1, fft128_, ip128_, w128_);
}

int AcmBwe::BWE_Resample8k_16k(const int16_t* in, int n, int16_t* out) {
  if (n < 0 || n > kBlock || (n > 0 && (!in || !out))) return -1;
  float up[2 * kBlock] = {};
  float y[2 * kBlock] = {};
  // The factor 2 over 1/32768 makes up for the inserted zeros.
  const float scale = 1.0f / 16384.0f;
  for (int i = 0; i < n; ++i) {
    // Each input lands on an even position with a zero after it, and the filter fills the gaps: 80
    // samples give 160. Its states carry on from the previous call, so consecutive blocks join.
    up[2 * i] = in[i] * scale;
    up[2 * i + 1] = 0.0f;
  }
  ARMAFilter(up, 2 * n, re_coeff_A, re_out_state_, 9, re_coeff_B, re_in_state_, 9, y);
  for (int m = 0; m < 2 * n; ++m) out[m] = ToInt16(y[m]);
  return 2 * n;
}

void AcmBwe::CalculateAutoCorrelation(const float* x, int n, float* r, int order) const {
  for (int j = 0; j <= order; ++j) {
    float sum = 0.0f;
    for (int k = j; k < n; ++k) sum += x[k] * x[k - j];
    r[j] = sum;
  }
}

void AcmBwe::LevinsonRecursion(float* r, float* a, float* k, int order) const {
  (void)k;
  // The work array holds a 20th-order predictor, the largest used here.
  if (order < 1 || order > kWbOrder) return;
  // Silence has no predictor: the coefficients become zero, while a[0] is not written on this
  // path, so the callers here set it to 1 beforehand.
  if (r[0] == 0.0f) {
    for (int i = 1; i <= order; ++i) a[i] = 0.0f;
    return;
  }
  float previous[kWbOrder + 1];
  a[0] = 1.0f;
  for (int i = 1; i <= order; ++i) a[i] = 0.0f;
  float error = r[0];
  for (int i = 1; i <= order; ++i) {
    // A non-positive or non-finite prediction error means the
    // autocorrelation is numerically not one: stop with what is stable.
    if (!(error > 0.0f) || !std::isfinite(error)) break;
    std::memcpy(previous, a, sizeof(float) * static_cast<size_t>(i));
    float acc = r[i];
    for (int j = 1; j < i; ++j) acc -= previous[j] * r[i - j];
    // Worked case: r = {1, 0.5} gives a reflection of 0.5 and an error of 0.75. The final sign
    // change then makes a[1] = -0.5, the form 1 + a[1]z^-1 that the residual and synthesis loops
    // expect.
    const float reflection = acc / error;
    a[i] = reflection;
    for (int j = 1; j < i; ++j) a[j] = previous[j] - previous[i - j] * reflection;
    error *= 1.0f - reflection * reflection;
  }
  for (int i = 1; i <= order; ++i) a[i] = -a[i];
}

void AcmBwe::Lpc2Cc(const float* a, float* c, int order) const {
  // a points at a[1]; c[n - 1] is the cepstral coefficient n of 1/A(z).
  for (int n = 1; n <= order; ++n) {
    float sum = 0.0f;
    // For a first coefficient of -0.5 and the rest 0, the first cepstral value is 0.5 and the
    // second 0.5 * 0.5 / 2 = 0.125.
    for (int k = 1; k < n; ++k) sum += static_cast<float>(k) * c[k - 1] * a[n - k - 1];
    c[n - 1] = -a[n - 1] - sum / static_cast<float>(n);
  }
}

// Slot 0 stays zero, so the cepstrum describes only the shape and carries no gain. The real part
// of its transform is the log magnitude, hence doubling and exp give power.
void AcmBwe::Cc2Lpc(const float* c, float* a, int count, int order) {
  std::memset(fft64_, 0, sizeof(fft64_));
  for (int i = 0; i < count && i + 1 < 64; ++i) fft64_[i + 1] = c[i];
  KovraRtc_rdft(64, 1, fft64_, ip64_, w64_);
  // The power spectrum of the all-pole model, then its autocorrelation.
  fft64_[0] = std::exp(2.0f * fft64_[0]);
  // The transform packs the real value at half the sampling rate into element 1, so elements 0 and
  // 1 are two separate bins, not a complex pair.
  fft64_[1] = std::exp(2.0f * fft64_[1]);
  for (int k = 1; k < 32; ++k) {
    fft64_[2 * k] = std::exp(2.0f * fft64_[2 * k]);
    fft64_[2 * k + 1] = 0.0f;
  }
  KovraRtc_rdft(64, -1, fft64_, ip64_, w64_);
  for (float& v : fft64_) v *= 2.0f / 64.0f;
  a[0] = 1.0f;
  LevinsonRecursion(fft64_, a, nullptr, order);
}

void AcmBwe::MapLp2HbByNN(const float* in, int inputs, const AcmBweNetwork& net, int hidden,
                          float* out, int outputs) const {
  if (inputs < 1 || inputs > AcmBweNetwork::kInputs || hidden < 1 || hidden > AcmBweNetwork::kHidden) {
    return;
  }
  float u[AcmBweNetwork::kInputs];
  float h[AcmBweNetwork::kHidden];
  for (int i = 0; i < inputs; ++i) {
    // An input at its minimum becomes -1 and one midway becomes about 0; the small constant
    // prevents division by zero when both bounds are equal.
    u[i] = 2.0f * (in[i] - net.xmin_in[i]) / (net.xmax_in[i] - net.xmin_in[i] + 1e-6f) - 1.0f;
  }
  for (int j = 0; j < hidden; ++j) {
    float acc = net.b1[j];
    for (int i = 0; i < inputs; ++i) acc += net.iw[j * inputs + i] * u[i];
    h[j] = 2.0f / (1.0f + std::exp(-2.0f * acc)) - 1.0f;
  }
  for (int k = 0; k < outputs; ++k) {
    float acc = net.b2[k];
    for (int j = 0; j < hidden; ++j) acc += net.lw[k * hidden + j] * h[j];
    out[k] = (net.xmax_out[k] - net.xmin_out[k] + 1e-6f) * (acc + 1.0f) * 0.5f + net.xmin_out[k];
  }
}

// Sums 1/|A| over the chosen bins for each envelope. A ratio above 8 is replaced by the stored
// gain, which the caller's smoothing then leaves unchanged.
void AcmBwe::FindHbGainByRatio(const float* a, int order_a, const float* b, int order_b, float* gain) {
  float sums[2];
  const float* polys[2] = {a, b};
  const int orders[2] = {order_a, order_b};
  for (int p = 0; p < 2; ++p) {
    std::memset(fft128_, 0, sizeof(fft128_));
    for (int i = 0; i <= orders[p] && i < 128; ++i) fft128_[i] = polys[p][i];
    KovraRtc_rdft(128, 1, fft128_, ip128_, w128_);
    float sum = 0.0f;
    for (int k = kGainBinFirst; k <= kGainBinLast; ++k) {
      const float re = fft128_[2 * k];
      const float im = fft128_[2 * k + 1];
      sum += 1.0f / (std::sqrt(re * re + im * im) + 1e-6f);
    }
    sums[p] = sum;
  }
  const float ratio = sums[0] / (sums[1] + 1e-6f);
  *gain = ratio > 8.0f ? gain_memory_ : ratio;
}

int AcmBwe::BWE_Extention8k_16k(const int16_t* in, int16_t count, int16_t* out) {
  if (count != kBlock || !in || !out) return -1;
  // The new block becomes the third; the frame is the second and third blocks, and the first is
  // the delayed low band that goes to out.
  std::memcpy(history_ + 2 * kBlock, in, sizeof(int16_t) * kBlock);

  bool all_zero = true;
  for (int n = 0; n < kFrame; ++n) {
    frame_[n] = Window(n) * ToFloat(history_[kBlock + n]);
    all_zero = all_zero && frame_[n] == 0.0f;
  }
  last_frame_analysed_ = !all_zero;
  // Silence returns before any envelope, gain or filter memory is touched.
  if (all_zero) {
    std::memset(out, 0, sizeof(int16_t) * kBlock);
    return 0;
  }

  // Low-band envelope; an implausible one gives way to the last good one.
  float r[kLbOrder + 1];
  CalculateAutoCorrelation(frame_, kFrame, r, kLbOrder);
  a_[0] = 1.0f;
  LevinsonRecursion(r, a_, nullptr, kLbOrder);
  float magnitude = 0.0f;
  for (int k = 0; k <= kLbOrder; ++k) magnitude += std::fabs(a_[k]);
  if (magnitude > 40.0f || !std::isfinite(magnitude)) std::memcpy(a_, saved_a_, sizeof(a_));
  std::memcpy(saved_a_, a_, sizeof(a_));

  // Prediction residual, continuing the previous frame's windowed tail.
  for (int n = 0; n < kFrame; ++n) {
    float acc = 0.0f;
    for (int k = 0; k <= kLbOrder; ++k) {
      const int idx = n - k;
      acc += a_[k] * (idx >= 0 ? frame_[idx] : analysis_tail_[kLbOrder + idx]);
    }
    residual_[n] = acc;
  }
  std::memcpy(analysis_tail_, frame_ + kFrame - kLbOrder, sizeof(analysis_tail_));

  // Wideband envelope from the network.
  Lpc2Cc(a_ + 1, cepstrum_lb_, kLbOrder);
  MapLp2HbByNN(cepstrum_lb_, kLbOrder, network_, AcmBweNetwork::kHidden, nn_out_, kWbOrder);
  Cc2Lpc(nn_out_, b_, kWbOrder, kWbOrder);
  if (first_frame_) {
    std::memcpy(b_memory_, b_, sizeof(b_));
    first_frame_ = false;
  } else {
    for (int k = 0; k <= kWbOrder; ++k) {
      // b_memory_ receives the blend before the expansion below, so the 0.98 factors do not pile
      // up from frame to frame. With alpha_ at 1 the blend is simply the new envelope.
      b_[k] = (1.0f - alpha_) * b_memory_[k] + alpha_ * b_[k];
      b_memory_[k] = b_[k];
    }
  }
  float expand = 1.0f;
  for (int k = 1; k <= kWbOrder; ++k) {
    // Multiplying coefficient k by 0.98^k pulls the poles inward, which steadies the synthesis;
    // the 20th is scaled by about 0.67.
    expand *= 0.98f;
    b_[k] *= expand;
  }

  // High-band gain from the two envelopes, smoothed.
  float energy = 0.0f;
  for (int n = 0; n < kFrame; ++n) energy += residual_[n] * residual_[n];
  float gain = 0.0f;
  // At or below this residual level the target gain is 0, so with beta_ at 0.5 a stored gain of
  // 0.4 decays to 0.2, then 0.1.
  if (std::sqrt(energy) > 0.008f) FindHbGainByRatio(a_, kLbOrder, b_, kWbOrder, &gain);
  gain = (1.0f - beta_) * gain_memory_ + beta_ * gain;
  gain_memory_ = gain;

  // Fold 0-4 kHz into 4-8 kHz, keep the upper band, scale.
  for (int n = 1; n < kFrame; n += 2) residual_[n] = -residual_[n];
  ARMAFilter(residual_, kFrame, hp_coeff_A, hp_out_state_, 7, hp_coeff_B, hp_in_state_, 7, highband_);
  for (int n = 0; n < kFrame; ++n) highband_[n] *= gain;

  // Shape with the wideband envelope; an unstable synthesis is silenced.
  for (int n = 0; n < kFrame; ++n) {
    float acc = highband_[n];
    for (int k = 1; k <= kWbOrder; ++k) {
      const int idx = n - k;
      acc -= b_[k] * (idx >= 0 ? synthesis_[idx] : syn_memory_[kWbOrder + idx]);
    }
    const float y = acc / b_[0];
    // Written as a negated comparison so that NaN also ends up here.
    if (!(std::fabs(y) < 0.15f)) {
      std::memset(synthesis_, 0, sizeof(synthesis_));
      std::memset(syn_memory_, 0, sizeof(syn_memory_));
      break;
    }
    synthesis_[n] = y;
    if (n >= kFrame - kWbOrder) syn_memory_[n - (kFrame - kWbOrder)] = y;
  }
  float sum_y = 0.0f, sum_h = 0.0f;
  for (int n = 0; n < kFrame; ++n) {
    sum_y += std::fabs(synthesis_[n]);
    sum_h += std::fabs(highband_[n]);
  }
  const float level = sum_y / (sum_h + 1e-6f);
  if (level > 20.0f) {
    // Brings the synthetic level down to twice the excitation: a ratio of 25 gets the factor 0.08.
    // The memory is dropped because it holds the unscaled samples.
    for (float& v : synthesis_) v *= 2.0f / level;
    std::memset(syn_memory_, 0, sizeof(syn_memory_));
  }

  // Overlap-add onto the low band stored by the previous call.
  for (int n = 0; n < kBlock; ++n) {
    const float v = Window(n) * synthesis_[n] + overlap_[n];
    const int sum = static_cast<int>(ToInt16(v)) + history_[n];
    out[n] = static_cast<int16_t>(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
  }
  for (int n = 0; n < kBlock; ++n) overlap_[n] = Window(kBlock + n) * synthesis_[kBlock + n];
  // in is read again after out has been written, so the two must not overlap. Both copies hold the
  // same block: one is the next call's delayed output, the other the first half of its frame.
  std::memcpy(history_, in, sizeof(int16_t) * kBlock);
  std::memcpy(history_ + kBlock, in, sizeof(int16_t) * kBlock);
  return 0;
}

}  // namespace acm2
}  // namespace KovraRTC
