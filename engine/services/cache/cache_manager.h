// The engine context's disk caches: the cache document of "kovrasdk.dat"
// (per-network DNS answers, the last and failed session ids, the policy
// profile, the installation id) and the report cache document of
// "kovrareport.dat" (reports that wait to be sent again), read at service
// start and written when asked and at destruction. Files go through
// engine/services/cache_file.h, which replaces a file only once the new one
// is complete.
//
// Host lookups that may use the cache are answered from the current
// network's entry while it is fresh (a day from the answer); every answer
// with addresses is stored there. Everything runs on the engine thread,
// apart from the destructor (after the engine thread has ended).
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
  // Address texts of the host's interfaces for a network type
  // (commons::network::local_addresses unless a test puts its own).
  using LocalAddressSource = std::function<std::vector<std::string>(int type)>;

  static constexpr const char kCacheFileName[] = "kovrasdk.dat";
  static constexpr const char kReportCacheFileName[] = "kovrareport.dat";
  // How long a stored answer stays fresh, in seconds.
  static constexpr int64_t kDnsEntryLifetimeS = 86400;

  explicit CacheManager(RtcContext& context);
  // Writes both files (nothing when initialize never ran).
  ~CacheManager();
  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  // Engine thread. Points both files into the context's data directory and
  // loads them; a missing or damaged file leaves an empty document. True.
  bool initialize();
  bool initialized() const { return !cacheFile_.empty(); }
  // Read one file into its document; false when it cannot be opened or
  // decoded (the document then is empty).
  bool load();
  bool loadReport();
  // Writes the cache file; false without a path or on a write error (the
  // file on disk then stays as it was).
  bool save();
  bool flush() { return save(); }
  // Writes the report cache file, always with its list present.
  bool flushReportCache();

  // The name of the network the host is on: the first local address of a
  // wired or mobile network, the access point's BSSID on Wi-Fi, else empty
  // (with a warning), which keeps the DNS cache out of the lookup.
  std::string getCurrentNetworkCacheKey();
  // Appends the fresh addresses of the host's entry under the key that the
  // address filter admits; true when the list is not empty afterwards.
  bool getCachedAddressList(const std::string& key, const std::string& host,
                            std::vector<std::string>& addresses);
  // Answers from the cache at once (callback with 0, no handle), else
  // starts a lookup through the context's resolver and stores its answer
  // under the key of the network that was current when it began. The
  // callback always gets the resolver's answer as it came, before the cache
  // is updated.
  commons::dns_parser* getDnsAddress(const void* owner, const std::string& host,
                                     DnsCallback callback);
  // The installation id, made (32 upper-case hex digits) and written on
  // first use.
  const std::string& getInstallId();

  // The address filter: IPv4 texts of digits with three dots (not
  // "0.0.0.0"), and anything holding ':' as IPv6.
  static bool admitAddress(const std::string& address);
  // The file's path in the directory ("" gives the bare name; a directory
  // ending in '/' or '\\' takes no extra '/').
  static std::string filePath(const std::string& dir, const char* name);

  const std::string& cacheFile() const { return cacheFile_; }
  const std::string& reportCacheFile() const { return reportCacheFile_; }
  cache::CacheDocument& cache() { return *cache_; }
  cache::ReportCacheDocument& reportCache() { return *reportCache_; }

  void setLocalAddressSourceForTesting(LocalAddressSource source) {
    localAddresses_ = std::move(source);
  }

 private:
  void storeAnswer(const std::string& key, const std::string& host, int code,
                   const std::vector<std::string>& addresses);

  RtcContext& context_;
  std::string cacheFile_;
  std::string reportCacheFile_;
  std::unique_ptr<cache::CacheDocument> cache_;
  std::unique_ptr<cache::ReportCacheDocument> reportCache_;
  LocalAddressSource localAddresses_;
};

}  // namespace rtc
}  // namespace kovra
