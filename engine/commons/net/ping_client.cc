#include "engine/commons/net/ping_client.h"

#include <event2/event.h>

#include <cmath>
#include <cstring>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/log.h"
#include "engine/commons/net/ping_socket.h"
#include "engine/commons/platform/socket_headers.h"

namespace kovra {
namespace commons {

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;

// RFC 1071 over the message as it lies in memory; stored as computed, it is
// right whatever the host's byte order.
uint16_t internet_checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) {
    uint16_t word;
    std::memcpy(&word, data + i, 2);
    sum += word;
  }
  if (i < length) {
    uint16_t word = 0;
    std::memcpy(&word, data + i, 1);
    sum += word;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

evhost::evhost() = default;
evhost::~evhost() = default;

ping_client_libevent::ping_client_libevent(event_engine& engine, callback_type callback,
                                           int interval_ms)
    : engine_(engine),
      callback_(std::move(callback)),
      interval_(interval_ms > 0 ? static_cast<uint32_t>(interval_ms) : 0),
      identifier_(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(this) & 0xFFFF)),
      interval_as_given_(interval_ms),
      buffer_(kMaxDatagram + kIpv4HeaderLength) {
  int error = 0;
  int fd = open_ping_socket(datagram_socket_, error);
  if (fd < 0) {
    log(LOG_WARN, "create socket error: %s", strerror(error));
    return;
  }
  if (datagram_socket_) {
    uint16_t kernel_identifier;
    if (ping_socket_identifier(fd, kernel_identifier)) identifier_ = kernel_identifier;
  }
  if (engine_.base() != nullptr)
    socket_event_ = event_new(engine_.base(), fd, EV_READ | EV_PERSIST,
                              &ping_client_libevent::on_readable, this);
  if (socket_event_ == nullptr) {
    evutil_closesocket(fd);
    log(LOG_WARN, "create socket error: %s", "no event for the socket");
    return;
  }
  event_add(socket_event_, nullptr);
}

ping_client_libevent::~ping_client_libevent() {
  hosts_.clear();
  engine_.close(socket_event_);
  socket_event_ = nullptr;
}

evhost* ping_client_libevent::find_host(const std::string& address) {
  for (auto& host : hosts_)
    if (host->address == address) return host.get();
  return nullptr;
}

int ping_client_libevent::add_address(const std::string& address, int /*interval*/) {
  if (!ip::is_ipv4(address) && !ip::is_ipv6(address)) return kErrorInvalidAddress;
  if (socket_event_ == nullptr) return kErrorNoSocket;
  if (evhost* known = find_host(address)) {
    known->ping_timer = engine_.create_timer([this, known] { send_ping(*known); }, 0, false);
    return 0;
  }
  log(LOG_INFO, "add ping address %s", address.c_str());
  auto host = std::make_unique<evhost>();
  evhost* h = host.get();
  h->address = address;
  h->ping_timer = engine_.create_timer([this, h] { send_ping(*h); }, 0, false);
  h->reply_timer = engine_.create_timer([this, h] { on_reply_timeout(*h); }, 0, false);
  hosts_.push_back(std::move(host));
  send_ping(*h);
  return 0;
}

int ping_client_libevent::remove_address(const std::string& address) {
  if (!ip::is_ipv4(address) && !ip::is_ipv6(address)) return -1;
  evhost* host = find_host(address);
  if (host == nullptr) return -1;
  drop_host(host);
  return 0;
}

void ping_client_libevent::drop_host(evhost* host) {
  for (auto it = hosts_.begin(); it != hosts_.end(); ++it) {
    if (it->get() == host) {
      hosts_.erase(it);
      return;
    }
  }
}

void ping_client_libevent::remove_all_addresses() { hosts_.clear(); }

void ping_client_libevent::send_ping(evhost& host) {
  if (socket_event_ == nullptr) return;
  if (host.reply_timer) host.reply_timer->cancel();

  uint8_t request[kPacketLength];
  std::memset(request, 0, sizeof(request));
  request[0] = kEchoRequest;
  request[1] = 0;
  uint16_t sequence = host.sequence;
  uint64_t now = steady_ms();
  struct in_addr destination;
  if (inet_pton(AF_INET, host.address.c_str(), &destination) != 1) destination.s_addr = 0;
  std::memcpy(request + 4, &identifier_, 2);
  std::memcpy(request + 6, &sequence, 2);
  std::memcpy(request + 8, &now, 8);
  std::memcpy(request + 16, &destination.s_addr, 4);
  uint16_t checksum = internet_checksum(request, sizeof(request));
  std::memcpy(request + 2, &checksum, 2);

  ip::sockaddr_t target = ip::to_address(host.address, 0);
  int fd = static_cast<int>(event_get_fd(socket_event_));
  int n = event_engine::sendto(fd, target, request, packet_length_);
  if (n < static_cast<int>(packet_length_)) {
    ++send_errors;
    return;
  }
  ++sent;
  if (host.sent == 0 && !quiet_) {
    log(LOG_INFO, "PING %s %d(%d) bytes of data", ip::to_string(target).c_str(), 16,
        static_cast<int>(packet_length_ + kIpv4HeaderLength));
  }
  if (host.sent == 0) host.first_send = now;
  host.last_send = now;
  ++host.sent;
  host.bytes_sent += packet_length_;
  if (host.reply_timer) host.reply_timer->schedule(reply_timeout_);
}

void ping_client_libevent::on_reply_timeout(evhost& host) {
  ++host.lost;
  if (host.ping_timer) host.ping_timer->schedule(interval_);
  ++host.sequence;
  // Copied: the callback may remove this host.
  std::string address = host.address;
  if (callback_) callback_(address, 1, static_cast<int>(reply_timeout_));
}

void ping_client_libevent::on_readable(evutil_socket_t /*fd*/, short /*what*/, void* arg) {
  static_cast<ping_client_libevent*>(arg)->on_read();
}

void ping_client_libevent::on_read() {
  uint64_t now = steady_ms();
  int fd = static_cast<int>(event_get_fd(socket_event_));
  ssize_t n = receive_ping_datagram(fd, datagram_socket_, buffer_.data(), buffer_.size());
  if (n < 0) {
    ++receive_errors;
    return;
  }
  on_datagram(buffer_.data(), static_cast<size_t>(n), now);
}

void ping_client_libevent::on_datagram(const uint8_t* data, size_t length, uint64_t now_ms) {
  ++received;
  size_t header_length = length > 0 ? static_cast<size_t>(data[0] & 0x0F) * 4 : 0;
  if (header_length < kIpv4HeaderLength || length < header_length + 8) {
    ++bad_header;
    return;
  }
  // The fields below sit at fixed offsets behind a plain 20-byte header.
  uint16_t identifier;
  std::memcpy(&identifier, data + header_length + 4, 2);
  if (length != packet_length_ + kIpv4HeaderLength || header_length != kIpv4HeaderLength ||
      identifier != identifier_) {
    ++mismatched;
    return;
  }
  char text[INET_ADDRSTRLEN] = {0};
  if (inet_ntop(AF_INET, data + 36, text, sizeof(text)) == nullptr) {
    ++unknown_host;
    return;
  }
  evhost* host = find_host(ip::normalize(text));
  if (host == nullptr) {
    ++unknown_host;
    return;
  }
  uint8_t type = data[kIpv4HeaderLength];
  // A raw socket also sees the echo requests the host receives, ours among
  // them when the target is this host; they are no answer.
  if (type == kEchoRequest) return;
  if (type != kEchoReply) {
    on_reply_timeout(*host);
    return;
  }
  uint64_t echoed_send_time;
  std::memcpy(&echoed_send_time, data + 28, 8);
  uint32_t rtt = static_cast<uint32_t>(now_ms) - static_cast<uint32_t>(echoed_send_time);

  if (host->received == 0) host->first_reply = now_ms;
  host->last_reply = now_ms;
  ++host->received;
  host->bytes_received += length;
  if (rtt < host->minimum) host->minimum = rtt;
  if (rtt > host->maximum) host->maximum = rtt;
  host->sum += rtt;
  host->sum_of_squares += static_cast<uint64_t>(rtt) * rtt;

  ++host->sequence;
  if (host->reply_timer) host->reply_timer->cancel();
  if (host->ping_timer) host->ping_timer->schedule(interval_);
  // Copied: the callback may remove this host.
  std::string address = host->address;
  if (callback_) callback_(address, 0, static_cast<int>(rtt));
}

ping_statistics ping_client_libevent::summarize(const evhost& host) {
  ping_statistics s;
  s.transmitted = host.sent;
  s.received = host.received;
  // A host whose sends all failed has no loss figure; 0 rather than a
  // division by zero.
  s.loss_percent = host.sent == 0 ? 0.0
                                  : (static_cast<double>(host.sent) -
                                     static_cast<double>(host.received)) *
                                        100.0 / static_cast<double>(host.sent);
  s.time_ms = host.sum;
  if (host.received == 0) return s;
  double n = static_cast<double>(host.received);
  double sum = static_cast<double>(host.sum);
  s.min = static_cast<int>(host.minimum);
  s.max = static_cast<int>(host.maximum);
  s.avg = static_cast<int>(host.sum / host.received);
  // Sample standard deviation; one answer has no spread, and rounding must
  // not take the square root of a negative number.
  if (host.received > 1) {
    double numerator = n * static_cast<double>(host.sum_of_squares) - sum * sum;
    s.sdev = numerator > 0 ? static_cast<int>(std::sqrt(numerator / (n * (n - 1)))) : 0;
  }
  return s;
}

void ping_client_libevent::stats() {
  for (const auto& host : hosts_) {
    ping_statistics s = summarize(*host);
    log(LOG_INFO, "--- %s ping statistics ---", host->address.c_str());
    log(LOG_INFO, "%llu packets transmitted, %llu received, %.2f%% packet loss, time %dms",
        static_cast<unsigned long long>(s.transmitted),
        static_cast<unsigned long long>(s.received), s.loss_percent,
        static_cast<int>(s.time_ms));
    if (s.received > 0)
      log(LOG_INFO, "rtt min/avg/max/sdev = %d/%d/%d/%d ms", s.min, s.avg, s.max, s.sdev);
  }
}

const char* ping_client_libevent::error_to_string(int error) {
  switch (error) {
    case 0:
      return "no error";
    case 1:
      return "request timed out";
    case 10:
      return "ping subsystem shut down";
    case 12:
      return "ping request canceled";
    case 16:
      return "unknown";
    default:
      return "[Unknown error code]";
  }
}

ping_client::ping_client(event_engine& engine, callback_type callback, int interval_ms)
    : impl_(std::make_unique<ping_client_libevent>(engine, std::move(callback), interval_ms)) {}

ping_client::~ping_client() = default;

int ping_client::add_address(const std::string& address, int interval, std::string& /*out*/) {
  return impl_->add_address(address, interval);
}

int ping_client::remove_address(const std::string& address) {
  return impl_->remove_address(address);
}

void ping_client::remove_all_addresses() { impl_->remove_all_addresses(); }

const char* ping_client::status_to_string(int status) {
  switch (status) {
    case 0:
      return "ok";
    case 1:
      return "host unreachable";
    case 2:
      return "net unreachable";
    case 3:
      return "timed out";
    default:
      return "unknown error";
  }
}

}  // namespace commons
}  // namespace kovra
