#include "media/codecs/g722/g722_enc_dec.h"

#include <cstdlib>
#include <cstring>

#include "media/codecs/g722/g722_tables.h"

using kovra_g722::kG722HighCodeToIndex;
using kovra_g722::kG722HighCodesNeg;
using kovra_g722::kG722HighCodesPos;
using kovra_g722::kG722HighDecisionLevel;
using kovra_g722::kG722HighInvQuant2;
using kovra_g722::kG722HighLogScaleInc;
using kovra_g722::kG722InvLog2;
using kovra_g722::kG722LowerCode4ToIndex;
using kovra_g722::kG722LowerCodesNeg;
using kovra_g722::kG722LowerCodesPos;
using kovra_g722::kG722LowerDecisionLevels;
using kovra_g722::kG722LowerInvQuant4;
using kovra_g722::kG722LowerInvQuant5;
using kovra_g722::kG722LowerInvQuant6;
using kovra_g722::kG722LowerLogScaleInc;
using kovra_g722::kG722QmfCoefs;

namespace {

// 16-bit saturation, as the Recommendation's basic operators do.
inline int32_t Sat16(int32_t v) {
  return v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
}
inline int32_t Add16(int32_t a, int32_t b) { return Sat16(a + b); }
inline int32_t Sub16(int32_t a, int32_t b) { return Sat16(a - b); }
// (a * b) >> 15 with the single overflow case saturated.
inline int32_t Mult16(int32_t a, int32_t b) {
  const int32_t r = (a * b) >> 15;
  return r == 32768 ? 32767 : r;  // only -32768 x -32768 leaves 16 bits
}

// Scale factor from the logarithmic one: inverse log2 table, then shift by
// the integer part. shift_base is 8 for the lower band, 10 for the higher.
inline int32_t ScaleFactor(int32_t nb, int shift_base) {
  int32_t wd1 = (nb >> 6) & 31;
  int32_t wd2 = nb >> 11;
  int shift = shift_base - wd2;
  int32_t wd3 = kG722InvLog2[wd1];
  wd3 = shift >= 0 ? (wd3 >> shift) : (wd3 << -shift);
  return wd3 << 2;
}

// RECONS/PARREC already done by the caller; this runs UPPOL2, UPPOL1,
// UPZERO, DELAYA, FILTEP, FILTEZ and PREDIC for one band. Before DELAYA,
// p[0] and d[0] still hold the previous step's values, so the
// Recommendation's PLT1, PLT2 and DLT1..DLT6 are p[0], p[1], d[0..5]; after
// it, index 0 is this step's value, which is RLT1 / DLT1 of the prediction
// for the next step. Saturation is kept wherever a sum can leave 16 bits.
inline void PredictorUpdate(g722_band_state* b, int32_t dlt, int32_t plt, int32_t rlt) {
  // UPPOL2 (|A1| <= 15360 and |A2| <= 12288 keep these sums in range).
  const bool sg0 = plt < 0;
  const bool sg1 = b->p[0] < 0;
  const bool sg2 = b->p[1] < 0;
  int32_t wd1 = Sat16(b->a[1] * 4);
  int32_t wd2 = (sg0 == sg1) ? Sat16(-wd1) : wd1;
  wd2 >>= 7;
  int32_t apl2 = wd2 + ((sg0 == sg2) ? 128 : -128) + ((b->a[2] * 32512) >> 15);
  if (apl2 > 12288) apl2 = 12288;
  if (apl2 < -12288) apl2 = -12288;

  // UPPOL1
  int32_t apl1 = ((sg0 == sg1) ? 192 : -192) + ((b->a[1] * 32640) >> 15);
  const int32_t wd3 = 15360 - apl2;
  if (apl1 > wd3) apl1 = wd3;
  if (apl1 < -wd3) apl1 = -wd3;
  b->ap[1] = b->a[1] = apl1;
  b->ap[2] = b->a[2] = apl2;

  // UPZERO and DELAYA of the zero section, then FILTEZ.
  const int32_t step = (dlt == 0) ? 0 : 128;
  const bool sgd = dlt < 0;
  for (int i = 6; i > 0; i--) {
    const int32_t wd = ((b->d[i - 1] < 0) == sgd) ? step : -step;
    b->b[i] = Sat16(wd + ((b->b[i] * 32640) >> 15));
    b->d[i] = b->d[i - 1];
  }
  b->d[0] = dlt;
  int32_t sz = 0;
  for (int i = 6; i > 0; i--) {
    const int32_t dd = Sat16(b->d[i - 1] * 2);
    sz = Sat16(sz + Mult16(b->b[i], dd));
  }
  b->sz = sz;

  // DELAYA of the pole section, then FILTEP and PREDIC.
  b->r[2] = b->r[1];
  b->r[1] = b->r[0];
  b->r[0] = rlt;
  b->p[2] = b->p[1];
  b->p[1] = b->p[0];
  b->p[0] = plt;
  const int32_t f1 = Mult16(b->a[1], Sat16(b->r[0] * 2));
  const int32_t f2 = Mult16(b->a[2], Sat16(b->r[1] * 2));
  b->sp = Sat16(f1 + f2);
  b->s = Sat16(b->sp + b->sz);
}

// Lower band: LOGSCL and SCALEL from the 4-bit code.
void LowerScaleUpdate(g722_band_state* b, int32_t il4) {
  int32_t wd = Mult16(b->nb, 32512);
  wd = Add16(wd, kG722LowerLogScaleInc[kG722LowerCode4ToIndex[il4]]);
  if (wd < 0) wd = 0;
  if (wd > 18432) wd = 18432;
  b->nb = wd;
  b->det = ScaleFactor(b->nb, 8);
}

// Higher band: LOGSCH and SCALEH.
void HigherScaleUpdate(g722_band_state* b, int32_t ih) {
  int32_t wd = Mult16(b->nb, 32512);
  wd = Add16(wd, kG722HighLogScaleInc[kG722HighCodeToIndex[ih]]);
  if (wd < 0) wd = 0;
  if (wd > 22528) wd = 22528;
  b->nb = wd;
  b->det = ScaleFactor(b->nb, 10);
}

template <typename State>
State* InitState(State* s, int rate, int options) {
  if (s == nullptr) {
    s = static_cast<State*>(std::malloc(sizeof(State)));
    if (s == nullptr) return nullptr;
  }
  std::memset(s, 0, sizeof(*s));
  if (rate == 48000)
    s->bits_per_sample = 6;
  else if (rate == 56000)
    s->bits_per_sample = 7;
  else
    s->bits_per_sample = 8;
  if (options & G722_SAMPLE_RATE_8000) s->eight_k = 1;
  if ((options & G722_PACKED) && s->bits_per_sample != 8)
    s->packed = 1;
  s->band[0].det = 32;
  s->band[1].det = 8;
  return s;
}

}  // namespace

g722_encode_state* KovraRtc_g722_encode_init(g722_encode_state* s, int rate,
                                             int options) {
  return InitState(s, rate, options);
}

int KovraRtc_g722_encode_release(g722_encode_state* s) {
  std::free(s);
  return 0;
}

int KovraRtc_g722_encode(g722_encode_state* s, uint8_t* g722_data,
                         const int16_t* amp, int len) {
  int g722_bytes = 0;
  int32_t xlow = 0;
  int32_t xhigh = 0;
  int j = 0;
  while (j < len) {
    if (s->itu_test_mode) {
      xlow = xhigh = amp[j++] >> 1;
    } else if (s->eight_k) {
      xlow = amp[j++] >> 1;
    } else {
      // Whole pairs only: a trailing odd sample would read past the input.
      if (j + 1 >= len) break;
      // QMF analysis: newest pair at the front of the history.
      for (int k = 23; k >= 2; k--) s->x[k] = s->x[k - 2];
      s->x[1] = amp[j++];
      s->x[0] = amp[j++];
      int32_t sumeven = 0;
      int32_t sumodd = 0;
      for (int i = 0; i < 12; i++) {
        sumeven += s->x[2 * i] * kG722QmfCoefs[2 * i];
        sumodd += s->x[2 * i + 1] * kG722QmfCoefs[2 * i + 1];
      }
      xlow = (sumeven + sumodd) >> 14;
      xhigh = (sumeven - sumodd) >> 14;
      if (xlow > 16383) xlow = 16383;
      if (xlow < -16384) xlow = -16384;
      if (xhigh > 16383) xhigh = 16383;
      if (xhigh < -16384) xhigh = -16384;
    }

    // Lower band: QUANTL.
    g722_band_state* lb = &s->band[0];
    int32_t el = Sub16(xlow, lb->s);
    int32_t wd = (el >= 0) ? el : -(el + 1);
    // First interval m in 1..29 whose scaled decision level exceeds |EL|,
    // else 30. The levels grow with m, so a binary search finds it.
    int lo = 1, hi = 30;
    while (lo < hi) {
      int mid = (lo + hi) >> 1;
      int32_t level = (kG722LowerDecisionLevels[mid] << 3) * lb->det >> 15;
      if (level > wd)
        hi = mid;
      else
        lo = mid + 1;
    }
    int m = lo;
    int32_t ilow = (el < 0) ? kG722LowerCodesNeg[m] : kG722LowerCodesPos[m];
    // INVQAL
    int32_t ril = ilow >> 2;
    int32_t dlow = Mult16(lb->det, kG722LowerInvQuant4[ril]);
    LowerScaleUpdate(lb, ril);
    int32_t plt = Add16(dlow, lb->sz);
    int32_t rlt = Add16(lb->s, dlow);
    PredictorUpdate(lb, dlow, plt, rlt);

    int32_t ihigh = 0;
    if (s->eight_k) {
      ihigh = 3;  // both upper bits set
    } else {
      g722_band_state* hb = &s->band[1];
      int32_t eh = Sub16(xhigh, hb->s);
      int32_t wdh = (eh >= 0) ? eh : -(eh + 1);
      int32_t level = (kG722HighDecisionLevel[0] << 3) * hb->det >> 15;
      int mh = (wdh >= level) ? 2 : 1;
      ihigh = (eh < 0) ? kG722HighCodesNeg[mh] : kG722HighCodesPos[mh];
      int32_t dhigh = Mult16(hb->det, kG722HighInvQuant2[ihigh]);
      HigherScaleUpdate(hb, ihigh);
      int32_t ph = Add16(dhigh, hb->sz);
      int32_t rh = Add16(hb->s, dhigh);
      PredictorUpdate(hb, dhigh, ph, rh);
    }

    int32_t code = ((ihigh << 6) | ilow) >> (8 - s->bits_per_sample);
    if (s->packed) {
      s->out_buffer |= static_cast<uint32_t>(code) << s->out_bits;
      s->out_bits += s->bits_per_sample;
      if (s->out_bits >= 8) {
        g722_data[g722_bytes++] = static_cast<uint8_t>(s->out_buffer & 0xFF);
        s->out_bits -= 8;
        s->out_buffer >>= 8;
      }
    } else {
      g722_data[g722_bytes++] = static_cast<uint8_t>(code);
    }
  }
  return g722_bytes;
}

g722_decode_state* KovraRtc_g722_decode_init(g722_decode_state* s, int rate,
                                             int options) {
  return InitState(s, rate, options);
}

int KovraRtc_g722_decode_release(g722_decode_state* s) {
  std::free(s);
  return 0;
}

int KovraRtc_g722_decode(g722_decode_state* s, int16_t* amp,
                         const uint8_t* g722_data, int len) {
  int outlen = 0;
  int j = 0;
  while (j < len) {
    int32_t code;
    if (s->packed) {
      if (s->in_bits < s->bits_per_sample) {
        s->in_buffer |= static_cast<uint32_t>(g722_data[j++]) << s->in_bits;
        s->in_bits += 8;
      }
      code = s->in_buffer & ((1u << s->bits_per_sample) - 1);
      s->in_buffer >>= s->bits_per_sample;
      s->in_bits -= s->bits_per_sample;
    } else {
      code = g722_data[j++];
    }

    int32_t wd1;
    int32_t ihigh;
    int32_t il4;
    switch (s->bits_per_sample) {
      case 7:
        wd1 = kG722LowerInvQuant5[code & 0x1F];
        il4 = (code & 0x1F) >> 1;
        ihigh = (code >> 5) & 0x03;
        break;
      case 6:
        wd1 = kG722LowerInvQuant4[code & 0x0F];
        il4 = code & 0x0F;
        ihigh = (code >> 4) & 0x03;
        break;
      default:
        wd1 = kG722LowerInvQuant6[code & 0x3F];
        il4 = (code & 0x3F) >> 2;
        ihigh = (code >> 6) & 0x03;
        break;
    }

    // Lower band: INVQBL for the output, INVQAL for the predictor.
    g722_band_state* lb = &s->band[0];
    int32_t rlow = Add16(lb->s, Mult16(lb->det, wd1));
    if (rlow > 16383) rlow = 16383;
    if (rlow < -16384) rlow = -16384;
    int32_t dlow = Mult16(lb->det, kG722LowerInvQuant4[il4]);
    LowerScaleUpdate(lb, il4);
    int32_t plt = Add16(dlow, lb->sz);
    int32_t rlt = Add16(lb->s, dlow);
    PredictorUpdate(lb, dlow, plt, rlt);

    int32_t rhigh = 0;
    if (!s->eight_k) {
      g722_band_state* hb = &s->band[1];
      int32_t dhigh = Mult16(hb->det, kG722HighInvQuant2[ihigh]);
      int32_t rh = Add16(hb->s, dhigh);
      rhigh = rh;
      if (rhigh > 16383) rhigh = 16383;
      if (rhigh < -16384) rhigh = -16384;
      HigherScaleUpdate(hb, ihigh);
      int32_t ph = Add16(dhigh, hb->sz);
      PredictorUpdate(hb, dhigh, ph, rh);
    }

    if (s->itu_test_mode) {
      amp[outlen++] = static_cast<int16_t>(rlow * 2);
      amp[outlen++] = static_cast<int16_t>(rhigh * 2);
    } else if (s->eight_k) {
      amp[outlen++] = static_cast<int16_t>(rlow * 2);
    } else {
      // QMF synthesis: newest pair at the front of the history.
      for (int k = 23; k >= 2; k--) s->x[k] = s->x[k - 2];
      s->x[0] = rlow - rhigh;
      s->x[1] = rlow + rhigh;
      int32_t xout1 = 0;
      int32_t xout2 = 0;
      for (int i = 0; i < 12; i++) {
        xout1 += s->x[2 * i] * kG722QmfCoefs[2 * i];
        xout2 += s->x[2 * i + 1] * kG722QmfCoefs[2 * i + 1];
      }
      amp[outlen++] = static_cast<int16_t>(Sat16(xout1 >> 11));
      amp[outlen++] = static_cast<int16_t>(Sat16(xout2 >> 11));
    }
  }
  return outlen;
}
