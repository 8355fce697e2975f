// A framed-message TCP connection to one server on the event engine. Frames
// of the frame codec go out with send_message and come back one by one to the
// listener. The client keeps a last-activity time, offers a periodic ping
// cycle to its listener and, when asked at construction, closes a silent
// connection and connects again. Every operation and callback runs on the
// engine thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/event_engine.h"
#include "engine/commons/net/ip.h"

namespace kovra {
namespace commons {

class packet;
class tcp_client;
class unpacker;

class tcp_client_listener {
 public:
  virtual ~tcp_client_listener() = default;
  // A connect completed (true) or failed, or a silent connection was closed
  // by the time-out check (false).
  virtual void on_connect(tcp_client* client, bool connected) = 0;
  // A complete frame; the unpacker is positioned behind its length field.
  virtual void on_packet(tcp_client* client, unpacker& frame, uint16_t service_type,
                         uint16_t uri) = 0;
  // At most once per 4 s while connected, on a check-timer tick.
  virtual void on_ping_cycle(tcp_client* client) = 0;
  // An established connection reported end of file or an error, or sent a
  // malformed frame; the connection is gone.
  virtual void on_socket_error(tcp_client* client) = 0;
};

class tcp_client : public connect_listener, public tcp_listener {
 public:
  enum state_type : uint32_t { kClosed = 0, kConnecting = 1, kConnected = 2 };

  // Period of the check timer: 500 s. The silence time-out below is only
  // looked at on its ticks.
  static constexpr uint64_t kCheckIntervalMs = 500000;
  static constexpr uint32_t kTimeoutSeconds = 10;
  static constexpr uint32_t kPingCycleSeconds = 4;
  static constexpr size_t kReceiveBufferSize = 65544;

  tcp_client(event_engine& engine, const ip::sockaddr_t& remote, tcp_client_listener* listener,
             bool check_timeout);
  ~tcp_client() override;
  tcp_client(const tcp_client&) = delete;
  tcp_client& operator=(const tcp_client&) = delete;

  // True when a connect is under way (or already was); false when none
  // could be started.
  bool connect();
  // Closes the connection and stops the time-out check from reconnecting.
  // The listener is not called.
  void close();

  // 0 when queued, -14 when not connected or refused.
  int send_message(const packet& message);
  int send_buffer(const void* data, uint32_t length);

  bool is_connected() const { return state_ == kConnected; }
  bool is_closed() const { return bev_ == nullptr; }
  uint32_t state() const { return state_; }
  std::string remote_addr() const;
  std::string remote_ip() const;
  uint16_t remote_port() const;

  // One tick of the check timer: the ping cycle, then the silence check.
  // The timer calls it every 500 s; tests call it after moving the clock.
  void on_timer();

  // connect_listener
  void on_connect(struct bufferevent* bev, short events) override;
  // tcp_listener
  void on_read(struct bufferevent* bev) override;
  void on_write(struct bufferevent* bev) override;
  void on_event(struct bufferevent* bev, short events) override;

 private:
  static uint32_t now_seconds();
  // Drops a connection whose peer sent a malformed frame.
  void drop_malformed(uint16_t declared);

  event_engine& engine_;
  std::vector<char> receive_buffer_;
  std::unique_ptr<timer_event> check_timer_;
  ip::sockaddr_t remote_;
  struct bufferevent* bev_ = nullptr;
  uint32_t last_activity_ = 0;
  uint32_t state_ = kClosed;
  uint32_t last_ping_cycle_ = 0;
  tcp_client_listener* listener_;
  bool stopped_ = true;
  uint32_t timeout_ = kTimeoutSeconds;
  bool check_timeout_;
  // Expires with the client, so loops that call the listener can tell when
  // the listener destroyed the client.
  std::shared_ptr<char> alive_;
};

}  // namespace commons
}  // namespace kovra
