/*
 * Tracks the current network and, while it is IPv6-only, learns the NAT64 prefix through which
 * IPv4 hosts can be reached. Platform snapshots are classified, handed to the engine and compared
 * with the last one in onNetworkChange, which emits the change and starts a DNS lookup when
 * needed. The answer either yields a prefix or schedules another lookup with a growing delay.
 * Lookup, timer and prefix all belong to the current network, so a change of network cancels the
 * waiting retry and starts the delays afresh. The class also stores two ping settings as engine
 * parameters.
 */
#include "engine/rtc/monitors/network_monitor.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "engine/commons/clock.h"
#include "engine/commons/net/dns_parser_manager.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/log.h"
#include "engine/commons/net/network_link_kind.h"
#include "engine/commons/net/network_monitor_ios.h"
#include "engine/commons/platform/socket_headers.h"
#include "engine/rtc/core/rtc_context.h"

namespace kovra {
namespace commons {
namespace network {

// The prefix of the live monitor; engine thread only.
const std::vector<uint8_t>* s_ipv6Prefix = nullptr;

const std::vector<uint8_t>* getIpv6Prefix() {
  // An empty prefix is reported as null too, so a caller needs just one test to learn that no
  // prefix is known.
  if (s_ipv6Prefix == nullptr || s_ipv6Prefix->empty()) return nullptr;
  return s_ipv6Prefix;
}

}  // namespace network
}  // namespace commons

namespace rtc {

namespace {

using commons::network::network_info_t;

// The platform reports every connected network as Wi-Fi; the primary link
// tells a wired LAN apart.
void classifyPlatformSnapshot(network_info_t& info) {
  // The last argument is true only when the snapshot carries both an SSID and a BSSID; one of them
  // alone does not count.
  info.network_type = commons::network::classify_network_type(
      info.network_type, commons::network::primary_link_kind(),
      !info.ssid.empty() && !info.bssid.empty());
}

// "" and "auto" as they are; an IPv4 address text as it is; true and false
// as "auto" and "". False for anything else.
bool parsePingSetting(const cJSON* value, std::string& out) {
  if (cJSON_IsBool(value)) {
    // The setting is kept as text, so a boolean does not read back as one: true comes back as
    // "auto".
    out = cJSON_IsTrue(value) ? NetworkMonitor::kPingAuto : "";
    return true;
  }
  if (!cJSON_IsString(value) || value->valuestring == nullptr) return false;
  const std::string text = value->valuestring;
  struct in_addr parsed;
  if (text.empty() || text == NetworkMonitor::kPingAuto ||
      (commons::ip::is_ipv4(text) && inet_pton(AF_INET, text.c_str(), &parsed) == 1)) {
    out = text;
    return true;
  }
  return false;
}

}  // namespace

const char* networkTypeName(int type) {
  switch (type) {
    case 0: return "DISCONNECTED";
    case 1: return "LAN";
    case 2: return "WIFI";
    case 3: return "2G";
    case 4: return "3G";
    case 5: return "4G";
    default: return "NETWORK_UNKOWN";
  }
}

NetworkMonitor::NetworkMonitor(RtcContext& context, commons::event_engine& loop)
    : context_(context),
      loop_(loop),
      platformMonitor_(std::make_unique<commons::network::NetworkMonitorIos>()) {
  // Publishes the address of the member, not a copy, so every later change of the prefix is
  // visible through getIpv6Prefix at once. A monitor built later takes the pointer over.
  commons::network::s_ipv6Prefix = &ipv6Prefix_;
  // The callback arrives on the platform's thread, so it only classifies the snapshot and passes
  // it on; current_ and the DNS state are not touched here.
  const bool started = platformMonitor_->startMonitor([this](network_info_t& info) {
    classifyPlatformSnapshot(info);
    onAsyncNetworkChange(info);
  });
  if (!started) commons::log(commons::LOG_WARN, "network change monitor not started");
  // A second monitor of the same context (tests) leaves the first one's
  // registrations alone.
  ownsPingGatewayKey_ = context_.parameters.registerHandler(kPingGatewayKey, this);
  ownsPingPublicKey_ = context_.parameters.registerHandler(kPingPublicKey, this);
}

NetworkMonitor::~NetworkMonitor() {
  // Cleared only while it still points at this object, because a monitor built later may have put
  // its own prefix there.
  if (commons::network::s_ipv6Prefix == &ipv6Prefix_) commons::network::s_ipv6Prefix = nullptr;
  // The platform thread is gone once this returns, so it cannot reach a
  // half-destroyed monitor.
  platformMonitor_->stopMonitor();
  platformMonitor_.reset();
  // The lookup and timer callbacks capture this, so both are dropped before the rest of the object
  // goes.
  dnsQuery_.reset();
  retryTimer_.reset();
  if (ownsPingGatewayKey_) context_.parameters.unregisterHandler(kPingGatewayKey);
  if (ownsPingPublicKey_) context_.parameters.unregisterHandler(kPingPublicKey);
  networkChanged.disconnect_all();
  dns64PrefixLearned.disconnect_all();
}

void NetworkMonitor::updateNetworkInfo() {
  network_info_t info;
  const bool ok = platformMonitor_->getNetworkInfo(info);
  // Fills a missing IPv4 address from the local interfaces, looked up with the type the platform
  // reported, before classification may change it. Just the first address is considered, and only
  // if it is IPv4.
  if (info.local_ip4.empty()) {
    const auto addresses = commons::network::local_addresses(info.network_type);
    if (!addresses.empty() && commons::ip::is_ipv4(addresses.front()))
      info.local_ip4 = addresses.front();
  }
  classifyPlatformSnapshot(info);
  if (ok) onNetworkChange(std::move(info));
}

void NetworkMonitor::onAsyncNetworkChange(network_info_t& info) {
  // Copied because the snapshot belongs to the caller, and moving from it would empty the caller's
  // object.
  network_info_t copy = info;
  context_.engine.notifyNetworkChange(std::move(copy));
}

// The result tells only whether the network became or ceased to be IPv6-only. Going from Wi-Fi (2)
// to 4G (5) with IPv4 on both emits networkChanged with false, 2, 5 and returns false.
bool NetworkMonitor::onNetworkChange(network_info_t&& info) {
  ipv6Prefix_.clear();
  const int oldType = current_.network_type;
  // The old state has to be read before the move below overwrites current_.
  const bool wasIpv6Only = current_.ipv6_only();
  current_ = std::move(info);
  const bool isIpv6Only = current_.ipv6_only();
  const bool ipv6Changed = wasIpv6Only != isIpv6Only;
  if (!ipv6Changed && oldType == current_.network_type) return false;
  commons::log(commons::LOG_INFO,
               "network: '%s' -> '%s' ipv4/v6 '%s'/'%s' gw '%s'/'%s' subtype %d level %d "
               "ssid '%s' bssid '%s' rssi %d asu %d",
               networkTypeName(oldType), networkTypeName(current_.network_type),
               current_.local_ip4.c_str(), current_.local_ip6.c_str(),
               current_.gateway_ip4.c_str(), current_.gateway_ip6.c_str(),
               current_.network_subtype, current_.level, current_.ssid.c_str(),
               current_.bssid.c_str(), current_.rssi, current_.asu);
  // Another network: its resolver gets a fresh series of lookups.
  cancelDns64Retry();
  resetDns64Backoff();
  if (isIpv6Only) requestDns64Prefix();
  networkChanged.emit(ipv6Changed, oldType, current_.network_type);
  return ipv6Changed;
}

namespace {
std::mutex& dns64HostLock() {
  // A function-local static is built on first use, so the host can be set before any monitor
  // exists, even during static initialisation.
  static std::mutex lock;
  return lock;
}
std::string& dns64Host() {
  static std::string host;
  return host;
}
}  // namespace

void NetworkMonitor::setDns64DiscoveryHost(const std::string& host) {
  std::lock_guard<std::mutex> guard(dns64HostLock());
  dns64Host() = host;
}

std::string NetworkMonitor::dns64DiscoveryHost() {
  std::lock_guard<std::mutex> guard(dns64HostLock());
  // Returns a copy made under the lock, so the caller can use it while another thread sets a new
  // host.
  return dns64Host();
}

void NetworkMonitor::requestDns64Prefix() {
  // A retry still waiting is dropped so that it does not start a second lookup after this one. The
  // delay reached so far is kept.
  cancelDns64Retry();
  startDns64Lookup();
}

void NetworkMonitor::startDns64Lookup() {
  const std::string host = dns64DiscoveryHost();
  if (host.empty()) return;  // nothing configured to look up
  // The new lookup needs an owner key of its own: cancelling the pending
  // one (by replacing its handle) must leave the new one running.
  const void* owner = (dnsQuery_ && dnsOwner_ == this) ? static_cast<const void*>(&current_)
                                                        : static_cast<const void*>(this);
  // Must be cleared before queryDns, which may call back before it returns. In that case
  // onParsedDns has already dealt with the outcome, and a null handle must not schedule a second
  // retry.
  answeredInline_ = false;
  ++dns64Lookups_;
  std::unique_ptr<commons::dns_parser> query(context_.queryDns(
      owner, host,
      [this](int error, const std::vector<std::string>& addresses) {
        onParsedDns(error, addresses);
      },
      false));
  const bool started = query != nullptr;
  // The old handle is released only here, after the new lookup exists. With lookups that overlap,
  // the owner key alternates between this and the address of current_, so neighbours never share
  // one.
  dnsQuery_ = std::move(query);
  dnsOwner_ = started ? owner : nullptr;
  // No answer will come for a lookup that did not start (no name server,
  // resolver failure): treat it as failed so that it is tried again later.
  if (!started && !answeredInline_ && current_.ipv6_only()) scheduleDns64Retry(-1);
}

bool NetworkMonitor::updateIpv6Prefix(const std::string& address) {
  // The first prefix stays until the network changes; do_updateIpv6Prefix, used for DNS answers,
  // overwrites it.
  if (!ipv6Prefix_.empty()) return false;
  return do_updateIpv6Prefix(address);
}

bool NetworkMonitor::do_updateIpv6Prefix(const std::string& address) {
  // An IPv4 text contains no colon and is turned away before anything is logged or parsed.
  if (address.find(':') == std::string::npos) return false;
  commons::log(commons::LOG_INFO, "ipv6 from dns %s", address.c_str());
  // Only a real address gives a prefix; a text that does not parse would
  // leave bytes nobody can connect through.
  const std::string bare = commons::ip::normalize(address);
  struct in6_addr parsed;
  if (inet_pton(AF_INET6, bare.c_str(), &parsed) != 1) return false;
  // Of the 16 parsed bytes, in network order, only the leading kIpv6PrefixLength are kept.
  ipv6Prefix_.assign(parsed.s6_addr, parsed.s6_addr + kIpv6PrefixLength);
  return true;
}

void NetworkMonitor::onParsedDns(int error, const std::vector<std::string>& addresses) {
  answeredInline_ = true;
  dnsQuery_.reset();
  dnsOwner_ = nullptr;
  // The network may have gained IPv4 while the lookup was running; the answer is then of no use
  // and no retry is left behind.
  if (!current_.ipv6_only()) {
    cancelDns64Retry();
    resetDns64Backoff();
    return;
  }
  if (error == 0) {
    for (const auto& address : addresses) {
      // The first address that parses as IPv6 supplies the prefix, and the remaining ones are
      // ignored.
      if (do_updateIpv6Prefix(address) && !ipv6Prefix_.empty()) {
        resetDns64Backoff();
        dns64PrefixLearned.emit();
        return;
      }
    }
  }
  // Reached after an error and also after an answer without a usable IPv6 address; in the second
  // case the logged error is 0.
  scheduleDns64Retry(error);
}

void NetworkMonitor::scheduleDns64Retry(int error) {
  // The wait uses the current step and the next step is doubled up to the limit: from a first
  // delay d the waits are d, 2d, 4d and so on until kDns64MaxRetryMs.
  waitingRetryMs_ = nextRetryMs_;
  retryAt_ = commons::steady_ms() + waitingRetryMs_;
  nextRetryMs_ = std::min(nextRetryMs_ * 2, kDns64MaxRetryMs);
  commons::log(commons::LOG_INFO, "nat64 prefix not found (%d), next lookup in %u ms", error,
               waitingRetryMs_);
  // Created once, then rescheduled for every later retry.
  if (!retryTimer_) retryTimer_ = loop_.create_timer([this] { onDns64RetryTimer(); }, 0, false);
  retryTimer_->schedule(waitingRetryMs_);
}

void NetworkMonitor::onDns64RetryTimer() {
  // Zero marks that no retry is waiting, so a timer call that comes after a cancel does nothing.
  if (waitingRetryMs_ == 0) return;
  if (!current_.ipv6_only()) {
    cancelDns64Retry();
    return;
  }
  const uint64_t now = commons::steady_ms();
  if (now < retryAt_) {
    // The timer fired early, so it is armed for the rest: with retryAt_ at 5000 and now at 4990 it
    // waits another 10 ms.
    if (retryTimer_) retryTimer_->schedule(retryAt_ - now);
    return;
  }
  // Clears the waiting state but not nextRetryMs_, so if this lookup fails as well the following
  // wait is longer.
  cancelDns64Retry();
  startDns64Lookup();
}

void NetworkMonitor::cancelDns64Retry() {
  waitingRetryMs_ = 0;
  retryAt_ = 0;
  if (retryTimer_) retryTimer_->cancel();
}

// Called when the network changes, a prefix is found or an answer is no longer needed; the next
// failure then waits the first delay again.
void NetworkMonitor::resetDns64Backoff() { nextRetryMs_ = kDns64FirstRetryMs; }

// Zero means that no retry is waiting.
uint32_t NetworkMonitor::dns64RetryDelayMs() const { return waitingRetryMs_; }

void NetworkMonitor::updateOnActive(bool update) {
  platformMonitor_->setUpdateOnAppBecomingActive(update);
}

int NetworkMonitor::onSetParameter(const std::string& key, const cJSON* value) {
  std::string* setting = key == kPingGatewayKey  ? &pingGateway_
                         : key == kPingPublicKey ? &pingPublic_
                                                 : nullptr;
  if (setting == nullptr) return kParameterNotHandled;
  // Parsed into a temporary, so a rejected value leaves the earlier setting in force.
  std::string parsed;
  if (!parsePingSetting(value, parsed)) return kParameterInvalid;
  *setting = parsed;
  return 0;
}

int NetworkMonitor::onGetParameter(const std::string& key, const char*, JsonWrapper& out) {
  if (key == kPingGatewayKey) {
    out.setStringValue(pingGateway_.c_str());
    return 0;
  }
  if (key == kPingPublicKey) {
    out.setStringValue(pingPublic_.c_str());
    return 0;
  }
  return kParameterNotHandled;
}

}  // namespace rtc
}  // namespace kovra
