// Processor figures on Windows: the system's and the process's times since
// the previous sample of any instance.
#include <windows.h>

#include <mutex>

#include "engine/commons/cpu_usage.h"
#include "engine/commons/platform/windows/system_util_windows.h"

namespace kovra {
namespace commons {

namespace {

std::mutex g_sample_mutex;
cpu_times g_previous;
bool g_have_previous = false;

int processor_count() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<int>(info.dwNumberOfProcessors);
}

}  // namespace

cpu_usage::cpu_usage() : cores_(processor_count()) {
  std::lock_guard<std::mutex> lock(g_sample_mutex);
  if (!g_have_previous && read_cpu_times(g_previous)) g_have_previous = true;
}

int cpu_usage::get_cores() const { return cores_; }

int cpu_usage::get_online_cores() const { return processor_count(); }

bool cpu_usage::get_usage(uint32_t& system, uint32_t& process) {
  cpu_times now;
  if (!read_cpu_times(now)) return false;
  std::lock_guard<std::mutex> lock(g_sample_mutex);
  cpu_usage_between(g_have_previous ? g_previous : cpu_times{}, now, system, process);
  g_previous = now;
  g_have_previous = true;
  return true;
}

}  // namespace commons
}  // namespace kovra
