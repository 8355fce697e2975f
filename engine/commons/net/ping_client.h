// ICMP echo (RFC 792) round trips to a few IPv4 addresses on the event
// engine. Every answer or time-out reaches one callback. Engine thread only.
#pragma once

#include <event2/util.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct event;

namespace kovra {
namespace commons {

class event_engine;
class timer_event;

// One pinged address.
struct evhost {
  std::string address;
  uint8_t sequence = 1;
  std::unique_ptr<timer_event> reply_timer;  // one-shot
  std::unique_ptr<timer_event> ping_timer;   // one-shot
  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t lost = 0;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  // ms on the steady clock
  uint64_t first_send = 0;
  uint64_t first_reply = 0;
  uint64_t last_send = 0;
  uint64_t last_reply = 0;
  // Round-trip times in ms. The sums are 64-bit: squares of a few hundred
  // multi-second round trips would overflow 32 bits.
  uint32_t minimum = 0xFFFFFFFFu;
  uint32_t maximum = 0;
  uint64_t sum = 0;
  uint64_t sum_of_squares = 0;

  evhost();
  ~evhost();
};

// The figures of one host's summary line.
struct ping_statistics {
  uint64_t transmitted = 0;
  uint64_t received = 0;
  double loss_percent = 0;
  uint64_t time_ms = 0;  // sum of the round-trip times
  // Meaningful only when received > 0.
  int min = 0;
  int avg = 0;
  int max = 0;
  int sdev = 0;
};

class ping_client_libevent {
 public:
  // (address text, status, value): status 0 answered (value: round trip in
  // ms), 1 timed out (value: the reply timeout). It may remove addresses but
  // must not destroy the client.
  using callback_type = std::function<void(const std::string&, int, int)>;

  static constexpr uint32_t kPacketLength = 24;
  static constexpr uint32_t kReplyTimeoutMs = 5000;
  static constexpr size_t kMaxDatagram = 65507;
  // Results.
  static constexpr int kErrorNoSocket = -19;
  static constexpr int kErrorInvalidAddress = -22;
  static constexpr int kErrorCreateSocket = -5;

  // Opens the socket at once (see open_result()).
  ping_client_libevent(event_engine& engine, callback_type callback, int interval_ms);
  ~ping_client_libevent();
  ping_client_libevent(const ping_client_libevent&) = delete;
  ping_client_libevent& operator=(const ping_client_libevent&) = delete;

  // -22 for a text that is neither a usable IPv4 text nor contains ':'; -19
  // without a socket; else 0. A new host is pinged at once; for a known one
  // only its ping timer is replaced by an unarmed one. The interval argument
  // has no effect: the client's interval applies.
  int add_address(const std::string& address, int interval);
  // 0 when the host was removed with its timers; -1 for an unusable text or
  // an unknown host.
  int remove_address(const std::string& address);
  void remove_all_addresses();
  // Logs a summary per host.
  void stats();
  static ping_statistics summarize(const evhost& host);
  static const char* error_to_string(int error);

  // 0, or -5 when no socket could be opened.
  int open_result() const { return socket_event_ != nullptr ? 0 : kErrorCreateSocket; }
  bool datagram_socket() const { return datagram_socket_; }
  uint16_t identifier() const { return identifier_; }
  void set_quiet(bool quiet) { quiet_ = quiet; }
  evhost* find_host(const std::string& address);

  // The steps behind the timers and the read event; tests call them to drive
  // the client without waiting through real time-outs.
  void send_ping(evhost& host);
  void on_reply_timeout(evhost& host);
  // One received datagram (a whole IPv4 datagram) read at now_ms.
  void on_datagram(const uint8_t* data, size_t length, uint64_t now_ms);

  // Client-wide counters, zero at start.
  uint64_t send_errors = 0;
  uint64_t sent = 0;
  uint64_t receive_errors = 0;
  uint64_t received = 0;
  uint64_t bad_header = 0;
  uint64_t mismatched = 0;
  uint64_t unknown_host = 0;

 private:
  static void on_readable(evutil_socket_t fd, short what, void* arg);
  void on_read();
  void drop_host(evhost* host);

  event_engine& engine_;
  callback_type callback_;
  struct event* socket_event_ = nullptr;
  uint32_t packet_length_ = kPacketLength;
  uint32_t reply_timeout_ = kReplyTimeoutMs;
  uint32_t interval_;
  uint16_t identifier_;
  bool quiet_ = false;
  std::vector<std::unique_ptr<evhost>> hosts_;
  int interval_as_given_;
  bool datagram_socket_ = false;
  std::vector<uint8_t> buffer_;
};

class ping_client {
 public:
  using callback_type = ping_client_libevent::callback_type;

  ping_client(event_engine& engine, callback_type callback, int interval_ms);
  ~ping_client();
  ping_client(const ping_client&) = delete;
  ping_client& operator=(const ping_client&) = delete;

  // The out text is not used.
  int add_address(const std::string& address, int interval, std::string& out);
  int remove_address(const std::string& address);
  void remove_all_addresses();

  static const char* status_to_string(int status);

  ping_client_libevent& impl() { return *impl_; }

 private:
  std::unique_ptr<ping_client_libevent> impl_;
};

}  // namespace commons
}  // namespace kovra
