// Setup of the fixed-point signal processing library: the dispatch table
// through which the media stack calls the operations that could have
// processor-specific variants, and the library version.
#include <pthread.h>
#include <string.h>

#include "media/base/signal_processing/signal_processing.h"

MaxAbsValueW16Fn KovraRtcSpl_MaxAbsValueW16 = nullptr;
MaxAbsValueW32Fn KovraRtcSpl_MaxAbsValueW32 = nullptr;
MaxValueW16Fn KovraRtcSpl_MaxValueW16 = nullptr;
MaxValueW32Fn KovraRtcSpl_MaxValueW32 = nullptr;
MinValueW16Fn KovraRtcSpl_MinValueW16 = nullptr;
MinValueW32Fn KovraRtcSpl_MinValueW32 = nullptr;
CrossCorrelationFn KovraRtcSpl_CrossCorrelation = nullptr;
DownsampleFastFn KovraRtcSpl_DownsampleFast = nullptr;
ScaleAndAddVectorsWithRoundFn KovraRtcSpl_ScaleAndAddVectorsWithRound = nullptr;
CreateRealFFTFn KovraRtcSpl_CreateRealFFT = nullptr;
FreeRealFFTFn KovraRtcSpl_FreeRealFFT = nullptr;
RealForwardFFTFn KovraRtcSpl_RealForwardFFT = nullptr;
RealInverseFFTFn KovraRtcSpl_RealInverseFFT = nullptr;

namespace {

pthread_once_t g_init_once = PTHREAD_ONCE_INIT;

// Only the portable implementations exist in this build.
void InitFunctionPointers(void) {
  KovraRtcSpl_MaxAbsValueW16 = KovraRtcSpl_MaxAbsValueW16C;
  KovraRtcSpl_MaxAbsValueW32 = KovraRtcSpl_MaxAbsValueW32C;
  KovraRtcSpl_MaxValueW16 = KovraRtcSpl_MaxValueW16C;
  KovraRtcSpl_MaxValueW32 = KovraRtcSpl_MaxValueW32C;
  KovraRtcSpl_MinValueW16 = KovraRtcSpl_MinValueW16C;
  KovraRtcSpl_MinValueW32 = KovraRtcSpl_MinValueW32C;
  KovraRtcSpl_CrossCorrelation = KovraRtcSpl_CrossCorrelationC;
  KovraRtcSpl_DownsampleFast = KovraRtcSpl_DownsampleFastC;
  KovraRtcSpl_ScaleAndAddVectorsWithRound =
      KovraRtcSpl_ScaleAndAddVectorsWithRoundC;
  KovraRtcSpl_CreateRealFFT = KovraRtcSpl_CreateRealFFTC;
  KovraRtcSpl_FreeRealFFT = KovraRtcSpl_FreeRealFFTC;
  KovraRtcSpl_RealForwardFFT = KovraRtcSpl_RealForwardFFTC;
  KovraRtcSpl_RealInverseFFT = KovraRtcSpl_RealInverseFFTC;
}

}  // namespace

int KovraRtcSpl_Init(void) {
  return pthread_once(&g_init_once, InitFunctionPointers);
}

int16_t KovraRtcSpl_get_version(char* version, int16_t length_in_bytes) {
  if (version == nullptr || length_in_bytes <= 0) return 0;
  // strncpy semantics on purpose: a buffer of 5 bytes or fewer gets no
  // terminator.
  strncpy(version, "1.2.0", (size_t)length_in_bytes);
  return 0;
}
