// The engine's picture of the host network: the current snapshot, changes of
// the network type and of the IPv6-only state, and the NAT64 prefix of an
// IPv6-only network. The engine context makes it when the engine service
// starts. It starts the platform's change monitor, whose callback runs on the
// monitor's own thread and only hands the snapshot to the engine object,
// which posts it to the engine thread; everything else here runs on the
// engine thread.
//
// It also keeps which addresses the system monitor may ping
// ("rtc.ping.gateway", "rtc.ping.public"): both off by default, so that no
// echo request leaves the host unless the user asks for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/net/network_info.h"
#include "engine/commons/sigslot.h"
#include "engine/rtc/core/rtc_parameters.h"

namespace kovra {
namespace commons {
class dns_parser;
class event_engine;
class timer_event;

namespace network {
class NetworkMonitorIos;

// The NAT64 prefix (the first 12 bytes of an address synthesised by the
// network's DNS64, RFC 6052) of the live network monitor; null when no
// monitor runs or it knows no prefix. For the clients that connect to IPv4
// servers from an IPv6-only network. Engine thread only.
const std::vector<uint8_t>* getIpv6Prefix();
}  // namespace network
}  // namespace commons

namespace rtc {

class RtcContext;

class NetworkMonitor final : public IRtcParameter {
 public:
  // The name whose AAAA answer reveals the NAT64 prefix is the built-in
  // control-server host name, and like it there is none by default: no
  // lookup leaves the machine unless one is configured (for example
  // "ipv4only.arpa", RFC 7050). Process-wide; set before the service starts.
  static void setDns64DiscoveryHost(const std::string& host);
  static std::string dns64DiscoveryHost();
  // A failed prefix lookup is repeated after this delay, doubled after each
  // further failure up to the maximum.
  static constexpr uint32_t kDns64FirstRetryMs = 1000;
  static constexpr uint32_t kDns64MaxRetryMs = 30000;
  static constexpr size_t kIpv6PrefixLength = 12;

  // Ping settings: "" (off, the default), "auto" (the address the network
  // gives: its default gateway, or the public address the control server
  // saw) or an IPv4 address text. JSON true stands for "auto", false for "".
  static constexpr const char* kPingGatewayKey = "rtc.ping.gateway";
  static constexpr const char* kPingPublicKey = "rtc.ping.public";
  static constexpr const char* kPingAuto = "auto";

  // Default snapshot, no prefix; becomes the monitor getIpv6Prefix answers
  // for; starts the platform monitor; registers the ping settings.
  NetworkMonitor(RtcContext& context, commons::event_engine& loop);
  // Stops the platform monitor (no callback follows), cancels a pending
  // lookup or retry, disconnects both signals.
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // Reads a fresh snapshot from the platform and applies it.
  void updateNetworkInfo();
  // Platform monitor's thread: hands the snapshot to the engine object
  // (which posts it to the engine thread) and nothing else.
  void onAsyncNetworkChange(commons::network::network_info_t& info);
  // Applies a snapshot; fires networkChanged when the network type or the
  // IPv6-only state changed, and looks the NAT64 prefix up when the new
  // network is IPv6-only. Empties the prefix in any case. Returns whether the
  // IPv6-only state changed.
  bool onNetworkChange(commons::network::network_info_t&& info);

  // Starts a prefix lookup, replacing (and so cancelling) a pending one and
  // a waiting retry.
  void requestDns64Prefix();
  // Learns the prefix from the address when none is known yet.
  bool updateIpv6Prefix(const std::string& address);
  // Keeps the first 12 bytes of an IPv6 address text as the prefix; false
  // (and nothing kept) for a text that is not an IPv6 address.
  bool do_updateIpv6Prefix(const std::string& address);
  // Lookup completion: learns the prefix from the first IPv6 answer, else
  // schedules the next lookup (while the network is still IPv6-only).
  void onParsedDns(int error, const std::vector<std::string>& addresses);
  // The retry timer's check: starts the next lookup once the steady clock
  // has reached the retry time, else waits for the rest.
  void onDns64RetryTimer();
  // Passed to the platform monitor; nothing in the engine calls it.
  void updateOnActive(bool update);

  const commons::network::network_info_t& current() const { return current_; }
  int networkType() const { return current_.network_type; }
  const std::vector<uint8_t>& ipv6Prefix() const { return ipv6Prefix_; }

  // Prefix lookups started so far (tests and diagnostics).
  uint32_t dns64Lookups() const { return dns64Lookups_; }
  bool dns64LookupPending() const { return dnsQuery_ != nullptr; }
  // The delay of the waiting retry; 0 when none waits.
  uint32_t dns64RetryDelayMs() const;

  const std::string& pingGateway() const { return pingGateway_; }
  const std::string& pingPublic() const { return pingPublic_; }

  // The two ping settings.
  int onSetParameter(const std::string& key, const cJSON* value) override;
  int onGetParameter(const std::string& key, const char* argument, JsonWrapper& out) override;

  // (IPv6-only state changed, old network type, new network type)
  sigslot::signal<sigslot::thread::st, bool, int, int> networkChanged;
  // A NAT64 prefix has been learned (the link controller re-resolves).
  sigslot::signal<sigslot::thread::st> dns64PrefixLearned;

 private:
  // Starts the lookup now; one that cannot start is retried later like a
  // failed one.
  void startDns64Lookup();
  void scheduleDns64Retry(int error);
  void cancelDns64Retry();
  void resetDns64Backoff();

  RtcContext& context_;
  commons::event_engine& loop_;
  std::unique_ptr<commons::dns_parser> dnsQuery_;
  const void* dnsOwner_ = nullptr;
  commons::network::network_info_t current_;
  std::vector<uint8_t> ipv6Prefix_;
  std::unique_ptr<commons::network::NetworkMonitorIos> platformMonitor_;

  std::unique_ptr<commons::timer_event> retryTimer_;
  // The delay the next failure waits, and when the waiting retry is due
  // (steady ms; 0 when none waits).
  uint32_t nextRetryMs_ = kDns64FirstRetryMs;
  uint32_t waitingRetryMs_ = 0;
  uint64_t retryAt_ = 0;
  uint32_t dns64Lookups_ = 0;
  bool answeredInline_ = false;

  std::string pingGateway_;
  std::string pingPublic_;
  bool ownsPingGatewayKey_ = false;
  bool ownsPingPublicKey_ = false;
};

// Log name of a network type.
const char* networkTypeName(int type);

}  // namespace rtc
}  // namespace kovra
