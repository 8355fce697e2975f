// Talk detection and suppression gain of the mobile echo control core:
// coherence between the aligned far end and the near end, level smoothers
// and trackers, far-end and near-end talk detectors, the gain with overdrive
// and the rules that reshape it per talk state, routing mode and device, and
// the echo-presence detector of routing mode 0.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/audio_processing/aecm/aecm_core.h"

namespace kovra_aecm {

namespace {

// The weight a belongs to the old value. The result is cut toward zero, so a slow rise stalls once
// the gap is small: x 1010, old 1000, a 0.93 gives 1000.7 and stays at 1000.
inline int16_t SmoothW16(int16_t x, int16_t old, float a) {
  return (int16_t)std::trunc((float)x * (1.0f - a) + (float)old * a);
}

inline int32_t SmoothW32(int32_t x, int32_t old, float a) {
  return (int32_t)std::trunc((float)x * (1.0f - a) + (float)old * a);
}

// The extreme values 32767 and -32768 mark "no input yet" and make Track take its next input as it
// is. Until then a midpoint such as min + diff / 2 is 32767, which no 16-bit level exceeds, so
// "level above the midpoint" tests fail.
void ResetTracker(Tracker* t) {
  t->min = 32767;
  t->max = -32768;
  t->diff = 0;
}

// Follows the floor and ceiling of a level; the last four arguments are right shifts, so a larger
// one means a slower move. The shift rounds downward: with min 1000 and min_up 8, input 1200 gives
// 200 >> 8 = 0 and the floor stays, while input 900 with min_down 2 gives -25 and moves it to 975.
// A fall thus moves by at least 1, and a rise smaller than 2^shift is ignored.
void Track(Tracker* t, int16_t input, int min_up, int min_down, int max_up, int max_down) {
  if (t->min == 32767) {
    t->min = input;
  } else {
    const int32_t d = input - t->min;
    t->min = (int16_t)(t->min + (d >> (input >= t->min ? min_up : min_down)));
  }
  if (t->max == -32768) {
    t->max = input;
  } else {
    const int32_t d = input - t->max;
    t->max = (int16_t)(t->max + (d >> (input >= t->max ? max_up : max_down)));
  }
  t->diff = (int16_t)(t->max - t->min);
}

// Five-block history: fill, then slide.
template <typename T>
void PushHistory(T* hist, int16_t count, T value) {
  // The count is not advanced here because several arrays share one; the caller raises it once
  // after pushing to all of them. Unfilled slots hold zero after a reset, so sums over all five
  // slots are valid from the start.
  if (count < kHistory5) {
    hist[count] = value;
  } else {
    std::memmove(hist, hist + 1, sizeof(T) * (kHistory5 - 1));
    hist[kHistory5 - 1] = value;
  }
}

// Ascending order for qsort. Returning a float difference as int would turn gaps below 1 into
// "equal".
int CmpFloat(const void* a, const void* b) {
  const float x = *static_cast<const float*>(a);
  const float y = *static_cast<const float*>(b);
  return (x > y) - (x < y);
}

// Runs onset counting, then a latch, then end detection. R is how many of the last five blocks had
// a rising far level (0..5) and F is the summed rise. far_talk_count climbs to 5 on qualifying
// blocks and drops to 0 on a failing one; at 5 the onset tests are skipped until the end condition
// clears it. near_talk read here is still the previous block's verdict, as NearTalkDetector runs
// afterwards.
void FarTalkDetector(AecmCore* a, int R, int F) {
  const int far_mid = a->far_tr.min + a->far_tr.diff / 2;
  const int upper_mid = a->far_upper_tr.min + a->far_upper_tr.diff / 2;
  const float c = a->coh_mean;
  int16_t& n = a->far_talk_count;
  const bool near_talk = a->near_talk != 0;
  // While the near end talks, the evidence must be stronger: both far levels in the top 30 % of
  // their tracked range instead of the top half, and a range of at least 601.
  auto with_near_talk = [&]() {
    return a->far_upper_log_energy > a->far_upper_tr.min + 0.7f * a->far_upper_tr.diff &&
           a->far_tr.diff >= 601 && a->far_log_energy > a->far_tr.min + 0.7f * a->far_tr.diff &&
           a->far_smooth >= 3001;
  };
  auto clear = [&]() {
    n = 0;
    a->far_talk = 0;
  };
  if (a->echo_mode == 3 && a->startup_state == 0) {
    if (n < 5) {
      if (R == 5 && a->far_tr.diff >= 501 && F >= 31 && a->far_log_energy > far_mid) {
        ++n;
      } else {
        clear();
      }
    }
  } else if (a->echo_mode == 3) {
    if (n < 5) {
      if (!near_talk) {
        if (a->far_log_energy > far_mid && a->far_tr.diff >= 401 &&
            a->far_upper_log_energy > upper_mid && a->far_smooth >= 3001) {
          // A single qualifying block is enough here, whereas the near-talk case below needs five
          // in a row.
          n = 5;
        } else {
          clear();
        }
      } else if (with_near_talk()) {
        ++n;
      } else {
        clear();
      }
    }
  } else if (n < 5) {
    if (!near_talk) {
      if (a->far_log_energy > far_mid && a->far_tr.diff >= 401 &&
          a->far_upper_log_energy > upper_mid && a->far_smooth >= 2501) {
        ++n;
      } else {
        clear();
      }
    } else if (with_near_talk()) {
      ++n;
    } else {
      clear();
    }
  }
  if (n < 5) {
    a->far_talk = 0;
    return;
  }
  a->far_talk = 1;
  // R of 0 means no rise in the whole five-block window. An end is accepted only after such a
  // window has been seen, so a short dip during a build-up does not close the talk period.
  if (R == 0) a->far_decay_seen = 1;
  bool end = false;
  if (a->echo_mode == 3 && a->startup_state != 0) {
    end = a->far_smooth < far_mid && c < 0.6f && a->far_decay_seen;
  } else if (a->echo_mode == 3) {
    a->far_end_count = (a->far_smooth < far_mid && c < 0.6f && a->far_decay_seen) ? 5 : 0;
  } else {
    // Mode 1 accepts an end below the middle of the far range; the other modes reaching this
    // branch need the lowest 30 %. Either way five consecutive blocks must agree, since one
    // failing block zeroes far_end_count.
    const bool q = a->echo_mode == 1 ? a->far_slow < far_mid
                                     : a->far_slow < a->far_tr.min + 0.3f * a->far_tr.diff;
    if (q && c < 0.4f && a->far_decay_seen) {
      if (++a->far_end_count >= 5) end = true;
    } else {
      a->far_end_count = 0;
    }
  }
  if (end) {
    a->far_talk = 0;
    n = 0;
    a->far_end_count = 0;
    a->far_decay_seen = 0;
    // Remembers that far-end talk has just ended. It makes NearTalkDetector stricter for some
    // magic_id values and steers ComputeGain while neither side talks; the end of near talk clears
    // it.
    a->echo_free_far_talk = 1;
  }
}

// Same count-to-5 and latch scheme as the far-end detector, but strong evidence jumps straight to
// 5. Re and Rn are how many of the last five blocks had a rising echo return and a rising low-band
// near level, L is the low band's summed rise, C the summed fall of coherence (positive when it
// dropped), and Es the smoothed sum of echo return increments. far_talk must already be updated
// for this block.
void NearTalkDetector(AecmCore* a, int Re, int Rn, int L, float C, int Es) {
  const int far_mid = a->far_tr.min + a->far_tr.diff / 2;
  const int upper_mid = a->far_upper_tr.min + a->far_upper_tr.diff / 2;
  const int near_mid = a->near_tr.min + a->near_tr.diff / 2;
  const int low_mid = a->near_low_tr.min + a->near_low_tr.diff / 2;
  const int return_mid = a->echo_return_tr.min + a->echo_return_tr.diff / 2;
  const bool onset = a->near_low_log_energy > a->near_low_tr.min + 0.7f * a->near_low_tr.diff;
  const float c = a->coh_mean;
  const int id = a->magic_id;
  const bool FT = a->far_talk != 0;
  int16_t& m = a->near_talk_count;
  auto clear = [&]() {
    m = 0;
    a->near_talk = 0;
  };
  if (a->echo_mode == 3) {
    if (m < 5) {
      if (id < 2 || id > 16) {
        // Five rises in a row in both levels mark a clear onset, unless coherence is at least 0.3
        // and has not fallen over the window, which points to echo growing rather than to a near
        // talker.
        if (Re == 5 && Rn == 5 && L >= 161 && !(c >= 0.3f && C <= 0.0f)) {
          m = 5;
        } else if (onset && a->near_low_tr.diff >= 601 && L >= 1 && c < 0.3f &&
                   a->near_low_smooth > low_mid && a->near_log_energy[0] > near_mid &&
                   a->echo_return > return_mid) {
          m = 5;
        } else if (c < 0.3f && a->near_log_energy[0] > near_mid && a->far_above_min <= 49) {
          // Weaker evidence: low coherence and a loud near end while the far end has stayed close
          // to its floor. It counts one block at a time, so five in a row are needed.
          ++m;
        } else if (FT && onset && C > 1.0f && a->near_low_smooth > low_mid && Es > 30) {
          m = 5;
        } else {
          clear();
        }
      } else {
        // These magic_id values also require the low band's tracked maximum to reach 2001. During
        // or just after far-end talk, all far levels must in addition be below their midpoints
        // before the onset is believed.
        if (onset && a->near_low_tr.diff >= 601 && c < 0.3f && a->near_low_smooth > low_mid &&
            a->near_log_energy[0] > near_mid && a->near_low_tr.max >= 2001) {
          if (a->echo_free_far_talk != 1 && !FT) {
            m = 5;
          } else if (a->far_smooth < far_mid && a->far_log_energy < far_mid &&
                     a->far_upper_log_energy < upper_mid) {
            m = 5;
          } else {
            clear();
          }
        } else if (FT && onset && c < 0.3f && C > 1.0f && a->near_low_smooth > low_mid &&
                   Es > 30 && a->near_low_tr.max > 2000) {
          m = 5;
        } else {
          clear();
        }
      }
    }
  } else if (m < 5) {
    bool done = false;
    if (onset && a->near_low_tr.diff >= 601 && L >= 1 && c < 0.3f &&
        a->near_low_smooth > low_mid && a->near_log_energy[0] > near_mid &&
        a->echo_return > return_mid) {
      // Outside mode 3 even a strong onset counts only while the far end is in the lower half of
      // its range, by its current and slow levels and in the upper bins; otherwise the weaker test
      // below decides.
      if (a->far_log_energy < far_mid && a->far_slow < far_mid &&
          a->far_upper_log_energy < upper_mid && a->near_low_tr.max >= 2001) {
        m = 5;
        done = true;
      }
    }
    if (!done) {
      if (c < 0.3f && a->near_log_energy[0] > near_mid && a->far_above_min <= 49 &&
          a->far_log_energy < far_mid && a->far_slow < far_mid && a->near_low_tr.max >= 2001 &&
          a->near_low_log_energy > low_mid) {
        ++m;
      } else {
        clear();
      }
    }
  }
  if (m < 5) {
    a->near_talk = 0;
    return;
  }
  a->near_talk = 1;
  // Counts latched blocks in which the near end stays near its floor. Fifty in a row (0.4 s at 8
  // kHz, 0.2 s at 16 kHz) force an end further down, so a latch that no level test releases does
  // not last.
  if (a->near_above_min < 200) {
    ++a->near_talk_len;
  } else {
    a->near_talk_len = 0;
  }
  bool end = false;
  if (a->echo_mode == 3) {
    // In mode 3 a level-based end needs a loud far end together with a low band fallen into the
    // lowest quarter of its range; with a quiet far end only the 50-block limit ends near talk.
    if (a->far_log_energy > far_mid && a->far_upper_log_energy > upper_mid) {
      end = a->near_low_smooth < a->near_low_tr.min + a->near_low_tr.diff / 4;
    }
  } else if (a->near_smooth < a->near_tr.min + 0.3f * a->near_tr.diff) {
    end = a->near_low_smooth < low_mid;
  }
  if (!end && a->near_talk_len >= 50) end = true;
  if (end) {
    a->near_talk = 0;
    m = 0;
    a->near_talk_len = 0;
    a->echo_free_far_talk = 0;
  }
}

}  // namespace

void ResetEchoPresence(AecmCore* a) {
  a->presence_block_count = 0;
  a->presence_last_update = 0;
  // Starts exactly at the decision threshold of DetectEchoPresence, which tests for "less than",
  // so without any quality update the first verdict is "echo present".
  a->presence_quality_sm = 8192;
  // -1 means undecided; it lasts until the first decision at block 512.
  a->echo_present = -1;
  a->presence_echo_count = 0;
  a->presence_no_echo_count = 0;
}

// Returns the detectors, smoothers and gain state to their start values. first_block is left as it
// is; UpdateTalkDetection seeds the smoothers from the current energies only when that flag is
// set.
void ResetTalkState(AecmCore* a) {
  for (int k = 0; k < kPartLen1; ++k) {
    a->sxd[k][0] = a->sxd[k][1] = 0.0f;
    // Non-zero powers with a zero cross spectrum give a coherence of 0 at the start and keep the
    // denominator well above zero.
    a->sxx[k] = a->sdd[k] = 0.015625f;
    a->coh[k] = 0.0f;
  }
  a->coh_mean = 0.0f;
  a->hnl_min = a->hnl_local_min = 1.0f;
  a->new_min = a->min_ctr = 0;
  a->overdrive = a->overdrive_sm = 2.0f;
  a->lower_residual = a->upper_residual = 0.0f;
  a->residual_ratio = 1.0f;
  a->near_smooth = a->near_slow = 0;
  a->near_low_smooth = 0;
  a->far_smooth = a->far_slow = a->far_upper_smooth = a->stored_echo_smooth = 0;
  a->echo_return = a->echo_return_smooth = 0;
  a->far_above_min = a->near_above_min = 0;
  a->above_min_started = 0;
  ResetTracker(&a->far_tr);
  ResetTracker(&a->far_upper_tr);
  ResetTracker(&a->near_tr);
  ResetTracker(&a->near_low_tr);
  ResetTracker(&a->echo_return_tr);
  std::memset(a->far_rising, 0, sizeof(a->far_rising));
  std::memset(a->far_incr, 0, sizeof(a->far_incr));
  std::memset(a->er_rising, 0, sizeof(a->er_rising));
  std::memset(a->nl_rising, 0, sizeof(a->nl_rising));
  std::memset(a->coh_decr, 0, sizeof(a->coh_decr));
  std::memset(a->er_incr, 0, sizeof(a->er_incr));
  std::memset(a->nl_incr, 0, sizeof(a->nl_incr));
  a->far_hist_count = a->near_hist_count = 0;
  a->prev_far_smooth = 0;
  a->prev_near_low_smooth = 0;
  a->prev_echo_return_smooth = 0;
  a->prev_far_min = 0;
  a->prev_coh_mean = 0.0f;
  a->er_incr_smooth = 0;
  a->er_incr_smooth_started = 0;
  a->far_talk = a->far_talk_count = a->far_decay_seen = a->far_end_count = 0;
  a->near_talk = a->near_talk_count = a->near_talk_len = 0;
  a->echo_free_far_talk = a->echo_free_count = 0;
  a->echo_state = 0;
  a->supp_in_level = a->supp_out_level = 0.0f;
  ResetEchoPresence(a);
}

// Per-bin magnitude-squared coherence from recursively smoothed spectra, |Sxd|^2 / (Sxx * Sdd):
// near 1 where the near end is a linear copy of the far end, near 0 where they are unrelated. The
// smoothing weights of all three spectra must stay equal, since that is what bounds the quotient
// by 1 apart from rounding.
void UpdateCoherence(AecmCore* a, const ComplexInt16* dfw, const float (*far_complex)[2]) {
  // Takes the near spectrum out of its Q format; far_complex is used as it is, so it must already
  // be in plain units.
  const float scale = 1.0f / (float)(1 << a->d_fa_q);
  float sum = 0.0f;
  for (int k = 0; k < kPartLen1; ++k) {
    const float dr = dfw[k].real * scale, di = dfw[k].imag * scale;
    const float xr = far_complex[k][0], xi = far_complex[k][1];
    a->sxd[k][0] = 0.93f * a->sxd[k][0] + 0.07f * (xr * dr + xi * di);
    a->sxd[k][1] = 0.93f * a->sxd[k][1] + 0.07f * (xi * dr - xr * di);
    // The floor keeps the far power from decaying to zero in silence, so the quotient falls toward
    // 0 instead of resting on two vanishing numbers.
    a->sxx[k] = 0.93f * a->sxx[k] + 0.07f * std::max(xr * xr + xi * xi, 0.00366211f);
    a->sdd[k] = 0.93f * a->sdd[k] + 0.07f * (dr * dr + di * di);
    const float num = a->sxd[k][0] * a->sxd[k][0] + a->sxd[k][1] * a->sxd[k][1];
    a->coh[k] = num / (a->sdd[k] * a->sxx[k] + 1e-10f);
    // Bins 4 to 24 are 21 bins, hence the divisor below. They cover 250 to 1500 Hz at 8 kHz and
    // 500 to 3000 Hz at 16 kHz.
    if (k >= 4 && k <= 24) sum += a->coh[k];
  }
  a->coh_mean = sum / 21.0f;
}

// Call once per block, with this block's log energies and coh_mean already in place. The order
// inside matters: smoothers feed the trackers, these and the histories feed the detectors, and the
// prev_ values are overwritten last because the histories need the old ones.
void UpdateTalkDetection(AecmCore* a) {
  const bool first = a->first_block != 0;
  if (first) {
    a->near_smooth = a->near_log_energy[0];
    a->near_slow = a->near_log_energy[0];
    a->near_low_smooth = a->near_low_log_energy;
    a->far_smooth = a->far_log_energy;
    a->far_slow = a->far_log_energy;
    a->far_upper_smooth = a->far_upper_log_energy;
    // Inputs to far_upper_tr are thus at least 2000, so its floor cannot sink lower in silence.
    if (a->far_upper_smooth < 2000) a->far_upper_smooth = 2000;
    a->stored_echo_smooth = a->echo_stored_log_energy[0];
    a->prev_far_smooth = a->far_smooth;
  } else {
    const int16_t ne = a->near_log_energy[0];
    // Fast attack, slow decay: a jump beyond 1.5 times the smoothed value gets weight 0.5. From
    // 2000, an input of 3200 gives 2600, while 2810 stays below 3000 and gives only 2056.
    a->near_smooth = SmoothW16(ne, a->near_smooth, ne > 1.5f * a->near_smooth ? 0.5f : 0.93f);
    a->near_slow = (int16_t)std::trunc(0.03 * ne + 0.97 * a->near_slow);
    const int32_t nl = a->near_low_log_energy;
    a->near_low_smooth = SmoothW32(nl, a->near_low_smooth, nl > 1.5f * a->near_low_smooth ? 0.5f : 0.93f);
    const int16_t fe = a->far_log_energy;
    a->far_smooth = SmoothW16(fe, a->far_smooth, fe > a->far_smooth ? 0.5f : 0.93f);
    a->far_slow = (int16_t)std::trunc(0.03 * fe + 0.97 * a->far_slow);
    const int16_t fu = a->far_upper_log_energy;
    a->far_upper_smooth = SmoothW16(fu, a->far_upper_smooth, fu > a->far_upper_smooth ? 0.5f : 0.93f);
    if (a->far_upper_smooth < 2000) a->far_upper_smooth = 2000;
    const int16_t se = a->echo_stored_log_energy[0];
    a->stored_echo_smooth =
        SmoothW16(se, a->stored_echo_smooth, se > 1.5f * a->stored_echo_smooth ? 0.5f : 0.93f);
  }
  // A difference of log2 values in Q8, so 256 means a factor of 2: near 3000 against stored echo
  // 2488 gives 512, four times the estimated echo energy. Values below the estimate are clamped to
  // 0.
  a->echo_return = (int16_t)std::max(0, a->near_log_energy[0] - a->echo_stored_log_energy[0]);
  a->echo_return_smooth = (int16_t)std::max(0, a->near_smooth - a->stored_echo_smooth);

  // Trackers.
  if (a->echo_mode == 1 && a->prev_echo_mode == 3) {
    ResetTracker(&a->far_tr);
    ResetTracker(&a->near_tr);
    ResetTracker(&a->near_low_tr);
    ResetTracker(&a->echo_return_tr);
  }
  a->prev_echo_mode = a->echo_mode;
  // During startup (state 0) the shifts are smaller, so the ranges settle faster; a floor then
  // rises with shift 8 instead of 10 or 11.
  const int s = a->startup_state != 0 ? 3 : 2;
  const bool s0 = a->startup_state == 0;
  // A quiet far end does not touch the far trackers; otherwise pauses would drag the floor and
  // ceiling down and shift every threshold derived from them.
  if (a->far_smooth > 1025) {
    Track(&a->far_tr, first ? a->far_log_energy : a->far_slow, s0 ? 8 : 11, s, s, 10);
    Track(&a->far_upper_tr, a->far_upper_smooth, 11, 3, 3, 10);
  }
  if (a->near_smooth != 0) Track(&a->near_tr, a->near_smooth, s0 ? 8 : 10, s, s, 10);
  if (a->near_low_smooth != 0) {
    // The low-band level is 32 bits wide but the tracker holds 16, so it is saturated rather than
    // wrapped.
    Track(&a->near_low_tr, (int16_t)std::max(-32768, std::min(32767, (int)a->near_low_smooth)),
          s0 ? 8 : 10, s, s, 10);
  }
  if (a->echo_return_smooth != 0) {
    Track(&a->echo_return_tr, a->echo_return_smooth, s0 ? 8 : 11, s, s, 10);
  }

  if (!a->above_min_started) {
    a->far_above_min = (int16_t)(a->far_smooth - a->far_tr.min);
    a->near_above_min = (int16_t)(a->near_smooth - a->near_tr.min);
    a->above_min_started = 1;
  } else {
    a->far_above_min = (int16_t)std::trunc(0.01f * (a->far_smooth - a->far_tr.min) +
                                           0.99f * a->far_above_min);
    a->near_above_min = (int16_t)std::trunc(0.01f * (a->near_smooth - a->near_tr.min) +
                                            0.99f * a->near_above_min);
  }

  // Five-block histories (written from the second block on).
  if (!first) {
    PushHistory<int16_t>(a->far_rising, a->far_hist_count, a->prev_far_smooth < a->far_smooth);
    PushHistory<int16_t>(a->far_incr, a->far_hist_count,
                         (int16_t)(a->far_smooth - a->prev_far_smooth));
    if (a->far_hist_count < kHistory5) ++a->far_hist_count;
    PushHistory<int16_t>(a->er_rising, a->near_hist_count,
                         a->prev_echo_return_smooth < a->echo_return_smooth);
    PushHistory<int16_t>(a->nl_rising, a->near_hist_count,
                         a->prev_near_low_smooth < a->near_low_smooth);
    PushHistory<float>(a->coh_decr, a->near_hist_count, a->prev_coh_mean - a->coh_mean);
    PushHistory<int16_t>(a->er_incr, a->near_hist_count,
                         (int16_t)(a->echo_return_smooth - a->prev_echo_return_smooth));
    PushHistory<int16_t>(a->nl_incr, a->near_hist_count,
                         (int16_t)(a->near_low_smooth - a->prev_near_low_smooth));
    if (a->near_hist_count < kHistory5) ++a->near_hist_count;
  }
  int R = 0, F = 0, Re = 0, Rn = 0, E = 0, L = 0;
  float C = 0.0f;
  for (int i = 0; i < kHistory5; ++i) {
    R += a->far_rising[i];
    F += a->far_incr[i];
    Re += a->er_rising[i];
    Rn += a->nl_rising[i];
    E += a->er_incr[i];
    L += a->nl_incr[i];
    C += a->coh_decr[i];
  }
  if (!first) {
    if (!a->er_incr_smooth_started) {
      a->er_incr_smooth = (int16_t)E;
      a->er_incr_smooth_started = 1;
    } else {
      const float w = 1.0f - 0.93f;
      a->er_incr_smooth = (int16_t)std::trunc(w * E + 0.93f * a->er_incr_smooth);
    }
  }

  // The far end goes first, since near-talk detection uses this block's far_talk and the
  // echo_free_far_talk flag that the end of far talk sets.
  FarTalkDetector(a, R, F);
  NearTalkDetector(a, Re, Rn, L, C, a->er_incr_smooth);

  a->prev_far_smooth = a->far_smooth;
  a->prev_near_low_smooth = a->near_low_smooth;
  a->prev_echo_return_smooth = a->echo_return_smooth;
  a->prev_far_min = a->far_tr.min;
  a->prev_coh_mean = a->coh_mean;
  a->first_block = 0;
}

// Three stages work on g in turn: a coherence gain sharpened by overdrive, the residual levels
// measured with that gain, and rules per talk state that may overwrite it. Needs UpdateCoherence
// and UpdateTalkDetection to have run for this block.
float ComputeGain(AecmCore* a, const uint16_t* near_magn, float* g) {
  // Coherence gain with overdrive.
  for (int k = 0; k < kPartLen1; ++k) g[k] = 1.0f - a->coh[k];
  // Order statistics of the gains in bins 4 to 15: sorted[8] is a high-side reference for the
  // whole spectrum, sorted[5] a value near the median that tracks how deep the echo suppression
  // gets.
  float sorted[12];
  std::memcpy(sorted, g + 4, sizeof(sorted));
  std::qsort(sorted, 12, sizeof(float), CmpFloat);
  const float pref_avg = sorted[8];
  const float pref_avg_low = sorted[5];
  // A new minimum restarts the two-step counter, so overdrive is recomputed one block later, and
  // only if no lower minimum arrives in between.
  if (pref_avg_low < 0.6f && pref_avg_low < a->hnl_local_min) {
    a->hnl_local_min = a->hnl_min = pref_avg_low;
    a->new_min = 1;
    a->min_ctr = 0;
  }
  // The local minimum creeps upward, so that a later, shallower dip can again count as new after
  // the echo path changes.
  a->hnl_local_min = std::min(a->hnl_local_min + 0.0008f / a->mult, 1.0f);
  if (a->new_min == 1) ++a->min_ctr;
  if (a->min_ctr == 2) {
    a->new_min = 0;
    a->min_ctr = 0;
    // Picks the exponent that takes hnl_min to e^-9: for 0.5 it is 9 / 0.693, about 13, and for
    // 0.05 about 3. The lower bound of 1 keeps the gain from being softened.
    a->overdrive = std::max(-9.0f / (std::log(a->hnl_min + 1e-10f) + 1e-10f), 1.0f);
  }
  // Overdrive rises at a rate of 0.1 per block but falls at only 0.01, so suppression is
  // strengthened quickly and relaxed slowly.
  if (a->overdrive_sm > a->overdrive) {
    a->overdrive_sm = 0.99f * a->overdrive_sm + 0.01f * a->overdrive;
  } else {
    a->overdrive_sm = 0.9f * a->overdrive_sm + 0.1f * a->overdrive;
  }
  for (int k = 0; k < kPartLen1; ++k) {
    // Gains above the reference are pulled toward it, which stops isolated bins from opening up:
    // with reference 0.6 and weight 0.5, a gain of 0.8 becomes 0.7.
    if (g[k] > pref_avg) {
      g[k] = KovraRtcAecm_weightCurve[k] * pref_avg + (1.0f - KovraRtcAecm_weightCurve[k]) * g[k];
    }
    // Rounding can push coherence slightly above 1 and g below 0, and a negative base with a
    // fractional exponent would give NaN.
    g[k] = std::pow(std::max(g[k], 0.0f), KovraRtcAecm_overDriveCurve[k] * a->overdrive_sm);
  }

  // Residual levels.
  const float nscale = 1.0f / (float)(1 << a->d_fa_q);
  float e[8];
  {
    float s0 = 0.0f;
    // The first band leaves out bins 0 and 1 and so averages six bins; the other seven bands hold
    // eight each, up to bin 63.
    for (int k = 2; k <= 7; ++k) s0 += near_magn[k] * nscale * g[k];
    e[0] = s0 / 6.0f;
    for (int j = 1; j < 8; ++j) {
      float s = 0.0f;
      for (int k = 8 * j; k < 8 * j + 8; ++k) s += near_magn[k] * nscale * g[k];
      e[j] = s / 8.0f;
    }
  }
  a->lower_residual = 0.9f * a->lower_residual + 0.1f * (e[0] + e[1] + e[2] + e[3]) / 4.0f;
  a->upper_residual = 0.9f * a->upper_residual + 0.1f * (e[4] + e[5] + e[6] + e[7]) / 4.0f;
  // With no lower residual (digital silence) the ratio keeps its value.
  if (a->lower_residual > 0.0f) {
    a->residual_ratio = 0.9f * a->residual_ratio + 0.1f * a->upper_residual / a->lower_residual;
  }

  // Decision rules.
  const bool FT = a->far_talk != 0, NT = a->near_talk != 0;
  const int mode = a->echo_mode;
  const int id = a->magic_id;
  const float c = a->coh_mean;
  const int far_mid = a->far_tr.min + a->far_tr.diff / 2;
  auto all = [&](float v) {
    for (int k = 0; k < kPartLen1; ++k) g[k] = v;
  };
  auto scale = [&](float v) {
    for (int k = 0; k < kPartLen1; ++k) g[k] *= v;
  };
  auto set_ge = [&](float x) {
    for (int k = 0; k < kPartLen1; ++k) {
      if (g[k] >= x) g[k] = 1.0f;
    }
  };
  auto set_gt = [&](float x) {
    for (int k = 0; k < kPartLen1; ++k) {
      if (g[k] > x) g[k] = 1.0f;
    }
  };
  // The rules below also set echo_state: 1 for a block treated as echo, 2 for near-end speech, 3
  // for both at once, 0 for undecided.
  const bool low_mode = mode <= 2;
  if (!FT && !NT) {
    if (low_mode) {
      if (c > 0.5f) {
        if (id == 3) {
          scale(0.1f);
        } else {
          all(0.0f);
        }
        a->echo_state = 1;
      } else {
        if (c <= 0.3f) {
          // After recent far-end talk, small gains are closed as likely echo tail; without it,
          // gains from 0.1 up are opened fully.
          if (a->echo_free_far_talk) {
            for (int k = 0; k < kPartLen1; ++k) {
              if (g[k] <= 0.2f) g[k] = 0.0f;
            }
          } else {
            set_ge(0.1f);
          }
        }
        a->echo_state = 0;
      }
    } else {
      if (a->far_smooth <= 1799 && !a->echo_free_far_talk) {
        all(1.0f);
        a->echo_state = 2;
      } else {
        // In this mode the output stays muted after far talk until near talk has come and gone or
        // the release below applies.
        if (a->echo_free_far_talk == 1) {
          all(0.0f);
          a->echo_state = 1;
          ++a->echo_free_count;
        } else {
          if (c > 0.4f) {
            all(0.0f);
          } else {
            for (int k = 0; k < kPartLen1; ++k) g[k] = g[k] > 0.1f ? 1.0f : 0.0f;
          }
          a->echo_state = 0;
        }
        // 626 blocks are about 5 s at 8 kHz and 2.5 s at 16 kHz. The small far range and low
        // coherence are required too, so the hold is not dropped while echo is still likely.
        if (a->echo_free_count >= 626 && a->far_tr.diff <= 1499 && c < 0.3f) {
          a->echo_free_far_talk = 0;
          a->echo_free_count = 0;
        }
      }
    }
  } else if (NT && !FT) {
    if (low_mode) {
      if (c <= 0.3f) {
        for (int k = 0; k < kPartLen1; ++k) g[k] = g[k] < 0.1f ? 0.1f : 1.0f;
      }
    } else if (id >= 2 && id <= 14) {
      if (a->far_smooth <= 1799) {
        all(1.0f);
      } else if (c < 0.3f) {
        set_ge(0.1f);
      }
    } else if (a->near_low_smooth > a->near_low_tr.min + a->near_low_tr.diff / 4) {
      set_ge(0.1f);
    } else if (a->far_smooth < far_mid) {
      set_ge(0.2f);
    } else {
      set_ge(0.5f);
    }
    a->echo_state = 2;
  } else if (FT && !NT) {
    if (!low_mode || c > 0.4f) {
      all(0.0f);
    } else {
      // The near level may exceed the far level by less than 10 %: far_slow 3000 with near_slow
      // 3200 passes (1.07), 3400 fails (1.13). Testing far_slow first avoids a division by zero;
      // mode 0 passes regardless.
      const bool ratio_ok =
          (a->far_slow != 0 && (float)a->near_slow / (float)a->far_slow < 1.1f) || mode == 0;
      const bool zero =
          (c > 0.2f &&
           a->echo_return_smooth < a->echo_return_tr.min + a->echo_return_tr.diff / 4 &&
           ratio_ok) ||
          (a->far_smooth > a->far_tr.min + 0.7f * a->far_tr.diff &&
           ((a->near_low_smooth < a->near_low_tr.min + a->near_low_tr.diff / 2 && ratio_ok) ||
            (a->total_block_count <= 2500 && ratio_ok)));
      if (zero) {
        all(0.0f);
      } else {
        for (int k = 0; k < kPartLen1; ++k) {
          if (g[k] < 0.05f) g[k] = 0.0f;
        }
      }
    }
    a->echo_state = 1;
  } else {
    if (low_mode && id >= 2 && id <= 14) {
      // With both sides talking, the floor of 0.3 keeps the near talker audible, and bins above
      // 0.8 pass unchanged.
      for (int k = 0; k < kPartLen1; ++k) {
        if (g[k] < 0.3f) g[k] = 0.3f;
        if (g[k] > 0.8f) g[k] = 1.0f;
      }
      a->echo_state = 3;
    } else if (low_mode) {
      if (c > 0.5f) {
        all(0.0f);
      } else if (c <= 0.3f) {
        for (int k = 0; k < kPartLen1; ++k) {
          if (g[k] < 0.5f) g[k] = 0.5f;
          if (g[k] > 0.8f) g[k] = 1.0f;
        }
      }
    } else if (id >= 2 && id <= 18) {
      const bool fs = a->far_smooth >= 3001 && a->far_tr.diff >= 1001 && a->far_smooth > far_mid &&
                      c > 0.3f;
      const bool fl = a->far_slow >= 3001 && a->far_tr.diff >= 1001 && a->far_slow > far_mid &&
                      c > 0.3f;
      if (fs || fl) {
        scale(0.1f);
      } else {
        set_gt(0.5f);
      }
      a->echo_state = 3;
    } else {
      // A large residual in the upper bins, relative or absolute, is taken as echo that got
      // through, and the block is muted.
      if (a->residual_ratio > 0.8f || a->upper_residual > 100.0f) {
        all(0.0f);
      } else {
        set_gt(0.5f);
      }
      a->echo_state = 3;
    }
  }

  // Devices with a resonant loudspeaker.
  if (id == 46 || id == 51) {
    for (int k = 48; k <= 64; ++k) g[k] *= 0.3f;
  } else if (id == 61) {
    for (int k = 48; k <= 56; ++k) g[k] *= 0.3f;
  }

  // Suppression level statistics.
  float in = 0.0f, out = 0.0f;
  // Only bins 0 to 39 are summed; GetDbSuppressed divides by the same 40, so the two must change
  // together.
  for (int k = 0; k < 40; ++k) {
    const float n = near_magn[k] * nscale;
    in += n;
    out += g[k] * n;
  }
  a->supp_in_level = 0.9f * a->supp_in_level + 0.1f * in;
  a->supp_out_level = 0.9f * a->supp_out_level + 0.1f * out;

  // The upper band opens only for near talk alone, and not in the first 1000 blocks (8 s at 8 kHz,
  // 4 s at 16 kHz); in all other cases it is muted.
  if (NT && !FT && a->total_block_count >= 1000) return (id == 9 || id == 14) ? 0.1f : 1.0f;
  return 0.0f;
}

// Smooths the delay quality during far-end talk and judges it every 512 calls. One quality of 5000
// moves the start value 8192 to 7872, which would read as "no echo".
void DetectEchoPresence(AecmCore* a) {
  ++a->presence_block_count;
  // At most one update per 17 blocks, and only during far talk, since without a far signal the
  // quality says nothing about echo.
  if (a->presence_block_count - a->presence_last_update > 16 && a->far_talk) {
    a->presence_last_update = a->presence_block_count;
    if (a->last_delay_quality > 1024) {
      a->presence_quality_sm =
          (int)std::trunc(0.1f * a->last_delay_quality + 0.9f * a->presence_quality_sm);
    }
  }
  // Five "echo" verdicts stop further decisions, and echo_present then stays 1 until a reset.
  if (a->presence_block_count % 512 == 0 && a->presence_echo_count < 5) {
    if (a->presence_quality_sm < 8192) {
      a->echo_present = 0;
      // The post-increment compares the old count, so the sixteenth "no echo" verdict in a row is
      // the first to discard the earlier echo verdicts.
      if (a->presence_no_echo_count++ > 14) a->presence_echo_count = 0;
    } else {
      a->echo_present = 1;
      ++a->presence_echo_count;
      a->presence_no_echo_count = 0;
    }
  }
}

}  // namespace kovra_aecm

int KovraRtcAecm_GetDbSuppressed(const kovra_aecm::AecmCore* a) {
  if (a == nullptr) return -1;
  // The tiny offset keeps log10 finite when a level is 0. After a reset both levels are 0, so the
  // terms cancel and the result is 0.
  const double in = std::trunc(10.0 * std::log10(std::sqrt(a->supp_in_level / 40.0) + 1e-30));
  const double out = std::trunc(10.0 * std::log10(std::sqrt(a->supp_out_level / 40.0) + 1e-30));
  return (int)(in - out);
}
