#include "engine/commons/net/network_monitor_ios.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/commons/net/reachability.h"
#include "gtest/gtest.h"

namespace kovra {
namespace commons {
namespace network {
namespace {

TEST(NetworkMonitorIosTest, ChangeHandlerNeedsACallback) {
  NetworkMonitorIosImpl impl;
  ASSERT_TRUE(impl.reachability);
  EXPECT_TRUE(impl.update_on_app_becoming_active);
  // Neither a null context nor a missing callback does anything.
  NetworkMonitorIosImpl::networkChangeNotificationCB(kReachableViaWiFi, nullptr);
  NetworkMonitorIosImpl::networkChangeNotificationCB(kReachableViaWiFi, &impl);

  std::vector<network_info_t> records;
  impl.callback = [&](network_info_t& info) { records.push_back(info); };
  NetworkMonitorIosImpl::networkChangeNotificationCB(kNotReachable, &impl);
  ASSERT_EQ(1u, records.size());
  int type = records[0].network_type;
  EXPECT_TRUE(type == NETWORK_DISCONNECTED || type == NETWORK_WIFI || type == NETWORK_UNKNOWN)
      << type;
  // The status handed in is not used: the record is read afresh.
  EXPECT_EQ(-1, records[0].level);
}

TEST(NetworkMonitorIosTest, NetworkTypeAgreesWithTheRecord) {
  NetworkMonitorIos monitor;
  NetworkSubType subtype = NETWORK_SUBTYPE_UNKNOWN;
  network_info_t info;
  EXPECT_TRUE(monitor.getNetworkInfo(info));
  EXPECT_EQ(info.network_type, monitor.getNetworkType(subtype));
  monitor.setUpdateOnAppBecomingActive(false);
  EXPECT_FALSE(monitor.impl()->update_on_app_becoming_active);
}

TEST(NetworkMonitorIosTest, StartsAgainAfterStop) {
  NetworkMonitorIos monitor;
  auto ignore = [](network_info_t&) {};
  EXPECT_TRUE(monitor.startMonitor(ignore));
  monitor.stopMonitor();
  EXPECT_TRUE(monitor.startMonitor(ignore));
  EXPECT_TRUE(monitor.startMonitor(ignore));
  monitor.stopMonitor();
  monitor.stopMonitor();
}

// Records what the monitor delivers, on its thread.
class record_sink {
 public:
  void add(const network_info_t& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(info);
    changed_.notify_all();
  }
  // Waits (real time, bounded) for a record that satisfies match.
  template <typename Match>
  bool wait_for(Match match, int timeout_ms = 8000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (const auto& r : records_)
        if (match(r)) return true;
      return false;
    });
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<network_info_t> records_;
};

// Runs the monitor in a child process inside a network namespace of its own
// and changes that namespace's links; the machine's network is not touched.
// The child reports one line: "OK ...", "SKIP reason" or "FAIL reason".
std::string monitor_in_own_namespace() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("SKIP unshare: ") + strerror(errno);
  if (std::system("ip link set lo up >/dev/null 2>&1") != 0)
    return "SKIP the ip tool cannot configure the namespace";

  record_sink sink;
  NetworkMonitorIos monitor;
  if (!monitor.startMonitor([&](network_info_t& info) { sink.add(info); }))
    return "FAIL startMonitor";

  // A dummy link where the kernel has that driver, else an empty bridge:
  // both are Ethernet-framed links without anything behind them.
  std::string kind;
  for (const char* k : {"dummy", "bridge"}) {
    std::string command = std::string("ip link add kovra-test0 type ") + k + " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      kind = k;
      break;
    }
  }
  if (kind.empty()) return "SKIP neither dummy nor bridge links can be created";
  // The namespace has no route out: the record says disconnected.
  if (!sink.wait_for([](const network_info_t& r) {
        return r.network_type == NETWORK_DISCONNECTED && r.local_ip4.empty();
      }))
    return "FAIL no disconnected record after the link was added";

  if (std::system("ip link set kovra-test0 up && ip addr add 192.0.2.1/24 dev kovra-test0 && "
                  "ip route add default via 192.0.2.254 dev kovra-test0") != 0)
    return "FAIL configuring the link";
  if (!sink.wait_for([](const network_info_t& r) {
        return r.network_type == NETWORK_WIFI && r.local_ip4 == "192.0.2.1" &&
               r.gateway_ip4 == "192.0.2.254";
      }))
    return "FAIL no connected record with the link's address and gateway";

  // Stopped: changes go unreported.
  monitor.stopMonitor();
  sink.clear();
  if (std::system("ip route del default via 192.0.2.254 dev kovra-test0") != 0)
    return "FAIL removing the default route";
  sink.wait_for([](const network_info_t&) { return true; }, 400);
  if (sink.size() != 0) return "FAIL a record arrived while stopped";

  // Started again: removing the link is reported.
  if (!monitor.startMonitor([&](network_info_t& info) { sink.add(info); }))
    return "FAIL startMonitor again";
  if (std::system("ip link del kovra-test0") != 0) return "FAIL deleting the link";
  if (!sink.wait_for([](const network_info_t& r) {
        return r.network_type == NETWORK_DISCONNECTED && r.local_ip4.empty() &&
               r.gateway_ip4.empty();
      }))
    return "FAIL no record after the link was removed";
  monitor.stopMonitor();
  return "OK " + kind;
}

TEST(NetworkMonitorIosTest, SeesLinkAddedAndRemovedInOwnNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
  int out[2];
  ASSERT_EQ(0, pipe(out));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    std::string result = monitor_in_own_namespace();
    ssize_t ignored = write(out[1], result.data(), result.size());
    (void)ignored;
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  if (text.compare(0, 4, "SKIP") == 0) GTEST_SKIP() << text;
  EXPECT_EQ(0, text.compare(0, 2, "OK")) << text;
  std::printf("change monitor checked with a %s link\n", text.c_str() + 3);
}

}  // namespace
}  // namespace network
}  // namespace commons
}  // namespace kovra
