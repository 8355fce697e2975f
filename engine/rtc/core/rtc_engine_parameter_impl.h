// The engine's parameter interface (interface id 3): typed setters and
// getters over the engine's JSON setParameters and getParameters. It keeps
// nothing but the engine reference, so it may be used from any thread; every
// getter blocks its caller while the engine thread answers (10 s at most).
#pragma once

#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/api/i_rtc_engine_parameter.h"

namespace kovra {
namespace commons {
namespace cjson {
class JsonWrapper;
}  // namespace cjson
}  // namespace commons

namespace rtc {

class RtcEngineParameterImpl : public IRtcEngineParameter {
 public:
  // engine: not owned; must outlive this object.
  explicit RtcEngineParameterImpl(IRtcEngineEx& engine);
  virtual ~RtcEngineParameterImpl();

  RtcEngineParameterImpl(const RtcEngineParameterImpl&) = delete;
  RtcEngineParameterImpl& operator=(const RtcEngineParameterImpl&) = delete;

  void release() override;
  int setBool(const char* key, bool value) override;
  int setInt(const char* key, int value) override;
  int setUInt(const char* key, unsigned int value) override;
  int setNumber(const char* key, double value) override;
  int setString(const char* key, const char* value) override;
  int setObject(const char* key, const char* value) override;
  int getBool(const char* key, bool& value) override;
  int getInt(const char* key, int& value) override;
  int getUInt(const char* key, unsigned int& value) override;
  int getNumber(const char* key, double& value) override;
  int getString(const char* key, util::AutoPtr<util::IString>& value) override;
  int getObject(const char* key, util::AutoPtr<util::IString>& value) override;
  int getArray(const char* key, util::AutoPtr<util::IString>& value) override;
  int setParameters(const char* parameters) override;
  int setProfile(const char* profile, bool merge) override;
  int convertPath(const char* filePath, util::AutoPtr<util::IString>& value) override;

  // The whole document, written as text; never refused here.
  int setParameters(const commons::cjson::JsonWrapper& parameters);
  // {key: a copy of the array}; -2 for a null key or a value that is not an
  // array.
  int setArray(const char* key, const commons::cjson::JsonWrapper& value);

  // Asks the engine for key (sent as "key:args" when args is not empty) and
  // copies the answer's member named key into value. -1 when the answer has
  // no such member; the engine's code when the query failed.
  int getParameter(const char* key, const char* args, commons::cjson::JsonWrapper& value);

  // Typed reads with an argument text; -2 (value unchanged) when the answer
  // holds a value of another type.
  int getBool(const char* key, const char* args, bool& value);
  int getInt(const char* key, const char* args, int& value);
  int getUInt(const char* key, const char* args, unsigned int& value);
  int getNumber(const char* key, const char* args, double& value);
  int getString(const char* key, const char* args, util::AutoPtr<util::IString>& value);
  int getObject(const char* key, const char* args, util::AutoPtr<util::IString>& value);
  int getArray(const char* key, const char* args, util::AutoPtr<util::IString>& value);

 private:
  IRtcEngineEx& engine_;
};

}  // namespace rtc
}  // namespace kovra
