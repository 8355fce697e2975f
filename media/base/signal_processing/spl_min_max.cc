// Minimum and maximum searches of the signal processing library. All scan
// from index 0 and keep the first index on ties.
#include "media/base/signal_processing/signal_processing.h"

int16_t KovraRtcSpl_MaxAbsValueW16C(const int16_t* vector, int length) {
  if (vector == nullptr || length <= 0) return -1;
  int32_t maximum = 0;
  for (int i = 0; i < length; ++i) {
    int32_t v = vector[i] < 0 ? -(int32_t)vector[i] : vector[i];
    if (v > maximum) maximum = v;
  }
  // -32768 has no positive int16 counterpart.
  return (int16_t)(maximum > 32767 ? 32767 : maximum);
}

int32_t KovraRtcSpl_MaxAbsValueW32C(const int32_t* vector, int length) {
  if (vector == nullptr || length <= 0) return -1;
  int64_t maximum = 0;
  for (int i = 0; i < length; ++i) {
    int64_t v = vector[i] < 0 ? -(int64_t)vector[i] : vector[i];
    if (v > maximum) maximum = v;
  }
  return (int32_t)(maximum > 0x7FFFFFFF ? 0x7FFFFFFF : maximum);
}

int16_t KovraRtcSpl_MaxValueW16C(const int16_t* vector, int length) {
  int16_t maximum = KOVRA_SPL_WORD16_MIN;
  if (vector == nullptr || length <= 0) return maximum;
  for (int i = 0; i < length; ++i) {
    if (vector[i] > maximum) maximum = vector[i];
  }
  return maximum;
}

int32_t KovraRtcSpl_MaxValueW32C(const int32_t* vector, int length) {
  int32_t maximum = KOVRA_SPL_WORD32_MIN;
  if (vector == nullptr || length <= 0) return maximum;
  for (int i = 0; i < length; ++i) {
    if (vector[i] > maximum) maximum = vector[i];
  }
  return maximum;
}

int16_t KovraRtcSpl_MinValueW16C(const int16_t* vector, int length) {
  int16_t minimum = KOVRA_SPL_WORD16_MAX;
  if (vector == nullptr || length <= 0) return minimum;
  for (int i = 0; i < length; ++i) {
    if (vector[i] < minimum) minimum = vector[i];
  }
  return minimum;
}

int32_t KovraRtcSpl_MinValueW32C(const int32_t* vector, int length) {
  int32_t minimum = KOVRA_SPL_WORD32_MAX;
  if (vector == nullptr || length <= 0) return minimum;
  for (int i = 0; i < length; ++i) {
    if (vector[i] < minimum) minimum = vector[i];
  }
  return minimum;
}

int KovraRtcSpl_MaxAbsIndexW16(const int16_t* vector, int length) {
  if (vector == nullptr || length <= 0) return -1;
  int index = 0;
  int32_t maximum = -1;
  for (int i = 0; i < length; ++i) {
    int32_t v = vector[i] < 0 ? -(int32_t)vector[i] : vector[i];
    if (v > maximum) {
      maximum = v;
      index = i;
    }
  }
  return index;
}

int KovraRtcSpl_MaxIndexW16(const int16_t* vector, int length) {
  if (vector == nullptr || length <= 0) return -1;
  int index = 0;
  for (int i = 1; i < length; ++i) {
    if (vector[i] > vector[index]) index = i;
  }
  return index;
}

int KovraRtcSpl_MaxIndexW32(const int32_t* vector, int length) {
  if (vector == nullptr || length <= 0) return -1;
  int index = 0;
  for (int i = 1; i < length; ++i) {
    if (vector[i] > vector[index]) index = i;
  }
  return index;
}

int KovraRtcSpl_MinIndexW16(const int16_t* vector, int length) {
  if (vector == nullptr || length <= 0) return -1;
  int index = 0;
  for (int i = 1; i < length; ++i) {
    if (vector[i] < vector[index]) index = i;
  }
  return index;
}

int KovraRtcSpl_MinIndexW32(const int32_t* vector, int length) {
  if (vector == nullptr || length <= 0) return -1;
  int index = 0;
  for (int i = 1; i < length; ++i) {
    if (vector[i] < vector[index]) index = i;
  }
  return index;
}
