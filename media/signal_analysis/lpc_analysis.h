// Linear-prediction helpers of the analysis routines.
#pragma once

namespace KovraRTC {

// Levinson-Durbin recursion: a gets order + 1 prediction coefficients
// (a[0] = 1), k order reflection coefficients; returns the residual energy.
// An autocorrelation with r[0] below 1e-10 counts as silence: zeros, 0.
double KovraRtcIsac_LevDurb(double* a, double* k, const double* r, int order);

}  // namespace KovraRTC
