// Test side of the loopback service: the service on its own thread with its
// lines captured, and plain UDP/TCP sockets that speak the wire packets to
// it the way the engine's clients do.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zelk_packets.h"
#include "tools/loopback_service/loopback_service.h"

namespace kovra {
namespace loopback {
namespace test {

// Generous: a loaded CI machine may be slow, and a wait only lasts this long
// when something is wrong.
constexpr int kWaitMs = 3000;

inline uint64_t wallMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

inline std::string frameOf(const commons::packet& p) {
  commons::packer pk;
  const int n = p.pack(pk);
  return n > 0 ? std::string(pk.data(), static_cast<size_t>(n)) : std::string();
}

inline uint16_t uriOf(const std::string& frame) {
  if (frame.size() < 6) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(frame[4]) |
                               (static_cast<uint8_t>(frame[5]) << 8));
}

// Decodes a whole frame into P; false when it does not decode or is of
// another uri.
template <class P>
bool decodeAs(const std::string& frame, P& out) {
  if (uriOf(frame) != out.uri) return false;
  commons::unpacker u(frame.data(), frame.size(), 2);
  out.unmarshall(u);
  return !u.failed() && u.remaining() == 0;
}

// The service on its own thread; its lines are kept for the test.
class ServiceRunner {
 public:
  explicit ServiceRunner(ServiceOptions options = ServiceOptions()) {
    options.controlPort = 0;
    options.edgePort = 0;
    service_ = std::make_unique<LoopbackService>(options, [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    });
    result_ = service_->start();
    if (result_ == 0) thread_ = std::thread([this] { service_->run(); });
  }
  ~ServiceRunner() {
    service_->stop();
    if (thread_.joinable()) thread_.join();
  }

  int result() const { return result_; }
  // The peer-to-peer server, when it could bind its ports.
  bool hasP2P() { return service_->p2pServer() != nullptr; }
  P2PServer* p2p() { return service_->p2pServer(); }
  uint16_t controlPort() const { return service_->controlPort(); }
  uint16_t edgePort() const { return service_->edgePort(); }
  uint16_t secondEdgePort() const { return service_->secondEdgePort(); }

  // Waits for a line holding text; true when one came.
  bool waitForLine(const std::string& text, int timeout_ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (const auto& l : lines_)
        if (l.find(text) != std::string::npos) return true;
      return false;
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<std::string>(lines_.begin(), lines_.end());
  }

 private:
  std::unique_ptr<LoopbackService> service_;
  std::thread thread_;
  int result_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
};

inline sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A UDP socket on 127.0.0.1 that sends to one server port.
class UdpClient {
 public:
  explicit UdpClient(uint16_t server_port) : server_(loopbackAddress(server_port)) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = loopbackAddress(0);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)));
  }
  ~UdpClient() {
    if (fd_ >= 0) close(fd_);
  }
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  void sendBytes(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&server_),
                     sizeof(server_)));
  }
  void send(const commons::packet& p) { sendBytes(frameOf(p)); }
  // From the same socket to another server port.
  void sendTo(uint16_t server_port, const commons::packet& p) {
    const std::string bytes = frameOf(p);
    sockaddr_in to = loopbackAddress(server_port);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof(to)));
  }

  // The next datagram, or empty after timeout_ms; from_port, when given,
  // gets the port it came from.
  std::string receive(int timeout_ms = kWaitMs, uint16_t* from_port = nullptr) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::string();
    char buf[65536];
    sockaddr_in from = {};
    socklen_t from_length = sizeof(from);
    const ssize_t n =
        recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (from_port != nullptr) *from_port = ntohs(from.sin_port);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // The next datagram of the uri, skipping others.
  std::string receiveUri(uint16_t uri, int timeout_ms = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
      if (left <= 0) return std::string();
      std::string frame = receive(left);
      if (frame.empty() || uriOf(frame) == uri) return frame;
    }
  }

  uint16_t localPort() const {
    sockaddr_in a = {};
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

 private:
  int fd_ = -1;
  sockaddr_in server_;
};

// A TCP connection to the control server.
class TcpClient {
 public:
  explicit TcpClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopbackAddress(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~TcpClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  void sendBytes(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  }
  // One frame, or empty on a timeout or a closed connection.
  std::string receiveFrame(int timeout_ms = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (pending_.size() >= 2) {
        const size_t length = static_cast<uint8_t>(pending_[0]) |
                              (static_cast<size_t>(static_cast<uint8_t>(pending_[1])) << 8);
        if (length >= 6 && pending_.size() >= length) {
          std::string frame = pending_.substr(0, length);
          pending_.erase(0, length);
          return frame;
        }
      }
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
      if (left <= 0 || !readSome(left)) return std::string();
    }
  }
  // True when the server closed the connection within timeout_ms.
  bool closedByPeer(int timeout_ms = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
      if (left <= 0) return false;
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      char buf[512];
      const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return true;
    }
  }

 private:
  bool readSome(int timeout_ms) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

// What a channel creation gives a client.
struct JoinGrant {
  uint32_t code = 0xffffffff;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t edgePort = 0;
  std::string ticket;
};

inline rtc::protocol::PCreateChannelAndGetAddrs_v3 createRequest(const std::string& channel,
                                                                 uint32_t uid,
                                                                 const std::string& key = "app") {
  rtc::protocol::PCreateChannelAndGetAddrs_v3 request;
  request.ts = wallMs();
  request.key = key;
  request.channel = channel;
  request.info = "info";
  request.uid = uid;
  return request;
}

// Creates (joins) a channel over UDP with the IPv4 request form.
inline JoinGrant createChannel(uint16_t control_port, const std::string& channel, uint32_t uid,
                               const std::string& key = "app") {
  UdpClient control(control_port);
  control.send(createRequest(channel, uid, key));
  rtc::protocol::PCreateChannelAndGetAddrs_Res_v3 answer;
  JoinGrant grant;
  const std::string frame = control.receive();
  EXPECT_TRUE(decodeAs(frame, answer)) << "no create-channel answer";
  grant.code = answer.code;
  grant.cid = answer.cid;
  grant.uid = answer.uid;
  if (!answer.addresses.empty()) {
    grant.edgePort = answer.addresses[0].port;
    grant.ticket = answer.addresses[0].ticket;
  }
  return grant;
}

// A client of the media edge that has joined a channel and logged in.
class EdgeMember {
 public:
  EdgeMember(ServiceRunner& service, const std::string& channel, uint32_t uid,
             const std::string& stream_flags = "")
      : link(service.edgePort()) {
    const JoinGrant grant = createChannel(service.controlPort(), channel, uid);
    cid = grant.cid;
    this->uid = grant.uid;
    rtc::protocol::PLoginZel_v6 login;
    login.cid = cid;
    login.uid = this->uid;
    login.proto = rtc::protocol::PLoginZel_v6::kProtocolVersion;
    login.ts = wallMs();
    if (!stream_flags.empty()) login.details[11] = stream_flags;
    login.ticket = grant.ticket;
    link.send(login);
    rtc::protocol::PLoginZelRes_v2 answer;
    loggedIn = decodeAs(link.receiveUri(rtc::protocol::PLoginZelRes_v2::URI), answer) &&
               answer.code == 0;
  }

  // Sends a ping and returns the next datagram: with nothing queued before
  // it, that is the pong. The server handles datagrams in the order they
  // reach its one socket, so whatever it would have sent this member
  // because of earlier datagrams comes before the pong.
  std::string nextAfterPing(uint16_t seq = 1) {
    rtc::protocol::PPing1_v4 ping;
    ping.cid = cid;
    ping.uid = uid;
    ping.seq = seq;
    ping.ts = 42;
    link.send(ping);
    return link.receive();
  }
  // True when nothing reached this member before the answer to a ping.
  bool receivedNothing() { return uriOf(nextAfterPing()) == rtc::protocol::PPong1_v4::URI; }

  UdpClient link;
  uint32_t cid = 0;
  uint32_t uid = 0;
  bool loggedIn = false;
};

}  // namespace test
}  // namespace loopback
}  // namespace kovra
