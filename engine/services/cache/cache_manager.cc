#include "engine/services/cache/cache_manager.h"

#include <cerrno>
#include <ctime>
#include <utility>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/system_util.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/services/cache_file.h"

namespace kovra {
namespace rtc {

namespace {
int64_t nowSeconds() { return static_cast<int64_t>(commons::wall_clock_ms() / 1000); }
int cacheElapsedSince(uint64_t start) { return static_cast<int>(commons::steady_ms() - start); }
}  // namespace

CacheManager::CacheManager(RtcContext& context)
    : context_(context),
      cache_(new cache::CacheDocument()),
      reportCache_(new cache::ReportCacheDocument()),
      localAddresses_([](int type) { return commons::network::local_addresses(type); }) {}

CacheManager::~CacheManager() {
  // After the engine thread has ended: nothing else touches the documents.
  if (!cacheFile_.empty()) save();
  if (!reportCacheFile_.empty()) flushReportCache();
}

std::string CacheManager::filePath(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  if (dir.back() == '/' || dir.back() == '\\') return dir + name;
  return dir + "/" + name;
}

bool CacheManager::initialize() {
  cacheFile_ = filePath(context_.dataDir, kCacheFileName);
  if (!load()) *cache_ = cache::CacheDocument();
  reportCacheFile_ = filePath(context_.dataDir, kReportCacheFileName);
  if (!loadReport()) *reportCache_ = cache::ReportCacheDocument();
  return true;
}

bool CacheManager::load() {
  const uint64_t start = commons::steady_ms();
  errno = 0;
  const bool ok = cache::readCacheFile(cacheFile_, *cache_);
  const int error = errno;
  if (ok) {
    commons::log(commons::LOG_INFO, "CacheManager: load cache from storage elapsed %d",
                 cacheElapsedSince(start));
  } else {
    commons::log(commons::LOG_WARN,
                 "CacheManager: load cache from storage error, err=%d elapsed %d", error,
                 cacheElapsedSince(start));
  }
  return ok;
}

bool CacheManager::loadReport() {
  const uint64_t start = commons::steady_ms();
  errno = 0;
  const bool ok = cache::readCacheFile(reportCacheFile_, *reportCache_);
  const int error = errno;
  if (ok) {
    commons::log(commons::LOG_INFO, "CacheManager: load report cache from storage elapsed %d",
                 cacheElapsedSince(start));
  } else {
    commons::log(commons::LOG_ERROR,
                 "CacheManager: load report cache from storage error, err=%d elapsed %d", error,
                 cacheElapsedSince(start));
  }
  return ok;
}

bool CacheManager::save() {
  const uint64_t start = commons::steady_ms();
  const bool ok = !cacheFile_.empty() && cache::writeCacheFile(cacheFile_, *cache_);
  commons::log(commons::LOG_INFO, "CacheManager: save cache to storage elapsed %d",
               cacheElapsedSince(start));
  return ok;
}

bool CacheManager::flushReportCache() {
  reportCache_->__isset.reportCacheList = true;
  const uint64_t start = commons::steady_ms();
  const bool ok =
      !reportCacheFile_.empty() && cache::writeCacheFile(reportCacheFile_, *reportCache_);
  commons::log(commons::LOG_INFO, "CacheManager: save report cache to storage elapsed %d",
               cacheElapsedSince(start));
  return ok;
}

std::string CacheManager::getCurrentNetworkCacheKey() {
  NetworkMonitor* monitor = context_.networkMonitor();
  const int type = monitor != nullptr ? monitor->networkType() : -1;
  switch (type) {
    case commons::network::NETWORK_LAN:
    case commons::network::NETWORK_MOBILE_2G:
    case commons::network::NETWORK_MOBILE_3G:
    case commons::network::NETWORK_MOBILE_4G: {
      const std::vector<std::string> addresses = localAddresses_(type);
      return addresses.empty() ? std::string() : addresses.front();
    }
    case commons::network::NETWORK_WIFI:
      return monitor->current().bssid;
    default:
      commons::log(commons::LOG_WARN, "cannot get network cache key");
      return std::string();
  }
}

bool CacheManager::admitAddress(const std::string& address) {
  if (address.empty()) return false;
  if (address != "0.0.0.0") {
    size_t dots = 0;
    bool plain = true;
    for (char c : address) {
      if (c == '.') {
        ++dots;
      } else if (c < '0' || c > '9') {
        plain = false;
        break;
      }
    }
    if (plain && dots == 3) return true;
  }
  return address.find(':') != std::string::npos;
}

bool CacheManager::getCachedAddressList(const std::string& key, const std::string& host,
                                        std::vector<std::string>& addresses) {
  if (key.empty()) return false;
  auto network = cache_->dnsList2.find(key);
  if (network == cache_->dnsList2.end()) return false;
  auto entry = network->second.find(host);
  if (entry == network->second.end()) return false;
  // Fresh through the second it expires in.
  if (entry->second.expired != 0 && entry->second.expired < nowSeconds()) return false;
  for (const std::string& address : entry->second.ipList) {
    if (!admitAddress(address)) continue;
    if (commons::log_enabled(commons::LOG_DEBUG)) {
      commons::log(commons::LOG_DEBUG, "[cm] load key '%s' dns '%s' ip '%s'", key.c_str(),
                   host.c_str(), address.c_str());
    }
    addresses.push_back(address);
  }
  return !addresses.empty();
}

commons::dns_parser* CacheManager::getDnsAddress(const void* owner, const std::string& host,
                                                 DnsCallback callback) {
  const std::string key = getCurrentNetworkCacheKey();
  std::vector<std::string> cached;
  if (getCachedAddressList(key, host, cached)) {
    if (callback) callback(0, cached);
    return nullptr;
  }
  auto onAnswer = [this, key, host, callback = std::move(callback)](
                      int code, const std::vector<std::string>& addresses) {
    if (callback) callback(code, addresses);
    storeAnswer(key, host, code, addresses);
  };
  return context_.queryDns(owner, host, std::move(onAnswer), false);
}

void CacheManager::storeAnswer(const std::string& key, const std::string& host, int code,
                               const std::vector<std::string>& addresses) {
  (void)code;  // an answer with addresses is stored whatever its code
  if (key.empty()) return;
  if (addresses.empty()) {
    auto network = cache_->dnsList2.find(key);
    if (network != cache_->dnsList2.end()) network->second.erase(host);
    return;
  }
  cache_->__isset.dnsList2 = true;
  cache::DnsItem2& entry = cache_->dnsList2[key][host];
  entry.ipList.clear();
  for (const std::string& address : addresses) {
    if (!admitAddress(address)) continue;
    if (commons::log_enabled(commons::LOG_DEBUG)) {
      commons::log(commons::LOG_DEBUG, "[cm] save key '%s' dns '%s' ip '%s'", key.c_str(),
                   host.c_str(), address.c_str());
    }
    entry.ipList.push_back(address);
  }
  entry.expired = nowSeconds() + kDnsEntryLifetimeS;
}

const std::string& CacheManager::getInstallId() {
  if (cache_->installId.empty()) {
    cache_->__set_installId(commons::uuid());
    flush();
  }
  return cache_->installId;
}

}  // namespace rtc
}  // namespace kovra
