// The engine's JSON parameter registry: one per engine, used only on the
// engine thread. Components register a handler per key, per key prefix or
// as the default handler; setting parameters hands each member of a JSON
// object to the right handler, and a value nobody can take yet is kept and
// replayed when its handler registers.
#pragma once

#include <string>
#include <unordered_map>

#include "engine/commons/json_wrapper.h"

struct cJSON;

namespace kovra {
namespace rtc {

using commons::cjson::JsonWrapper;

// Result codes of the registry and its handlers.
enum RtcParameterResult : int {
  kParameterOk = 0,
  kParameterInvalid = -2,       // wrong JSON kind or a refused value
  kParameterNotHandled = -4,    // not this handler's key: let the next one try
  kParameterRefusedInCall = -5, // a change refused while a call runs
  kParameterKeepPending = -20,  // keep the value for a later handler
};

// A parameter handler. Handlers are members of other objects and are never
// deleted through the registry, hence no public virtual destructor.
class IRtcParameter {
 public:
  // 0 taken; -4 not this handler's key; -20 keep for later; other negative
  // values are the handler's own error.
  virtual int onSetParameter(const std::string& key, const cJSON* value) = 0;
  // Fills out (empty on entry) with the answer; argument may be null.
  virtual int onGetParameter(const std::string& key, const char* argument,
                             JsonWrapper& out) = 0;

 protected:
  ~IRtcParameter() = default;
};

// What the registry needs of the engine context: the application's API-call
// report and its quiet flag. The event notification owns both; the engine
// context hands the registry this face of it.
class IApiCallReporter {
 public:
  virtual bool isQuiet() const = 0;
  virtual void setQuiet(bool quiet) = 0;
  // Reports one API result to the application unless quiet.
  virtual void onApiCallExecuted(const char* api, int result) = 0;
  // An object from the API had a member its handler refused: key and
  // result of the first such member. The application sees it as a
  // warning, since the API call itself already answered when it was queued.
  virtual void onParameterRefused(const char* key, int result) = 0;

 protected:
  ~IApiCallReporter() = default;
};

class RtcParameters {
 public:
  explicit RtcParameters(IApiCallReporter& context);
  RtcParameters(const RtcParameters&) = delete;
  RtcParameters& operator=(const RtcParameters&) = delete;

  // Exact-key handlers. False for a null handler, an empty key or a key
  // that already has one (the first stays). On success the key's pending
  // value is replayed; the result of that replay does not matter here.
  bool registerHandler(const std::string& key, IRtcParameter* handler);
  bool unregisterHandler(const std::string& key);
  // Prefix handlers, as above; registering replays every pending key that
  // starts with the prefix.
  bool registerHandler2(const std::string& prefix, IRtcParameter* handler);
  bool unregisterHandler2(const std::string& prefix);
  // Null clears it. Always true.
  bool setDefaultHandler(IRtcParameter* handler);
  // The handler of the first registered prefix the key starts with.
  IRtcParameter* findHandler2(const char* key) const;

  // Parses and applies the text; invalid JSON is ignored silently.
  void onSetParameters(const char* text, bool cache, bool quiet);
  // Applies every member of an object; anything else is ignored.
  void onSetParameters(JsonWrapper& parameters, bool cache, bool quiet);
  // Keeps a copy of the value for a later handler when the key holds a
  // '.'; always -20.
  int setParameters(const char* key, const cJSON* value);
  // Replays pending values to a handler that has just registered.
  int queryParameters(const std::string& keyOrPrefix, IRtcParameter* handler, bool exact);
  // Answers a query: a JSON array of "key" or "key:argument" texts.
  void onGetParameters(const char* text, JsonWrapper& out);

  // The pending object, for inspection.
  const JsonWrapper& pendingValues() const { return pending_; }

  // The text the registry logs for an object it applies: compact JSON
  // with the encryption master key left out and every other secret
  // (channel keys, role permission keys, recording keys) replaced.
  static std::string redactedForLog(const JsonWrapper& parameters);
  // Keys whose handler answers -20 once the request is under way, with the
  // result to follow: never kept for a later handler.
  static bool isDeferredRequest(const std::string& key);

 private:
  int dispatch(const std::string& name, const cJSON* value);

  IApiCallReporter& context_;
  std::unordered_map<std::string, IRtcParameter*> handlers_;
  std::unordered_map<std::string, IRtcParameter*> prefixHandlers_;
  IRtcParameter* defaultHandler_ = nullptr;
  JsonWrapper pending_;
};

}  // namespace rtc
}  // namespace kovra
