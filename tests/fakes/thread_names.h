// Counting this process's threads by name, as the kernel keeps it (the
// first 15 characters), for tests that check threads start and end.
#pragma once

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kovra {
namespace fakes {

// Whether the task is on its way out: the kernel marks it exiting (PF_EXITING
// in the flags word, the ninth field of its stat) before it wakes a thread
// that joins it, but lists it until it is reaped, which on a busy machine
// can be after the join has returned.
inline bool TaskExiting(const std::string& task_dir) {
  std::ifstream in(task_dir + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;  // gone meanwhile
  // The name in parentheses may hold spaces: the fields follow its last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long flags = 0;
  // state, ppid, pgrp, session, tty_nr, tpgid, then flags.
  for (int i = 0; i < 7 && fields >> field; ++i) {
    if (i == 6) flags = std::stoul(field);
  }
  constexpr unsigned long kPfExiting = 0x4;
  return (flags & kPfExiting) != 0;
}

// Live threads of this process named name (cut to the kernel's 15
// characters); -1 when the task list cannot be read.
inline int ThreadsNamed(const std::string& name) {
  const std::string kept = name.substr(0, 15);
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == kept && !TaskExiting(task)) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace fakes
}  // namespace kovra
