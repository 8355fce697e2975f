// Small helpers of the engine core tests: a scratch directory that goes away
// with the test, and polling for something another thread does.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace kovra {
namespace fakes {

// A fresh directory under /tmp, removed with everything in it on destruction.
class scratch_dir {
 public:
  scratch_dir() {
    char name[] = "/tmp/kovra_test_XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~scratch_dir() {
    if (path_.empty()) return;
    const int rc = std::system(("rm -rf '" + path_ + "'").c_str());
    (void)rc;
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  bool valid() const { return !path_.empty(); }

 private:
  std::string path_;
};

// Polls pred every 2 ms until it holds or timeout_ms passed; returns pred's
// last answer. The bound is generous: it only matters when something is
// broken.
inline bool wait_until(const std::function<bool()>& pred, int timeout_ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace fakes
}  // namespace kovra
