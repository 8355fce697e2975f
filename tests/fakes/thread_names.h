// Counting this process's threads by name, as the kernel keeps it (the
// first 15 characters), for tests that check threads start and end.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

namespace kovra {
namespace fakes {

// Threads of this process named name (cut to the kernel's 15 characters);
// -1 when the task list cannot be read.
inline int ThreadsNamed(const std::string& name) {
  const std::string kept = name.substr(0, 15);
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == kept) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace fakes
}  // namespace kovra
