#include "engine/commons/net/dns_parser_manager.h"

#include <event2/dns.h>
#include <event2/util.h>
#include <stdio.h>
#include <string.h>

#include <utility>

#include "engine/commons/net/ip.h"
#include "engine/commons/log.h"
#include "engine/commons/platform/socket_headers.h"

namespace kovra {
namespace commons {

// One lookup with its own resolver. It is freed only from its completion
// (or at once when nothing is pending): the resolver delivers a cancellation
// later, on the loop, and still reads its base then, so neither may be freed
// while a request is outstanding.
struct dns_parser_impl {
  struct evdns_base* base = nullptr;
  struct evdns_getaddrinfo_request* request = nullptr;
  // Null once the entry is gone (cancelled, answered or the manager ended).
  dns_parser_manager* manager = nullptr;
  const void* owner = nullptr;

  ~dns_parser_impl() {
    if (base) evdns_base_free(base, 0);
  }

  static void on_resolved(int result, struct evutil_addrinfo* answers, void* arg);
  static void abandon(dns_parser_impl* lookup);
};

namespace {

std::vector<std::string> address_texts(const struct evutil_addrinfo* answers) {
  std::vector<std::string> out;
  for (const struct evutil_addrinfo* ai = answers; ai; ai = ai->ai_next) {
    if (!ai->ai_addr) continue;
    char text[INET6_ADDRSTRLEN] = {0};
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
      const auto* sin = reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr);
      if (!evutil_inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text))) continue;
      log(LOG_INFO, "[dns] parsed ip %s", text);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(struct sockaddr_in6)) {
      const auto* sin6 = reinterpret_cast<const struct sockaddr_in6*>(ai->ai_addr);
      if (!evutil_inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof(text))) continue;
    } else {
      continue;
    }
    std::string normalized = ip::normalize(text);
    if (!normalized.empty()) out.push_back(std::move(normalized));
  }
  return out;
}

}  // namespace

void dns_log(int /*severity*/, const char* text) { log(LOG_INFO, "[dns] %s", text ? text : ""); }

void dns_parser_impl::on_resolved(int result, struct evutil_addrinfo* answers, void* arg) {
  auto* lookup = static_cast<dns_parser_impl*>(arg);
  lookup->request = nullptr;
  dns_parser_manager* manager = lookup->manager;
  lookup->manager = nullptr;

  dns_parser_manager::result_callback callback;
  std::vector<std::string> addresses;
  bool deliver = false;
  if (manager) {
    auto it = manager->items_.find(lookup->owner);
    if (it != manager->items_.end() && it->second.lookup == lookup) {
      if (result == 0) addresses = address_texts(answers);
      // The entry goes before the callback runs, so the callback may start
      // the owner's next lookup or end the manager.
      callback = std::move(it->second.callback);
      manager->items_.erase(it);
      deliver = true;
    }
  }
  if (answers) evutil_freeaddrinfo(answers);
  delete lookup;
  if (deliver && callback) callback(result, addresses);
}

void dns_parser_impl::abandon(dns_parser_impl* lookup) {
  lookup->manager = nullptr;
  if (lookup->request) {
    // The completion arrives with the cancel code and frees the lookup.
    evdns_getaddrinfo_cancel(lookup->request);
  } else {
    delete lookup;
  }
}

dns_parser_manager::dns_parser_manager() { evdns_set_log_fn(dns_log); }

dns_parser_manager::~dns_parser_manager() {
  auto items = std::move(items_);
  items_.clear();
  for (auto& entry : items) dns_parser_impl::abandon(entry.second.lookup);
}

void dns_parser_manager::set_timeout(uint32_t timeout_ms, int attempts) {
  timeout_ms_ = timeout_ms;
  attempts_ = attempts;
}

bool dns_parser_manager::create_parser(const void* owner, result_callback callback,
                                       struct event_base* base, const std::string& host,
                                       const std::vector<std::string>* servers, int family,
                                       int socket_type, int protocol, int flags) {
  if (!base || host.empty()) {
    log(LOG_WARN, "[dns] cannot look up '%s'", host.c_str());
    return false;
  }
  // One lookup per owner: the one under way continues.
  if (items_.count(owner)) return false;

  auto* lookup = new dns_parser_impl;
  lookup->manager = this;
  lookup->owner = owner;
  // No name servers of the system: only the ones the caller names.
  lookup->base = evdns_base_new(base, 0);
  if (!lookup->base) {
    log(LOG_ERROR, "[dns] evdns_base_new() failed");
    delete lookup;
    return false;
  }
  items_[owner] = parser_item{lookup, std::move(callback)};

  if (timeout_ms_ > 0) {
    char value[32];
    snprintf(value, sizeof(value), "%u.%03u", timeout_ms_ / 1000, timeout_ms_ % 1000);
    evdns_base_set_option(lookup->base, "timeout:", value);
  }
  if (attempts_ > 0) {
    char value[16];
    snprintf(value, sizeof(value), "%d", attempts_);
    evdns_base_set_option(lookup->base, "attempts:", value);
  }
  if (servers) {
    for (const auto& server : *servers) {
      if (!server.empty()) evdns_base_nameserver_ip_add(lookup->base, server.c_str());
    }
  }
  if (evdns_base_count_nameservers(lookup->base) <= 0) {
    log(LOG_WARN, "[dns] cannot find dns server");
    erase_handler(owner);
    return false;
  }

  struct evutil_addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = socket_type;
  hints.ai_protocol = protocol;
  // A numeric host answers at once (null request): the callback has run and
  // the lookup is already freed.
  struct evdns_getaddrinfo_request* request = evdns_getaddrinfo(
      lookup->base, host.c_str(), nullptr, &hints, dns_parser_impl::on_resolved, lookup);
  if (request) lookup->request = request;
  return true;
}

void dns_parser_manager::erase_handler(const void* owner) {
  auto it = items_.find(owner);
  if (it == items_.end()) return;
  dns_parser_impl* lookup = it->second.lookup;
  items_.erase(it);
  dns_parser_impl::abandon(lookup);
}

dns_parser::dns_parser(dns_parser_manager* manager, const void* owner)
    : manager_(manager), owner_(owner) {
  if (manager_) manager_alive_ = manager_->alive_;
}

dns_parser::~dns_parser() {
  if (manager_ && !manager_alive_.expired()) manager_->erase_handler(owner_);
}

}  // namespace commons
}  // namespace kovra
