/*
 * Lets the application list, choose and query audio devices and set their volume, sample rate,
 * echo cancellation and mode. Calls are passed to the device module held by the shared data, and
 * errors detected here are stored in its statistics. Changing a device is the involved part:
 * running audio is stopped, the device is switched under the API lock, and the stream is started
 * again. Many calls first require an initialised engine, whereas listing, selection and volume do
 * not. Several controls exist only to satisfy the interface and either do nothing or report that
 * they are not supported.
 */
#include "media/audio_engine/voice_engine/ch_e_hardware_impl.h"

#include <cstring>

#include "media/audio_device/audio_device.h"
#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "media/audio_engine/voice_engine/shared_data.h"
#include "media/audio_engine/voice_engine/statistics.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// Must equal the array size of the name and guid parameters in the public getters, as CopyName
// writes exactly this many bytes.
const size_t kNameBytes = 128;

// Any value other than left or right, including an unknown one, selects both channels.
AudioDeviceModule::ChannelType MapChannel(StereoChannel channel) {
  switch (channel) {
    case kStereoLeft:
      return AudioDeviceModule::kChannelLeft;
    case kStereoRight:
      return AudioDeviceModule::kChannelRight;
    default:
      return AudioDeviceModule::kChannelBoth;
  }
}

// At most 128 bytes, always terminated.
void CopyName(char* to, const char* from) {
  // strncpy adds no terminator when the source has 128 or more characters, so the last byte is set
  // by hand. It also fills the rest with zeros after a short name, which means the target needs
  // room for all 128 bytes however short the name is.
  std::strncpy(to, from, kNameBytes);
  to[kNameBytes - 1] = '\0';
}

}  // namespace

// Returns the same engine object seen through its hardware interface, with one more reference that
// the caller has to give back. The static_cast does no check at run time, so the engine must
// really be an AudioEngineImpl. A null engine yields null and takes no reference.
ChEHardware* ChEHardware::GetInterface(AudioEngine* engine) {
  if (engine == nullptr) return nullptr;
  AudioEngineImpl* impl = static_cast<AudioEngineImpl*>(engine);
  impl->AddRef();
  return impl;
}

// TraceId reads shared_, which is already set by the initialiser list when the body runs. The
// shared data is not owned and has to outlive this object, because the destructor traces as well.
ChEHardwareImpl::ChEHardwareImpl(SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "ChEHardwareImpl() - ctor");
}

ChEHardwareImpl::~ChEHardwareImpl() { Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "~ChEHardwareImpl() - dtor"); }

int32_t ChEHardwareImpl::TraceId() const { return shared_->TraceId(); }

// The gate for calls that need a running engine. On failure the operation name becomes the text of
// error 8026, and the caller only has to return its own failure value, -1 or false.
bool ChEHardwareImpl::CheckInitialized(const char* operation) const {
  if (shared_->statistics().Initialized()) return true;
  shared_->statistics().SetLastError(8026, kTraceError, operation);
  return false;
}

// There is no initialisation check here or in the name getters, so devices can be listed before
// the engine is initialised. The result travels in the reference parameter, and the return value
// is 0 in every case.
int ChEHardwareImpl::GetNumOfRecordingDevices(int& devices) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNumOfRecordingDevices(devices=?)");
  devices = shared_->audio_device()->RecordingDevices();
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "  Output: devices=%d", devices);
  return 0;
}

int ChEHardwareImpl::GetNumOfPlayoutDevices(int& devices) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNumOfPlayoutDevices(devices=?)");
  devices = shared_->audio_device()->PlayoutDevices();
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "  Output: devices=%d", devices);
  return 0;
}

// The common body of both name getters; the flag picks the module call and the error texts. The
// name buffer is required and gives 8005 when null, while guid may be null when the caller has no
// use for it.
int ChEHardwareImpl::DeviceName(bool recording, int index, char* name, char* guid) {
  const char* label = recording ? "GetRecordingDeviceName" : "GetPlayoutDeviceName";
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "%s(index=%d)", label, index);
  if (name == nullptr) {
    shared_->statistics().SetLastError(
        8005, kTraceError, recording ? "GetRecordingDeviceName() invalid argument" : "GetPlayoutDeviceName() invalid argument");
    return -1;
  }
  // The module fills these local buffers, whose sizes are its own limits. The caller's buffers are
  // therefore untouched on failure and get at most 128 bytes on success.
  char device_name[kAdmMaxDeviceNameSize] = {0};
  char device_guid[kAdmMaxGuidSize] = {0};
  AudioDeviceModule* adm = shared_->audio_device();
  // No range check is made here. A negative index wraps in the conversion, so -1 reaches the
  // module as 65535.
  const uint16_t at = static_cast<uint16_t>(index);
  const int32_t r = recording ? adm->RecordingDeviceName(at, device_name, device_guid)
                              : adm->PlayoutDeviceName(at, device_name, device_guid);
  if (r != 0) {
    shared_->statistics().SetLastError(9013, kTraceError,
                                       recording ? "GetRecordingDeviceName() failed to get device name"
                                                 : "GetPlayoutDeviceName() failed to get device name");
    return -1;
  }
  // Termination is enforced before the copy, so that CopyName cannot read past the end of a buffer
  // the module filled completely.
  device_name[kAdmMaxDeviceNameSize - 1] = '\0';
  device_guid[kAdmMaxGuidSize - 1] = '\0';
  CopyName(name, device_name);
  if (guid != nullptr) CopyName(guid, device_guid);
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "  Output: name=%s", name);
  return 0;
}

int ChEHardwareImpl::GetRecordingDeviceName(int index, char name[128], char guid[128]) {
  return DeviceName(true, index, name, guid);
}

int ChEHardwareImpl::GetPlayoutDeviceName(int index, char name[128], char guid[128]) {
  return DeviceName(false, index, name, guid);
}

// The answer goes through a local, so is_available keeps its old value when the engine is not
// initialised or the query fails. The playout counterpart works the same way.
int ChEHardwareImpl::GetRecordingDeviceStatus(bool& is_available) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRecordingDeviceStatus()");
  if (!CheckInitialized("GetRecordingDeviceStatus")) return -1;
  bool available = false;
  if (shared_->audio_device()->RecordingIsAvailable(&available) != 0) {
    shared_->statistics().SetLastError(10010, kTraceError, "  Audio Device error");
    return -1;
  }
  is_available = available;
  return 0;
}

int ChEHardwareImpl::GetPlayoutDeviceStatus(bool& is_available) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetPlayoutDeviceStatus()");
  if (!CheckInitialized("GetPlayoutDeviceStatus")) return -1;
  bool available = false;
  if (shared_->audio_device()->PlayoutIsAvailable(&available) != 0) {
    shared_->statistics().SetLastError(10001, kTraceError, "  Audio Device error");
    return -1;
  }
  is_available = available;
  return 0;
}

// The common body of both SetRecordingDevice overloads. A non-null by_id wins and index is then
// ignored. Failing to stop, to set the device or to restart capture returns -1; trouble with the
// channel, the microphone or stereo is stored as a warning and the change goes on.
int ChEHardwareImpl::SelectRecordingDevice(int index, const char* by_id, StereoChannel channel) {
  // Held over the whole sequence, so that another API call taking this lock cannot see or start a
  // device halfway through the change.
  CriticalSectionScoped lock(shared_->api_critsect());
  AudioDeviceModule* adm = shared_->audio_device();
  Statistics& stats = shared_->statistics();
  bool restore = false;
  // The device is changed only while capture is stopped. The restore flag remembers that it was
  // running, so a device that was idle before stays idle afterwards. If stopping fails, nothing
  // has been changed yet.
  if (adm->Recording()) {
    Trace::Add(kTraceDebugInfo, kTraceVoice, TraceId(),
               "SetRecordingDevice() device is modified while recording is active...");
    if (adm->StopRecording() != 0) {
      stats.SetLastError(10028, kTraceError, "SetRecordingDevice() unable to stop recording");
      return -1;
    }
    restore = true;
  }
  if (adm->SetRecordingChannel(MapChannel(channel)) != 0) {
    stats.SetLastError(10028, kTraceWarning, "SetRecordingChannel() unable to set the recording channel");
  }
  int32_t r;
  if (by_id != nullptr) {
    r = adm->SetRecordingDevice(by_id);
  } else if (index == -1 || index == -2) {
    r = adm->SetRecordingDevice(static_cast<AudioDeviceModule::WindowsDeviceType>(index));
  } else {
    r = adm->SetRecordingDevice(static_cast<uint16_t>(index));
  }
  if (r != 0) {
    stats.SetLastError(10028, kTraceError, "SetRecordingDevice() unable to set the recording device");
    // An unknown device leaves the one in use: capture goes on there.
    if (restore && (adm->InitRecording() != 0 || adm->StartRecording() != 0)) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetRecordingDevice() failed to restore recording");
    }
    return -1;
  }
  if (adm->InitMicrophone() != 0) {
    stats.SetLastError(9004, kTraceWarning, "SetRecordingDevice() cannot access microphone");
  }
  // Stays false when the query fails without writing it, and the device is then set to mono.
  bool stereo = false;
  if (adm->StereoRecordingIsAvailable(&stereo) != 0) {
    stats.SetLastError(8090, kTraceWarning, "StereoRecordingIsAvailable() failed to query stereo recording");
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "SetRecordingDevice() stereo recording available=%d", stereo);
  if (adm->SetStereoRecording(stereo) != 0) {
    stats.SetLastError(8090, kTraceWarning, "SetRecordingDevice() failed to set mono recording mode");
  }
  // This engine has no external recording source, so capture always comes
  // back after the change.
  if (restore) {
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "SetRecordingDevice() recording is now being restored...");
    // Stopping ended the earlier session, so recording is prepared again before it is started. A
    // failure from here on returns -1 although the new device is already selected, and capture
    // remains stopped.
    if (adm->InitRecording() != 0) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetRecordingDevice() failed to initialize recording");
      return -1;
    }
    if (adm->StartRecording() != 0) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetRecordingDevice() failed to start recording");
      return -1;
    }
  }
  return 0;
}

// The unnamed last parameter has no effect in either overload.
int ChEHardwareImpl::SetRecordingDevice(int index, StereoChannel channel, bool) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRecordingDevice(index=%d, recordingChannel=%d)", index,
             static_cast<int>(channel));
  return SelectRecordingDevice(index, nullptr, channel);
}

int ChEHardwareImpl::SetRecordingDevice(const char* device_id, StereoChannel channel, bool) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRecordingDevice(id=%s, recordingChannel=%d)",
             device_id ? device_id : "(null)", static_cast<int>(channel));
  // Null has to be refused here, because SelectRecordingDevice reads a null id as a request to go
  // by index and would switch to device 0.
  if (device_id == nullptr) {
    shared_->statistics().SetLastError(8005, kTraceError, "SetRecordingDevice() invalid argument");
    return -1;
  }
  return SelectRecordingDevice(0, device_id, channel);
}

// The playout twin of SelectRecordingDevice, with the same order: stop, switch, adjust, restart.
// There is no channel to choose, and speaker or stereo trouble is only a warning.
int ChEHardwareImpl::SelectPlayoutDevice(int index, const char* by_id) {
  CriticalSectionScoped lock(shared_->api_critsect());
  AudioDeviceModule* adm = shared_->audio_device();
  Statistics& stats = shared_->statistics();
  bool restore = false;
  if (adm->Playing()) {
    Trace::Add(kTraceDebugInfo, kTraceVoice, TraceId(), "SetPlayoutDevice() device is modified while playout is active...");
    // When playout cannot be stopped the call ends here, with the old device still selected.
    if (adm->StopPlayout() != 0) {
      stats.SetLastError(10028, kTraceError, "SetPlayoutDevice() unable to stop playout");
      return -1;
    }
    restore = true;
  }
  int32_t r;
  // An id goes before an index, and -1 and -2 again select the WindowsDeviceType overload, as for
  // recording.
  if (by_id != nullptr) {
    r = adm->SetPlayoutDevice(by_id);
  } else if (index == -1 || index == -2) {
    r = adm->SetPlayoutDevice(static_cast<AudioDeviceModule::WindowsDeviceType>(index));
  } else {
    r = adm->SetPlayoutDevice(static_cast<uint16_t>(index));
  }
  if (r != 0) {
    stats.SetLastError(8090, kTraceError, "SetPlayoutDevice() unable to set the playout device");
    // An unknown device leaves the one in use: playout goes on there.
    if (restore && (adm->InitPlayout() != 0 || adm->StartPlayout() != 0)) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetPlayoutDevice() failed to restore playout");
    }
    return -1;
  }
  if (adm->InitSpeaker() != 0) {
    stats.SetLastError(9005, kTraceWarning, "SetPlayoutDevice() cannot access speaker");
  }
  bool stereo = false;
  // The result of the query is not examined. Because stereo starts as false, a query that writes
  // nothing leads to mono playout.
  adm->StereoPlayoutIsAvailable(&stereo);
  if (adm->SetStereoPlayout(stereo) != 0) {
    stats.SetLastError(8090, kTraceWarning, "SetPlayoutDevice() failed to set stereo playout mode");
  }
  if (restore) {
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "SetPlayoutDevice() playout is now being restored...");
    // As for recording, the new device is already selected at this point, so -1 from here means
    // that playout did not come back, not that the old device is in use.
    if (adm->InitPlayout() != 0) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetPlayoutDevice() failed to initialize playout");
      return -1;
    }
    if (adm->StartPlayout() != 0) {
      Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetPlayoutDevice() failed to start playout");
      return -1;
    }
  }
  return 0;
}

int ChEHardwareImpl::SetPlayoutDevice(int index) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetPlayoutDevice(index=%d)", index);
  return SelectPlayoutDevice(index, nullptr);
}

int ChEHardwareImpl::SetPlayoutDevice(const char* device_id) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetPlayoutDevice(id=%s)", device_id ? device_id : "(null)");
  // The same guard as for recording: a null id passed on would mean device index 0.
  if (device_id == nullptr) {
    shared_->statistics().SetLastError(8005, kTraceError, "SetPlayoutDevice() invalid argument");
    return -1;
  }
  return SelectPlayoutDevice(0, device_id);
}

// No buffer size is passed along, so the caller must offer room for whatever the module writes.
// The module's result is returned directly, and only the null check stores an error here. The
// three getters that follow keep to the same contract.
int ChEHardwareImpl::GetCurrentRecordingDevice(char* device) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetCurrentRecordingDevice()");
  if (device == nullptr) {
    shared_->statistics().SetLastError(8005, kTraceError, "GetCurrentRecordingDevice() invalid argument");
    return -1;
  }
  return shared_->audio_device()->CurrentRecordingDevice(device);
}

int ChEHardwareImpl::GetCurrentPlayoutDevice(char* device) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetCurrentPlayoutDevice()");
  if (device == nullptr) {
    shared_->statistics().SetLastError(8005, kTraceError, "GetCurrentPlayoutDevice() invalid argument");
    return -1;
  }
  return shared_->audio_device()->CurrentPlayoutDevice(device);
}

int ChEHardwareImpl::GetCurrentRecordingDeviceType(char* type) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetCurrentRecordingDeviceType()");
  if (type == nullptr) {
    shared_->statistics().SetLastError(8005, kTraceError, "GetCurrentRecordingDeviceType() invalid argument");
    return -1;
  }
  return shared_->audio_device()->CurrentRecordingDeviceType(type);
}

int ChEHardwareImpl::GetCurrentPlayoutDeviceType(char* type) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetCurrentPlayoutDeviceType()");
  if (type == nullptr) {
    shared_->statistics().SetLastError(8005, kTraceError, "GetCurrentPlayoutDeviceType() invalid argument");
    return -1;
  }
  return shared_->audio_device()->CurrentPlayoutDeviceType(type);
}

// Accepted only before the engine is initialised; afterwards it fails with 8112. A return of 0
// does not mean that the layer changed, as the current device is kept on every path, so
// GetAudioDeviceLayer is the way to learn which one is active.
int ChEHardwareImpl::SetAudioDeviceLayer(AudioLayers layer) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAudioDeviceLayer(audioLayer=%d)", static_cast<int>(layer));
  if (shared_->statistics().Initialized()) {
    shared_->statistics().SetLastError(8112, kTraceError);
    return -1;
  }
  // Layers 1 to 4 are taken as they are and everything else becomes 0: a request for 3 stays 3,
  // while 7 or -1 turns into 0.
  const int32_t wanted = (layer >= 1 && layer <= 4) ? static_cast<int32_t>(layer) : 0;
  if (wanted == shared_->audio_device_layer()) return 0;
  // The module is only replaced when one exists for the layer; this build
  // has a device for layer 0 alone, so other layers keep the current one.
  AudioDeviceModule* candidate =
      CreateAudioDeviceModule(_gInstanceCounter, static_cast<AudioDeviceModule::AudioLayer>(wanted));
  if (candidate == nullptr) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "SetAudioDeviceLayer() no audio device for layer %d, the current one stays", wanted);
    return 0;
  }
  // Replacing the module itself belongs to the shared data, which keeps
  // the one it was built with; the unused candidate is dropped.
  candidate->AddRef();
  // The candidate is reference counted, so it is let go through Release rather than delete.
  candidate->Release();
  Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
             "SetAudioDeviceLayer() the engine keeps its audio device for layer %d", shared_->audio_device_layer());
  return 0;
}

// Prefers what the device module itself reports; the number kept in the shared data is used only
// when there is no module.
int ChEHardwareImpl::GetAudioDeviceLayer(AudioLayers& layer) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetAudioDeviceLayer(devices=?)");
  int32_t active = shared_->audio_device_layer();
  if (AudioDeviceModule* adm = shared_->audio_device()) {
    AudioDeviceModule::AudioLayer value = AudioDeviceModule::kPlatformDefaultAudio;
    if (adm->ActiveAudioLayer(&value) != 0) {
      shared_->statistics().SetLastError(10009, kTraceError, "  Audio Device error");
      return -1;
    }
    active = static_cast<int32_t>(value);
  }
  // Only 0 to 4 are converted to the enum. For any other number an error is stored and the
  // caller's layer is left as it was.
  if (active >= 0 && active <= 4) {
    layer = static_cast<AudioLayers>(active);
  } else {
    shared_->statistics().SetLastError(10009, kTraceError, "  unknown audio layer");
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "  Output: audioLayer=%d", static_cast<int>(layer));
  return 0;
}

// Accepted for the sake of the interface: the request is traced and changes nothing.
int ChEHardwareImpl::SetAudioDeviceVPIOState(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAudioDeviceVPIOState(enable=%d)", enable);
  return 0;
}

// Hands the switch to the module and returns its result. No initialisation check is made and no
// error is stored here, which also holds for the external device switch and the four volume calls
// below.
int ChEHardwareImpl::SetAudioEarsBack(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAudioEarsBack(enable=%d)", enable);
  return shared_->audio_device()->SetAudioEarsBack(enable);
}

int ChEHardwareImpl::SetAudioExternalDevice(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAudioExternalDevice(enable=%d)", enable);
  return shared_->audio_device()->SetExternalDevice(enable);
}

int ChEHardwareImpl::GetSpeakerVolume(uint32_t& volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeakerVolume()");
  return shared_->audio_device()->SpeakerVolume(&volume);
}

int ChEHardwareImpl::GetMicrophoneVolume(uint32_t& volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetMicrophoneVolume()");
  return shared_->audio_device()->MicrophoneVolume(&volume);
}

int ChEHardwareImpl::SetSpeakerVolume(uint32_t volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSpeakerVolume(volume=%u)", volume);
  return shared_->audio_device()->SetSpeakerVolume(volume);
}

int ChEHardwareImpl::SetMicrophoneVolume(uint32_t volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetMicrophoneVolume(volume=%u)", volume);
  return shared_->audio_device()->SetMicrophoneVolume(volume);
}

// The module writes a 16-bit value, so a local of that type is needed before widening to the
// caller's int. On failure load_percent is not touched.
int ChEHardwareImpl::GetCPULoad(int& load_percent) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetCPULoad()");
  if (!CheckInitialized("GetCPULoad")) return -1;
  uint16_t load = 0;
  if (shared_->audio_device()->CPULoad(&load) != 0) {
    shared_->statistics().SetLastError(8089, kTraceError, "  error getting system CPU load");
    return -1;
  }
  load_percent = static_cast<int>(load);
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "  Output: loadPercent=%d", load_percent);
  return 0;
}

// Returns -1 on both paths; the last error tells them apart, 8026 for an engine that is not
// initialised and 8003 for a function that is not supported. AudioDeviceControl and
// SetLoudspeakerStatus behave alike.
int ChEHardwareImpl::ResetAudioDevice() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "ResetAudioDevice()");
  if (!CheckInitialized("ResetAudioDevice")) return -1;
  shared_->statistics().SetLastError(8003, kTraceError, "  no support for resetting sound device");
  return -1;
}

int ChEHardwareImpl::AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "AudioDeviceControl(%i, %i, %i)", par1, par2, par3);
  if (!CheckInitialized("AudioDeviceControl")) return -1;
  shared_->statistics().SetLastError(8003, kTraceError, "  no support for audio device control");
  return -1;
}

// Takes note of the status in the trace only. On an initialised engine it succeeds without any
// effect.
int ChEHardwareImpl::NotifyLoudspeakerStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "NotifyLoudspeakerStatus(enable=%d)", enable);
  if (!CheckInitialized("NotifyLoudspeakerStatus")) return -1;
  return 0;
}

int ChEHardwareImpl::SetLoudspeakerStatus(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetLoudspeakerStatus(enable=%i)", enable);
  if (!CheckInitialized("SetLoudspeakerStatus")) return -1;
  shared_->statistics().SetLastError(8003, kTraceError, "  no support for setting loudspeaker status");
  return -1;
}

// The category is traced but not kept. Null is replaced before formatting, since passing a null
// pointer for %s is undefined.
int ChEHardwareImpl::BackupAudioSessionCategory(const char* category) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "BackupAudioSessionCategory(%s)", category ? category : "");
  if (!CheckInitialized("BackupAudioSessionCategory")) return -1;
  return 0;
}

int ChEHardwareImpl::BackupAudioSessionMode(const char* mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "BackupAudioSessionMode(%s)", mode ? mode : "");
  if (!CheckInitialized("BackupAudioSessionMode")) return -1;
  return 0;
}

// Fails with 8003 without checking for initialisation, and the caller's flag is never written.
int ChEHardwareImpl::GetLoudspeakerStatus(bool&) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetLoudspeakerStatus()");
  shared_->statistics().SetLastError(8003, kTraceError, "  no support for setting loudspeaker status");
  return -1;
}

int ChEHardwareImpl::SetRecordingSampleRate(unsigned int samples_per_sec) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRecordingSampleRate(%u)", samples_per_sec);
  if (!CheckInitialized("SetRecordingSampleRate")) return -1;
  // The rate is not checked here; whether it is supported is for the module to decide, and its
  // result is returned directly.
  return shared_->audio_device()->SetRecordingSampleRate(samples_per_sec);
}

int ChEHardwareImpl::RecordingSampleRate(unsigned int* samples_per_sec) const {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "RecordingSampleRate()");
  if (!CheckInitialized("RecordingSampleRate")) return -1;
  if (samples_per_sec == nullptr) {
    shared_->statistics().SetLastError(8005, kTraceError, "RecordingSampleRate() invalid argument");
    return -1;
  }
  // Starts at 0 so that the caller never receives an indeterminate value. The output is written
  // even when the module reports an error, so the return value has to be checked before the rate
  // is used.
  uint32_t rate = 0;
  const int r = shared_->audio_device()->RecordingSampleRate(&rate);
  *samples_per_sec = rate;
  return r;
}

int ChEHardwareImpl::SetPlayoutSampleRate(unsigned int samples_per_sec) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetPlayoutSampleRate(%u)", samples_per_sec);
  if (!CheckInitialized("SetPlayoutSampleRate")) return -1;
  return shared_->audio_device()->SetPlayoutSampleRate(samples_per_sec);
}

int ChEHardwareImpl::PlayoutSampleRate(unsigned int* samples_per_sec) const {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "PlayoutSampleRate()");
  if (!CheckInitialized("PlayoutSampleRate")) return -1;
  if (samples_per_sec == nullptr) {
    shared_->statistics().SetLastError(8005, kTraceError, "PlayoutSampleRate() invalid argument");
    return -1;
  }
  // Same handling as in RecordingSampleRate: preset to 0, and copied out whatever the module
  // returns.
  uint32_t rate = 0;
  const int r = shared_->audio_device()->PlayoutSampleRate(&rate);
  *samples_per_sec = rate;
  return r;
}

// A bool leaves no room for an error code, so false can mean either that there is no built-in echo
// canceller or that the engine is not initialised. In the second case 8026 is the last error.
// BuiltInAECIsEnabled has the same double meaning.
bool ChEHardwareImpl::BuiltInAECIsAvailable() const {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "BuiltInAECIsAvailable()");
  if (!CheckInitialized("BuiltInAECIsAvailable")) return false;
  return shared_->audio_device()->BuiltInAECIsAvailable();
}

int ChEHardwareImpl::EnableBuiltInAEC(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "EnableBuiltInAEC(enable=%d)", enable);
  if (!CheckInitialized("EnableBuiltInAEC")) return -1;
  return shared_->audio_device()->EnableBuiltInAEC(enable);
}

bool ChEHardwareImpl::BuiltInAECIsEnabled() const {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "BuiltInAECIsEnabled()");
  if (!CheckInitialized("BuiltInAECIsEnabled")) return false;
  return shared_->audio_device()->BuiltInAECIsEnabled();
}

// The mode number goes to the module without a range check, and the module's result is returned.
int ChEHardwareImpl::SetAudioMode(int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAudioMode(mode=%d)", mode);
  if (!CheckInitialized("SetAudioMode")) return -1;
  return shared_->audio_device()->SetAudioMode(mode);
}

int ChEHardwareImpl::GetAudioMode() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetAudioMode()");
  if (!CheckInitialized("GetAudioMode")) return -1;
  return shared_->audio_device()->GetAudioMode();
}

}  // namespace KovraRTC
