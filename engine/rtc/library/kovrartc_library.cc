// The engine library is made of the engine's static libraries; this unit
// pins the signatures of the entry points it exports, so that a change of
// one breaks the build of the library rather than its users, and installs
// the network observer, which lies above the engine core.
#include <type_traits>

#include "engine/netob/net_observer_factory.h"
#include "engine/rtc/api/i_rtc_engine.h"

static_assert(std::is_same_v<decltype(&createKovraRtcEngine), kovra::rtc::IRtcEngine* (*)()>);
static_assert(std::is_same_v<decltype(&getKovraRtcEngineVersion), const char* (*)(int*)>);
static_assert(std::is_same_v<decltype(&getKovraRtcEngineErrorDescription), const char* (*)(int)>);
static_assert(std::is_same_v<decltype(&setKovraRtcEngineExternalSymbolLoader),
                             void (*)(void* (*)(const char*))>);
static_assert(std::is_same_v<decltype(&registerKovraPacketObserver),
                             int (*)(kovra::rtc::IRtcEngine*, kovra::rtc::IPacketObserver*)>);

namespace {
// The library assembles the whole engine: its calls get the network
// observer from the moment it is loaded.
const bool kNetObserverInstalled = (kovra::rtc::netob::installNetObserverFactory(), true);
}  // namespace
