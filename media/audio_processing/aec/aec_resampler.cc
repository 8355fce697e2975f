/*
 * Resamples 16-bit audio by linear interpolation to follow clock drift, and estimates that drift
 * from a series of raw skew readings. After create and init, GetSkew gathers readings and then
 * fits a slope to them once, while ResampleLinear stretches or shrinks each frame by the skew its
 * caller passes in. Both keep their state in one AecSkewResampler, but neither reads the other's
 * fields.
 */
#include "media/audio_processing/aec/aec_resampler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const int kFrameStart = 80;  // index in the history of the current frame's sample 0

// Returns -1 with a zero estimate when no reading is accepted.
int EstimateSkew(const int* raw_skew, int size, int device_sample_rate_hz, float* skew_est) {
  const int abs_limit_outer = static_cast<int>(0.04f * device_sample_rate_hz);
  const int abs_limit_inner = static_cast<int>(0.0025f * device_sample_rate_hz);
  *skew_est = 0;
  int n = 0;
  float mean = 0;
  for (int i = 0; i < size; ++i) {
    if (raw_skew[i] < abs_limit_outer && raw_skew[i] > -abs_limit_outer) {
      n++;
      mean += raw_skew[i];
    }
  }
  if (n == 0) return -1;
  mean /= n;
  float dev = 0;
  for (int i = 0; i < size; ++i) {
    if (raw_skew[i] < abs_limit_outer && raw_skew[i] > -abs_limit_outer) {
      dev += std::fabs(raw_skew[i] - mean);
    }
  }
  dev /= n;
  // The extra 1 on each side keeps the band open when all readings agree: mean 50 with dev 0 gives
  // 49 to 51, exclusive.
  const int upper = static_cast<int>(mean + 5 * dev + 1);
  const int lower = static_cast<int>(mean - 5 * dev - 1);
  // Least-squares slope of the cumulative drift over the accepted values.
  n = 0;
  float cum = 0, x = 0, x2 = 0, y = 0, xy = 0;
  for (int i = 0; i < size; ++i) {
    if ((raw_skew[i] < abs_limit_inner && raw_skew[i] > -abs_limit_inner) ||
        (raw_skew[i] < upper && raw_skew[i] > lower)) {
      // n counts accepted readings only, so a rejected one leaves no gap on the x axis.
      n++;
      cum += raw_skew[i];
      x += n;
      x2 += static_cast<float>(n) * n;
      y += cum;
      xy += n * cum;
    }
  }
  if (n == 0) return -1;
  const float x_avg = x / n;
  // Three readings of 3 give x = 6, x2 = 14, y = 18, xy = 42, so the slope is (42 - 36) / (14 -
  // 12) = 3. A single accepted reading makes this 0.
  const float denom = x2 - x_avg * x;
  *skew_est = denom != 0 ? (xy - x_avg * y) / denom : 0;
  return 0;
}

}  // namespace

int KovraRtcAec_CreateResampler(void** resampler) {
  if (resampler == nullptr) return -1;
  *resampler = calloc(1, sizeof(AecSkewResampler));
  return *resampler == nullptr ? -1 : 0;
}

int KovraRtcAec_InitResampler(void* resampler, int device_sample_rate_hz) {
  AecSkewResampler* obj = static_cast<AecSkewResampler*>(resampler);
  if (obj == nullptr) return -1;
  memset(obj->history, 0, sizeof(obj->history));
  obj->position = 0;
  obj->device_sample_rate_hz = device_sample_rate_hz;
  memset(obj->skew_data, 0, sizeof(obj->skew_data));
  obj->skew_data_index = 0;
  obj->skew_estimate = 0;
  obj->estimated = 0;
  obj->estimate_result = 0;
  return 0;
}

int KovraRtcAec_FreeResampler(void* resampler) {
  free(resampler);
  return 0;
}

void KovraRtcAec_ResampleLinear(void* resampler, const int16_t* in, int size, int16_t* out,
                                int* size_out, float skew) {
  AecSkewResampler* obj = static_cast<AecSkewResampler*>(resampler);
  // New samples land kResamplingDelay past the frame start, so output lags by that much and
  // frame[k + 1] can reach beyond the frame's last index.
  memcpy(&obj->history[kFrameStart + kResamplingDelay], in, sizeof(int16_t) * size);
  const int16_t* frame = &obj->history[kFrameStart];
  // Needs skew above -1, or t never advances and the loop cannot end.
  const float step = 1 + skew;
  int m = 0;
  float t = obj->position;
  while (static_cast<int>(std::floor(t)) < size) {
    const int k = static_cast<int>(std::floor(t));
    const float frac = t - k;
    const float v = frame[k] + frac * (frame[k + 1] - frame[k]);
    out[m] = v > 32767 ? 32767 : (v < -32768 ? -32768 : static_cast<int16_t>(v));
    ++m;
    // Computed afresh from m, so rounding errors do not pile up.
    t = step * m + obj->position;
  }
  *size_out = m;
  // Carries the fractional read point into the next frame: size 160 at skew 0.01 yields 159
  // samples and moves position from 0 to about 0.59.
  obj->position += m * step - size;
  memmove(obj->history, &obj->history[size], sizeof(int16_t) * (kResamplerHistorySize - size));
}

// While readings are being gathered this returns 0 and leaves *skew_estimate untouched. The first
// call after that runs the fit, ignoring its own raw_skew; later calls repeat the stored result,
// even a failure, until init.
int KovraRtcAec_GetSkew(void* resampler, int raw_skew, float* skew_estimate) {
  AecSkewResampler* obj = static_cast<AecSkewResampler*>(resampler);
  if (obj->skew_data_index < kEstimateLengthFrames) {
    obj->skew_data[obj->skew_data_index++] = raw_skew;
    return 0;
  }
  if (!obj->estimated) {
    obj->estimate_result = EstimateSkew(obj->skew_data, kEstimateLengthFrames,
                                        obj->device_sample_rate_hz, &obj->skew_estimate);
    obj->estimated = 1;
  }
  *skew_estimate = obj->skew_estimate;
  return obj->estimate_result;
}
