// The engine context's disk caches, reduced to what the engine core uses
// today: the two cache documents loaded from the data directory, and DNS
// lookups, which go to the resolver uncached until the per-network address
// cache is added.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/commons/json_wrapper.h"

namespace kovra {
namespace commons {
class dns_parser;
}  // namespace commons

namespace rtc {

class RtcContext;

class CacheManager {
 public:
  using DnsCallback = std::function<void(int error, const std::vector<std::string>& addresses)>;

  static constexpr const char kCacheFileName[] = "kovrasdk.dat";
  static constexpr const char kReportCacheFileName[] = "kovrareport.dat";

  explicit CacheManager(RtcContext& context);
  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  // Engine thread. Points both files into the context's data directory and
  // loads them; an unreadable file leaves an empty document.
  void initialize();
  bool initialized() const { return !cacheFile_.empty(); }
  // An uncached lookup through the context's resolver (see RtcContext::queryDns).
  commons::dns_parser* getDnsAddress(const void* owner, const std::string& host,
                                     DnsCallback callback);
  // Writes the cache file at once; false without a path or on a write error.
  bool flush();

  const std::string& cacheFile() const { return cacheFile_; }
  const std::string& reportCacheFile() const { return reportCacheFile_; }
  commons::cjson::JsonWrapper& cache() { return cache_; }
  commons::cjson::JsonWrapper& reportCache() { return reportCache_; }

 private:
  RtcContext& context_;
  std::string cacheFile_;
  std::string reportCacheFile_;
  commons::cjson::JsonWrapper cache_;
  commons::cjson::JsonWrapper reportCache_;
};

}  // namespace rtc
}  // namespace kovra
