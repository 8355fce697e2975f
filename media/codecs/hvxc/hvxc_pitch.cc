// Open-loop pitch estimation with pitch tracking, and the voiced/unvoiced
// decision (delay mode 0: the previous and the current frame).
#include <cmath>
#include <cstring>

#include "media/codecs/hvxc/hvxc_encoder_state.h"

void IPC_hp_filter4(HvxcHighPass* h, float* x);

namespace {

// Stands for no pitch. It lies above 146, the longest lag searched, and vuv_decision compares
// against the same value.
constexpr float kNoPitch = 148.0f;

// The band is relative to ref, so the arguments are not interchangeable: Within(100, 124) holds,
// since 100 > 99.2, but Within(124, 100) fails, since 124 > 120. A ref of zero gives false.
bool Within(float a, float ref) { return a > 0.8f * ref && a < 1.2f * ref; }

}  // namespace

// Tests whether a lies near twice, half, three times or a third of b, the usual octave errors of a
// pitch search. The tolerance is 11% of a: for a = 50 and b = 110, half of b is 55 and the
// difference 5 is below 5.5. Equal lags are not ambiguous, and a missing lag of zero gives false.
bool Ambiguous(float a, float b) {
  if (a <= 0.0f || b <= 0.0f) return false;
  const float m[4] = {2.0f * b, b / 2.0f, 3.0f * b, b / 3.0f};
  for (float v : m)
    if (fabsf(a - v) < 0.11f * a) return true;
  return false;
}

namespace {

// Frequency-balance class and band level of a windowed 256-point spectrum.
void FreqBalance(HvxcFreqBalance* fb, const float* mag, const float* flatSrc, const float* win,
                 int* cls, float* level) {
  // Compares the energy of bins 0 to 63 with bins 64 to 127. A spectrum with no upper energy
  // counts as strongly low-heavy, ratio 20, and silence as 0.
  double el = 0.0, eh = 0.0;
  for (int k = 0; k < 64; k++) el += static_cast<double>(mag[k]) * mag[k];
  for (int k = 64; k < 128; k++) eh += static_cast<double>(mag[k]) * mag[k];
  double ratio = eh > 0.0 ? el / eh : (el > 0.0 ? 20.0 : 0.0);
  float L = static_cast<float>(sqrt((el + eh) / 128.0));
  float rms[32];
  double mean = 0.0;
  // S measures how uneven the envelope is: the RMS of 32 blocks of 8 samples, its standard
  // deviation divided by its mean. Near silence the division is skipped and S stays at 0.1, which
  // counts as flat.
  for (int b = 0; b < 32; b++) {
    double e = 0.0;
    for (int i = 0; i < 8; i++) e += static_cast<double>(flatSrc[8 * b + i]) * flatSrc[8 * b + i];
    rms[b] = static_cast<float>(sqrt(e / 8.0));
    mean += rms[b];
  }
  mean /= 32.0;
  double S = 0.1;
  if (mean > 0.001) {
    double v = 0.0;
    for (int b = 0; b < 32; b++) v += (rms[b] - mean) * (rms[b] - mean);
    S = sqrt(v / 32.0) / mean;
  }
  if (S < 0.4) {
    if (fb->flatCount < 5) fb->flatCount++;
  } else {
    fb->flatCount = 0;
  }
  double m = 0.0, v = 0.0;
  for (int i = 0; i < kHvxcWindow; i++) m += win[i];
  m /= kHvxcWindow;
  for (int i = 0; i < kHvxcWindow; i++) v += (win[i] - m) * (win[i] - m);
  int sd = static_cast<int>(sqrt(v / kHvxcWindow));
  int c;
  // Class 0 means too weak or flat, 1 is the ordinary case and 2 is undecided; vuv_decision
  // settles 2 by the pitch correlation. flatCount was updated just above, so flatCount > 0 here
  // means S < 0.4 in this very frame.
  if (sd < 8 || (ratio < 5.0 && L < 550.0f && fb->flatCount > 0))
    c = 0;
  else if ((S < 0.45 && L < 550.0f) || (L < 600.0f && S < 0.4))
    c = 2;
  else
    c = 1;
  *cls = c;
  *level = L;
}

// Gates the class by a level threshold with memory. Loudness above 500 lifts the threshold to 90
// and above 2000 to 200; six class-0 frames in a row bring it back to 10. At threshold 200 a frame
// of level 150 is forced to class 0, while at 10 it passes.
void ModifyFB(HvxcFreqBalance* fb, int* cls, float L) {
  memmove(fb->classHist + 1, fb->classHist, 5 * sizeof(int));
  // The history stores the class as it came in, before the gate below can clear it, so gated
  // frames do not count towards the six zeros.
  fb->classHist[0] = *cls;
  bool allZero = true;
  for (int i = 0; i < 6; i++) allZero = allZero && fb->classHist[i] == 0;
  if (allZero) fb->threshold = 10.0f;
  if (L > 500.0f && fb->threshold != 200.0f) fb->threshold = 90.0f;
  if (L > 2000.0f) fb->threshold = 200.0f;
  if (*cls != 0 && L < fb->threshold) *cls = 0;
}

// Quicksort of peak values, descending, carrying their lags.
void sort2(float* v, int* pos, int lo, int hi) {
  // Recurses into the shorter part and loops on the longer one, which keeps the recursion depth
  // logarithmic even for badly balanced splits.
  while (lo < hi) {
    float pivot = v[(lo + hi) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (v[i] > pivot) i++;
      while (v[j] < pivot) j--;
      if (i <= j) {
        float t = v[i];
        v[i] = v[j];
        v[j] = t;
        int p = pos[i];
        pos[i] = pos[j];
        pos[j] = p;
        i++;
        j--;
      }
    }
    if (j - lo < hi - i) {
      sort2(v, pos, lo, j);
      lo = i;
    } else {
      sort2(v, pos, i, hi);
      hi = j;
    }
  }
}

// Scratch space for one GetPitchNFD run. Nothing in it has to survive a call, so both runs of a
// frame share one instance.
struct NfdWork {
  float x[kHvxcWindow];
  float e[kHvxcWindow];
  float y[kHvxcWindow];
  float re[512], im[512];
  float pv[128];
};

// One pitch candidate from one window and one residual filter.
void GetPitchNFD(HvxcEncoderState* s, const float* x, int cfg, HvxcNeighbour* ngb,
                 const HvxcNeighbour* prev, HvxcPitchCandidate* cand, float L, NfdWork* wk) {
  // Whitens the window with a 10th-order LPC inverse filter, optionally band-filters the residual,
  // and takes its autocorrelation. The peaks are then sorted by height, and a ladder of rules
  // picks one using the previous lag P and the global pitch G. Results go to ngb and cand; s->ngb
  // is left for TakeCandidate.
  const HvxcConstTables& t = HvxcConst();
  const float G = s->gpt.gp;
  double energy = 0.0;
  for (int i = 0; i < kHvxcWindow; i++) energy += static_cast<double>(x[i]) * x[i];
  float* y = wk->y;
  // 4096 over 256 samples is a mean square of 16. Below that the residual is set to zero, so no
  // peak is found and r0 is 0.
  if (energy < 4096.0) {
    memset(y, 0, sizeof(wk->y));
  } else {
    double r[11];
    for (int i = 0; i < kHvxcWindow; i++) wk->x[i] = x[i] * t.ipc_coef[i];
    for (int k = 0; k <= 10; k++) {
      double acc = 0.0;
      for (int i = k; i < kHvxcWindow; i++) acc += static_cast<double>(wk->x[i]) * wk->x[i - k];
      // The lag window tapers the higher lags slightly, which smooths the spectrum and steadies
      // the recursion.
      r[k] = acc * t.lagWindow[k];
    }
    double a[11] = {0}, tmp[11];
    double err = r[0];
    for (int m = 1; m <= 10 && r[0] > 0.0; m++) {
      double acc = r[m];
      for (int k = 1; k < m; k++) acc -= a[k] * r[m - k];
      double rc = acc / err;
      for (int k = 1; k < m; k++) tmp[k] = a[k] - rc * a[m - k];
      for (int k = 1; k < m; k++) a[k] = tmp[k];
      a[m] = rc;
      err *= 1.0 - rc * rc;
      // Stops once the prediction error has fallen to a millionth of the energy; the coefficients
      // found so far are used and the rest stay zero.
      if (err / r[0] < 1e-6) break;
    }
    for (int i = 0; i < kHvxcWindow; i++) {
      // The first ten samples lack a full filter history and would show a false onset, so they are
      // zeroed.
      if (i < 10) {
        wk->e[i] = 0.0f;
        continue;
      }
      double v = x[i];
      for (int k = 1; k <= 10; k++) v -= a[k] * x[i - k];
      wk->e[i] = static_cast<float>(v);
    }
    const float* h = cfg == 3 ? t.lpfCoefPIper4 : (cfg == 9 ? t.hpfCoefPI1per4 : nullptr);
    for (int i = 0; i < kHvxcWindow; i++) {
      if (!h) {
        y[i] = wk->e[i];
        continue;
      }
      float acc = 0.0f;
      // A symmetric 19-tap filter centred on i, so the residual is not delayed. Samples beyond the
      // window count as zero.
      for (int k = -9; k <= 9; k++) {
        int j = i + k;
        if (j >= 0 && j < kHvxcWindow) acc += h[k + 9] * wk->e[j];
      }
      y[i] = acc;
    }
  }
  // Autocorrelation through the 512-point transform.
  float* re = wk->re;
  float* im = wk->im;
  double pw = 0.0;
  for (int i = 0; i < 512; i++) {
    // Padding 256 samples to 512 keeps the circular autocorrelation from wrapping into the lags
    // searched below.
    re[i] = i < kHvxcWindow ? y[i] : 0.0f;
    im[i] = 0.0f;
    if (i < kHvxcWindow) pw += static_cast<double>(y[i]) * y[i];
  }
  IPC_fft(re, im, 9);
  for (int i = 0; i < 512; i++) {
    // The inverse transform of the power spectrum is the autocorrelation, with r[0] as the energy.
    re[i] = re[i] * re[i] + im[i] * im[i];
    im[i] = 0.0f;
  }
  IPC_ifft(re, im, 9);
  float* r = cand->r;
  memcpy(r, re, 512 * sizeof(float));
  cand->framePower = static_cast<float>(pw / 33554432.0);
  int n = 0;
  // Candidates are positive local maxima at lags 21 to 146. Both neighbours must be strictly
  // lower, so a flat top yields no peak.
  for (int k = 21; k <= 146; k++) {
    if (r[k] > r[k - 1] && r[k] > r[k + 1] && r[k] > 0.0f && n < 128) {
      wk->pv[n] = r[k];
      cand->peakPos[n] = k;
      n++;
    }
  }
  // From here on peakPos[0] is the strongest peak, and a scan from index 0 meets the strongest
  // match first.
  if (n > 1) sort2(wk->pv, cand->peakPos, 0, n - 1);
  if (n == 0) cand->peakPos[0] = 0;
  cand->numPeaks = n;
  const float r0 = r[0] > 0.0f ? r[0] : 0.0f;
  const float p1 = n > 0 ? wk->pv[0] : 0.0f;
  const float p2 = n > 1 ? wk->pv[1] : 0.0f;
  const float k1 = n > 0 ? static_cast<float>(cand->peakPos[0]) : 0.0f;
  const float k2 = n > 1 ? static_cast<float>(cand->peakPos[1]) : 0.0f;
  const float e = r0 > 0.0f ? p1 / r0 : 0.0f;
  // Dominance of the strongest peak over the second; a lone peak gets 100, which rules out
  // ambiguity.
  const float sgl = p2 > 0.0f ? p1 / p2 : (p1 > 0.0f ? 100.0f : 0.0f);
  ngb->lag = r0 > 0.0f ? k1 : G;
  ngb->corr = e;
  ngb->peakMeasure = e;
  ngb->strength = sgl;
  ngb->strongestLag = k1;
  cand->peak = p1;
  float c = r0 > 0.0f ? k1 : G;
  // The two strongest peaks are ambiguous when they are similar in height and one lag is about
  // double the other. Lags 80 and 41 qualify, since 80 - 82 is within 4. Louder frames demand a
  // closer match in height, 1.2 instead of 1.5.
  bool amb = n > 1 && sgl < (L <= 1000.0f ? 1.5f : 1.2f) &&
             (fabsf(k1 - 2.0f * k2) <= 4.0f || fabsf(2.0f * k1 - k2) <= 4.0f);
  s->ambiguous = amb ? 1 : 0;
  const float P = prev->lag, eP = prev->corr;
  // Moves the choice to another peak but leaves ngb->corr alone, so the correlation stays that of
  // the strongest peak.
  auto choose = [&](float lag, float strength) {
    c = lag;
    ngb->lag = lag;
    ngb->strength = strength;
  };
  // Takes the strongest peak within 10% of the global pitch; without one, the earlier choice
  // stands.
  auto scanAroundG = [&]() {
    if (G == 0.0f) return;
    for (int i = 0; i < n; i++) {
      float k = static_cast<float>(cand->peakPos[i]);
      if (k > 0.9f * G && k < 1.1f * G) {
        choose(k, p1 / wk->pv[i]);
        return;
      }
    }
  };
  // The first rule that matches decides, so the order matters: a clearly periodic frame takes its
  // strongest peak before any history is consulted.
  if ((!amb && k1 > 0.4f * G && k1 <= 100.0f && L > 2000.0f && e > 0.39f) || e > 0.65f) {
    choose(k1, sgl);
  } else if (P == 0.0f) {
    if (e > 0.25f)
      choose(k1, sgl);
    else
      scanAroundG();
  } else if (L > 1000.0f && e > 0.3f) {
    choose(k1, sgl);
    if (Ambiguous(k1, G) || amb) {
      // Reference for resolving an octave doubt: normally the previous lag, but G if that lag is
      // itself a multiple or fraction of G. With no G, the last one dropped serves, if there was
      // one.
      float R = P;
      if (G != 0.0f) {
        if (Ambiguous(P, G)) R = G;
      } else {
        R = s->gpt.prevGp != 0.0f ? s->gpt.prevGp : P;
      }
      for (int i = 1; i < n; i++) {
        // Heights are sorted, so once one falls to a quarter of r0 the remaining peaks are no
        // better.
        if (r0 <= 0.0f || wk->pv[i] / r0 <= 0.25f) break;
        float k = static_cast<float>(cand->peakPos[i]);
        if (fabsf(k - R) < fabsf(k1 - R)) {
          choose(k, wk->pv[i] / p1);
          break;
        }
      }
    }
  } else if (L > 4000.0f && e < 0.39f) {
    choose(k1, sgl);
  } else if (e <= 0.1f && eP > 0.3f) {
    // Little periodicity now, but the previous frame was well correlated: look for a peak that
    // continues its track, at 0.75 to 1.3 times P. If there is none, lag and correlation become 0.
    int found = -1;
    for (int i = 0; i < n; i++) {
      float k = static_cast<float>(cand->peakPos[i]);
      if (P > 0.0f && k / P > 0.75f && k / P < 1.3f) {
        found = i;
        break;
      }
    }
    if (found < 0) {
      c = 0.0f;
      ngb->corr = 0.0f;
    } else {
      choose(static_cast<float>(cand->peakPos[found]), found == 0 ? sgl : wk->pv[found] / p1);
      if (G != 0.0f && r0 > 0.0f && r[cand->peakPos[found]] / r0 < 0.3f) {
        for (int i = 0; i < n; i++) {
          float k = static_cast<float>(cand->peakPos[i]);
          if (k / G > 0.8f && k / G < 1.2f) {
            choose(k, i == 0 ? sgl : wk->pv[i] / p1);
            break;
          }
        }
      }
    }
  } else if (e <= 0.1f) {
    scanAroundG();
  } else if (!amb) {
    choose(k1, sgl);
  } else {
    // What remains is an ambiguous frame of middling correlation. The peak nearer to the reference
    // wins, and an equal distance goes to the second peak.
    bool useG = G != 0.0f && (Ambiguous(P, G) || Ambiguous(P, k1));
    float ref = G != 0.0f ? (useG ? G : P) : P;
    if (G == 0.0f && sgl >= 1.1f) {
      choose(k1, sgl);
    } else if (fabsf(k1 - ref) < fabsf(k2 - ref)) {
      choose(k1, sgl);
    } else {
      choose(k2, p2 / p1);
    }
  }
  if (r0 < 1e-5f) ngb->corr = 0.0f;
  cand->lag = c;
  cand->strength = ngb->strength;
  cand->corr = ngb->corr;
  double e1 = 0.0, e2 = 0.0;
  for (int i = 0; i < 128; i++) e1 += static_cast<double>(x[i]) * x[i];
  for (int i = 128; i < 256; i++) e2 += static_cast<double>(x[i]) * x[i];
  cand->energyRatio = e2 > 0.0 ? static_cast<float>(e1 / e2) : 0.0f;
}

// Makes one candidate the record of the current frame. The autocorrelation, peak list and peak
// count are copied together, because p_scan uses them as a set.
void TakeCandidate(HvxcEncoderState* s, const HvxcPitchCandidate* c, const HvxcNeighbour* n) {
  HvxcNeighbour& cur = s->ngb[1];
  cur.lag = c->lag;
  cur.strength = c->strength;
  cur.corr = c->corr;
  cur.strongestLag = n->strongestLag;
  s->framePowers[1] = c->framePower;
  s->peaks[1] = c->peak;
  memcpy(s->acf, c->r, sizeof(s->acf));
  memcpy(s->peakPos, c->peakPos, sizeof(s->peakPos));
  s->scanLimit = c->numPeaks;
}

void DecidePitchPrm(HvxcEncoderState* s, const HvxcNeighbour* n9, const HvxcNeighbour* n3) {
  const HvxcPitchCandidate& a = s->cand9;
  const HvxcPitchCandidate& b = s->cand3;
  float G = s->gpt.gp;
  // The low-pass candidate b is taken when both lags agree within 4% (for a = 100, b between 96
  // and 104), when the high-pass run produced more than 40 peaks, or when b correlates at least a
  // fifth better.
  if ((b.lag > 0.96f * a.lag && b.lag < 1.04f * a.lag) || a.numPeaks > 40 ||
      b.corr > 1.2f * a.corr) {
    TakeCandidate(s, &b, n3);
  } else if (G != 0.0f) {
    if (fabsf(b.lag - G) <= fabsf(a.lag - G))
      TakeCandidate(s, &a, n9);
    else
      TakeCandidate(s, &b, n3);
  } else if (a.strength > 1.2f * b.strength) {
    TakeCandidate(s, &b, n3);
  }
}

// Maintains a long-term pitch G. It is set when two successive credible frames give lags within 7
// samples of each other, and it expires unless it is renewed. It must run after DecidePitchPrm has
// filled s->ngb[1] and before ChooseLag reads G.
void CheckGlobalPitch(HvxcEncoderState* s, float prevLag, float g, float e, float L, int fbClass) {
  HvxcGlobalPitch& gp = s->gpt;
  float G = gp.gp;
  const float before = G;
  bool credible = ((g > 0.6f * G && g < 1.8f * G && g <= 100.0f && L > 2000.0f && e > 0.39f) ||
                   e > 0.65f) ||
                  (e > 0.3f && L > 400.0f && fabsf(g - gp.keptCand) <= 7.0f);
  if (credible) {
    // stateBit says that the previous frame was credible. A lag that looks like an octave slip of
    // G or of the previous lag is not adopted unless the correlation exceeds 0.65.
    if (gp.stateBit && fabsf(g - gp.keptCand) <= 7.0f &&
        ((!Ambiguous(g, G) && !Ambiguous(g, prevLag)) || e > 0.65f)) {
      G = g;
      gp.holdCount = 0;
    } else if (g > 0.8f * gp.keptCand && g < 1.2f * gp.keptCand &&
               !(G > 0.8f * gp.keptCand && G < 1.2f * gp.keptCand)) {
      G = 0.0f;
    }
    gp.stateBit = 1;
    gp.keptCand = g;
    if (Within(G, g) || Ambiguous(G, g)) {
      // A frame that adopts G has just zeroed the count, so it leaves here with 1. Four frames
      // without credible pitch then bring it to 5 and G is dropped.
      if (++gp.holdCount >= 5) {
        G = 0.0f;
        gp.holdCount = 0;
      }
    } else {
      G = 0.0f;
      gp.holdCount = 1;
    }
  } else {
    gp.stateBit = 0;
    if (++gp.holdCount >= 5) {
      G = 0.0f;
      gp.holdCount = 0;
    }
  }
  if (fbClass == 0) {
    gp.fbCount = 0;
  } else if (++gp.fbCount >= 4) {
    G = 0.0f;
    gp.fbCount = 0;
  }
  // Remembers the value being dropped, which GetPitchNFD uses as a reference while G is 0. Frames
  // where G was already 0 leave it untouched.
  if (before != 0.0f && G == 0.0f) gp.prevGp = before;
  if (G > gp.maxGp) gp.maxGp = G;
  gp.gp = G;
}

// Refines lag p against the peaks of the current frame. For p = 60 it accepts the strongest peak
// between 48.6 and 72, unless that peak is below a tenth of the energy; then, or with no peak in
// range, p comes back unchanged. A frame with acf[0] of zero returns 0.
float p_scan(const HvxcEncoderState* s, float p) {
  if (s->acf[0] == 0.0f) return 0.0f;
  for (int i = 0; i < s->scanLimit && i < 128; i++) {
    float k = static_cast<float>(s->peakPos[i]);
    if (k > 0.81f * p && k < 1.2f * p) {
      if (s->acf[s->peakPos[i]] < 0.1f * s->acf[0]) return p;
      return k;
    }
  }
  return p;
}

float GetStdPch2Elms(const HvxcEncoderState* s) {
  const HvxcNeighbour& cur = s->ngb[1];
  const HvxcNeighbour& prev = s->ngb[0];
  // The current lag stands if its correlation has not dropped or is above 0.7; otherwise the
  // previous lag is carried on.
  if (cur.corr >= prev.corr || cur.corr > 0.7f) return cur.lag;
  return p_scan(s, prev.lag);
}

// Settles the final lag from the current lag c, the previous lag p and the global pitch G. History
// has a say only after a voiced frame; G can still correct an octave error after an unvoiced one.
float ChooseLag(HvxcEncoderState* s) {
  const float G = s->gpt.gp;
  const float p = s->ngb[0].lag;
  const float c = s->ngb[1].lag;
  const bool voiced = s->prevVuv != 0;
  if (voiced && G != 0.0f) {
    bool pm = Ambiguous(p, G), cm = Ambiguous(c, G);
    if (pm && cm) return Within(c, p) ? c : G;
    if (pm) {
      float P = s->ngb[1].strongestLag;
      // The previous lag was an octave off G, so it is no guide. A strongest peak that has stayed
      // in place over two frames is preferred to c.
      if (c != P && Within(s->prevStrongest, P)) return P;
      return c;
    }
    if (cm) {
      if (Within(c, p)) return c;
      if (c < 1.2f * s->gpt.maxGp) return Within(c, s->prevStrongest) ? c : p;
      return p;
    }
    if (Within(p, c)) return c;
    if (Within(G, c)) return c;
    if (Within(G, p)) {
      // p has the backing of G, so c must beat it in both correlation and strength to replace it.
      if (s->ngb[1].corr > s->ngb[0].corr && s->ngb[1].strength > s->ngb[0].strength) return c;
      return p;
    }
    return GetStdPch2Elms(s);
  }
  if (voiced) {
    if (Ambiguous(c, p)) return s->ngb[1].corr > s->ngb[0].corr ? c : p;
    return GetStdPch2Elms(s);
  }
  if (G == 0.0f) return c;
  return Ambiguous(c, G) ? G : c;
}

}  // namespace

// Runs once per frame on successive windows, before vuv_decision, which reads the pitch,
// correlation and peak measure left here. Two filtered versions of the residual compete, the
// winner updates the global pitch, and tracking then fixes the lag.
void pitch_estimation(HvxcEncoderState* s, const float* window) {
  const HvxcConstTables& t = HvxcConst();
  float hp[kHvxcWindow], wx[kHvxcWindow], re[kHvxcWindow], im[kHvxcWindow];
  float mag[kHvxcWindow], ph[kHvxcWindow];
  memcpy(hp, window, sizeof(hp));
  IPC_hp_filter4(&s->hpPitch, hp);
  IPC_window(t.ipc_coef, hp, wx, kHvxcWindow);
  IPC_fcall_fft(wx, mag, ph, re, im);
  int cls;
  float L;
  FreqBalance(&s->fbPitch, mag, hp, hp, &cls, &L);
  ModifyFB(&s->fbPitch, &cls, L);
  s->pitchLevel = L;
  s->pitchClass = cls;
  // Shift the neighbour records by one frame.
  s->prevStrongest = s->ngb[1].strongestLag;
  s->ngb[0] = s->ngb[1];
  s->framePowers[0] = s->framePowers[1];
  s->peaks[0] = s->peaks[1];
  s->scanLimit = 147;
  static_assert(sizeof(NfdWork) < 16384, "work area on the stack");
  NfdWork wk;
  // Separate records let both runs start from the same state without disturbing s->ngb[1].
  HvxcNeighbour n9 = s->ngb[1], n3 = s->ngb[1];
  GetPitchNFD(s, hp, 9, &n9, &s->ngb[0], &s->cand9, L, &wk);
  GetPitchNFD(s, hp, 3, &n3, &s->ngb[0], &s->cand3, L, &wk);
  DecidePitchPrm(s, &n9, &n3);
  CheckGlobalPitch(s, s->ngb[0].lag, s->ngb[1].lag, s->ngb[1].corr, L, cls);
  float lag = ChooseLag(s);
  // The tracked lag replaces the raw candidate, so the next frame follows the lag actually chosen.
  s->ngb[1].lag = lag;
  s->trackingPitch = s->gpt.gp;
  s->fcorr[0] = s->ngb[0].corr;
  s->fcorr[1] = s->ngb[1].corr;
  s->fcorr[2] = 0.0f;
  s->pitch = lag <= 0.0f ? kNoPitch : lag;
  s->peakMeasure = n9.peakMeasure;
}

namespace {

int IPC_VUVDecisionRule(HvxcEncoderState* s, int n, int z, float r, int f, float L, float q) {
  HvxcVuvState& v = s->vuv;
  // minLevel follows the background level. A lower level is adopted at once, but raising it takes
  // a count of ten frames below 1000 that stay near candLevel; for candLevel 100 that means 83 to
  // 118.
  if (L < v.minLevel) {
    v.minLevel = L;
    v.setCount = 0;
    v.resetCount = 0;
  } else {
    bool reset = true;
    if (L < 1000.0f) {
      if (L > 0.83f * v.candLevel && L < 1.18f * v.candLevel) {
        if (++v.setCount >= 10) {
          v.minLevel = v.candLevel;
          v.setCount = 0;
          v.resetCount = 0;
        }
        reset = false;
      } else if (L > 0.83f * v.prevLevelTrack && L < 1.18f * v.prevLevelTrack) {
        v.candLevel = v.prevLevelTrack;
        v.setCount++;
        reset = false;
      }
    }
    if (reset) {
      // After more than 40 unsteady frames the floor is abandoned and has to be learnt again from
      // 0.
      if (v.resetCount > 40) {
        v.minLevel = 0.0f;
        v.setCount = 0;
        v.resetCount = 0;
      } else {
        v.candLevel = 0.0f;
        v.setCount = 0;
        v.resetCount++;
      }
    }
  }
  v.prevLevelTrack = L;
  auto sig = [](double x) { return 1.0 / (1.0 + exp(-x)); };
  // The level threshold rises with the background: a floor of 200 gives 580. A floor above 500 is
  // disregarded.
  double T = v.minLevel > 500.0f ? 380.0 : 380.0 + v.minLevel;
  double Z = z > 0 ? 1.0 / (1.0 + exp((z - 68.0) / 17.0)) : 0.0;
  // Soft score between 0 and 1. Level and correlation are averaged with weights 0.4 and 0.6, then
  // scaled by the voiced band count and the zero crossings. With n = 0 the band factor is still
  // about 0.8, so the bands alone cannot veto voicing.
  double p = 0.5 * (0.8 * sig((L - T) / 100.0) + 1.2 * sig((r - 0.3) / 0.06)) *
             sig((n + 0.55) / 0.4) * Z;
  int d;
  // Clear cases are decided by fixed limits, and the order gives the first match priority; the
  // score is used only when none applies.
  if (f == 0 || L < 35.0f) {
    d = 0;
  } else if (L > 700.0f && z < 18) {
    d = 1;
  } else if (L > 100.0f && z < 90 && r > 0.65f) {
    d = 1;
  } else if ((L < 350.0f && z < 14) || (L < 620.0f && z <= 11 && r < 0.4f)) {
    d = 0;
  } else if (p > 0.45 && p < 0.55) {
    // Scores near one half are unreliable. A level jump of more than 1500 decides first, then the
    // previous decision if its score was clear, and finally the share q of well-fitted harmonics.
    if (L - v.prevLevel > 1500.0f)
      d = 1;
    else if (v.prevLevel - L > 1500.0f)
      d = 0;
    else if (v.prevProb <= 0.45f || v.prevProb >= 0.55f)
      d = v.prevDecision;
    else
      d = q >= 0.1f ? 1 : 0;
  } else {
    d = p >= 0.55 ? 1 : 0;
  }
  v.prevDecision = d;
  v.prevProb = static_cast<float>(p);
  v.prevLevel = L;
  // The band count is reduced to fully voiced or unvoiced, 12 or 0.
  return d ? 12 : 0;
}

}  // namespace

// Fits the spectrum s->rsMag with the harmonic amplitudes s->am at the estimated pitch and turns
// the fit per band into a voicing class from 0 to 3. Pitch, correlation and peak measure come from
// pitch_estimation, which must have run for this frame.
void vuv_decision(HvxcEncoderState* s, int* vuvOut) {
  const HvxcConstTables& t = HvxcConst();
  float hp[kHvxcWindow], wx[kHvxcWindow], re[kHvxcWindow], im[kHvxcWindow];
  float mag[kHvxcWindow], ph[kHvxcWindow];
  memcpy(hp, s->window, sizeof(hp));
  IPC_hp_filter4(&s->hpVuv, hp);
  IPC_window(t.ipc_coef, hp, wx, kHvxcWindow);
  IPC_fcall_fft(wx, mag, ph, re, im);
  int f;
  float L;
  FreqBalance(&s->fbVuv, mag, s->window, hp, &f, &L);
  const float r = s->fcorr[1];
  if (f == 2) f = r < 0.4f ? 0 : 1;
  // A good correlation overrides the spectral class, but ModifyFB comes afterwards, so a quiet
  // frame can still be forced to class 0.
  if (r > 0.5f) f = 1;
  ModifyFB(&s->fbVuv, &f, L);
  int z = 0;
  for (int i = 48; i <= 207; i++)
    if ((hp[i] < 0.0f && hp[i - 1] > 0.0f) || (hp[i] > 0.0f && hp[i - 1] < 0.0f)) z++;
  float lag = s->pitch;
  const bool canVoice = lag != 148.0f && f != 0;
  // Harmonics lie 256 / lag bins apart, so lag / 2 of them fill 128 bins: a lag of 100 gives 50.
  int c = static_cast<int>(lag / 2.0f);
  if (c > 127) c = 127;
  float hErr[129];
  int prevEnd = -1;
  int voicedCount = 0, counted = 0;
  for (int j = 0; j <= c; j++) {
    int lo = prevEnd + 1;
    // A harmonic owns the bins up to halfway to the next one. At lag 64 the spacing is 4, so
    // harmonic 1 covers bins 3 to 6. The last harmonic takes whatever is left up to 127.
    int hi = j == c ? 127 : IPC_inint(256.0 * j / lag + 128.0 / lag);
    if (hi > 127) hi = 127;
    double num = 0.0, den = 0.0;
    for (int k = lo; k <= hi; k++) {
      // bssAmp samples the window spectrum eight times finer than the bins, with its peak at 1024;
      // a bin exactly on the harmonic reads that peak.
      int bi = IPC_inint(8.0 * k + 1024.0 - 2048.0 * j / lag);
      float B = (bi >= 0 && bi <= 2048) ? t.bssAmp[bi] : 0.0f;
      double d = s->rsMag[k] - s->am[j] * B;
      num += d * d;
      den += static_cast<double>(s->rsMag[k]) * s->rsMag[k];
    }
    // Keeps the ratio finite where the spectrum is empty.
    if (den == 0.0) den = 1e-7;
    hErr[j] = static_cast<float>(num / den);
    if (hi > prevEnd) prevEnd = hi;
    if (j >= 1 && j <= c - 1) {
      counted++;
      if (hErr[j] <= 0.2f && canVoice) voicedCount++;
    }
  }
  float q = counted ? static_cast<float>(voicedCount) / counted : 0.0f;
  // Twelve bands; a band no harmonic closes stays unvoiced.
  int band[12] = {0};
  {
    int b = 0;
    double sah = 0.0, sa = 0.0;
    for (int j = 0; j <= c && b < 12; j++) {
      float centre = 256.0f * j / lag;
      // Bands are 128 / 12 bins wide. When a harmonic lies beyond the current band, that band is
      // closed first, with the amplitude-weighted mean error compared with 0.2. At lag 64,
      // harmonic 3 sits at bin 12 and opens band 1.
      while (b < 12 && centre > 10.666667f * (b + 1)) {
        if (sa > 0.0) band[b] = (sah / sa <= 0.2 && canVoice) ? 1 : 0;
        sah = sa = 0.0;
        b++;
      }
      if (b >= 12) break;
      sah += s->am[j] * hErr[j];
      sa += s->am[j];
      if (j == c && sa > 0.0) band[b] = (sah / sa <= 0.2 && canVoice) ? 1 : 0;
    }
  }
  int changes = 0;
  for (int i = 1; i < 12; i++) changes += band[i] != band[i - 1];
  int n;
  if (changes == 0) {
    n = band[0] ? 12 : 0;
  } else if (changes == 1) {
    int run = 0;
    while (run < 12 && band[run] == band[0]) run++;
    // With one change, a voiced lower part keeps its length. An unvoiced lower part of four or
    // more bands makes the frame unvoiced; a shorter one is treated as a misjudgement and gives
    // 12.
    n = band[0] ? run : (run >= 4 ? 0 : 12);
  } else {
    int top = 0;
    for (int i = 0; i < 12; i++)
      if (band[i]) top = i;
    int cnt = 0;
    for (int i = 0; i <= top; i++) cnt += band[i];
    // Recorded now because the pattern is overwritten below.
    bool b01 = !band[0] && !band[1];
    float ratio = top > 0 ? static_cast<float>(cnt) / top : 0.0f;
    // Turns a broken pattern into one run from the bottom. Bands 1,0,1,1,1 have top 4 and ratio
    // 4/4, so five bands stay voiced; 1,0,0,0,1 has ratio 2/4 and is cut to top / 4 = 1, leaving
    // two.
    int upto = (ratio > 0.8f || (top <= 3 && ratio > 0.5f)) ? top : top / 4;
    for (int i = 0; i < 12; i++) band[i] = i <= upto ? 1 : 0;
    n = 0;
    while (n < 12 && band[n]) n++;
    if (b01 && band[0] && band[1]) n = 0;
  }
  n = IPC_VUVDecisionRule(s, n, z, r, f, L, q);
  int vuv;
  if (lag > 145.0f || n == 0) {
    vuv = 0;
    // Unvoiced frames report the no-pitch value, while the lag in s->ngb stays available for
    // tracking the next frame.
    s->pitch = 148.0f;
  } else if (s->peakMeasure < 0.2f) {
    vuv = 1;
  } else if (r < 0.7f) {
    vuv = 2;
  } else {
    vuv = 3;
  }
  *vuvOut = vuv;
}
