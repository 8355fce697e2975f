// Processor counts and frequency.
#pragma once

#include <cstdint>

namespace KovraRTC {

class CpuInfo {
 public:
  // Available processors, computed once; 1 when the system cannot tell.
  static uint32_t DetectNumberOfCores();
  // Unknown here: -1.
  static int32_t DetectMaxNumberOfCores();
  static int32_t DetectMaxFrequency();

 private:
  CpuInfo() = delete;
};

}  // namespace KovraRTC
