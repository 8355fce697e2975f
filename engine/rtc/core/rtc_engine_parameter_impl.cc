/*
 * Wraps single settings in one-member JSON objects for the engine and unwraps its JSON answers
 * into typed results. Setters check their arguments, build a document and send it through the
 * JsonWrapper overload of setParameters, whose code they return. Typed getters go through
 * getParameter, which queries the engine and copies out the answered member, and then check its
 * type before touching the caller's variable. No value is cached, so a getter asks the engine
 * again on each call.
 */
#include "engine/rtc/core/rtc_engine_parameter_impl.h"

#include <string>

#include "engine/commons/json_wrapper.h"
#include "engine/commons/rtc_string.h"

namespace kovra {
namespace rtc {

using commons::cjson::JsonWrapper;

namespace {

// Returned for a refused argument, and also by the typed getters when the value exists but has
// another type, so -2 from a getter does not prove that the key was bad.
constexpr int kBadArgument = -2;
// The query succeeded but its answer lacks the member, for instance because onGetParameters found
// no handler for the key and skipped it.
constexpr int kKeyAbsent = -1;

bool isEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// A one-key object ready for the member setter.
JsonWrapper oneKeyObject() {
  JsonWrapper doc;
  doc.setObjectType();
  return doc;
}

}  // namespace

RtcEngineParameterImpl::RtcEngineParameterImpl(IRtcEngineEx& engine) : engine_(engine) {}

RtcEngineParameterImpl::~RtcEngineParameterImpl() = default;

// The object must come from new and must not be touched after this call. The engine is unaffected,
// since only a reference to it is held.
void RtcEngineParameterImpl::release() { delete this; }

// Key "a.b" with true is sent as the object {"a.b":true}. The other scalar setters differ in the
// member setter they call, which fixes the JSON type of the value.
int RtcEngineParameterImpl::setBool(const char* key, bool value) {
  if (isEmpty(key)) return kBadArgument;
  JsonWrapper doc = oneKeyObject();
  doc.setBooleanValue(key, value);
  return setParameters(doc);
}

int RtcEngineParameterImpl::setInt(const char* key, int value) {
  if (isEmpty(key)) return kBadArgument;
  JsonWrapper doc = oneKeyObject();
  doc.setIntValue(key, value);
  return setParameters(doc);
}

int RtcEngineParameterImpl::setUInt(const char* key, unsigned int value) {
  if (isEmpty(key)) return kBadArgument;
  JsonWrapper doc = oneKeyObject();
  doc.setUIntValue(key, value);
  return setParameters(doc);
}

int RtcEngineParameterImpl::setNumber(const char* key, double value) {
  if (isEmpty(key)) return kBadArgument;
  JsonWrapper doc = oneKeyObject();
  doc.setDoubleValue(key, value);
  return setParameters(doc);
}

int RtcEngineParameterImpl::setString(const char* key, const char* value) {
  if (isEmpty(key) || value == nullptr) return kBadArgument;
  JsonWrapper doc = oneKeyObject();
  doc.setStringValue(key, value);
  return setParameters(doc);
}

int RtcEngineParameterImpl::setObject(const char* key, const char* value) {
  if (isEmpty(key) || value == nullptr) return kBadArgument;
  // The value is JSON text already: splice it in, then let the parser decide
  // whether the whole is JSON; what is posted is written from the tree.
  std::string text;
  // The 5 extra characters are the punctuation added below: two before the key, two after it and
  // the closing brace. Key "a" with value "[1]" gives {"a":[1]}, 1 + 3 + 5 = 9 characters.
  text.reserve(std::char_traits<char>::length(key) + std::char_traits<char>::length(value) + 5);
  text += "{\"";
  text += key;
  text += "\":";
  text += value;
  text += "}";
  JsonWrapper doc(text.c_str());
  if (!doc.isValid()) return kBadArgument;
  return setParameters(doc);
}

int RtcEngineParameterImpl::setArray(const char* key, const JsonWrapper& value) {
  if (key == nullptr || !value.isArray()) return kBadArgument;
  JsonWrapper doc = oneKeyObject();
  doc.setArrayValue(key, value);
  return setParameters(doc);
}

int RtcEngineParameterImpl::setParameters(const char* parameters) {
  if (isEmpty(parameters)) return kBadArgument;
  return engine_.setParameters(parameters);
}

// The string from toString lives until the end of this statement, which keeps the pointer valid
// during the call but no longer.
int RtcEngineParameterImpl::setParameters(const JsonWrapper& parameters) {
  return engine_.setParameters(parameters.toString().c_str());
}

int RtcEngineParameterImpl::setProfile(const char* profile, bool merge) {
  if (isEmpty(profile)) return kBadArgument;
  return engine_.setProfile(profile, merge);
}

// Changes each backslash to a slash and nothing else: "C:\a\b.wav" becomes "C:/a/b.wav". A refused
// path leaves value as it was.
int RtcEngineParameterImpl::convertPath(const char* filePath,
                                        util::AutoPtr<util::IString>& value) {
  if (isEmpty(filePath)) return kBadArgument;
  std::string path(filePath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  value.reset(new util::RtcString(std::move(path)));
  return 0;
}

int RtcEngineParameterImpl::getParameter(const char* key, const char* args,
                                         JsonWrapper& value) {
  // Nothing to ask for without a key.
  if (isEmpty(key)) return kBadArgument;
  // Key "a.b" with args "7" is sent as "a.b:7". onGetParameters splits at the first colon, so args
  // may contain colons, while a key would be cut at its own.
  std::string item(key);
  if (!isEmpty(args)) {
    item += ":";
    item += args;
  }
  JsonWrapper query;
  // The query must be an array even for a single key, since onGetParameters gives no answer to any
  // other JSON type.
  query.setArrayType();
  query.addStringValueToArray(item.c_str());

  JsonWrapper answer;
  int result = engine_.getParameters(query.toString().c_str(), answer);
  if (result != 0) return result;
  // The answer names the member by the key alone, whatever the argument.
  cJSON* member = answer.findNode(key);
  if (member == nullptr) return kKeyAbsent;
  // Copying a view makes an owned deep copy that outlives the answer.
  const JsonWrapper view(member, false);
  value = view;
  return 0;
}

// Only a result of 0 assigns value: a failed query or another JSON type returns earlier. The other
// typed getters keep the same order.
int RtcEngineParameterImpl::getBool(const char* key, const char* args, bool& value) {
  JsonWrapper v;
  int result = getParameter(key, args, v);
  if (result != 0) return result;
  if (!v.isBoolean()) return kBadArgument;
  value = v.getBooleanValue(value);
  return 0;
}

int RtcEngineParameterImpl::getInt(const char* key, const char* args, int& value) {
  JsonWrapper v;
  int result = getParameter(key, args, v);
  if (result != 0) return result;
  if (!v.isInt()) return kBadArgument;
  value = v.getIntValue(value);
  return 0;
}

int RtcEngineParameterImpl::getUInt(const char* key, const char* args, unsigned int& value) {
  JsonWrapper v;
  int result = getParameter(key, args, v);
  if (result != 0) return result;
  if (!v.isUInt()) return kBadArgument;
  value = v.getUIntValue(value);
  return 0;
}

int RtcEngineParameterImpl::getNumber(const char* key, const char* args, double& value) {
  JsonWrapper v;
  int result = getParameter(key, args, v);
  if (result != 0) return result;
  if (!v.isDouble()) return kBadArgument;
  value = v.getDoubleValue(value);
  return 0;
}

int RtcEngineParameterImpl::getString(const char* key, const char* args,
                                      util::AutoPtr<util::IString>& value) {
  JsonWrapper v;
  int result = getParameter(key, args, v);
  if (result != 0) return result;
  // A value that is not a string and a string without text both end as null here, so one test
  // covers them.
  const char* text = v.isString() ? v.getStringValue(nullptr) : nullptr;
  if (text == nullptr) return kBadArgument;
  value.reset(new util::RtcString(text));
  return 0;
}

int RtcEngineParameterImpl::getObject(const char* key, const char* args,
                                      util::AutoPtr<util::IString>& value) {
  JsonWrapper v;
  int result = getParameter(key, args, v);
  if (result != 0) return result;
  if (!v.isObject()) return kBadArgument;
  value.reset(new util::RtcString(v.toString()));
  return 0;
}

int RtcEngineParameterImpl::getArray(const char* key, const char* args,
                                     util::AutoPtr<util::IString>& value) {
  JsonWrapper v;
  int result = getParameter(key, args, v);
  if (result != 0) return result;
  if (!v.isArray()) return kBadArgument;
  value.reset(new util::RtcString(v.toString()));
  return 0;
}

// The overloads without args pass null, which makes getParameter send the bare key with no colon.
int RtcEngineParameterImpl::getBool(const char* key, bool& value) {
  return getBool(key, nullptr, value);
}

int RtcEngineParameterImpl::getInt(const char* key, int& value) {
  return getInt(key, nullptr, value);
}

int RtcEngineParameterImpl::getUInt(const char* key, unsigned int& value) {
  return getUInt(key, nullptr, value);
}

int RtcEngineParameterImpl::getNumber(const char* key, double& value) {
  return getNumber(key, nullptr, value);
}

int RtcEngineParameterImpl::getString(const char* key, util::AutoPtr<util::IString>& value) {
  return getString(key, nullptr, value);
}

int RtcEngineParameterImpl::getObject(const char* key, util::AutoPtr<util::IString>& value) {
  return getObject(key, nullptr, value);
}

int RtcEngineParameterImpl::getArray(const char* key, util::AutoPtr<util::IString>& value) {
  return getArray(key, nullptr, value);
}

}  // namespace rtc
}  // namespace kovra
