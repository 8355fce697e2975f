// Keeps the engine configured with the policy profiles the service
// publishes: four profiles (all devices, this device type, this
// application, this engine version) fetched over HTTP, merged by priority,
// cached for a day in the cache document and applied through the
// parameters registry outside calls, unless a local configuration file was
// loaded. A profile comes over plain HTTP, so what it may set is limited:
// API actions, destinations, encryption and channel keys, and files are
// never taken from it. Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/net/ip.h"

namespace kovra {
namespace commons {
class dns_parser;
class http_client;
class timer_event;
}  // namespace commons

namespace rtc {
class CallContext;
namespace cache {
class PolicyDocument;
}  // namespace cache

class PolicyService {
 public:
  static constexpr uint64_t kPollIntervalMs = 300000;
  static constexpr int64_t kLifetimeS = 86400;
  static constexpr size_t kReadChunk = 256;

  PolicyService(CallContext& context, bool localConfigLoaded);
  ~PolicyService();
  PolicyService(const PolicyService&) = delete;
  PolicyService& operator=(const PolicyService&) = delete;

  // While true nothing is applied (downloads and caching go on).
  bool localConfigLoaded;

  void checkCachedPolicy();
  void pollPolicy();
  void onTimer();
  void onParsedDns(int code, const std::vector<std::string>& addresses);
  void onDeviceIndexData(int code);
  void onGlobalPolicyData(int code);
  void onDeviceTypePolicyData(int code);
  void onVendorPolicyData(int code);
  void onSdkVersionPolicyData(int code);
  // Adds the profile of the body; merges, caches and applies once all four
  // priorities have one. True when it merged.
  bool updatePolicy(const std::string& body, int priority);
  // The profiles' JSON texts by priority merged into one object, stamped
  // with "policyVersion" (the profiles' configVersion values joined by '.');
  // a text that is not a JSON object takes no part.
  static std::string mergeProfiles(const std::map<int, std::string>& profiles);
  bool applyPolicy(const std::string& encoded);
  void cachePolicy(const std::string& encoded);
  bool convertThrfitToPolicyDoc(cache::PolicyDocument& doc, const std::string& body);
  bool convertPolicyDocToJsonString(std::string& text, const std::string& encoded) const;
  bool convertJsonStringToPolicyDoc(cache::PolicyDocument& doc, const std::string& text) const;
  std::string convertIpAddress() const;

  // The index member for the device id: the longest name that begins it.
  static std::string chooseDeviceType(const std::string& indexText, const std::string& deviceId);
  // A device-type file name that may enter the request path: letters,
  // digits, '.', '_' and '-', neither "." nor "..".
  static bool isSafeFileName(const std::string& name);
  // True for keys a downloaded profile may not set.
  static bool isSkippedKey(const std::string& key);
  // The vendor file's name for the app id.
  static std::string vendorFileName(const std::string& appId);

  // Tests run the timer themselves: none is armed from here on;
  // timerPeriodMs tells the period of the one that would run (0: none).
  void setManualTimersForTesting(bool manual) { manualTimers_ = manual; }
  uint64_t timerPeriodMs() const { return timerPeriodMs_; }
  const std::string& appliedPolicyVersion() const { return appliedPolicyVersion_; }
  const std::map<int, std::string>& policyDocuments() const { return policyDocuments_; }

 private:
  void makeRequest(std::unique_ptr<commons::http_client>& request, const std::string& path,
                   const std::string& host, void (PolicyService::*handler)(int));
  std::string getDataFromRequest(std::unique_ptr<commons::http_client>& request,
                                 const char* name, int code);
  void onProfileData(std::unique_ptr<commons::http_client>& request, const char* name,
                     int priority, int code);
  void replaceTimer(uint64_t periodMs);
  uint32_t now() const;

  CallContext& context_;
  std::string appliedPolicyVersion_;
  std::unique_ptr<commons::dns_parser> hostLookup_;
  std::vector<std::string> resolvedAddresses_;
  std::string hostName_;
  uint16_t port_ = 80;
  uint8_t scramble_ = 0;
  commons::ip::sockaddr_t serverAddress_;
  std::unique_ptr<commons::http_client> deviceIndexRequest_;
  std::unique_ptr<commons::http_client> globalPolicyRequest_;
  std::unique_ptr<commons::http_client> deviceTypePolicyRequest_;
  std::unique_ptr<commons::http_client> vendorPolicyRequest_;
  std::unique_ptr<commons::http_client> versionPolicyRequest_;
  std::unique_ptr<commons::timer_event> timer_;
  uint64_t timerPeriodMs_ = 0;
  bool manualTimers_ = false;
  bool noServerLogged_ = false;
  std::map<int, std::string> policyDocuments_;
};

}  // namespace rtc
}  // namespace kovra
