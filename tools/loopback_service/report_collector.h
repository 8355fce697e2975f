// The report server of the loopback service: reads report datagrams on one
// UDP port, prints each one in hex and acknowledges those that ask for it
// (all of them, every second one, or none), echoing the datagram's 12-byte
// header as the acknowledgement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/loopback_service/service_output.h"
#include "tools/loopback_service/udp_endpoint.h"

struct event_base;

namespace kovra {
namespace loopback {

enum class ReportAckMode { kAll, kEverySecond, kNone };

class ReportCollector {
 public:
  struct Datagram {
    std::string bytes;
    commons::ip::sockaddr_t from;
    bool acked = false;
  };

  ReportCollector(struct event_base* base, std::string host, ReportAckMode mode, LineSink sink);
  // host:port (0: a free port); 0 or -1.
  int start(uint16_t port);
  void stop();
  uint16_t port() const { return endpoint_.port(); }
  void setMode(ReportAckMode mode) { mode_ = mode; }
  // While silent nothing is acknowledged (the datagrams are still kept).
  void setSilent(bool silent) { silent_ = silent; }

  // Every datagram read so far, in order.
  const std::vector<Datagram>& received() const { return received_; }
  void clear() { received_.clear(); }

  // Sends bytes from the collector's port (tests forge acknowledgements).
  bool send(const commons::ip::sockaddr_t& to, const std::string& bytes) {
    return endpoint_.send(to, bytes.data(), bytes.size());
  }

  // "ac" -> "6163".
  static std::string hex(const std::string& bytes);

 private:
  void onDatagram(const char* data, size_t length, const commons::ip::sockaddr_t& from);

  struct event_base* base_;
  std::string host_;
  ReportAckMode mode_;
  LineSink sink_;
  UdpEndpoint endpoint_;
  std::vector<Datagram> received_;
  uint64_t ackCandidates_ = 0;
  bool silent_ = false;
};

}  // namespace loopback
}  // namespace kovra
