// Watches the host's network configuration on a thread of its own and calls
// back after each change. The platform supplies the implementation (on Linux
// an rtnetlink listener).
#pragma once

#include <functional>
#include <memory>

namespace kovra {
namespace commons {
namespace network {

class reachability_notifier {
 public:
  // Starts watching in the calling thread's network namespace; on_change
  // runs on the notifier's thread, once per burst of changes. Null when
  // watching cannot start.
  static std::unique_ptr<reachability_notifier> start(std::function<void()> on_change);

  // Stops the thread; on_change does not run after this returns, unless the
  // notifier is destroyed from inside on_change itself.
  virtual ~reachability_notifier() = default;
};

}  // namespace network
}  // namespace commons
}  // namespace kovra
