// The WebSocket library's error log with one change: a page that goes away
// without the closing handshake (a tab closed, a program that ended) ends
// its connection normally, so the read error the library reports for it is
// written to the agent's log as such a close, not as an error.
#pragma once

#include <string>

#include <websocketpp/logger/basic.hpp>

namespace kovra {
namespace agent {

// The reason ("End of File", "Connection reset by peer", ...) when msg is
// the library's read error for a peer that went away; empty otherwise.
std::string page_gone_reason(const std::string& msg);
// One info line in the agent's log for such a close.
void log_page_gone(const std::string& reason);

template <typename Concurrency, typename Names>
class page_error_log : public websocketpp::log::basic<Concurrency, Names> {
  using base = websocketpp::log::basic<Concurrency, Names>;

 public:
  using base::base;

  void write(websocketpp::log::level channel, const std::string& msg) {
    if (!this->dynamic_test(channel)) return;
    const std::string reason = page_gone_reason(msg);
    if (!reason.empty()) {
      log_page_gone(reason);
      return;
    }
    base::write(channel, msg);
  }
  void write(websocketpp::log::level channel, const char* msg) {
    write(channel, std::string(msg ? msg : ""));
  }
};

}  // namespace agent
}  // namespace kovra
