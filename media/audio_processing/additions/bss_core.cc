#include "media/audio_processing/additions/bss_core.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <new>

#include "media/audio_processing/vad/vad.h"
#include "media/base/common_audio/rdft.h"

namespace {

using Cf = std::complex<float>;

constexpr int kRate = 16000;
constexpr int kHop = 160;
constexpr int kFftLen = 256;
constexpr int kBssBins = 129;
constexpr int kHalfBins = 128;
constexpr int kTdoaLowBin = 4;    // 300 Hz
constexpr int kTdoaHighBin = 48;  // 3000 Hz
constexpr float kSoundSpeed = 343.0f;
// The samples enter scaled; the thresholds below are set for that level.
constexpr float kInputScale = 6.0f;
// Spacing is at most 0.30 m, so g = ceil(16000 * 0.3 / 343) + 2 = 16.
constexpr int kMaxLagHalf = 16;
constexpr int kReinitFrames = 626;
constexpr float kPi = 3.14159265358979f;

constexpr float kFractionalFilter1[5] = {4.460700e-05f, 2.461180e-04f, 1.001215f, 2.461180e-04f,
                                         4.460700e-05f};
constexpr float kFractionalFilter2[4] = {-1.443557e-02f, 0.2175948f, 0.8707345f, -6.832303e-02f};
constexpr float kFractionalFilter3[4] = {-4.868230e-02f, 0.5532556f, 0.5532556f, -4.868230e-02f};
constexpr float kFractionalFilter4[4] = {-6.832303e-02f, 0.8707345f, 0.2175948f, -1.443557e-02f};

}  // namespace

// Outside the anonymous namespace: BssInst, declared in the header, holds it.
struct BssMat2 {
  Cf a[2][2];
};

namespace {

BssMat2 Identity() {
  BssMat2 m;
  m.a[0][0] = Cf(1, 0);
  m.a[0][1] = Cf(0, 0);
  m.a[1][0] = Cf(0, 0);
  m.a[1][1] = Cf(1, 0);
  return m;
}

BssMat2 Mul(const BssMat2& x, const BssMat2& y) {
  BssMat2 r;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) r.a[i][j] = x.a[i][0] * y.a[0][j] + x.a[i][1] * y.a[1][j];
  return r;
}

float Norm2(Cf c) { return c.real() * c.real() + c.imag() * c.imag(); }

}  // namespace

struct BssInst {
  int initialized;
  float window[kFftLen];
  float analysis[2][kFftLen];
  float synthesis[kFftLen];
  Cf X[2][kHalfBins];
  Cf Y[2][kHalfBins];
  BssMat2 W[kHalfBins];
  BssMat2 B[kHalfBins];
  BssMat2 C[kHalfBins];
  Cf phi[2][kHalfBins];
  float S[kHalfBins];
  float mu[kHalfBins];
  float mic_spacing;  // metres
  float target_direction;
  float tracked_direction;
  float estimated_direction;
  int direction_match;
  float power_smoothing;
  float cross_smoothing;
  Cf cross[kTdoaHighBin - kTdoaLowBin + 1];
  int last_lag_index;
  int doa_tracking;
  int active_frames;
  int last_reinit_frames;
  float target_prob;
  int vad;
  VadInst* vad_inst;
  // Work buffers, kept with the instance so a frame allocates nothing.
  float fft[kFftLen];
  float lags[2 * kMaxLagHalf];
  float interp[8 * kMaxLagHalf];
  size_t ip[kFftLen];
  float wt[kFftLen];
};

namespace {

void InitializeUnMixingMatrix(BssInst* s, float theta) {
  const float cos_t = std::cos(theta * kPi / 180.0f);
  for (int k = 0; k < kHalfBins; ++k) {
    s->W[k] = Identity();
    const float phi =
        2.0f * kPi * s->mic_spacing * cos_t * kRate * k / (kFftLen * kSoundSpeed);
    s->B[k] = Identity();
    s->B[k].a[1][0] = -std::polar(1.0f, phi);
  }
}

// Window, transform and unpack one microphone; returns the sum of the
// absolute windowed samples.
float ForwardWindowedFFT(BssInst* s, int mic, const float* x) {
  float* buf = s->analysis[mic];
  std::memmove(buf, buf + kHop, sizeof(float) * (kFftLen - kHop));
  std::memcpy(buf + kFftLen - kHop, x, sizeof(float) * kHop);
  float e = 0.0f;
  for (int n = 0; n < kFftLen; ++n) {
    s->fft[n] = s->window[n] * buf[n];
    e += std::fabs(s->fft[n]);
  }
  KovraRtc_rdft(kFftLen, 1, s->fft, s->ip, s->wt);
  // The transform keeps the sine part with a positive sign.
  s->X[mic][0] = Cf(s->fft[0], 0.0f);
  for (int k = 1; k < kHalfBins; ++k) s->X[mic][k] = Cf(s->fft[2 * k], -s->fft[2 * k + 1]);
  return e;
}

void TdoaEstimation(BssInst* s) {
  std::fill(s->fft, s->fft + kFftLen, 0.0f);
  for (int k = kTdoaLowBin; k <= kTdoaHighBin; ++k) {
    const Cf r = s->X[0][k] * std::conj(s->X[1][k]);
    Cf& sm = s->cross[k - kTdoaLowBin];
    sm = s->cross_smoothing * r + (1.0f - s->cross_smoothing) * sm;
    const Cf p = sm / std::sqrt(Norm2(sm) + 1e-6f);
    s->fft[2 * k] = p.real();
    s->fft[2 * k + 1] = -p.imag();
  }
  KovraRtc_rdft(kFftLen, -1, s->fft, s->ip, s->wt);
  const float scale = 2.0f / kFftLen;

  const int g = static_cast<int>(std::ceil(kRate * s->mic_spacing / kSoundSpeed)) + 2;
  const int len = 2 * g;
  for (int j = 0; j < g; ++j) s->lags[j] = s->fft[kFftLen - g + j] * scale;
  for (int j = 0; j < g; ++j) s->lags[g + j] = s->fft[j] * scale;

  const float* filters[4] = {kFractionalFilter1, kFractionalFilter2, kFractionalFilter3,
                             kFractionalFilter4};
  const int taps[4] = {5, 4, 4, 4};
  for (int f = 0; f < 4; ++f) {
    const int off = taps[f] / 2;
    for (int j = 0; j < len; ++j) {
      const int i = j + off;  // index into the full convolution
      float acc = 0.0f;
      for (int t = 0; t < taps[f]; ++t) {
        const int b = i - t;
        if (b >= 0 && b < len) acc += filters[f][t] * s->lags[b];
      }
      s->interp[4 * j + f] = acc;
    }
  }
  int peak = 0;
  float best = -1e10f;
  for (int i = 0; i < 4 * len; ++i) {
    if (s->interp[i] > best) {
      best = s->interp[i];
      peak = i;
    }
  }
  const bool valid = best > 0.22f;
  if (valid) {
    s->last_lag_index = peak;
  } else {
    peak = s->last_lag_index;
  }
  const float cos_t =
      kSoundSpeed * (peak - 4 * g) / (4.0f * kRate * s->mic_spacing);
  float theta;
  if (cos_t >= 0.99f) {
    theta = 0.0f;
  } else if (cos_t <= -0.99f) {
    theta = 180.0f;
  } else {
    theta = std::acos(cos_t) * 180.0f / kPi;
  }
  s->estimated_direction = theta;

  if (s->doa_tracking) {
    if (valid) {
      if (std::fabs(theta - s->tracked_direction) > 10.0f) InitializeUnMixingMatrix(s, theta);
      s->tracked_direction = theta;
      s->direction_match = 1;
    } else {
      s->direction_match = 0;
    }
  } else {
    s->direction_match = std::fabs(theta - s->target_direction) <= 20.0f ? 1 : 0;
    if (s->direction_match && s->active_frames - s->last_reinit_frames >= kReinitFrames) {
      InitializeUnMixingMatrix(s, theta);
      s->last_reinit_frames = s->active_frames;
    }
  }
}

void NGIteration(BssInst* s) {
  const int mode = 2 * s->direction_match + s->vad;
  bool first_column;
  if (mode == 3 || (mode == 1 && s->doa_tracking)) {
    first_column = true;
  } else if (mode == 0 || mode == 2 || mode == 1) {
    first_column = false;
  } else {
    return;  // detector error without a direction match
  }
  for (int k = 1; k < kHalfBins - 1; ++k) {
    s->C[k] = Mul(s->W[k], s->B[k]);
    const BssMat2& c = s->C[k];
    for (int m = 0; m < 2; ++m) {
      s->Y[m][k] = c.a[m][0] * s->X[0][k] + c.a[m][1] * s->X[1][k];
      s->phi[m][k] = s->Y[m][k] / std::sqrt(Norm2(s->Y[m][k]) + 1e-6f);
    }
    s->S[k] = s->power_smoothing * s->S[k] +
              (1.0f - s->power_smoothing) * (Norm2(s->Y[0][k]) + Norm2(s->Y[1][k])) * 0.5f;
    s->mu[k] = 0.2f / std::sqrt(s->S[k] + 1e-6f);
    const Cf r01 = s->phi[0][k] * std::conj(s->Y[1][k]);
    const Cf r10 = s->phi[1][k] * std::conj(s->Y[0][k]);
    BssMat2& w = s->W[k];
    const float mu = s->mu[k];
    if (first_column) {
      const Cf d00 = -mu * r01 * w.a[1][0];
      const Cf d10 = -mu * r10 * w.a[0][0];
      w.a[0][0] += 0.005f * d00;
      w.a[1][0] += 0.005f * d10;
    } else {
      const Cf d01 = -mu * r01 * w.a[1][1];
      const Cf d11 = -mu * r10 * w.a[0][1];
      w.a[0][1] += 0.3f * d01;
      w.a[1][1] += 0.3f * d11;
    }
  }
}

// Z[k] for k = 1..126 into s->Y[0] (reused), bins 0 and 127 zero.
void SolveScalingPermutation(BssInst* s) {
  s->Y[0][0] = Cf(0, 0);
  s->Y[0][kHalfBins - 1] = Cf(0, 0);
  for (int k = 1; k < kHalfBins - 1; ++k) {
    s->C[k] = Mul(s->W[k], s->B[k]);
    const BssMat2& c = s->C[k];
    const Cf y0 = c.a[0][0] * s->X[0][k] + c.a[0][1] * s->X[1][k];
    const Cf det = c.a[0][0] * c.a[1][1] - c.a[0][1] * c.a[1][0];
    const Cf inv00 = c.a[1][1] * std::conj(det) / (Norm2(det) + 1e-6f);
    Cf z = inv00 * y0;
    const float zz = Norm2(z);
    const float xx = Norm2(s->X[0][k]);
    if (zz > xx) z *= std::sqrt(xx) / (std::sqrt(zz) + 1e-6f);
    s->Y[0][k] = z;
  }
}

// Inverse transform of Z, overlap-added; returns the sum of the absolute
// windowed output values before the probability weighting.
void ReverseWindowedFFT(BssInst* s, float e0) {
  s->fft[0] = 0.0f;  // bin 0
  s->fft[1] = 0.0f;  // bin 128
  for (int k = 1; k < kHalfBins; ++k) {
    s->fft[2 * k] = s->Y[0][k].real();
    s->fft[2 * k + 1] = -s->Y[0][k].imag();
  }
  KovraRtc_rdft(kFftLen, -1, s->fft, s->ip, s->wt);
  float sum = 0.0f;
  for (int n = 0; n < kFftLen; ++n) {
    s->fft[n] *= 2.0f / kFftLen * s->window[n];
    sum += std::fabs(s->fft[n]);
  }
  const float ratio = sum / (e0 + 1e-6f);
  const float v = ratio < 0.5f ? ratio : 1.0f;
  s->target_prob = 0.9f * s->target_prob + 0.1f * v;
  for (int n = 0; n < kFftLen; ++n) s->synthesis[n] += s->fft[n] * s->target_prob;
}

void ProcessCore(BssInst* s, const int16_t* low0, const int16_t* low1, int16_t* out) {
  float x0[kHop], x1[kHop];
  for (int i = 0; i < kHop; ++i) {
    x0[i] = low0[i] * kInputScale;
    x1[i] = low1[i] * kInputScale;
  }
  s->vad = KovraRtcVad_Process(s->vad_inst, kRate, low0, kHop);
  const float e0 = ForwardWindowedFFT(s, 0, x0);
  ForwardWindowedFFT(s, 1, x1);
  if (e0 >= 1.0f) {
    ++s->active_frames;
    TdoaEstimation(s);
    NGIteration(s);
    SolveScalingPermutation(s);
    ReverseWindowedFFT(s, e0);
  }
  for (int i = 0; i < kHop; ++i) {
    const float v = std::min(32767.0f, std::max(-32768.0f, s->synthesis[i]));
    out[i] = static_cast<int16_t>(v);  // truncation toward zero
  }
  std::memmove(s->synthesis, s->synthesis + kHop, sizeof(float) * (kFftLen - kHop));
  std::fill(s->synthesis + kFftLen - kHop, s->synthesis + kFftLen, 0.0f);
}

}  // namespace

int KovraRtcBss_Create(BssInst** handle) {
  if (handle == nullptr) return -1;
  BssInst* s = new (std::nothrow) BssInst();
  *handle = s;
  if (s == nullptr) return -1;
  s->initialized = 0;
  s->vad_inst = nullptr;
  return 0;
}

int KovraRtcBss_Init(BssInst* s, int /*sample_rate_hz*/) {
  if (s == nullptr) return -1;
  if (s->vad_inst != nullptr) KovraRtcVad_Free(s->vad_inst);
  VadInst* vad = nullptr;
  *s = BssInst();
  s->initialized = 0;
  for (int n = 0; n < kFftLen; ++n) {
    if (n < 96) {
      s->window[n] = std::sin(kPi * n / 192.0f);
    } else if (n <= 160) {
      s->window[n] = 1.0f;
    } else {
      s->window[n] = std::sin(kPi * (kFftLen - n) / 192.0f);
    }
  }
  s->mic_spacing = 0.13f;
  s->target_direction = 90.0f;
  s->tracked_direction = 90.0f;
  s->estimated_direction = 90.0f;
  s->power_smoothing = 0.5f;
  s->cross_smoothing = 0.9f;
  s->last_lag_index = 36;
  s->target_prob = 1.0f;
  InitializeUnMixingMatrix(s, s->target_direction);
  vad = KovraRtcVad_Create();
  if (vad == nullptr) return -1;
  if (KovraRtcVad_Init(vad) != 0) {
    KovraRtcVad_Free(vad);
    return -2;
  }
  if (KovraRtcVad_set_mode(vad, 2) != 0) {
    KovraRtcVad_Free(vad);
    return -3;
  }
  s->vad_inst = vad;
  s->initialized = 1;
  return 0;
}

int KovraRtcBss_Set_TargetDirection(BssInst* s, float degrees) {
  if (s == nullptr || !(degrees >= 0.0f && degrees <= 180.0f)) return -1;
  s->target_direction = degrees;
  return 0;
}

int KovraRtcBss_Set_MicSpacing(BssInst* s, float centimetres) {
  if (s == nullptr || !(centimetres > 3.0f && centimetres <= 30.0f)) return -1;
  s->mic_spacing = centimetres / 100.0f;
  return 0;
}

int KovraRtcBss_Set_DoaTracking(BssInst* s, int on) {
  if (s == nullptr) return -1;
  s->doa_tracking = on ? 1 : 0;
  return 0;
}

int KovraRtcBss_Process(BssInst* s, const int16_t* low0, const int16_t* /*high0*/,
                        const int16_t* low1, const int16_t* /*high1*/, int16_t* out_low,
                        int16_t* /*out_high*/) {
  if (s == nullptr || !s->initialized) return -1;
  if (low0 == nullptr || low1 == nullptr || out_low == nullptr) return -1;
  ProcessCore(s, low0, low1, out_low);
  return 0;
}

float KovraRtcBss_GetTargetSignalProb(const BssInst* s) { return s ? s->target_prob : 1.0f; }
float KovraRtcBss_GetEstimatedDirection(const BssInst* s) {
  return s ? s->estimated_direction : 90.0f;
}
float KovraRtcBss_GetTrackedDirection(const BssInst* s) {
  return s ? s->tracked_direction : 90.0f;
}
int KovraRtcBss_GetActiveFrames(const BssInst* s) { return s ? s->active_frames : 0; }
int KovraRtcBss_GetLastReinitFrame(const BssInst* s) { return s ? s->last_reinit_frames : 0; }

void KovraRtcBss_Free(BssInst* s) {
  if (s == nullptr) return;
  if (s->vad_inst != nullptr) KovraRtcVad_Free(s->vad_inst);
  delete s;
}
