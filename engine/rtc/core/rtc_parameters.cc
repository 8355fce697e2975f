#include "engine/rtc/core/rtc_parameters.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "engine/commons/log.h"

namespace kovra {
namespace rtc {

namespace {

constexpr const char kMasterKey[] = "rtc.encryption.master_key";
constexpr const char kClientRole[] = "rtc.client_role";
constexpr const char kRedacted[] = "<redacted>";

std::string lowerCase(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool endsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool startsWith(const char* text, const std::string& prefix) {
  return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

// Keys whose values must never reach the log. Names are matched without
// regard to case because the pending store and every JSON lookup ignore it
// too, so "RTC.RENEW_CHANNEL_KEY" is still the same secret.
enum class SecretKind { kNone, kOmit, kWhole, kStrings, kUrl };

SecretKind secretKind(const char* name) {
  const std::string lower = lowerCase(name);
  if (lower == kMasterKey) return SecretKind::kOmit;
  // [role, permission key]: the role helps reading the log, the key not.
  if (lower == kClientRole) return SecretKind::kStrings;
  // A stream URL may carry credentials or a token: host and path suffice.
  if (lower == "rtc.api.video.start_play_stream") return SecretKind::kUrl;
  if (lower == "rtc.renew_channel_key" || lower == "rtc.api.start_recording_service" ||
      lower == "rtc.api.stop_recording_service")
    return SecretKind::kWhole;
  // Whatever else looks like a credential is hidden too.
  if (endsWith(lower, "key") || lower.find("secret") != std::string::npos ||
      lower.find("password") != std::string::npos || lower.find("token") != std::string::npos)
    return SecretKind::kWhole;
  return SecretKind::kNone;
}

// Puts the marker in place of a secret; should that fail, the secret is
// dropped rather than logged.
void replaceWithMarker(cJSON* parent, cJSON* child) {
  cJSON* marker = cJSON_CreateString(kRedacted);
  if (marker != nullptr) {
    // Replacing by pointer does not carry the member name over: hand the
    // name (and whether it is owned) to the marker.
    marker->string = child->string;
    marker->type |= child->type & cJSON_StringIsConst;
    child->string = nullptr;
    if (cJSON_ReplaceItemViaPointer(parent, child, marker)) return;
    child->string = marker->string;
    marker->string = nullptr;
    marker->type &= ~cJSON_StringIsConst;
    cJSON_Delete(marker);
  }
  cJSON_Delete(cJSON_DetachItemViaPointer(parent, child));
}

void redactStrings(cJSON* node) {
  if (cJSON_IsArray(node) || cJSON_IsObject(node)) {
    for (cJSON* child = node->child; child != nullptr;) {
      cJSON* next = child->next;
      if (cJSON_IsString(child) || cJSON_IsArray(child) || cJSON_IsObject(child))
        replaceWithMarker(node, child);
      child = next;
    }
  }
}

// The URL without the user part of its authority and without what follows
// its path.
std::string redactedUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t tail = url.find_first_of("?#", authority);
  std::string out = url.substr(0, tail);
  if (tail != std::string::npos) out += url.substr(tail, 1) + "***";
  const size_t authorityEnd = out.find('/', authority);
  const size_t at = out.rfind('@', authorityEnd == std::string::npos ? std::string::npos
                                                                      : authorityEnd);
  if (at != std::string::npos && at >= authority) out.replace(authority, at - authority, "***");
  return out;
}

void replaceUrl(cJSON* parent, cJSON* child) {
  if (!cJSON_IsString(child) || child->valuestring == nullptr) return;
  const std::string shown = redactedUrl(child->valuestring);
  if (shown == child->valuestring) return;
  // The copy's string is the copy's to replace.
  if (cJSON_SetValuestring(child, shown.c_str()) == nullptr) replaceWithMarker(parent, child);
}

// Walks a copy of the tree; secret members anywhere are hidden.
void redactTree(cJSON* node) {
  if (!cJSON_IsArray(node) && !cJSON_IsObject(node)) return;
  const bool isObject = cJSON_IsObject(node);
  for (cJSON* child = node->child; child != nullptr;) {
    cJSON* next = child->next;
    switch (isObject ? secretKind(child->string) : SecretKind::kNone) {
      case SecretKind::kOmit:
        cJSON_Delete(cJSON_DetachItemViaPointer(node, child));
        break;
      case SecretKind::kWhole:
        replaceWithMarker(node, child);
        break;
      case SecretKind::kStrings:
        if (cJSON_IsArray(child) || cJSON_IsObject(child))
          redactStrings(child);
        else if (!cJSON_IsNumber(child) && !cJSON_IsBool(child))
          replaceWithMarker(node, child);
        break;
      case SecretKind::kUrl:
        replaceUrl(node, child);
        break;
      case SecretKind::kNone:
        redactTree(child);
        break;
    }
    child = next;
  }
}

// Position of a member in its object, for putting a taken value back.
int indexOf(const cJSON* object, const cJSON* member) {
  int index = 0;
  for (const cJSON* c = object->child; c != nullptr; c = c->next, ++index)
    if (c == member) return index;
  return -1;
}

// Puts a member back at its position. (The library's own insertion refuses
// positions in the middle of an object, so the tail is moved behind it.)
void insertAt(cJSON* object, int index, cJSON* item) {
  std::vector<cJSON*> tail;
  while (cJSON* c = cJSON_DetachItemFromArray(object, index)) tail.push_back(c);
  if (!cJSON_AddItemToArray(object, item)) cJSON_Delete(item);
  for (cJSON* c : tail) cJSON_AddItemToArray(object, c);
}

}  // namespace

RtcParameters::RtcParameters(IApiCallReporter& context) : context_(context) {
  pending_.setObjectType();
}

bool RtcParameters::registerHandler(const std::string& key, IRtcParameter* handler) {
  if (handler == nullptr || key.empty()) return false;
  if (!handlers_.emplace(key, handler).second) return false;
  queryParameters(key, handler, true);
  return true;
}

bool RtcParameters::unregisterHandler(const std::string& key) {
  return handlers_.erase(key) > 0;
}

bool RtcParameters::registerHandler2(const std::string& prefix, IRtcParameter* handler) {
  if (handler == nullptr || prefix.empty()) return false;
  if (!prefixHandlers_.emplace(prefix, handler).second) return false;
  queryParameters(prefix, handler, false);
  return true;
}

bool RtcParameters::unregisterHandler2(const std::string& prefix) {
  return prefixHandlers_.erase(prefix) > 0;
}

bool RtcParameters::setDefaultHandler(IRtcParameter* handler) {
  defaultHandler_ = handler;
  return true;
}

IRtcParameter* RtcParameters::findHandler2(const char* key) const {
  if (key == nullptr) return nullptr;
  // Several matching prefixes: the longest, most specific one wins, so the
  // answer does not depend on the map's order.
  IRtcParameter* found = nullptr;
  size_t foundLength = 0;
  for (const auto& entry : prefixHandlers_) {
    if (entry.first.size() >= foundLength && startsWith(key, entry.first)) {
      found = entry.second;
      foundLength = entry.first.size();
    }
  }
  return found;
}

void RtcParameters::onSetParameters(const char* text, bool cache, bool quiet) {
  if (text == nullptr) return;
  JsonWrapper parameters(text);
  if (!parameters.isValid()) return;
  onSetParameters(parameters, cache, quiet);
}

bool RtcParameters::isDeferredRequest(const std::string& key) {
  const std::string lower = lowerCase(key.c_str());
  return lower == "rtc.api.start_recording_service" || lower == "rtc.api.stop_recording_service" ||
         lower == "rtc.api.query_recording_service_status";
}

int RtcParameters::dispatch(const std::string& name, const cJSON* value) {
  auto exact = handlers_.find(name);
  if (exact != handlers_.end()) {
    const int r = exact->second->onSetParameter(name, value);
    if (r != kParameterNotHandled) return r;
  }
  if (defaultHandler_ != nullptr) {
    const int r = defaultHandler_->onSetParameter(name, value);
    if (r != kParameterNotHandled) return r;
  }
  if (IRtcParameter* prefix = findHandler2(name.c_str())) return prefix->onSetParameter(name, value);
  return kParameterNotHandled;
}

void RtcParameters::onSetParameters(JsonWrapper& parameters, bool cache, bool quiet) {
  if (!cJSON_IsObject(parameters.node())) return;
  // Handlers may set parameters themselves; each level puts back the flag
  // it found.
  const bool savedQuiet = context_.isQuiet();
  context_.setQuiet(quiet);
  if (!quiet) commons::log(commons::LOG_INFO, "[rp] %s", redactedForLog(parameters).c_str());

  // Walk a copy: a handler may change the caller's document under us.
  JsonWrapper members(parameters.duplicate(), true);
  std::string refusedKey;
  int refused = 0;
  for (const cJSON* m = members.node()->child; m != nullptr; m = m->next) {
    const std::string name = m->string ? m->string : "";
    if (name.empty()) {
      context_.onApiCallExecuted(name.c_str(), kParameterNotHandled);
      continue;
    }
    const int r = dispatch(name, m);
    // A request whose result follows later (the recording operations) is
    // under way: kept, it would be carried out again when a handler of its
    // name registered.
    if (r == kParameterKeepPending && isDeferredRequest(name)) continue;
    if (r == kParameterKeepPending || (r == kParameterNotHandled && cache)) {
      setParameters(name.c_str(), m);
    } else {
      context_.onApiCallExecuted(name.c_str(), r);
      if (r < 0 && r != kParameterNotHandled && refused == 0) {
        refused = r;
        refusedKey = name;
      }
    }
  }
  // The caller was answered when the object was queued; without this the
  // refusal would reach nobody.
  if (refused != 0 && !quiet) context_.onParameterRefused(refusedKey.c_str(), refused);
  context_.setQuiet(savedQuiet);
}

int RtcParameters::setParameters(const char* key, const cJSON* value) {
  if (key != nullptr && value != nullptr && std::strchr(key, '.') != nullptr)
    pending_.setObjectValue(key, value);
  return kParameterKeepPending;
}

int RtcParameters::queryParameters(const std::string& keyOrPrefix, IRtcParameter* handler,
                                   bool exact) {
  if (handler == nullptr) return 0;
  // The value is taken out of the pending store while the handler runs, so
  // a handler that sets parameters itself cannot free what it is reading;
  // it goes back to its place when the handler does not take it, unless a
  // newer value for the key arrived meanwhile.
  auto replay = [&](const std::string& name) -> int {
    cJSON* member = pending_.findNode(name.c_str());
    if (member == nullptr) return 0;
    const int index = indexOf(pending_.node(), member);
    cJSON* taken = cJSON_DetachItemViaPointer(pending_.node(), member);
    const int r = handler->onSetParameter(exact ? keyOrPrefix : name, taken);
    if (r == 0 || pending_.findNode(name.c_str()) != nullptr)
      cJSON_Delete(taken);
    else
      insertAt(pending_.node(), index, taken);
    return r;
  };

  if (exact) return replay(keyOrPrefix);

  std::vector<std::string> names;
  for (const cJSON* m = pending_.node()->child; m != nullptr; m = m->next)
    if (m->string != nullptr && startsWith(m->string, keyOrPrefix)) names.emplace_back(m->string);
  for (const std::string& name : names) replay(name);
  return 0;
}

void RtcParameters::onGetParameters(const char* text, JsonWrapper& out) {
  if (text == nullptr) return;
  JsonWrapper query(text);
  if (!cJSON_IsArray(query.node())) return;
  out.setObjectType();
  for (const cJSON* element = query.node()->child; element != nullptr; element = element->next) {
    if (!cJSON_IsString(element) || element->valuestring == nullptr ||
        element->valuestring[0] == '\0')
      continue;
    const std::string item = element->valuestring;
    const size_t colon = item.find(':');
    const std::string key = item.substr(0, colon);
    std::string argument;
    const bool hasArgument = colon != std::string::npos && colon + 1 < item.size();
    if (hasArgument) argument = item.substr(colon + 1);
    if (key.empty()) continue;

    IRtcParameter* handler = nullptr;
    auto exactHandler = handlers_.find(key);
    if (exactHandler != handlers_.end()) handler = exactHandler->second;
    if (handler == nullptr) handler = findHandler2(key.c_str());
    if (handler == nullptr) handler = defaultHandler_;
    if (handler == nullptr) continue;

    JsonWrapper answer;
    const int r = handler->onGetParameter(key, hasArgument ? argument.c_str() : nullptr, answer);
    if (r == 0 && answer.isValid()) out.setObjectValue(key.c_str(), answer);
  }
}

std::string RtcParameters::redactedForLog(const JsonWrapper& parameters) {
  JsonWrapper copy(parameters.duplicate(), true);
  redactTree(copy.node());
  return copy.toString(false);
}

}  // namespace rtc
}  // namespace kovra
