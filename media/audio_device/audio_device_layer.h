// The pieces around the audio device module that the voice engine and the
// audio engine wrapper call: which module the voice engine uses (the layer
// switch), how the module's device errors and warnings become engine
// events, and the chosen devices kept in the device profile.
#pragma once

#include <cstdint>
#include <functional>

#include "media/audio_device/audio_device.h"

namespace KovraRTC {

// Voice engine last errors used here.
enum AudioDeviceLayerError {
  kChEAudioDeviceLayerAlreadyInitialized = 8003,
  kChENotInitialized = 8026,
  kChEAlreadyInitialized = 8112,
  kChEAudioDeviceModuleError = 10009,
};

// Engine events raised for device errors and warnings.
enum AudioDeviceEngineEvent {
  kAudioDevicePlayoutWarningEvent = 1014,
  kAudioDevicePlayoutErrorEvent = 1015,
  kAudioDeviceRecordingWarningEvent = 1016,
  kAudioDeviceRecordingErrorEvent = 1017,
};

// The voice engine's shared data as far as the module goes: the current
// module (reference held) and the layer it was created for.
class AudioDeviceLayerSwitch {
 public:
  typedef std::function<AudioDeviceModule*(int32_t id, AudioDeviceModule::AudioLayer layer)> Factory;

  // Factory: none for CreateAudioDeviceModule.
  explicit AudioDeviceLayerSwitch(Factory factory = Factory());
  ~AudioDeviceLayerSwitch();

  // 0 when the layer is current or a module for it was made (the old one is
  // released); -1 when none could be made (the old one stays).
  int set_audio_device_layer(int layer);
  AudioDeviceModule* audio_device() const { return module_; }
  int audio_device_layer() const { return layer_; }

 private:
  Factory factory_;
  AudioDeviceModule* module_;
  int layer_;
};

// SetAudioDeviceLayer of the hardware interface: -1 with last error 8112
// after the engine's initialisation; otherwise layers 1 to 4 are kept and
// any other value becomes 0, the switch is asked (its result is not
// reported) and 0 returned.
int SetAudioDeviceLayer(AudioDeviceLayerSwitch& layerSwitch, bool engineInitialized, int layer,
                        int* lastError);

// GetAudioDeviceLayer: the module's active layer (or the configured one
// without a module). 0 to 4 are written out; anything else (5, the
// application-driven device) leaves the output alone and records 10009.
// -1 with 10009 when the module cannot answer.
int GetAudioDeviceLayer(const AudioDeviceLayerSwitch& layerSwitch, int* layer, int* lastError);

// The engine observer's side of the device events.
class AudioDeviceEventSink {
 public:
  virtual void OnEvent(int event) = 0;
  virtual void OnCallInterrupted(bool interrupted) = 0;
  virtual void OnError(int error) = 0;

 protected:
  virtual ~AudioDeviceEventSink() {}
};

// OnErrorIsReported: 1017 for a recording error, 1015 for a playout error,
// 0 for anything else. Nothing without a sink.
void ReportAudioDeviceError(int code, AudioDeviceEventSink* sink);
// OnWarningIsReported: 1014 for a playout warning; a recording warning asks
// the module's sound device control (a platform may report an interruption
// or an error that way), else 1016; anything else 0.
void ReportAudioDeviceWarning(int code, AudioDeviceModule* module, AudioDeviceEventSink* sink);

// Where the profile's device choices are applied (the audio engine
// wrapper's device setters).
class AudioDeviceSelector {
 public:
  virtual int setRecordingDevice(int index) = 0;
  virtual int setRecordingDevice(const char* nameOrId) = 0;
  virtual int setPlayoutDevice(int index) = 0;
  virtual int setPlayoutDevice(const char* nameOrId) = 0;

 protected:
  virtual ~AudioDeviceSelector() {}
};

// Profile keys of the chosen devices.
extern const char kRecordingDeviceKey[];  // "recordingDevice"
extern const char kPlayoutDeviceKey[];    // "playoutDevice"

void SetAudioDeviceSettingToProfile(const char* key, int index);
void SetAudioDeviceSettingToProfile(const char* key, const char* nameOrId);
// At call start: "recordingDevice" as an index, then as a text, then the
// same for "playoutDevice"; a key holds one or the other.
void ApplyAudioDeviceSettingFromProfile(AudioDeviceSelector* selector);

}  // namespace KovraRTC
