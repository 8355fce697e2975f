#include "media/signal_analysis/pitch_filter.h"

#include <cmath>
#include <cstring>

#include "media/signal_analysis/analysis_tables.h"

namespace KovraRTC {

namespace {

enum PitchFilterOperation { kPitchFilterPre, kPitchFilterPreLa, kPitchFilterPreGain };

const int kSegments = 5;  // interpolation steps per subframe
const int kLookaheadSegment = 24;

struct PitchFilterWork {
  double buffer[kPitchBufferSize + kPitchFrameLenWithLookahead];
  double damper_state[kPitchDamporder];  // newest first
  const double* interpol_coeff;
  double gain;
  double lag;
  int lag_offset;
  int sub_frame;
  PitchFilterOperation mode;
  int num_samples;
  int index;
  double damper_state_dg[kPitchSubframes][kPitchDamporder];
  double gain_mult[kPitchSubframes];
};

// Shifts a damper state (newest first) by one place. A plain loop: a library
// move call per sample cost more than the filtering around it.
inline void ShiftDamper(double* state) {
  for (int n = kPitchDamporder - 1; n > 0; n--) state[n] = state[n - 1];
}

void FilterSegment(const double* in, PitchFilterWork* w, double* out,
                   double (*derivatives)[kPitchFrameLenWithLookahead]) {
  int i = w->index;
  int p = i + kPitchBufferSize;
  int q = p - w->lag_offset;
  const double* row = w->interpol_coeff;
  const double gain = w->gain;
  const bool gains_too = w->mode == kPitchFilterPreGain;
  // Derivative states of later subframes are still all zero; shifting them
  // would change nothing.
  const int last_k = w->sub_frame;
  // The states and coefficients in locals for the segment: the stores into
  // the derivative rows could otherwise alias them and force a reload of
  // every state word per sample. The arithmetic is unchanged.
  double damp[kPitchDamporder];
  for (int n = 0; n < kPitchDamporder; n++) damp[n] = kDampFilter[n];
  double coeff[9];
  for (int n = 0; n < 9; n++) coeff[n] = row[n];
  double damper[kPitchDamporder];
  std::memcpy(damper, w->damper_state, sizeof(damper));
  double dgs[kPitchSubframes][kPitchDamporder];
  double gain_mult[kPitchSubframes];
  if (gains_too) {
    std::memcpy(dgs, w->damper_state_dg, sizeof(dgs));
    std::memcpy(gain_mult, w->gain_mult, sizeof(gain_mult));
  }
  for (int s = 0; s < w->num_samples; s++, i++, p++, q++) {
    ShiftDamper(damper);
    double f = 0.0;
#pragma GCC unroll 9
    for (int n = 0; n < 9; n++) f += w->buffer[q + n] * coeff[n];
    damper[0] = gain * f;

    if (gains_too) {
      const int j = i - w->lag_offset;
      const int nlow = j >= 0 ? 0 : -j;
      for (int k = 0; k <= last_k; k++) {
        double* dg = dgs[k];
        ShiftDamper(dg);
        double fk = 0.0;
        if (nlow == 0) {
          // The usual case: a fixed count the compiler unrolls.
          const double* dk = derivatives[k] + j;
#pragma GCC unroll 9
          for (int n = 8; n >= 0; n--) fk += dk[n] * coeff[n];
        } else {
          for (int n = 8; n >= nlow; n--) fk += derivatives[k][j + n] * coeff[n];
        }
        dg[0] = gain_mult[k] * f + gain * fk;
        double d = 0.0;
#pragma GCC unroll 5
        for (int n = 0; n < kPitchDamporder; n++) d += dg[n] * damp[n];
        derivatives[k][i] = -d;
      }
    }

    double y = 0.0;
#pragma GCC unroll 5
    for (int n = 0; n < kPitchDamporder; n++) y += damper[n] * damp[n];
    out[i] = in[i] - y;
    w->buffer[p] = in[i] + out[i];
  }
  std::memcpy(w->damper_state, damper, sizeof(damper));
  if (gains_too) std::memcpy(w->damper_state_dg, dgs, sizeof(dgs));
  w->index = i;
}

void Update(PitchFilterWork* w) {
  const double lag = w->lag + 1.5;
  w->lag_offset = static_cast<int>(std::nearbyint(lag + 0.5));
  const double fraction = w->lag_offset - lag;
  int row = static_cast<int>(std::nearbyint(8.0 * fraction - 0.5));
  if (row >= 8) {
    // A fraction of exactly 1 lands one past the table; row 0 one sample
    // nearer is the same delay.
    row = 0;
    w->lag_offset -= 1;
  } else if (row < 0) {
    row = 0;
  }
  w->interpol_coeff = kIntrpCoef[row];

  if (w->mode == kPitchFilterPreGain) {
    const int m = w->sub_frame;
    w->gain_mult[m] += 0.2;
    if (w->gain_mult[m] > 1.0) w->gain_mult[m] = 1.0;
    if (m > 0) w->gain_mult[m - 1] -= 0.2;
  }
}

void FilterFrame(const double* in, PitchFilterState* state, const double* lags,
                 const double* gains, PitchFilterOperation mode, double* out,
                 double (*derivatives)[kPitchFrameLenWithLookahead]) {
  PitchFilterWork w;
  std::memcpy(w.buffer, state->history, sizeof(state->history));
  std::memcpy(w.damper_state, state->damper_state, sizeof(state->damper_state));
  w.index = 0;
  w.lag_offset = 0;
  w.mode = mode;
  w.interpol_coeff = kIntrpCoef[0];
  w.gain = 0.0;
  w.lag = 0.0;
  w.sub_frame = 0;

  if (mode == kPitchFilterPreGain) {
    std::memset(w.gain_mult, 0, sizeof(w.gain_mult));
    std::memset(w.damper_state_dg, 0, sizeof(w.damper_state_dg));
    for (int k = 0; k < kPitchSubframes; k++)
      std::memset(derivatives[k], 0, sizeof(double) * kPitchFrameLenWithLookahead);
  }

  double old_lag = state->previous_lag;
  double old_gain = state->previous_gain;
  // A large jump in lag: no gliding into the first subframe.
  if (lags[0] > 1.5 * old_lag || lags[0] < 0.67 * old_lag) {
    old_lag = lags[0];
    old_gain = gains[0];
    if (mode == kPitchFilterPreGain) w.gain_mult[0] = 1.0;
  }

  w.num_samples = kPitchGranularity;
  for (int m = 0; m < kPitchSubframes; m++) {
    w.sub_frame = m;
    const double lag_delta = (lags[m] - old_lag) / kSegments;
    const double gain_delta = (gains[m] - old_gain) / kSegments;
    w.lag = old_lag;
    w.gain = old_gain;
    for (int n = 0; n < kSegments; n++) {
      w.gain += gain_delta;
      w.lag += lag_delta;
      Update(&w);
      FilterSegment(in, &w, out, derivatives);
    }
    old_lag = lags[m];
    old_gain = gains[m];
  }

  if (mode != kPitchFilterPreGain) {
    std::memcpy(state->history, &w.buffer[kFrameLen], sizeof(state->history));
    std::memcpy(state->damper_state, w.damper_state, sizeof(state->damper_state));
    state->previous_lag = lags[kPitchSubframes - 1];
    state->previous_gain = gains[kPitchSubframes - 1];
  }

  if (mode != kPitchFilterPre) {
    // The lookahead tail, after the state was saved so it does not enter it.
    w.num_samples = kLookaheadSegment;
    FilterSegment(in, &w, out, derivatives);
  }
}

}  // namespace

void KovraRtcIsac_PitchfilterPre(const double* in, double* out, PitchFilterState* state,
                                 const double* lags, const double* gains) {
  FilterFrame(in, state, lags, gains, kPitchFilterPre, out, nullptr);
}

void KovraRtcIsac_PitchfilterPre_la(const double* in, double* out, PitchFilterState* state,
                                    const double* lags, const double* gains) {
  FilterFrame(in, state, lags, gains, kPitchFilterPreLa, out, nullptr);
}

void KovraRtcIsac_PitchfilterPre_gains(const double* in, double* out,
                                       double derivatives[][kPitchFrameLenWithLookahead],
                                       PitchFilterState* state, const double* lags,
                                       const double* gains) {
  FilterFrame(in, state, lags, gains, kPitchFilterPreGain, out, derivatives);
}

}  // namespace KovraRTC
