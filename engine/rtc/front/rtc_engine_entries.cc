// The engine library's exported entry points.
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/core/error_description.h"
#include "engine/services/plugin_manager.h"
#include "engine/rtc/front/rtc_engine.h"

KOVRA_RTC_API kovra::rtc::IRtcEngine* createKovraRtcEngine() {
  return new kovra::rtc::RtcEngine();
}

KOVRA_RTC_API const char* getKovraRtcEngineVersion(int* build) {
  return kovra::rtc::RtcEngine::getSdkVersion(build);
}

KOVRA_RTC_API const char* getKovraRtcEngineErrorDescription(int code) {
  return kovra::rtc::getErrorDescription(code);
}

KOVRA_RTC_API void setKovraRtcEngineExternalSymbolLoader(void* (*loader)(const char* symbol)) {
  kovra::rtc::PluginManager::setExternalSymbolLoader(loader);
}

KOVRA_RTC_API int registerKovraPacketObserver(kovra::rtc::IRtcEngine* engine,
                                              kovra::rtc::IPacketObserver* observer) {
  // A null engine has nothing to register with.
  if (engine == nullptr) return -2;
  return engine->registerPacketObserver(observer);
}
