// Clock drift of the far end against the capture side: a skew estimate
// from the drift the sound card reports, and a linear resampler that
// stretches the far end by it.
#pragma once

#include <cstdint>

enum { kResamplerHistorySize = 320, kEstimateLengthFrames = 400, kResamplingDelay = 1 };

struct AecSkewResampler {
  int16_t history[kResamplerHistorySize];
  float position;
  int device_sample_rate_hz;
  int skew_data[kEstimateLengthFrames];
  int skew_data_index;  // raw values stored
  float skew_estimate;
  int estimated;      // 1 once the estimate was made
  int estimate_result;  // 0, or -1 when no estimate could be made
};

int KovraRtcAec_CreateResampler(void** resampler);
int KovraRtcAec_InitResampler(void* resampler, int device_sample_rate_hz);
int KovraRtcAec_FreeResampler(void* resampler);
// out needs room for 2 n + 2 samples (skew at least -0.5).
void KovraRtcAec_ResampleLinear(void* resampler, const int16_t* in, int size, int16_t* out,
                                int* size_out, float skew);
// Stores raw drift values; on the call after the 400th it estimates once
// and keeps the estimate (-1 when no estimate can be formed).
int KovraRtcAec_GetSkew(void* resampler, int raw_skew, float* skew_estimate);
