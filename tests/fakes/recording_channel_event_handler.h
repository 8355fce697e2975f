// A WebSocket server event handler that records every call, for tests of the
// agent's servers. Calls arrive on the servers' loop threads; the test thread
// waits for them with wait_for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent/net_engine_event_handler.h"

namespace kovra {
namespace fakes {

struct channel_event {
  enum kind { established, message, closed };
  kind what;
  agent::channel_context* context;
  // Copies taken at the time of the call.
  int32_t state;
  int32_t server_index;
  agent::connection_handle connection;
  std::string text;
};

class recording_channel_event_handler final : public agent::net_engine_event_handler {
 public:
  using message_rule =
      std::function<int(agent::channel_context*, const std::string&, std::string&)>;

  // Decides the result and reply of each text message; set before the
  // servers start. Without a rule every message is taken with no reply.
  void set_message_rule(message_rule rule) { rule_ = std::move(rule); }

  bool on_channel_validate() override { return true; }
  bool is_channel_alive(agent::channel_context*) override { return true; }
  void on_channel_established(agent::channel_context* context, bool) override {
    record(channel_event::established, context, "");
  }
  int on_channel_message(agent::channel_context* context, const std::string& message,
                         std::string& reply) override {
    int result = rule_ ? rule_(context, message, reply) : 0;
    record(channel_event::message, context, message);
    return result;
  }
  void on_channel_closed(agent::channel_context* context) override {
    record(channel_event::closed, context, "");
  }

  std::vector<channel_event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t count(channel_event::kind what) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& e : events_)
      if (e.what == what) ++n;
    return n;
  }
  // Waits until at least n events of the kind were recorded.
  bool wait_for_count(channel_event::kind what, size_t n, int timeout_ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      size_t c = 0;
      for (const auto& e : events_)
        if (e.what == what) ++c;
      return c >= n;
    });
  }
  // The n-th (0-based) event of the kind; a default event when there is none.
  channel_event nth(channel_event::kind what, size_t n) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : events_) {
      if (e.what != what) continue;
      if (n == 0) return e;
      --n;
    }
    return channel_event{what, nullptr, -1, -1, {}, {}};
  }

 private:
  void record(channel_event::kind what, agent::channel_context* context, const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(channel_event{what, context, context->state, context->server_index,
                                      context->connection, text});
    }
    changed_.notify_all();
  }

  message_rule rule_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<channel_event> events_;
};

}  // namespace fakes
}  // namespace kovra
