// Burg's method in integers, over several windows at once.
#include <cstring>

#include "media/codecs/ruva/ruva_analysis.h"

namespace {

constexpr int kMaxWindows = 4;
constexpr int kMaxWindow = 160 + kRuvaMaxOrder;

int64_t Sat32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v); }

}  // namespace

void RUVA_burg_modified(int32_t* res_nrg, int* res_nrg_Q, int32_t* A_Q16, const int16_t* x, int subfr_length,
                        int nb_subfr, int32_t WhiteNoiseFrac_Q32, int D) {
  if (nb_subfr > kMaxWindows) nb_subfr = kMaxWindows;
  if (subfr_length > kMaxWindow) subfr_length = kMaxWindow;
  if (D > kRuvaMaxOrder) D = kRuvaMaxOrder;
  // Forward and backward errors, Q8 of the input.
  int32_t f[kMaxWindows][kMaxWindow], b[kMaxWindows][kMaxWindow];
  int64_t energy_Q16 = 0;
  for (int w = 0; w < nb_subfr; w++) {
    for (int n = 0; n < subfr_length; n++) {
      f[w][n] = b[w][n] = static_cast<int32_t>(x[w * subfr_length + n]) * 256;
      energy_Q16 += static_cast<int64_t>(f[w][n]) * f[w][n];
    }
  }
  const int64_t noise_Q16 = static_cast<int64_t>((static_cast<__int128>(energy_Q16) * WhiteNoiseFrac_Q32) >> 32) + 1;
  int64_t A_Q30[kRuvaMaxOrder] = {0};
  for (int k = 0; k < D; k++) {
    int64_t num = 0, den = 2 * noise_Q16;
    for (int w = 0; w < nb_subfr; w++) {
      for (int n = k + 1; n < subfr_length; n++) {
        num += static_cast<int64_t>(f[w][n]) * b[w][n - 1];
        den += static_cast<int64_t>(f[w][n]) * f[w][n] + static_cast<int64_t>(b[w][n - 1]) * b[w][n - 1];
      }
    }
    // |2 num| <= den, so the reflection coefficient stays within +-1.
    int64_t rc_Q30 = static_cast<int64_t>((static_cast<__int128>(-2 * num) * (int64_t{1} << 30)) / den);
    if (rc_Q30 > (int64_t{1} << 30) - 1) rc_Q30 = (int64_t{1} << 30) - 1;
    if (rc_Q30 < -((int64_t{1} << 30) - 1)) rc_Q30 = -((int64_t{1} << 30) - 1);
    for (int w = 0; w < nb_subfr; w++) {
      for (int n = subfr_length - 1; n > k; n--) {
        const int64_t fn = f[w][n] + ((rc_Q30 * b[w][n - 1]) >> 30);
        const int64_t bn = b[w][n - 1] + ((rc_Q30 * f[w][n]) >> 30);
        f[w][n] = static_cast<int32_t>(Sat32(fn));
        b[w][n] = static_cast<int32_t>(Sat32(bn));
      }
    }
    int64_t tmp[kRuvaMaxOrder];
    // An ill-conditioned frame can grow the coefficients far past 2^33:
    // the products are taken in 128 bits.
    for (int i = 0; i < k; i++)
      tmp[i] = A_Q30[i] + static_cast<int64_t>((static_cast<__int128>(rc_Q30) * A_Q30[k - 1 - i]) >> 30);
    for (int i = 0; i < k; i++) A_Q30[i] = tmp[i];
    A_Q30[k] = rc_Q30;
  }
  // Error filter 1 + sum A z^-k: the prediction coefficients are -A.
  for (int i = 0; i < D; i++) A_Q16[i] = static_cast<int32_t>(Sat32(-((A_Q30[i] + (1 << 13)) >> 14)));
  // Residual energy of the last stage, brought into 31 bits.
  int64_t e_Q16 = 0;
  for (int w = 0; w < nb_subfr; w++)
    for (int n = D; n < subfr_length; n++) e_Q16 += static_cast<int64_t>(f[w][n]) * f[w][n];
  int shift = 0;
  while ((e_Q16 >> shift) > INT32_MAX) shift++;
  *res_nrg = static_cast<int32_t>(e_Q16 >> shift);
  *res_nrg_Q = 16 - shift;
}
