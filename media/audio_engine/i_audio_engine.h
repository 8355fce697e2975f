// The audio half of the media engine, as the media engine hands it out
// (IChatEngine::getAudioEngine). The operation order is part of the
// contract with the engine core: never reorder, insert or remove one.
#pragma once

#include <cstdint>

namespace kovra {
namespace media {

class IAudioTransport;
class IChatEngineObserver;
class IJitterStatistics;

// Settings whose values the audio engine defines; callers pass numbers
// through.
enum DTX_MODE : int {};
enum AEC_TYPE : int {};
enum AUDIO_OUTPUT_ROUTING : int {};
enum AUDIO_LAYERS : int {};

class IAudioEngine {
 public:
  virtual ~IAudioEngine() {}
  virtual int init() = 0;
  virtual int terminate() = 0;
  virtual int registerTransport(IAudioTransport* transport) = 0;
  virtual int deRegisterTransport() = 0;
  virtual int receiveNetPacket(unsigned int uid, const uint8_t* payload, uint16_t length,
                               int payloadType, uint32_t timestamp,
                               uint16_t sequenceNumber) = 0;
  virtual int registerNetEQStatistics(IJitterStatistics* statistics) = 0;
  virtual int deRegisterNetEQStatistics() = 0;
  virtual int registerChatEngineObserver(IChatEngineObserver* observer) = 0;
  virtual int deRegisterChatEngineObserver() = 0;
  virtual int startCall() = 0;
  virtual int stopCall() = 0;
  virtual bool isCalling() = 0;
  virtual bool isCallInterrupted() = 0;
  virtual int startPlayoutNearendAudioFile(const char* path, int loopCount) = 0;
  virtual int numOfCodecs() = 0;
  virtual int getCodecInfo(int index, char* text, int capacity) = 0;
  virtual int setCodec(int index) = 0;
  virtual int setMultiFrameInterleave(int frames, int interleave) = 0;
  virtual int setREDStatus(bool enable) = 0;
  virtual int setDTXStatus(DTX_MODE mode) = 0;
  virtual int setAecType(AEC_TYPE type) = 0;
  virtual int setAudioOutputRouting(AUDIO_OUTPUT_ROUTING routing) = 0;
  virtual int setAgcStatus(bool enable) = 0;
  virtual int setNsStatus(bool enable) = 0;
  virtual int getJitterBufferMaxMetric() = 0;
  virtual int startDebugRecording(const char* path) = 0;
  virtual int stopDebugRecording() = 0;
  virtual int startRecapPlaying() = 0;
  virtual int setRecapStatus(int interval) = 0;
  virtual int setNetEQMaximumPlayoutDelay(int delayMs) = 0;
  virtual int setNetEQMinimumPlayoutDelay(int delayMs) = 0;
  virtual int setNetEQMaxPlayoutDelayWithUid(unsigned int uid, int delayMs) = 0;
  virtual int setNetEQMinPlayoutDelayWithUid(unsigned int uid, int delayMs) = 0;
  virtual int setSpeakerStatus(bool on) = 0;
  virtual int getPlayoutTS(unsigned int uid, int* ts) = 0;
  virtual int queryGameSoundStatus(bool& required) = 0;
  virtual int setSpeakersReportStatus(int interval, int smooth) = 0;
  virtual int startCallRecording(const char* path) = 0;
  virtual int stopCallRecording() = 0;
  virtual int startDecodeRecording(const char* path, int rate) = 0;
  virtual int stopDecodeRecording() = 0;
  virtual int setMuteStatus(bool mute) = 0;
  virtual int setAudioDeviceLayer(AUDIO_LAYERS layer) = 0;
  virtual int getNumOfRecordingDevices(int& count) = 0;
  virtual int getNumOfPlayoutDevices(int& count) = 0;
  // Name and id buffers of 128 bytes.
  virtual int getRecordingDeviceName(int index, char* name, char* id) = 0;
  virtual int getPlayoutDeviceName(int index, char* name, char* id) = 0;
  virtual int getRecordingDeviceStatus(bool& ok) = 0;
  virtual int getPlayoutDeviceStatus(bool& ok) = 0;
  virtual int setRecordingDevice(int index) = 0;
  virtual int setRecordingDevice(const char* id) = 0;
  virtual int setPlayoutDevice(int index) = 0;
  virtual int setPlayoutDevice(const char* id) = 0;
  virtual int getCurrentRecordingDevice(char* id) = 0;
  virtual int getCurrentPlayoutDevice(char* id) = 0;
};

}  // namespace media
}  // namespace kovra
