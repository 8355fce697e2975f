// Signal helpers shared by the HVXC encoder and decoder: FFTs, windows,
// rounding, LSP/LPC conversions and the noise sources; plus the constant
// tables computed once per process and shared read-only.
#pragma once

#include <cstdint>

#include "media/codecs/hvxc/hvxc_bitstream.h"

constexpr int kHvxcFrame = 160;
constexpr int kHvxcWindow = 256;
constexpr int kHvxcOrder = 10;
constexpr float kHvxcPi = 3.14159265358979323846f;

void IPC_fft(float* re, float* im, int n);
void IPC_ifft(float* re, float* im, int n);
void IPC_fcall_fft(const float* x, float* mag, float* phase, float* re, float* im);
void IPC_window(const float* window, const float* x, float* out, int count);
void IPC_makeCoef(float* out, int n);
int IPC_inint(double x);
// lsp[1..10] in cycles per sample (0..0.5) -> alpha[1..10] of
// A(z) = 1 - sum alpha_k z^-k.
void IPC_lsp_lpc(const float* lsp, float* alpha);
float modu2pai(float phase);
// 128-point real waveform of 65 bins (DC and Nyquist ignored), scaled by 128.
void ifft_am(const float* mag, const float* phase, float* out);
// Polar-method Gaussian value times 0.25; draws again unless 0 < s <= 1.
float get_gaussian(HvxcRandom* r);
// Same method with r / (2^31 - 1) and no scale.
float hvxc_gauss_unit(HvxcRandom* r);
// LPC predictor (x[n] ~ sum a_k x[n-k]) -> LSF in radians by a Chebyshev
// root search. Roots not found keep the previous contents of lsf. 1 when
// all were found.
int pc2lsf(float* lsf, const float* poly, int order);

struct HvxcConstTables {
  float ipc_coef[kHvxcWindow];      // Hamming (n-1), unit energy
  float ipc_coef160[kHvxcFrame];    // its points 48..207
  float hamWindow[kHvxcWindow];     // Hamming over n, not normalised
  float gammaBE[kHvxcOrder];        // 0.9902^k
  float bssAmp[2049];               // window spectrum, centred at 1024, 8 per bin
  float bssAng[2049];
  float fCoef[65];                  // 8-phase interpolator
  float lagWindow[11];
  float lpfCoefPIper4[19];
  float hpfCoefPI1per4[19];
  float decWin1[kHvxcWindow];       // unit-energy Hamming
  float decWin2[kHvxcWindow];       // same with 8 zero points at each end
  float uvFadeIn[180];
  float uvFadeOut[180];
  float vCross[160];
  float plainCross[180];
  float cosTab[2048];               // cos(2 pi i / 2048), FFT twiddles
  float sinTab[2048];
};

const HvxcConstTables& HvxcConst();
