/*
 * Wraps a libevent base: it runs the loop, creates timers and UDP sockets, opens TCP connections
 * and listeners, and queues outgoing bytes. Libevent calls plain functions with a raw pointer, and
 * the static callbacks here cast it back to a holder or listener object. Timer and UDP callbacks
 * live in shared holders, which keep them alive during a call, while TCP listeners are borrowed
 * and must outlive the buffer events that point at them. Handles refer to the base, so they have
 * to be destroyed before the engine. Without a base, the methods that need one return null, -1 or
 * an event-less handle.
 */
#include "engine/commons/event_engine.h"

#include <errno.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <string.h>

#include <mutex>
#include <utility>

#include "engine/commons/log.h"
#include "engine/commons/packet.h"
#include "engine/commons/platform/socket_headers.h"
#include "engine/commons/system_util.h"

namespace kovra {
namespace commons {

namespace {

// Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us. The remainder
// stays below one second, as a timeval requires.
struct timeval to_timeval(uint64_t ms) {
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<decltype(tv.tv_usec)>((ms % 1000) * 1000);
  return tv;
}

// Libevent combines flags, so the bits are tested and not compared: READING with EOF is 0x11,
// which still counts as closing. CONNECTED or TIMEOUT alone does not.
bool is_closing(short events) { return (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) != 0; }

// The listener runs first because it may still need the buffer event. After a successful connect
// the buffer event stays alive, and the listener normally hands it to set_tcp_listener, which
// replaces this callback.
void connect_event_cb(struct bufferevent* bev, short events, void* arg) {
  static_cast<connect_listener*>(arg)->on_connect(bev, events);
  if (is_closing(events)) bufferevent_free(bev);
}

void tcp_read_cb(struct bufferevent* bev, void* arg) {
  static_cast<tcp_listener*>(arg)->on_read(bev);
}

void tcp_write_cb(struct bufferevent* bev, void* arg) {
  static_cast<tcp_listener*>(arg)->on_write(bev);
}

// Frees only after the listener has returned, so on_event can still read what is left in the
// buffers. A listener that also closed the buffer event on EOF or ERROR would cause a double free.
void tcp_event_cb(struct bufferevent* bev, short events, void* arg) {
  static_cast<tcp_listener*>(arg)->on_event(bev, events);
  if (is_closing(events)) bufferevent_free(bev);
}

// arg is the listener given to tcp_bind, held as a raw pointer, so it has to live until the
// evconnlistener is freed.
void accept_cb(struct evconnlistener* listener, evutil_socket_t fd, struct sockaddr* peer,
               int peer_length, void* arg) {
  static_cast<bind_listener*>(arg)->on_accept(listener, fd, peer, peer_length);
}

}  // namespace

// ---------------------------------------------------------------- timer_event

struct timer_event::holder : std::enable_shared_from_this<timer_event::holder> {
  explicit holder(callback_type cb) : callback(std::move(cb)) {}
  callback_type callback;

  // arg is the raw holder pointer given to event_new. It is valid here because each handle frees
  // its event before it lets go of the holder.
  static void fire(evutil_socket_t, short, void* arg) {
    // Keeps the callback alive even if it destroys its own handle.
    std::shared_ptr<holder> self = static_cast<holder*>(arg)->shared_from_this();
    if (self->callback) self->callback();
  }
};

// The event goes first; callback_ is released only after this body, so the loop never holds an
// event whose argument is gone.
timer_event::~timer_event() {
  if (event_ != nullptr) event_free(event_);
}

// The event keeps pointing at the same heap holder, so a pending timer stays armed across the
// move. Clearing the source keeps its destructor from freeing the event a second time.
timer_event::timer_event(timer_event&& other) noexcept
    : event_(other.event_), callback_(std::move(other.callback_)) {
  other.event_ = nullptr;
}

timer_event& timer_event::operator=(timer_event&& other) noexcept {
  if (this != &other) {
    // The old event must be freed before callback_ is replaced, since that may destroy the holder
    // the event still points at.
    if (event_ != nullptr) event_free(event_);
    event_ = other.event_;
    callback_ = std::move(other.callback_);
    other.event_ = nullptr;
  }
  return *this;
}

// On a repeating timer the new delay also becomes the interval of the later firings, because
// libevent re-arms a persistent event with the timeout last given.
void timer_event::schedule(uint64_t ms) {
  if (event_ == nullptr) return;
  struct timeval tv = to_timeval(ms);
  event_add(event_, &tv);
}

// Only disarms: the event stays allocated, so schedule can arm it again.
void timer_event::cancel() {
  if (event_ != nullptr) event_del(event_);
}

bool timer_event::pending() const {
  return event_ != nullptr && event_pending(event_, EV_TIMEOUT, nullptr) != 0;
}

// ------------------------------------------------------------------ udp_event

struct udp_event::holder : std::enable_shared_from_this<udp_event::holder> {
  explicit holder(callback_type cb) : callback(std::move(cb)) {}
  callback_type callback;

  static void fire(evutil_socket_t fd, short what, void* arg) {
    if (what != EV_READ) {
      log(LOG_WARN, "udp_event_callback, unexpected event %x", static_cast<unsigned>(what));
      return;
    }
    // Holds a second reference, so a callback that destroys its own udp_event does not free the
    // function it is running in.
    std::shared_ptr<holder> self = static_cast<holder*>(arg)->shared_from_this();
    if (self->callback) self->callback(fd);
  }
};

udp_event::~udp_event() { reset(); }

udp_event::udp_event(udp_event&& other) noexcept
    : event_(other.event_), callback_(std::move(other.callback_)) {
  other.event_ = nullptr;
}

udp_event& udp_event::operator=(udp_event&& other) noexcept {
  if (this != &other) {
    reset();
    event_ = other.event_;
    callback_ = std::move(other.callback_);
    other.event_ = nullptr;
  }
  return *this;
}

evutil_socket_t udp_event::socket() const {
  return event_ != nullptr ? event_get_fd(event_) : -1;
}

void udp_event::reset() {
  if (event_ == nullptr) return;
  // The descriptor is read while the event still exists, and the event is removed before the
  // socket closes. Closing first would leave the loop watching a number that the system may give
  // to another socket.
  evutil_socket_t fd = event_get_fd(event_);
  event_free(event_);
  event_ = nullptr;
  if (fd >= 0) evutil_closesocket(fd);
}

// --------------------------------------------------------------- event_engine

event_engine::event_engine(bool thread_safe_buffer_events)
    : bev_options_(thread_safe_buffer_events ? BEV_OPT_THREADSAFE : 0) {
  if (!ignore_hangup_signal()) log(LOG_ERROR, "ignore SIGHUP failed.");
  if (!start_socket_library()) log(LOG_ERROR, "cannot start the socket library.");
  // Locking must be on before the base exists so queues may wake it from
  // other threads.
  static std::once_flag threads_once;
  // Locking is a process-wide libevent setting, so later engines skip this step.
  std::call_once(threads_once, [] { enable_event_locking(); });
  base_ = event_base_new();
  if (base_ == nullptr) {
    // Saved before logging, which may itself change errno.
    int err = errno;
    log(LOG_FATAL, "cannot initialize network engine, err=%d '%s'", err, strerror(err));
  }
}

// The pass below can run any callback that is already due, timers included, so the objects those
// callbacks use must still exist when the engine is destroyed.
event_engine::~event_engine() {
  if (base_ == nullptr) return;
  // What was scheduled after the loop's last pass still runs: a host lookup
  // cancelled at shutdown (a service stopped on the loop's last callback)
  // completes only through a deferred callback of this base, which alone
  // frees the lookup and the resolver's request. Freeing the base without
  // it would lose them.
  event_base_loop(base_, EVLOOP_NONBLOCK);
  event_base_free(base_);
}

// Call it before events are active, as libevent requires. Events created afterwards start at the
// middle priority, n / 2.
void event_engine::set_priorities(int n) {
  if (n < 2 || base_ == nullptr) return;
  event_base_priority_init(base_, n);
}

// With no flags the loop also ends by itself, returning 1, once no event is pending or active.
int event_engine::run() { return base_ != nullptr ? event_base_loop(base_, 0) : -1; }

// Called before run, this still takes effect and ends the next loop early, whereas break_loop has
// no effect unless the loop is running.
int event_engine::stop(const struct timeval* delay) {
  return base_ != nullptr ? event_base_loopexit(base_, delay) : -1;
}

int event_engine::break_loop() { return base_ != nullptr ? event_base_loopbreak(base_) : -1; }

std::unique_ptr<timer_event> event_engine::create_timer(timer_event::callback_type callback,
                                                        uint64_t ms, bool repeat) {
  auto timer = std::make_unique<timer_event>();
  if (base_ == nullptr) return timer;
  timer->callback_ = std::make_shared<timer_event::holder>(std::move(callback));
  // A one-shot timer is returned unarmed and its ms is not used; the delay comes from schedule.
  timer->event_ = event_new(base_, -1, repeat ? EV_PERSIST : 0, &timer_event::holder::fire,
                            timer->callback_.get());
  if (timer->event_ != nullptr && repeat) {
    struct timeval tv = to_timeval(ms);
    event_add(timer->event_, &tv);
  }
  return timer;
}

std::unique_ptr<udp_event> event_engine::udp_bind(udp_event::callback_type callback, int family,
                                                  std::string& address, uint16_t& port,
                                                  size_t tries) {
  auto result = std::make_unique<udp_event>();
  evutil_socket_t fd = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) {
    int err = socket_errno();
    log(LOG_ERROR, "create socket failed, err=%d '%s'", err, strerror(err));
    return result;
  }
  evutil_make_socket_nonblocking(fd);
  evutil_make_socket_closeonexec(fd);

  bool bound = false;
  // Any bind error moves on, not only a port in use. With port 5000 and tries 3, it tries 5000,
  // 5001 and 5002; if all fail, port is left at 5003.
  while (tries > 0) {
    ip::sockaddr_t local;
    if (family == AF_INET6) {
      local.sin6.sin6_family = AF_INET6;
      local.sin6.sin6_addr = in6addr_any;
      local.sin6.sin6_port = htons(port);
    } else {
      local.sin.sin_family = static_cast<decltype(local.sin.sin_family)>(family);
      local.sin.sin_addr.s_addr = htonl(INADDR_ANY);
      local.sin.sin_port = htons(port);
    }
    socklen_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::bind(fd, local.get(), length) == 0) {
      bound = true;
      break;
    }
    int err = socket_errno();
    log(LOG_WARN, "try %u to bind on port %u failed, err=%d '%s'", static_cast<unsigned>(tries),
        static_cast<unsigned>(port), err, strerror(err));
    ++port;
    --tries;
  }
  if (!bound) {
    evutil_closesocket(fd);
    return result;
  }

  // Asks the system for the result, because port 0 lets it choose a free port that only
  // getsockname reveals.
  ip::sockaddr_t actual;
  socklen_t actual_length = sizeof(actual);
  if (getsockname(fd, actual.get(), &actual_length) == 0) {
    address = ip::address_text(actual);
    port = actual.port();
  }

  if (base_ == nullptr) {
    evutil_closesocket(fd);
    return result;
  }
  result->callback_ = std::make_shared<udp_event::holder>(std::move(callback));
  result->event_ = event_new(base_, fd, EV_READ | EV_PERSIST, &udp_event::holder::fire,
                             result->callback_.get());
  // Until event_ is set, the handle does not own the socket and its destructor would not close it,
  // so each failure path closes fd itself.
  if (result->event_ == nullptr) {
    evutil_closesocket(fd);
    result->callback_.reset();
    return result;
  }
  // No timeout is given, so only readability wakes the event; the check in fire relies on that.
  event_add(result->event_, nullptr);
  return result;
}

void event_engine::close(struct event* ev) {
  if (ev == nullptr) return;
  evutil_socket_t fd = event_get_fd(ev);
  event_free(ev);
  if (fd >= 0) evutil_closesocket(fd);
}

// Buffer events made here carry BEV_OPT_CLOSE_ON_FREE, which closes the socket. Output still
// queued is discarded, not flushed.
void event_engine::close(struct bufferevent* bev) {
  if (bev != nullptr) bufferevent_free(bev);
}

void event_engine::close(struct evconnlistener* listener) {
  if (listener != nullptr) evconnlistener_free(listener);
}

struct bufferevent* event_engine::tcp_connect(const ip::sockaddr_t& address,
                                              connect_listener* listener) {
  if (base_ == nullptr || address.empty()) return nullptr;
  // With -1 there is no socket yet; the connect call creates one for the family of the address.
  struct bufferevent* bev = bufferevent_socket_new(base_, -1, bev_options_ | BEV_OPT_CLOSE_ON_FREE);
  if (bev == nullptr) return nullptr;
  // bufferevent_socket_connect takes a non-const address.
  ip::sockaddr_t target = address;
  // The callback is installed only once the connect has started: a connect
  // that fails at once reports its error synchronously, and the listener must
  // not see (and the callback must not free) a buffer event we return as null.
  // A later result (also an immediate refusal) is delivered from the loop.
  if (bufferevent_socket_connect(bev, target.get(), static_cast<int>(target.length())) != 0) {
    bufferevent_free(bev);
    return nullptr;
  }
  bufferevent_setcb(bev, nullptr, nullptr, &connect_event_cb, listener);
  return bev;
}

struct bufferevent* event_engine::tcp_connect(const std::string& host, uint16_t port,
                                              connect_listener* listener) {
  // Text that yields an empty address comes back as null through the check in the other overload.
  return tcp_connect(ip::to_address(host, port), listener);
}

struct evconnlistener* event_engine::tcp_bind(uint16_t port, bind_listener* listener,
                                              const std::string& address) {
  if (base_ == nullptr) return nullptr;
  ip::sockaddr_t local = ip::to_address(address, port);
  // The engine core listens on explicit addresses only; a wildcard or host
  // name would silently widen what the socket accepts.
  if (local.empty()) return nullptr;
  // REUSEABLE lets a restarted process bind the port while old connections are still in TIME_WAIT.
  // The -1 leaves the backlog to libevent.
  return evconnlistener_new_bind(base_, &accept_cb, listener,
                                 LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE, -1, local.get(),
                                 static_cast<int>(local.length()));
}

void event_engine::set_tcp_listener(struct bufferevent* bev, tcp_listener* listener) {
  if (bev == nullptr) return;
  bufferevent_setcb(bev, &tcp_read_cb, &tcp_write_cb, &tcp_event_cb, listener);
  // Reading is off on a new buffer event, so without this on_read would never run.
  bufferevent_enable(bev, EV_READ | EV_WRITE);
}

struct bufferevent* event_engine::set_tcp_listener(evutil_socket_t fd, tcp_listener* listener) {
  if (base_ == nullptr) return nullptr;
  struct bufferevent* bev = bufferevent_socket_new(base_, fd, bev_options_ | BEV_OPT_CLOSE_ON_FREE);
  if (bev == nullptr) return nullptr;
  set_tcp_listener(bev, listener);
  return bev;
}

int event_engine::send_buffer(struct bufferevent* bev, const void* data, size_t length) {
  // bufferevent_write copies the bytes, so the caller may reuse its memory at once. Success means
  // queued, not sent.
  if (bev == nullptr || bufferevent_write(bev, data, length) != 0) return -14;
  return static_cast<int>(length);
}

int event_engine::send_message(struct bufferevent* bev, const packet& message) {
  packer p;
  int length = message.pack(p);
  if (length < 0) return -14;  // larger than a frame can be: nothing is sent
  return send_buffer(bev, p.data(), static_cast<size_t>(length));
}

int event_engine::send_message(struct bufferevent* bev, const unpacker& frame) {
  return send_buffer(bev, frame.data(), frame.length());
}

int event_engine::sendto(evutil_socket_t fd, const ip::sockaddr_t& address, const void* data,
                         size_t length) {
  ssize_t sent = ::sendto(fd, static_cast<const char*>(data), length, MSG_NOSIGNAL, address.get(),
                          address.length());
  if (sent > 0) return static_cast<int>(sent);
  int err = socket_errno();
  // Checked first so that failed sends do not pay for formatting the address when debug lines are
  // off.
  if (log_enabled(LOG_DEBUG)) {
    log(LOG_DEBUG, "send datagram failed %d on socket %u to %s", err, static_cast<unsigned>(fd),
        ip::to_string(address).c_str());
  }
  // Callers map the system error number to their own codes.
  errno = err;
  return -14;
}

void event_engine::reset_traffic_counters() {
  bytes_sent = 0;
  bytes_received = 0;
  packets_sent = 0;
  packets_received = 0;
  last_datagram_size = 0;
}

}  // namespace commons
}  // namespace kovra
