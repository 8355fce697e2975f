/*
 * Answers feature queries through replaceable function pointers; GetCPUInfo follows the one that
 * starts at the CPUID probe.
 */
#include "media/base/system/cpu_features_wrapper.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace KovraRTC {

namespace {

int CpuInfoFromCpuid(CPUFeature feature) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Without leaf 1 the feature counts as absent.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  // Leaf 1 reports SSE2 in edx bit 26 and SSE3 in ecx bit 0.
  if (feature == kSSE2) return (edx & (1u << 26)) != 0 ? 1 : 0;
  if (feature == kSSE3) return (ecx & 1u) != 0 ? 1 : 0;
  return 0;
#else
  (void)feature;
  return 0;
#endif
}

int CpuInfoNoAsm(CPUFeature) { return 0; }

}  // namespace

KovraRtc_CPUInfo KovraRtc_GetCPUInfo = CpuInfoFromCpuid;
KovraRtc_CPUInfo KovraRtc_GetCPUInfoNoASM = CpuInfoNoAsm;

int GetCPUInfo(CPUFeature feature) { return KovraRtc_GetCPUInfo(feature); }

}  // namespace KovraRTC
