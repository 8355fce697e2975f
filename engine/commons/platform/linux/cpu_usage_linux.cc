// cpu_usage over /proc: the process's user + system ticks from
// /proc/self/stat against the boot-time clock, and the per-processor
// counters of /proc/stat.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/commons/cpu_usage.h"
#include "engine/commons/log.h"

namespace kovra {
namespace commons {

namespace {

struct cpu_ticks {
  int id = 0;
  // In the order the usage arithmetic takes them.
  uint64_t user = 0, system = 0, idle = 0, nice = 0;
};

// Shared by every cpu_usage of the process: two callers share one previous
// sample.
struct shared_state {
  std::mutex lock;
  std::vector<cpu_ticks> previous;  // empty before the first system sample
  bool has_process_sample = false;
  uint64_t process_ticks = 0;  // user + system ticks of the previous sample
  uint64_t process_clock = 0;  // boot-time clock of it, in ticks
};

shared_state& state() {
  static shared_state s;
  return s;
}

long ticks_per_second() {
  long hz = sysconf(_SC_CLK_TCK);
  return hz > 0 ? hz : 100;
}

bool boot_clock_ticks(uint64_t& ticks) {
  struct timespec ts;
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return false;
  long hz = ticks_per_second();
  ticks = static_cast<uint64_t>(ts.tv_sec) * static_cast<uint64_t>(hz) +
          static_cast<uint64_t>(ts.tv_nsec) * static_cast<uint64_t>(hz) / 1000000000ull;
  return true;
}

// utime + stime and the start time (ticks since boot) of this process.
bool read_process_ticks(uint64_t& used, uint64_t& start) {
  FILE* f = std::fopen("/proc/self/stat", "rb");
  if (f == nullptr) return false;
  char buffer[1024];
  size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, f);
  std::fclose(f);
  buffer[n] = '\0';
  // The command name may hold spaces and parentheses: fields follow the
  // last ')'.
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr) return false;
  unsigned long long utime = 0, stime = 0, starttime = 0;
  // Fields 3..22: state, then ppid .. starttime.
  int got = std::sscanf(p + 1,
                        " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d %*d %llu",
                        &utime, &stime, &starttime);
  if (got != 3) return false;
  used = utime + stime;
  start = starttime;
  return true;
}

bool read_system_ticks(std::vector<cpu_ticks>& out) {
  FILE* f = std::fopen("/proc/stat", "rb");
  if (f == nullptr) return false;
  out.clear();
  char line[512];
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9') continue;
    cpu_ticks t;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0;
    if (std::sscanf(line + 3, "%d %llu %llu %llu %llu", &t.id, &user, &nice, &system, &idle) != 5) continue;
    t.user = user;
    t.system = system;
    t.idle = idle;
    t.nice = nice;
    out.push_back(t);
  }
  std::fclose(f);
  return !out.empty();
}

uint64_t delta(uint64_t now, uint64_t before) { return now > before ? now - before : 0; }

}  // namespace

cpu_usage::cpu_usage() {
  state();  // the shared lock exists from the first construction on
  long n = sysconf(_SC_NPROCESSORS_CONF);
  cores_ = n > 0 ? static_cast<int>(n) : 0;
}

int cpu_usage::get_cores() const { return cores_; }

int cpu_usage::get_online_cores() const {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 0;
}

bool cpu_usage::get_usage(uint32_t& system, uint32_t& process) {
  shared_state& s = state();
  const int online = get_online_cores();

  uint64_t used = 0, start = 0, clock_now = 0;
  if (!read_process_ticks(used, start) || !boot_clock_ticks(clock_now)) return false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    uint64_t used_before = s.has_process_sample ? s.process_ticks : 0;
    uint64_t clock_before = s.has_process_sample ? s.process_clock : start;
    uint64_t busy = delta(used, used_before);
    uint64_t elapsed = delta(clock_now, clock_before);
    // Percent of one processor, then hundredths of a percent of all.
    double total = elapsed > 0 ? static_cast<double>(busy) * 100.0 / static_cast<double>(elapsed) : 0.0;
    double value = online > 0 ? total * 100.0 / online : total * 100.0;
    process = static_cast<uint32_t>(std::min(value, 10000.0));
    s.has_process_sample = true;
    s.process_ticks = used;
    s.process_clock = clock_now;
  }

  std::vector<cpu_ticks> now;
  if (!read_system_ticks(now)) {
    log(LOG_ERROR, "get system cpu usage Error!");
    return true;
  }

  std::lock_guard<std::mutex> guard(s.lock);
  double sum = 0.0;
  for (size_t i = 0; i < now.size(); ++i) {
    const cpu_ticks& cur = now[i];
    cpu_ticks before;  // zeros: measure since boot
    if (i < s.previous.size() && s.previous[i].id == cur.id) before = s.previous[i];
    uint64_t busy = delta(cur.user + cur.system + cur.nice, before.user + before.system + before.nice);
    uint64_t idle = delta(cur.idle, before.idle);
    // No tick elapsed on this processor: count it as idle, not as 0/0.
    double usage = (busy + idle) > 0 ? static_cast<double>(busy) / static_cast<double>(busy + idle) : 0.0;
    log(LOG_DEBUG, "Core: %u Usage: %f", static_cast<unsigned>(cur.id), usage);
    sum += usage;
  }
  double value = online > 0 ? sum * 10000.0 / online : sum * 10000.0;
  system = static_cast<uint32_t>(std::min(value, 10000.0));
  s.previous.swap(now);
  return true;
}

}  // namespace commons
}  // namespace kovra
