// The binary layout of the public interfaces: applications call the engine
// through its virtual table, so every operation must keep its slot. The slot
// of a virtual member function is read from its member pointer (the
// platform's C++ ABI stores 1 + the byte offset into the table).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/rtc/api/i_media_engine.h"
#include "engine/rtc/api/i_packet_observer.h"
#include "engine/rtc/api/i_rtc_engine.h"

namespace kovra {
namespace rtc {
namespace {

template <class MemberFunction>
long rtcEngineInterfaceSlotOf(MemberFunction f) {
  struct Representation {
    std::ptrdiff_t ptr;
    std::ptrdiff_t adj;
  };
  static_assert(sizeof(MemberFunction) == sizeof(Representation), "unexpected member pointer");
  Representation r;
  std::memcpy(&r, &f, sizeof(r));
  if ((r.ptr & 1) == 0) return -1;  // not virtual
  return static_cast<long>((r.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

struct RtcEngineInterfaceSlot {
  const char* name;
  long slot;
};

#define SLOT(Class, name) RtcEngineInterfaceSlot{#name, rtcEngineInterfaceSlotOf(&Class::name)}

TEST(RtcEngineInterface, OperationsStandInTheirFixedSlots) {
  const std::vector<RtcEngineInterfaceSlot> slots = {
      SLOT(IRtcEngine, release),
      SLOT(IRtcEngine, initialize),
      SLOT(IRtcEngine, queryInterface),
      SLOT(IRtcEngine, getVersion),
      SLOT(IRtcEngine, getErrorDescription),
      SLOT(IRtcEngine, joinChannel),
      SLOT(IRtcEngine, leaveChannel),
      SLOT(IRtcEngine, renewChannelKey),
      SLOT(IRtcEngine, setChannelProfile),
      SLOT(IRtcEngine, setClientRole),
      SLOT(IRtcEngine, startEchoTest),
      SLOT(IRtcEngine, stopEchoTest),
      SLOT(IRtcEngine, enableLastmileTest),
      SLOT(IRtcEngine, disableLastmileTest),
      SLOT(IRtcEngine, enableVideo),
      SLOT(IRtcEngine, disableVideo),
      SLOT(IRtcEngine, startPreview),
      SLOT(IRtcEngine, stopPreview),
      SLOT(IRtcEngine, setVideoProfile),
      SLOT(IRtcEngine, setupRemoteVideo),
      SLOT(IRtcEngine, setupLocalVideo),
      SLOT(IRtcEngine, enableAudio),
      SLOT(IRtcEngine, disableAudio),
      SLOT(IRtcEngine, getCallId),
      SLOT(IRtcEngine, rate),
      SLOT(IRtcEngine, complain),
      SLOT(IRtcEngine, registerPacketObserver),
      SLOT(IRtcEngine, setEncryptionMode),
      SLOT(IRtcEngine, setEncryptionSecret),
      SLOT(IRtcEngine, createDataStream),
      SLOT(IRtcEngine, sendStreamMessage),
      SLOT(IRtcEngine, setVideoCompositingLayout),
      SLOT(IRtcEngine, clearVideoCompositingLayout),
      // Two slots of the destructor pair come here.
      SLOT(IRtcEngineEx, initializeEx),
      SLOT(IRtcEngineEx, setVideoCanvas),
      SLOT(IRtcEngineEx, setParameters),
      SLOT(IRtcEngineEx, getParameters),
      SLOT(IRtcEngineEx, setProfile),
      SLOT(IRtcEngineEx, getProfile),
      SLOT(IRtcEngineEx, notifyNetworkChange),
      SLOT(IRtcEngineEx, sendReportMessage),
      SLOT(IRtcEngineEx, getOptionsByVideoProfile),
      SLOT(IRtcEngineEx, getRtcContext),
      SLOT(IRtcEngineEx, setLogCallback),
      SLOT(IRtcEngineEx, makeQualityReportUrl),
      SLOT(IRtcEngineEx, getSourceVersion),
      SLOT(IRtcEngineEx, reportWebAgentVideoStats),
      SLOT(IRtcEngineEx, printLog),
      SLOT(IRtcEngineEx, setVideoProfileEx),
      SLOT(IRtcEngineEx, postRequest),
      SLOT(IRtcEngineEx, reportPimloCounters),
  };
  ASSERT_EQ(slots.size(), 51u);
  for (size_t i = 0; i < slots.size(); ++i) {
    // The 33 operations of IRtcEngine take slots 0 to 32, the destructor
    // pair 33 and 34, the operations of IRtcEngineEx 35 onwards.
    const long expected = i < 33 ? static_cast<long>(i) : static_cast<long>(i) + 2;
    EXPECT_EQ(slots[i].slot, expected) << slots[i].name;
  }
}

TEST(RtcEngineInterface, CompanionInterfacesHaveNoDestructorSlot) {
  EXPECT_EQ(rtcEngineInterfaceSlotOf(&IMediaEngine::release), 0);
  EXPECT_EQ(rtcEngineInterfaceSlotOf(&IMediaEngine::registerAudioFrameObserver), 1);
  EXPECT_EQ(rtcEngineInterfaceSlotOf(&IMediaEngine::registerVideoFrameObserver), 2);
  EXPECT_EQ(rtcEngineInterfaceSlotOf(&IMediaEngine::registerVideoRenderFactory), 3);
  EXPECT_EQ(rtcEngineInterfaceSlotOf(&IPacketObserver::onOutgoingAudioPacket), 0);
  EXPECT_EQ(rtcEngineInterfaceSlotOf(&IPacketObserver::onOutgoingVideoPacket), 1);
  EXPECT_EQ(rtcEngineInterfaceSlotOf(&IPacketObserver::onIncomingAudioPacket), 2);
  EXPECT_EQ(rtcEngineInterfaceSlotOf(&IPacketObserver::onIncomingVideoPacket), 3);
}

// Calls through the interface in slot order reach the matching operation of
// an implementation (a recording one here): the table seen by a caller
// compiled against the header is the one the implementation fills.
class RecordingEngine : public IRtcEngineEx {
 public:
  std::vector<std::string> calls;
  void release(bool) override { calls.push_back("release"); }
  int initialize(const RtcEngineContext&) override { return note("initialize"); }
  int queryInterface(INTERFACE_ID_TYPE, void**) override { return note("queryInterface"); }
  const char* getVersion(int*) override { note("getVersion"); return ""; }
  const char* getErrorDescription(int) override { note("getErrorDescription"); return ""; }
  int joinChannel(const char*, const char*, const char*, uint32_t) override { return note("joinChannel"); }
  int leaveChannel() override { return note("leaveChannel"); }
  int renewChannelKey(const char*) override { return note("renewChannelKey"); }
  int setChannelProfile(CHANNEL_PROFILE_TYPE) override { return note("setChannelProfile"); }
  int setClientRole(CLIENT_ROLE_TYPE, const char*) override { return note("setClientRole"); }
  int startEchoTest() override { return note("startEchoTest"); }
  int stopEchoTest() override { return note("stopEchoTest"); }
  int enableLastmileTest() override { return note("enableLastmileTest"); }
  int disableLastmileTest() override { return note("disableLastmileTest"); }
  int enableVideo() override { return note("enableVideo"); }
  int disableVideo() override { return note("disableVideo"); }
  int startPreview() override { return note("startPreview"); }
  int stopPreview() override { return note("stopPreview"); }
  int setVideoProfile(VIDEO_PROFILE_TYPE, bool) override { return note("setVideoProfile"); }
  int setupRemoteVideo(const VideoCanvas&) override { return note("setupRemoteVideo"); }
  int setupLocalVideo(const VideoCanvas&) override { return note("setupLocalVideo"); }
  int enableAudio() override { return note("enableAudio"); }
  int disableAudio() override { return note("disableAudio"); }
  int getCallId(util::AutoPtr<util::IString>&) override { return note("getCallId"); }
  int rate(const char*, int, const char*) override { return note("rate"); }
  int complain(const char*, const char*) override { return note("complain"); }
  int registerPacketObserver(IPacketObserver*) override { return note("registerPacketObserver"); }
  int setEncryptionMode(const char*) override { return note("setEncryptionMode"); }
  int setEncryptionSecret(const char*) override { return note("setEncryptionSecret"); }
  int createDataStream(int*, bool, bool) override { return note("createDataStream"); }
  int sendStreamMessage(int, const char*, size_t) override { return note("sendStreamMessage"); }
  int setVideoCompositingLayout(const VideoCompositingLayout&) override { return note("setVideoCompositingLayout"); }
  int clearVideoCompositingLayout() override { return note("clearVideoCompositingLayout"); }
  int initializeEx(const RtcEngineContextEx&) override { return note("initializeEx"); }
  int setVideoCanvas(const VideoCanvas&) override { return note("setVideoCanvas"); }
  int setParameters(const char*) override { return note("setParameters"); }
  int getParameters(const char*, commons::cjson::JsonWrapper&) override { return note("getParameters"); }
  int setProfile(const char*, bool) override { return note("setProfile"); }
  int getProfile(commons::cjson::JsonWrapper&) override { return note("getProfile"); }
  int notifyNetworkChange(commons::network::network_info_t&&) override { return note("notifyNetworkChange"); }
  int sendReportMessage(const char*, size_t, int) override { return note("sendReportMessage"); }
  int getOptionsByVideoProfile(int, VideoNetOptions&) override { return note("getOptionsByVideoProfile"); }
  RtcContext* getRtcContext() override { note("getRtcContext"); return nullptr; }
  int setLogCallback(bool) override { return note("setLogCallback"); }
  int makeQualityReportUrl(const char*, uint32_t, uint32_t, QUALITY_REPORT_FORMAT_TYPE,
                           util::AutoPtr<util::IString>&) override { return note("makeQualityReportUrl"); }
  const char* getSourceVersion() override { note("getSourceVersion"); return ""; }
  int reportWebAgentVideoStats(const WebAgentVideoStats&) override { return note("reportWebAgentVideoStats"); }
  int printLog(int, const char*) override { return note("printLog"); }
  int setVideoProfileEx(int, int, int, int) override { return note("setVideoProfileEx"); }
  int postRequest(commons::packer&) override { return note("postRequest"); }
  int reportPimloCounters(const int*, const int*, int, uint32_t) override { return note("reportPimloCounters"); }

 private:
  int note(const char* name) {
    calls.push_back(name);
    return static_cast<int>(calls.size());
  }
};

TEST(RtcEngineInterface, CallsThroughTheTableReachTheirOperation) {
  RecordingEngine recorder;
  // The vtable as a caller sees it: an array of function addresses.
  void** table = *reinterpret_cast<void***>(static_cast<IRtcEngineEx*>(&recorder));
  using NoArgs = int (*)(IRtcEngineEx*);
  // leaveChannel (6), startEchoTest (10), clearVideoCompositingLayout (32).
  for (long slot : {6L, 10L, 32L}) reinterpret_cast<NoArgs>(table[slot])(&recorder);
  using PrintLog = int (*)(IRtcEngineEx*, int, const char*);
  reinterpret_cast<PrintLog>(table[35 + 14])(&recorder, 1, "x");
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leaveChannel", "startEchoTest",
                                                      "clearVideoCompositingLayout",
                                                      "printLog"}));
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
