#include "engine/transport/zelk_selector.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/commons/platform/socket_headers.h"

namespace kovra {
namespace rtc {

using commons::ip::sockaddr_t;

const uint16_t zelkPorts[3] = {8000, 1080, 25000};

namespace {

const uint8_t kIpv4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::mt19937& random_engine() {
  static std::mt19937 engine{std::random_device{}()};
  return engine;
}

std::string dotted(const in_addr& a) {
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

}  // namespace

const std::vector<std::string>& ZelkSelector::builtInList() {
  // Loopback only: nothing leaves the host unless the application configures
  // its control servers ("rtc.zelk_list"). The loopback service listens
  // here on the standard ports, so a join works out of the box.
  static const std::vector<std::string> list = {"127.0.0.1"};
  return list;
}

ZelkSelector::ZelkSelector(PrefixSource prefix) : prefix_(std::move(prefix)) { reinitialize(); }

ZelkSelector::~ZelkSelector() { clear(); }

void ZelkSelector::reinitialize() {
  clear();
  updateServerList(builtInList());
  recycleAll();
}

void ZelkSelector::updateServerList(const std::list<std::string>& hosts) {
  updateServerList(std::vector<std::string>(hosts.begin(), hosts.end()));
}

void ZelkSelector::updateServerList(const std::vector<std::string>& hosts) {
  std::vector<std::string> filtered;
  filterServerList(hosts, filtered);
  updateServerList2(generateServer2List(filtered));
}

bool ZelkSelector::addCandidate(const std::string& text, std::set<std::string>& known,
                                std::vector<std::string>& out) {
  if (!commons::ip::is_ipv4(text) && !commons::ip::is_ipv6(text)) return false;
  if (!known.insert(text).second) return false;
  out.push_back(text);
  return true;
}

void ZelkSelector::selectCandidates(std::vector<std::string> texts, std::vector<std::string>& out,
                                    int n) {
  if (n <= 0) return;
  std::shuffle(texts.begin(), texts.end(), random_engine());
  const size_t take = std::min(static_cast<size_t>(n), texts.size());
  out.insert(out.end(), texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(take));
}

std::string ZelkSelector::hostText(const Server& s) const {
  if (s.address.is_ipv4()) return commons::ip::address_text(s.address);
  in_addr carried;
  if (carriedIpv4(s.address, prefix(), &carried)) return dotted(carried);
  return commons::ip::address_text(s.address);
}

void ZelkSelector::filterServerList(const std::vector<std::string>& in,
                                    std::vector<std::string>& out) {
  std::set<std::string> known;
  std::vector<std::string> candidates;
  for (const auto& text : in) addCandidate(text, known, candidates);
  if (candidates.size() > 3) {
    selectCandidates(candidates, out, 3);
  } else {
    out.insert(out.end(), in.begin(), in.end());
    if (candidates.size() <= 2) {
      // Keep some of the hosts in use now, so that a short answer does not
      // leave the call with a single server.
      std::vector<std::string> previous;
      for (const auto& s : servers_) addCandidate(hostText(s), known, previous);
      selectCandidates(previous, out, 3 - static_cast<int>(candidates.size()));
    }
  }
  clear();
}

std::vector<ZelkSelector::Server2> ZelkSelector::generateServer2List(
    const std::vector<std::string>& hosts) {
  std::vector<Server2> pairs;
  for (uint16_t port : zelkPorts)
    for (const auto& host : hosts) pairs.push_back(Server2{host, port});
  return pairs;
}

void ZelkSelector::updateServerList2(const std::vector<Server2>& pairs) {
  for (const auto& pair : pairs) {
    Server server;
    server.address = commons::ip::to_address(pair.host, pair.port);
    servers_.push_front(server);
    available_.push_front(&servers_.front());

    Server twin;
    const sockaddr_t& a = server.address;
    in_addr carried;
    if (a.is_ipv4()) {
      twin.address.sin6.sin6_family = AF_INET6;
      twin.address.sin6.sin6_port = a.sin.sin_port;
      uint8_t* bytes = twin.address.sin6.sin6_addr.s6_addr;
      const std::vector<uint8_t> learned = prefix();
      if (learned.empty()) {
        std::memcpy(bytes, kNat64WellKnown, 12);
      } else {
        std::memcpy(bytes, learned.data(), std::min<size_t>(learned.size(), 12));
      }
      std::memcpy(bytes + 12, &a.sin.sin_addr, 4);
    } else if (a.is_ipv6() && carriedIpv4(a, prefix(), &carried)) {
      twin.address.sin.sin_family = AF_INET;
      twin.address.sin.sin_port = a.sin6.sin6_port;
      twin.address.sin.sin_addr = carried;
    } else {
      continue;
    }
    servers_.push_front(twin);
    available_.push_front(&servers_.front());
  }
}

bool ZelkSelector::select(sockaddr_t& out, bool wantIpv4) {
  const uint64_t now = commons::steady_ms();
  for (auto it = available_.begin(); it != available_.end(); ++it) {
    Server* s = *it;
    // A server of no family (a host text that is no address) cannot be sent
    // to, whatever family is wanted.
    if (s->address.empty()) continue;
    if (wantIpv4 != s->address.is_ipv4()) continue;
    if (s->time != 0 && s->time >= now) continue;
    out = s->address;
    s->time = now;
    inFlight_.push_back(s);
    available_.erase(it);
    commons::log(commons::LOG_INFO, "[zelk] selected: %s",
                 commons::ip::to_string(out).c_str());
    return true;
  }
  commons::log(commons::LOG_WARN, "[zelk] No available ZELK can be selected. %d in list",
               static_cast<int>(available_.size()));
  return false;
}

void ZelkSelector::reportFailure(const sockaddr_t& address, int error) {
  auto it = find(inFlight_, address);
  if (it == inFlight_.end()) return;
  Server* s = *it;
  if (error != 0) {
    if (s->backoff == 0 || s->succeeded) {
      s->backoff = kFirstBackoffMs;
    } else {
      s->backoff = std::min(s->backoff * 2, kMaxBackoffMs);
    }
    s->time = commons::steady_ms() + s->backoff;
    commons::log(commons::LOG_WARN, "[zelk] %s is reported failure, and will be disabled for %d ms",
                 commons::ip::to_string(address).c_str(), static_cast<int>(s->backoff));
  } else {
    s->backoff = 0;
    s->time = 0;
  }
  available_.push_back(s);
  inFlight_.erase(it);
}

void ZelkSelector::reportSuccess(const sockaddr_t& address) {
  auto it = find(inFlight_, address);
  if (it == inFlight_.end()) return;
  Server* s = *it;
  s->backoff = 0;
  s->time = 0;
  s->succeeded = true;
  available_.push_front(s);
  inFlight_.erase(it);
}

int ZelkSelector::checkTimeout(uint64_t timeoutMs, std::list<sockaddr_t>* timedOut) {
  const uint64_t now = commons::steady_ms();
  int count = 0;
  while (!inFlight_.empty()) {
    Server* s = inFlight_.front();
    if (now < s->time + timeoutMs) break;
    if (timedOut != nullptr) timedOut->push_back(s->address);
    s->backoff = 0;
    s->time = 0;
    available_.push_back(s);
    inFlight_.pop_front();
    ++count;
  }
  return count;
}

void ZelkSelector::recycleAll() {
  available_.clear();
  inFlight_.clear();
  for (auto& s : servers_) available_.push_back(&s);
}

void ZelkSelector::clear() {
  available_.clear();
  inFlight_.clear();
  servers_.clear();
}

bool ZelkSelector::isInFlight(const sockaddr_t& address) const {
  return std::any_of(inFlight_.begin(), inFlight_.end(),
                     [&](const Server* s) { return sameAddress(s->address, address); });
}

bool ZelkSelector::sameAddress(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.family() != b.family() || a.port() != b.port()) return false;
  if (a.is_ipv4()) return a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr;
  if (a.is_ipv6()) return std::memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, 16) == 0;
  return true;
}

std::list<ZelkSelector::Server*>::iterator ZelkSelector::find(std::list<Server*>& list,
                                                              const sockaddr_t& address) {
  return std::find_if(list.begin(), list.end(),
                      [&](const Server* s) { return sameAddress(s->address, address); });
}

std::vector<ZelkSelector::Server> ZelkSelector::available() const {
  std::vector<Server> out;
  for (const Server* s : available_) out.push_back(*s);
  return out;
}

std::vector<ZelkSelector::Server> ZelkSelector::inFlight() const {
  std::vector<Server> out;
  for (const Server* s : inFlight_) out.push_back(*s);
  return out;
}

bool ZelkSelector::carriedIpv4(const sockaddr_t& address, const std::vector<uint8_t>& prefix,
                               in_addr* out) {
  if (!address.is_ipv6()) return false;
  const uint8_t* bytes = address.sin6.sin6_addr.s6_addr;
  const size_t n = std::min<size_t>(prefix.size(), 12);
  const bool carries = std::memcmp(bytes, kIpv4Mapped, 12) == 0 ||
                       std::memcmp(bytes, kNat64WellKnown, 12) == 0 ||
                       (n > 0 && std::memcmp(bytes, prefix.data(), n) == 0);
  if (carries && out != nullptr) std::memcpy(out, bytes + 12, 4);
  return carries;
}

}  // namespace rtc
}  // namespace kovra
