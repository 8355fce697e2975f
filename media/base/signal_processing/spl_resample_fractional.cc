// Fractional polyphase kernels of the composite resamplers: normalised int32
// input (8 history values in front of the new ones), Q15 int32 output with
// the rounding constant 0x4000 already added. Sums wrap like int32.
#include "media/base/signal_processing/signal_processing.h"
#include "media/base/signal_processing/signal_processing_tables.h"

namespace {

inline int32_t Dot(const int32_t* in, const int16_t* coef, int taps) {
  int64_t sum = 0x4000;
  for (int k = 0; k < taps; ++k) sum += (int64_t)coef[k] * in[k];
  return KovraRtcSpl_WrapW32(sum);
}

// Forward over in1[0..8] and backward over in2[0], in2[-1], ..., in2[-8]:
// the second output is the mirror image of the first in time.
inline void MirroredDots(const int32_t* in1, const int32_t* in2,
                         const int16_t* coef, int64_t* sum1, int64_t* sum2) {
  int64_t s1 = 0x4000;
  int64_t s2 = 0x4000;
  for (int k = 0; k < 9; ++k) {
    s1 += (int64_t)coef[k] * in1[k];
    s2 += (int64_t)coef[k] * in2[-k];
  }
  *sum1 = s1;
  *sum2 = s2;
}

inline int32_t CentreQ15(int32_t x) {
  return KovraRtcSpl_WrapW32((int64_t)x * 32768 + 0x4000);
}

}  // namespace

void KovraRtcSpl_ResampDotProduct(const int32_t* in1, const int32_t* in2,
                                  const int16_t* coef_ptr, int32_t* out1,
                                  int32_t* out2) {
  int64_t s1, s2;
  MirroredDots(in1, in2, coef_ptr, &s1, &s2);
  // Both sums are formed before either output is written: callers let the
  // outputs overwrite inputs that no later product needs.
  *out1 = KovraRtcSpl_WrapW32(s1);
  *out2 = KovraRtcSpl_WrapW32(s2);
}

void KovraRtcSpl_DotProdIntToInt(const int32_t* in1, const int32_t* in2,
                                 const int16_t* coef_ptr, int32_t* out1,
                                 int32_t* out2) {
  KovraRtcSpl_ResampDotProduct(in1, in2, coef_ptr, out1, out2);
}

void KovraRtcSpl_DotProdIntToShort(const int32_t* in1, const int32_t* in2,
                                   const int16_t* coef_ptr, int16_t* out1,
                                   int16_t* out2) {
  int64_t s1, s2;
  MirroredDots(in1, in2, coef_ptr, &s1, &s2);
  *out1 = KovraRtcSpl_SatW32ToW16(KovraRtcSpl_WrapW32(s1) >> 15);
  *out2 = KovraRtcSpl_SatW32ToW16(KovraRtcSpl_WrapW32(s2) >> 15);
}

void KovraRtcSpl_Resample48khzTo32khz(const int32_t* In, int32_t* Out,
                                      int32_t K) {
  const int16_t(*c)[8] = KovraRTC::kCoefficients48To32;
  for (int32_t m = 0; m < K; ++m) {
    const int32_t o0 = Dot(In, c[0], 8);
    const int32_t o1 = Dot(In + 1, c[1], 8);
    Out[0] = o0;
    Out[1] = o1;
    In += 3;
    Out += 2;
  }
}

void KovraRtcSpl_Resample32khzTo24khz(const int32_t* In, int32_t* Out,
                                      int32_t K) {
  const int16_t(*c)[8] = KovraRTC::kCoefficients32To24;
  for (int32_t m = 0; m < K; ++m) {
    const int32_t o0 = Dot(In, c[0], 8);
    const int32_t o1 = Dot(In + 1, c[1], 8);
    const int32_t o2 = Dot(In + 2, c[2], 8);
    Out[0] = o0;
    Out[1] = o1;
    Out[2] = o2;
    In += 4;
    Out += 3;
  }
}

// Output j of a block sits 3 + 11j/8 input samples after the block start;
// j = 0 is an input sample itself, j and 8 - j use one row mirrored.
void KovraRtcSpl_Resample44khzTo32khz(const int32_t* In, int32_t* Out,
                                      int32_t K) {
  const int16_t(*c)[9] = KovraRTC::kCoefficients44To32;
  for (int32_t m = 0; m < K; ++m) {
    const int32_t centre = CentreQ15(In[3]);
    const int32_t middle = Dot(In + 4, c[3], 9);
    int32_t o[8];
    KovraRtcSpl_ResampDotProduct(&In[0], &In[17], c[0], &o[1], &o[7]);
    KovraRtcSpl_ResampDotProduct(&In[1], &In[16], c[1], &o[2], &o[6]);
    KovraRtcSpl_ResampDotProduct(&In[3], &In[14], c[2], &o[3], &o[5]);
    o[0] = centre;
    o[4] = middle;
    for (int j = 0; j < 8; ++j) Out[j] = o[j];
    In += 11;
    Out += 8;
  }
}

// Output j of a block sits 3 + 16j/11 input samples after the block start.
void KovraRtcSpl_32khzTo22khzIntToInt(const int32_t* In, int32_t* Out,
                                      int32_t K) {
  const int16_t(*c)[9] = KovraRTC::kCoefficients32To22;
  for (int32_t m = 0; m < K; ++m) {
    int32_t o[11];
    o[0] = CentreQ15(In[3]);
    KovraRtcSpl_DotProdIntToInt(&In[0], &In[22], c[0], &o[1], &o[10]);
    KovraRtcSpl_DotProdIntToInt(&In[1], &In[21], c[1], &o[2], &o[9]);
    KovraRtcSpl_DotProdIntToInt(&In[3], &In[19], c[2], &o[3], &o[8]);
    KovraRtcSpl_DotProdIntToInt(&In[4], &In[18], c[3], &o[4], &o[7]);
    KovraRtcSpl_DotProdIntToInt(&In[6], &In[16], c[4], &o[5], &o[6]);
    // Written only after the whole block is read: the composite resampler
    // lets this block's outputs overwrite its first input.
    for (int j = 0; j < 11; ++j) Out[j] = o[j];
    In += 16;
    Out += 11;
  }
}

// The same kernel with int16 outputs, (sum + 0x4000) >> 15 saturated.
void KovraRtcSpl_32khzTo22khzIntToShort(const int32_t* In, int16_t* Out,
                                        int32_t K) {
  const int16_t(*c)[9] = KovraRTC::kCoefficients32To22;
  for (int32_t m = 0; m < K; ++m) {
    Out[0] = KovraRtcSpl_SatW32ToW16(In[3]);
    KovraRtcSpl_DotProdIntToShort(&In[0], &In[22], c[0], &Out[1], &Out[10]);
    KovraRtcSpl_DotProdIntToShort(&In[1], &In[21], c[1], &Out[2], &Out[9]);
    KovraRtcSpl_DotProdIntToShort(&In[3], &In[19], c[2], &Out[3], &Out[8]);
    KovraRtcSpl_DotProdIntToShort(&In[4], &In[18], c[3], &Out[4], &Out[7]);
    KovraRtcSpl_DotProdIntToShort(&In[6], &In[16], c[4], &Out[5], &Out[6]);
    In += 16;
    Out += 11;
  }
}
