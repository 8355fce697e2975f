/*
 * Halves the sample rate of a signal, and tracks the low level of each feature channel over recent
 * frames. Both carry memory between calls, the downsampler in the caller's filter_state and the
 * tracker in the instance, so frames must come in order.
 */
#include "media/audio_processing/vad/vad_core.h"

namespace {
// All-pass coefficients 0.64 and 0.17 in Q13.
const int16_t kAllPassCoefsQ13[2] = {5243, 1392};
const int16_t kSmoothingDown = 6553;  // 0.2 in Q15
const int16_t kSmoothingUp = 32439;   // 0.99 in Q15
}  // namespace

// Even samples pass one all-pass branch, odd samples the other, and each output is the sum of the
// two halved results. signal_out must not overlap signal_in, because an output is written before
// the input is read again for s1.
void KovraRtcVad_Downsampling(const int16_t* signal_in, int16_t* signal_out,
                              int32_t* filter_state, size_t in_length) {
  int32_t s1 = filter_state[0];
  int32_t s2 = filter_state[1];
  const size_t half = in_length >> 1;
  for (size_t n = 0; n < half; n++) {
    int16_t a = static_cast<int16_t>((s1 >> 1) + ((kAllPassCoefsQ13[0] * *signal_in) >> 14));
    *signal_out = a;
    s1 = *signal_in++ - ((kAllPassCoefsQ13[0] * a) >> 12);
    int16_t b = static_cast<int16_t>((s2 >> 1) + ((kAllPassCoefsQ13[1] * *signal_in) >> 14));
    *signal_out = static_cast<int16_t>(*signal_out + b);
    signal_out++;
    s2 = *signal_in++ - ((kAllPassCoefsQ13[1] * b) >> 12);
  }
  filter_state[0] = s1;
  filter_state[1] = s2;
}

int16_t KovraRtcVad_FindMinimum(VadInstT* self, int16_t feature_value, int channel) {
  const int offset = channel << 4;
  int16_t* age = &self->index_vector[offset];
  int16_t* smallest = &self->low_value_vector[offset];

  // Age the remembered values; one that reaches 100 frames is forgotten.
  for (int i = 0; i < 16; i++) {
    if (age[i] < 100) {
      age[i]++;
    } else if (age[i] == 100) {
      for (int j = i; j < 15; j++) {
        smallest[j] = smallest[j + 1];
        age[j] = age[j + 1];
      }
      // Age 101 marks an empty slot: neither branch above touches it, and its value 10000 gives
      // way to any smaller feature.
      age[15] = 101;
      smallest[15] = 10000;
    }
  }

  // Insert the new value in order when it is below the largest one.
  if (feature_value < smallest[15]) {
    // The check against slot 15 guarantees that the search stops inside the array.
    int position = 0;
    while (smallest[position] < feature_value) position++;
    for (int i = 15; i > position; i--) {
      smallest[i] = smallest[i - 1];
      age[i] = age[i - 1];
    }
    smallest[position] = feature_value;
    age[position] = 1;
  }

  // From the third counted frame on, the third smallest value is used, so one or two stray lows do
  // not set the level.
  int16_t current_median = 1600;
  if (self->frame_counter > 2)
    current_median = smallest[2];
  else if (self->frame_counter > 0)
    current_median = smallest[0];

  int16_t alpha = 0;
  if (self->frame_counter > 0)
    alpha = current_median < self->mean_value[channel] ? kSmoothingDown : kSmoothingUp;
  // The weights add up to 32768. A fall is followed quickly, a rise slowly: 1600 towards 1000
  // gives 1120, while 1000 towards 1600 gives only 1006.
  int32_t tmp32 = (alpha + 1) * self->mean_value[channel];
  tmp32 += (32767 - alpha) * current_median;
  tmp32 += 16384;
  self->mean_value[channel] = static_cast<int16_t>(tmp32 >> 15);
  return self->mean_value[channel];
}
