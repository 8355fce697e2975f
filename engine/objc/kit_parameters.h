// The kit's access to the engine's parameter interface for the length of one
// call: typed settings, JSON objects built with the JSON wrapper (so texts
// are escaped, never formatted), and the reads the kit makes.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "engine/commons/json_wrapper.h"
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/api/i_rtc_engine_parameter.h"

namespace kovra {
namespace objc {

class KitParameters {
 public:
  // Longest parameter text the kit makes of an application's text, as the
  // engine receives it ({"key":value}, the whole object of several keys, or
  // the request of a read), escaped; a longer one is refused (-2) and
  // nothing is sent, never cut into broken JSON.
  static constexpr size_t kMaxJsonText = 510;
  // No engine, or no parameter interface (engine not started).
  static constexpr int kNotInitialized = -7;

  // engine may be null; every call then answers -7.
  explicit KitParameters(rtc::IRtcEngineEx* engine);

  int setBool(const char* key, bool value);
  int setInt(const char* key, int value);
  int setUInt(const char* key, unsigned value);
  int setNumber(const char* key, double value);
  int setString(const char* key, const char* value);
  // {key: value, ...} in one setParameters.
  int setBools(std::initializer_list<std::pair<const char*, bool>> members);
  // key's value as JSON text through setObject.
  int setObject(const char* key, const commons::cjson::JsonWrapper& value);
  // A whole object of parameters the kit built, under the same bound.
  int setParametersObject(const commons::cjson::JsonWrapper& object);
  // A whole JSON object text, as the application gave it (not bounded: the
  // application made it).
  int setParametersText(const char* text);
  // key's value, or the read's negative code.
  int getInt(const char* key);
  // Asks the engine for key ("key:args" when args is not empty) and gives
  // the member named key as compact JSON text; 0, -1 when the answer has
  // no such member, or the engine's code.
  int getParameter(const char* key, const char* args, std::string& value);

 private:
  static bool fits(const std::string& parameterText);

  rtc::IRtcEngineEx* engine_;
  util::AutoPtr<rtc::IRtcEngineParameter> parameter_;
};

}  // namespace objc
}  // namespace kovra
