// A recording fake of the audio device module for the voice engine's
// views: every call is logged by name (with its argument where one
// matters), each result can be scripted per operation, and the volumes,
// mutes, run states and delays are plain fields a test sets and reads. The
// audio callback it is given can be driven block by block by the test.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio_device/audio_device.h"

namespace kovra_test {

// Operations run through a few private helpers: each adds a line to the call log, fills an out
// parameter from a public field where there is one, and then looks the operation up in the
// scripted results, where an unscripted name answers 0. Several setters copy their argument into
// the matching field when that answer is 0, so a scripted failure leaves the state as it was. Set
// logs "Name(value)" while Flag and Value log the bare name; scripts go by the bare name in each
// case. State getters such as Playing bypass the log. Call order is not enforced: StartPlayout
// succeeds without Init or InitPlayout.
class RecordingAudioDeviceModule : public KovraRTC::AudioDeviceModule {
 public:
  using AudioLayer = KovraRTC::AudioDeviceModule::AudioLayer;

  // Module
  int32_t TimeUntilNextProcess() override { return 1000; }
  // Like TimeUntilNextProcess, this leaves no entry in the log, so periodic processing does not
  // disturb a test that compares the whole list of calls.
  int32_t Process() override { return 0; }
  int32_t AddRef() override { return ++refs; }
  // The count is kept in refs and returned, but reaching zero does not delete the object. Its
  // fields and log stay readable for as long as the test that owns it keeps it alive.
  int32_t Release() override { return --refs; }

  // The operations a test scripts or reads back.
  int32_t ActiveAudioLayer(AudioLayer* layer) const override {
    Record("ActiveAudioLayer");
    *layer = static_cast<AudioLayer>(active_layer);
    // The layer has been written by now, so a scripted failure still hands back active_layer. A
    // test can use that to check that the caller goes by the result and not by the out value.
    return Result("ActiveAudioLayer");
  }
  // The bool is logged as a number: true gives "SetExternalDevice(1)" and false
  // "SetExternalDevice(0)". No field keeps it, so the log is where a test reads it back.
  int32_t SetExternalDevice(bool use) override { return Set("SetExternalDevice", use); }
  int32_t RegisterEventObserver(KovraRTC::AudioDeviceObserver* observer) override {
    // Stored before the script is consulted, so a scripted failure still replaces the pointer. The
    // log tells registering from clearing: "RegisterEventObserver(1)" for an observer,
    // "RegisterEventObserver(0)" for null.
    event_observer = observer;
    return Set("RegisterEventObserver", observer != nullptr);
  }
  int32_t RegisterAudioCallback(KovraRTC::AudioTransport* callback) override {
    // Kept even when the script answers with a failure, and set back to null by a null
    // registration. The fake does not own the callback, so a test may drive it only while that
    // object lives.
    transport = callback;
    return Set("RegisterAudioCallback", callback != nullptr);
  }
  int32_t Init() override {
    Record("Init");
    const int32_t r = Result("Init");
    // A scripted failure does not set the flag, but it does not clear one left by an earlier
    // successful Init either.
    if (r == 0) initialized = true;
    return r;
  }
  int32_t Terminate() override {
    Record("Terminate");
    // The state is dropped whatever the script answers, unlike the Stop calls, which keep their
    // flag on failure. The registered callback and observer stay in place.
    initialized = false;
    recording = playing = false;
    return Result("Terminate");
  }
  bool Initialized() const override { return initialized; }
  int16_t PlayoutDevices() override {
    Record("PlayoutDevices");
    // The count comes straight from the field and the script is not consulted, so
    // Script("PlayoutDevices", -1) changes nothing here. To report an error, set playout_devices
    // itself to -1. RecordingDevices works the same way.
    return playout_devices;
  }
  int16_t RecordingDevices() override {
    Record("RecordingDevices");
    return recording_devices;
  }
  int32_t PlayoutDeviceName(uint16_t index, char name[KovraRTC::kAdmMaxDeviceNameSize],
                            char guid[KovraRTC::kAdmMaxGuidSize]) override {
    return DeviceName("PlayoutDeviceName", index, name, guid);
  }
  int32_t RecordingDeviceName(uint16_t index, char name[KovraRTC::kAdmMaxDeviceNameSize],
                              char guid[KovraRTC::kAdmMaxGuidSize]) override {
    return DeviceName("RecordingDeviceName", index, name, guid);
  }
  // This and the next three queries all hand out current_text, so a test tells them apart by log
  // entry and script key, not by the text.
  int32_t CurrentPlayoutDevice(char* device) override { return Text("CurrentPlayoutDevice", device); }
  int32_t CurrentRecordingDevice(char* device) override { return Text("CurrentRecordingDevice", device); }
  int32_t CurrentPlayoutDeviceType(char* type) override { return Text("CurrentPlayoutDeviceType", type); }
  int32_t CurrentRecordingDeviceType(char* type) override { return Text("CurrentRecordingDeviceType", type); }
  int32_t SetPlayoutDevice(uint16_t index) override { return Set("SetPlayoutDevice", index); }
  // The three overloads share the script key "SetPlayoutDevice" and differ in the log: index 2
  // gives "SetPlayoutDevice(2)", the id "abc" gives "SetPlayoutDevice(id:abc)", and an enum value
  // is logged as its number after "windows:". The recording overloads follow the same pattern.
  int32_t SetPlayoutDevice(WindowsDeviceType device) override {
    return SetText("SetPlayoutDevice", "windows:" + std::to_string(static_cast<int>(device)));
  }
  int32_t SetPlayoutDevice(const char* id) override { return SetText("SetPlayoutDevice", std::string("id:") + id); }
  int32_t SetRecordingDevice(uint16_t index) override { return Set("SetRecordingDevice", index); }
  int32_t SetRecordingDevice(WindowsDeviceType device) override {
    return SetText("SetRecordingDevice", "windows:" + std::to_string(static_cast<int>(device)));
  }
  int32_t SetRecordingDevice(const char* id) override {
    return SetText("SetRecordingDevice", std::string("id:") + id);
  }
  // Availability is a separate field that starting or stopping playout does not touch.
  int32_t PlayoutIsAvailable(bool* available) override { return Flag("PlayoutIsAvailable", available, playout_available); }
  int32_t RecordingIsAvailable(bool* available) override {
    return Flag("RecordingIsAvailable", available, recording_available);
  }
  // Set needs a value, so operations without an argument pass 0 and are logged as
  // "InitPlayout(0)". Called("InitPlayout") is therefore false after this call; a test has to ask
  // for "InitPlayout(0)".
  int32_t InitPlayout() override { return Set("InitPlayout", 0); }
  int32_t InitRecording() override { return Set("InitRecording", 0); }
  int32_t StartPlayout() override {
    const int32_t r = Set("StartPlayout", 0);
    if (r == 0) playing = true;
    return r;
  }
  int32_t StopPlayout() override {
    const int32_t r = Set("StopPlayout", 0);
    // Cleared on success alone: with StopPlayout scripted to -1, Playing() stays true, as for a
    // device that would not stop.
    if (r == 0) playing = false;
    return r;
  }
  bool Playing() const override { return playing; }
  int32_t StartRecording() override {
    const int32_t r = Set("StartRecording", 0);
    if (r == 0) recording = true;
    return r;
  }
  int32_t StopRecording() override {
    const int32_t r = Set("StopRecording", 0);
    if (r == 0) recording = false;
    return r;
  }
  bool Recording() const override { return recording; }
  int32_t SetAGC(bool enable) override {
    const int32_t r = Set("SetAGC", enable);
    if (r == 0) agc = enable;
    return r;
  }
  bool AGC() const override { return agc; }
  int32_t SpeakerIsAvailable(bool* available) override { return Flag("SpeakerIsAvailable", available, speaker_available); }
  int32_t InitSpeaker() override { return Set("InitSpeaker", 0); }
  int32_t MicrophoneIsAvailable(bool* available) override {
    return Flag("MicrophoneIsAvailable", available, microphone_available);
  }
  int32_t InitMicrophone() override { return Set("InitMicrophone", 0); }
  int32_t SetSpeakerVolume(uint32_t volume) override {
    const int32_t r = Set("SetSpeakerVolume", volume);
    // The volume is stored as given, with no clamp to max_speaker_volume: 300 reads back as 300
    // while the reported maximum is still 255.
    if (r == 0) speaker_volume = volume;
    return r;
  }
  int32_t SpeakerVolume(uint32_t* volume) const override { return Value("SpeakerVolume", volume, speaker_volume); }
  int32_t MaxSpeakerVolume(uint32_t* volume) const override {
    return Value("MaxSpeakerVolume", volume, max_speaker_volume);
  }
  int32_t SetMicrophoneVolume(uint32_t volume) override {
    const int32_t r = Set("SetMicrophoneVolume", volume);
    if (r == 0) microphone_volume = volume;
    return r;
  }
  // Returns the field that SetMicrophoneVolume writes. The two have separate script keys, so
  // reading can be made to fail while setting works, and the other way round.
  int32_t MicrophoneVolume(uint32_t* volume) const override {
    return Value("MicrophoneVolume", volume, microphone_volume);
  }
  int32_t MaxMicrophoneVolume(uint32_t* volume) const override {
    return Value("MaxMicrophoneVolume", volume, max_microphone_volume);
  }
  int32_t SetSpeakerMute(bool enable) override {
    const int32_t r = Set("SetSpeakerMute", enable);
    // Mute and volume are independent fields: muting leaves speaker_volume as it was, so a test
    // can check that the caller did not change the volume as well.
    if (r == 0) speaker_mute = enable;
    return r;
  }
  int32_t SpeakerMute(bool* enabled) const override { return Flag("SpeakerMute", enabled, speaker_mute); }
  int32_t SetMicrophoneMute(bool enable) override {
    const int32_t r = Set("SetMicrophoneMute", enable);
    if (r == 0) microphone_mute = enable;
    return r;
  }
  int32_t MicrophoneMute(bool* enabled) const override { return Flag("MicrophoneMute", enabled, microphone_mute); }
  int32_t StereoPlayoutIsAvailable(bool* available) const override {
    return Flag("StereoPlayoutIsAvailable", available, stereo_playout_available);
  }
  // Logged but not stored. StereoPlayoutIsAvailable goes on answering from its own field, which no
  // method here changes.
  int32_t SetStereoPlayout(bool enable) override { return Set("SetStereoPlayout", enable); }
  int32_t StereoRecordingIsAvailable(bool* available) const override {
    return Flag("StereoRecordingIsAvailable", available, stereo_recording_available);
  }
  int32_t SetStereoRecording(bool enable) override { return Set("SetStereoRecording", enable); }
  int32_t SetRecordingChannel(const ChannelType channel) override { return Set("SetRecordingChannel", channel); }
  int32_t PlayoutBuffer(BufferType* type, uint16_t* size_ms) const override {
    Record("PlayoutBuffer");
    *type = kFixedBufferSize;
    *size_ms = playout_buffer_ms;
    return Result("PlayoutBuffer");
  }
  int32_t PlayoutDelay(uint16_t* delay_ms) const override {
    Record("PlayoutDelay");
    *delay_ms = playout_delay_ms;
    return Result("PlayoutDelay");
  }
  int32_t CPULoad(uint16_t* load) const override {
    Record("CPULoad");
    *load = cpu_load;
    return Result("CPULoad");
  }
  int32_t SetRecordingSampleRate(const uint32_t rate) override { return Set("SetRecordingSampleRate", rate); }
  // Fixed at 32000 whatever SetRecordingSampleRate was given, while the playout side answers
  // 48000. Because the two differ, a caller that mixes up the directions gets a visibly different
  // number.
  int32_t RecordingSampleRate(uint32_t* rate) const override { return Value("RecordingSampleRate", rate, 32000u); }
  int32_t SetPlayoutSampleRate(const uint32_t rate) override { return Set("SetPlayoutSampleRate", rate); }
  int32_t PlayoutSampleRate(uint32_t* rate) const override { return Value("PlayoutSampleRate", rate, 48000u); }
  bool BuiltInAECIsAvailable() const override {
    Record("BuiltInAECIsAvailable");
    return builtin_aec_available;
  }
  int32_t EnableBuiltInAEC(bool enable) override { return Set("EnableBuiltInAEC", enable); }
  bool BuiltInAECIsEnabled() const override {
    Record("BuiltInAECIsEnabled");
    // Stays false even after EnableBuiltInAEC(true); the entry "EnableBuiltInAEC(1)" is what shows
    // that the caller asked for it.
    return false;
  }
  int32_t SetAudioMode(int mode) override { return Set("SetAudioMode", mode); }
  int32_t GetAudioMode() override {
    Record("GetAudioMode");
    // SetAudioMode does not update this field, so a test that wants the new mode read back sets
    // audio_mode itself. Scripting "GetAudioMode" has no effect.
    return audio_mode;
  }
  int32_t SetAudioEarsBack(bool enable) override { return Set("SetAudioEarsBack", enable); }

  // Everything else: logged, scripted result.
  ErrorCode LastError() const override {
    Record("LastError");
    return kAdmErrNone;
  }
  // The operations in this group leave their out parameters untouched even when they answer 0, so
  // the caller finds there what it put in before the call.
  int32_t CurrentPlayoutDeviceName(char*) override {
    Record("CurrentPlayoutDeviceName");
    return Result("CurrentPlayoutDeviceName");
  }
  int32_t CurrentRecordingDeviceName(char*) override {
    Record("CurrentRecordingDeviceName");
    return Result("CurrentRecordingDeviceName");
  }
  bool PlayoutIsInitialized() const override {
    Record("PlayoutIsInitialized");
    return false;
  }
  bool RecordingIsInitialized() const override {
    Record("RecordingIsInitialized");
    return false;
  }
  // The argument is not logged in this group: true and false both give the bare
  // "SetAudioDeviceVPIOState". Moving an operation to Set would make the value visible, but it
  // also changes the log text that tests compare with.
  int32_t SetAudioDeviceVPIOState(bool) override {
    Record("SetAudioDeviceVPIOState");
    return Result("SetAudioDeviceVPIOState");
  }
  int32_t EnableLoopbackRecording(bool) override {
    Record("EnableLoopbackRecording");
    return Result("EnableLoopbackRecording");
  }
  int32_t InitLoopbackRecording() override {
    Record("InitLoopbackRecording");
    return Result("InitLoopbackRecording");
  }
  int32_t StartLoopbackRecording() override {
    Record("StartLoopbackRecording");
    return Result("StartLoopbackRecording");
  }
  int32_t StopLoopbackRecording() override {
    Record("StopLoopbackRecording");
    return Result("StopLoopbackRecording");
  }
  int32_t SetWaveOutVolume(uint16_t, uint16_t) override {
    Record("SetWaveOutVolume");
    return Result("SetWaveOutVolume");
  }
  int32_t WaveOutVolume(uint16_t*, uint16_t*) const override {
    Record("WaveOutVolume");
    return Result("WaveOutVolume");
  }
  bool SpeakerIsInitialized() const override {
    Record("SpeakerIsInitialized");
    return false;
  }
  bool MicrophoneIsInitialized() const override {
    Record("MicrophoneIsInitialized");
    return false;
  }
  int32_t SpeakerVolumeIsAvailable(bool*) override {
    Record("SpeakerVolumeIsAvailable");
    return Result("SpeakerVolumeIsAvailable");
  }
  int32_t MinSpeakerVolume(uint32_t*) const override {
    Record("MinSpeakerVolume");
    return Result("MinSpeakerVolume");
  }
  int32_t SpeakerVolumeStepSize(uint16_t*) const override {
    Record("SpeakerVolumeStepSize");
    return Result("SpeakerVolumeStepSize");
  }
  int32_t MicrophoneVolumeIsAvailable(bool*) override {
    Record("MicrophoneVolumeIsAvailable");
    return Result("MicrophoneVolumeIsAvailable");
  }
  int32_t MinMicrophoneVolume(uint32_t*) const override {
    Record("MinMicrophoneVolume");
    return Result("MinMicrophoneVolume");
  }
  int32_t MicrophoneVolumeStepSize(uint16_t*) const override {
    Record("MicrophoneVolumeStepSize");
    return Result("MicrophoneVolumeStepSize");
  }
  int32_t SpeakerMuteIsAvailable(bool*) override {
    Record("SpeakerMuteIsAvailable");
    return Result("SpeakerMuteIsAvailable");
  }
  int32_t MicrophoneMuteIsAvailable(bool*) override {
    Record("MicrophoneMuteIsAvailable");
    return Result("MicrophoneMuteIsAvailable");
  }
  int32_t MicrophoneBoostIsAvailable(bool*) override {
    Record("MicrophoneBoostIsAvailable");
    return Result("MicrophoneBoostIsAvailable");
  }
  int32_t SetMicrophoneBoost(bool) override {
    Record("SetMicrophoneBoost");
    return Result("SetMicrophoneBoost");
  }
  int32_t MicrophoneBoost(bool*) const override {
    Record("MicrophoneBoost");
    return Result("MicrophoneBoost");
  }
  int32_t StereoPlayout(bool*) const override {
    Record("StereoPlayout");
    return Result("StereoPlayout");
  }
  int32_t StereoRecording(bool*) const override {
    Record("StereoRecording");
    return Result("StereoRecording");
  }
  int32_t RecordingChannel(ChannelType*) const override {
    Record("RecordingChannel");
    return Result("RecordingChannel");
  }
  int32_t SetPlayoutBuffer(const BufferType, uint16_t) override {
    Record("SetPlayoutBuffer");
    return Result("SetPlayoutBuffer");
  }
  int32_t RecordingDelay(uint16_t*) const override {
    Record("RecordingDelay");
    return Result("RecordingDelay");
  }
  int32_t GetPlayoutAudioParameters(KovraRTC::AudioParameters*) const override {
    Record("GetPlayoutAudioParameters");
    return Result("GetPlayoutAudioParameters");
  }
  int32_t GetRecordAudioParameters(KovraRTC::AudioParameters*) const override {
    Record("GetRecordAudioParameters");
    return Result("GetRecordAudioParameters");
  }
  int32_t StartRawOutputFileRecording(const char*) override {
    Record("StartRawOutputFileRecording");
    return Result("StartRawOutputFileRecording");
  }
  int32_t StopRawOutputFileRecording() override {
    Record("StopRawOutputFileRecording");
    return Result("StopRawOutputFileRecording");
  }
  int32_t StartRawInputFileRecording(const char*) override {
    Record("StartRawInputFileRecording");
    return Result("StartRawInputFileRecording");
  }
  int32_t StopRawInputFileRecording() override {
    Record("StopRawInputFileRecording");
    return Result("StopRawInputFileRecording");
  }
  int32_t ResetAudioDevice() override {
    Record("ResetAudioDevice");
    return Result("ResetAudioDevice");
  }
  int32_t NotifyLoudspeakerStatus(bool) override {
    Record("NotifyLoudspeakerStatus");
    return Result("NotifyLoudspeakerStatus");
  }
  int32_t SetLoudspeakerStatus(bool) override {
    Record("SetLoudspeakerStatus");
    return Result("SetLoudspeakerStatus");
  }
  int32_t GetLoudspeakerStatus(bool*) const override {
    Record("GetLoudspeakerStatus");
    return Result("GetLoudspeakerStatus");
  }
  int32_t QueryLoudspeakerStatus(int*) override {
    Record("QueryLoudspeakerStatus");
    return Result("QueryLoudspeakerStatus");
  }
  int32_t BackupAudioSessionCategory(const char*) override {
    Record("BackupAudioSessionCategory");
    return Result("BackupAudioSessionCategory");
  }
  int32_t BackupAudioSessionMode(const char*) override {
    Record("BackupAudioSessionMode");
    return Result("BackupAudioSessionMode");
  }
  int32_t SoundDeviceControl(uint32_t, const void*, uint32_t, void*, uint32_t*) override {
    Record("SoundDeviceControl");
    return Result("SoundDeviceControl");
  }
  uint32_t GetRecordCount() const override {
    Record("GetRecordCount");
    // A constant, as is the playout count, so code that watches these counters for progress sees
    // none.
    return 0;
  }
  uint32_t GetPlayoutCount() const override {
    Record("GetPlayoutCount");
    return 0;
  }

  // Test side.
  void Script(const std::string& operation, int32_t result) { results[operation] = result; }
  // The calls in order; "Name" or "Name(argument)".
  std::vector<std::string> Calls() const {
    // The copy is made under the lock, so a test can walk the returned list while other threads go
    // on logging.
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  // Empties the log alone. Scripted results and state fields stay, so a test can drop the calls of
  // its setup and then check just what follows.
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
  }
  // Compares the whole entry, argument included: after SetSpeakerVolume(100),
  // "SetSpeakerVolume(100)" is found and "SetSpeakerVolume" is not.
  bool Called(const std::string& call) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& c : calls) {
      if (c == call) return true;
    }
    return false;
  }

  int refs = 0;
  // Keyed by the operation name without its argument. An entry holds for every later call of that
  // operation until it is replaced; Script(name, 0) brings success back.
  std::map<std::string, int32_t> results;
  KovraRTC::AudioTransport* transport = nullptr;
  KovraRTC::AudioDeviceObserver* event_observer = nullptr;
  bool initialized = false;
  bool recording = false;
  bool playing = false;
  bool agc = false;
  int active_layer = 0;
  // These counts do not limit the name queries: with 2 playout devices, index 5 still yields a
  // name and a result of 0 unless a failure is scripted.
  int16_t playout_devices = 2;
  int16_t recording_devices = 3;
  // Shared by both directions, so index 1 is called "device1" for playout and for recording.
  std::string device_name_prefix = "device";
  // Text copies this with its terminator into a buffer whose size it is not told, so a test that
  // changes it must keep it within what the caller provides.
  std::string current_text = "current";
  bool playout_available = true;
  bool recording_available = true;
  bool speaker_available = true;
  bool microphone_available = true;
  uint32_t speaker_volume = 0;
  uint32_t max_speaker_volume = 255;
  uint32_t microphone_volume = 0;
  uint32_t max_microphone_volume = 255;
  bool speaker_mute = false;
  bool microphone_mute = false;
  bool stereo_playout_available = false;
  bool stereo_recording_available = false;
  uint16_t playout_buffer_ms = 0;
  uint16_t playout_delay_ms = 0;
  uint16_t cpu_load = 0;
  bool builtin_aec_available = false;
  int audio_mode = 0;

 private:
  void Record(const std::string& call) const {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  // The name must match exactly. A misspelt name given to Script is accepted there but finds no
  // operation, and the call goes on answering 0.
  int32_t Result(const std::string& operation) const {
    auto it = results.find(operation);
    return it == results.end() ? 0 : it->second;
  }
  // Takes bools, integers and enums alike by casting to long long, which holds a uint32_t in full:
  // 4294967295 is logged as that number and not as -1.
  template <typename T>
  int32_t Set(const char* operation, T value) {
    Record(std::string(operation) + "(" + std::to_string(static_cast<long long>(value)) + ")");
    return Result(operation);
  }
  int32_t SetText(const char* operation, const std::string& text) {
    Record(std::string(operation) + "(" + text + ")");
    return Result(operation);
  }
  int32_t Flag(const char* operation, bool* out, bool value) const {
    Record(operation);
    *out = value;
    return Result(operation);
  }
  int32_t Value(const char* operation, uint32_t* out, uint32_t value) const {
    Record(operation);
    *out = value;
    return Result(operation);
  }
  int32_t Text(const char* operation, char* out) {
    Record(operation);
    std::strcpy(out, current_text.c_str());
    return Result(operation);
  }
  // For index 1 with the default prefix the name is "device1", the guid "guid-1" and the log entry
  // "PlayoutDeviceName(1)" or its recording counterpart. The buffers are filled before the
  // scripted result is looked up, so a failing call fills them too.
  int32_t DeviceName(const char* operation, uint16_t index, char* name, char* guid) {
    Record(std::string(operation) + "(" + std::to_string(index) + ")");
    // Names fill the whole buffer when the prefix is long, as a careless
    // device might.
    std::string n = device_name_prefix + std::to_string(index);
    // The zero fill supplies the terminator as long as the name is shorter than the buffer. A name
    // of kAdmMaxDeviceNameSize bytes or more is cut to that size and has none, so the caller must
    // bound its own reading.
    std::memset(name, 0, KovraRTC::kAdmMaxDeviceNameSize);
    std::memcpy(name, n.data(), std::min<size_t>(n.size(), KovraRTC::kAdmMaxDeviceNameSize));
    // A caller may pass null when it does not want the guid; the name is still delivered.
    if (guid != nullptr) {
      std::string g = "guid-" + std::to_string(index);
      std::strcpy(guid, g.c_str());
    }
    return Result(operation);
  }

  // Mutable, like the log below, because const queries such as SpeakerVolume have to record their
  // call as well.
  mutable std::mutex mutex;
  mutable std::vector<std::string> calls;
};

}  // namespace kovra_test
