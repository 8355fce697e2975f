// The engine's public interface: the records an application passes in, the
// abstract engine interfaces IRtcEngine and IRtcEngineEx, and the exported
// entry points of the engine library.
//
// Every operation runs on the caller's thread, checks its arguments and the
// started state and returns an int code (0 success, negative failure). The
// real work happens later on the engine thread; its outcome reaches the
// application through onApiCallExecuted on the notification thread.
//
// The order of the virtual operations is part of the binary interface that
// applications are built against: never reorder, insert or remove one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/commons/auto_ptr.h"
#include "engine/commons/i_string.h"

namespace kovra {
namespace commons {
class packer;
namespace cjson {
class JsonWrapper;
}  // namespace cjson
namespace network {
struct network_info_t;
}  // namespace network
}  // namespace commons

namespace rtc {

class IRtcEngineEventHandler;
class IPacketObserver;
class RtcContext;
struct VideoNetOptions;

enum INTERFACE_ID_TYPE : int {
  INTERFACE_ID_AUDIO_DEVICE_MANAGER = 1,
  INTERFACE_ID_VIDEO_DEVICE_MANAGER = 2,
  INTERFACE_ID_RTC_ENGINE_PARAMETER = 3,
  INTERFACE_ID_MEDIA_ENGINE = 4,
  // The engine itself as IRtcEngineEx.
  INTERFACE_ID_RTC_ENGINE_EX = 44221,
};

enum CHANNEL_PROFILE_TYPE : int {
  CHANNEL_PROFILE_COMMUNICATION = 0,
  CHANNEL_PROFILE_LIVE_BROADCASTING = 1,
  CHANNEL_PROFILE_GAME = 2,
};

enum CLIENT_ROLE_TYPE : int {
  CLIENT_ROLE_BROADCASTER = 1,
  CLIENT_ROLE_AUDIENCE = 2,
};

enum QUALITY_REPORT_FORMAT_TYPE : int {
  QUALITY_REPORT_JSON = 0,
  // The HTML page form.
  QUALITY_REPORT_HTML = 1,
};

// An integer profile id of the video profile table; -1 is the custom profile
// set by setVideoProfileEx.
enum VIDEO_PROFILE_TYPE : int {
  VIDEO_PROFILE_CUSTOM = -1,
  VIDEO_PROFILE_DEFAULT = 30,
};

struct RtcEngineContext {
  IRtcEngineEventHandler* eventHandler = nullptr;
  // The application id.
  const char* appId = nullptr;
};

struct RtcEngineContextEx {
  IRtcEngineEventHandler* eventHandler = nullptr;
  // The handler is an IRtcEngineEventHandlerEx.
  bool isExHandler = false;
  const char* appId = nullptr;
  // Kept in the engine context and never interpreted.
  void* context = nullptr;
  // Replaces the generated device id when not empty.
  std::string deviceId;
  // Configuration, data and plug-in directories; an empty one gets the
  // default.
  std::string configDir;
  std::string dataDir;
  std::string pluginDir;
};

struct VideoCanvas {
  // Opaque view handle (the web agent puts its video stream channel here).
  void* view = nullptr;
  int renderMode = 0;
  // 0 is the local user.
  uint32_t uid = 0;
  // Handed to the media library's pending-view registration.
  void* privateData = nullptr;
};

struct VideoCompositingLayout {
  struct Region {
    uint32_t uid = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    int zOrder = 0;
    double alpha = 0;
    int renderMode = 0;
  };

  int canvasWidth = 0;
  int canvasHeight = 0;
  // May be null.
  const char* backgroundColor = nullptr;
  const Region* regions = nullptr;
  int regionCount = 0;
  // May be null; exactly appDataLength bytes (zero bytes included).
  const char* appData = nullptr;
  int appDataLength = 0;
};

struct WebAgentVideoStats {
  // 0 for the local stream.
  uint32_t uid = 0;
  // As reported by the page.
  int latency = 0;
  // Frames per second the agent delivered since the previous report.
  int deliveredFps = 0;
  // As reported by the page.
  int fps = 0;
  // Frames dropped from the connection's send queue since the previous report.
  int droppedFrames = 0;
};

class IRtcEngine {
 public:
  // Stops the engine and deletes the object. wait: also drop the events not
  // yet delivered and wait for the notification thread to end. Never call it
  // on the engine thread; from inside a callback, pass false.
  virtual void release(bool wait) = 0;
  virtual int initialize(const RtcEngineContext& context) = 0;
  // Hands out interface `iid` through *inter.
  virtual int queryInterface(INTERFACE_ID_TYPE iid, void** inter) = 0;
  // "1.9.1"; the build number goes to *build when build is not null.
  virtual const char* getVersion(int* build) = 0;
  virtual const char* getErrorDescription(int code) = 0;
  virtual int joinChannel(const char* channelKey, const char* channelName, const char* info,
                          uint32_t uid) = 0;
  virtual int leaveChannel() = 0;
  virtual int renewChannelKey(const char* channelKey) = 0;
  virtual int setChannelProfile(CHANNEL_PROFILE_TYPE profile) = 0;
  virtual int setClientRole(CLIENT_ROLE_TYPE role, const char* permissionKey) = 0;
  virtual int startEchoTest() = 0;
  virtual int stopEchoTest() = 0;
  virtual int enableLastmileTest() = 0;
  virtual int disableLastmileTest() = 0;
  virtual int enableVideo() = 0;
  virtual int disableVideo() = 0;
  virtual int startPreview() = 0;
  virtual int stopPreview() = 0;
  virtual int setVideoProfile(VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight) = 0;
  virtual int setupRemoteVideo(const VideoCanvas& canvas) = 0;
  virtual int setupLocalVideo(const VideoCanvas& canvas) = 0;
  virtual int enableAudio() = 0;
  virtual int disableAudio() = 0;
  virtual int getCallId(util::AutoPtr<util::IString>& callId) = 0;
  virtual int rate(const char* callId, int rating, const char* description) = 0;
  virtual int complain(const char* callId, const char* description) = 0;
  virtual int registerPacketObserver(IPacketObserver* observer) = 0;
  virtual int setEncryptionMode(const char* encryptionMode) = 0;
  virtual int setEncryptionSecret(const char* secret) = 0;
  virtual int createDataStream(int* streamId, bool reliable, bool ordered) = 0;
  virtual int sendStreamMessage(int streamId, const char* data, size_t length) = 0;
  virtual int setVideoCompositingLayout(const VideoCompositingLayout& layout) = 0;
  virtual int clearVideoCompositingLayout() = 0;

 protected:
  // Objects are destroyed through release only.
  virtual ~IRtcEngine() {}
};

class IRtcEngineEx : public IRtcEngine {
 public:
  virtual int initializeEx(const RtcEngineContextEx& context) = 0;
  virtual int setVideoCanvas(const VideoCanvas& canvas) = 0;
  // A JSON object of parameters.
  virtual int setParameters(const char* parameters) = 0;
  // A JSON array of keys; blocks until the engine thread answers (10 s at most).
  virtual int getParameters(const char* parameters, commons::cjson::JsonWrapper& results) = 0;
  virtual int setProfile(const char* profile, bool merge) = 0;
  // Blocks until the engine thread answers (3 s at most).
  virtual int getProfile(commons::cjson::JsonWrapper& result) = 0;
  // The snapshot is taken over.
  virtual int notifyNetworkChange(commons::network::network_info_t&& networkInfo) = 0;
  virtual int sendReportMessage(const char* data, size_t length, int type) = 0;
  virtual int getOptionsByVideoProfile(int profile, VideoNetOptions& options) = 0;
  // Null before the first start.
  virtual RtcContext* getRtcContext() = 0;
  virtual int setLogCallback(bool enable) = 0;
  virtual int makeQualityReportUrl(const char* channel, uint32_t listenerUid,
                                   uint32_t speakerUid, QUALITY_REPORT_FORMAT_TYPE format,
                                   util::AutoPtr<util::IString>& url) = 0;
  virtual const char* getSourceVersion() = 0;
  virtual int reportWebAgentVideoStats(const WebAgentVideoStats& stats) = 0;
  // filter: one of 1, 2, 4, 8, 2048, 0x8000; works before start.
  virtual int printLog(int filter, const char* message) = 0;
  virtual int setVideoProfileEx(int width, int height, int frameRate, int bitrate) = 0;
  // Posts an already built command frame.
  virtual int postRequest(commons::packer& request) = 0;
  virtual int reportPimloCounters(const int* ids, const int* values, int count,
                                  uint32_t peerUid) = 0;
};

}  // namespace rtc
}  // namespace kovra

// Exported entry points of the engine library, plain function linkage. A
// Windows library names its exports in a module definition file instead.
#if defined(_WIN32)
#define KOVRA_RTC_API extern "C"
#else
#define KOVRA_RTC_API extern "C" __attribute__((visibility("default")))
#endif

// A new engine, not started; the caller later calls release.
KOVRA_RTC_API kovra::rtc::IRtcEngine* createKovraRtcEngine();
// "1.9.1"; the build number goes to *build when build is not null.
KOVRA_RTC_API const char* getKovraRtcEngineVersion(int* build);
// The text of an error code; the empty text for a code without one.
KOVRA_RTC_API const char* getKovraRtcEngineErrorDescription(int code);
// Installs the process-wide resolver used instead of loading the encryption
// module's library.
KOVRA_RTC_API void setKovraRtcEngineExternalSymbolLoader(void* (*loader)(const char* symbol));
KOVRA_RTC_API int registerKovraPacketObserver(kovra::rtc::IRtcEngine* engine,
                                              kovra::rtc::IPacketObserver* observer);
