// Owns the agent's local WebSocket servers (in start order) and gives each
// the one event handler.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/websocket_server.h"
#include "agent/websocket_server_options.h"

namespace kovra {
namespace agent {

class net_engine_event_handler;

// The host name a page may use besides "127.0.0.1". Names under "localhost."
// resolve to the loopback interface in browsers without asking any DNS
// server, so no outside resolver can point it elsewhere.
extern const char kDefaultLoopbackHostName[];

// What a program tells its user when its TLS (secure) or plain server can't
// listen on the port: start's result and the likely cause.
std::string listen_failure_text(bool secure, unsigned port, int result);

class websocket_server_manager {
 public:
  // loopback_host_name: the one host name accepted besides "127.0.0.1";
  // empty or "localhost" (which any local program could claim) falls back to
  // the default.
  explicit websocket_server_manager(
      const std::string& loopback_host_name = kDefaultLoopbackHostName);
  ~websocket_server_manager();
  websocket_server_manager(const websocket_server_manager&) = delete;
  websocket_server_manager& operator=(const websocket_server_manager&) = delete;

  // A TLS server whose index is the current number of servers; 0 or the
  // failing start's result (the server is then discarded).
  int start_secure(uint16_t port, const std::string& certificate_dir, bool run_in_caller);
  // The same for a plain server.
  int start_unsecure(uint16_t port, bool run_in_caller);
  // Gives the server the manager's event handler and starts it; on success
  // the server joins the list. A server run on the calling thread is in the
  // list while it runs.
  int start_server(std::unique_ptr<websocket_server> server, uint16_t port, bool run_in_caller);
  // Stops and drops the servers, last first.
  void stop_all();
  // Closes every connection of every server with 1001 "going away" and
  // waits up to wait_ms for them to go; the servers then accept nothing
  // more. Before stop_all when the program ends, so pages see a close.
  void close_all_connections(uint32_t wait_ms);

  // What servers started from now on accept (the loopback host name stays
  // the one given to the constructor). Set before the servers start.
  void set_allowed_origins(std::shared_ptr<const origin_allow_list> origins);
  void set_server_options(const websocket_server_options& options);
  websocket_server_options server_options() const;

  // Stored for servers started later and set on every server already held.
  void set_event_handler(net_engine_event_handler* handler);
  net_engine_event_handler* event_handler() const;

  // The server at index, or null when the manager holds none there (for
  // instance after stop_all). The reference keeps it usable while a send
  // runs on it; stop_all stops it all the same.
  std::shared_ptr<websocket_server> get_server(int index) const;
  size_t server_count() const;
  const std::string& loopback_host_name() const { return loopback_host_name_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<websocket_server>> servers_;
  net_engine_event_handler* handler_ = nullptr;
  std::string loopback_host_name_;
  websocket_server_options options_;
};

}  // namespace agent
}  // namespace kovra
