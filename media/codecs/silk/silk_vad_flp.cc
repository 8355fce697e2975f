// Voice activity: energy in four bands against slowly tracked noise
// levels, turned into a speech probability.
#include <cmath>

#include "media/codecs/silk/silk_encoder_state.h"

namespace {

float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

void SKP_Silk_VAD_FLP(SKP_Silk_encoder_state* psEnc, const int16_t* pIn) {
  SKP_Silk_VAD_state* v = &psEnc->sVAD;
  const int L = psEnc->frame_length;
  // Four bands by two stages of half-band splitting (sum and difference of
  // neighbours), the lowest with its DC removed.
  float e[4] = {0, 0, 0, 0};
  float prevLow = v->hp_state;
  for (int i = 0; i + 3 < L; i += 4) {
    float x[4];
    for (int k = 0; k < 4; k++) {
      const float s = pIn[i + k];
      x[k] = s - prevLow;  // first difference against DC
      prevLow = s;
    }
    const float lo0 = x[0] + x[1], hi0 = x[0] - x[1];
    const float lo1 = x[2] + x[3], hi1 = x[2] - x[3];
    const float ll = lo0 + lo1, lh = lo0 - lo1, hl = hi0 + hi1, hh = hi0 - hi1;
    e[0] += ll * ll;
    e[1] += lh * lh;
    e[2] += hl * hl;
    e[3] += hh * hh;
  }
  v->hp_state = prevLow;
  float snrSum = 0;
  for (int b = 0; b < 4; b++) {
    e[b] = e[b] / (L / 4) + 1.0f;
    // Noise follows falling energy quickly and rising energy slowly (faster
    // in the first second).
    float coef = e[b] < v->noise_level[b] ? 0.25f : 0.004f;
    if (v->counter < 50) coef = e[b] < v->noise_level[b] ? 0.5f : 0.05f;
    v->noise_level[b] += coef * (e[b] - v->noise_level[b]);
    if (v->noise_level[b] < 1.0f) v->noise_level[b] = 1.0f;
    const float snr_db = 10.0f * std::log10(e[b] / v->noise_level[b]);
    v->smoothed_snr[b] += 0.5f * (snr_db - v->smoothed_snr[b]);
    psEnc->input_quality_bands[b] = Sigmoid(0.25f * (v->smoothed_snr[b] - 10.0f));
    snrSum += v->smoothed_snr[b] > 0 ? v->smoothed_snr[b] : 0;
  }
  v->counter++;
  psEnc->speech_activity = Sigmoid(0.5f * (snrSum / 4.0f - 7.0f));
  psEnc->input_tilt = 0.0f;
}
