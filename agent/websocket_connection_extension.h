// Extension of the WebSocket library's connection used by the agent's servers:
// a send queue of its own in front of the library's, so that stale video
// messages can still be dropped while they wait. Included only by the server
// implementation: it pulls in the library's heavy headers.
//
// The library's writer takes every message it holds at once when it starts a
// write. This extension hands its queue to the library only while the library
// has no write of ours in progress, so the messages waiting here are exactly
// those the writer has not taken; the hook on the transport's write
// completion tells it when the library has gone idle.
#pragma once

#include <atomic>
#include <mutex>
#include <system_error>
#include <vector>

#include <websocketpp/connection.hpp>
#include <websocketpp/transport/asio/connection.hpp>
#include <websocketpp/transport/asio/endpoint.hpp>

#include "agent/outgoing_message_queue.h"

namespace kovra {
namespace agent {
namespace detail {

// TransportConfig is the library's transport configuration, Config the full
// configuration whose connection derives from this class.
template <typename TransportConfig, typename Config>
class extended_transport_connection
    : public websocketpp::transport::asio::connection<TransportConfig> {
  using base = websocketpp::transport::asio::connection<TransportConfig>;
  using full_connection = websocketpp::connection<Config>;

 public:
  typedef extended_transport_connection<TransportConfig, Config> type;
  typedef std::shared_ptr<type> ptr;
  using message_ptr = typename Config::message_type::ptr;

  using base::base;
  using base::async_write;

  // Every frame write of the library goes through here (on the loop thread).
  void async_write(std::vector<websocketpp::transport::buffer> const& bufs,
                   websocketpp::transport::write_handler handler) {
    writes_in_flight_.fetch_add(1);
    // The transport keeps the connection alive until the completion has run,
    // so this stays valid inside it.
    base::async_write(bufs, [this, handler](std::error_code const& ec) {
      writes_in_flight_.fetch_sub(1);
      handler(ec);  // may start the library's next write at once
      if (writes_in_flight_.load() == 0) on_write_idle();
    });
  }

  void set_clear_before_send(bool on) {
    std::lock_guard<std::mutex> lock(send_mutex_);
    clear_before_send_ = on;
  }

  // Drops whole groups of n waiting messages (see outgoing_message_queue);
  // returns how many were removed.
  int clear_send_queue(int n) {
    std::lock_guard<std::mutex> lock(send_mutex_);
    return queue_.clear_send_queue(n);
  }

  // Queues a binary or text message built from a copy of the bytes. With a
  // count given and clear-before-send on, the count is replaced by the result
  // of the trimming, which happens in the same locked step as the append.
  std::error_code send_counted(const void* data, size_t length,
                               websocketpp::frame::opcode::value opcode, int* count) {
    full_connection& con = full();
    if (con.get_state() != websocketpp::session::state::open)
      return websocketpp::error::make_error_code(websocketpp::error::invalid_state);
    message_ptr message = con.get_message(opcode, length);
    if (!message)
      return websocketpp::error::make_error_code(websocketpp::error::no_outgoing_buffers);
    if (length > 0) message->append_payload(data, length);

    std::lock_guard<std::mutex> lock(send_mutex_);
    if (count && clear_before_send_) *count = queue_.clear_send_queue(*count);
    queue_.push(std::move(message), length);
    if (handed_off_) return std::error_code();
    return hand_off_locked();
  }

  size_t waiting_messages() {
    std::lock_guard<std::mutex> lock(send_mutex_);
    return queue_.size();
  }

 private:
  full_connection& full() { return static_cast<full_connection&>(*this); }

  void on_write_idle() {
    std::lock_guard<std::mutex> lock(send_mutex_);
    handed_off_ = false;
    hand_off_locked();
  }

  // Moves everything waiting into the library. Called with send_mutex_ held,
  // so hand-offs keep their order.
  std::error_code hand_off_locked() {
    if (queue_.empty()) return std::error_code();
    std::vector<message_ptr> batch = queue_.take_all();
    handed_off_ = true;
    for (auto& message : batch) {
      std::error_code ec = full().send(message);
      if (ec) {
        // The connection is going away; nothing more will be written.
        handed_off_ = false;
        return ec;
      }
    }
    return std::error_code();
  }

  std::mutex send_mutex_;
  outgoing_message_queue<message_ptr> queue_;
  bool clear_before_send_ = false;
  // A batch of ours is with the library and its writes haven't all finished.
  bool handed_off_ = false;
  std::atomic<int> writes_in_flight_{0};
};

// The library's transport endpoint with the extended connection.
template <typename TransportConfig, typename Config>
class extended_transport_endpoint
    : public websocketpp::transport::asio::endpoint<TransportConfig> {
 public:
  typedef extended_transport_endpoint<TransportConfig, Config> type;
  typedef extended_transport_connection<TransportConfig, Config> transport_con_type;
  typedef typename transport_con_type::ptr transport_con_ptr;
};

}  // namespace detail
}  // namespace agent
}  // namespace kovra
