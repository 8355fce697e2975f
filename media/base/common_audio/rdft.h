// In-place real discrete Fourier transform of n points (n a power of two,
// at least 2), single precision.
//
// direction +1 (forward): a[2k] = R[k] = sum_j a[j] cos(2 pi j k / n) and
// a[2k + 1] = I[k] = sum_j a[j] sin(2 pi j k / n) for 0 < k < n/2, with
// a[0] = R[0] and a[1] = R[n/2]. Note the positive sine: the usual spectrum
// is R[k] - i I[k].
// direction -1 (inverse, unscaled): takes that layout and gives
// a[j] = (R[0] + R[n/2] cos(pi j)) / 2 + sum_{0<k<n/2} R[k] cos(2 pi j k / n)
//        + I[k] sin(2 pi j k / n), which is n/2 times the original signal.
//
// ip (at least 2 + sqrt(n) entries) and w (at least n/2 + 1 floats) are work
// tables kept by the caller; zero ip[0] and ip[1] before the first call so
// the tables are built, and keep them for later calls of the same or a
// smaller n.
#pragma once

#include <cstddef>

void KovraRtc_rdft(size_t n, int direction, float* a, size_t* ip, float* w);
