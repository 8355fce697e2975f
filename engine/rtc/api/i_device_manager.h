// The audio and video device managers an application obtains from the engine
// (interface ids 1 and 2), the device lists they hand out, and the holders
// that obtain and release them.
//
// Every operation is a parameter read or write through the engine's
// parameter interface, carried to the engine thread and waited for; the
// objects themselves run on the caller's thread and keep no lock.
//
// The order of the virtual operations is part of the binary interface that
// applications are built against: never reorder, insert or remove one.
#pragma once

#include "engine/commons/auto_ptr.h"
#include "engine/rtc/api/i_rtc_engine.h"

namespace kovra {
namespace rtc {

// Size of every name and id buffer passed to the device interfaces: at most
// this many bytes less one, always terminated.
constexpr int MAX_DEVICE_ID_LENGTH = 128;

// A snapshot of one device list: it does not change when devices come and
// go.
class IAudioDeviceCollection {
 public:
  virtual int getCount() = 0;
  // name and id: buffers of MAX_DEVICE_ID_LENGTH bytes. -2 for an index
  // outside the list (buffers untouched), 0 otherwise.
  virtual int getDevice(int index, char* name, char* id) = 0;
  // Chooses the device with that id for the list's direction.
  virtual int setDevice(const char* id) = 0;
  // Destroys the object.
  virtual void release() = 0;

 protected:
  ~IAudioDeviceCollection() = default;
};

class IVideoDeviceCollection {
 public:
  virtual int getCount() = 0;
  // As IAudioDeviceCollection::getDevice.
  virtual int getDevice(int index, char* name, char* id) = 0;
  virtual int setDevice(const char* id) = 0;
  virtual void release() = 0;

 protected:
  ~IVideoDeviceCollection() = default;
};

class IAudioDeviceManager {
 public:
  // A new list (the caller releases it), or null on failure or when there
  // is no device.
  virtual IAudioDeviceCollection* enumeratePlaybackDevices() = 0;
  virtual IAudioDeviceCollection* enumerateRecordingDevices() = 0;
  // Also stored in the device profile, so a media engine made later starts
  // with it.
  virtual int setPlaybackDevice(const char* id) = 0;
  // id: a buffer of MAX_DEVICE_ID_LENGTH bytes.
  virtual int getPlaybackDevice(char* id) = 0;
  virtual int setPlaybackDeviceVolume(int volume) = 0;
  // *volume is 0 when the read fails.
  virtual int getPlaybackDeviceVolume(int* volume) = 0;
  virtual int setRecordingDevice(const char* id) = 0;
  virtual int getRecordingDevice(char* id) = 0;
  virtual int setRecordingDeviceVolume(int volume) = 0;
  virtual int getRecordingDeviceVolume(int* volume) = 0;
  virtual int startPlaybackDeviceTest(const char* testAudioFilePath) = 0;
  virtual int stopPlaybackDeviceTest() = 0;
  virtual int startRecordingDeviceTest(int indicationInterval) = 0;
  virtual int stopRecordingDeviceTest() = 0;
  // Destroys the object and gives back its media engine reference.
  virtual void release() = 0;

 protected:
  ~IAudioDeviceManager() = default;
};

class IVideoDeviceManager {
 public:
  virtual IVideoDeviceCollection* enumerateVideoDevices() = 0;
  virtual int setDevice(const char* id) = 0;
  virtual int getDevice(char* id) = 0;
  // Shows the camera in view (an opaque platform view handle).
  virtual int startDeviceTest(void* view) = 0;
  virtual int stopDeviceTest() = 0;
  virtual void release() = 0;

 protected:
  ~IVideoDeviceManager() = default;
};

// Holds the engine's audio device manager, or nothing when the engine
// refuses it. Released with the holder.
class AAudioDeviceManager : public util::AutoPtr<IAudioDeviceManager> {
 public:
  explicit AAudioDeviceManager(IRtcEngine& engine) {
    queryInterface(&engine, INTERFACE_ID_AUDIO_DEVICE_MANAGER);
  }
};

class AVideoDeviceManager : public util::AutoPtr<IVideoDeviceManager> {
 public:
  explicit AVideoDeviceManager(IRtcEngine& engine) {
    queryInterface(&engine, INTERFACE_ID_VIDEO_DEVICE_MANAGER);
  }
};

}  // namespace rtc
}  // namespace kovra
