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
//
// It also ends connections as a lingering close (see async_shutdown).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <vector>

#include <websocketpp/connection.hpp>
#include <websocketpp/transport/asio/connection.hpp>
#include <websocketpp/transport/asio/endpoint.hpp>

#include "agent/outgoing_message_queue.h"
#include "agent/websocket_server.h"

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

  // The library ends a connection by shutting its socket down both ways and
  // then dropping it. A peer still writing is answered with a reset then (the
  // system's answer to bytes that come after the receiving side was shut
  // down, or that are left unread at the close), its write fails, and a peer
  // that takes that failure before it has read on (as the library's own
  // client does) never sees the close frame: a page whose message was over
  // the size limit, still sending it when the 1009 close went out, read
  // 1006. So the connection ends as a lingering close: the library's close
  // frame is out, the TLS layer's own shutdown is done, then only the
  // sending side is shut down and whatever the peer still sends is read and
  // dropped until it closes its side, for at most kLingerMs. The close
  // handler runs at once; only the descriptor waits.
  void async_shutdown(websocketpp::transport::shutdown_handler callback) {
    if constexpr (kPlainSocket) {
      linger();
      callback(std::error_code());
    } else {
      base::async_shutdown([this, callback](std::error_code const& ec) {
        linger();
        callback(ec);
      });
    }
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

  // Queues a binary or text message of length bytes that writer puts in
  // place. With a count given and clear-before-send on, the count is
  // replaced by the result of the trimming, which happens in the same locked
  // step as the append.
  std::error_code send_counted(size_t length, const video_message_writer& writer,
                               websocketpp::frame::opcode::value opcode, int* count) {
    full_connection& con = full();
    if (con.get_state() != websocketpp::session::state::open)
      return websocketpp::error::make_error_code(websocketpp::error::invalid_state);
    // A server's binary frame is the payload as it is behind a small header
    // (no mask, no compression, no text to validate), so it is framed here
    // and the writer fills the very buffer the transport sends; the library
    // would copy it once more into a zero-filled buffer.
    const bool frame_here = opcode == websocketpp::frame::opcode::binary && con.is_server();
    message_ptr message = frame_here ? take_spare(length) : nullptr;
    if (message) {
      message->set_opcode(opcode);
    } else {
      message = con.get_message(opcode, length);
      if (!message)
        return websocketpp::error::make_error_code(websocketpp::error::no_outgoing_buffers);
    }
    // A kept message of the same length (a steady stream) resizes to
    // nothing; the writer sets every byte.
    std::string& payload = message->get_raw_payload();
    payload.resize(length);
    if (length > 0) writer.write(reinterpret_cast<uint8_t*>(&payload[0]));
    if (frame_here) {
      websocketpp::frame::basic_header header(opcode, length, true, false, false);
      message->set_header(websocketpp::frame::prepare_header(
          header, websocketpp::frame::extended_header(length)));
      message->set_prepared(true);
      if (length >= kSpareMinBytes) keep_spare(message);
    }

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

  static constexpr bool kPlainSocket =
      std::is_same<typename TransportConfig::socket_type,
                   websocketpp::transport::asio::basic_socket::endpoint>::value;
  // How long a closed connection's socket waits for the peer to close its
  // side (the library's own bound on a TLS shutdown is as long).
  static constexpr long kLingerMs = 1000;
  static constexpr size_t kLingerReadBytes = 16 * 1024;

  // The TCP socket under the TLS layer, or the plain one.
  asio::ip::tcp::socket& tcp_socket() {
    if constexpr (kPlainSocket) {
      return base::get_socket();
    } else {
      return base::get_socket().next_layer();
    }
  }

  // On the loop thread, from async_shutdown. The reads and the timer hold
  // the connection until the linger ends.
  void linger() {
    auto& socket = tcp_socket();
    if (!socket.is_open()) return;
    std::error_code ec;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) return;  // not connected any more: nothing to wait for
    auto self = base::get_shared();
    linger_buffer_ = std::make_unique<char[]>(kLingerReadBytes);
    linger_timer_ = base::set_timer(kLingerMs, [this, self](std::error_code const& timer_ec) {
      if (!timer_ec) end_linger(true);
    });
    read_lingering(self);
  }

  template <typename Self>
  void read_lingering(const Self& self) {
    tcp_socket().async_read_some(
        asio::buffer(linger_buffer_.get(), kLingerReadBytes),
        [this, self](std::error_code const& ec, size_t) {
          if (!ec && !linger_ended_) {
            read_lingering(self);
          } else {
            end_linger(false);
          }
        });
  }

  // The peer closed its side (or the socket failed), or the time is up.
  void end_linger(bool timed_out) {
    if (linger_ended_) return;
    linger_ended_ = true;
    if (linger_timer_) linger_timer_->cancel();
    std::error_code ignored;
    // Ends a read of the library's that may still wait on the socket (a
    // close handshake's last read), quietly, as the end of the stream.
    tcp_socket().shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
#ifdef _WIN32
    // There a shutdown does not end waiting reads.
    if (timed_out) tcp_socket().cancel(ignored);
#else
    (void)timed_out;
#endif
  }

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

  // Large binary messages are kept after they are queued and reused once
  // the library and the queue have let go of them, so a steady video stream
  // neither allocates nor faults in fresh pages for every plane.
  static constexpr size_t kSpareMinBytes = 64 * 1024;
  static constexpr size_t kSpareMessages = 6;  // two frames' planes

  // A kept message nobody else holds whose buffer fits length without
  // wasting more than half of it; null when there is none.
  message_ptr take_spare(size_t length) {
    if (length < kSpareMinBytes) return nullptr;
    std::lock_guard<std::mutex> lock(spare_mutex_);
    for (size_t i = 0; i < spares_.size(); ++i) {
      message_ptr& spare = spares_[i];
      if (spare.use_count() != 1) continue;
      const size_t capacity = spare->get_raw_payload().capacity();
      if (capacity < length || capacity / 2 > length) continue;
      // The writer's last reference was dropped with release order; pair it
      // before the buffer is written again.
      std::atomic_thread_fence(std::memory_order_acquire);
      message_ptr out = std::move(spare);
      spares_.erase(spares_.begin() + static_cast<std::ptrdiff_t>(i));
      return out;
    }
    return nullptr;
  }

  void keep_spare(const message_ptr& message) {
    std::lock_guard<std::mutex> lock(spare_mutex_);
    if (spares_.size() >= kSpareMessages) spares_.erase(spares_.begin());  // the oldest
    spares_.push_back(message);
  }

  std::mutex send_mutex_;
  outgoing_message_queue<message_ptr> queue_;
  std::mutex spare_mutex_;
  std::vector<message_ptr> spares_;
  bool clear_before_send_ = false;
  // A batch of ours is with the library and its writes haven't all finished.
  bool handed_off_ = false;
  std::atomic<int> writes_in_flight_{0};
  std::unique_ptr<char[]> linger_buffer_;
  typename base::timer_ptr linger_timer_;
  bool linger_ended_ = false;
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
