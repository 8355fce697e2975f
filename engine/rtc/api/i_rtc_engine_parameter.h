// Typed access to the engine's JSON parameters (keys beginning "rtc." for the
// engine core, "che." for the media engine), and the small holders through
// which applications obtain and release it.
//
// Every setter turns its value into a one-key JSON object for the engine's
// setParameters (0 when queued, -1 refused, -7 not started, -2 bad argument);
// every getter sends a one-key query through getParameters, blocking up to
// 10 s, and picks its value out of the answer (-1 key absent, -2 bad argument
// or wrong value type, the engine's code otherwise).
//
// The order of the virtual operations is part of the binary interface that
// applications are built against: never reorder, insert or remove one.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "engine/commons/auto_ptr.h"
#include "engine/commons/i_string.h"
#include "engine/rtc/api/i_rtc_engine.h"

namespace kovra {
namespace rtc {

// Obtained from the engine with interface id 3. Usable from any thread.
class IRtcEngineParameter {
 public:
  // Destroys the object.
  virtual void release() = 0;
  virtual int setBool(const char* key, bool value) = 0;
  virtual int setInt(const char* key, int value) = 0;
  virtual int setUInt(const char* key, unsigned int value) = 0;
  virtual int setNumber(const char* key, double value) = 0;
  virtual int setString(const char* key, const char* value) = 0;
  // value: JSON text of the member's value (an object, an array, a number...).
  virtual int setObject(const char* key, const char* value) = 0;
  virtual int getBool(const char* key, bool& value) = 0;
  virtual int getInt(const char* key, int& value) = 0;
  virtual int getUInt(const char* key, unsigned int& value) = 0;
  virtual int getNumber(const char* key, double& value) = 0;
  virtual int getString(const char* key, util::AutoPtr<util::IString>& value) = 0;
  // The member's object, as JSON text.
  virtual int getObject(const char* key, util::AutoPtr<util::IString>& value) = 0;
  // The member's array, as JSON text.
  virtual int getArray(const char* key, util::AutoPtr<util::IString>& value) = 0;
  // A JSON object of parameters, passed on unchanged.
  virtual int setParameters(const char* parameters) = 0;
  virtual int setProfile(const char* profile, bool merge) = 0;
  // The path with every backslash turned into a slash.
  virtual int convertPath(const char* filePath, util::AutoPtr<util::IString>& value) = 0;

 protected:
  // Objects are destroyed through release only.
  ~IRtcEngineParameter() = default;
};

// Holds the engine's parameter interface, or nothing when the engine refuses
// it (not started). Released with the holder.
class AParameter : public util::AutoPtr<IRtcEngineParameter> {
 public:
  explicit AParameter(IRtcEngine& engine) {
    queryInterface(&engine, INTERFACE_ID_RTC_ENGINE_PARAMETER);
  }
};

// Parameter texts built with printf rules.
class RtcEngineParameters : public AParameter {
 public:
  // Longest formatted text: longer results are cut to this many characters.
  static constexpr int kMaxFormattedLength = 510;

  explicit RtcEngineParameters(IRtcEngine& engine) : AParameter(engine) {}

  // Formats a JSON object of parameters and hands it to setParameters.
  // -7 when no interface is held.
  int setParameters(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (get() == nullptr) return -7;
    char text[kMaxFormattedLength + 1];
    va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);
    return get()->setParameters(text);
  }

  // Formats the JSON text of key's value and hands it to setObject.
  // -7 when no interface is held.
  int setObject(const char* key, const char* format, ...)
      __attribute__((format(printf, 3, 4))) {
    if (get() == nullptr) return -7;
    char text[kMaxFormattedLength + 1];
    va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);
    return get()->setObject(key, text);
  }

 private:
  static void format_text(char (&text)[kMaxFormattedLength + 1], const char* format,
                          va_list args) {
    text[0] = '\0';
    if (format == nullptr) return;
    if (std::vsnprintf(text, sizeof(text), format, args) < 0) text[0] = '\0';
  }
};

}  // namespace rtc
}  // namespace kovra
