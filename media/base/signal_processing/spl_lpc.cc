// Linear prediction of the signal processing library: Levinson-Durbin in
// double precision, the Schur recursion and the conversions between the
// prediction polynomial A (A[0] = 1.0) and the reflection coefficients K
// (Q15).
//
// Double precision here means a Q31 value carried as a high int16 (the top
// 16 bits) and a low int16 (the next 15 bits): v = hi * 2^16 + low * 2.
#include "media/base/signal_processing/signal_processing.h"

namespace {

struct HiLow {
  int16_t hi;
  int16_t low;
};

inline HiLow Split(int32_t v) {
  HiLow r;
  r.hi = (int16_t)(v >> 16);
  r.low = (int16_t)(KovraRtcSpl_SubWrapW32(v, KovraRtcSpl_ShiftLeftW32(r.hi, 16)) >> 1);
  return r;
}

inline int32_t Join(HiLow v) {
  return KovraRtcSpl_AddWrapW32(KovraRtcSpl_ShiftLeftW32(v.hi, 16),
                                KovraRtcSpl_ShiftLeftW32(v.low, 1));
}

// Product of two double-precision values (the low * low term is dropped);
// Q(m) times Q(n) gives Q(m + n - 31).
inline int32_t MulHiLow(HiLow a, HiLow b) {
  const int32_t sum = KovraRtcSpl_AddWrapW32(
      KovraRtcSpl_AddWrapW32((int32_t)a.hi * b.hi,
                             ((int32_t)a.hi * b.low) >> 15),
      ((int32_t)a.low * b.hi) >> 15);
  return KovraRtcSpl_ShiftLeftW32(sum, 1);
}

inline int32_t AbsW32(int32_t v) {
  return v < 0 ? (int32_t)(0u - (uint32_t)v) : v;
}

// 1 - K^2 in Q31 for a Q31 reflection coefficient.
inline HiLow OneMinusSquare(HiLow k) {
  int32_t sq = KovraRtcSpl_ShiftLeftW32(
      KovraRtcSpl_AddWrapW32(((int32_t)k.hi * k.low) >> 14,
                             (int32_t)k.hi * k.hi),
      1);
  sq = AbsW32(sq);
  return Split(KovraRtcSpl_SubWrapW32(0x7FFFFFFF, sq));
}

// The shared recursion. Returns 1, or `unstable(i)` as soon as a reflection
// coefficient of order i >= 2 has a high part above `limit` in magnitude.
// a_shift is the right shift from the internal Q27 to the output Q format
// (15 for Q12, 16 for Q11).
int16_t Levinson(const int32_t* R, int16_t* A, int16_t* K, int order,
                 int limit, int a_shift, bool negative_index) {
  if (order <= 0 || order > KOVRA_SPL_MAX_LPC_ORDER) return 0;
  HiLow r[KOVRA_SPL_MAX_LPC_ORDER + 1];
  HiLow a[KOVRA_SPL_MAX_LPC_ORDER + 1];      // Q27
  HiLow a_upd[KOVRA_SPL_MAX_LPC_ORDER + 1];  // Q27

  // Normalise R so that R[0] uses the full word.
  const int norm = KovraRtcSpl_NormW32(R[0]);
  for (int i = 0; i <= order; ++i) {
    r[i] = Split(KovraRtcSpl_ShiftLeftW32(R[i], norm));
  }

  // Order 1: K = -R[1] / R[0].
  int32_t t1 = Join(r[1]);
  int32_t t3 = KovraRtcSpl_DivW32HiLow(AbsW32(t1), r[0].hi, r[0].low);
  if (t1 > 0) t3 = -t3;
  HiLow k = Split(t3);
  K[0] = k.hi;
  a[1] = Split(t3 >> 4);  // Q31 -> Q27

  // Prediction error alpha = R[0] (1 - K^2), kept normalised with its
  // exponent.
  int32_t alpha = MulHiLow(r[0], OneMinusSquare(k));
  int alpha_exp = KovraRtcSpl_NormW32(alpha);
  HiLow alpha_hl = Split(KovraRtcSpl_ShiftLeftW32(alpha, alpha_exp));

  for (int i = 2; i <= order; ++i) {
    // t1 = R[i] + sum_j A[j] R[i - j] (Q31).
    t1 = 0;
    for (int j = 1; j < i; ++j) {
      t1 = KovraRtcSpl_AddWrapW32(t1, MulHiLow(r[j], a[i - j]));
    }
    t1 = KovraRtcSpl_ShiftLeftW32(t1, 4);  // Q27 products -> Q31
    t1 = KovraRtcSpl_AddWrapW32(t1, Join(r[i]));

    // K = -t1 / alpha, undoing alpha's normalisation with saturation.
    t3 = KovraRtcSpl_DivW32HiLow(AbsW32(t1), alpha_hl.hi, alpha_hl.low);
    if (t1 > 0) t3 = -t3;
    const int n = KovraRtcSpl_NormW32(t3);
    if (n >= alpha_exp || t3 == 0) {  // the shift keeps the sign
      t3 = KovraRtcSpl_ShiftLeftW32(t3, alpha_exp);
    } else {
      t3 = t3 > 0 ? KOVRA_SPL_WORD32_MAX : KOVRA_SPL_WORD32_MIN;
    }
    k = Split(t3);
    K[i - 1] = k.hi;

    if (k.hi > limit || k.hi < -limit) {
      return (int16_t)(negative_index ? -i : 0);  // unstable
    }

    // A_new[j] = A[j] + K A[i - j]; A_new[i] = K.
    for (int j = 1; j < i; ++j) {
      const int32_t v = KovraRtcSpl_AddWrapW32(Join(a[j]), MulHiLow(k, a[i - j]));
      a_upd[j] = Split(v);
    }
    a_upd[i] = Split(t3 >> 4);

    // alpha = alpha (1 - K^2), renormalised.
    alpha = MulHiLow(alpha_hl, OneMinusSquare(k));
    const int an = KovraRtcSpl_NormW32(alpha);
    alpha_hl = Split(KovraRtcSpl_ShiftLeftW32(alpha, an));
    alpha_exp += an;

    for (int j = 1; j <= i; ++j) a[j] = a_upd[j];
  }

  // Q27 -> output format, rounded.
  A[0] = (int16_t)(1 << (27 - a_shift));
  for (int i = 1; i <= order; ++i) {
    const int64_t v = Join(a[i]);
    A[i] = (int16_t)(uint16_t)(uint64_t)((v + ((int64_t)1 << (a_shift - 1))) >> a_shift);
  }
  return 1;
}

}  // namespace

int16_t KovraRtcSpl_LevinsonDurbin(const int32_t* R, int16_t* A, int16_t* K,
                                   int16_t order) {
  return Levinson(R, A, K, order, 32750, 15, false);
}

int16_t KovraRtcSpl_LevinsonW32_JSK(const int32_t* R, int16_t* A, int16_t* K,
                                    int16_t order) {
  return Levinson(R, A, K, order, 32740, 16, true);
}

void KovraRtcSpl_AutoCorrToReflCoef(const int32_t* R, int use_order,
                                    int16_t* K) {
  if (use_order <= 0) return;
  int n = use_order;
  if (n > KOVRA_SPL_MAX_LPC_ORDER) {
    // Orders beyond the work arrays get no coefficients.
    for (int i = KOVRA_SPL_MAX_LPC_ORDER; i < use_order; ++i) K[i] = 0;
    n = KOVRA_SPL_MAX_LPC_ORDER;
  }
  // Schur recursion on the normalised autocorrelation in int16: u holds the
  // forward and v the backward generator; v[0] is the prediction error.
  int16_t u[KOVRA_SPL_MAX_LPC_ORDER];
  int16_t v[KOVRA_SPL_MAX_LPC_ORDER];
  const int norm = KovraRtcSpl_NormW32(R[0]);
  for (int i = 0; i < n; ++i) {
    v[i] = (int16_t)(KovraRtcSpl_ShiftLeftW32(R[i], norm) >> 16);
    u[i] = (int16_t)(KovraRtcSpl_ShiftLeftW32(R[i + 1], norm) >> 16);
  }
  for (int m = 0; m < n; ++m) {
    const int32_t mag = u[0] < 0 ? -(int32_t)u[0] : u[0];
    if (mag >= v[0]) {
      // |K| would reach 1: the rest of the model is not usable.
      for (int i = m; i < n; ++i) K[i] = 0;
      return;
    }
    int16_t k = (int16_t)KovraRtcSpl_DivW32W16(mag << 15, v[0]);
    if (u[0] > 0) k = (int16_t)-k;
    K[m] = k;
    if (m == n - 1) return;
    for (int i = 0; i < n - m - 1; ++i) {
      const int16_t v_new =
          (int16_t)(v[i] + (((int32_t)u[i] * k + 16384) >> 15));
      const int16_t u_new =
          (int16_t)(u[i + 1] + (((int32_t)v[i + 1] * k + 16384) >> 15));
      v[i] = v_new;
      u[i] = u_new;
    }
  }
}

namespace {

// Step-down recursion shared by the Q12 and Q11 variants: q_bits is the
// fraction width of A, clamp the limit of the intermediate coefficients in
// Q(q_bits + 1).
void StepDown(int16_t* a16, int use_order, int16_t* k16, int q_bits,
              int32_t clamp) {
  if (use_order <= 0 || use_order > KOVRA_SPL_MAX_LPC_ORDER) return;
  int32_t tmp32[KOVRA_SPL_MAX_LPC_ORDER + 1];
  const int to_q15 = 15 - q_bits;
  k16[use_order - 1] = (int16_t)(a16[use_order] * (1 << to_q15));
  for (int m = use_order - 1; m > 0; --m) {
    // 1 - K^2 in Q30, then Q15.
    const int32_t inv_denom32 = 0x3FFFFFFF - (int32_t)k16[m] * k16[m];
    const int16_t inv_denom16 = (int16_t)(inv_denom32 >> 15);
    for (int k = 1; k <= m; ++k) {
      // (A[k] - K A[m + 1 - k]) / (1 - K^2): Q(q+16) / Q15 = Q(q+1).
      const int32_t num = KovraRtcSpl_SubWrapW32(
          KovraRtcSpl_ShiftLeftW32(a16[k], 16),
          KovraRtcSpl_ShiftLeftW32((int32_t)k16[m] * a16[m - k + 1], 1));
      tmp32[k] = KovraRtcSpl_DivW32W16(num, inv_denom16);
    }
    for (int k = 1; k < m; ++k) a16[k] = (int16_t)(tmp32[k] >> 1);
    int32_t t = tmp32[m];
    if (t > clamp) t = clamp;
    if (t < -clamp) t = -clamp;
    k16[m - 1] = (int16_t)(t * (1 << (to_q15 - 1)));
  }
}

}  // namespace

void KovraRtcSpl_LpcToReflCoef(int16_t* a16, int use_order, int16_t* k16) {
  StepDown(a16, use_order, k16, 12, 8191);
}

void KovraRtcSpl_AToK_JSK(int16_t* a16, int16_t use_order, int16_t* k16) {
  StepDown(a16, use_order, k16, 11, 4092);
}

void KovraRtcSpl_ReflCoefToLpc(const int16_t* k, int use_order, int16_t* a) {
  if (use_order <= 0 || use_order > KOVRA_SPL_MAX_LPC_ORDER) return;
  int16_t any[KOVRA_SPL_MAX_LPC_ORDER + 1];
  a[0] = 4096;
  any[0] = 4096;
  a[1] = (int16_t)(k[0] >> 3);
  // Step-up: A_new[i] = A[i] + K A[m + 1 - i], A_new[m + 1] = K (Q15 -> Q12).
  for (int m = 1; m < use_order; ++m) {
    any[m + 1] = (int16_t)(k[m] >> 3);
    for (int i = 0; i < m; ++i) {
      any[i + 1] = (int16_t)(a[i + 1] + (((int32_t)a[m - i] * k[m]) >> 15));
    }
    for (int i = 0; i <= m + 1; ++i) a[i] = any[i];
  }
}
