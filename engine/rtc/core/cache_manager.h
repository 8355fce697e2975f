// The engine context's disk caches, reduced to what the engine core uses
// today: the two cache documents of the data directory (a CacheDocument in
// "kovrasdk.dat", a ReportCacheDocument in "kovrareport.dat", read and
// written by engine/services/cache_file.h), and DNS lookups, which go to the
// resolver uncached until the per-network address cache is added.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kovra {
namespace commons {
class dns_parser;
}  // namespace commons

namespace rtc {

class RtcContext;
// The records (engine/services/cache_items_types.h) stay out of this header,
// which much of the engine includes through the engine context.
namespace cache {
class CacheDocument;
class ReportCacheDocument;
}  // namespace cache

class CacheManager {
 public:
  using DnsCallback = std::function<void(int error, const std::vector<std::string>& addresses)>;

  static constexpr const char kCacheFileName[] = "kovrasdk.dat";
  static constexpr const char kReportCacheFileName[] = "kovrareport.dat";

  explicit CacheManager(RtcContext& context);
  ~CacheManager();
  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  // Engine thread. Points both files into the context's data directory and
  // loads them; a missing or damaged file leaves an empty document.
  void initialize();
  bool initialized() const { return !cacheFile_.empty(); }
  // An uncached lookup through the context's resolver (see RtcContext::queryDns).
  commons::dns_parser* getDnsAddress(const void* owner, const std::string& host,
                                     DnsCallback callback);
  // Writes the cache file at once; false without a path or on a write error
  // (the file on disk then stays as it was).
  bool flush();
  // The same for the report cache file.
  bool flushReportCache();

  const std::string& cacheFile() const { return cacheFile_; }
  const std::string& reportCacheFile() const { return reportCacheFile_; }
  cache::CacheDocument& cache() { return *cache_; }
  cache::ReportCacheDocument& reportCache() { return *reportCache_; }

 private:
  RtcContext& context_;
  std::string cacheFile_;
  std::string reportCacheFile_;
  std::unique_ptr<cache::CacheDocument> cache_;
  std::unique_ptr<cache::ReportCacheDocument> reportCache_;
};

}  // namespace rtc
}  // namespace kovra
