// Asynchronous host name lookups over libevent's resolver, against name
// servers the caller names (never the system's own configuration), with the
// answers as address texts. One lookup per owner key; all callbacks run on the
// thread of the event base (the engine thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct event_base;

namespace kovra {
namespace commons {

class dns_parser_manager;
struct dns_parser_impl;

// evdns's own log lines (evdns_set_log_fn, process-wide): the engine log,
// tagged [dns].
void dns_log(int severity, const char* text);

class dns_parser_manager {
 public:
  // result: 0, or the resolver's non-zero error (EVUTIL_EAI_*) with an empty
  // list.
  using result_callback =
      std::function<void(int result, const std::vector<std::string>& addresses)>;

  dns_parser_manager();
  // Abandons every lookup; no callback runs afterwards.
  ~dns_parser_manager();
  dns_parser_manager(const dns_parser_manager&) = delete;
  dns_parser_manager& operator=(const dns_parser_manager&) = delete;

  // Starts looking up host on base through servers ("address" or
  // "address:port"; null or empty texts are skipped) with the given
  // getaddrinfo hints. True when the lookup is under way or, for a numeric
  // host, has already answered. False when the owner already has a lookup
  // (which continues), no name server is usable, or the lookup cannot start.
  bool create_parser(const void* owner, result_callback callback, struct event_base* base,
                     const std::string& host, const std::vector<std::string>* servers,
                     int family, int socket_type, int protocol, int flags);
  // Cancels the owner's lookup; its callback never runs. Nothing when the
  // owner has none.
  void erase_handler(const void* owner);

  // Per-try time-out and number of tries of the lookups started afterwards;
  // 0 keeps the resolver's defaults (5 s, 3 tries).
  void set_timeout(uint32_t timeout_ms, int attempts);

  bool has_handler(const void* owner) const { return items_.count(owner) != 0; }
  size_t size() const { return items_.size(); }

 private:
  friend class dns_parser;
  friend struct dns_parser_impl;

  struct parser_item {
    dns_parser_impl* lookup = nullptr;
    result_callback callback;
  };

  std::unordered_map<const void*, parser_item> items_;
  uint32_t timeout_ms_ = 0;
  int attempts_ = 0;
  // Expires with the manager, so handles that outlive it do not reach it.
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

// A caller's handle on its lookup: destroying it cancels the lookup.
class dns_parser {
 public:
  dns_parser(dns_parser_manager* manager, const void* owner);
  ~dns_parser();
  dns_parser(const dns_parser&) = delete;
  dns_parser& operator=(const dns_parser&) = delete;

 private:
  dns_parser_manager* manager_;
  const void* owner_;
  std::weak_ptr<char> manager_alive_;
};

}  // namespace commons
}  // namespace kovra
