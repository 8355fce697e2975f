// The engine's report sender: carries serialised report records to the
// report server over UDP. Each record becomes one datagram
//
//   u16 total length (12 + payload), u8 version, u8 needAck, u32 seq,
//   u32 ts (wall-clock seconds), payload            (little-endian)
//
// A record the caller allows retries for is kept until the server echoes
// its seq: sent again every resend cycle while unacknowledged, copied into
// the report cache ("kovrareport.dat", through the cache manager) once its
// retries are used up, and sent from there in later cache cycles until an
// acknowledgement erases it.
//
// Where the server is comes from the deployment record
// (engine/services/deployment.h); without one the sender answers -4 and
// keeps nothing.
//
// Only a datagram from the current destination's address and port of at
// least 12 bytes counts as an acknowledgement, so nobody else can erase
// what waits. Ages of pending records are measured on the steady clock; the
// wall clock only stamps ts and the cache's sent_ts, and a cached item
// stamped in the future (the clock was set back) counts as just sent.
//
// Everything runs on the engine thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/commons/net/ip.h"
#include "engine/commons/sigslot.h"

namespace kovra {
namespace commons {
class dns_parser;
class port_allocator;
class timer_event;
class udp_server;
class unpacker;
}  // namespace commons

namespace rtc {

class RtcContext;

// The priority a record is sent with; the cache cycle drops cached records
// above kReportLevelNormal.
enum ReportLevel : int {
  kReportLevelSession = 0,
  kReportLevelApplication = 10,
  kReportLevelNormal = 20,
};

class ReportService : public sigslot::has_slots<> {
 public:
  struct ReportRetryItem {
    int32_t retries = 0;
    bool acked = false;
    // Wall-clock ms of the first transmission (the cache's sent_ts).
    int64_t sendTime = 0;
    // Steady-clock ms of the first transmission (the ages).
    uint64_t sendSteady = 0;
    int32_t level = 0;
    std::string payload;
  };

  static constexpr size_t kHeaderLength = 12;
  static constexpr size_t kMaxPayload = 65535 - kHeaderLength;
  static constexpr uint32_t kIpUdpOverhead = 28;
  static constexpr size_t kMaxPending = 400;
  static constexpr size_t kMaxCachedItems = 99999;
  static constexpr uint64_t kResendIntervalMs = 5000;
  static constexpr uint64_t kCacheIntervalMs = 10000;
  static constexpr uint64_t kDnsRetryMs = 15000;
  static constexpr uint64_t kResendAfterMs = 4000;       // resent when older than this
  static constexpr uint64_t kCacheAfterMs = 3600000;     // cached at this age
  static constexpr uint64_t kPendingLifetimeMs = 70001;  // leaves the pending map
  static constexpr uint64_t kAckRateAgeMs = 10001;
  static constexpr uint64_t kCacheMaxAgeMs = 604800000;  // 7 days
  static constexpr int kCacheMaxLevel = 20;
  static constexpr int kCacheSendsPerCycle = 10;
  static constexpr uint64_t kFlushMinIntervalMs = 10001;
  static constexpr uint64_t kCacheKeySeed = 17;

  explicit ReportService(RtcContext& context);
  ~ReportService();
  ReportService(const ReportService&) = delete;
  ReportService& operator=(const ReportService&) = delete;

  // Sends one record. -2 for null data, length 0 or a payload that a
  // datagram cannot hold (over 65,523 bytes); -4 when no server is
  // configured or the destination does not fit the network's address
  // family; -13 when no socket could be bound; else what the socket's send
  // returned. A record kept for retries stays kept whatever the send gave.
  int sendReport(const void* data, uint64_t length, int level, int retries);

  // The next bind takes its local port from the allocator / sends through
  // the SOCKS5 UDP relay (a copy of the address is kept; null: direct).
  void setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator);
  void setProxyServer(const commons::ip::sockaddr_t* relay);

  void printStats();

  // The timers' work, public so that tests run them after moving the clocks.
  void onTimer();             // resend cycle
  void onCacheReportTimer();  // cache cycle
  void sendReportCache();
  void onDnsParseTimer();
  void onParsedDns(int code, const std::vector<std::string>& addresses);
  void onNetworkChanged(bool ipv6Changed, int oldType, int newType);

  // Key of a payload in the report cache: CityHash64WithSeed(payload, 17)
  // taken as signed.
  static int64_t cacheKey(const std::string& payload);
  // The destination fitted to the network (NAT64 both ways); empty when it
  // cannot be used on it.
  static commons::ip::sockaddr_t fitDestination(const commons::ip::sockaddr_t& destination,
                                                bool ipv6Only,
                                                const std::vector<uint8_t>* prefix);

  int32_t maxDnsParseTime() const { return maxDnsParseTime_; }
  uint32_t txBytes() const { return txBytes_; }
  int32_t ackRate() const { return ackRate_; }
  uint32_t sequence() const { return seq_; }
  size_t pendingCount() const { return pending_.size(); }
  size_t inFlightCount() const { return inFlight_.size(); }
  // The pending record of seq, or null.
  const ReportRetryItem* pendingItem(uint32_t seq) const {
    auto it = pending_.find(seq);
    return it != pending_.end() ? &it->second : nullptr;
  }
  // Whether the pending record of seq was acknowledged (false when none).
  bool isAcked(uint32_t seq) const {
    auto it = pending_.find(seq);
    return it != pending_.end() && it->second.acked;
  }
  uint32_t flushChangeCount() const { return changeCount_; }
  const commons::ip::sockaddr_t& destination() const { return destination_; }
  const std::vector<std::string>& endpoints() const { return endpoints_; }
  bool hasResendTimer() const { return static_cast<bool>(resendTimer_); }
  bool hasDnsTimer() const { return static_cast<bool>(dnsTimer_); }
  // Where the socket is bound (empty while unbound).
  commons::ip::sockaddr_t localAddress() const;

 private:
  void startDnsCycle();
  void startDnsLookup();
  int frameAndSend(const std::string& payload, uint8_t version, uint8_t needAck, uint32_t seq);
  int do_sendReport(const std::string& datagram);
  void resendReports();
  void cacheItem(const ReportRetryItem& item);
  void flushCache();
  void onPacket(const commons::ip::sockaddr_t& from, commons::unpacker& frame);
  int networkType() const;

  RtcContext& context_;
  std::unique_ptr<commons::udp_server> socket_;
  std::vector<std::string> endpoints_;
  std::string reportHost_;
  uint16_t port_ = 8000;
  commons::ip::sockaddr_t destination_;
  std::unique_ptr<commons::ip::sockaddr_t> relay_;
  uint32_t seq_ = 0;
  std::unordered_map<uint32_t, ReportRetryItem> pending_;
  std::map<int32_t, int64_t> inFlight_;
  uint32_t changeCount_ = 0;
  bool flushed_ = false;
  uint64_t lastFlushMs_ = 0;  // steady clock
  std::unique_ptr<commons::timer_event> resendTimer_;
  std::unique_ptr<commons::timer_event> cacheTimer_;
  std::unique_ptr<commons::timer_event> dnsTimer_;
  std::unique_ptr<commons::dns_parser> dnsHandle_;
  uint64_t dnsStartMs_ = 0;
  int32_t maxDnsParseTime_ = -1;
  uint32_t txBytes_ = 0;
  int32_t ackRate_ = 0;
};

}  // namespace rtc
}  // namespace kovra
