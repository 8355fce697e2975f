// Linux reachability changes: an rtnetlink listener thread (links, addresses
// and routes of both families).
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "engine/commons/log.h"
#include "engine/commons/net/reachability.h"
#include "engine/commons/net/reachability_notifier.h"
#include "engine/commons/system_util.h"

namespace kovra {
namespace commons {
namespace network {

namespace {

// Further messages within this time belong to the same change (a new link
// brings its addresses and routes a moment later).
constexpr int kSettleMs = 100;
// A change is reported at the latest after this many settle periods.
constexpr int kMaxSettleRounds = 10;

class rtnetlink_notifier : public reachability_notifier {
 public:
  struct shared_state {
    std::atomic<bool> stop{false};
    int netlink_fd = -1;
    int wake_fd = -1;
    std::function<void()> on_change;
    ~shared_state() {
      if (netlink_fd >= 0) ::close(netlink_fd);
      if (wake_fd >= 0) ::close(wake_fd);
    }
  };

  explicit rtnetlink_notifier(std::shared_ptr<shared_state> state)
      : state_(std::move(state)), thread_(&rtnetlink_notifier::run, state_) {}

  ~rtnetlink_notifier() override {
    state_->stop.store(true);
    uint64_t one = 1;
    ssize_t ignored = ::write(state_->wake_fd, &one, sizeof(one));
    (void)ignored;
    // Stopped from inside its own callback: the thread ends by itself once
    // the callback returns, and the shared state outlives this object.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  // Reads every queued message; true when one of them reports a change.
  static bool drain(int fd) {
    bool changed = false;
    alignas(struct nlmsghdr) char buffer[16384];
    for (;;) {
      struct sockaddr_nl sender;
      socklen_t sender_length = sizeof(sender);
      ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                             reinterpret_cast<struct sockaddr*>(&sender), &sender_length);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The kernel dropped messages for us: something changed.
        if (errno == ENOBUFS) {
          changed = true;
          continue;
        }
        return changed;
      }
      if (n == 0) return changed;
      // Only the kernel speaks on these groups.
      if (sender_length < sizeof(sender) || sender.nl_pid != 0) continue;
      int length = static_cast<int>(n);
      for (auto* h = reinterpret_cast<struct nlmsghdr*>(buffer); NLMSG_OK(h, length);
           h = NLMSG_NEXT(h, length)) {
        switch (h->nlmsg_type) {
          case RTM_NEWLINK:
          case RTM_DELLINK:
          case RTM_NEWADDR:
          case RTM_DELADDR:
          case RTM_NEWROUTE:
          case RTM_DELROUTE:
            changed = true;
            break;
          default:
            break;
        }
      }
    }
  }

  static void run(std::shared_ptr<shared_state> state) {
    set_thread_name("kovra-netmon");
    struct pollfd fds[2];
    fds[0].fd = state->netlink_fd;
    fds[0].events = POLLIN;
    fds[1].fd = state->wake_fd;
    fds[1].events = POLLIN;
    while (!state->stop.load()) {
      fds[0].revents = fds[1].revents = 0;
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        log(LOG_ERROR, "network monitor poll failed: %s", strerror(errno));
        return;
      }
      if (state->stop.load() || fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      if (!drain(state->netlink_fd)) continue;
      for (int round = 0; round < kMaxSettleRounds; ++round) {
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, 2, kSettleMs) <= 0) break;
        if (state->stop.load() || fds[1].revents != 0) return;
        drain(state->netlink_fd);
      }
      if (state->stop.load()) return;
      state->on_change();
    }
  }

  std::shared_ptr<shared_state> state_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<reachability_notifier> reachability_notifier::start(
    std::function<void()> on_change) {
  auto state = std::make_shared<rtnetlink_notifier::shared_state>();
  state->on_change = std::move(on_change);
  // The socket belongs to the network namespace of the thread that opens it.
  state->netlink_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (state->netlink_fd < 0) {
    log(LOG_WARN, "network monitor socket failed: %s", strerror(errno));
    return nullptr;
  }
  struct sockaddr_nl local;
  std::memset(&local, 0, sizeof(local));
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                    RTMGRP_IPV6_ROUTE;
  if (::bind(state->netlink_fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0) {
    log(LOG_WARN, "network monitor bind failed: %s", strerror(errno));
    return nullptr;
  }
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake_fd < 0) {
    log(LOG_WARN, "network monitor eventfd failed: %s", strerror(errno));
    return nullptr;
  }
  try {
    return std::make_unique<rtnetlink_notifier>(std::move(state));
  } catch (const std::system_error& e) {
    log(LOG_WARN, "network monitor thread failed: %s", e.what());
    return nullptr;
  }
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
