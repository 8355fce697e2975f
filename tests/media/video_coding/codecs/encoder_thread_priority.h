// Checks of the encoder libraries' worker threads: they are to run at the
// encode thread's priority, since the encode thread waits for their work.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "media/base/system/thread_wrapper.h"

namespace KovraRTC {
namespace encodertest {

// The process's threads by system id.
inline std::set<int> ThreadIds() {
  std::set<int> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
  }
  closedir(dir);
  return ids;
}

// How many processors this thread may run on (what a library that sizes
// its thread count by itself counts).
inline int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// Made by one test on a thread of normal scheduling: what the encode
// thread's priority is here (none where the process may not use real-time
// scheduling), and the calling thread's own, to see it put back.
class EncoderThreadsCheck {
 public:
  EncoderThreadsCheck() {
    EXPECT_EQ(0, pthread_getschedparam(pthread_self(), &policy_, &own_));
    EXPECT_EQ(SCHED_OTHER, policy_);
    {
      ScopedThreadPriority probe(kHighPriority);
      allowed_ = probe.raised();
    }
    high_ = std::max(sched_get_priority_max(SCHED_RR) - 3, sched_get_priority_min(SCHED_RR) + 1);
    before_ = ThreadIds();
  }

  // The threads made since construction run round-robin at the encode
  // thread's priority (or as before, where that is not allowed), and the
  // calling thread has its own scheduling back. Returns how many there are.
  size_t ExpectNewThreadsAtEncodePriority() const {
    std::vector<int> workers;
    for (int id : ThreadIds()) {
      if (before_.count(id) == 0) workers.push_back(id);
    }
    for (int id : workers) {
      sched_param p;
      const int worker_policy = sched_getscheduler(id);
      EXPECT_EQ(0, sched_getparam(id, &p));
      EXPECT_EQ(allowed_ ? SCHED_RR : SCHED_OTHER, worker_policy) << "thread " << id;
      EXPECT_EQ(allowed_ ? high_ : 0, p.sched_priority) << "thread " << id;
    }
    int policy = -1;
    sched_param after;
    EXPECT_EQ(0, pthread_getschedparam(pthread_self(), &policy, &after));
    EXPECT_EQ(policy_, policy);
    EXPECT_EQ(own_.sched_priority, after.sched_priority);
    return workers.size();
  }

 private:
  int policy_ = -1;
  sched_param own_{};
  bool allowed_ = false;
  int high_ = 0;
  std::set<int> before_;
};

}  // namespace encodertest
}  // namespace KovraRTC
