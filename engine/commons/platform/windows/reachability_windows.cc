// Windows reachability changes: the system's route, address and interface
// notifications, and, where those are not delivered (they need not be under
// wine), a comparison of the routing table and the addresses every few
// seconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/commons/log.h"
#include "engine/commons/platform/windows/network_windows.h"
#include "engine/commons/net/reachability.h"
#include "engine/commons/net/reachability_notifier.h"
#include "engine/commons/system_util.h"

namespace kovra {
namespace commons {
namespace network {

std::string network_snapshot() {
  std::vector<std::string> lines;
  std::vector<route_entry> routes;
  read_system_routes(routes);
  for (const auto& r : routes)
    lines.push_back("r " + r.interface + " " + ip::address_text(r.destination) + "/" +
                    std::to_string(r.prefix_length) + " " + ip::address_text(r.gateway) + " " +
                    std::to_string(r.flags) + " " + std::to_string(r.metric));
  for (const auto& a : interface_addresses_of(adapter_list::read().first()))
    lines.push_back("a " + a.name + " " + ip::address_text(a.address));
  // The system's order is not part of the state.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

namespace {

// Further changes within this time belong to the same one (a new adapter
// brings its addresses and routes a moment later).
constexpr auto kSettle = std::chrono::milliseconds(100);
// A change is reported at the latest after this many settle periods.
constexpr int kMaxSettleRounds = 10;
// How often the state is compared when no notification comes.
constexpr auto kPollPeriod = std::chrono::seconds(2);

class windows_notifier : public reachability_notifier {
 public:
  struct shared_state {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool signalled = false;
    std::function<void()> on_change;

    void signal() {
      std::lock_guard<std::mutex> guard(lock);
      signalled = true;
      wake.notify_all();
    }
  };

  explicit windows_notifier(std::shared_ptr<shared_state> state)
      : state_(std::move(state)), thread_(&windows_notifier::run, state_) {
    // The system calls these on its own threads; each only wakes ours.
    NotifyRouteChange2(AF_UNSPEC, &windows_notifier::on_route, state_.get(), FALSE, &route_);
    NotifyUnicastIpAddressChange(AF_UNSPEC, &windows_notifier::on_address, state_.get(), FALSE,
                                 &address_);
    NotifyIpInterfaceChange(AF_UNSPEC, &windows_notifier::on_interface, state_.get(), FALSE,
                            &interface_);
  }

  ~windows_notifier() override {
    // Cancelling waits for callbacks under way, so none outlives the state.
    if (route_ != nullptr) CancelMibChangeNotify2(route_);
    if (address_ != nullptr) CancelMibChangeNotify2(address_);
    if (interface_ != nullptr) CancelMibChangeNotify2(interface_);
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->stop = true;
      state_->wake.notify_all();
    }
    // Stopped from inside its own callback: the thread ends by itself once
    // the callback returns, and the shared state outlives this object.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  static void WINAPI on_route(void* context, MIB_IPFORWARD_ROW2*, MIB_NOTIFICATION_TYPE type) {
    if (type != MibInitialNotification) static_cast<shared_state*>(context)->signal();
  }
  static void WINAPI on_address(void* context, MIB_UNICASTIPADDRESS_ROW*,
                                MIB_NOTIFICATION_TYPE type) {
    if (type != MibInitialNotification) static_cast<shared_state*>(context)->signal();
  }
  static void WINAPI on_interface(void* context, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE type) {
    if (type != MibInitialNotification) static_cast<shared_state*>(context)->signal();
  }

  // Waits up to the period for a notification or the stop; false on stop.
  static bool wait(shared_state& state, std::chrono::milliseconds period) {
    std::unique_lock<std::mutex> guard(state.lock);
    state.wake.wait_for(guard, period, [&] { return state.stop || state.signalled; });
    state.signalled = false;
    return !state.stop;
  }

  static void run(std::shared_ptr<shared_state> state) {
    set_thread_name("kovra-netmon");
    std::string last = network_snapshot();
    while (wait(*state, kPollPeriod)) {
      std::string now = network_snapshot();
      if (now == last) continue;
      // Let the rest of the change arrive before telling anyone.
      for (int round = 0; round < kMaxSettleRounds; ++round) {
        if (!wait(*state, kSettle)) return;
        std::string settled = network_snapshot();
        if (settled == now) break;
        now = settled;
      }
      last = now;
      state->on_change();
    }
  }

  std::shared_ptr<shared_state> state_;
  std::thread thread_;
  HANDLE route_ = nullptr;
  HANDLE address_ = nullptr;
  HANDLE interface_ = nullptr;
};

}  // namespace

std::unique_ptr<reachability_notifier> reachability_notifier::start(
    std::function<void()> on_change) {
  auto state = std::make_shared<windows_notifier::shared_state>();
  state->on_change = std::move(on_change);
  try {
    return std::make_unique<windows_notifier>(std::move(state));
  } catch (const std::system_error& e) {
    log(LOG_WARN, "network monitor thread failed: %s", e.what());
    return nullptr;
  }
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
