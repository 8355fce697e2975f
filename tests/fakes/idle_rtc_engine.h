// An engine that does nothing and answers 0: for code that needs an engine
// reference (the engine context, the controller) but never calls it in the
// test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/rtc/api/i_rtc_engine.h"

namespace kovra {
namespace fakes {

// Fills in the engine interface with stubs that ignore their arguments and keep no state, so calls
// may come in any order and have no effect on one another. Most report success with 0, but a 0
// here does not mean that an output argument was filled in. Code that reads outputs must
// initialise them itself or use another fake.
class IdleRtcEngine : public rtc::IRtcEngineEx {
 public:
  // Does not delete the object, so whoever created it still has to destroy it, whatever the
  // argument.
  void release(bool) override {}
  int initialize(const rtc::RtcEngineContext&) override { return 0; }
  // The one integer answer that is not 0: no interface is handed out, and the caller's pointer
  // keeps its old value.
  int queryInterface(rtc::INTERFACE_ID_TYPE, void**) override { return -2; }
  // The int behind the pointer is not written. The text is a literal with static lifetime, so
  // callers must not free it.
  const char* getVersion(int*) override { return ""; }
  const char* getErrorDescription(int) override { return ""; }
  int joinChannel(const char*, const char*, const char*, uint32_t) override { return 0; }
  int leaveChannel() override { return 0; }
  int renewChannelKey(const char*) override { return 0; }
  int setChannelProfile(rtc::CHANNEL_PROFILE_TYPE) override { return 0; }
  int setClientRole(rtc::CLIENT_ROLE_TYPE, const char*) override { return 0; }
  int startEchoTest() override { return 0; }
  int stopEchoTest() override { return 0; }
  int enableLastmileTest() override { return 0; }
  int disableLastmileTest() override { return 0; }
  int enableVideo() override { return 0; }
  int disableVideo() override { return 0; }
  int startPreview() override { return 0; }
  int stopPreview() override { return 0; }
  int setVideoProfile(rtc::VIDEO_PROFILE_TYPE, bool) override { return 0; }
  int setupRemoteVideo(const rtc::VideoCanvas&) override { return 0; }
  int setupLocalVideo(const rtc::VideoCanvas&) override { return 0; }
  int enableAudio() override { return 0; }
  int disableAudio() override { return 0; }
  // Succeeds without setting the string pointer, so a caller that reads the id after a 0 finds
  // what it had there before.
  int getCallId(util::AutoPtr<util::IString>&) override { return 0; }
  int rate(const char*, int, const char*) override { return 0; }
  int complain(const char*, const char*) override { return 0; }
  int registerPacketObserver(rtc::IPacketObserver*) override { return 0; }
  int setEncryptionMode(const char*) override { return 0; }
  int setEncryptionSecret(const char*) override { return 0; }
  // Reports success but writes no stream id; a test that passes the id on must give it a value
  // first.
  int createDataStream(int*, bool, bool) override { return 0; }
  int sendStreamMessage(int, const char*, size_t) override { return 0; }
  int setVideoCompositingLayout(const rtc::VideoCompositingLayout&) override { return 0; }
  int clearVideoCompositingLayout() override { return 0; }
  int initializeEx(const rtc::RtcEngineContextEx&) override { return 0; }
  int setVideoCanvas(const rtc::VideoCanvas&) override { return 0; }
  int setParameters(const char*) override { return 0; }
  // The JSON wrapper is left as the caller passed it.
  int getParameters(const char*, commons::cjson::JsonWrapper&) override { return 0; }
  int setProfile(const char*, bool) override { return 0; }
  int getProfile(commons::cjson::JsonWrapper&) override { return 0; }
  // Nothing is moved out of the argument, so the caller's object keeps its contents.
  int notifyNetworkChange(commons::network::network_info_t&&) override { return 0; }
  int sendReportMessage(const char*, size_t, int) override { return 0; }
  int getOptionsByVideoProfile(int, rtc::VideoNetOptions&) override { return 0; }
  // There is no context behind this engine, so code that dereferences the result cannot run
  // against it.
  rtc::RtcContext* getRtcContext() override { return nullptr; }
  int setLogCallback(bool) override { return 0; }
  int makeQualityReportUrl(const char*, uint32_t, uint32_t, rtc::QUALITY_REPORT_FORMAT_TYPE,
                           util::AutoPtr<util::IString>&) override { return 0; }
  const char* getSourceVersion() override { return ""; }
  int reportWebAgentVideoStats(const rtc::WebAgentVideoStats&) override { return 0; }
  int printLog(int, const char*) override { return 0; }
  int setVideoProfileEx(int, int, int, int) override { return 0; }
  int postRequest(commons::packer&) override { return 0; }
  int reportPimloCounters(const int*, const int*, int, uint32_t) override { return 0; }
};

}  // namespace fakes
}  // namespace kovra
