// Processor feature detection; the SSE2 code paths choose by it.
#pragma once

namespace KovraRTC {

enum CPUFeature : int { kSSE2 = 0, kSSE3 = 1 };

typedef int (*KovraRtc_CPUInfo)(CPUFeature feature);

// Answers from CPUID on x86; 0 elsewhere.
extern KovraRtc_CPUInfo KovraRtc_GetCPUInfo;
// Always 0, for builds that must not take the SSE paths.
extern KovraRtc_CPUInfo KovraRtc_GetCPUInfoNoASM;

// Through KovraRtc_GetCPUInfo: non-zero when the feature is present.
int GetCPUInfo(CPUFeature feature);

}  // namespace KovraRTC
