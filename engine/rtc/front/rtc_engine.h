// The engine object behind the public interface. Owns the engine thread
// ("RtcEngineThread"), its request queues, the controller and the engine
// context. Operations run on the caller's thread: they check arguments and
// the started state, then answer at once, post a command to the engine
// thread or (two reads) wait for its answer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/commons/json_wrapper.h"
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/front/rtc_engine_request.h"

namespace kovra {
namespace rtc {

class LogCallback;
class MediaEngineImpl;
class RtcEngineController;

// Version of the engine.
constexpr const char kSdkVersion[] = "1.9.1";
constexpr int kSdkBuild = 190;
// Name of the engine log file, and its size limit.
constexpr const char kEngineLogFileName[] = "kovrasdk.log";
constexpr int kEngineLogSizeLimit = 0x40000;

class RtcEngine : public IRtcEngineEx {
 public:
  RtcEngine();
  RtcEngine(const RtcEngine&) = delete;
  RtcEngine& operator=(const RtcEngine&) = delete;

  // The version; the build number goes to *build when build is not null.
  static const char* getSdkVersion(int* build);

  // IRtcEngine
  void release(bool wait) override;
  int initialize(const RtcEngineContext& context) override;
  int queryInterface(INTERFACE_ID_TYPE iid, void** inter) override;
  const char* getVersion(int* build) override;
  const char* getErrorDescription(int code) override;
  int joinChannel(const char* channelKey, const char* channelName, const char* info,
                  uint32_t uid) override;
  int leaveChannel() override;
  int renewChannelKey(const char* channelKey) override;
  int setChannelProfile(CHANNEL_PROFILE_TYPE profile) override;
  int setClientRole(CLIENT_ROLE_TYPE role, const char* permissionKey) override;
  int startEchoTest() override;
  int stopEchoTest() override;
  int enableLastmileTest() override;
  int disableLastmileTest() override;
  int enableVideo() override;
  int disableVideo() override;
  int startPreview() override;
  int stopPreview() override;
  int setVideoProfile(VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight) override;
  int setupRemoteVideo(const VideoCanvas& canvas) override;
  int setupLocalVideo(const VideoCanvas& canvas) override;
  int enableAudio() override;
  int disableAudio() override;
  int getCallId(util::AutoPtr<util::IString>& callId) override;
  int rate(const char* callId, int rating, const char* description) override;
  int complain(const char* callId, const char* description) override;
  int registerPacketObserver(IPacketObserver* observer) override;
  int setEncryptionMode(const char* encryptionMode) override;
  int setEncryptionSecret(const char* secret) override;
  int createDataStream(int* streamId, bool reliable, bool ordered) override;
  int sendStreamMessage(int streamId, const char* data, size_t length) override;
  int setVideoCompositingLayout(const VideoCompositingLayout& layout) override;
  int clearVideoCompositingLayout() override;

  // IRtcEngineEx
  int initializeEx(const RtcEngineContextEx& context) override;
  int setVideoCanvas(const VideoCanvas& canvas) override;
  int setParameters(const char* parameters) override;
  int getParameters(const char* parameters, commons::cjson::JsonWrapper& results) override;
  int setProfile(const char* profile, bool merge) override;
  int getProfile(commons::cjson::JsonWrapper& result) override;
  int notifyNetworkChange(commons::network::network_info_t&& networkInfo) override;
  int sendReportMessage(const char* data, size_t length, int type) override;
  int getOptionsByVideoProfile(int profile, VideoNetOptions& options) override;
  RtcContext* getRtcContext() override;
  int setLogCallback(bool enable) override;
  int makeQualityReportUrl(const char* channel, uint32_t listenerUid, uint32_t speakerUid,
                           QUALITY_REPORT_FORMAT_TYPE format,
                           util::AutoPtr<util::IString>& url) override;
  const char* getSourceVersion() override;
  int reportWebAgentVideoStats(const WebAgentVideoStats& stats) override;
  int printLog(int filter, const char* message) override;
  int setVideoProfileEx(int width, int height, int frameRate, int bitrate) override;
  int postRequest(commons::packer& request) override;
  int reportPimloCounters(const int* ids, const int* values, int count,
                          uint32_t peerUid) override;

  // The engine thread's body: runs the context's event loop until it is
  // broken.
  void run();

  bool started() const { return started_.load(); }
  // Time-outs of the two synchronous reads (10000 and 3000 ms by default).
  void setSyncReadTimeouts(int getParametersMs, int getProfileMs) {
    getParametersTimeoutMs_ = getParametersMs;
    getProfileTimeoutMs_ = getProfileMs;
  }

 protected:
  // Stops without waiting, closes the log, frees what remains.
  ~RtcEngine() override;

 private:
  int start(const RtcEngineContextEx& context);
  // Not started: nothing. Otherwise ends the engine thread and destroys the
  // queues, the controller and (after the notification thread when wait)
  // the context.
  void stop(bool wait);
  // Sets one parameter: builds {key: value} and posts it.
  int setParameter(const char* key, const commons::cjson::JsonWrapper& value);
  int setBoolParameter(const char* key, bool value);
  int setStringParameter(const char* key, const char* value);
  // Reads one string parameter: -1 when absent, -2 when not a string.
  int getStringParameter(const char* key, std::string& value);

  std::atomic<bool> started_{false};
  std::unique_ptr<std::thread> thread_;
  std::unique_ptr<RequestQueue> requestQueue_;
  std::unique_ptr<RtcEngineRequest> request_;
  std::unique_ptr<RequestQueue> dataStreamQueue_;
  std::unique_ptr<RtcEngineRequest> dataStreamRequest_;
  // The data-stream request object once complete; read without the lock.
  std::atomic<RtcEngineRequest*> dataStreamPoster_{nullptr};
  std::unique_ptr<RtcEngineController> controller_;
  std::unique_ptr<RtcContext> context_;
  LogCallback* logCallback_ = nullptr;
  std::unique_ptr<MediaEngineImpl> mediaEngine_;
  // Guards the members made on demand: the data-stream queue and its request
  // object, the media engine interface object and the log callback.
  std::mutex lock_;
  std::atomic<int> getParametersTimeoutMs_{RtcEngineRequest::kGetParametersTimeoutMs};
  std::atomic<int> getProfileTimeoutMs_{RtcEngineRequest::kGetProfileTimeoutMs};
};

}  // namespace rtc
}  // namespace kovra
