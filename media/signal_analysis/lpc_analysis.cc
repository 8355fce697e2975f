#include "media/signal_analysis/lpc_analysis.h"

namespace KovraRTC {

double KovraRtcIsac_LevDurb(double* a, double* k, const double* r, int order) {
  a[0] = 1.0;
  if (r[0] < 1e-10) {
    for (int i = 0; i < order; i++) {
      a[i + 1] = 0.0;
      k[i] = 0.0;
    }
    return 0.0;
  }
  k[0] = -r[1] / r[0];
  a[1] = k[0];
  double e = r[0] + r[1] * k[0];
  for (int m = 1; m < order; m++) {
    double s = r[m + 1];
    for (int i = 0; i < m; i++) s += a[i + 1] * r[m - i];
    k[m] = -s / e;
    e += k[m] * s;
    for (int i = 0; i < (m + 1) / 2; i++) {
      const double t = a[i + 1] + k[m] * a[m - i];
      a[m - i] += k[m] * a[i + 1];
      a[i + 1] = t;
    }
    a[m + 1] = k[m];
  }
  return e;
}

}  // namespace KovraRTC
