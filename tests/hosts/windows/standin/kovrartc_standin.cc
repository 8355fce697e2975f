// The engine library Kovrant.exe loads on this machine: Debian builds none of
// the engine's dependencies for Windows, so this library stands in for it.
// Its engine makes no call: apart from the checks of initialize that a page
// sees (-101 without an app id, -2 without an event handler) and the engine's
// version ("1.9.1", build 190), every request is answered at once with
// -4 (not supported), so that a page's "joinChannel" gets {"code":4} instead
// of waiting for a join that never comes. The module definition file beside it chooses
// which of the two entry points a build exports (the binding's tests load
// builds with both, with the create entry point only and with neither).
#include <cstring>

#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/api/rtc_error_code.h"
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

  // What this engine can't do.
  int joinChannel(const char*, const char*, const char*, uint32_t) override { return kNo; }
  int leaveChannel() override { return kNo; }
  int renewChannelKey(const char*) override { return kNo; }
  int setChannelProfile(kovra::rtc::CHANNEL_PROFILE_TYPE) override { return kNo; }
  int setClientRole(kovra::rtc::CLIENT_ROLE_TYPE, const char*) override { return kNo; }
  int startEchoTest() override { return kNo; }
  int stopEchoTest() override { return kNo; }
  int enableLastmileTest() override { return kNo; }
  int disableLastmileTest() override { return kNo; }
  int enableVideo() override { return kNo; }
  int disableVideo() override { return kNo; }
  int startPreview() override { return kNo; }
  int stopPreview() override { return kNo; }
  int setVideoProfile(kovra::rtc::VIDEO_PROFILE_TYPE, bool) override { return kNo; }
  int setupRemoteVideo(const kovra::rtc::VideoCanvas&) override { return kNo; }
  int setupLocalVideo(const kovra::rtc::VideoCanvas&) override { return kNo; }
  int enableAudio() override { return kNo; }
  int disableAudio() override { return kNo; }
  int rate(const char*, int, const char*) override { return kNo; }
  int complain(const char*, const char*) override { return kNo; }
  int setEncryptionMode(const char*) override { return kNo; }
  int setEncryptionSecret(const char*) override { return kNo; }
  int createDataStream(int*, bool, bool) override { return kNo; }
  int sendStreamMessage(int, const char*, size_t) override { return kNo; }
  int setVideoCompositingLayout(const kovra::rtc::VideoCompositingLayout&) override { return kNo; }
  int clearVideoCompositingLayout() override { return kNo; }
  int setVideoCanvas(const kovra::rtc::VideoCanvas&) override { return kNo; }
  int setParameters(const char*) override { return kNo; }
  int getParameters(const char*, kovra::commons::cjson::JsonWrapper&) override { return kNo; }
  int setProfile(const char*, bool) override { return kNo; }
  int getProfile(kovra::commons::cjson::JsonWrapper&) override { return kNo; }
  int setVideoProfileEx(int, int, int, int) override { return kNo; }
  int postRequest(kovra::commons::packer&) override { return kNo; }

 private:
  static constexpr int kNo = -kovra::rtc::RTC_ERR_NOT_SUPPORTED;
};

}  // namespace

kovra::rtc::IRtcEngine* createKovraRtcEngine() { return new StandinRtcEngine(); }

const char* getKovraRtcEngineVersion(int* build) {
  if (build != nullptr) *build = kBuild;
  return kVersion;
}
