/*
 * Fetches four JSON profiles over HTTP, merges them and hands the result to the parameters
 * registry. Answers collect in policyDocuments_; the device-type profile takes two steps, an index
 * and then the file it names. Once the fourth priority is in, updatePolicy() merges the set,
 * writes it to the cache document and then tries to apply it. The timer and the start both read
 * the cached expiry to choose between polling and applying what is stored. Applying is refused
 * during a call, so a later timer run picks the cached policy up.
 */
#include "engine/services/policy/policy_service.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>

#include "engine/commons/city_hash.h"
#include "engine/commons/clock.h"
#include "engine/commons/destination_keys.h"
#include "engine/commons/net/dns_parser_manager.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/net/http_client.h"
#include "engine/commons/json_wrapper.h"
#include "engine/commons/log.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/zip.h"
#include "engine/report/compact_codec.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/services/address_text.h"
#include "engine/services/cache/cache_manager.h"
#include "engine/services/cache_items_types.h"
#include "engine/services/deployment.h"

namespace kovra {
namespace rtc {

namespace {

using commons::LOG_INFO;
using commons::log;

constexpr const char kPolicyPath[] = "/profile/policy/";

std::string lowered(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The deployment values are read first, since the lookup's answer needs the port and the cache
// check at the end needs the scramble byte. The configured address serves until a lookup answers.
PolicyService::PolicyService(CallContext& context, bool localConfig)
    : localConfigLoaded(localConfig), context_(context) {
  const Deployment values = deployment();
  hostName_ = values.policyHost;
  port_ = values.policyPort;
  scramble_ = values.policyScramble;
  serverAddress_ = addressFromText(values.policyAddress, port_);
  if (!hostName_.empty()) {
    hostLookup_.reset(context_.context().queryDns(
        &hostLookup_, hostName_,
        [this](int code, const std::vector<std::string>& addresses) { onParsedDns(code, addresses); },
        true));
  }
  checkCachedPolicy();
}

// The timer, request and lookup callbacks capture this, so they are released while the members
// they touch still exist.
PolicyService::~PolicyService() {
  policyDocuments_.clear();
  timer_.reset();
  versionPolicyRequest_.reset();
  vendorPolicyRequest_.reset();
  deviceTypePolicyRequest_.reset();
  globalPolicyRequest_.reset();
  deviceIndexRequest_.reset();
  hostLookup_.reset();
}

uint32_t PolicyService::now() const {
  return static_cast<uint32_t>(commons::wall_clock_ms() / 1000);
}

// Without a local configuration, a stored policy is applied even when it has expired, so the last
// known settings hold while new ones are asked for. With expired at 1000, second 1000 still
// returns here and second 1001 polls.
void PolicyService::checkCachedPolicy() {
  cache::CacheDocument& doc = context_.context().cacheManager.cache();
  if (doc.__isset.policy) {
    if (doc.policy.__isset.params && !localConfigLoaded) applyPolicy(doc.policy.params);
    if (doc.policy.expired >= static_cast<int64_t>(now())) return;
  }
  pollPolicy();
}

void PolicyService::pollPolicy() {
  log(LOG_INFO, "[ps] starting");
  // Armed before the early return below, so a poll without a server address, or one whose requests
  // fail, comes up again after 300 seconds.
  replaceTimer(kPollIntervalMs);
  // No deployment names a policy server (the default), or its host name has
  // not been looked up yet: nothing to ask, said once.
  if (convertIpAddress().empty()) {
    if (!noServerLogged_) log(LOG_INFO, "[ps] no policy server address: nothing requested");
    noServerLogged_ = true;
    return;
  }
  makeRequest(deviceIndexRequest_, std::string(kPolicyPath) + "deviceType/index.apf", hostName_,
              &PolicyService::onDeviceIndexData);
  makeRequest(globalPolicyRequest_, std::string(kPolicyPath) + "global/default.apf", hostName_,
              &PolicyService::onGlobalPolicyData);
  makeRequest(vendorPolicyRequest_,
              std::string(kPolicyPath) + "vendor/" + vendorFileName(context_.context().appId),
              hostName_, &PolicyService::onVendorPolicyData);
  const char* version = context_.context().engine.getVersion(nullptr);
  makeRequest(versionPolicyRequest_,
              std::string(kPolicyPath) + "version/" + (version ? version : "") + ".apf",
              hostName_, &PolicyService::onSdkVersionPolicyData);
}

// Does nothing unless the network is wired or Wi-Fi. Without a cached policy the expiry counts as
// 0 and leads to a poll. A valid policy goes to applyPolicy() again, which is how one that arrived
// during a call takes effect later.
void PolicyService::onTimer() {
  NetworkMonitor* monitor = context_.context().networkMonitor();
  const int type = monitor != nullptr ? monitor->current().network_type : 0;
  if (type != commons::network::NETWORK_LAN && type != commons::network::NETWORK_WIFI) return;
  cache::CacheDocument& doc = context_.context().cacheManager.cache();
  const int64_t expired = doc.__isset.policy ? doc.policy.expired : 0;
  if (expired < static_cast<int64_t>(now())) {
    pollPolicy();
  } else {
    applyPolicy(doc.policy.params);
  }
}

// A failed or empty answer keeps the address in use. New addresses go in front of older ones, so
// front() belongs to the latest answer. The next poll uses it; none starts here.
void PolicyService::onParsedDns(int code, const std::vector<std::string>& addresses) {
  if (code != 0 || addresses.empty()) return;
  resolvedAddresses_.insert(resolvedAddresses_.begin(), addresses.begin(), addresses.end());
  serverAddress_ = addressFromText(resolvedAddresses_.front(), port_);
}

// ------------------------------------------------------------ answers

std::string PolicyService::getDataFromRequest(std::unique_ptr<commons::http_client>& request,
                                              const char* name, int code) {
  std::string body;
  if (code != 0) {
    log(LOG_INFO, "[ps] error received, %s, err %d", name, code);
  } else if (request) {
    log(LOG_INFO, "[ps] received ok, %s", name);
    char chunk[kReadChunk];
    // A body of 600 bytes comes as 256, 256 and 88, then 0 or less ends the loop. The request is
    // released only after that, since the body is read out of it.
    for (;;) {
      const int n = request->get_data(chunk, sizeof(chunk));
      if (n <= 0) break;
      body.append(chunk, static_cast<size_t>(n));
    }
  }
  request.reset();
  return body;
}

void PolicyService::onProfileData(std::unique_ptr<commons::http_client>& request,
                                  const char* name, int priority, int code) {
  const std::string body = getDataFromRequest(request, name, code);
  // A 404 puts an empty object in the profile's place, so the set can still reach four. Other
  // errors leave the priority missing, and the merge waits for a later poll to supply it.
  if (code == 404) policyDocuments_.emplace(priority, "{}");
  updatePolicy(body, priority);
}

// The numbers 1 to 4 are both the keys of policyDocuments_ and the merge order. updatePolicy()
// waits for four entries, so a fifth profile needs that count changed too.
void PolicyService::onGlobalPolicyData(int code) {
  onProfileData(globalPolicyRequest_, "globalPolicyRequest", 1, code);
}
void PolicyService::onDeviceTypePolicyData(int code) {
  onProfileData(deviceTypePolicyRequest_, "deviceTyepPolicyRequest", 2, code);
}
void PolicyService::onVendorPolicyData(int code) {
  onProfileData(vendorPolicyRequest_, "vendorPolicyRequest", 3, code);
}
void PolicyService::onSdkVersionPolicyData(int code) {
  onProfileData(versionPolicyRequest_, "versionPolicyRequest", 4, code);
}

// The index maps beginnings of device ids to file names, and the chosen file is requested next. A
// 404, or no usable name, settles priority 2 with an empty object; other errors and an undecodable
// index leave it open.
void PolicyService::onDeviceIndexData(int code) {
  const std::string body = getDataFromRequest(deviceIndexRequest_, "deviceIndexRequest", code);
  if (code == 404) {
    policyDocuments_.emplace(2, "{}");
    updatePolicy("", 2);
    return;
  }
  if (code != 0) return;
  cache::PolicyDocument doc;
  std::string text;
  if (!convertThrfitToPolicyDoc(doc, body) || !convertPolicyDocToJsonString(text, doc.params))
    return;
  // Parsed here only to tell a broken index from a valid one without a match, since
  // chooseDeviceType() returns an empty string for both.
  cJSON* index = cJSON_Parse(text.c_str());
  if (index == nullptr) return;
  cJSON_Delete(index);
  const std::string file = chooseDeviceType(text, context_.context().deviceId);
  if (!file.empty() && isSafeFileName(file)) {
    makeRequest(deviceTypePolicyRequest_, std::string(kPolicyPath) + "deviceType/" + file, "",
                &PolicyService::onDeviceTypePolicyData);
    return;
  }
  // The index names no file for this device, or one that is not a plain
  // file name (it would become part of the request's path).
  if (!file.empty()) log(LOG_INFO, "[ps] device type file name refused");
  policyDocuments_.emplace(2, "{}");
  updatePolicy("", 2);
}

// ------------------------------------------------------------ merging

bool PolicyService::updatePolicy(const std::string& body, int priority) {
  log(LOG_INFO, "[ps] udpate priority: %d", priority);
  // emplace() keeps the text a priority already has: with 1, 3 and 4 present, a new answer for 1
  // changes nothing and one for 2 completes the set. An empty body adds nothing, but the count
  // still runs for the empty object its caller stored.
  cache::PolicyDocument doc;
  std::string text;
  if (convertThrfitToPolicyDoc(doc, body) && convertPolicyDocToJsonString(text, doc.params))
    policyDocuments_.emplace(priority, text);
  if (policyDocuments_.size() < 4) return false;

  const std::string merged = mergeProfiles(policyDocuments_);
  cache::PolicyDocument out;
  const std::string encoded =
      convertJsonStringToPolicyDoc(out, merged) ? out.params : std::string();
  // Cached before it is applied, because applyPolicy() reads the new expiry from the cache to set
  // the timer, and a policy refused during a call is found there later.
  cachePolicy(encoded);
  policyDocuments_.clear();
  applyPolicy(encoded);
  return true;
}

std::string PolicyService::mergeProfiles(const std::map<int, std::string>& profiles) {
  commons::cjson::JsonWrapper merged;
  std::string version;
  for (const auto& entry : profiles) {
    commons::cjson::JsonWrapper profile(entry.second.c_str());
    // Only an object merges: a scalar or an array would replace the whole
    // merged profile (and "5{" reads as 5).
    if (!profile.isValid() || !cJSON_IsObject(profile.node())) {
      log(LOG_INFO, "[ps] profile refused: priority %d is not a JSON object", entry.first);
      continue;
    }
    int configVersion = 0;
    const cJSON* node = cJSON_GetObjectItem(profile.node(), "configVersion");
    if (cJSON_IsNumber(node)) configVersion = node->valueint;
    version += std::to_string(configVersion) + ".";
    merged.merge(profile);
  }
  if (!version.empty()) version.pop_back();
  cJSON* stamp = cJSON_CreateObject();
  cJSON_AddStringToObject(stamp, "policyVersion", version.c_str());
  char* stampText = cJSON_PrintUnformatted(stamp);
  merged.merge(stampText);
  cJSON_free(stampText);
  cJSON_Delete(stamp);
  return merged.toString();
}

void PolicyService::cachePolicy(const std::string& encoded) {
  cache::Policy policy;
  policy.expired = static_cast<int64_t>(now()) + kLifetimeS;
  policy.__set_params(encoded);
  CacheManager& manager = context_.context().cacheManager;
  manager.cache().__set_policy(policy);
  manager.flush();
}

// Returns false and leaves settings and timer alone during a call, for text that does not decode,
// or with a local configuration. A version equal to the last applied one sets no parameters again,
// but the timer is still renewed if the cached policy is valid.
bool PolicyService::applyPolicy(const std::string& encoded) {
  log(LOG_INFO, "[ps] start to apply");
  std::string text;
  if (context_.callMode() == CallContext::kInCall || !convertPolicyDocToJsonString(text, encoded) ||
      localConfigLoaded)
    return false;
  std::string version;
  cJSON* profile = cJSON_Parse(text.c_str());
  if (profile != nullptr) {
    const cJSON* v = cJSON_GetObjectItem(profile, "policyVersion");
    version = cJSON_IsString(v) ? v->valuestring : "0.0.0.0";
  }
  if (version != appliedPolicyVersion_) {
    if (cJSON_IsObject(profile)) {
      // The profile came over plain HTTP: what it may not set is left out,
      // named (never with its value) in the log.
      for (cJSON* m = profile->child; m != nullptr;) {
        // Taken before the member may be deleted, because its next pointer goes with it.
        cJSON* next = m->next;
        if (m->string != nullptr && isSkippedKey(m->string)) {
          log(LOG_INFO, "[ps] profile key skipped: %s", m->string);
          cJSON_Delete(cJSON_DetachItemViaPointer(profile, m));
        }
        m = next;
      }
      char* allowed = cJSON_PrintUnformatted(profile);
      context_.context().parameters.onSetParameters(allowed, true, true);
      cJSON_free(allowed);
    }
    appliedPolicyVersion_ = version;
    log(LOG_INFO, "[ps] applied");
  }
  cJSON_Delete(profile);
  cache::CacheDocument& doc = context_.context().cacheManager.cache();
  const int64_t expired = doc.__isset.policy ? doc.policy.expired : 0;
  const int64_t current = now();
  // With 86400 seconds left the period is 86400000 ms; with 10 left the floor of 300 seconds
  // applies. An expired policy leaves the timer as it was.
  if (expired > current)
    replaceTimer(static_cast<uint64_t>(std::max<int64_t>(expired - current, 300)) * 1000);
  return true;
}

// ------------------------------------------------------------ encoding

bool PolicyService::convertThrfitToPolicyDoc(cache::PolicyDocument& doc, const std::string& body) {
  if (body.empty()) return false;
  return report::decodeCompact(body, doc) && doc.__isset.params;
}

bool PolicyService::convertPolicyDocToJsonString(std::string& text,
                                                 const std::string& encoded) const {
  // Undoes convertJsonStringToPolicyDoc() in reverse order, first the XOR and then the
  // decompression. XOR with the same byte restores the value: with a scramble of 0x5A, 0x78 is
  // stored as 0x22 and comes back as 0x78.
  if (encoded.empty()) return false;
  std::string stream = encoded;
  for (char& c : stream) c = static_cast<char>(static_cast<uint8_t>(c) ^ scramble_);
  text.clear();
  return commons::zip::uncompress_to_buffer(stream, text) == 0 &&
         text.size() <= commons::zip::kUncompressLimit;
}

bool PolicyService::convertJsonStringToPolicyDoc(cache::PolicyDocument& doc,
                                                 const std::string& text) const {
  std::string stream;
  if (commons::zip::compress_to_buffer(text, stream) != 0) return false;
  for (char& c : stream) c = static_cast<char>(static_cast<uint8_t>(c) ^ scramble_);
  doc.__set_params(stream);
  return true;
}

// ------------------------------------------------------------ helpers

std::string PolicyService::chooseDeviceType(const std::string& indexText,
                                            const std::string& deviceId) {
  // For the id ab123 the names ab and ab12 both match, and ab12 wins with length 4 over 2. An
  // empty name matches any id with length 0 and so acts as a default; of equal names the first
  // stays.
  cJSON* index = cJSON_Parse(indexText.c_str());
  if (index == nullptr) return "";
  const cJSON* best = nullptr;
  long bestLength = -1;
  for (const cJSON* m = index->child; m != nullptr; m = m->next) {
    const std::string name = m->string != nullptr ? m->string : "";
    if (deviceId.compare(0, name.size(), name) != 0 || name.size() > deviceId.size()) continue;
    if (static_cast<long>(name.size()) > bestLength) {
      best = m;
      bestLength = static_cast<long>(name.size());
    }
  }
  // Copied out before the index is deleted, since best points into it. If the longest match is not
  // a string the result is empty; shorter matches are not tried.
  const std::string file = best != nullptr && cJSON_IsString(best) ? best->valuestring : "";
  cJSON_Delete(index);
  return file;
}

// The name enters the URL path unescaped, so a slash, a percent sign or a question mark must not
// pass. The two dot names consist of allowed characters and need their own test.
bool PolicyService::isSafeFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
      return false;
  return true;
}

// The first matching rule refuses the key. Tests on k ignore case, while the word split needs the
// original key, because lower case would hide where a camel-case word begins.
bool PolicyService::isSkippedKey(const std::string& key) {
  const std::string k = lowered(key);
  // Actions (calls, recordings, streams), destinations, encryption and
  // channel secrets, and anything naming a file.
  if (k.compare(0, 8, "rtc.api.") == 0 || k.compare(0, 15, "rtc.encryption.") == 0) return true;
  if (commons::is_destination_key(k)) return true;
  if (k.size() >= 3 && k.compare(k.size() - 3, 3, "key") == 0) return true;
  for (const char* word : {"secret", "password", "token"})
    if (k.find(word) != std::string::npos) return true;
  // Words of the name (between '.' and '_', and where a lower-case letter
  // or digit meets an upper-case one, as in "stopVideoFile") that name
  // files or folders.
  std::string words;
  // stopVideoFile becomes stop_video_file. A run of capitals stays together, so videoURL becomes
  // video_url. The test of i keeps key[i - 1] inside the string.
  for (size_t i = 0; i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (i > 0 && std::isupper(c) &&
        (std::islower(static_cast<unsigned char>(key[i - 1])) ||
         std::isdigit(static_cast<unsigned char>(key[i - 1]))))
      words += '_';
    words += static_cast<char>(std::tolower(c));
  }
  // Whole words are compared, so rtc.profile does not match file. After the last word end is the
  // size and start passes it, which ends the loop.
  size_t start = 0;
  while (start <= words.size()) {
    size_t end = words.find_first_of("._", start);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(start, end - start);
    if (word == "file" || word == "filename" || word == "path" || word == "dir" ||
        word == "directory" || word == "folder" || word == "url")
      return true;
    // Keys that start or stop something (recordings, tests, captures,
    // playback) are actions, not settings.
    if (word == "start" || word == "stop" || word == "restart" || word == "pause") return true;
    start = end + 1;
  }
  // Actions whose names say no verb: they turn the microphone or camera on,
  // send the user's video, or choose what window the user shares.
  for (const char* action : {"che.audio.mute_me", "che.video.local.capture", "che.video.local.send",
                             "che.video.local.render", "che.video.set_screen_capture_window",
                             "che.video.window_share.window_id"})
    if (k == action) return true;
  // The engine core's forms of the application's own calls: what it sends
  // and hears (mute, video, camera, preview, role), the last-mile test and
  // the media engine's references.
  for (const char* action :
       {"rtc.audio.mute_me", "rtc.audio.mute_peer", "rtc.audio.mute_peers", "rtc.video.mute_me",
        "rtc.video.mute_peer", "rtc.video.mute_peers", "rtc.video.capture", "rtc.video.enabled",
        "rtc.video.preview", "rtc.client_role", "rtc.lastmile_test", "rtc.addref_media_engine",
        "rtc.delref_media_engine"})
    if (k == action) return true;
  // Addresses the system monitor pings ("auto" or any IPv4 address).
  if (k.compare(0, 9, "rtc.ping.") == 0) return true;
  // A key that no rule matches is applied, so a new parameter that acts, names a destination or
  // holds a secret needs a rule here.
  return false;
}

std::string PolicyService::vendorFileName(const std::string& appId) {
  return std::to_string(commons::CityHash64WithSeed(appId.data(), appId.size(), 7)) + ".apf";
}

std::string PolicyService::convertIpAddress() const {
  NetworkMonitor* monitor = context_.context().networkMonitor();
  const bool ipv6Only = monitor != nullptr && monitor->current().ipv6_only();
  return rtc::convertIpAddress(serverAddress_, ipv6Only, commons::network::getIpv6Prefix());
}

// The old request is released first, so each slot holds at most one. If the new one cannot start,
// the slot stays empty until a later poll fills it.
void PolicyService::makeRequest(std::unique_ptr<commons::http_client>& request,
                                const std::string& path, const std::string& host,
                                void (PolicyService::*handler)(int)) {
  request.reset();
  request = std::make_unique<commons::http_client>(context_.eventEngine(),
                                                   "http://" + convertIpAddress() + path, host);
  request->set_request_callback([this, handler](int code) { (this->*handler)(code); });
  if (request->initialize() != 0) {
    log(LOG_INFO, "[ps] http failed to init");
    request.reset();
  }
}

// Releasing the old timer first leaves one at most to call onTimer(). The period is recorded even
// with manual timers, because timerPeriodMs() reports it.
void PolicyService::replaceTimer(uint64_t periodMs) {
  timer_.reset();
  timerPeriodMs_ = periodMs;
  if (manualTimers_) return;
  timer_ = context_.eventEngine().create_timer([this] { onTimer(); }, periodMs, true);
}

}  // namespace rtc
}  // namespace kovra
