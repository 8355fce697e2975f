#include "media/audio_device/audio_device_layer.h"

#include <atomic>
#include <string>

#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

const char kRecordingDeviceKey[] = "recordingDevice";
const char kPlayoutDeviceKey[] = "playoutDevice";

namespace {
std::atomic<int32_t> g_instance_counter{0};
}

AudioDeviceLayerSwitch::AudioDeviceLayerSwitch(Factory factory)
    : factory_(factory ? factory : Factory(CreateAudioDeviceModule)), module_(nullptr), layer_(-1) {}

AudioDeviceLayerSwitch::~AudioDeviceLayerSwitch() {
  if (module_ != nullptr) module_->Release();
}

int AudioDeviceLayerSwitch::set_audio_device_layer(int layer) {
  if (layer == layer_ && module_ != nullptr) return 0;
  AudioDeviceModule* module =
      factory_(g_instance_counter++, static_cast<AudioDeviceModule::AudioLayer>(layer));
  if (module == nullptr) return -1;
  module->AddRef();
  if (module_ != nullptr) module_->Release();
  module_ = module;
  layer_ = layer;
  return 0;
}

int SetAudioDeviceLayer(AudioDeviceLayerSwitch& layerSwitch, bool engineInitialized, int layer,
                        int* lastError) {
  Trace::Add(kTraceApiCall, kTraceVoice, -1, "SetAudioDeviceLayer(audioLayer=%d)", layer);
  if (engineInitialized) {
    if (lastError != nullptr) *lastError = kChEAlreadyInitialized;
    return -1;
  }
  const int wanted = (layer >= 1 && layer <= 4) ? layer : 0;
  layerSwitch.set_audio_device_layer(wanted);
  return 0;
}

int GetAudioDeviceLayer(const AudioDeviceLayerSwitch& layerSwitch, int* layer, int* lastError) {
  Trace::Add(kTraceApiCall, kTraceVoice, -1, "GetAudioDeviceLayer(devices=?)");
  int active = layerSwitch.audio_device_layer();
  if (layerSwitch.audio_device() != nullptr) {
    AudioDeviceModule::AudioLayer moduleLayer = AudioDeviceModule::kPlatformDefaultAudio;
    if (layerSwitch.audio_device()->ActiveAudioLayer(&moduleLayer) != 0) {
      Trace::Add(kTraceError, kTraceVoice, -1, "  Audio Device error");
      if (lastError != nullptr) *lastError = kChEAudioDeviceModuleError;
      return -1;
    }
    active = moduleLayer;
  }
  if (active >= 0 && active <= 4) {
    if (layer != nullptr) *layer = active;
  } else {
    Trace::Add(kTraceError, kTraceVoice, -1, "  unknown audio layer");
    if (lastError != nullptr) *lastError = kChEAudioDeviceModuleError;
  }
  Trace::Add(kTraceInfo, kTraceVoice, -1, "  Output: audioLayer=%d", active);
  return 0;
}

void ReportAudioDeviceError(int code, AudioDeviceEventSink* sink) {
  if (sink == nullptr) return;
  if (code == AudioDeviceObserver::kRecordingError) {
    sink->OnEvent(kAudioDeviceRecordingErrorEvent);
  } else if (code == AudioDeviceObserver::kPlayoutError) {
    sink->OnEvent(kAudioDevicePlayoutErrorEvent);
  } else {
    sink->OnEvent(0);
  }
}

void ReportAudioDeviceWarning(int code, AudioDeviceModule* module, AudioDeviceEventSink* sink) {
  if (sink == nullptr) return;
  if (code == AudioDeviceObserver::kPlayoutWarning) {
    sink->OnEvent(kAudioDevicePlayoutWarningEvent);
    return;
  }
  if (code != AudioDeviceObserver::kRecordingWarning) {
    sink->OnEvent(0);
    return;
  }
  int32_t answer = 0;
  if (module != nullptr) {
    const int32_t query = 2;
    int32_t reply = 0;
    uint32_t replyLength = sizeof(reply);
    if (module->SoundDeviceControl(1, &query, sizeof(query), &reply, &replyLength) == 0) {
      answer = reply;
    }
  }
  if (answer == 4 || answer == 5) {
    int32_t value = 0;
    uint32_t valueLength = sizeof(value);
    if (module->SoundDeviceControl(static_cast<uint32_t>(answer), nullptr, 0, &value, &valueLength) == 0) {
      if (answer == 4) {
        sink->OnCallInterrupted(value != 0);
      } else {
        sink->OnError(value);
      }
    }
    return;
  }
  sink->OnEvent(kAudioDeviceRecordingWarningEvent);
}

void SetAudioDeviceSettingToProfile(const char* key, int index) {
  kovra::profile::SetAudioEngineIntValue(key, index);
}

void SetAudioDeviceSettingToProfile(const char* key, const char* nameOrId) {
  kovra::profile::SetAudioEngineStringValue(key, nameOrId != nullptr ? nameOrId : "");
}

void ApplyAudioDeviceSettingFromProfile(AudioDeviceSelector* selector) {
  if (selector == nullptr) return;
  int index = kovra::profile::GetAudioEngineIntValue(kRecordingDeviceKey, -1);
  if (index != -1) selector->setRecordingDevice(index);
  std::string text = kovra::profile::GetAudioEngineStringValue(kRecordingDeviceKey, "");
  if (!text.empty()) selector->setRecordingDevice(text.c_str());
  index = kovra::profile::GetAudioEngineIntValue(kPlayoutDeviceKey, -1);
  if (index != -1) selector->setPlayoutDevice(index);
  text = kovra::profile::GetAudioEngineStringValue(kPlayoutDeviceKey, "");
  if (!text.empty()) selector->setPlayoutDevice(text.c_str());
}

}  // namespace KovraRTC
