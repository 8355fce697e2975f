// Cross- and autocorrelation and the Hann window of the signal processing
// library.
#include "media/base/signal_processing/signal_processing.h"
#include "media/base/signal_processing/signal_processing_tables.h"

void KovraRtcSpl_CrossCorrelationC(int32_t* cross_correlation,
                                   const int16_t* seq1, const int16_t* seq2,
                                   int dim_seq, int dim_cross,
                                   int right_shifts, int step_seq2) {
  for (int i = 0; i < dim_cross; ++i) {
    const int16_t* s2 = seq2 + (int64_t)i * step_seq2;
    uint32_t sum = 0;
    // Each product is shifted before it is added; the sum wraps like int32.
    for (int j = 0; j < dim_seq; ++j) {
      sum += (uint32_t)KovraRtcSpl_ShiftW32((int32_t)seq1[j] * s2[j],
                                            right_shifts);
    }
    cross_correlation[i] = (int32_t)sum;
  }
}

int KovraRtcSpl_AutoCorrelation(const int16_t* in_vector,
                                int in_vector_length, int order,
                                int32_t* result, int* scale) {
  if (in_vector == nullptr || result == nullptr || scale == nullptr ||
      in_vector_length < 0) {
    return -1;
  }
  if (order < 0) order = in_vector_length;
  if (order > in_vector_length) return -1;

  // The shift that keeps a sum of in_vector_length squares of the largest
  // sample inside int32.
  int scaling = 0;
  if (in_vector_length > 0) {
    const int32_t smax =
        KovraRtcSpl_MaxAbsValueW16C(in_vector, in_vector_length);
    if (smax != 0) {
      const int nbits = KovraRtcSpl_GetSizeInBits((uint32_t)in_vector_length);
      const int t = KovraRtcSpl_NormW32(smax * smax);
      scaling = t > nbits ? 0 : nbits - t;
    }
  }

  for (int i = 0; i <= order; ++i) {
    uint32_t sum = 0;
    for (int j = 0; j < in_vector_length - i; ++j) {
      sum += (uint32_t)(((int32_t)in_vector[j] * in_vector[j + i]) >> scaling);
    }
    result[i] = (int32_t)sum;
  }
  *scale = scaling;
  return order + 1;
}

void KovraRtcSpl_GetHanningWindow(int16_t* v, int16_t size) {
  if (size <= 0) return;
  // The table has 256 entries for the whole rising half: step through it
  // in Q22 steps of 256/size, starting half a step (or a quarter for long
  // windows) early so that the samples sit in the middle of their cells.
  const int32_t factor = KovraRtcSpl_DivW32W16(0x40000000, size);
  int32_t index = size < 513 ? -0x200000 : -0x100000;
  for (int i = 0; i < size; ++i) {
    index += factor;
    // Above 1024 values the quarter-step start would put the first samples
    // in front of the table; they take its first entry.
    v[i] = KovraRTC::kHanningTable[index < 0 ? 0 : index >> 22];
  }
}
