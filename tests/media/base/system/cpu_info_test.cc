#include "media/base/system/cpu_info.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "media/base/system/cpu_features_wrapper.h"

namespace KovraRTC {
namespace {

TEST(CpuInfoTest, CoreCountsAndFrequency) {
  const uint32_t cores = CpuInfo::DetectNumberOfCores();
  EXPECT_GE(cores, 1u);
  EXPECT_EQ(static_cast<long>(cores), sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(cores, CpuInfo::DetectNumberOfCores());
  EXPECT_EQ(-1, CpuInfo::DetectMaxNumberOfCores());
  EXPECT_EQ(-1, CpuInfo::DetectMaxFrequency());
}

TEST(CpuFeaturesTest, Sse2AndNoAsm) {
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2.
  EXPECT_EQ(1, GetCPUInfo(kSSE2));
#endif
#if defined(__x86_64__) || defined(__i386__)
  // The kernel's own reading of CPUID: "sse2" and "pni" (SSE3).
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.compare(0, 5, "flags") != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    bool sse2 = false;
    bool sse3 = false;
    for (std::string word; words >> word;) {
      sse2 = sse2 || word == "sse2";
      sse3 = sse3 || word == "pni";
    }
    EXPECT_EQ(sse2 ? 1 : 0, GetCPUInfo(kSSE2));
    EXPECT_EQ(sse3 ? 1 : 0, GetCPUInfo(kSSE3));
    break;
  }
#endif
  EXPECT_EQ(0, KovraRtc_GetCPUInfoNoASM(kSSE2));
  EXPECT_EQ(0, KovraRtc_GetCPUInfoNoASM(kSSE3));
  EXPECT_EQ(0, GetCPUInfo(static_cast<CPUFeature>(7)));
}

}  // namespace
}  // namespace KovraRTC
