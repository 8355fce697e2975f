// Four-wide helper the canceller's SSE2 kernels (core and transform) share;
// included only where SSE2 is built.
#pragma once

#include <emmintrin.h>

#include <cstdint>

// Exact negation (also of zeros), as unary minus in the C kernels.
inline __m128 Negate(__m128 v) {
  return _mm_xor_ps(v, _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)));
}
