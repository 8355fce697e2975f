/*
 * Starts, tracks and stops WebSocket servers kept in one vector, where a server's position is the
 * index get_server looks up. Both typed start functions copy the options, have a factory build the
 * server and pass it to start_server, which hands over the event handler and runs it. One mutex
 * guards the list, the handler and the options. It is released around start, stop and the closing
 * wait, because those can block while other threads need the manager.
 */
#include "agent/websocket_server_manager.h"

#include <strings.h>

#include <chrono>
#include <thread>
#include <utility>

#include "agent/websocket_server_factory.h"
#include "engine/commons/log.h"

namespace kovra {
namespace agent {

const char kDefaultLoopbackHostName[] = "agent.kovrant.localhost";

std::string listen_failure_text(bool secure, unsigned port, int result) {
  return std::string(secure ? "TLS" : "plain") + " server can't listen on 127.0.0.1:" +
         std::to_string(port) + " (error " + std::to_string(result) +
         "); is another agent running?";
}

websocket_server_manager::websocket_server_manager(const std::string& loopback_host_name)
    : loopback_host_name_(loopback_host_name) {
  // The comparison ignores case, so "LocalHost" is replaced as well.
  if (loopback_host_name_.empty() || strcasecmp(loopback_host_name_.c_str(), "localhost") == 0) {
    commons::log(commons::LOG_WARN, "[wa] loopback host name \"%s\" refused, using \"%s\"",
                 loopback_host_name_.c_str(), kDefaultLoopbackHostName);
    loopback_host_name_ = kDefaultLoopbackHostName;
  }
  options_.loopback_host_name = loopback_host_name_;
}

websocket_server_manager::~websocket_server_manager() { stop_all(); }

int websocket_server_manager::start_secure(uint16_t port, const std::string& certificate_dir,
                                           bool run_in_caller) {
  int index;
  websocket_server_options options;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With two servers held the new one gets index 2, the place push_back gives it later, provided
    // no other start or stop changes the list in between.
    index = static_cast<int>(servers_.size());
    options = options_;
  }
  return start_server(create_secure_websocket_server(index, certificate_dir, options), port,
                      run_in_caller);
}

int websocket_server_manager::start_unsecure(uint16_t port, bool run_in_caller) {
  int index;
  websocket_server_options options;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index = static_cast<int>(servers_.size());
    options = options_;
  }
  return start_server(create_unsecure_websocket_server(index, options), port, run_in_caller);
}

int websocket_server_manager::start_server(std::unique_ptr<websocket_server> server,
                                           uint16_t port, bool run_in_caller) {
  if (!server) return -1;
  std::shared_ptr<websocket_server> shared(std::move(server));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shared->set_event_handler(handler_);
    // A server run on this thread only returns when it has stopped, so it
    // has to be reachable for sends while it runs.
    if (run_in_caller) servers_.push_back(shared);
  }
  // Called without the lock: with run_in_caller this blocks for the server's whole life, and
  // get_server has to work meanwhile.
  int result = shared->start(port, run_in_caller);
  std::lock_guard<std::mutex> lock(mutex_);
  if (result != 0) {
    if (run_in_caller) {
      // Searched by pointer, since the list may have changed while start ran; finding nothing is
      // fine.
      for (auto it = servers_.begin(); it != servers_.end(); ++it) {
        if (*it == shared) {
          servers_.erase(it);
          break;
        }
      }
    }
    return result;
  }
  if (!run_in_caller) servers_.push_back(std::move(shared));
  return 0;
}

void websocket_server_manager::stop_all() {
  for (;;) {
    std::shared_ptr<websocket_server> last;
    {
      // The lock covers only the removal. stop may join the loop thread, and a handler still
      // running there could be waiting for this mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      if (servers_.empty()) return;
      last = std::move(servers_.back());
      servers_.pop_back();
    }
    // Stopped here even if a sender still holds a reference for a moment.
    last->stop();
  }
}

void websocket_server_manager::close_all_connections(uint32_t wait_ms) {
  std::vector<std::shared_ptr<websocket_server>> servers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    servers = servers_;
  }
  for (auto& server : servers) server->close_all_connections();
  // The close handshakes run on the servers' loops; a page that doesn't
  // answer is cut off by the stop that follows.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    size_t open = 0;
    for (auto& server : servers) open += server->open_connections();
    // The count comes before the deadline test, so a wait_ms of 0 still counts once and returns
    // without sleeping. The deadline is only checked between sleeps, so the wait can overrun by
    // about one 10 ms step.
    if (open == 0 || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void websocket_server_manager::set_allowed_origins(
    std::shared_ptr<const origin_allow_list> origins) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.allowed_origins = std::move(origins);
}

void websocket_server_manager::set_server_options(const websocket_server_options& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the whole set, including allowed_origins, so a list given earlier to
  // set_allowed_origins is lost unless options carries it too.
  options_ = options;
  options_.loopback_host_name = loopback_host_name_;
}

websocket_server_options websocket_server_manager::server_options() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

void websocket_server_manager::set_event_handler(net_engine_event_handler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the pointer is kept, so the handler must outlive its use by the servers, or be replaced
  // first.
  handler_ = handler;
  for (auto& server : servers_) server->set_event_handler(handler);
}

net_engine_event_handler* websocket_server_manager::event_handler() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handler_;
}

std::shared_ptr<websocket_server> websocket_server_manager::get_server(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= servers_.size()) return nullptr;
  return servers_[static_cast<size_t>(index)];
}

size_t websocket_server_manager::server_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return servers_.size();
}

}  // namespace agent
}  // namespace kovra
