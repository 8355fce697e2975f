/*
 * Runs playout and recording against the hal::AudioHal interface, keeping engine audio as 16-bit
 * samples and device audio as 32-bit float with a converter and a ring buffer for each direction.
 * A caller goes through Init, the choice of a device, then initialise, start and stop for a side;
 * choosing stores an index, and opening the side turns it into a device id. When both sides
 * resolve to the same id they share one I/O proc, and two_devices_ records which case holds.
 * Notifications come in through OnPropertyChanged and may swap converters or fall back to the
 * default device under a running stream. The device lock crit_sect_ guards state changes, while
 * each converter also has a lock of its own.
 */
#include "media/audio_device/linux/audio_device_linux.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/audio_device/audio_device_buffer.h"
#include "media/audio_device/audio_device_utility.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/thread_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

using hal::kScopeGlobal;
using hal::kScopeInput;
using hal::kScopeOutput;

namespace {

const int kDefaultRouting = 3;  // built-in speakers

// The returned text is a string literal, so callers neither free nor copy it. Unknown and unlisted
// transports all give "UNKNOWN".
const char* TransportText(hal::TransportType type) {
  switch (type) {
    case hal::kTransportFireWire: return "FireWire";
    case hal::kTransportAirPlay: return "AirPlay";
    case hal::kTransportBuiltIn: return "Built-in";
    case hal::kTransportBluetooth: return "Bluetooth";
    case hal::kTransportDisplayPort: return "DisplayPort";
    case hal::kTransportAVB: return "AVB";
    case hal::kTransportAutoAggregate: return "Auto Aggregate";
    case hal::kTransportAggregate: return "Aggregate";
    case hal::kTransportHDMI: return "HDMI";
    case hal::kTransportPCI: return "PCI";
    case hal::kTransportThunderbolt: return "Thunderbolt";
    case hal::kTransportUSB: return "USB";
    case hal::kTransportVirtual: return "Virtual";
    default: return "UNKNOWN";
  }
}

void CopyText(char* dst, const std::string& src) { CopyDeviceText(dst, kAdmMaxDeviceNameSize, src.c_str()); }

// A device stream's side of a converter: the device's rate and channels in
// 32-bit float.
ConverterFormat DeviceStreamFormat(const hal::StreamFormat& format) {
  ConverterFormat f;
  // The cast drops any fraction of the rate, so 44100.0 becomes 44100 and 44099.9 would become
  // 44099.
  f.sample_rate = static_cast<uint32_t>(format.sample_rate);
  f.channels = format.channels;
  f.is_float = true;
  return f;
}

}  // namespace

// The sound server is not contacted here; Init connects. A device id of 0 means no device has been
// resolved yet, which InitPlayout and InitRecording test for. two_devices_ starts true and is
// worked out again each time a side is opened.
AudioDeviceLinux::AudioDeviceLinux(const int32_t id, hal::AudioHal* hal)
    : AudioDevicePlatformBase(id),
      hal_(hal),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      capture_worker_thread_(nullptr),
      render_worker_thread_(nullptr),
      mixer_manager_(id, hal),
      input_device_index_(0),
      output_device_index_(0),
      input_device_id_(0),
      output_device_id_(0),
      in_device_io_proc_id_(0),
      device_io_proc_id_(0),
      input_device_is_specified_(false),
      output_device_is_specified_(false),
      capture_scratch_(),
      is_shut_down_(false),
      render_device_is_alive_(1),
      capture_device_is_alive_(1),
      two_devices_(true),
      laptop_model_(false),
      pan_right_(false),
      capture_swap_pending_(false),
      in_stream_channels_(0),
      in_stream_rate_(0),
      out_desired_channels_(2),
      capture_latency_us_(0),
      render_latency_us_(0),
      capture_delay_us_(0),
      render_delay_us_(0),
      render_delay_offset_samples_(0),
      routing_(kDefaultRouting),
      routing_changed_(false),
      last_routing_change_ms_(AudioDeviceUtility::GetTimeInMS()),
      data_source_listener_(false),
      capture_worker_active_(false),
      render_worker_active_(false) {
  memset(render_converted_, 0, sizeof(render_converted_));
  memset(prev_key_state_, 0, sizeof(prev_key_state_));
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", __FUNCTION__);
}

AudioDeviceLinux::~AudioDeviceLinux() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", __FUNCTION__);
  // Both sides are stopped first because Terminate refuses while a stream runs. is_shut_down_ is
  // set by a completed Terminate, so an owner who already shut down does not go through this
  // again. On an object that never had a successful Init these calls return early.
  if (!is_shut_down_) {
    StopRecording();
    StopPlayout();
    Terminate();
  }
  // Terminate can return before it removes the listener, so it is removed here too. It comes
  // before Disconnect and before the members go, since a later notification would call into a
  // destroyed object.
  hal_->SetListener(nullptr);
  hal_->Disconnect();
}

void AudioDeviceLinux::AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) {
  // HandleStreamFormatChange uses audio_buffer_ under this same lock, so the pointer cannot change
  // in the middle of a format change.
  CriticalSectionScoped lock(crit_sect_.get());
  UseAudioBuffer(audioBuffer);
}

int32_t AudioDeviceLinux::ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const {
  audioLayer = AudioDeviceModule::kPlatformDefaultAudio;
  return 0;
}

int32_t AudioDeviceLinux::Init() {
  CriticalSectionScoped lock(crit_sect_.get());
  // A repeated Init does nothing once the server has been reached. After an offline Init it falls
  // through and tries to connect again, which is how the object leaves the offline state.
  if (initialized_ && !offline_) return 0;
  is_shut_down_ = false;

  if (!hal_->Connected() && hal_->Connect() != 0) {
    // One line per failed Init; then the device answers as the do-nothing
    // device until an Init reaches the server.
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "sound server %s not reachable: %s",
               hal_->ServerName().c_str(), hal_->LastErrorText().c_str());
    // Init reports success even though there is no server, so callers must not take 0 as proof
    // that devices exist. initialized_ is set as well, which lets Terminate clear offline_ later.
    offline_ = true;
    initialized_ = true;
    return 0;
  }
  offline_ = false;

  // The ring storage is allocated once and kept through Terminate and a later Init. This ring
  // holds the engine's 16-bit samples, whereas the capture ring below holds the device's float
  // samples, so their element sizes differ.
  if (!render_buffer_data_) {
    render_buffer_data_.reset(new int16_t[kRenderRingSamples]());
    // PortAudio's ring buffer needs an element count that is a power of two and returns -1
    // otherwise. Keep that in mind when changing kRenderRingSamples or kCaptureRingSamples.
    if (PaUtil_InitializeRingBuffer(&render_buffer_, sizeof(int16_t), kRenderRingSamples,
                                    render_buffer_data_.get()) == -1) {
      Trace::Add(kTraceCritical, kTraceAudioDevice, id_, " PaUtil_InitializeRingBuffer() error");
      return -1;
    }
  }
  if (!capture_buffer_data_) {
    capture_buffer_data_.reset(new float[kCaptureRingSamples]());
    if (PaUtil_InitializeRingBuffer(&capture_buffer_, sizeof(float), kCaptureRingSamples,
                                    capture_buffer_data_.get()) == -1) {
      Trace::Add(kTraceCritical, kTraceAudioDevice, id_, " PaUtil_InitializeRingBuffer() error");
      return -1;
    }
  }

  // A failure here is logged and Init goes on: audio still works, but device removal and format
  // changes then go unnoticed.
  if (hal_->SetListener(this) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error adding the devices listener");
  }

  std::string model;
  if (hal_->GetModel(&model) == 0) {
    // Compares the first 10 characters, so "MacBookPro16,1" matches. A shorter model text simply
    // compares unequal; position 0 is valid even for an empty string. The result decides whether
    // data source changes and right panning are handled at all.
    laptop_model_ = model.compare(0, 10, "MacBookPro") == 0 || model.compare(0, 10, "MacBookAir") == 0;
    Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, " Hardware model: %s", model.c_str());
  } else {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, " Error reading the hardware model");
  }

  StartSession();
  return 0;
}

// Stop both sides first: the call returns -1 and changes nothing while StreamRunning() is true.
// Calling it before Init, or twice, returns 0.
int32_t AudioDeviceLinux::Terminate() {
  if (!initialized_) return 0;
  if (StreamRunning()) return -1;
  // Outside the device lock: a notification being delivered may be waiting
  // for that lock, and removing the listener waits for the delivery.
  hal_->SetListener(nullptr);
  CriticalSectionScoped lock(crit_sect_.get());
  mixer_manager_.Close();
  is_shut_down_ = true;
  initialized_ = false;
  offline_ = false;
  // The selected indexes are kept but no longer count as chosen, so after the next Init a device
  // has to be selected again before InitPlayout or InitRecording will accept it.
  output_device_is_specified_ = false;
  input_device_is_specified_ = false;
  return 0;
}

// ---- devices

int32_t AudioDeviceLinux::GetNumberDevices(hal::Scope scope, std::vector<hal::DeviceId>* devices) {
  // Builds the order that all device indexes refer to: the default device first, then the others
  // with channels in this scope, in the server's order. With devices 5, 7 and 9 all usable and 7
  // the default, the result is 7, 5, 9 and the return value 3. If the default is unknown, index 0
  // is just the first usable device. Returns -1 when the server cannot be read.
  devices->clear();
  std::vector<hal::DeviceId> all;
  if (hal_->GetDevices(&all) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the device list");
    return -1;
  }
  if (all.empty()) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "No devices");
    return 0;
  }
  hal::DeviceId defaultId = 0;
  if (hal_->GetDefaultDevice(scope, &defaultId) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the default device");
    return -1;
  }
  if (defaultId != 0) {
    devices->push_back(defaultId);
  } else {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "GetNumberDevices(): Default device unknown");
  }
  for (hal::DeviceId device : all) {
    uint32_t channels = 0;
    const int err = hal_->GetStreamChannels(device, scope, &channels);
    // A device the server no longer knows, such as one removed since the list was read, is skipped
    // so that the rest can still be listed. Any other error gives up the whole list.
    if (err == hal::kBadDevice) continue;
    if (err != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the streams of device %u", device);
      return -1;
    }
    // No channels in this scope means the device does not belong to this side. The default is
    // already at the front, and adding it again would give one device two indexes.
    if (channels == 0 || device == defaultId) continue;
    // The limit counts the default device too. Going past it fails the call rather than returning
    // a shortened list, so on -1 the contents of the vector must not be used.
    if (devices->size() >= kMaxDevices) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Device list is not long enough");
      return -1;
    }
    devices->push_back(device);
  }
  return static_cast<int32_t>(devices->size());
}

int16_t AudioDeviceLinux::PlayoutDevices() {
  OFFLINE_AS_DUMMY(PlayoutDevices());
  std::vector<hal::DeviceId> devices;
  return static_cast<int16_t>(GetNumberDevices(kScopeOutput, &devices));
}

int16_t AudioDeviceLinux::RecordingDevices() {
  OFFLINE_AS_DUMMY(RecordingDevices());
  std::vector<hal::DeviceId> devices;
  return static_cast<int16_t>(GetNumberDevices(kScopeInput, &devices));
}

int32_t AudioDeviceLinux::GetDeviceName(hal::Scope scope, uint16_t index, char* name, char* guid) {
  // The list is read anew on each call, so an index means what it means at this moment; devices
  // that come or go in between can shift it. The output buffers are written only after the name
  // has been read, and guid may be null.
  std::vector<hal::DeviceId> devices;
  const int32_t n = GetNumberDevices(scope, &devices);
  if (n <= 0) {
    if (n == 0) Trace::Add(kTraceError, kTraceAudioDevice, id_, "No devices");
    return -1;
  }
  if (index >= static_cast<uint32_t>(n)) return -1;
  hal::DeviceId used = devices[index];
  std::string text;
  if (index == 0) {
    hal::DeviceId defaultId = 0;
    if (hal_->GetDefaultDevice(scope, &defaultId) != 0) return -1;
    if (defaultId == 0) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "GetDeviceName(): Default device unknown");
    } else {
      // The default is asked for a second time, and this newer answer wins over devices[0] if the
      // default changed in between. Its name is wrapped, as in "default (Speakers)", so that index
      // 0 can be told from a fixed choice of the same device.
      used = defaultId;
      if (hal_->GetDeviceName(used, &text) != 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the default device's name");
        return -1;
      }
      CopyText(name, "default (" + text + ")");
      if (guid != nullptr) {
        std::string idText;
        hal_->GetIdText(used, &idText);
        CopyText(guid, idText);
      }
      return 0;
    }
  }
  if (hal_->GetDeviceName(used, &text) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the name of device %u", used);
    return -1;
  }
  CopyText(name, text);
  if (guid != nullptr) {
    std::string idText;
    hal_->GetIdText(used, &idText);
    CopyText(guid, idText);
  }
  return 0;
}

int32_t AudioDeviceLinux::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                            char guid[kAdmMaxGuidSize]) {
  OFFLINE_AS_DUMMY(PlayoutDeviceName(index, name, guid));
  if (name == nullptr) return -1;
  const int16_t n = PlayoutDevices();
  // A bad index is refused before the buffers are cleared, so the caller's text stays untouched in
  // that case. The negative test has to come first, because -1 cast to uint16_t is 65535 and would
  // let nearly any index through.
  if (n < 0 || index >= static_cast<uint16_t>(n)) return -1;
  memset(name, 0, kAdmMaxDeviceNameSize);
  if (guid != nullptr) memset(guid, 0, kAdmMaxGuidSize);
  return GetDeviceName(kScopeOutput, index, name, guid);
}

int32_t AudioDeviceLinux::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                              char guid[kAdmMaxGuidSize]) {
  OFFLINE_AS_DUMMY(RecordingDeviceName(index, name, guid));
  if (name == nullptr) return -1;
  const int16_t n = RecordingDevices();
  if (n < 0 || index >= static_cast<uint16_t>(n)) return -1;
  memset(name, 0, kAdmMaxDeviceNameSize);
  if (guid != nullptr) memset(guid, 0, kAdmMaxGuidSize);
  return GetDeviceName(kScopeInput, index, name, guid);
}

int32_t AudioDeviceLinux::DeviceTypeText(hal::Scope scope, uint16_t index, char* type) {
  std::vector<hal::DeviceId> devices;
  const int32_t n = GetNumberDevices(scope, &devices);
  // The transport is looked up for the selected index in a fresh list, not for the device id that
  // is open. After a change of default device, index 0 therefore describes the new default.
  if (n <= 0 || index >= static_cast<uint32_t>(n)) return -1;
  hal::TransportType transport = hal::kTransportUnknown;
  if (hal_->GetTransportType(devices[index], &transport) != 0) return -1;
  CopyText(type, TransportText(transport));
  return 0;
}

int32_t AudioDeviceLinux::CurrentPlayoutDeviceType(char* type) {
  OFFLINE_AS_DUMMY(CurrentPlayoutDeviceType(type));
  if (type == nullptr) return -1;
  return DeviceTypeText(kScopeOutput, output_device_index_, type);
}

int32_t AudioDeviceLinux::CurrentRecordingDeviceType(char* type) {
  OFFLINE_AS_DUMMY(CurrentRecordingDeviceType(type));
  if (type == nullptr) return -1;
  return DeviceTypeText(kScopeInput, input_device_index_, type);
}

int32_t AudioDeviceLinux::SelectDevice(bool playout, uint16_t index) {
  CriticalSectionScoped lock(crit_sect_.get());
  // A side cannot change device between its initialisation and its stop, because the I/O proc and
  // the converter belong to the old device. HandleDeviceChange gets round this on purpose with the
  // WoCheck setters.
  if (playout ? play_is_initialized_ : rec_is_initialized_) return -1;
  const hal::Scope scope = playout ? kScopeOutput : kScopeInput;
  std::vector<hal::DeviceId> devices;
  const int32_t n = GetNumberDevices(scope, &devices);
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, "  number of availiable waveform-audio %s devices is %u",
             playout ? "output" : "input", static_cast<unsigned>(n));
  // The test for a negative count must come before the cast, as -1 would turn into 4294967295 and
  // accept any index. With no devices n is 0, so even index 0 is out of range.
  if (n < 0 || index >= static_cast<uint32_t>(n)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "  device index is out of range [0,%u]",
               static_cast<unsigned>(n > 0 ? n - 1 : 0));
    return -1;
  }
  char name[kAdmMaxDeviceNameSize];
  char guid[kAdmMaxGuidSize];
  GetDeviceName(scope, index, name, guid);
  Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "Set %s device on Linux: index = %u, name = %s, id = %s",
             playout ? "playout" : "recording", index, name, guid);
  (playout ? output_device_index_ : input_device_index_) = index;
  (playout ? output_device_is_specified_ : input_device_is_specified_) = true;
  return 0;
}

int32_t AudioDeviceLinux::SelectDeviceByText(bool playout, const char* text) {
  if (text == nullptr) return -1;
  const hal::Scope scope = playout ? kScopeOutput : kScopeInput;
  std::vector<hal::DeviceId> devices;
  const int32_t n = GetNumberDevices(scope, &devices);
  int32_t match = -1;
  // Matches either the id text or the listed name, and there is no break, so the last match wins
  // when two devices carry the same name. Index 0 is listed as "default (name)" when the default
  // is known, so the plain name does not select it, while its id text does. Devices whose name
  // cannot be read are passed over.
  for (int32_t i = 0; i < n; ++i) {
    char name[kAdmMaxDeviceNameSize];
    char guid[kAdmMaxGuidSize];
    memset(guid, 0, sizeof(guid));
    if (GetDeviceName(scope, static_cast<uint16_t>(i), name, guid) != 0) continue;
    if (strcmp(guid, text) == 0 || strcmp(name, text) == 0) match = i;
  }
  // No match fails as an index out of range does.
  const uint16_t index = match < 0 ? static_cast<uint16_t>(n < 0 ? 0 : n) : static_cast<uint16_t>(match);
  return SelectDevice(playout, index);
}

uint16_t AudioDeviceLinux::SelectedDevice(bool playout) const {
  return playout ? output_device_index_ : input_device_index_;
}

// Takes neither the device lock nor a look at whether playout is initialised. HandleDeviceChange
// relies on that: it already holds the lock and has to move the selection while the stream of the
// lost device is still set up. The new index takes effect the next time the speaker is opened.
int32_t AudioDeviceLinux::SetPlayoutDeviceWoCheck(uint16_t index) {
  std::vector<hal::DeviceId> devices;
  const int32_t n = GetNumberDevices(kScopeOutput, &devices);
  if (n < 0 || index >= static_cast<uint32_t>(n)) return -1;
  output_device_index_ = index;
  output_device_is_specified_ = true;
  return 0;
}

int32_t AudioDeviceLinux::SetRecordingDeviceWoCheck(uint16_t index) {
  std::vector<hal::DeviceId> devices;
  const int32_t n = GetNumberDevices(kScopeInput, &devices);
  if (n < 0 || index >= static_cast<uint32_t>(n)) return -1;
  input_device_index_ = index;
  input_device_is_specified_ = true;
  return 0;
}

// Turns a selected index into a device id, using the order made by GetNumberDevices. Index 0 means
// whatever the default is now, so it is asked for again; other indexes name a place in the current
// list and fail if the list has become too short.
int32_t AudioDeviceLinux::InitDevice(uint16_t userDeviceIndex, hal::DeviceId& deviceId,
                                     bool isInput) {
  const hal::Scope scope = isInput ? kScopeInput : kScopeOutput;
  std::vector<hal::DeviceId> devices;
  const int32_t n = GetNumberDevices(scope, &devices);
  if (n < 0) return -1;
  if (n == 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "InitDevice(): No devices");
    return -1;
  }
  if (userDeviceIndex == 0) {
    hal::DeviceId defaultId = 0;
    if (hal_->GetDefaultDevice(scope, &defaultId) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the default device");
      return -1;
    }
    // The server may have devices but no default. Index 0 then falls back to the first usable
    // device instead of failing.
    if (defaultId == 0) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, " No default device exists");
      deviceId = devices[0];
    } else {
      deviceId = defaultId;
    }
  } else {
    if (userDeviceIndex >= static_cast<uint32_t>(n)) return -1;
    deviceId = devices[userDeviceIndex];
  }
  std::string name;
  std::string manufacturer;
  if (hal_->GetDeviceName(deviceId, &name) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the device name");
    return -1;
  }
  if (hal_->GetManufacturer(deviceId, &manufacturer) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the device manufacturer");
    return -1;
  }
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, isInput ? " Input device: %s %s" : " Output device: %s %s",
             manufacturer.c_str(), name.c_str());
  return 0;
}

// ---- availability, speaker and microphone

namespace {
// Opens a side around a question when it is not open yet.
template <typename Open, typename Close, typename Ask>
int32_t AskWithSideOpen(bool isOpen, Open open, Close close, Ask ask, bool& available) {
  // A side that was already open stays open; one opened here for the question is closed again.
  // Failing to open and failing to answer both come back as available = false with a return of 0,
  // so callers must read the flag and not the return value.
  const bool wasOpen = isOpen;
  if (!wasOpen && open() == -1) {
    available = false;
    return 0;
  }
  bool answer = false;
  if (ask(answer) == -1) answer = false;
  available = answer;
  if (!wasOpen) close();
  return 0;
}
// The question a side's availability asks once the side is open.
int32_t SideOpens(bool& available) {
  available = true;
  return 0;
}
}  // namespace

// Opening goes through InitSpeaker, but closing touches the mixer alone. The device id and
// two_devices_ that InitSpeaker worked out therefore survive the question, and OpenSides depends
// on this.
template <typename Ask>
int32_t AudioDeviceLinux::AskWithSpeakerOpen(Ask ask, bool& available) {
  return AskWithSideOpen(
      mixer_manager_.SpeakerIsInitialized(), [this] { return InitSpeaker(); },
      [this] { return mixer_manager_.CloseSpeaker(); }, ask, available);
}

template <typename Ask>
int32_t AudioDeviceLinux::AskWithMicrophoneOpen(Ask ask, bool& available) {
  return AskWithSideOpen(
      mixer_manager_.MicrophoneIsInitialized(), [this] { return InitMicrophone(); },
      [this] { return mixer_manager_.CloseMicrophone(); }, ask, available);
}

// A side is available when it opens.
int32_t AudioDeviceLinux::SpeakerIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(SpeakerIsAvailable(available));
  return AskWithSpeakerOpen(SideOpens, available);
}

int32_t AudioDeviceLinux::MicrophoneIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(MicrophoneIsAvailable(available));
  return AskWithMicrophoneOpen(SideOpens, available);
}

int32_t AudioDeviceLinux::InitSpeaker() {
  OFFLINE_AS_DUMMY(InitSpeaker());
  // InitPlayout reaches this method through OpenSides with the lock already held, so crit_sect_
  // must be one that the same thread can enter again.
  CriticalSectionScoped lock(crit_sect_.get());
  // While playing, the open device must not change, since stopping needs the same
  // output_device_id_ that the I/O was started with.
  if (playing_) return -1;
  if (InitDevice(output_device_index_, output_device_id_, false) == -1) return -1;
  // Compares resolved ids, not indexes: index 0 and index 2 may be the same device. If input is 7
  // and output resolves to 7, the result is false and both sides share one I/O proc. While the
  // other side's id is still 0 the result is true.
  two_devices_ = input_device_id_ != output_device_id_;
  if (mixer_manager_.OpenSpeaker(output_device_id_) == -1) return -1;
  return 0;
}

// Mirrors InitSpeaker for the input side. Each of the two works out two_devices_ again, so the
// value reflects whichever side was opened last.
int32_t AudioDeviceLinux::InitMicrophone() {
  OFFLINE_AS_DUMMY(InitMicrophone());
  CriticalSectionScoped lock(crit_sect_.get());
  if (recording_) return -1;
  if (InitDevice(input_device_index_, input_device_id_, true) == -1) return -1;
  two_devices_ = input_device_id_ != output_device_id_;
  if (mixer_manager_.OpenMicrophone(input_device_id_) == -1) return -1;
  return 0;
}

bool AudioDeviceLinux::SpeakerIsInitialized() const {
  // The offline test comes first so that the answer is false without a server, whatever state the
  // mixer was left in.
  return !offline_ && mixer_manager_.SpeakerIsInitialized();
}
bool AudioDeviceLinux::MicrophoneIsInitialized() const {
  return !offline_ && mixer_manager_.MicrophoneIsInitialized();
}

int32_t AudioDeviceLinux::SpeakerVolumeIsAvailable(bool& available) {
  return SpeakerIsAvailable(available);
}
int32_t AudioDeviceLinux::MicrophoneVolumeIsAvailable(bool& available) {
  return MicrophoneIsAvailable(available);
}

int32_t AudioDeviceLinux::SetSpeakerVolume(uint32_t volume) {
  OFFLINE_AS_DUMMY(SetSpeakerVolume(volume));
  if (volume > 255) return -1;  // refused before it can touch the mute
  // Volume 0 mutes and any other accepted volume unmutes, so setting a volume of 10 also lifts a
  // mute made through SetSpeakerMute.
  mixer_manager_.SetSpeakerMute(volume == 0);
  return mixer_manager_.SetSpeakerVolume(volume);
}

int32_t AudioDeviceLinux::SpeakerVolume(uint32_t& volume) const {
  OFFLINE_AS_DUMMY(SpeakerVolume(volume));
  return mixer_manager_.SpeakerVolume(volume);
}
int32_t AudioDeviceLinux::MaxSpeakerVolume(uint32_t& v) const {
  OFFLINE_AS_DUMMY(MaxSpeakerVolume(v));
  return mixer_manager_.MaxSpeakerVolume(v);
}
int32_t AudioDeviceLinux::MinSpeakerVolume(uint32_t& v) const {
  OFFLINE_AS_DUMMY(MinSpeakerVolume(v));
  return mixer_manager_.MinSpeakerVolume(v);
}
int32_t AudioDeviceLinux::SpeakerVolumeStepSize(uint16_t& s) const {
  OFFLINE_AS_DUMMY(SpeakerVolumeStepSize(s));
  return mixer_manager_.SpeakerVolumeStepSize(s);
}
int32_t AudioDeviceLinux::SetMicrophoneVolume(uint32_t volume) {
  OFFLINE_AS_DUMMY(SetMicrophoneVolume(volume));
  return mixer_manager_.SetMicrophoneVolume(volume);
}
int32_t AudioDeviceLinux::MicrophoneVolume(uint32_t& volume) const {
  OFFLINE_AS_DUMMY(MicrophoneVolume(volume));
  if (mixer_manager_.MicrophoneVolume(volume) == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  failed to retrive current microphone level");
    return -1;
  }
  return 0;
}
int32_t AudioDeviceLinux::MaxMicrophoneVolume(uint32_t& v) const {
  OFFLINE_AS_DUMMY(MaxMicrophoneVolume(v));
  return mixer_manager_.MaxMicrophoneVolume(v);
}
int32_t AudioDeviceLinux::MinMicrophoneVolume(uint32_t& v) const {
  OFFLINE_AS_DUMMY(MinMicrophoneVolume(v));
  return mixer_manager_.MinMicrophoneVolume(v);
}
int32_t AudioDeviceLinux::MicrophoneVolumeStepSize(uint16_t& s) const {
  OFFLINE_AS_DUMMY(MicrophoneVolumeStepSize(s));
  return mixer_manager_.MicrophoneVolumeStepSize(s);
}

int32_t AudioDeviceLinux::SpeakerMuteIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(SpeakerMuteIsAvailable(available));
  // The mixer can answer only for an open speaker, so the question is wrapped in a temporary open
  // when needed. The other mute, boost and stereo questions work in the same way on their own
  // side.
  return AskWithSpeakerOpen([this](bool& a) { return mixer_manager_.SpeakerMuteIsAvailable(a); }, available);
}
int32_t AudioDeviceLinux::StereoPlayoutIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(StereoPlayoutIsAvailable(available));
  return AskWithSpeakerOpen([this](bool& a) { return mixer_manager_.StereoPlayoutIsAvailable(a); }, available);
}
int32_t AudioDeviceLinux::MicrophoneMuteIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(MicrophoneMuteIsAvailable(available));
  return AskWithMicrophoneOpen([this](bool& a) { return mixer_manager_.MicrophoneMuteIsAvailable(a); }, available);
}
int32_t AudioDeviceLinux::MicrophoneBoostIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(MicrophoneBoostIsAvailable(available));
  return AskWithMicrophoneOpen([this](bool& a) { return mixer_manager_.MicrophoneBoostIsAvailable(a); }, available);
}
int32_t AudioDeviceLinux::StereoRecordingIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(StereoRecordingIsAvailable(available));
  return AskWithMicrophoneOpen([this](bool& a) { return mixer_manager_.StereoRecordingIsAvailable(a); }, available);
}

int32_t AudioDeviceLinux::SetSpeakerMute(bool enable) {
  OFFLINE_AS_DUMMY(SetSpeakerMute(enable));
  return mixer_manager_.SetSpeakerMute(enable);
}
int32_t AudioDeviceLinux::SpeakerMute(bool& enabled) const {
  OFFLINE_AS_DUMMY(SpeakerMute(enabled));
  return mixer_manager_.SpeakerMute(enabled);
}
int32_t AudioDeviceLinux::SetMicrophoneMute(bool enable) {
  OFFLINE_AS_DUMMY(SetMicrophoneMute(enable));
  return mixer_manager_.SetMicrophoneMute(enable);
}
int32_t AudioDeviceLinux::MicrophoneMute(bool& enabled) const {
  OFFLINE_AS_DUMMY(MicrophoneMute(enabled));
  return mixer_manager_.MicrophoneMute(enabled);
}
int32_t AudioDeviceLinux::SetMicrophoneBoost(bool enable) {
  OFFLINE_AS_DUMMY(SetMicrophoneBoost(enable));
  return mixer_manager_.SetMicrophoneBoost(enable);
}
int32_t AudioDeviceLinux::MicrophoneBoost(bool& enabled) const {
  OFFLINE_AS_DUMMY(MicrophoneBoost(enabled));
  return mixer_manager_.MicrophoneBoost(enabled);
}

int32_t AudioDeviceLinux::PlayoutDelay(uint16_t& delayMS) const {
  OFFLINE_AS_DUMMY(PlayoutDelay(delayMS));
  // Adds the two parts in microseconds and rounds to the nearest millisecond: 20300 + 5300 is
  // 25600, then 25.6 + 0.5 is cut to 26. No lock is taken, so the two values may come from
  // slightly different moments.
  delayMS = static_cast<uint16_t>(1e-3 * (render_delay_us_.load() + render_latency_us_.load()) + 0.5);
  return 0;
}

int32_t AudioDeviceLinux::RecordingDelay(uint16_t& delayMS) const {
  OFFLINE_AS_DUMMY(RecordingDelay(delayMS));
  delayMS = static_cast<uint16_t>(1e-3 * (capture_delay_us_.load() + capture_latency_us_.load()) + 0.5);
  return 0;
}

bool AudioDeviceLinux::DataSourceChange(RoutingMode& routing) {
  // The exchange reads and clears the flag in one step, so a change is reported once and one
  // arriving just afterwards is not lost. When nothing changed, routing is left as the caller
  // passed it.
  if (!routing_changed_.exchange(false)) return false;
  routing = routing_;
  return true;
}

// ---- playout and recording

bool AudioDeviceLinux::CheckFormat(const hal::StreamFormat& format, const char* side, int32_t id) {
  // Both sides pass through here, at initialisation and again when the format changes.
  // DeviceStreamFormat describes the stream as float with nothing but a rate and a channel count,
  // so any layout other than interleaved 32-bit float has to be refused before a converter is
  // made.
  if (format.format_id != hal::kFormatLinearPCM) {
    Trace::Add(kTraceError, kTraceAudioDevice, id, "Unacceptable %s stream format -> mFormatID", side);
    return false;
  }
  // Zero channels is refused as well as too many, since buffer sizes are multiplied by this count
  // and would come out as 0.
  if (format.channels == 0 || format.channels > kMaxStreamChannels) {
    Trace::Add(kTraceError, kTraceAudioDevice, id,
               "Too many channels on %s device (mChannelsPerFrame = %d)", side,
               static_cast<int>(format.channels));
    return false;
  }
  if (format.flags & hal::kFormatFlagIsNonInterleaved) {
    Trace::Add(kTraceError, kTraceAudioDevice, id, "Non-interleaved audio data is not supported.");
    return false;
  }
  if (!(format.flags & hal::kFormatFlagIsFloat) || format.bits_per_channel != 32) {
    Trace::Add(kTraceError, kTraceAudioDevice, id, "Only 32-bit float streams are supported");
    return false;
  }
  return true;
}

bool AudioDeviceLinux::CheckInputFormat(const hal::StreamFormat& format) const {
  if (!CheckFormat(format, "input", id_)) return false;
  // Two 10 ms blocks of the device's samples fit the capture ring.
  const uint32_t ioBlockSize = static_cast<uint32_t>(format.channels * format.sample_rate / 100 * 2);
  // The sizes are samples, not frames or bytes. Stereo at 48000 Hz gives 2 * 48000 / 100 * 2 =
  // 1920 samples, which must not exceed the ring. A device with many channels or a high rate can
  // fail here although CheckFormat accepted it.
  if (ioBlockSize > kCaptureRingSamples) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Input IO block size (%d) is larger than ring buffer (%u)",
               static_cast<int>(ioBlockSize), kCaptureRingSamples);
    return false;
  }
  return true;
}

void AudioDeviceLinux::SetRoutingFromDataSource(uint32_t source, bool limitRate) {
  const bool speakers = source == hal::kDataSourceInternalSpeaker;
  // Panning follows the data source at once, even when the rate limit below holds back the routing
  // report.
  pan_right_ = speakers;
  const int routing = speakers ? kDefaultRouting : 0;
  const uint32_t now = AudioDeviceUtility::GetTimeInMS();
  // InitPlayout passes limitRate as false, so the first routing is taken and reported without
  // conditions. A notification is taken only if enough time has passed, and reported only if the
  // value differs. The unsigned subtraction survives a wrap of the clock: now 5 and last
  // 4294967290 give 11.
  if (!limitRate || now - last_routing_change_ms_ > kRoutingChangeMinMs) {
    if (limitRate) {
      if (routing != routing_) routing_changed_ = true;
    } else {
      routing_changed_ = true;
    }
    routing_ = routing;
    last_routing_change_ms_ = now;
    Trace::Add(kTraceInfo, kTraceAudioDevice, id_,
               speakers ? "Laptop using internal speakers; stereo panning right"
                        : "Laptop not using internal speakers");
  }
}

int32_t AudioDeviceLinux::SetIoBuffer(hal::DeviceId device, hal::Scope scope, const hal::StreamFormat& format,
                                      uint32_t bytes, uint32_t* deviceFrames, uint32_t* streamFrames) {
  const char* side = scope == kScopeInput ? "input" : "output";
  // Rounds up to a multiple of frames_per_packet: 1000 with 300 becomes (3 + 1) * 300 = 1200. A
  // packet size of 0 skips the step, which would otherwise divide by zero.
  if (format.frames_per_packet != 0 && bytes % format.frames_per_packet != 0) {
    bytes = (bytes / format.frames_per_packet + 1) * format.frames_per_packet;
  }
  uint32_t minBytes = 0;
  uint32_t maxBytes = 0;
  if (hal_->GetBufferSizeRange(device, scope, &minBytes, &maxBytes) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the %s buffer size range", side);
    return -1;
  }
  // The request is fitted into the device's own range rather than refused. A request of 3840 in a
  // range from 4096 to 65536 becomes 4096.
  bytes = std::min(std::max(bytes, minBytes), maxBytes);
  if (hal_->SetBufferSize(device, scope, bytes) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error setting the %s buffer size", side);
    return -1;
  }
  // Read after the buffer size is set, so that a latency which depends on that size belongs to the
  // buffer now in use.
  if (hal_->GetLatency(device, scope, deviceFrames, streamFrames) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the %s latency", side);
    return -1;
  }
  return 0;
}

void AudioDeviceLinux::OpenSides(bool playout) {
  // Failures are only logged here. The callers decide by looking at whether the device id they
  // need is still 0.
  if ((playout ? InitSpeaker() : InitMicrophone()) == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, playout ? "  InitSpeaker() failed" : "  InitMicrophone() failed");
  }
  // The other side is opened briefly as well, since that resolves its device id and so settles
  // two_devices_ before an I/O proc is created. If input and output are both device 7,
  // initialising playout first already finds that they share a device and creates the proc with
  // global scope.
  if (playout ? MicrophoneIsInitialized() : SpeakerIsInitialized()) return;
  bool available = false;
  if ((playout ? MicrophoneIsAvailable(available) : SpeakerIsAvailable(available)) == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               playout ? "  MicrophoneIsAvailable() failed" : "  SpeakerIsAvailable() failed");
  }
}

// Expects a selected device and a stopped stream; a second call after success returns 0 without
// doing anything. The order is open the device, read its format, make the converter, size the
// buffer, then create the I/O proc. play_is_initialized_ is set last, so StartPlayout refuses
// after a failure at any earlier step.
int32_t AudioDeviceLinux::InitPlayout() {
  OFFLINE_AS_DUMMY(InitPlayout());
  CriticalSectionScoped lock(crit_sect_.get());
  if (playing_) return -1;
  if (!output_device_is_specified_) return -1;
  if (play_is_initialized_) return 0;

  OpenSides(true);
  if (output_device_id_ == 0) return -1;

  // Flushing resets the ring's indexes directly. A format change during playout cannot do so and
  // sets render_flush_pending_ instead, leaving the job to the I/O callback; a leftover request is
  // cleared on the next line.
  PaUtil_FlushRingBuffer(&render_buffer_);
  render_flush_pending_ = false;
  render_delay_offset_samples_ = 0;
  render_delay_us_ = 0;
  render_latency_us_ = 0;
  render_device_is_alive_ = 1;

  if (laptop_model_ && hal_->HasProperty(output_device_id_, hal::kPropertyDataSource, kScopeOutput, 0)) {
    pan_right_ = false;
    uint32_t source = 0;
    if (hal_->GetDataSource(output_device_id_, kScopeOutput, &source) != 0) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "Error reading the data source");
    } else {
      SetRoutingFromDataSource(source, false);
    }
    // From here on HandleDataSourceChange reacts to notifications. It is set even if the first
    // read failed, so a later change can still supply the routing.
    data_source_listener_ = true;
  }

  hal::StreamFormat format;
  if (hal_->GetStreamFormat(output_device_id_, kScopeOutput, &format) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the output stream format");
    return -1;
  }
  if (!CheckFormat(format, "output", id_)) return -1;
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, "Ouput stream format:");
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, "mSampleRate = %f, mChannelsPerFrame = %u",
             format.sample_rate, format.channels);
  out_stream_format_ = format;

  // Must come before the lines below, which take the engine side's channel count from
  // play_channels_.
  FitChannels(true, format.channels);
  out_desired_format_.sample_rate = kEngineSampleRate;
  out_desired_format_.channels = play_channels_;
  out_desired_format_.is_float = false;
  out_desired_channels_ = play_channels_;
  // The free space left in the ring when kBlocksQueued engine blocks are waiting, in samples. If
  // the ring held 4096 samples and two stereo blocks of 480 frames were to wait, it would be 4096
  // - 2 * 480 * 2 = 2176. It depends on the channel count, so HandleStreamFormatChange works it
  // out again.
  render_delay_offset_samples_ =
      static_cast<int32_t>(kRenderRingSamples - kBlocksQueued * kEngineBlockFrames * play_channels_);

  const ConverterFormat streamFormat = DeviceStreamFormat(format);
  {
    std::lock_guard<std::mutex> converterLock(render_converter_lock_);
    render_converter_.reset(AudioStreamConverter::Create(out_desired_format_, streamFormat));
  }
  if (!render_converter_) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error creating the render converter");
    return -1;
  }

  // The play buffer's length in bytes at the device's format. For 20 ms of stereo at 48000 Hz this
  // is 48 * 20 * 2 * 4 = 7680.
  const uint32_t bufByteCount = static_cast<uint32_t>(format.sample_rate / 1000.0 * play_buffer_duration_ms_ *
                                                      format.channels * sizeof(float));
  uint32_t deviceFrames = 0;
  uint32_t streamFrames = 0;
  if (SetIoBuffer(output_device_id_, kScopeOutput, format, bufByteCount, &deviceFrames, &streamFrames) != 0) {
    return -1;
  }
  // Frames become microseconds at the device's rate, not the engine's: 512 + 256 frames at 48000
  // Hz are 16000 microseconds.
  render_latency_us_ = static_cast<uint32_t>((deviceFrames + streamFrames) * 1.0e6 / format.sample_rate);

  // On a shared device that recording has already initialised, the I/O proc exists and serves both
  // directions, so a second one would be wrong. When playout comes first on a shared device, its
  // proc is created with global scope so that recording can join later.
  if (two_devices_ || !rec_is_initialized_) {
    if (hal_->CreateIoProc(output_device_id_, two_devices_ ? kScopeOutput : kScopeGlobal, this,
                           &device_io_proc_id_) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error creating the output I/O proc");
      return -1;
    }
  }
  play_is_initialized_ = true;
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_,
             "  initial playout status: _renderDelayOffsetSamples=%d, _renderDelayUs=%d, _renderLatencyUs=%d",
             render_delay_offset_samples_.load(), static_cast<int>(render_delay_us_.load()),
             static_cast<int>(render_latency_us_.load()));
  return 0;
}

// Follows the same steps as InitPlayout with the converter running the other way, from the
// device's float format to the engine's 16-bit one. rec_is_initialized_ is likewise set last.
int32_t AudioDeviceLinux::InitRecording() {
  OFFLINE_AS_DUMMY(InitRecording());
  CriticalSectionScoped lock(crit_sect_.get());
  if (recording_) return -1;
  if (!input_device_is_specified_) return -1;
  if (rec_is_initialized_) return 0;

  OpenSides(false);
  if (input_device_id_ == 0) return -1;

  PaUtil_FlushRingBuffer(&capture_buffer_);
  play_delay_filter_.Reset();
  record_delay_filter_.Reset();
  capture_delay_us_ = 0;
  capture_latency_us_ = 0;
  capture_device_is_alive_ = 1;

  hal::StreamFormat format;
  if (hal_->GetStreamFormat(input_device_id_, kScopeInput, &format) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the input stream format");
    return -1;
  }
  if (!CheckInputFormat(format)) return -1;
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, " Input stream format:");
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, " mSampleRate = %f, mChannelsPerFrame = %u",
             format.sample_rate, format.channels);
  in_stream_format_ = format;
  in_stream_channels_ = format.channels;
  in_stream_rate_ = static_cast<uint32_t>(format.sample_rate);

  FitChannels(false, format.channels);
  in_desired_format_.sample_rate = kEngineSampleRate;
  in_desired_format_.channels = rec_channels_;
  in_desired_format_.is_float = false;
  const ConverterFormat streamFormat = DeviceStreamFormat(format);
  {
    std::lock_guard<std::mutex> converterLock(capture_converter_lock_);
    capture_converter_.reset(AudioStreamConverter::Create(streamFormat, in_desired_format_));
    // Room for 10 ms in the device's format: 48000 Hz stereo needs 480 * 2 = 960 floats, 44100 Hz
    // mono 441. It is sized under the converter's lock because the two must match the same format.
    capture_scratch_.assign(static_cast<size_t>(format.sample_rate / 100) * format.channels, 0.0f);
  }
  if (!capture_converter_) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error creating the capture converter");
    return -1;
  }

  // Asks for two blocks of 10 ms in bytes. Stereo at 48000 Hz gives 48 * 10 * 2 * 2 * 4 = 7680.
  const uint32_t bufByteCount = static_cast<uint32_t>(format.sample_rate / 1000.0 * 10 * 2 * format.channels *
                                                      sizeof(float));
  uint32_t deviceFrames = 0;
  uint32_t streamFrames = 0;
  if (SetIoBuffer(input_device_id_, kScopeInput, format, bufByteCount, &deviceFrames, &streamFrames) != 0) {
    return -1;
  }
  capture_latency_us_ = static_cast<uint32_t>((deviceFrames + streamFrames) * 1.0e6 / format.sample_rate);

  // With separate devices recording has its own proc in in_device_io_proc_id_. On a shared device
  // it uses device_io_proc_id_, and creates that proc only if playout has not done so. The start
  // and stop methods repeat this choice and must use the same id.
  if (two_devices_) {
    if (hal_->CreateIoProc(input_device_id_, kScopeInput, this, &in_device_io_proc_id_) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error creating the input I/O proc");
      return -1;
    }
  } else if (!play_is_initialized_) {
    if (hal_->CreateIoProc(input_device_id_, kScopeGlobal, this, &device_io_proc_id_) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error creating the shared I/O proc");
      return -1;
    }
  }
  rec_is_initialized_ = true;
  return 0;
}

bool AudioDeviceLinux::StartWorker(bool capture) {
  // A reference to the slot, so that a failure below can put it back to null and
  // LeaveAndStopWorker finds nothing to stop. Deleting a null worker there is harmless.
  ThreadWrapper*& worker = capture ? capture_worker_thread_ : render_worker_thread_;
  worker = ThreadWrapper::CreateThread(capture ? RunCapture : RunRender, this, kRealtimePriority,
                                       capture ? "CaptureWorkerThread" : "RenderWorkerThread");
  unsigned int threadID = 0;
  if (worker == nullptr || !worker->Start(threadID)) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_,
               capture ? " Capture CreateThread() error" : " Render CreateThread() error");
    delete worker;
    worker = nullptr;
    return false;
  }
  // The active flags have a mutex of their own, separate from the device lock that the callers
  // hold.
  std::lock_guard<std::mutex> l(worker_mutex_);
  (capture ? capture_worker_active_ : render_worker_active_) = true;
  return true;
}

void AudioDeviceLinux::LeaveAndStopWorker(bool capture) {
  // Must be called with the device lock entered, and returns with it left. The pointer is taken
  // out of the slot before the lock goes, so no other thread can stop or delete the same worker.
  // Waiting happens without the lock, as a worker or notification that needs it could otherwise
  // never finish.
  ThreadWrapper*& slot = capture ? capture_worker_thread_ : render_worker_thread_;
  ThreadWrapper* worker = slot;
  slot = nullptr;
  crit_sect_->Leave();
  if (worker == nullptr) return;
  // If the stop times out the thread may still be running on this object, so it is not deleted.
  if (worker->Stop()) {
    delete worker;
  } else {
    Trace::Add(kTraceError, kTraceAudioDevice, id_,
               capture ? " Timed out waiting for the capture worker thread to stop."
                       : " Timed out waiting for the render worker thread to stop.");
  }
  WorkerEnded(capture);
}

int32_t AudioDeviceLinux::StartPlayout() {
  OFFLINE_AS_DUMMY(StartPlayout());
  CriticalSectionScoped lock(crit_sect_.get());
  if (!play_is_initialized_) return -1;
  if (playing_) return 0;
  if (!StartWorker(false)) return -1;
  // Set before the I/O starts, so that the flag is already true when the first callback arrives;
  // it is taken back if the start fails.
  playing_ = true;
  // On a shared device that is already recording, the I/O runs and the flag alone is enough to let
  // playout join.
  if (two_devices_ || !recording_) {
    if (hal_->StartIo(output_device_id_, device_io_proc_id_) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error starting the output I/O");
      playing_ = false;
      return -1;
    }
  }
  return 0;
}

int32_t AudioDeviceLinux::StartRecording() {
  OFFLINE_AS_DUMMY(StartRecording());
  CriticalSectionScoped lock(crit_sect_.get());
  if (!rec_is_initialized_) return -1;
  if (recording_) return 0;
  if (!initialized_) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, " Recording worker thread has not been started");
    return -1;
  }
  if (!StartWorker(true)) return -1;
  recording_ = true;
  int err = 0;
  // Three cases: a separate input device is started with its own proc, an idle shared device with
  // the shared proc, and a shared device that is already playing needs no start, so err stays 0.
  if (two_devices_) {
    err = hal_->StartIo(input_device_id_, in_device_io_proc_id_);
  } else if (!playing_) {
    err = hal_->StartIo(input_device_id_, device_io_proc_id_);
  }
  if (err != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error starting the input I/O");
    recording_ = false;
    return -1;
  }
  return 0;
}

int32_t AudioDeviceLinux::StopPlayout() {
  if (offline_) return offline_device_.StopPlayout();
  // The lock is entered by hand rather than by a scoped guard, because LeaveAndStopWorker releases
  // it before waiting. Each early return must therefore leave it itself.
  crit_sect_->Enter();
  if (!play_is_initialized_) {
    crit_sect_->Leave();
    return 0;
  }
  // Remembered because a side may be stopped after being initialised but never started. The I/O
  // proc has to be destroyed in that case too, but there is no I/O to stop.
  const bool wasPlaying = playing_;
  playing_ = false;
  // The shared device keeps running while recording continues.
  if (two_devices_ || !recording_) {
    if (wasPlaying) hal_->StopIo(output_device_id_, device_io_proc_id_);
    if (hal_->DestroyIoProc(output_device_id_, device_io_proc_id_) != 0) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "Error destroying the output I/O proc");
    }
    device_io_proc_id_ = 0;
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "Playout stopped");
  }
  render_device_is_alive_ = 0;
  LeaveAndStopWorker(false);
  // The lock is taken again after the worker has been waited for, and only then is the converter
  // dropped. play_is_initialized_ stays true until this point, so SelectDevice keeps refusing a
  // new device during the wait.
  CriticalSectionScoped lock(crit_sect_.get());
  {
    std::lock_guard<std::mutex> converterLock(render_converter_lock_);
    render_converter_.reset();
  }
  data_source_listener_ = false;
  play_is_initialized_ = false;
  return 0;
}

// Has the same order as StopPlayout: clear the flag, end the I/O, wait for the worker without the
// lock, then release the converter under it.
int32_t AudioDeviceLinux::StopRecording() {
  if (offline_) return offline_device_.StopRecording();
  crit_sect_->Enter();
  if (!rec_is_initialized_) {
    crit_sect_->Leave();
    return 0;
  }
  const bool wasRecording = recording_;
  recording_ = false;
  // A separate input device is always taken down here. On a shared device the I/O and its proc are
  // left alone while playout still uses them.
  if (two_devices_) {
    if (wasRecording) hal_->StopIo(input_device_id_, in_device_io_proc_id_);
    hal_->DestroyIoProc(input_device_id_, in_device_io_proc_id_);
    in_device_io_proc_id_ = 0;
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, " Recording stopped");
  } else if (!playing_) {
    if (wasRecording) hal_->StopIo(input_device_id_, device_io_proc_id_);
    hal_->DestroyIoProc(input_device_id_, device_io_proc_id_);
    device_io_proc_id_ = 0;
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, " Recording stopped (shared)");
  }
  capture_device_is_alive_ = 0;
  LeaveAndStopWorker(true);
  CriticalSectionScoped lock(crit_sect_.get());
  {
    std::lock_guard<std::mutex> converterLock(capture_converter_lock_);
    capture_converter_.reset();
  }
  rec_is_initialized_ = false;
  return 0;
}

int32_t AudioDeviceLinux::PlayoutIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(PlayoutIsAvailable(available));
  available = true;
  // Tries the real thing: a full initialise, start and stop, ending at the first step that fails.
  // Without a selected device InitPlayout fails, so the answer is then false.
  if (InitPlayout() == -1 || StartPlayout() == -1 || StopPlayout() == -1) available = false;
  // Cleans up when the trial broke off after initialising. When it went through, playout is
  // already stopped and this returns 0 at once.
  StopPlayout();
  return 0;
}

int32_t AudioDeviceLinux::RecordingIsAvailable(bool& available) {
  OFFLINE_AS_DUMMY(RecordingIsAvailable(available));
  available = true;
  if (InitRecording() == -1 || StartRecording() == -1 || StopRecording() == -1) available = false;
  StopRecording();
  return 0;
}

// ---- notifications

void AudioDeviceLinux::OnPropertyChanged(hal::DeviceId object, hal::Property property,
                                         hal::Scope scope) {
  // The device and format handlers below take the device lock, so this must not be waited for by a
  // thread that holds it; Terminate removes the listener before locking for that reason. Other
  // properties are ignored.
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "AudioDeviceLinux::implObjectListenerProc()");
  switch (property) {
    case hal::kPropertyDataSource:
      HandleDataSourceChange(object, scope);
      break;
    case hal::kPropertyStreamFormat:
      HandleStreamFormatChange(object, scope);
      break;
    case hal::kPropertyDevices:
      HandleDeviceChange();
      break;
    default:
      break;
  }
}

// The notification does not say which device changed, so each open side is asked whether its
// device is still there. Added devices need no action, since lists are read anew whenever they are
// needed.
int32_t AudioDeviceLinux::HandleDeviceChange() {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "kAudioHardwarePropertyDevices");
  CriticalSectionScoped lock(crit_sect_.get());
  if (mixer_manager_.MicrophoneIsInitialized()) {
    bool alive = true;
    const int err = hal_->IsAlive(input_device_id_, &alive);
    // A removed device shows up either as an unknown id or as a successful answer of not alive.
    // Other errors prove nothing about removal, so they leave the selection as it is.
    if (err == hal::kBadDevice || (err == 0 && !alive)) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "Capture device is not alive (probably removed)");
      capture_device_is_alive_ = 0;
      mixer_manager_.CloseMicrophone();
      if (rec_error_ == 1) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  pending recording error exists");
      }
      // The stream is not stopped from here: rec_error_ records the loss, and the selection moves
      // to index 0, the default. input_device_id_ still names the lost device, so StopRecording
      // can take down its proc, and the next InitMicrophone resolves the new one.
      rec_error_ = 1;
      SetRecordingDeviceWoCheck(0);
    } else if (err != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading whether the input device is alive");
      return -1;
    }
  }
  if (mixer_manager_.SpeakerIsInitialized()) {
    bool alive = true;
    const int err = hal_->IsAlive(output_device_id_, &alive);
    if (err == hal::kBadDevice || (err == 0 && !alive)) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "Render device is not alive (probably removed)");
      // The output side is handled in the same way: mark the device dead, close its mixer side,
      // record the error and select the default for the next initialisation.
      render_device_is_alive_ = 0;
      mixer_manager_.CloseSpeaker();
      if (play_error_ == 1) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  pending playout error exists");
      }
      play_error_ = 1;
      SetPlayoutDeviceWoCheck(0);
    } else if (err != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading whether the output device is alive");
      return -1;
    }
  }
  return 0;
}

int32_t AudioDeviceLinux::HandleStreamFormatChange(hal::DeviceId objectId, hal::Scope scope) {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "Stream format changed");
  CriticalSectionScoped lock(crit_sect_.get());
  // A global change on a shared device can concern both sides, so both flags may be true and both
  // blocks run. A side that is not initialised is skipped, since its next initialisation reads the
  // format itself.
  const bool inputSide = objectId == input_device_id_ && rec_is_initialized_ &&
                         (scope == kScopeInput || scope == kScopeGlobal);
  const bool outputSide = objectId == output_device_id_ && play_is_initialized_ &&
                          (scope == kScopeOutput || scope == kScopeGlobal);
  if (!inputSide && !outputSide) return 0;

  if (inputSide) {
    hal::StreamFormat format;
    if (hal_->GetStreamFormat(objectId, kScopeInput, &format) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the new input stream format");
      return -1;
    }
    if (!CheckInputFormat(format)) return -1;
    const ConverterFormat streamFormat = DeviceStreamFormat(format);
    // Stereo is used only if the session asked for it and the device has more than one channel.
    // rec_channels_ itself is not changed, so a stereo session that drops to 1 on a mono format
    // returns to 2 when the device does.
    const uint8_t channels = (format.channels > 1 && rec_channels_ == 2) ? 2 : 1;
    ConverterFormat desired = in_desired_format_;
    desired.channels = channels;
    // Made before anything is replaced, so a failure leaves the old converter and format in place,
    // and the worker is not held up while it is being created.
    std::unique_ptr<AudioStreamConverter> converter(AudioStreamConverter::Create(streamFormat, desired));
    if (!converter) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error creating the capture converter");
      return -1;
    }
    // Swap while no conversion runs: the worker gives up a conversion that
    // waits for data once it sees the swap pending.
    capture_swap_pending_ = true;
    // Wakes a worker that is waiting for captured data inside a conversion, so that it notices the
    // flag and lets go of the converter lock. The flag must be set before the signal, or the
    // worker could wake, see nothing and wait again, holding up the swap below.
    capture_semaphore_.SignalAll();
    {
      std::lock_guard<std::mutex> converterLock(capture_converter_lock_);
      in_stream_format_ = format;
      in_desired_format_ = desired;
      // After the swap the local pointer holds the old converter, which is destroyed at the end of
      // the outer block, when the converter lock has already been released.
      capture_converter_.swap(converter);
      capture_scratch_.assign(static_cast<size_t>(format.sample_rate / 100) * format.channels, 0.0f);
      // Samples of the old format are of no use to the new converter.
      capture_buffer_.readIndex.store(capture_buffer_.writeIndex.load());
      in_stream_channels_ = format.channels;
      in_stream_rate_ = static_cast<uint32_t>(format.sample_rate);
      if (audio_buffer_ != nullptr) {
        // The engine's rate stays the same whatever the device does, as the converter absorbs the
        // difference. Only the channel count can really change here.
        audio_buffer_->SetRecordingSampleRate(kEngineSampleRate);
        audio_buffer_->SetRecordingChannels(channels);
      }
    }
    capture_swap_pending_ = false;
  }
  if (outputSide) {
    hal::StreamFormat format;
    if (hal_->GetStreamFormat(objectId, kScopeOutput, &format) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the new output stream format");
      return -1;
    }
    if (!CheckFormat(format, "output", id_)) return -1;
    const ConverterFormat streamFormat = DeviceStreamFormat(format);
    const uint8_t channels = (format.channels > 1 && play_channels_ == 2) ? 2 : 1;
    ConverterFormat desired = out_desired_format_;
    desired.channels = channels;
    std::unique_ptr<AudioStreamConverter> converter(AudioStreamConverter::Create(desired, streamFormat));
    if (!converter) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error creating the render converter");
      return -1;
    }
    // Declared after the local converter, so it is released first on leaving the block and the old
    // converter is destroyed without the lock. The format, channel count, converter and ring
    // offset change together under it, as they must agree.
    std::lock_guard<std::mutex> converterLock(render_converter_lock_);
    out_stream_format_ = format;
    out_desired_format_ = desired;
    out_desired_channels_ = channels;
    render_converter_.swap(converter);
    render_delay_offset_samples_ =
        static_cast<int32_t>(kRenderRingSamples - kBlocksQueued * kEngineBlockFrames * channels);
    // Samples of the old layout are of no use to the new converter; the
    // I/O callback drops them, as the ring's reader (see RenderIo).
    render_flush_pending_ = true;
    if (audio_buffer_ != nullptr) {
      audio_buffer_->SetPlayoutSampleRate(kEngineSampleRate);
      audio_buffer_->SetPlayoutChannels(channels);
    }
  }
  return 0;
}

int32_t AudioDeviceLinux::HandleDataSourceChange(hal::DeviceId objectId, hal::Scope scope) {
  // Acts only for the output device in use on a laptop model, and only after InitPlayout has found
  // a data source; StopPlayout ends this by clearing data_source_listener_.
  if (!laptop_model_ || scope != kScopeOutput || objectId != output_device_id_ || !data_source_listener_) {
    return 0;
  }
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "Data source changed");
  // Cleared before the read, so that if the read fails sound is not left panned for speakers that
  // may no longer be in use.
  pan_right_ = false;
  uint32_t source = 0;
  if (hal_->GetDataSource(objectId, kScopeOutput, &source) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the data source");
    return -1;
  }
  // Rate limiting is on here, unlike in InitPlayout, so a quick run of notifications does not turn
  // into a run of routing changes.
  SetRoutingFromDataSource(source, true);
  return 0;
}

}  // namespace KovraRTC
