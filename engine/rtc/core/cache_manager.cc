#include "engine/rtc/core/cache_manager.h"

#include <utility>

#include "engine/rtc/core/rtc_context.h"
#include "engine/services/cache_file.h"

namespace kovra {
namespace rtc {

namespace {
std::string joinPath(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}
}  // namespace

CacheManager::CacheManager(RtcContext& context)
    : context_(context),
      cache_(new cache::CacheDocument()),
      reportCache_(new cache::ReportCacheDocument()) {}

CacheManager::~CacheManager() = default;

void CacheManager::initialize() {
  cacheFile_ = joinPath(context_.dataDir, kCacheFileName);
  reportCacheFile_ = joinPath(context_.dataDir, kReportCacheFileName);
  // A failed read leaves the document empty.
  cache::readCacheFile(cacheFile_, *cache_);
  cache::readCacheFile(reportCacheFile_, *reportCache_);
}

commons::dns_parser* CacheManager::getDnsAddress(const void* owner, const std::string& host,
                                                 DnsCallback callback) {
  return context_.queryDns(owner, host, std::move(callback), false);
}

bool CacheManager::flush() {
  if (cacheFile_.empty()) return false;
  return cache::writeCacheFile(cacheFile_, *cache_);
}

bool CacheManager::flushReportCache() {
  if (reportCacheFile_.empty()) return false;
  return cache::writeCacheFile(reportCacheFile_, *reportCache_);
}

}  // namespace rtc
}  // namespace kovra
