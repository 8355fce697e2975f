// The engine core's one event loop (a libevent base), the small owned event
// handles it hands out, and the listener interfaces through which buffer-event
// callbacks reach their owners. Every callback here runs on the thread inside
// event_engine::run (the engine thread).
#pragma once

#include <event2/util.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/commons/net/ip.h"
#include "engine/commons/platform/socket_headers.h"

struct event;
struct event_base;
struct bufferevent;
struct evconnlistener;

namespace kovra {
namespace commons {

class packet;
class unpacker;

// Owned timer. A one-shot timer fires only after schedule(); a repeating one
// is armed by event_engine::create_timer. Destroying it removes it from the
// loop; its callback does not run afterwards. It may be destroyed from within
// its own callback.
class timer_event {
 public:
  using callback_type = std::function<void()>;

  timer_event() = default;
  ~timer_event();
  timer_event(timer_event&& other) noexcept;
  timer_event& operator=(timer_event&& other) noexcept;
  timer_event(const timer_event&) = delete;
  timer_event& operator=(const timer_event&) = delete;

  // Fires once after ms; re-arming replaces a pending expiry.
  void schedule(uint64_t ms);
  void cancel();
  // Armed and not yet fired.
  bool pending() const;
  bool valid() const { return event_ != nullptr; }

 private:
  friend class event_engine;
  struct holder;

  struct event* event_ = nullptr;
  // Lives on the heap so the event's argument stays valid when the handle
  // moves, and is shared for the duration of a call so the callback survives
  // its handle being destroyed inside it.
  std::shared_ptr<holder> callback_;
};

// Owned UDP socket and its persistent read event. Event-less (valid() false)
// when setting up the socket failed.
class udp_event {
 public:
  using callback_type = std::function<void(evutil_socket_t)>;

  udp_event() = default;
  ~udp_event();
  udp_event(udp_event&& other) noexcept;
  udp_event& operator=(udp_event&& other) noexcept;
  udp_event(const udp_event&) = delete;
  udp_event& operator=(const udp_event&) = delete;

  bool valid() const { return event_ != nullptr; }
  // The socket, or -1 when event-less.
  evutil_socket_t socket() const;

 private:
  friend class event_engine;
  struct holder;

  void reset();

  struct event* event_ = nullptr;
  std::shared_ptr<holder> callback_;
};

class connect_listener {
 public:
  virtual ~connect_listener() = default;
  // events: BEV_EVENT_CONNECTED, or EOF/ERROR (the buffer event is freed
  // after this returns).
  virtual void on_connect(struct bufferevent* bev, short events) = 0;
};

class tcp_listener {
 public:
  virtual ~tcp_listener() = default;
  virtual void on_read(struct bufferevent* bev) = 0;
  virtual void on_write(struct bufferevent* bev) = 0;
  // With EOF or ERROR the engine frees the buffer event after this returns;
  // the listener only forgets it and must not free it.
  virtual void on_event(struct bufferevent* bev, short events) = 0;
};

class bind_listener {
 public:
  virtual ~bind_listener() = default;
  // The accepted socket now belongs to the listener.
  virtual void on_accept(struct evconnlistener* listener, evutil_socket_t fd,
                         struct sockaddr* peer, int peer_length) = 0;
};

// Turns on libevent's locking with the platform's threads (pthreads, or
// Windows threads); before the first event base is made. 0 on success.
int enable_event_locking();

class event_engine {
 public:
  // Header allowances added to the traffic counters per message.
  static constexpr uint64_t kUdpHeaderBytes = 28;
  static constexpr uint64_t kTcpHeaderBytes = 40;

  explicit event_engine(bool thread_safe_buffer_events = false);
  ~event_engine();
  event_engine(const event_engine&) = delete;
  event_engine& operator=(const event_engine&) = delete;

  struct event_base* base() const { return base_; }
  int buffer_event_options() const { return bev_options_; }

  // Nothing when n < 2 or there is no base.
  void set_priorities(int n);
  // Runs the loop until stop/break_loop; returns event_base_loop's result.
  int run();
  // Ends the loop after delay (null: after the current pass).
  int stop(const struct timeval* delay);
  // Ends the loop after the callback now running.
  int break_loop();

  std::unique_ptr<timer_event> create_timer(timer_event::callback_type callback, uint64_t ms,
                                            bool repeat);
  // Binds the wildcard address of family on port, moving one port up per
  // failed try. On success address and port hold what was bound.
  std::unique_ptr<udp_event> udp_bind(udp_event::callback_type callback, int family,
                                      std::string& address, uint16_t& port, size_t tries);

  // Frees the event and closes its socket when it has one; null is ignored.
  void close(struct event* ev);
  // Frees the buffer event (closing its socket); null is ignored.
  void close(struct bufferevent* bev);
  // Frees a listener returned by tcp_bind (closing its socket); null is ignored.
  void close(struct evconnlistener* listener);

  // Starts a non-blocking connect; the result reaches listener->on_connect.
  // Null when the connect cannot be started.
  struct bufferevent* tcp_connect(const ip::sockaddr_t& address, connect_listener* listener);
  struct bufferevent* tcp_connect(const std::string& host, uint16_t port,
                                  connect_listener* listener);
  // Listening socket on address:port. Null when the address text is not a
  // usable address or the socket cannot be opened.
  struct evconnlistener* tcp_bind(uint16_t port, bind_listener* listener,
                                  const std::string& address);

  // Routes the buffer event's callbacks to listener and enables reading and
  // writing. The socket form wraps fd in a new buffer event that closes it
  // when freed (null on failure; fd then stays the caller's).
  void set_tcp_listener(struct bufferevent* bev, tcp_listener* listener);
  struct bufferevent* set_tcp_listener(evutil_socket_t fd, tcp_listener* listener);

  // Queue bytes for sending: the length queued, or -14.
  int send_buffer(struct bufferevent* bev, const void* data, size_t length);
  int send_message(struct bufferevent* bev, const packet& message);
  // The unpacker's whole frame, not only what is left to read.
  int send_message(struct bufferevent* bev, const unpacker& frame);
  // One datagram: the bytes sent, or -14 with errno telling why.
  static int sendto(evutil_socket_t fd, const ip::sockaddr_t& address, const void* data,
                    size_t length);

  void reset_traffic_counters();

  // Traffic counters, engine thread only (raised by the socket classes).
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint64_t packets_sent = 0;
  uint64_t packets_received = 0;
  uint16_t last_datagram_size = 0;

 private:
  struct event_base* base_ = nullptr;
  int bev_options_ = 0;
};

}  // namespace commons
}  // namespace kovra
