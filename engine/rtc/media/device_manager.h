// The engine's audio and video device managers (interface ids 1 and 2).
// Neither talks to the media engine directly: each operation is a parameter
// read or write of a "che." key through the engine's parameter interface,
// opened for the call. A manager holds a reference on the shared media
// engine for its whole life, so the device lists exist before any join.
#pragma once

#include "engine/rtc/api/i_device_manager.h"

namespace kovra {
namespace rtc {

class IRtcEngineParameter;

// The media engine reference both managers hold.
class MediaEngineReference {
 public:
  // result: 0 when the reference was taken, else the read's error code
  // (-10 when the engine thread did not answer in time).
  MediaEngineReference(IRtcEngine* engine, int& result);
  ~MediaEngineReference();
  MediaEngineReference(const MediaEngineReference&) = delete;
  MediaEngineReference& operator=(const MediaEngineReference&) = delete;

  IRtcEngine* engine() const { return engine_; }
  bool holdsReference() const { return holdsReference_; }

 private:
  IRtcEngine* engine_;  // not owned
  bool holdsReference_ = false;
};

class AudioDeviceManager final : public IAudioDeviceManager {
 public:
  AudioDeviceManager(IRtcEngine* engine, int& result);

  IAudioDeviceCollection* enumeratePlaybackDevices() override;
  IAudioDeviceCollection* enumerateRecordingDevices() override;
  int setPlaybackDevice(const char* id) override;
  int getPlaybackDevice(char* id) override;
  int setPlaybackDeviceVolume(int volume) override;
  int getPlaybackDeviceVolume(int* volume) override;
  int setRecordingDevice(const char* id) override;
  int getRecordingDevice(char* id) override;
  int setRecordingDeviceVolume(int volume) override;
  int getRecordingDeviceVolume(int* volume) override;
  int startPlaybackDeviceTest(const char* testAudioFilePath) override;
  int stopPlaybackDeviceTest() override;
  int startRecordingDeviceTest(int indicationInterval) override;
  int stopRecordingDeviceTest() override;
  void release() override;

  // Deletes a manager whose constructor failed; it holds no reference.
  static void discard(AudioDeviceManager* manager) { delete manager; }

 private:
  ~AudioDeviceManager() = default;
  IAudioDeviceCollection* enumerate(bool playback);
  // profileKey: the "audioEngine" member that keeps the choice.
  int setDevice(const char* profileKey, const char* key, const char* id);
  int getDevice(const char* key, char* id);
  int getVolume(const char* key, int* volume);

  MediaEngineReference reference_;
};

class VideoDeviceManager final : public IVideoDeviceManager {
 public:
  VideoDeviceManager(IRtcEngine* engine, int& result);

  IVideoDeviceCollection* enumerateVideoDevices() override;
  int setDevice(const char* id) override;
  int getDevice(char* id) override;
  int startDeviceTest(void* view) override;
  int stopDeviceTest() override;
  void release() override;

  static void discard(VideoDeviceManager* manager) { delete manager; }

 private:
  ~VideoDeviceManager() = default;

  MediaEngineReference reference_;
};

}  // namespace rtc
}  // namespace kovra
