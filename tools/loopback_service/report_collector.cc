#include "tools/loopback_service/report_collector.h"

#include <utility>

namespace kovra {
namespace loopback {

namespace {
constexpr size_t kReportHeaderLength = 12;
}  // namespace

ReportCollector::ReportCollector(struct event_base* base, std::string host, ReportAckMode mode,
                                 LineSink sink)
    : base_(base), host_(std::move(host)), mode_(mode), sink_(std::move(sink)) {}

int ReportCollector::start(uint16_t port) {
  return endpoint_.open(base_, host_, port,
                        [this](const char* data, size_t length,
                               const commons::ip::sockaddr_t& from) {
                          onDatagram(data, length, from);
                        });
}

void ReportCollector::stop() { endpoint_.close(); }

std::string ReportCollector::hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

void ReportCollector::onDatagram(const char* data, size_t length,
                                 const commons::ip::sockaddr_t& from) {
  Datagram d;
  d.bytes.assign(data, length);
  d.from = from;
  // A well-formed report that asks for an acknowledgement is a candidate.
  const bool wellFormed =
      length >= kReportHeaderLength &&
      static_cast<size_t>(static_cast<uint8_t>(data[0]) | static_cast<uint8_t>(data[1]) << 8) ==
          length;
  if (wellFormed && data[3] == 1 && !silent_) {
    ++ackCandidates_;
    const bool ack = mode_ == ReportAckMode::kAll ||
                     (mode_ == ReportAckMode::kEverySecond && ackCandidates_ % 2 == 0);
    if (ack) {
      std::string reply(data, kReportHeaderLength);
      reply[0] = static_cast<char>(kReportHeaderLength);
      reply[1] = 0;
      d.acked = endpoint_.send(from, reply.data(), reply.size());
    }
  }
  sink_("report collector: " + commons::ip::to_string(from) + " " + std::to_string(length) +
        " bytes" + (d.acked ? " acked " : " ") + hex(d.bytes));
  received_.push_back(std::move(d));
}

}  // namespace loopback
}  // namespace kovra
