// An engine for the Objective-C kit's tests: records every engine call with
// its arguments (as one text, "name(arg,arg,...)"), every parameter the kit
// sets as the one-member JSON object the engine would receive, and answers
// as the test scripted. Its device managers hold scriptable device lists.
// Thread-safe; release only records (the test frees the engine).
#pragma once

#include <cjson/cJSON.h>

#include <cstdio>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/commons/json_wrapper.h"
#include "engine/commons/rtc_string.h"
#include "engine/rtc/api/i_device_manager.h"
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/rtc/api/i_rtc_engine_parameter.h"

namespace kovra {
namespace fakes {

class RecordingKitEngine : public rtc::IRtcEngineEx {
 public:
  using DeviceList = std::vector<std::pair<std::string, std::string>>;  // name, id

  // --- script ---
  void setResult(int result) { result_ = result; }
  void setParameterResult(int result) { parameterResult_ = result; }
  // Non-zero: queryInterface refuses every id with it (-7: not started).
  void setQueryResult(int result) { queryResult_ = result; }
  void setIntAnswer(const std::string& key, int result, int value) {
    std::lock_guard<std::mutex> g(mutex_);
    intAnswers_[key] = {result, value};
  }
  void setParametersAnswer(int result, const std::string& json) {
    std::lock_guard<std::mutex> g(mutex_);
    answerResult_ = result;
    answer_ = json;
  }
  void setCallId(int result, const std::string& id) {
    std::lock_guard<std::mutex> g(mutex_);
    callIdResult_ = result;
    callId_ = id;
  }
  void setReportUrl(int result, const std::string& url) {
    std::lock_guard<std::mutex> g(mutex_);
    urlResult_ = result;
    url_ = url;
  }
  void setDataStream(int result, int id) {
    dataStreamResult_ = result;
    dataStreamId_ = id;
  }
  void setDevices(int type, DeviceList list) {
    std::lock_guard<std::mutex> g(mutex_);
    devices_[type] = std::move(list);
  }
  void setNoCollection(bool none) { noCollection_ = none; }

  // --- record ---
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> g(mutex_);
    return calls_;
  }
  std::vector<std::string> parameters() const {
    std::lock_guard<std::mutex> g(mutex_);
    return parameters_;
  }
  std::string lastCall() const {
    std::lock_guard<std::mutex> g(mutex_);
    return calls_.empty() ? "" : calls_.back();
  }
  std::string lastParameter() const {
    std::lock_guard<std::mutex> g(mutex_);
    return parameters_.empty() ? "" : parameters_.back();
  }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    calls_.clear();
    parameters_.clear();
  }
  rtc::IRtcEngineEventHandler* handler() const { return handler_.load(); }
  std::string appId() const {
    std::lock_guard<std::mutex> g(mutex_);
    return appId_;
  }
  bool exHandler() const { return exHandler_; }
  int releases() const { return releases_; }
  bool releaseWaited() const { return releaseWaited_; }
  int audioManagersMade() const { return audioManagersMade_; }
  int videoManagersMade() const { return videoManagersMade_; }
  int managersReleased() const { return managersReleased_; }
  std::vector<rtc::VideoCompositingLayout::Region> lastRegions() const {
    std::lock_guard<std::mutex> g(mutex_);
    return regions_;
  }
  std::string selected(int type) const {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = selected_.find(type);
    return it == selected_.end() ? "" : it->second;
  }

  // Appends a call to the record (the managers and parameters use it).
  template <class... Args>
  int record(const char* name, const Args&... args) {
    std::ostringstream text;
    text << name << "(";
    int n = 0;
    ((text << (n++ ? "," : "") << show(args)), ...);
    text << ")";
    std::lock_guard<std::mutex> g(mutex_);
    calls_.push_back(text.str());
    return result_;
  }
  // A parameter as the engine would get it: {key: value}.
  int recordParameter(const char* key, cJSON* value) {
    commons::cjson::JsonWrapper object;
    object.setObjectType();
    object.addItemToObject(key, value);
    std::lock_guard<std::mutex> g(mutex_);
    parameters_.push_back(object.toString(false));
    return parameterResult_;
  }
  int recordParameters(const char* text) {
    std::lock_guard<std::mutex> g(mutex_);
    parameters_.push_back(text != nullptr ? text : "<null>");
    return parameterResult_;
  }
  int intAnswer(const char* key, int& value) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = intAnswers_.find(key);
    if (it == intAnswers_.end()) return -1;
    value = it->second.second;
    return it->second.first;
  }
  DeviceList devices(int type) {
    std::lock_guard<std::mutex> g(mutex_);
    return devices_[type];
  }
  bool noCollection() const { return noCollection_; }
  void select(int type, const char* id) {
    std::lock_guard<std::mutex> g(mutex_);
    selected_[type] = id != nullptr ? id : "";
  }
  void managerReleased() { ++managersReleased_; }

  // --- IRtcEngine ---
  void release(bool wait) override {
    ++releases_;
    releaseWaited_ = wait;
  }
  int initialize(const rtc::RtcEngineContext& context) override {
    handler_ = context.eventHandler;
    exHandler_ = false;
    setAppId(context.appId);
    return initResult(context.appId);
  }
  int queryInterface(rtc::INTERFACE_ID_TYPE iid, void** inter) override;
  const char* getVersion(int*) override { return "recording"; }
  const char* getErrorDescription(int) override { return ""; }
  int joinChannel(const char* key, const char* channel, const char* info,
                  uint32_t uid) override {
    return record("joinChannel", key, channel, info, uid);
  }
  int leaveChannel() override { return record("leaveChannel"); }
  int renewChannelKey(const char* key) override { return record("renewChannelKey", key); }
  int setChannelProfile(rtc::CHANNEL_PROFILE_TYPE p) override {
    return record("setChannelProfile", int(p));
  }
  int setClientRole(rtc::CLIENT_ROLE_TYPE role, const char* key) override {
    return record("setClientRole", int(role), key);
  }
  int startEchoTest() override { return record("startEchoTest"); }
  int stopEchoTest() override { return record("stopEchoTest"); }
  int enableLastmileTest() override { return record("enableLastmileTest"); }
  int disableLastmileTest() override { return record("disableLastmileTest"); }
  int enableVideo() override { return record("enableVideo"); }
  int disableVideo() override { return record("disableVideo"); }
  int startPreview() override { return record("startPreview"); }
  int stopPreview() override { return record("stopPreview"); }
  int setVideoProfile(rtc::VIDEO_PROFILE_TYPE p, bool swap) override {
    return record("setVideoProfile", int(p), swap);
  }
  int setupRemoteVideo(const rtc::VideoCanvas& c) override {
    return record("setupRemoteVideo", c.view, c.renderMode, c.uid);
  }
  int setupLocalVideo(const rtc::VideoCanvas& c) override {
    return record("setupLocalVideo", c.view, c.renderMode, c.uid);
  }
  int enableAudio() override { return record("enableAudio"); }
  int disableAudio() override { return record("disableAudio"); }
  int getCallId(util::AutoPtr<util::IString>& callId) override {
    record("getCallId");
    std::lock_guard<std::mutex> g(mutex_);
    if (callIdResult_ == 0) callId.reset(new util::RtcString(callId_));
    return callIdResult_;
  }
  int rate(const char* callId, int rating, const char* description) override {
    return record("rate", callId, rating, description);
  }
  int complain(const char* callId, const char* description) override {
    return record("complain", callId, description);
  }
  int registerPacketObserver(rtc::IPacketObserver*) override {
    return record("registerPacketObserver");
  }
  int setEncryptionMode(const char* mode) override { return record("setEncryptionMode", mode); }
  int setEncryptionSecret(const char* secret) override {
    return record("setEncryptionSecret", secret);
  }
  int createDataStream(int* streamId, bool reliable, bool ordered) override {
    record("createDataStream", reliable, ordered);
    if (dataStreamResult_ == 0 && streamId != nullptr) *streamId = dataStreamId_;
    else if (streamId != nullptr) *streamId = 77;  // garbage the kit must not pass on
    return dataStreamResult_;
  }
  int sendStreamMessage(int streamId, const char* data, size_t length) override {
    return record("sendStreamMessage", streamId, std::string(data, length), length);
  }
  int setVideoCompositingLayout(const rtc::VideoCompositingLayout& l) override {
    {
      std::lock_guard<std::mutex> g(mutex_);
      regions_.assign(l.regions, l.regions + l.regionCount);
    }
    return record("setVideoCompositingLayout", l.canvasWidth, l.canvasHeight, l.backgroundColor,
                  l.regionCount, l.appData, l.appDataLength);
  }
  int clearVideoCompositingLayout() override { return record("clearVideoCompositingLayout"); }

  // --- IRtcEngineEx ---
  int initializeEx(const rtc::RtcEngineContextEx& context) override {
    handler_ = context.eventHandler;
    exHandler_ = context.isExHandler;
    setAppId(context.appId);
    return initResult(context.appId);
  }
  int setVideoCanvas(const rtc::VideoCanvas& c) override {
    return record("setVideoCanvas", c.view, c.renderMode, c.uid);
  }
  int setParameters(const char* parameters) override {
    record("setParameters");
    return recordParameters(parameters);
  }
  int getParameters(const char* request, commons::cjson::JsonWrapper& results) override {
    record("getParameters", request);
    std::lock_guard<std::mutex> g(mutex_);
    if (answerResult_ == 0) results.parse(answer_.c_str());
    return answerResult_;
  }
  int setProfile(const char* profile, bool merge) override {
    return record("setProfile", profile, merge);
  }
  int getProfile(commons::cjson::JsonWrapper&) override { return record("getProfile"); }
  int notifyNetworkChange(commons::network::network_info_t&&) override {
    return record("notifyNetworkChange");
  }
  int sendReportMessage(const char* data, size_t length, int type) override {
    return record("sendReportMessage", std::string(data, length), length, type);
  }
  int getOptionsByVideoProfile(int, rtc::VideoNetOptions&) override {
    return record("getOptionsByVideoProfile");
  }
  rtc::RtcContext* getRtcContext() override { return nullptr; }
  int setLogCallback(bool enable) override { return record("setLogCallback", enable); }
  int makeQualityReportUrl(const char* channel, uint32_t listener, uint32_t speaker,
                           rtc::QUALITY_REPORT_FORMAT_TYPE format,
                           util::AutoPtr<util::IString>& url) override {
    record("makeQualityReportUrl", channel, listener, speaker, int(format));
    std::lock_guard<std::mutex> g(mutex_);
    if (urlResult_ == 0) url.reset(new util::RtcString(url_));
    return urlResult_;
  }
  const char* getSourceVersion() override { return "recording"; }
  int reportWebAgentVideoStats(const rtc::WebAgentVideoStats&) override {
    return record("reportWebAgentVideoStats");
  }
  int printLog(int filter, const char* message) override {
    std::lock_guard<std::mutex> g(mutex_);
    logs_.push_back(std::to_string(filter) + ":" + (message ? message : ""));
    return 0;
  }
  std::vector<std::string> logs() const {
    std::lock_guard<std::mutex> g(mutex_);
    return logs_;
  }
  int setVideoProfileEx(int w, int h, int f, int b) override {
    return record("setVideoProfileEx", w, h, f, b);
  }
  int postRequest(commons::packer&) override { return record("postRequest"); }
  int reportPimloCounters(const int*, const int*, int, uint32_t) override {
    return record("reportPimloCounters");
  }

 private:
  static std::string show(const char* text) { return text == nullptr ? "null" : text; }
  static std::string show(const std::string& text) { return text; }
  static std::string show(bool b) { return b ? "true" : "false"; }
  template <class T>
  static std::string show(const T& v) {
    if constexpr (std::is_pointer_v<T>) {
      std::ostringstream s;
      s << "ptr:" << static_cast<const void*>(v);
      return v == nullptr ? "null" : s.str();
    } else {
      return std::to_string(v);
    }
  }
  void setAppId(const char* appId) {
    std::lock_guard<std::mutex> g(mutex_);
    appId_ = appId != nullptr ? appId : "<null>";
  }
  static int initResult(const char* appId) {
    return appId == nullptr || appId[0] == '\0' ? -101 : 0;
  }

  mutable std::mutex mutex_;
  std::atomic<int> result_{0};
  std::atomic<int> parameterResult_{0};
  std::atomic<int> queryResult_{0};
  std::atomic<int> dataStreamResult_{0};
  std::atomic<int> dataStreamId_{0};
  std::atomic<bool> noCollection_{false};
  std::map<std::string, std::pair<int, int>> intAnswers_;
  int answerResult_ = 0;
  std::string answer_ = "{}";
  int callIdResult_ = 0;
  std::string callId_;
  int urlResult_ = 0;
  std::string url_;
  std::map<int, DeviceList> devices_;
  std::map<int, std::string> selected_;
  std::vector<std::string> calls_;
  std::vector<std::string> parameters_;
  std::vector<std::string> logs_;
  std::vector<rtc::VideoCompositingLayout::Region> regions_;
  std::atomic<rtc::IRtcEngineEventHandler*> handler_{nullptr};
  std::string appId_;
  std::atomic<bool> exHandler_{false};
  std::atomic<int> releases_{0};
  std::atomic<bool> releaseWaited_{false};

 public:
  std::atomic<int> audioManagersMade_{0};
  std::atomic<int> videoManagersMade_{0};
  std::atomic<int> managersReleased_{0};
};

// The parameter interface: each typed setter records {key: value}.
class RecordingKitParameter final : public rtc::IRtcEngineParameter {
 public:
  explicit RecordingKitParameter(RecordingKitEngine& engine) : engine_(engine) {}
  void release() override { delete this; }
  int setBool(const char* key, bool value) override {
    return engine_.recordParameter(key, cJSON_CreateBool(value));
  }
  int setInt(const char* key, int value) override {
    return engine_.recordParameter(key, cJSON_CreateNumber(value));
  }
  int setUInt(const char* key, unsigned value) override {
    return engine_.recordParameter(key, cJSON_CreateNumber(value));
  }
  int setNumber(const char* key, double value) override {
    return engine_.recordParameter(key, cJSON_CreateNumber(value));
  }
  int setString(const char* key, const char* value) override {
    return engine_.recordParameter(key, cJSON_CreateString(value != nullptr ? value : ""));
  }
  int setObject(const char* key, const char* value) override {
    cJSON* parsed = cJSON_Parse(value != nullptr ? value : "");
    if (parsed == nullptr) parsed = cJSON_CreateString("<unparsable>");
    return engine_.recordParameter(key, parsed);
  }
  int getBool(const char*, bool&) override { return -1; }
  int getInt(const char* key, int& value) override {
    engine_.record("getInt", key);
    return engine_.intAnswer(key, value);
  }
  int getUInt(const char*, unsigned&) override { return -1; }
  int getNumber(const char*, double&) override { return -1; }
  int getString(const char*, util::AutoPtr<util::IString>&) override { return -1; }
  int getObject(const char*, util::AutoPtr<util::IString>&) override { return -1; }
  int getArray(const char*, util::AutoPtr<util::IString>&) override { return -1; }
  int setParameters(const char* parameters) override {
    return engine_.recordParameters(parameters);
  }
  int setProfile(const char*, bool) override { return -1; }
  int convertPath(const char*, util::AutoPtr<util::IString>&) override { return -1; }

 private:
  ~RecordingKitParameter() = default;
  RecordingKitEngine& engine_;
};

template <class Collection>
class RecordingKitCollection final : public Collection {
 public:
  explicit RecordingKitCollection(RecordingKitEngine::DeviceList list) : list_(std::move(list)) {}
  int getCount() override { return static_cast<int>(list_.size()); }
  int getDevice(int index, char* name, char* id) override {
    if (index < 0 || index >= getCount()) return -2;
    std::snprintf(name, rtc::MAX_DEVICE_ID_LENGTH, "%s", list_[index].first.c_str());
    std::snprintf(id, rtc::MAX_DEVICE_ID_LENGTH, "%s", list_[index].second.c_str());
    return 0;
  }
  int setDevice(const char*) override { return -1; }
  void release() override { delete this; }

 private:
  RecordingKitEngine::DeviceList list_;
};

class RecordingKitAudioManager final : public rtc::IAudioDeviceManager {
 public:
  explicit RecordingKitAudioManager(RecordingKitEngine& e) : e_(e) {}
  rtc::IAudioDeviceCollection* enumeratePlaybackDevices() override {
    e_.record("enumeratePlaybackDevices");
    if (e_.noCollection()) return nullptr;
    return new RecordingKitCollection<rtc::IAudioDeviceCollection>(e_.devices(1));
  }
  rtc::IAudioDeviceCollection* enumerateRecordingDevices() override {
    e_.record("enumerateRecordingDevices");
    if (e_.noCollection()) return nullptr;
    return new RecordingKitCollection<rtc::IAudioDeviceCollection>(e_.devices(0));
  }
  int setPlaybackDevice(const char* id) override {
    e_.select(1, id);
    return e_.record("setPlaybackDevice", id);
  }
  int getPlaybackDevice(char* id) override {
    std::snprintf(id, rtc::MAX_DEVICE_ID_LENGTH, "%s", e_.selected(1).c_str());
    return e_.record("getPlaybackDevice");
  }
  int setPlaybackDeviceVolume(int v) override { return e_.record("setPlaybackDeviceVolume", v); }
  int getPlaybackDeviceVolume(int* v) override {
    *v = 201;
    return e_.record("getPlaybackDeviceVolume");
  }
  int setRecordingDevice(const char* id) override {
    e_.select(0, id);
    return e_.record("setRecordingDevice", id);
  }
  int getRecordingDevice(char* id) override {
    std::snprintf(id, rtc::MAX_DEVICE_ID_LENGTH, "%s", e_.selected(0).c_str());
    return e_.record("getRecordingDevice");
  }
  int setRecordingDeviceVolume(int v) override {
    return e_.record("setRecordingDeviceVolume", v);
  }
  int getRecordingDeviceVolume(int* v) override {
    *v = 102;
    return e_.record("getRecordingDeviceVolume");
  }
  int startPlaybackDeviceTest(const char* path) override {
    return e_.record("startPlaybackDeviceTest", path);
  }
  int stopPlaybackDeviceTest() override { return e_.record("stopPlaybackDeviceTest"); }
  int startRecordingDeviceTest(int interval) override {
    return e_.record("startRecordingDeviceTest", interval);
  }
  int stopRecordingDeviceTest() override { return e_.record("stopRecordingDeviceTest"); }
  void release() override {
    e_.managerReleased();
    delete this;
  }

 private:
  ~RecordingKitAudioManager() = default;
  RecordingKitEngine& e_;
};

class RecordingKitVideoManager final : public rtc::IVideoDeviceManager {
 public:
  explicit RecordingKitVideoManager(RecordingKitEngine& e) : e_(e) {}
  rtc::IVideoDeviceCollection* enumerateVideoDevices() override {
    e_.record("enumerateVideoDevices");
    if (e_.noCollection()) return nullptr;
    return new RecordingKitCollection<rtc::IVideoDeviceCollection>(e_.devices(3));
  }
  int setDevice(const char* id) override {
    e_.select(3, id);
    return e_.record("setVideoDevice", id);
  }
  int getDevice(char* id) override {
    std::snprintf(id, rtc::MAX_DEVICE_ID_LENGTH, "%s", e_.selected(3).c_str());
    return e_.record("getVideoDevice");
  }
  int startDeviceTest(void* view) override { return e_.record("startDeviceTest", view); }
  int stopDeviceTest() override { return e_.record("stopDeviceTest"); }
  void release() override {
    e_.managerReleased();
    delete this;
  }

 private:
  ~RecordingKitVideoManager() = default;
  RecordingKitEngine& e_;
};

inline int RecordingKitEngine::queryInterface(rtc::INTERFACE_ID_TYPE iid, void** inter) {
  if (queryResult_ != 0) return queryResult_;
  if (inter == nullptr) return -2;
  switch (iid) {
    case rtc::INTERFACE_ID_RTC_ENGINE_PARAMETER:
      *inter = static_cast<rtc::IRtcEngineParameter*>(new RecordingKitParameter(*this));
      return 0;
    case rtc::INTERFACE_ID_AUDIO_DEVICE_MANAGER:
      ++audioManagersMade_;
      *inter = static_cast<rtc::IAudioDeviceManager*>(new RecordingKitAudioManager(*this));
      return 0;
    case rtc::INTERFACE_ID_VIDEO_DEVICE_MANAGER:
      ++videoManagersMade_;
      *inter = static_cast<rtc::IVideoDeviceManager*>(new RecordingKitVideoManager(*this));
      return 0;
    case rtc::INTERFACE_ID_RTC_ENGINE_EX:
      *inter = static_cast<rtc::IRtcEngineEx*>(this);
      return 0;
    default:
      return -2;
  }
}

}  // namespace fakes
}  // namespace kovra
