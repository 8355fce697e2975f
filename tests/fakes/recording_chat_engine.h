// A media engine for tests: one object that is the IChatEngine, its
// IAudioEngine and its IVideoEngine at once, writes every call it receives
// as one line of text ("setCodec(6)", "setBoolParameter(che.audio.mute_me,
// true)"), answers with results a test sets per operation, and keeps the
// adapter's callbacks (observer, transport, statistics sink, listener) so a
// test can call them the way the media threads do.
//
// It also offers entry functions for the engine core's media engine binding:
// create() hands out the installed engine (null when none is installed, as a
// failed creation), the view and registration entries record their
// arguments. A test (or a test program driving the whole engine) builds its
// entry table from them and installs it with
// ChatEngineLib::setEntriesForTesting.
//
// release() does not delete: the test owns the object. Safe to call from
// any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_engine/i_audio_engine.h"
#include "media/audio_engine/i_audio_transport.h"
#include "media/chat_engine_api/i_chat_engine.h"
#include "media/audio_engine/i_jitter_statistics.h"
#include "media/video_engine/i_video_engine.h"

namespace kovra {
namespace rtc {
namespace che {
struct chat_engine_context_t;
}  // namespace che
}  // namespace rtc

namespace media {
class IAudioFrameObserver;
class IExternalVideoRenderFactory;
class IVideoFrameObserver;
}  // namespace media

namespace fakes {

class RecordingChatEngine : public media::IChatEngine,
                            public media::IAudioEngine,
                            public media::IVideoEngine {
 public:
  struct ReceivedAudio {
    unsigned int uid = 0;
    std::string payload;
    int payloadType = 0;
    uint32_t timestamp = 0;
    uint16_t seq = 0;
    std::thread::id thread;
  };
  struct ReceivedVideo {
    unsigned int uid = 0;
    std::string payload;
    media::IVideoListener::PacketInfo info;  // buffer not valid after the call
    std::thread::id thread;
  };
  struct ReceivedRtcp {
    unsigned int uid = 0;
    std::string bytes;
    bool flag = false;
    std::thread::id thread;
  };

  RecordingChatEngine() = default;
  ~RecordingChatEngine() override;
  RecordingChatEngine(const RecordingChatEngine&) = delete;
  RecordingChatEngine& operator=(const RecordingChatEngine&) = delete;

  // ---- what a test reads
  std::vector<std::string> calls() const;
  // Lines beginning with the prefix ("setCodec(" counts setCodec calls).
  std::vector<std::string> callsStartingWith(const std::string& prefix) const;
  size_t count(const std::string& prefix) const;
  void clear();
  std::vector<ReceivedAudio> receivedAudio() const;
  std::vector<ReceivedVideo> receivedVideo() const;
  std::vector<ReceivedRtcp> receivedRtcp() const;

  // ---- what a test sets
  // The result of an operation by name ("startCall", "setBoolParameter",
  // "startCapture", "receiveNetPacket", ...); 0 when not set.
  void setResult(const std::string& operation, int result);
  // A parameter setter's result for one key (wins over setResult).
  void setParameterResult(const std::string& key, int result);
  // The text getParameter answers with (result 0), per key.
  void setParameterText(const std::string& key, const std::string& text);
  // Whether getAudioEngine / getVideoEngine hand out this object.
  bool provideAudioEngine = true;
  bool provideVideoEngine = true;
  // What startCapture leaves isCapturing at after a 0 result.
  bool captureStarts = true;
  bool capturing = false;
  bool remoteRendering = false;
  bool calling = false;
  media::ChatEngineEventData events;
  // Adds to one of the event counters while the engine may read them (from
  // another thread than the one that set up the test).
  void addEngineEvents(int index, int32_t count);

  // The adapter's callbacks as the engine received them.
  media::IChatEngineObserver* observer() const;
  media::IAudioTransport* transport() const;
  media::IJitterStatistics* statistics() const;
  media::IVideoListener* listener() const;
  bool released() const;

  // ---- entry functions for a test entry table
  // The engine create() hands out next; null makes create() fail.
  static void install(RecordingChatEngine* engine);
  static media::IChatEngine* create(const char* profile, rtc::che::chat_engine_context_t* context);
  // The profile texts create() was given, in order ("<null>" for none).
  static std::vector<std::string> createdProfiles();
  static void clearEntryCalls();
  static std::vector<std::string> entryCalls();
  static void pendingView(void* privateData, void* view, unsigned int uid);
  static void clearViews(void* view);
  static void bindView(unsigned int uid, void* view, int renderMode, void* privateData);
  static int registerRenderFactory(media::IExternalVideoRenderFactory* factory);
  static int registerAudioObserver(media::IAudioFrameObserver* observer);
  static int registerVideoObserver(media::IVideoFrameObserver* observer);
  static const char* findProfile(const char* deviceModel);

  // ---- IChatEngine
  void release() override;
  int init(media::IChatEngineObserver* observer) override;
  int initVideo() override;
  int terminate() override;
  int startCall() override;
  int stopCall() override;
  bool isCalling() override;
  int setParameters(const char* parameters) override;
  int getParameters(const char* request, char* out, size_t* length) override;
  media::IAudioEngine* getAudioEngine() override;
  media::IVideoEngine* getVideoEngine() override;
  int getEngineEvents(media::ChatEngineEventData& data) override;
  int setBoolParameter(const char* key, bool value) override;
  int setIntParameter(const char* key, int value) override;
  int setNumberParameter(const char* key, double value) override;
  int setStringParameter(const char* key, const char* value) override;
  int setObjectParameter(const char* key, const char* json) override;
  int getParameter(const char* key, const char* args,
                   media::util::AutoPtr<media::util::IString>& result) override;

  // ---- IAudioEngine
  int init() override;
  int registerTransport(media::IAudioTransport* transport) override;
  int deRegisterTransport() override;
  int receiveNetPacket(unsigned int uid, const uint8_t* payload, uint16_t length, int payloadType,
                       uint32_t timestamp, uint16_t sequenceNumber) override;
  int registerNetEQStatistics(media::IJitterStatistics* statistics) override;
  int deRegisterNetEQStatistics() override;
  int registerChatEngineObserver(media::IChatEngineObserver* observer) override;
  int deRegisterChatEngineObserver() override;
  bool isCallInterrupted() override;
  int startPlayoutNearendAudioFile(const char* path, int loopCount) override;
  int numOfCodecs() override;
  int getCodecInfo(int index, char* text, int capacity) override;
  int setCodec(int index) override;
  int setMultiFrameInterleave(int frames, int interleave) override;
  int setREDStatus(bool enable) override;
  int setDTXStatus(media::DTX_MODE mode) override;
  int setAecType(media::AEC_TYPE type) override;
  int setAudioOutputRouting(media::AUDIO_OUTPUT_ROUTING routing) override;
  int setAgcStatus(bool enable) override;
  int setNsStatus(bool enable) override;
  int getJitterBufferMaxMetric() override;
  int startDebugRecording(const char* path) override;
  int stopDebugRecording() override;
  int startRecapPlaying() override;
  int setRecapStatus(int interval) override;
  int setNetEQMaximumPlayoutDelay(int delayMs) override;
  int setNetEQMinimumPlayoutDelay(int delayMs) override;
  int setNetEQMaxPlayoutDelayWithUid(unsigned int uid, int delayMs) override;
  int setNetEQMinPlayoutDelayWithUid(unsigned int uid, int delayMs) override;
  int setSpeakerStatus(bool on) override;
  int getPlayoutTS(unsigned int uid, int* ts) override;
  int queryGameSoundStatus(bool& required) override;
  int setSpeakersReportStatus(int interval, int smooth) override;
  int startCallRecording(const char* path) override;
  int stopCallRecording() override;
  int startDecodeRecording(const char* path, int rate) override;
  int stopDecodeRecording() override;
  int setMuteStatus(bool mute) override;
  int setAudioDeviceLayer(media::AUDIO_LAYERS layer) override;
  int getNumOfRecordingDevices(int& count) override;
  int getNumOfPlayoutDevices(int& count) override;
  int getRecordingDeviceName(int index, char* name, char* id) override;
  int getPlayoutDeviceName(int index, char* name, char* id) override;
  int getRecordingDeviceStatus(bool& ok) override;
  int getPlayoutDeviceStatus(bool& ok) override;
  int setRecordingDevice(int index) override;
  int setRecordingDevice(const char* id) override;
  int setPlayoutDevice(int index) override;
  int setPlayoutDevice(const char* id) override;
  int getCurrentRecordingDevice(char* id) override;
  int getCurrentPlayoutDevice(char* id) override;

  // ---- IVideoEngine (init, terminate, startCall... are shared names: the
  // IChatEngine and IAudioEngine forms above serve all three)
  int receiveNetPacket(unsigned int uid, const media::IVideoListener::PacketInfo& packet) override;
  int receiveRtcpPacket(unsigned int uid, const void* data, unsigned int length,
                        bool flag) override;
  int setListener(media::IVideoListener* listener) override;
  int deregisterTransport() override;
  void checkUserOffline() override;
  int startCapture(const CaptureCapability* capability) override;
  int stopCapture() override;
  bool isCapturing() override;
  int setRotateCapturedFrames(int rotation, int mode) override;
  int startRemoteRender(unsigned int uid) override;
  int stopRemoteRender() override;
  bool isRemoteRendering() override;
  int startLocalRender() override;
  int stopLocalRender() override;
  int numOfCodecSizes() override;
  int getCodecSizeInfo(int index, char* buffer, int size) override;
  int setCodec(VideoCodecType codec) override;
  int setCodecResolution(uint16_t width, uint16_t height) override;
  int setMaxVideoBitrate(unsigned int bitrate) override;
  unsigned int getSendTargetBitRate() override;
  int RequestEncodeKeyFrame() override;
  int setCodecRates(unsigned int bitrate, unsigned int frameRate) override;
  int RequestSendKeyFrame(unsigned int uid) override;
  int numberOfCaptureDevices() override;
  int getCaptureDevice(unsigned int index, char* name, unsigned int nameLength, char* uniqueId,
                       unsigned int idLength) override;
  int setCaptureDevice(int device) override;
  int setCaptureDevice(const char* uniqueId) override;
  int requestEncodeStreamByUser(unsigned int uid, media::VideoStreamType stream) override;
  int setVideoMinimumPlayout(unsigned int uid, int delayMs) override;
  int setActualSendBitrate(int bitrate, int rexferBitrate) override;
  int notifyNetworkType(unsigned int uid, int networkType) override;

  unsigned int sendTargetBitRate = 0;

 private:
  // Records the line and answers the operation's result.
  int record(const std::string& operation, const std::string& arguments);
  int recordParameter(const std::string& operation, const char* key, const std::string& value);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, int> results_;
  std::map<std::string, int> parameterResults_;
  std::map<std::string, std::string> parameterTexts_;
  std::vector<ReceivedAudio> audio_;
  std::vector<ReceivedVideo> video_;
  std::vector<ReceivedRtcp> rtcp_;
  media::IChatEngineObserver* observer_ = nullptr;
  media::IAudioTransport* transport_ = nullptr;
  media::IJitterStatistics* statistics_ = nullptr;
  media::IVideoListener* listener_ = nullptr;
  bool released_ = false;
};

}  // namespace fakes
}  // namespace kovra
