// An engine that keeps every JSON text, query and profile handed to it and
// answers with what the test scripted, so code written against IRtcEngineEx
// can be checked without an engine thread. Only the JSON operations and
// queryInterface do anything; every other operation returns -4 (not
// supported) or null. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/commons/json_wrapper.h"
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/core/rtc_engine_parameter_impl.h"

namespace kovra {
namespace fakes {

class RecordingRtcEngine : public rtc::IRtcEngineEx {
 public:
  static constexpr int kUnsupported = -4;

  RecordingRtcEngine() = default;
  ~RecordingRtcEngine() override = default;

  // --- script ---
  // Result of setParameters and setProfile (0: "queued").
  void setPostResult(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    postResult_ = result;
  }
  // getParameters: result, and the answer document's text when it is 0.
  void setAnswer(int result, std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answerResult_ = result;
    answer_ = std::move(answer);
  }
  // queryInterface: non-zero refuses every id with this result (-7 as a
  // stopped engine does).
  void setQueryResult(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    queryResult_ = result;
  }

  // --- record ---
  std::vector<std::string> posted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
  }
  std::vector<std::string> queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
  }
  std::vector<std::pair<std::string, bool>> profiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return profiles_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.clear();
    queries_.clear();
    profiles_.clear();
  }

  // --- what the fake implements ---
  int queryInterface(rtc::INTERFACE_ID_TYPE iid, void** inter) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queryResult_ != 0) return queryResult_;
    if (inter == nullptr) return -2;
    switch (iid) {
      case rtc::INTERFACE_ID_RTC_ENGINE_PARAMETER:
        *inter = static_cast<rtc::IRtcEngineParameter*>(new rtc::RtcEngineParameterImpl(*this));
        return 0;
      case rtc::INTERFACE_ID_RTC_ENGINE_EX:
        *inter = static_cast<rtc::IRtcEngineEx*>(this);
        return 0;
      default:
        return -2;
    }
  }
  int setParameters(const char* parameters) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(parameters ? parameters : "<null>");
    return postResult_;
  }
  int getParameters(const char* parameters, commons::cjson::JsonWrapper& results) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queries_.push_back(parameters ? parameters : "<null>");
    if (answerResult_ == 0) results.parse(answer_.c_str());
    return answerResult_;
  }
  int setProfile(const char* profile, bool merge) override {
    std::lock_guard<std::mutex> lock(mutex_);
    profiles_.emplace_back(profile ? profile : "<null>", merge);
    return postResult_;
  }

  // --- not used by the code under test ---
  void release(bool) override {}
  int initialize(const rtc::RtcEngineContext&) override { return kUnsupported; }
  const char* getVersion(int*) override { return nullptr; }
  const char* getErrorDescription(int) override { return nullptr; }
  int joinChannel(const char*, const char*, const char*, uint32_t) override {
    return kUnsupported;
  }
  int leaveChannel() override { return kUnsupported; }
  int renewChannelKey(const char*) override { return kUnsupported; }
  int setChannelProfile(rtc::CHANNEL_PROFILE_TYPE) override { return kUnsupported; }
  int setClientRole(rtc::CLIENT_ROLE_TYPE, const char*) override { return kUnsupported; }
  int startEchoTest() override { return kUnsupported; }
  int stopEchoTest() override { return kUnsupported; }
  int enableLastmileTest() override { return kUnsupported; }
  int disableLastmileTest() override { return kUnsupported; }
  int enableVideo() override { return kUnsupported; }
  int disableVideo() override { return kUnsupported; }
  int startPreview() override { return kUnsupported; }
  int stopPreview() override { return kUnsupported; }
  int setVideoProfile(rtc::VIDEO_PROFILE_TYPE, bool) override { return kUnsupported; }
  int setupRemoteVideo(const rtc::VideoCanvas&) override { return kUnsupported; }
  int setupLocalVideo(const rtc::VideoCanvas&) override { return kUnsupported; }
  int enableAudio() override { return kUnsupported; }
  int disableAudio() override { return kUnsupported; }
  int getCallId(util::AutoPtr<util::IString>&) override { return kUnsupported; }
  int rate(const char*, int, const char*) override { return kUnsupported; }
  int complain(const char*, const char*) override { return kUnsupported; }
  int registerPacketObserver(rtc::IPacketObserver*) override { return kUnsupported; }
  int setEncryptionMode(const char*) override { return kUnsupported; }
  int setEncryptionSecret(const char*) override { return kUnsupported; }
  int createDataStream(int*, bool, bool) override { return kUnsupported; }
  int sendStreamMessage(int, const char*, size_t) override { return kUnsupported; }
  int setVideoCompositingLayout(const rtc::VideoCompositingLayout&) override {
    return kUnsupported;
  }
  int clearVideoCompositingLayout() override { return kUnsupported; }
  int initializeEx(const rtc::RtcEngineContextEx&) override { return kUnsupported; }
  int setVideoCanvas(const rtc::VideoCanvas&) override { return kUnsupported; }
  int getProfile(commons::cjson::JsonWrapper&) override { return kUnsupported; }
  int notifyNetworkChange(commons::network::network_info_t&&) override { return kUnsupported; }
  int sendReportMessage(const char*, size_t, int) override { return kUnsupported; }
  int getOptionsByVideoProfile(int, rtc::VideoNetOptions&) override { return kUnsupported; }
  rtc::RtcContext* getRtcContext() override { return nullptr; }
  int setLogCallback(bool) override { return kUnsupported; }
  int makeQualityReportUrl(const char*, uint32_t, uint32_t, rtc::QUALITY_REPORT_FORMAT_TYPE,
                           util::AutoPtr<util::IString>&) override {
    return kUnsupported;
  }
  const char* getSourceVersion() override { return nullptr; }
  int reportWebAgentVideoStats(const rtc::WebAgentVideoStats&) override { return kUnsupported; }
  int printLog(int, const char*) override { return kUnsupported; }
  int setVideoProfileEx(int, int, int, int) override { return kUnsupported; }
  int postRequest(commons::packer&) override { return kUnsupported; }
  int reportPimloCounters(const int*, const int*, int, uint32_t) override {
    return kUnsupported;
  }

 private:
  mutable std::mutex mutex_;
  int postResult_ = 0;
  int answerResult_ = 0;
  std::string answer_ = "{}";
  int queryResult_ = 0;
  std::vector<std::string> posted_;
  std::vector<std::string> queries_;
  std::vector<std::pair<std::string, bool>> profiles_;
};

}  // namespace fakes
}  // namespace kovra
