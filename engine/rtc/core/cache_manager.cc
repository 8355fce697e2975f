#include "engine/rtc/core/cache_manager.h"

#include <utility>

#include "engine/rtc/core/rtc_context.h"

namespace kovra {
namespace rtc {

namespace {
std::string joinPath(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

void load(commons::cjson::JsonWrapper& document, const std::string& path) {
  if (!document.fromFile(path.c_str()) || !document.isObject()) document.setObjectType();
}
}  // namespace

CacheManager::CacheManager(RtcContext& context) : context_(context) {}

void CacheManager::initialize() {
  cacheFile_ = joinPath(context_.dataDir, kCacheFileName);
  reportCacheFile_ = joinPath(context_.dataDir, kReportCacheFileName);
  load(cache_, cacheFile_);
  load(reportCache_, reportCacheFile_);
}

commons::dns_parser* CacheManager::getDnsAddress(const void* owner, const std::string& host,
                                                 DnsCallback callback) {
  return context_.queryDns(owner, host, std::move(callback), false);
}

bool CacheManager::flush() {
  if (cacheFile_.empty()) return false;
  return cache_.toFile(cacheFile_.c_str());
}

}  // namespace rtc
}  // namespace kovra
