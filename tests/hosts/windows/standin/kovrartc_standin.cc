// The engine library Kovrant.exe loads on this machine: Debian builds none of
// the engine's dependencies for Windows, so this library stands in for it.
// Its engine does nothing, apart from the checks of initialize that a page
// sees (-101 without an app id, -2 without an event handler) and the engine's
// version ("1.9.1", build 190). The module definition file beside it chooses
// which of the two entry points a build exports (the binding's tests load
// builds with both, with the create entry point only and with neither).
#include <cstring>

#include "engine/rtc/api/i_rtc_engine.h"
#include "tests/fakes/idle_rtc_engine.h"

namespace {

constexpr const char* kVersion = "1.9.1";
constexpr int kBuild = 190;

class StandinRtcEngine : public kovra::fakes::IdleRtcEngine {
 public:
  void release(bool) override { delete this; }
  int initialize(const kovra::rtc::RtcEngineContext& context) override {
    kovra::rtc::RtcEngineContextEx ex;
    ex.eventHandler = context.eventHandler;
    ex.isExHandler = false;
    ex.appId = context.appId;
    return initializeEx(ex);
  }
  int initializeEx(const kovra::rtc::RtcEngineContextEx& context) override {
    if (context.appId == nullptr || context.appId[0] == '\0') return -101;
    if (context.eventHandler == nullptr) return -2;
    return 0;
  }
  const char* getVersion(int* build) override {
    if (build != nullptr) *build = kBuild;
    return kVersion;
  }
};

}  // namespace

kovra::rtc::IRtcEngine* createKovraRtcEngine() { return new StandinRtcEngine(); }

const char* getKovraRtcEngineVersion(int* build) {
  if (build != nullptr) *build = kBuild;
  return kVersion;
}
