/*
 * Takes report payloads from callers, frames them into datagrams and keeps those that want an
 * acknowledgement in a pending map. One sequence counter numbers both fresh records and cached
 * ones, so a single incoming seq is looked up in the pending map and in the in-flight map. Two
 * repeating timers drive the rest: one resends pending records or moves them to the cache, the
 * other sends cached records. A third repeats the DNS lookup until it succeeds and replaces the
 * destination. The socket is bound lazily by the first send, and closing it is how settings
 * changes take effect.
 */
#include "engine/report/sender/report_service.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "engine/commons/city_hash.h"
#include "engine/commons/clock.h"
#include "engine/commons/net/dns_parser_manager.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/packet.h"
#include "engine/commons/platform/socket_headers.h"
#include "engine/commons/net/udp_server.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/services/address_text.h"
#include "engine/services/cache/cache_manager.h"
#include "engine/services/cache_items_types.h"
#include "engine/services/deployment.h"

namespace kovra {
namespace rtc {

namespace {

using commons::ip::sockaddr_t;

constexpr int kNetwork2G = commons::network::NETWORK_MOBILE_2G;

// Compares family, port and address bytes only. An empty destination has neither IP family, so it
// matches no sender.
bool isReportServer(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.family() != b.family() || a.port() != b.port()) return false;
  if (a.is_ipv4()) return a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr;
  if (a.is_ipv6()) return std::memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, 16) == 0;
  return false;
}

// Low byte first whatever the host's byte order: 112 (0x0070) is written as 70 00.
void putReportU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void putReportU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

// Picks one configured address at random as the first destination. If a host name is configured
// too, the lookup started at the end replaces that choice once it succeeds.
ReportService::ReportService(RtcContext& context)
    : context_(context), socket_(new commons::udp_server(context.eventLoop, nullptr)) {
  const Deployment values = deployment();
  endpoints_ = values.reportAddresses;
  reportHost_ = values.reportHost;
  port_ = values.reportPort;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  if (!endpoints_.empty()) {
    const size_t index = static_cast<size_t>(std::rand()) % endpoints_.size();
    destination_ = addressFromText(endpoints_[index], port_);
  }
  commons::log(commons::LOG_INFO, "[rs] report random server ip: %s",
               commons::ip::to_string(destination_).c_str());
  if (NetworkMonitor* monitor = context_.networkMonitor())
    monitor->networkChanged.connect(this, &ReportService::onNetworkChanged);
  startDnsCycle();
}

ReportService::~ReportService() {
  printStats();
  // The lookup first: its answer must not arrive into a half-destroyed sender.
  dnsHandle_.reset();
  dnsTimer_.reset();
  resendTimer_.reset();
  cacheTimer_.reset();
  // The socket holds a raw pointer to the address owned by relay_. Members are destroyed in
  // reverse order of declaration, so relay_ would go before socket_ if the socket were not
  // released here.
  socket_.reset();
  disconnect_all();
}

int ReportService::networkType() const {
  NetworkMonitor* monitor = context_.networkMonitor();
  return monitor != nullptr ? monitor->networkType() : commons::network::NETWORK_UNKNOWN;
}

// The key depends on the payload alone, so caching the same bytes twice overwrites one entry
// instead of adding a second.
int64_t ReportService::cacheKey(const std::string& payload) {
  return static_cast<int64_t>(
      commons::CityHash64WithSeed(payload.data(), payload.size(), kCacheKeySeed));
}

int ReportService::sendReport(const void* data, uint64_t length, int level, int retries) {
  if (data == nullptr || length == 0) return -2;
  // The u16 length field would wrap: refused whole, nothing kept.
  if (length > kMaxPayload) {
    commons::log(commons::LOG_WARN, "[rs] report of %llu bytes does not fit a datagram",
                 static_cast<unsigned long long>(length));
    return -2;
  }
  // No server configured: nothing can ever be delivered, so nothing is kept.
  if (endpoints_.empty() && reportHost_.empty()) return -4;

  std::string payload(static_cast<const char*>(data), static_cast<size_t>(length));
  uint8_t needAck = 0;
  uint32_t seq = 0;
  // A record is kept only when retries are asked for, the network is not 2G and the pending map
  // has room. Otherwise it is still sent once, with needAck 0 and seq 0; kept records are numbered
  // from 1. A negative retries value also counts as asking: the record is kept, but it goes to the
  // cache instead of being sent again.
  if (retries != 0 && networkType() != kNetwork2G) {
    if (pending_.size() >= kMaxPending) {
      commons::log(commons::LOG_WARN, "[rs] too many report items: %u",
                   static_cast<unsigned>(pending_.size()));
    } else {
      needAck = 1;
      seq = ++seq_;
      ReportRetryItem& item = pending_[seq];
      item.retries = retries;
      item.acked = false;
      item.sendTime = static_cast<int64_t>(commons::wall_clock_ms());
      item.sendSteady = commons::steady_ms();
      item.level = level;
      item.payload = payload;
    }
  }
  const int result = frameAndSend(payload, 2, needAck, seq);

  // The resend timer exists only while there is something to watch; resendReports drops it again
  // when the map is empty.
  if (!pending_.empty() && !resendTimer_) {
    resendTimer_ = context_.eventLoop.create_timer([this] { onTimer(); }, kResendIntervalMs, true);
  }
  // The first accepted report also starts the cache cycle. Cached records are sent at once, after
  // the new one, rather than waiting for the first tick.
  if (!cacheTimer_) {
    sendReportCache();
    cacheTimer_ =
        context_.eventLoop.create_timer([this] { onCacheReportTimer(); }, kCacheIntervalMs, true);
  }
  return result;
}

int ReportService::frameAndSend(const std::string& payload, uint8_t version, uint8_t needAck,
                                uint32_t seq) {
  std::string datagram;
  datagram.reserve(kHeaderLength + payload.size());
  // The length covers header and payload: 100 payload bytes give 112. sendReport's limit of 65523
  // makes the largest total 65535, which just fits 16 bits.
  putReportU16(datagram, static_cast<uint16_t>(kHeaderLength + payload.size()));
  datagram.push_back(static_cast<char>(version));
  datagram.push_back(static_cast<char>(needAck));
  putReportU32(datagram, seq);
  putReportU32(datagram, static_cast<uint32_t>(commons::wall_clock_ms() / 1000));
  datagram += payload;
  return do_sendReport(datagram);
}

sockaddr_t ReportService::fitDestination(const sockaddr_t& destination, bool ipv6Only,
                                         const std::vector<uint8_t>* prefix) {
  return fitAddressToNetwork(destination, ipv6Only, prefix);
}

// Binds on demand and fits the destination to the network's address family only at that moment, so
// whatever changes the family must close the socket first. A failure here leaves the socket
// unbound, and the next send tries again.
int ReportService::do_sendReport(const std::string& datagram) {
  if (!socket_->is_bound()) {
    NetworkMonitor* monitor = context_.networkMonitor();
    const bool ipv6Only = monitor != nullptr && monitor->current().ipv6_only();
    const sockaddr_t fitted =
        fitDestination(destination_, ipv6Only, commons::network::getIpv6Prefix());
    if (fitted.empty()) return -4;
    destination_ = fitted;
    auto handler = [this](commons::udp_server*, const sockaddr_t& from, commons::unpacker& frame,
                          uint16_t, uint16_t) { onPacket(from, frame); };
    if (!socket_->bind(handler, ipv6Only ? AF_INET6 : AF_INET, "", 0, 1)) {
      commons::log(commons::LOG_ERROR, "[rs] cannot bind to socket, err=%d", errno);
      return -13;
    }
  }
  if (destination_.empty()) return -4;
  const int result = socket_->send_buffer(destination_, datagram.data(), datagram.size());
  // Counted whatever the send returned, with 28 bytes added per datagram for IP and UDP headers.
  txBytes_ += static_cast<uint32_t>(datagram.size()) + kIpUdpOverhead;
  return result;
}

void ReportService::onPacket(const sockaddr_t& from, commons::unpacker& frame) {
  // Only the server we send to acknowledges, with a whole header.
  if (!isReportServer(from, destination_)) {
    commons::log(commons::LOG_WARN, "[rs] datagram from %s is not from the report server",
                 commons::ip::to_string(from).c_str());
    return;
  }
  if (frame.length() < kHeaderLength) {
    commons::log(commons::LOG_WARN, "[rs] short acknowledgement of %u bytes",
                 static_cast<unsigned>(frame.length()));
    return;
  }
  // Skips the two length bytes; the two pops after it must stay, since they move the position to
  // seq at offset 4.
  frame.set_position(2);
  frame.pop_uint8();  // version
  frame.pop_uint8();  // needAck
  const uint32_t seq = frame.pop_uint32();
  auto pending = pending_.find(seq);
  // Only marked, not erased: the record stays until its lifetime ends so that resendReports can
  // count it in the acknowledgement rate.
  if (pending != pending_.end()) pending->second.acked = true;
  auto inFlight = inFlight_.find(static_cast<int32_t>(seq));
  if (inFlight != inFlight_.end()) {
    // Several sequence numbers can point at the same cache key when an item was sent in more than
    // one cycle. Any of them removes the item, and a later one finds nothing left to erase by that
    // key.
    context_.cacheManager.reportCache().reportCacheList.erase(inFlight->second);
    inFlight_.erase(inFlight);
    flushCache();
  }
}

void ReportService::onTimer() { resendReports(); }

// Works in two passes: the first resends or caches unacknowledged records, the second drops old
// ones and recomputes the rate. With ticks every 5000 ms, a record sent 3000 ms before a tick is
// left alone then and resent at the next, at age 8000.
void ReportService::resendReports() {
  const uint64_t now = commons::steady_ms();
  for (auto& entry : pending_) {
    ReportRetryItem& item = entry.second;
    if (item.acked) continue;
    const uint64_t age = now - item.sendSteady;
    if (item.retries <= 0 || age >= kCacheAfterMs) {
      cacheItem(item);
    } else if (age > kResendAfterMs) {
      frameAndSend(item.payload, 0, 1, entry.first);
      --item.retries;
    }
  }
  if (pending_.empty()) {
    // This destroys the timer whose callback is running, so the function returns straight after
    // it.
    resendTimer_.reset();
    return;
  }
  uint32_t counted = 0;
  uint32_t acked = 0;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const uint64_t age = now - it->second.sendSteady;
    if (age >= kPendingLifetimeMs) {
      it = pending_.erase(it);
      continue;
    }
    if (age >= kAckRateAgeMs) {
      ++counted;
      if (it->second.acked) ++acked;
    }
    ++it;
  }
  // Integer percentage over records aged 10001 to 70000 ms: 1 acknowledged of 3 gives 33. With
  // none in that range it is 0, which also avoids dividing by zero.
  ackRate_ = counted != 0 ? static_cast<int32_t>(acked * 100 / counted) : 0;
}

void ReportService::cacheItem(const ReportRetryItem& item) {
  auto& list = context_.cacheManager.reportCache().reportCacheList;
  if (list.size() > kMaxCachedItems) {
    commons::log(commons::LOG_WARN, "[rs] cached report too many, cached list size %d",
                 static_cast<int>(list.size()));
    return;
  }
  cache::ReportCacheItem cached;
  cached.sent_ts = item.sendTime;
  cached.payload = item.payload;
  cached.level = item.level;
  list[cacheKey(item.payload)] = std::move(cached);
  flushCache();
}

// Called after each cache insertion or acknowledged removal, but writes only at change 20, at
// multiples of 300, or when the list has become empty. The minimum interval can still suppress a
// write, and the change count has moved on by then.
void ReportService::flushCache() {
  ++changeCount_;
  const bool empty = context_.cacheManager.reportCache().reportCacheList.empty();
  if (changeCount_ != 20 && changeCount_ % 300 != 0 && !empty) return;
  const uint64_t now = commons::steady_ms();
  // flushed_ lets the first write through even if the steady clock still reads less than the
  // interval.
  if (flushed_ && now - lastFlushMs_ < kFlushMinIntervalMs) return;
  commons::log(commons::LOG_INFO, "[rs] flush cache flush to file, change count: %d",
               static_cast<int>(changeCount_));
  context_.cacheManager.flushReportCache();
  flushed_ = true;
  lastFlushMs_ = now;
}

void ReportService::sendReportCache() {
  if (networkType() == kNetwork2G) return;
  auto& list = context_.cacheManager.reportCache().reportCacheList;
  commons::log(commons::LOG_INFO, "[rs] start to send cached report, items count: %d",
               static_cast<int>(list.size()));
  if (seq_ >= 110) {
    for (auto it = inFlight_.begin(); it != inFlight_.end();) {
      // Forgets sends that more than 110 newer sequence numbers have followed: at seq_ 200, entry
      // 89 goes and entry 90 stays. Only the link to the key is lost; the item remains cached and
      // can be sent under a new number.
      if (seq_ - static_cast<uint32_t>(it->first) > 110) {
        it = inFlight_.erase(it);
      } else {
        ++it;
      }
    }
  }
  const int64_t now = static_cast<int64_t>(commons::wall_clock_ms());
  int sent = 0;
  // Starts from the beginning of the list each cycle. Dropped items do not count towards the limit
  // of ten sends, and a sent item stays in the list until it is acknowledged.
  for (auto it = list.begin(); it != list.end() && sent < kCacheSendsPerCycle;) {
    const cache::ReportCacheItem& item = it->second;
    // Stamped in the future: the clock was set back since; taken as new.
    const int64_t age = now > item.sent_ts ? now - item.sent_ts : 0;
    if (item.payload.empty() || age > static_cast<int64_t>(kCacheMaxAgeMs) ||
        item.level > kCacheMaxLevel) {
      it = list.erase(it);
      continue;
    }
    const uint32_t seq = ++seq_;
    frameAndSend(item.payload, 0, 1, seq);
    inFlight_[static_cast<int32_t>(seq)] = it->first;
    ++sent;
    ++it;
  }
}

void ReportService::onCacheReportTimer() {
  sendReportCache();
  if (inFlight_.empty()) commons::log(commons::LOG_INFO, "[rs] cache report empty!");
}

void ReportService::startDnsCycle() {
  if (reportHost_.empty()) return;
  // Set once per cycle and not by retries, so the measured time includes failed attempts: a
  // failure followed by an answer 200 ms after the 15000 ms retry gives about 15200.
  dnsStartMs_ = commons::steady_ms();
  startDnsLookup();
  if (!dnsTimer_) {
    dnsTimer_ = context_.eventLoop.create_timer([this] { onDnsParseTimer(); }, kDnsRetryMs, true);
  }
}

void ReportService::startDnsLookup() {
  // Drops the previous lookup before the new query is issued; reset with the new handle alone
  // would release the old one only afterwards.
  dnsHandle_.reset();
  dnsHandle_.reset(context_.queryDns(
      this, reportHost_,
      [this](int code, const std::vector<std::string>& addresses) { onParsedDns(code, addresses); },
      true));
}

void ReportService::onDnsParseTimer() { startDnsLookup(); }

void ReportService::onParsedDns(int code, const std::vector<std::string>& addresses) {
  commons::log(commons::LOG_INFO, "[rs] dns parse result code: %d, servers size: %d", code,
               static_cast<int>(addresses.size()));
  if (code != 0) return;
  // Resolved addresses go in front of the existing ones, so front() is the first resolved address.
  // If the answer is successful but empty, the first existing entry is used.
  endpoints_.insert(endpoints_.begin(), addresses.begin(), addresses.end());
  if (!endpoints_.empty()) destination_ = addressFromText(endpoints_.front(), port_);
  dnsTimer_.reset();
  const int64_t elapsed = static_cast<int64_t>(commons::steady_ms() - dnsStartMs_);
  if (elapsed > maxDnsParseTime_) maxDnsParseTime_ = static_cast<int32_t>(elapsed);
}

void ReportService::onNetworkChanged(bool ipv6Changed, int, int) {
  // The next send binds again with the other family.
  if (ipv6Changed) socket_->close();
  startDnsCycle();
}

void ReportService::setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator) {
  if (socket_->is_bound()) socket_->close();
  socket_->set_port_allocator(allocator);
}

void ReportService::setProxyServer(const sockaddr_t* relay) {
  if (socket_->is_bound()) socket_->close();
  // The socket borrows this copy, so relay_address must be set again whenever relay_ is replaced.
  relay_.reset(relay != nullptr ? new sockaddr_t(*relay) : nullptr);
  socket_->relay_address = relay_.get();
}

// TX is the last sequence number, so it leaves out sends without needAck and resends of pending
// records. N/A is the size of the pending map, acknowledged records included.
void ReportService::printStats() {
  commons::log(commons::LOG_INFO, "[rs] report stats: TX %d N/A %d", static_cast<int>(seq_),
               static_cast<int>(pending_.size()));
}

sockaddr_t ReportService::localAddress() const {
  return socket_->is_bound() ? socket_->local_address() : sockaddr_t();
}

}  // namespace rtc
}  // namespace kovra
