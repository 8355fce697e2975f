#include "engine/objc/kit_parameters.h"

#include <cjson/cJSON.h>

namespace kovra {
namespace objc {

KitParameters::KitParameters(rtc::IRtcEngineEx* engine) : engine_(engine) {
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

int KitParameters::setString(const char* key, const char* value) {
  return parameter_ ? parameter_->setString(key, value) : kNotInitialized;
}

int KitParameters::setBools(std::initializer_list<std::pair<const char*, bool>> members) {
  if (!parameter_) return kNotInitialized;
  commons::cjson::JsonWrapper object;
  object.setObjectType();
  for (const auto& member : members) object.setBooleanValue(member.first, member.second);
  const std::string text = object.toString(false);
  if (text.size() > kMaxJsonText) return -2;
  return parameter_->setParameters(text.c_str());
}

int KitParameters::setObject(const char* key, const commons::cjson::JsonWrapper& value) {
  if (!parameter_) return kNotInitialized;
  const std::string text = value.toString(false);
  if (text.empty() || text.size() > kMaxJsonText) return -2;
  return parameter_->setObject(key, text.c_str());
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
  commons::cjson::JsonWrapper answer;
  const int result = engine_->getParameters(request.toString(false).c_str(), answer);
  if (result != 0) return result;
  cJSON* node = answer.findNode(key);
  if (node == nullptr) return -1;
  commons::cjson::JsonWrapper member(node, false);
  value = member.toString(false);
  return 0;
}

}  // namespace objc
}  // namespace kovra
