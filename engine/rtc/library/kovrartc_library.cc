// The engine library is made of the engine's static libraries; this unit
// only pins the signatures of the entry points it exports, so that a change
// of one breaks the build of the library rather than its users.
#include <type_traits>

#include "engine/rtc/api/i_rtc_engine.h"

static_assert(std::is_same_v<decltype(&createKovraRtcEngine), kovra::rtc::IRtcEngine* (*)()>);
static_assert(std::is_same_v<decltype(&getKovraRtcEngineVersion), const char* (*)(int*)>);
static_assert(std::is_same_v<decltype(&getKovraRtcEngineErrorDescription), const char* (*)(int)>);
static_assert(std::is_same_v<decltype(&setKovraRtcEngineExternalSymbolLoader),
                             void (*)(void* (*)(const char*))>);
static_assert(std::is_same_v<decltype(&registerKovraPacketObserver),
                             int (*)(kovra::rtc::IRtcEngine*, kovra::rtc::IPacketObserver*)>);
