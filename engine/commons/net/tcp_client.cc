#include "engine/commons/net/tcp_client.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/commons/packet.h"

namespace kovra {
namespace commons {

namespace {

unsigned socket_of(struct bufferevent* bev) {
  return bev != nullptr ? static_cast<unsigned>(bufferevent_getfd(bev)) : 0u;
}

}  // namespace

tcp_client::tcp_client(event_engine& engine, const ip::sockaddr_t& remote,
                       tcp_client_listener* listener, bool check_timeout)
    : engine_(engine),
      receive_buffer_(kReceiveBufferSize, 0),
      remote_(remote),
      listener_(listener),
      check_timeout_(check_timeout),
      alive_(std::make_shared<char>(0)) {
  check_timer_ = engine_.create_timer([this] { on_timer(); }, kCheckIntervalMs, true);
}

tcp_client::~tcp_client() {
  stopped_ = true;
  engine_.close(bev_);
  bev_ = nullptr;
  state_ = kClosed;
  check_timer_.reset();
}

uint32_t tcp_client::now_seconds() { return static_cast<uint32_t>(steady_ms() / 1000); }

std::string tcp_client::remote_addr() const { return ip::to_string(remote_); }

std::string tcp_client::remote_ip() const { return ip::address_text(remote_); }

uint16_t tcp_client::remote_port() const { return remote_.port(); }

bool tcp_client::connect() {
  if (state_ != kClosed) {
    log(LOG_INFO, "ignore tcp_client connect @ status %u", state_);
    return true;
  }
  state_ = kConnecting;
  last_activity_ = now_seconds();
  stopped_ = false;
  bev_ = engine_.tcp_connect(remote_, this);
  if (bev_ == nullptr) {
    log(LOG_ERROR, "Failed to connect %s", remote_addr().c_str());
    return false;
  }
  log(LOG_INFO, "connecting to %s handle %x, %u", remote_addr().c_str(),
      static_cast<unsigned>(reinterpret_cast<uintptr_t>(bev_)), socket_of(bev_));
  return true;
}

void tcp_client::close() {
  stopped_ = true;
  engine_.close(bev_);
  bev_ = nullptr;
  state_ = kClosed;
}

int tcp_client::send_message(const packet& message) {
  if (state_ != kConnected) {
    log(LOG_ERROR, "cannot send message %u %u to %s, not connected",
        static_cast<unsigned>(message.service_type), static_cast<unsigned>(message.uri),
        remote_addr().c_str());
    return -14;
  }
  const int length = engine_.send_message(bev_, message);
  if (length <= 0) return -14;
  engine_.bytes_sent += static_cast<uint64_t>(length) + event_engine::kTcpHeaderBytes;
  engine_.packets_sent += 1;
  return 0;
}

int tcp_client::send_buffer(const void* data, uint32_t length) {
  if (state_ != kConnected) {
    log(LOG_ERROR, "cannot send buffer %u to %s, not connected", length, remote_addr().c_str());
    return -14;
  }
  if (data == nullptr && length > 0) return -14;
  const int sent = engine_.send_buffer(bev_, data, length);
  if (sent <= 0) return -14;
  engine_.bytes_sent += static_cast<uint64_t>(sent) + event_engine::kTcpHeaderBytes;
  engine_.packets_sent += 1;
  return 0;
}

void tcp_client::on_connect(struct bufferevent* bev, short events) {
  last_activity_ = now_seconds();
  if (events & BEV_EVENT_CONNECTED) {
    engine_.set_tcp_listener(bev, this);
    state_ = kConnected;
    listener_->on_connect(this, true);
  } else if (events & (BEV_EVENT_ERROR | BEV_EVENT_EOF)) {
    // The engine frees the buffer event after any closing event, so an end of
    // file here is a failed connect too, never something to keep a pointer to.
    log(LOG_ERROR, "connection error %x on socket %u @ %p @ %s", static_cast<unsigned>(events),
        socket_of(bev), static_cast<void*>(bev), remote_addr().c_str());
    // The engine frees it after this call.
    if (bev_ == bev) bev_ = nullptr;
    state_ = kClosed;
    listener_->on_connect(this, false);
  }
}

void tcp_client::drop_malformed(uint16_t declared) {
  log(LOG_WARN, "tcp_client frame length %u from %s is shorter than a frame header, closing",
      static_cast<unsigned>(declared), remote_addr().c_str());
  engine_.close(bev_);
  bev_ = nullptr;
  state_ = kClosed;
  listener_->on_socket_error(this);
}

void tcp_client::on_read(struct bufferevent* bev) {
  if (bev != bev_) return;
  struct evbuffer* input = bufferevent_get_input(bev);
  std::weak_ptr<char> alive = alive_;
  for (;;) {
    const size_t buffered = evbuffer_get_length(input);
    if (buffered == 0) return;
    engine_.bytes_received += buffered;
    engine_.packets_received += 1;
    if (buffered < 3) {
      engine_.bytes_received += event_engine::kTcpHeaderBytes;
      engine_.packets_received += 1;
      return;
    }
    char length_field[2];
    if (evbuffer_copyout(input, length_field, sizeof(length_field)) != 2) return;
    const uint16_t frame_length = get_u16le(length_field);
    // A length below the frame header would consume nothing (or too little to
    // hold the service type and uri): the stream cannot be resynchronised.
    if (frame_length < kFrameHeaderLength) {
      drop_malformed(frame_length);
      return;
    }
    if (buffered < frame_length) {
      engine_.bytes_received += event_engine::kTcpHeaderBytes;
      engine_.packets_received += 1;
      return;
    }
    if (evbuffer_remove(input, receive_buffer_.data(), frame_length) != frame_length) return;

    last_activity_ = now_seconds();
    unpacker frame(receive_buffer_.data(), frame_length, 2, false);
    listener_->on_packet(this, frame, get_u16le(receive_buffer_.data() + 2),
                         get_u16le(receive_buffer_.data() + 4));
    // The listener may have closed or destroyed the client.
    if (alive.expired() || bev_ != bev) return;
  }
}

void tcp_client::on_write(struct bufferevent*) {}

void tcp_client::on_event(struct bufferevent* bev, short events) {
  if (events & BEV_EVENT_CONNECTED) {
    log(LOG_INFO, "socket %u %s connected", socket_of(bev), remote_addr().c_str());
  }
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
    log(LOG_INFO, "socket %u %s error %x", socket_of(bev), remote_addr().c_str(),
        static_cast<unsigned>(events));
    // The engine frees it after this call.
    if (bev_ == bev) bev_ = nullptr;
    state_ = kClosed;
    listener_->on_socket_error(this);
  }
}

void tcp_client::on_timer() {
  std::weak_ptr<char> alive = alive_;
  uint32_t now = now_seconds();
  if (state_ == kConnected && now - last_ping_cycle_ >= kPingCycleSeconds) {
    listener_->on_ping_cycle(this);
    if (alive.expired()) return;
    last_ping_cycle_ = now;
  }

  if (stopped_) {
    log(LOG_INFO, "TCP connection to %s stopped", remote_addr().c_str());
    return;
  }
  if (!check_timeout_ || now - last_activity_ <= timeout_) return;

  log(LOG_WARN, "TCP connection to %s timeout since %u now %u", remote_addr().c_str(),
      last_activity_, now);
  if (bev_ != nullptr) {
    log(LOG_INFO, "close timeout connection %x %s",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(bev_)), remote_addr().c_str());
    engine_.close(bev_);
    bev_ = nullptr;
    state_ = kClosed;
    listener_->on_connect(this, false);
    if (alive.expired()) return;
  }
  if (!stopped_) connect();
}

}  // namespace commons
}  // namespace kovra
