/*
 * Runs playout and recording on Windows through system_, which talks to the sound service, and
 * keeps the session rules around it. One Side per direction holds the selected index, the resolved
 * device id and the open flags; the usual path is select, init, start, stop. The stream workers
 * enter at OnRender() and OnCaptured() and take no lock_, because the stop calls wait for them
 * while holding it. If the service cannot be reached, Init() still succeeds and offline_device_
 * stands in. Device notices just set a flag, which a later DeviceChange() handles.
 */
#include "media/audio_device/windows/audio_device_windows.h"

#include <algorithm>
#include <cstring>

#include "media/audio_device/audio_device_buffer.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

void CopyText(char* dst, size_t size, const std::string& src) { CopyDeviceText(dst, size, src.c_str()); }

const char* SideName(CoreAudioFlow flow) { return flow == CoreAudioFlow::kCapture ? "input" : "output"; }

}  // namespace

// The flow of each side is fixed here; the shared helpers take a Side and tell input from output
// by it.
AudioDeviceWindows::AudioDeviceWindows(const int32_t id, std::unique_ptr<CoreAudioSystem> system)
    : AudioDevicePlatformBase(id), system_(std::move(system)) {
  input_.flow = CoreAudioFlow::kCapture;
  output_.flow = CoreAudioFlow::kRender;
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", __FUNCTION__);
}

AudioDeviceWindows::~AudioDeviceWindows() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", __FUNCTION__);
  // Terminate() gives up with -1 while a stream runs, so both streams are stopped before it.
  StopRecording();
  StopPlayout();
  Terminate();
  // Terminate() returns before its own Unwatch() when the device is not initialized. The watch
  // callback holds this, so the watch has to end here in any case.
  system_->Unwatch();
}

void AudioDeviceWindows::AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  UseAudioBuffer(audioBuffer);
}

int32_t AudioDeviceWindows::ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const {
  audioLayer = AudioDeviceModule::kWindowsCoreAudio;
  return 0;
}

int32_t AudioDeviceWindows::Init() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // An offline device counts as initialized but does not return here, so a repeated Init() tries
  // the service again.
  if (initialized_ && !offline_) return 0;
  std::vector<CoreAudioDevice> devices;
  std::string default_id;
  // The lists themselves are not used; the calls only probe the service. One direction that can be
  // listed is enough, and capture is asked just when render fails.
  if (!system_->ListDevices(CoreAudioFlow::kRender, &devices, &default_id) &&
      !system_->ListDevices(CoreAudioFlow::kCapture, &devices, &default_id)) {
    // One line per failed Init; then the device answers as the do-nothing
    // device until an Init reaches the service.
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "sound service not reachable: no audio device enumerator");
    offline_ = true;
    initialized_ = true;
    return 0;
  }
  offline_ = false;
  // Guards against a second registration while a watch is in place. A failed watch is no error:
  // the device works on, without change notices.
  if (!watching_) {
    watching_ = system_->Watch([this] { OnDevicesChanged(); });
    if (!watching_) Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "Error adding the devices listener");
  }
  StartSession();
  return 0;
}

int32_t AudioDeviceWindows::Terminate() {
  if (!initialized_) return 0;
  // Refused while a stream runs, since closing the sides would take the level control from under
  // it.
  if (StreamRunning()) return -1;
  // Outside the device lock: a notice being delivered may wait for it, and
  // ending the watch waits for the delivery.
  system_->Unwatch();
  std::lock_guard<std::recursive_mutex> lock(lock_);
  watching_ = false;
  CloseSide(&input_);
  CloseSide(&output_);
  initialized_ = false;
  offline_ = false;
  // The index is kept but no longer counts as chosen: InitPlayout() and InitRecording() fail until
  // a device is selected again.
  input_.specified = false;
  output_.specified = false;
  return 0;
}

// ---- devices

int32_t AudioDeviceWindows::Devices(CoreAudioFlow flow, std::vector<CoreAudioDevice>* devices,
                                    std::string* default_id_out) {
  // Sets the order that device indexes refer to: the default first, then the rest in the system's
  // order. With A, B, C and B as default the list is B, A, C. Naming, selecting and opening all go
  // through here, so they must keep agreeing on it.
  devices->clear();
  std::vector<CoreAudioDevice> all;
  std::string default_id;
  if (!system_->ListDevices(flow, &all, &default_id)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the device list");
    return -1;
  }
  // Handed out before the empty check, so the caller gets it with a count of 0 too.
  if (default_id_out != nullptr) *default_id_out = default_id;
  if (all.empty()) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "No devices");
    return 0;
  }
  // An empty default id matches no device, so a missing default does not move an entry to the
  // front.
  auto is_default = [&](const CoreAudioDevice& d) { return !default_id.empty() && d.id == default_id; };
  auto found = std::find_if(all.begin(), all.end(), is_default);
  if (found != all.end()) {
    devices->push_back(*found);
  } else {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "GetNumberDevices(): Default device unknown");
  }
  for (const CoreAudioDevice& d : all) {
    if (is_default(d)) continue;
    // Too many devices fail the whole call with -1 instead of giving a shortened list; the vector
    // may then be partly filled.
    if (devices->size() >= kMaxDevices) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Device list is not long enough");
      return -1;
    }
    devices->push_back(d);
  }
  return static_cast<int32_t>(devices->size());
}

int16_t AudioDeviceWindows::PlayoutDevices() {
  OFFLINE_AS_DUMMY(PlayoutDevices());
  std::vector<CoreAudioDevice> devices;
  // An error stays -1 through the cast.
  return static_cast<int16_t>(Devices(CoreAudioFlow::kRender, &devices));
}

int16_t AudioDeviceWindows::RecordingDevices() {
  OFFLINE_AS_DUMMY(RecordingDevices());
  std::vector<CoreAudioDevice> devices;
  return static_cast<int16_t>(Devices(CoreAudioFlow::kCapture, &devices));
}

int32_t AudioDeviceWindows::DeviceName(CoreAudioFlow flow, uint16_t index, char* name, char* guid) {
  std::vector<CoreAudioDevice> devices;
  std::string default_id;
  // The list is read anew on each call, so an index means what the system reports now, not what an
  // earlier count saw.
  const int32_t n = Devices(flow, &devices, &default_id);
  if (n <= 0) {
    if (n == 0) Trace::Add(kTraceError, kTraceAudioDevice, id_, "No devices");
    return -1;
  }
  if (index >= static_cast<uint32_t>(n)) return -1;
  const CoreAudioDevice& d = devices[index];
  // The default device is listed first under a name that says so, as on
  // Linux; its id is its own.
  CopyText(name, kAdmMaxDeviceNameSize, index == 0 && d.id == default_id ? "default (" + d.name + ")" : d.name);
  // The id is optional, while name must not be null; the public callers check that.
  if (guid != nullptr) CopyText(guid, kAdmMaxGuidSize, d.id);
  return 0;
}

int32_t AudioDeviceWindows::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                              char guid[kAdmMaxGuidSize]) {
  OFFLINE_AS_DUMMY(PlayoutDeviceName(index, name, guid));
  if (name == nullptr) return -1;
  return DeviceName(CoreAudioFlow::kRender, index, name, guid);
}

int32_t AudioDeviceWindows::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                char guid[kAdmMaxGuidSize]) {
  OFFLINE_AS_DUMMY(RecordingDeviceName(index, name, guid));
  if (name == nullptr) return -1;
  return DeviceName(CoreAudioFlow::kCapture, index, name, guid);
}

int32_t AudioDeviceWindows::SelectDevice(bool playout, uint16_t index) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // A prepared stream already has its channels fitted to the open device, so the selection cannot
  // change until that stream is stopped.
  if (playout ? play_is_initialized_ : rec_is_initialized_) return -1;
  Side* side = playout ? &output_ : &input_;
  std::vector<CoreAudioDevice> devices;
  const int32_t n = Devices(side->flow, &devices);
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, "  number of availiable %s devices is %u", SideName(side->flow),
             static_cast<unsigned>(n < 0 ? 0 : n));
  // The test for n < 0 must come first: cast to uint32_t, -1 would be 4294967295 and let any index
  // through.
  if (n < 0 || index >= static_cast<uint32_t>(n)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "  device index is out of range [0,%u]",
               static_cast<unsigned>(n > 0 ? n - 1 : 0));
    return -1;
  }
  Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "Set %s device on Windows: index = %u, name = %s, id = %s",
             side->flow == CoreAudioFlow::kCapture ? "recording" : "playout", index, devices[index].name.c_str(),
             devices[index].id.c_str());
  // A new selection is opened anew.
  if (side->index != index) CloseSide(side);
  side->index = index;
  // Marks a deliberate choice; without it index 0 could not be told from no selection.
  side->specified = true;
  return 0;
}

// Looks up the list index for a text and leaves the checks and the switch itself to
// SelectDevice().
int32_t AudioDeviceWindows::SelectDeviceByText(bool playout, const char* text) {
  if (text == nullptr) return -1;
  const Side* side = playout ? &output_ : &input_;
  std::vector<CoreAudioDevice> devices;
  std::string default_id;
  const int32_t n = Devices(side->flow, &devices, &default_id);
  int32_t match = -1;
  for (int32_t i = 0; i < n; ++i) {
    char name[kAdmMaxDeviceNameSize];
    char guid[kAdmMaxGuidSize];
    if (DeviceName(side->flow, static_cast<uint16_t>(i), name, guid) != 0) continue;
    // Three texts match: the id, the listed name and the plain name. A default device called
    // Headset is listed as "default (Headset)" and is found by either form. The default comes
    // first in the list, so it wins over another device of the same name.
    if (strcmp(guid, text) == 0 || strcmp(name, text) == 0 || devices[i].name == text) {
      match = i;
      break;
    }
  }
  // No match fails as an index out of range does.
  const uint16_t index = match < 0 ? static_cast<uint16_t>(n < 0 ? 0 : n) : static_cast<uint16_t>(match);
  return SelectDevice(playout, index);
}

uint16_t AudioDeviceWindows::SelectedDevice(bool playout) const { return playout ? output_.index : input_.index; }

// Turns the selected index into a device id and opens the level control. Callers hold lock_ and
// have the side closed, otherwise a level control already open would be opened a second time.
int32_t AudioDeviceWindows::OpenSide(Side* side) {
  std::vector<CoreAudioDevice> devices;
  const int32_t n = Devices(side->flow, &devices);
  if (n < 0) return -1;
  if (n == 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "InitDevice(): No devices");
    return -1;
  }
  // The list may have become shorter since the selection, so the index is checked again.
  if (side->index >= static_cast<uint32_t>(n)) return -1;
  // Index 0 is the default device when there is one, else the first.
  side->device_id = devices[side->index].id;
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, " %s device: %s", side->flow == CoreAudioFlow::kCapture ? "Input" : "Output",
             devices[side->index].name.c_str());
  // A device without a level control still opens; the volume and mute calls then answer -1 while
  // streams can run.
  side->volume_open = system_->OpenVolume(side->flow, side->device_id) == 0;
  if (!side->volume_open) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  no level control on the %s device", SideName(side->flow));
  }
  side->open = true;
  return 0;
}

// Can be called on a closed side, as volume_open guards the release. The index, the choice and
// device_id are kept.
void AudioDeviceWindows::CloseSide(Side* side) {
  if (side->volume_open) system_->CloseVolume(side->flow);
  side->volume_open = false;
  side->open = false;
}

// On a closed side this opens the device for the question and closes it again, so asking leaves
// the side as it was.
bool AudioDeviceWindows::SideHasVolume(Side* side) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (side->open) return side->volume_open;
  if (OpenSide(side) != 0) return false;
  const bool has = side->volume_open;
  CloseSide(side);
  return has;
}

// Returns 0 when the device cannot be opened, which the stereo queries read as no stereo. The
// channel count is asked after OpenSide(), because that fills in device_id.
uint32_t AudioDeviceWindows::SideChannels(Side* side) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const bool was_open = side->open;
  if (!was_open && OpenSide(side) != 0) return 0;
  const uint32_t channels = system_->DeviceChannels(side->flow, side->device_id);
  if (!was_open) CloseSide(side);
  return channels;
}

// ---- availability, speaker and microphone

int32_t AudioDeviceWindows::SpeakerIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(SpeakerIsAvailable(available));
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (output_.open) {
    available = true;
    return 0;
  }
  // A missing device is an answer, not an error: available becomes false and the call returns 0.
  // OpenSide() fails before it opens anything, so a failure needs no close.
  available = OpenSide(&output_) == 0;
  if (available) CloseSide(&output_);
  return 0;
}

int32_t AudioDeviceWindows::MicrophoneIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(MicrophoneIsAvailable(available));
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (input_.open) {
    available = true;
    return 0;
  }
  available = OpenSide(&input_) == 0;
  if (available) CloseSide(&input_);
  return 0;
}

int32_t AudioDeviceWindows::PlayoutIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(PlayoutIsAvailable(available));
  return SpeakerIsAvailable(available);
}

int32_t AudioDeviceWindows::RecordingIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(RecordingIsAvailable(available));
  return MicrophoneIsAvailable(available);
}

int32_t AudioDeviceWindows::InitSpeaker() {
  OFFLINE_AS_DUMMY(InitSpeaker());
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (playing_) return -1;
  // Closing first makes the reopen resolve the index against the current device list, and keeps
  // OpenSide() from running on an open side.
  CloseSide(&output_);
  return OpenSide(&output_);
}

int32_t AudioDeviceWindows::InitMicrophone() {
  OFFLINE_AS_DUMMY(InitMicrophone());
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Not while recording: the running worker may be using the level control that is closed next.
  if (recording_) return -1;
  CloseSide(&input_);
  return OpenSide(&input_);
}

bool AudioDeviceWindows::SpeakerIsInitialized() const { return !offline_ && output_.open; }
bool AudioDeviceWindows::MicrophoneIsInitialized() const { return !offline_ && input_.open; }

// ---- volume and mute: the 0..255 scale of the level control

int32_t AudioDeviceWindows::SpeakerVolumeIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(SpeakerVolumeIsAvailable(available));
  available = SideHasVolume(&output_);
  return 0;
}
int32_t AudioDeviceWindows::MicrophoneVolumeIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(MicrophoneVolumeIsAvailable(available));
  available = SideHasVolume(&input_);
  return 0;
}
int32_t AudioDeviceWindows::SpeakerMuteIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(SpeakerMuteIsAvailable(available));
  // One level control carries both volume and mute, so this gives the same answer as the volume
  // query.
  available = SideHasVolume(&output_);
  return 0;
}
int32_t AudioDeviceWindows::MicrophoneMuteIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(MicrophoneMuteIsAvailable(available));
  available = SideHasVolume(&input_);
  return 0;
}

int32_t AudioDeviceWindows::SetSpeakerVolume(uint32_t volume) {
  OFFLINE_AS_DUMMY(SetSpeakerVolume(volume));
  if (volume > kMaxVolume) return -1;  // refused before it can touch the mute
  if (!output_.volume_open) return -1;
  // Volume 0 also mutes and any other value unmutes, so setting 100 after SetSpeakerMute(true)
  // makes the speaker heard again. The result returned is that of the volume call alone.
  system_->SetMute(CoreAudioFlow::kRender, volume == 0);
  return system_->SetVolume(CoreAudioFlow::kRender, volume);
}
int32_t AudioDeviceWindows::SpeakerVolume(uint32_t& volume) const {
  OFFLINE_AS_DUMMY(SpeakerVolume(volume));
  if (!output_.volume_open) return -1;
  return system_->Volume(CoreAudioFlow::kRender, &volume);
}
// The capture worker gets here through mic_level_steps_, so this must not take lock_:
// StopRecording() holds it while waiting for that worker, and both would hang. Unlike the
// speaker's setter it leaves the mute alone.
int32_t AudioDeviceWindows::SetMicrophoneVolume(uint32_t volume) {
  OFFLINE_AS_DUMMY(SetMicrophoneVolume(volume));
  if (volume > kMaxVolume || !input_.volume_open) return -1;
  return system_->SetVolume(CoreAudioFlow::kCapture, volume);
}
// Called by the capture worker too, with the same ban on taking lock_.
int32_t AudioDeviceWindows::MicrophoneVolume(uint32_t& volume) const {
  OFFLINE_AS_DUMMY(MicrophoneVolume(volume));
  if (!input_.volume_open || system_->Volume(CoreAudioFlow::kCapture, &volume) != 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  failed to retrive current microphone level");
    return -1;
  }
  return 0;
}

int32_t AudioDeviceWindows::MaxSpeakerVolume(uint32_t& v) const {
  OFFLINE_AS_DUMMY(MaxSpeakerVolume(v));
  // The range is fixed, yet it is reported only while a level control is open, so a caller does
  // not get limits for a control it cannot use.
  if (!output_.volume_open) return -1;
  v = kMaxVolume;
  return 0;
}
int32_t AudioDeviceWindows::MinSpeakerVolume(uint32_t& v) const {
  OFFLINE_AS_DUMMY(MinSpeakerVolume(v));
  if (!output_.volume_open) return -1;
  v = 0;
  return 0;
}
int32_t AudioDeviceWindows::SpeakerVolumeStepSize(uint16_t& s) const {
  OFFLINE_AS_DUMMY(SpeakerVolumeStepSize(s));
  if (!output_.volume_open) return -1;
  // One step is one unit of the 0..255 scale.
  s = 1;
  return 0;
}
int32_t AudioDeviceWindows::MaxMicrophoneVolume(uint32_t& v) const {
  OFFLINE_AS_DUMMY(MaxMicrophoneVolume(v));
  if (!input_.volume_open) return -1;
  v = kMaxVolume;
  return 0;
}
int32_t AudioDeviceWindows::MinMicrophoneVolume(uint32_t& v) const {
  OFFLINE_AS_DUMMY(MinMicrophoneVolume(v));
  if (!input_.volume_open) return -1;
  v = 0;
  return 0;
}
int32_t AudioDeviceWindows::MicrophoneVolumeStepSize(uint16_t& s) const {
  OFFLINE_AS_DUMMY(MicrophoneVolumeStepSize(s));
  if (!input_.volume_open) return -1;
  s = 1;
  return 0;
}

int32_t AudioDeviceWindows::SetSpeakerMute(bool enable) {
  OFFLINE_AS_DUMMY(SetSpeakerMute(enable));
  if (!output_.volume_open) return -1;
  return system_->SetMute(CoreAudioFlow::kRender, enable);
}
int32_t AudioDeviceWindows::SpeakerMute(bool& enabled) const {
  OFFLINE_AS_DUMMY(SpeakerMute(enabled));
  if (!output_.volume_open) return -1;
  return system_->Mute(CoreAudioFlow::kRender, &enabled);
}
int32_t AudioDeviceWindows::SetMicrophoneMute(bool enable) {
  OFFLINE_AS_DUMMY(SetMicrophoneMute(enable));
  if (!input_.volume_open) return -1;
  return system_->SetMute(CoreAudioFlow::kCapture, enable);
}
int32_t AudioDeviceWindows::MicrophoneMute(bool& enabled) const {
  OFFLINE_AS_DUMMY(MicrophoneMute(enabled));
  if (!input_.volume_open) return -1;
  return system_->Mute(CoreAudioFlow::kCapture, &enabled);
}

// Shared-mode endpoints have no boost control.
int32_t AudioDeviceWindows::MicrophoneBoostIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(MicrophoneBoostIsAvailable(available));
  available = false;
  return 0;
}
int32_t AudioDeviceWindows::SetMicrophoneBoost(bool enable) {
  OFFLINE_AS_DUMMY(SetMicrophoneBoost(enable));
  // Turning boost off succeeds, as it is never on; turning it on fails.
  return enable ? -1 : 0;
}
int32_t AudioDeviceWindows::MicrophoneBoost(bool& enabled) const {
  OFFLINE_AS_DUMMY(MicrophoneBoost(enabled));
  enabled = false;
  return 0;
}

int32_t AudioDeviceWindows::StereoPlayoutIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(StereoPlayoutIsAvailable(available));
  available = SideChannels(&output_) >= 2;
  return 0;
}
int32_t AudioDeviceWindows::StereoRecordingIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(StereoRecordingIsAvailable(available));
  available = SideChannels(&input_) >= 2;
  return 0;
}
int32_t AudioDeviceWindows::SetStereoPlayout(bool enable) {
  OFFLINE_AS_DUMMY(SetStereoPlayout(enable));
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The channel choice has to come before InitPlayout(), which fits the channels to the device.
  if (play_is_initialized_) return -1;
  return AudioDevicePlatformBase::SetStereoPlayout(enable);
}
int32_t AudioDeviceWindows::SetStereoRecording(bool enable) {
  OFFLINE_AS_DUMMY(SetStereoRecording(enable));
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (rec_is_initialized_) return -1;
  return AudioDevicePlatformBase::SetStereoRecording(enable);
}

int32_t AudioDeviceWindows::PlayoutDelay(uint16_t& delayMS) const {
  OFFLINE_AS_DUMMY(PlayoutDelay(delayMS));
  // A negative figure becomes 0 before the cast, where -1 would turn into 65535; without a running
  // stream the delay is 0.
  delayMS = static_cast<uint16_t>(playing_ ? std::max(0, system_->PlayoutDelayMs()) : 0);
  return 0;
}

int32_t AudioDeviceWindows::RecordingDelay(uint16_t& delayMS) const {
  OFFLINE_AS_DUMMY(RecordingDelay(delayMS));
  // This is the raw figure of the last captured block, not the steadied sum handed to the buffer.
  // It is atomic because the capture worker writes it.
  delayMS = static_cast<uint16_t>(std::max(0, recording_delay_ms_.load()));
  return 0;
}

// ---- errors, warnings and device changes

void AudioDeviceWindows::CheckStreams() const {
  // The seen flag lets a dead stream be reported once per start; StartRecording() clears it.
  // Without it, each check would raise the error again after it had been fetched and cleared.
  if (recording_ && !capture_failure_seen_ && system_->Failed(CoreAudioFlow::kCapture)) {
    capture_failure_seen_ = true;
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "Capture device is not alive (probably removed)");
    if (rec_error_ > 0) Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  pending recording error exists");
    rec_error_ = 1;
  }
  if (playing_ && !render_failure_seen_ && system_->Failed(CoreAudioFlow::kRender)) {
    render_failure_seen_ = true;
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "Render device is not alive (probably removed)");
    if (play_error_ > 0) Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  pending playout error exists");
    play_error_ = 1;
  }
}

// System thread: nothing of the device is touched there (a notice may come
// while the device lock is held, and the system's own lists must not be
// asked from inside a notice); the module's next process round handles it.
void AudioDeviceWindows::OnDevicesChanged() { devices_changed_ = true; }

bool AudioDeviceWindows::DeviceChange() const {
  // The flag is cleared before the work, so a notice that arrives during CheckSelectedDevices()
  // sets it again and is handled by the next call.
  if (devices_changed_.exchange(false)) {
    // The relay's poll is the device's only regular call on the module's
    // thread: the notice is handled here.
    const_cast<AudioDeviceWindows*>(this)->CheckSelectedDevices();
  }
  // Stays true until ClearDeviceChange(), however often it is asked.
  return device_change_;
}

void AudioDeviceWindows::ClearDeviceChange() { device_change_ = false; }

void AudioDeviceWindows::CheckSelectedDevices() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Set on any notice, even when both open devices are still there, because the list itself may
  // have changed.
  device_change_ = true;
  for (Side* side : {&input_, &output_}) {
    // A closed side has no device to lose; its index is looked up when it is opened.
    if (!side->open || side->device_id.empty()) continue;
    std::vector<CoreAudioDevice> devices;
    // A list that cannot be read says nothing about the device, so the side is kept.
    if (Devices(side->flow, &devices) < 0) continue;
    // Compared by id, since a device added or removed, or a new default, shifts the indexes.
    const bool alive = std::any_of(devices.begin(), devices.end(),
                                   [&](const CoreAudioDevice& d) { return d.id == side->device_id; });
    if (alive) continue;
    const bool capture = side->flow == CoreAudioFlow::kCapture;
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               capture ? "Capture device is not alive (probably removed)" : "Render device is not alive (probably removed)");
    // Closes the level control and the side; a stream still marked as running is left for
    // StopPlayout() or StopRecording().
    CloseSide(side);
    std::atomic<uint16_t>& error = capture ? rec_error_ : play_error_;
    if (error > 0) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
                 capture ? "  pending recording error exists" : "  pending playout error exists");
    }
    error = 1;
    // The system's default next time.
    side->index = 0;
    // Counts as a selection, so the next InitPlayout() or InitRecording() goes ahead on the first
    // listed device without a new choice by the caller.
    side->specified = true;
  }
}

// ---- playout and recording

int32_t AudioDeviceWindows::InitPlayout() {
  OFFLINE_AS_DUMMY(InitPlayout());
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (playing_) return -1;
  if (!output_.specified) return -1;
  // A second call before the start changes nothing and keeps the device already opened.
  if (play_is_initialized_) return 0;
  // Takes lock_ a second time on this thread, which the recursive mutex allows. It also fills in
  // output_.device_id, which the format query below needs.
  if (InitSpeaker() == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  InitSpeaker() failed");
    return -1;
  }
  const uint32_t channels = system_->DeviceChannels(CoreAudioFlow::kRender, output_.device_id);
  // Without a channel count there is no stream format; the speaker stays open, but playout is not
  // marked as prepared.
  if (channels == 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the output stream format");
    return -1;
  }
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, "Ouput stream format: mChannelsPerFrame = %u", channels);
  FitChannels(true, channels);
  play_is_initialized_ = true;
  return 0;
}

int32_t AudioDeviceWindows::InitRecording() {
  OFFLINE_AS_DUMMY(InitRecording());
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (recording_) return -1;
  if (!input_.specified) return -1;
  if (rec_is_initialized_) return 0;
  // Reopens the input from the current list and sets the device_id used below.
  if (InitMicrophone() == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  InitMicrophone() failed");
    return -1;
  }
  const uint32_t channels = system_->DeviceChannels(CoreAudioFlow::kCapture, input_.device_id);
  if (channels == 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the input stream format");
    return -1;
  }
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, " Input stream format: mChannelsPerFrame = %u", channels);
  FitChannels(false, channels);
  // The delay history, the last delay and the level counter belong to one recording. Clearing them
  // keeps old figures out of the new one and makes its first block read the microphone level when
  // the AGC is on.
  delays_.Reset();
  recording_delay_ms_ = 0;
  mic_level_steps_.Reset();
  rec_is_initialized_ = true;
  return 0;
}

int32_t AudioDeviceWindows::StartPlayout() {
  OFFLINE_AS_DUMMY(StartPlayout());
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!play_is_initialized_) return -1;
  if (playing_) return 0;
  // Cleared before the start, so a failure of the new stream is reported even if the last one
  // failed too.
  render_failure_seen_ = false;
  // The callback holds this and runs on the stream's worker, so the stream must be stopped before
  // the device goes away; the destructor does that.
  const int err = system_->StartRender(output_.device_id, kEngineSampleRate, play_channels_,
                                       [this](int16_t* samples, uint32_t frames) { OnRender(samples, frames); });
  // After a failed start play_is_initialized_ stays set, so StartPlayout() can be tried again
  // without another InitPlayout().
  if (err != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error starting the output stream (%d)", err);
    return -1;
  }
  playing_ = true;
  return 0;
}

int32_t AudioDeviceWindows::StartRecording() {
  OFFLINE_AS_DUMMY(StartRecording());
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!rec_is_initialized_) return -1;
  if (recording_) return 0;
  if (!initialized_) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, " Recording worker thread has not been started");
    return -1;
  }
  capture_failure_seen_ = false;
  // Blocks may arrive before recording_ is set below; OnCaptured() does not look at that flag.
  const int err = system_->StartCapture(
      input_.device_id, kEngineSampleRate, rec_channels_,
      [this](const int16_t* samples, uint32_t frames, int delay_ms) { OnCaptured(samples, frames, delay_ms); });
  if (err != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error starting the input stream (%d)", err);
    return -1;
  }
  recording_ = true;
  return 0;
}

int32_t AudioDeviceWindows::StopPlayout() {
  if (offline_) return offline_device_.StopPlayout();
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Tests the prepared state, not playing_, so a stream that was initialized but not started is
  // reset as well.
  if (!play_is_initialized_) return 0;
  // The stream's worker takes no device lock: waiting for it here is safe.
  system_->Stop(CoreAudioFlow::kRender);
  playing_ = false;
  // The stop also undoes the preparation: the next start needs InitPlayout() again, and a new
  // device can be selected.
  play_is_initialized_ = false;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "Playout stopped");
  return 0;
}

int32_t AudioDeviceWindows::StopRecording() {
  if (offline_) return offline_device_.StopRecording();
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!rec_is_initialized_) return 0;
  // Waits for the capture worker with lock_ held, so nothing reached from OnCaptured() may take
  // that lock.
  system_->Stop(CoreAudioFlow::kCapture);
  recording_ = false;
  rec_is_initialized_ = false;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, " Recording stopped");
  return 0;
}

// ---- the stream workers

void AudioDeviceWindows::OnRender(int16_t* samples, uint32_t frames) {
  const uint32_t channels = play_channels_;
  // The stream wants its samples whatever happens, so without a buffer it gets silence, not old
  // memory.
  if (audio_buffer_ == nullptr) {
    std::fill(samples, samples + frames * channels, 0);
    return;
  }
  audio_buffer_->RequestPlayoutData(frames);
  const int32_t got = audio_buffer_->GetPlayoutData(samples);
  if (got != static_cast<int32_t>(frames)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "  invalid number of output samples(%d)", got);
    // A short answer keeps its good frames: 300 of 480 leaves 300 and silences 180. An error or a
    // count above frames keeps none, so the whole block is silent.
    const uint32_t kept = got > 0 && static_cast<uint32_t>(got) < frames ? static_cast<uint32_t>(got) : 0;
    std::fill(samples + kept * channels, samples + frames * channels, 0);
  }
}

void AudioDeviceWindows::OnCaptured(const int16_t* samples, uint32_t frames, int recording_delay_ms) {
  recording_delay_ms_ = recording_delay_ms;
  // The playout share is taken at this block, and is 0 when nothing plays.
  const int playout_ms = playing_ ? std::max(0, system_->PlayoutDelayMs()) : 0;
  delays_.SetPlayoutMs(playout_ms);
  // Steadied as a sum (the buffer hands only the sum to the canceller):
  // the raw figures swing with the stream's packets while the true delay
  // stands still (see StreamDelayFilter).
  const int total_ms = delays_.OnCapturedBlock(std::max(0, recording_delay_ms));
  if (audio_buffer_ == nullptr) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "  capture AudioBuffer is invalid");
    return;
  }
  // A block whose channel count differs from the buffer's is dropped, because its samples would be
  // read with the wrong layout.
  if (audio_buffer_->RecordingChannels() != rec_channels_) return;
  audio_buffer_->SetRecordedBuffer(samples, frames);

  // Stays 0 when the AGC is off or this block takes no reading; later it is used just for the
  // trace line.
  const uint32_t current_level =
      agc_ ? mic_level_steps_.BeforeDelivery(audio_buffer_, [this](uint32_t& l) { return MicrophoneVolume(l); }) : 0;
  // Splits the steadied sum without changing it: a total of 55 with 40 of playout gives 40 and 15.
  // When the raw playout figure is above the total, as 40 against 30, the parts are 30 and 0,
  // never negative.
  const int play_part = std::min(playout_ms, total_ms);
  audio_buffer_->SetVQEData(play_part, total_ms - play_part, 0);
  audio_buffer_->SetTypingStatus(system_->KeyPressed());
  // The level, the delays and the typing state are set before this call so that they go with this
  // block.
  audio_buffer_->DeliverRecordedData();
  if (agc_) {
    // Comes after the delivery, since the level the AGC asks for is read from the buffer once the
    // block has gone through.
    mic_level_steps_.AfterDelivery(audio_buffer_, current_level,
                                   [this](uint32_t l) { return SetMicrophoneVolume(l); }, id_);
  }
}

}  // namespace KovraRTC
