/*
 * Passes settings and reads through to the engine's parameter interface, which the constructor
 * asks for once and the methods test before use. Single scalars go straight on. Settings that
 * carry a string, an object or several keys are first built as JSON and measured with fits, so an
 * oversize one is refused before anything is sent. Reads take two roads: getInt uses the parameter
 * interface, getParameter sends a JSON request to the engine itself.
 */
#include "engine/objc/kit_parameters.h"

#include <cjson/cJSON.h>

namespace kovra {
namespace objc {

KitParameters::KitParameters(rtc::IRtcEngineEx* engine) : engine_(engine) {
  // The query's result is not kept: a parameter_ left empty is what the methods take as not
  // initialized.
  if (engine != nullptr) parameter_.queryInterface(engine, rtc::INTERFACE_ID_RTC_ENGINE_PARAMETER);
}

int KitParameters::setBool(const char* key, bool value) {
  return parameter_ ? parameter_->setBool(key, value) : kNotInitialized;
}

int KitParameters::setInt(const char* key, int value) {
  return parameter_ ? parameter_->setInt(key, value) : kNotInitialized;
}

int KitParameters::setUInt(const char* key, unsigned value) {
  return parameter_ ? parameter_->setUInt(key, value) : kNotInitialized;
}

int KitParameters::setNumber(const char* key, double value) {
  return parameter_ ? parameter_->setNumber(key, value) : kNotInitialized;
}

// The one bound on what the kit makes of an application's text: the
// parameter as the engine receives it, {"key":value} (or the whole object of
// several keys), at most kMaxJsonText characters once escaped.
bool KitParameters::fits(const std::string& parameterText) {
  // The bound is inclusive, so 510 bytes pass and 511 do not. An empty text is refused too, since
  // even an empty object prints as {}.
  return !parameterText.empty() && parameterText.size() <= kMaxJsonText;
}

int KitParameters::setString(const char* key, const char* value) {
  if (!parameter_) return kNotInitialized;
  commons::cjson::JsonWrapper object;
  object.setObjectType();
  object.setStringValue(key, value != nullptr ? value : "");
  // The object serves only to measure; the interface gets the bare key and value. With the key k
  // the frame {"k":""} takes 8 characters, which leaves 502 for the value, and a double quote in
  // it uses two of them.
  if (!fits(object.toString(false))) return -2;
  return parameter_->setString(key, value);
}

int KitParameters::setBools(std::initializer_list<std::pair<const char*, bool>> members) {
  if (!parameter_) return kNotInitialized;
  commons::cjson::JsonWrapper object;
  object.setObjectType();
  for (const auto& member : members) object.setBooleanValue(member.first, member.second);
  const std::string text = object.toString(false);
  if (!fits(text)) return -2;
  return parameter_->setParameters(text.c_str());
}

int KitParameters::setObject(const char* key, const commons::cjson::JsonWrapper& value) {
  if (!parameter_) return kNotInitialized;
  const std::string text = value.toString(false);
  // Checked before the join below, where an empty value would give {"k":}, a text that is not
  // empty and would pass fits.
  if (text.empty()) return -2;
  // The key is printed as a JSON string of its own, so its quotes and escapes count: k with the
  // value {"a":1} measures as {"k":{"a":1}}, 13 characters.
  commons::cjson::JsonWrapper name;
  name.setStringValue(key);
  if (!fits("{" + name.toString(false) + ":" + text + "}")) return -2;
  return parameter_->setObject(key, text.c_str());
}

int KitParameters::setParametersObject(const commons::cjson::JsonWrapper& object) {
  if (!parameter_) return kNotInitialized;
  const std::string text = object.toString(false);
  if (!fits(text)) return -2;
  return parameter_->setParameters(text.c_str());
}

int KitParameters::setParametersText(const char* text) {
  if (!parameter_) return kNotInitialized;
  return parameter_->setParameters(text);
}

int KitParameters::getInt(const char* key) {
  if (!parameter_) return kNotInitialized;
  int value = 0;
  const int result = parameter_->getInt(key, value);
  return result == 0 ? value : result;
}

int KitParameters::getParameter(const char* key, const char* args, std::string& value) {
  if (!parameter_ || engine_ == nullptr) return kNotInitialized;
  std::string name = key;
  if (args != nullptr && args[0] != '\0') {
    name += ":";
    name += args;
  }
  commons::cjson::JsonWrapper request;
  request.setArrayType();
  request.addStringValueToArray(name.c_str());
  const std::string requestText = request.toString(false);
  if (!fits(requestText)) return -2;
  commons::cjson::JsonWrapper answer;
  const int result = engine_->getParameters(requestText.c_str(), answer);
  if (result != 0) return result;
  // The request may have named "key:args", but the answer is searched for the bare key.
  cJSON* node = answer.findNode(key);
  if (node == nullptr) return -1;
  commons::cjson::JsonWrapper member(node, false);
  value = member.toString(false);
  return 0;
}

}  // namespace objc
}  // namespace kovra
