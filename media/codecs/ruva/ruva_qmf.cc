/*
 * Splits a signal into two half-rate bands and joins them again, using one 64-tap prototype for
 * both directions. The even and odd taps are summed separately: in the split, their sum gives the
 * low band and their difference the high band, and in the join each half yields every other output
 * sample. History lives in caller-owned buffers, so consecutive frames must pass the same buffers
 * in order. Frames have an even length of at most 640 samples, the size of the stack copies.
 */
#include "media/codecs/ruva/ruva_qmf.h"

#include <cstring>

const int16_t RUVA_qmf_h0[RUVA_QMF_TAPS] = {
    2,     -7,    -7,   18,    15,    -39,   -25,   75,   35,    -130,  -41,   212,  38,
    -327,  -17,   483,  -32,   -689,  124,   956,   -283, -1307, 543,   1780,  -973, -2467,
    1733,  3633,  -3339, -6409, 9059, 30153, 30153, 9059, -6409, -3339, 3633,  1733, -2467,
    -973,  1780,  543,  -1307, -283,  956,   124,   -689, -32,   483,   -17,   -327, 38,
    212,   -41,   -130, 35,    75,    -25,   -39,   15,   18,    -7,    -7,    2};

namespace {

// The filter pair never yields -32768, so a later negation cannot overflow.
inline int16_t ClampQmf(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32767 ? -32767 : v));
}

constexpr int kMaxHalf = 320;  // half of a 640-sample frame

}  // namespace

void qmf_decomp(const int16_t* x, int len, int16_t* mem, int16_t* low, int16_t* high) {
  // Halved input after the 63 remembered samples; copied first so that the
  // outputs may overwrite the input.
  int16_t s[RUVA_QMF_ANALYSIS_MEM + 2 * kMaxHalf];
  std::memcpy(s, mem, sizeof(int16_t) * RUVA_QMF_ANALYSIS_MEM);
  for (int n = 0; n < len; n++) s[RUVA_QMF_ANALYSIS_MEM + n] = static_cast<int16_t>(x[n] >> 1);
  for (int k = 0; k < len / 2; k++) {
    const int16_t* p = &s[RUVA_QMF_ANALYSIS_MEM + 2 * k];
    // 64-bit sums: full-scale input of either sign overflows 32 bits.
    int64_t even = 0, odd = 0;
    // The oldest sample read is p[-63], which for k = 0 is s[0], the start of the remembered part.
    for (int m = 0; m < RUVA_QMF_TAPS; m += 2) {
      even += RUVA_qmf_h0[m] * p[-m];
      odd += RUVA_qmf_h0[m + 1] * p[-m - 1];
    }
    low[k] = ClampQmf(static_cast<int32_t>((even + odd + 16384) >> 15));
    high[k] = ClampQmf(static_cast<int32_t>((even - odd + 16384) >> 15));
  }
  // Taken from the local copy, since the outputs may already have overwritten x.
  std::memcpy(mem, &s[len], sizeof(int16_t) * RUVA_QMF_ANALYSIS_MEM);
}

void qmf_synth(const int16_t* low, const int16_t* high, int len, int16_t* memLow,
               int16_t* memHigh, int16_t* y) {
  const int half = len / 2;
  int16_t u[RUVA_QMF_SYNTH_MEM + kMaxHalf];
  int16_t v[RUVA_QMF_SYNTH_MEM + kMaxHalf];
  std::memcpy(u, memLow, sizeof(int16_t) * RUVA_QMF_SYNTH_MEM);
  std::memcpy(v, memHigh, sizeof(int16_t) * RUVA_QMF_SYNTH_MEM);
  std::memcpy(u + RUVA_QMF_SYNTH_MEM, low, sizeof(int16_t) * half);
  std::memcpy(v + RUVA_QMF_SYNTH_MEM, high, sizeof(int16_t) * half);
  for (int m = 0; m < half; m++) {
    const int16_t* pu = &u[RUVA_QMF_SYNTH_MEM + m];
    const int16_t* pv = &v[RUVA_QMF_SYNTH_MEM + m];
    int64_t e = 0, o = 0;
    for (int q = 0; q < RUVA_QMF_TAPS / 2; q++) {
      // The band difference feeds the even outputs and the band sum the odd ones, mirroring the
      // sum and difference in qmf_decomp.
      e += RUVA_qmf_h0[2 * q] * (pu[-q] - pv[-q]);
      o += RUVA_qmf_h0[2 * q + 1] * (pu[-q] + pv[-q]);
    }
    y[2 * m] = ClampQmf(static_cast<int32_t>((e + 16384) >> 15));
    y[2 * m + 1] = ClampQmf(static_cast<int32_t>((o + 16384) >> 15));
  }
  // Skipping half entries leaves exactly the newest 32 samples, even when half is shorter than the
  // memory.
  std::memcpy(memLow, &u[half], sizeof(int16_t) * RUVA_QMF_SYNTH_MEM);
  std::memcpy(memHigh, &v[half], sizeof(int16_t) * RUVA_QMF_SYNTH_MEM);
}
