#include "engine/transport/zel_selector.h"

#include <algorithm>
#include <cstring>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/transport/zelk_selector.h"

namespace kovra {
namespace rtc {

using commons::LOG_INFO;
using commons::LOG_WARN;
using commons::log;
using commons::ip::sockaddr_t;

namespace {

std::string peer_text(const sockaddr_t& a) { return commons::ip::to_string(a); }

}  // namespace

ZelSelector::ZelSelector(PrefixSource prefix) : prefix_(std::move(prefix)) {}

ZelSelector::~ZelSelector() { clearAll(); }

void ZelSelector::updateZelList(const std::vector<protocol::zel_address_info>& list) {
  // Backwards, each to the front: the answer's order ends up at the front.
  for (auto rit = list.rbegin(); rit != list.rend(); ++rit) {
    Server server;
    server.address = commons::ip::to_address(rit->address, rit->port);
    server.ticket = rit->ticket;

    // A known server takes the answer's ticket: after a server restart the
    // old one is no longer accepted.
    for (auto* list : {&disabled_, &available_, &inUse_}) {
      auto known = find(*list, server.address);
      if (known != list->end() && (*known)->ticket != server.ticket) {
        (*known)->ticket = server.ticket;
        log(LOG_INFO, "[zel] new ticket for server: %s", peer_text(server.address).c_str());
      }
    }
    auto disabled = find(disabled_, server.address);
    if (disabled != disabled_.end()) {
      Server* s = *disabled;
      s->time = 0;
      disabled_.erase(disabled);
      available_.push_front(s);
      log(LOG_INFO, "[zel] recycle server: %s", peer_text(s->address).c_str());
      continue;
    }
    if (find(available_, server.address) != available_.end() ||
        find(inUse_, server.address) != inUse_.end()) {
      continue;
    }
    server.handedOut = server.address;
    servers_.push_back(server);
    available_.push_front(&servers_.back());
    log(LOG_INFO, "[zel] added server: %s", peer_text(server.address).c_str());
  }
}

sockaddr_t ZelSelector::synthesizeIpv6(const sockaddr_t& ipv4, const std::vector<uint8_t>& prefix) {
  sockaddr_t out;
  out.sin6.sin6_family = AF_INET6;
  out.sin6.sin6_port = ipv4.sin.sin_port;
  uint8_t* bytes = out.sin6.sin6_addr.s6_addr;
  if (prefix.empty()) {
    std::memcpy(bytes, kNat64WellKnown, 12);
  } else {
    std::memcpy(bytes, prefix.data(), std::min<size_t>(prefix.size(), 12));
  }
  std::memcpy(bytes + 12, &ipv4.sin.sin_addr, 4);
  return out;
}

bool ZelSelector::select(sockaddr_t& address, std::string& ticket, bool wantIpv4) {
  if (available_.empty()) {
    log(LOG_WARN, "[zel] No available zel can be selected. %d in list", 0);
    return false;
  }
  const uint64_t now = commons::steady_ms();
  for (auto it = available_.begin(); it != available_.end(); ++it) {
    Server* s = *it;
    if (wantIpv4 ? !s->address.is_ipv4() : s->address.empty()) continue;
    if (s->time != 0 && s->time >= now) {
      log(LOG_INFO, "[zel] %s not selected, ts=%u", peer_text(s->address).c_str(),
          static_cast<unsigned>(s->time));
      continue;
    }
    if (!wantIpv4 && s->address.is_ipv4()) {
      s->handedOut = synthesizeIpv6(s->address, prefix_ ? prefix_() : std::vector<uint8_t>());
    } else {
      s->handedOut = s->address;
    }
    address = s->handedOut;
    ticket = s->ticket;
    s->time = now;
    available_.erase(it);
    inUse_.push_back(s);
    log(LOG_INFO, "[zel] selected: %s", peer_text(address).c_str());
    return true;
  }
  log(LOG_WARN, "[zel] No available zel can be selected. %d in list",
      static_cast<int>(available_.size()));
  return false;
}

void ZelSelector::reportFailure(const sockaddr_t& address, int type) {
  auto it = findInUse(address);
  if (it == inUse_.end()) {
    log(LOG_WARN, "[zel] reportFailure: cannot find in inuse list: %s", peer_text(address).c_str());
    return;
  }
  Server* s = *it;
  inUse_.erase(it);
  switch (type) {
    case kJoinFailed:
      log(LOG_INFO, "[zel] ZEL %s is disabled due to failing to join", peer_text(address).c_str());
      disabled_.push_back(s);
      break;
    case kShutDown:
      log(LOG_INFO, "[zel] ZEL %s shuts down", peer_text(address).c_str());
      available_.push_front(s);
      break;
    case kBroken:
      log(LOG_INFO, "[zel] ZEL %s broken", peer_text(address).c_str());
      available_.push_front(s);
      break;
    case kNetworkDown:
      log(LOG_INFO, "[zel] ZEL %s broken, network is down", peer_text(address).c_str());
      available_.push_front(s);
      break;
    case kTicketRefused:
      log(LOG_INFO, "[zel] ZEL %s refused its ticket", peer_text(address).c_str());
      s->time = 0;
      available_.push_front(s);
      break;
    default:
      available_.push_back(s);
      break;
  }
}

void ZelSelector::reportSuccess(const sockaddr_t&) {}

bool ZelSelector::timedout(const sockaddr_t& address, uint64_t now, uint64_t timeoutMs,
                           bool reset) {
  auto it = findInUse(address);
  if (it == inUse_.end()) return false;
  Server* s = *it;
  // A time after now (a clock read later than the caller's) is no time-out.
  if (now < s->time || now - s->time < timeoutMs) return false;
  if (reset) s->time = commons::steady_ms();
  return true;
}

bool ZelSelector::isInuse(const sockaddr_t& address) const {
  return findInUse(address) != inUse_.end();
}

void ZelSelector::recycleAll() {
  available_.clear();
  disabled_.clear();
  inUse_.clear();
  for (auto& s : servers_) available_.push_back(&s);
}

void ZelSelector::clearAll() {
  available_.clear();
  disabled_.clear();
  inUse_.clear();
  servers_.clear();
}

std::list<ZelSelector::Server*>::iterator ZelSelector::find(std::list<Server*>& list,
                                                            const sockaddr_t& address) {
  return std::find_if(list.begin(), list.end(), [&](const Server* s) {
    return ZelkSelector::sameAddress(s->address, address);
  });
}

std::list<ZelSelector::Server*>::iterator ZelSelector::findInUse(const sockaddr_t& address) {
  return std::find_if(inUse_.begin(), inUse_.end(), [&](const Server* s) {
    return ZelkSelector::sameAddress(s->address, address) ||
           ZelkSelector::sameAddress(s->handedOut, address);
  });
}

std::list<ZelSelector::Server*>::const_iterator ZelSelector::findInUse(
    const sockaddr_t& address) const {
  return std::find_if(inUse_.begin(), inUse_.end(), [&](const Server* s) {
    return ZelkSelector::sameAddress(s->address, address) ||
           ZelkSelector::sameAddress(s->handedOut, address);
  });
}

std::vector<ZelSelector::Server> ZelSelector::available() const {
  std::vector<Server> out;
  for (const Server* s : available_) out.push_back(*s);
  return out;
}

std::vector<ZelSelector::Server> ZelSelector::disabled() const {
  std::vector<Server> out;
  for (const Server* s : disabled_) out.push_back(*s);
  return out;
}

std::vector<ZelSelector::Server> ZelSelector::inUse() const {
  std::vector<Server> out;
  for (const Server* s : inUse_) out.push_back(*s);
  return out;
}

}  // namespace rtc
}  // namespace kovra
