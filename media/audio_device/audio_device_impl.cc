/*
 * Puts one module interface in front of two audio devices, a platform one and an external one, and
 * sends each device call to whichever audio_device_ points at. A factory function builds the
 * module, wires the devices to the shared audio_device_buffer_, and Init() then opens the calls
 * guarded by CHECK_INITIALIZED. Queries read the device into a local, copy it to the caller's
 * pointer and trace it. Process(), called at intervals, turns flags raised by the device into
 * observer callbacks. Channel counts, sample rate readings and raw file recording go through the
 * buffer, and a raw file path must first pass ConfinedRawFilePath().
 */
#include "media/audio_device/audio_device_impl.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "media/audio_device/audio_device_dummy.h"
#include "media/audio_device/audio_device_external.h"
#include "media/audio_device/audio_device_generic.h"
#include "media/audio_device/audio_device_utility.h"
#include "media/audio_device/platform_audio_device.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/platform/file_calls.h"
#include "media/base/system/platform/path_names.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// Target spacing of Process() calls; TimeUntilNextProcess() counts down from it.
const uint32_t kProcessIntervalMs = 1000;
// Minimum gap between two delivered warnings of the same side. It limits only the observer
// callback, not the trace, and errors have no such limit.
const uint32_t kWarningReportIntervalMs = 5000;

// A device name by index: a null name is an argument error; the name (and a
// guid when asked for) is traced.
int32_t NamedDevice(AudioDeviceGeneric* device,
                    int32_t (AudioDeviceGeneric::*op)(uint16_t, char*, char*), uint16_t index,
                    char* name, char* guid, int32_t id, AudioDeviceModule::ErrorCode* lastError) {
  // Only the null name sets lastError. A missing device or a failing call also gives -1 but leaves
  // lastError as it was, so the caller can't tell those two apart from the return value.
  if (name == nullptr) {
    *lastError = AudioDeviceModule::kAdmErrArgument;
    return -1;
  }
  // The member pointer lets one helper serve both playout and recording names. A null guid is
  // handed on to the device as it is, and only the trace below is skipped for it.
  if (device == nullptr || (device->*op)(index, name, guid) == -1) return -1;
  Trace::Add(kTraceInfo, kTraceAudioDevice, id, "output: name=%s", name);
  if (guid != nullptr) Trace::Add(kTraceInfo, kTraceAudioDevice, id, "output: guid=%s", guid);
  return 0;
}

// A 16-bit query whose failure is traced as an error; the value is traced
// when infoText is given.
int32_t TracedQuery(const AudioDeviceGeneric* device,
                    int32_t (AudioDeviceGeneric::*op)(uint16_t&) const, uint16_t* out, int32_t id,
                    const char* errorText, const char* infoText) {
  // The device writes into a local, so on failure the caller's variable keeps its old value.
  uint16_t value = 0;
  if ((device->*op)(value) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id, "%s", errorText);
    return -1;
  }
  // The null test comes after the device call: a null out still causes the query, then gives -1
  // without a trace.
  if (out == nullptr) return -1;
  *out = value;
  // infoText is used as the format string itself, so it must hold exactly one conversion that fits
  // value, such as %u. errorText is printed through "%s" and needs none.
  if (infoText != nullptr) Trace::Add(kTraceInfo, kTraceAudioDevice, id, infoText, value);
  return 0;
}

// A side's sample rate from the device buffer: -1 there is traced.
int32_t TracedSampleRate(int32_t rate, uint32_t* samplesPerSec, int32_t id) {
  // The rate stays signed up to this point so that -1 can mean failure; converted first, it would
  // look like the rate 4294967295.
  if (rate == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id, "failed to retrieve the sample rate");
    return -1;
  }
  if (samplesPerSec == nullptr) return -1;
  *samplesPerSec = static_cast<uint32_t>(rate);
  Trace::Add(kTraceInfo, kTraceAudioDevice, id, "output: samplesPerSec=%u", *samplesPerSec);
  return 0;
}

}  // namespace

// Makes a method return -1 until Init() has succeeded. Init() sets the flag only after it found
// audio_device_ non-null, which is what lets the methods behind this check use the pointer without
// testing it. The return is hidden in the macro, so it must come before any step that should not
// run on an uninitialized module. The do/while form makes it one statement that takes a semicolon.
#define CHECK_INITIALIZED()  \
  do {                       \
    if (!initialized_) {     \
      return -1;             \
    }                        \
  } while (0)

// The variant for bool methods. A false from such a method can therefore mean either the device's
// own answer or a module that is not initialized.
#define CHECK_INITIALIZED_BOOL() \
  do {                           \
    if (!initialized_) {         \
      return false;              \
    }                            \
  } while (0)

// Returns null on failure. The new module starts with a reference count of 0, so the caller has to
// AddRef() it before a Release() can delete it.
AudioDeviceModule* CreateAudioDeviceModule(int32_t id, AudioDeviceModule::AudioLayer audioLayer) {
  return AudioDeviceModuleImpl::Create(id, audioLayer);
}

AudioDeviceModule* AudioDeviceModuleImpl::Create(const int32_t id, const AudioLayer audioLayer) {
  AudioDeviceModuleImpl* module = new AudioDeviceModuleImpl(id, audioLayer);
  // The order matters: the devices must exist before AttachAudioBuffer() can reach audio_device_,
  // and || stops at the first step that fails. Deleting the half-built module also frees whatever
  // devices were already made.
  if (module->CheckPlatform() == -1 || module->CreatePlatformSpecificObjects() == -1 ||
      module->AttachAudioBuffer() == -1) {
    delete module;
    return nullptr;
  }
  return module;
}

// Builds a module around ready-made devices instead of creating them. The module takes ownership
// of all three pointers, so the caller must not delete them. Null pointers are accepted here, but
// without a utility or a platform device a later Init() returns kInitFailed.
AudioDeviceModule* AudioDeviceModuleImpl::CreateWithDevices(const int32_t id,
                                                            const AudioLayer audioLayer,
                                                            AudioDeviceGeneric* platformDevice,
                                                            AudioDeviceGeneric* externalDevice,
                                                            AudioDeviceUtility* utility) {
  AudioDeviceModuleImpl* module = new AudioDeviceModuleImpl(id, audioLayer);
  module->CheckPlatform();
  module->platform_device_.reset(platformDevice);
  module->external_device_.reset(externalDevice);
  module->audio_device_utility_.reset(utility);
  // The external device is attached directly because AttachAudioBuffer() below reaches only the
  // active device, which is the platform one at this point. With both attached now,
  // SetExternalDevice() can switch later without attaching again.
  if (module->external_device_) module->external_device_->AttachAudioBuffer(&module->audio_device_buffer_);
  module->audio_device_ = module->platform_device_.get();
  module->AttachAudioBuffer();
  return module;
}

// Creates no device; the factory functions do that afterwards. Both warning stamps start a full
// interval in the past so that an early warning is not held back. For a module built at 20000 ms
// they are 15000, and at 20001 ms the difference of 5001 already exceeds the 5000 limit.
AudioDeviceModuleImpl::AudioDeviceModuleImpl(const int32_t id, const AudioLayer audioLayer)
    : crit_sect_event_cb_(CriticalSectionWrapper::CreateCriticalSection()),
      crit_sect_audio_cb_(CriticalSectionWrapper::CreateCriticalSection()),
      event_cb_(nullptr),
      audio_device_(nullptr),
      use_external_device_(false),
      id_(id),
      platform_audio_layer_(audioLayer),
      last_process_time_(AudioDeviceUtility::GetTimeInMS()),
      platform_type_(kPlatformNotSupported),
      initialized_(false),
      last_error_(kAdmErrNone),
      last_play_warning_report_time_(last_process_time_ - kWarningReportIntervalMs),
      last_rec_warning_report_time_(last_process_time_ - kWarningReportIntervalMs),
      raw_file_directory_(AudioDeviceUtility::DataDirectory()),
      ref_count_(0) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", __FUNCTION__);
}

AudioDeviceModuleImpl::~AudioDeviceModuleImpl() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", __FUNCTION__);
  // audio_device_ is only an alias for one of the two owned devices, so it is cleared before they
  // are destroyed and never deleted itself.
  audio_device_ = nullptr;
  // The devices stop their threads before the buffer they feed goes away.
  platform_device_.reset();
  external_device_.reset();
  audio_device_utility_.reset();
}

// Sets a fixed platform type and returns 0, so this step does not make Create() fail.
int32_t AudioDeviceModuleImpl::CheckPlatform() {
  platform_type_ = kPlatformLinux;
  return 0;
}

// Creates the platform device and utility for the chosen layer, plus the external device, and
// makes the platform device the active one.
int32_t AudioDeviceModuleImpl::CreatePlatformSpecificObjects() {
  // This switch only traces the requested layer. Which layers really get a device is decided by
  // the two tests after it.
  switch (platform_audio_layer_) {
    case kPlatformDefaultAudio:
      Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: kPlatformDefaultAudio");
      break;
    case kWindowsWaveAudio:
      Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: kWindowsWaveAudio");
      break;
    case kWindowsCoreAudio:
      Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: kWindowsCoreAudio");
      break;
    case kLinuxAlsaAudio:
      Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: kLinuxAlsaAudio");
      break;
    case kDummyAudio:
      Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: kDummyAudio");
      break;
    default:
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "output: INVALID");
      break;
  }

  // Only the default and the dummy layer create a device. A layer such as kLinuxAlsaAudio is
  // traced by name above, but leaves platform_device_ empty, so this method returns -1 and
  // Create() gives null.
  if (platform_audio_layer_ == kPlatformDefaultAudio) {
    platform_device_.reset(CreatePlatformAudioDevice(id_));
    audio_device_utility_.reset(CreatePlatformAudioDeviceUtility(id_));
  } else if (platform_audio_layer_ == kDummyAudio) {
    platform_device_.reset(new AudioDeviceDummy(id_));
    audio_device_utility_.reset(new AudioDeviceUtilityDummy(id_));
  }
  if (!platform_device_) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_,
               "unable to create the platform specific audio device implementation");
    return -1;
  }
  // The external device is made for every layer that gets this far, even if it is never used, so
  // that SetExternalDevice(true) has something to switch to. It gets the buffer here because
  // AttachAudioBuffer() serves only the active device.
  external_device_.reset(new AudioDeviceExternal(id_));
  external_device_->AttachAudioBuffer(&audio_device_buffer_);
  audio_device_ = platform_device_.get();
  return 0;
}

int32_t AudioDeviceModuleImpl::AttachAudioBuffer() {
  audio_device_buffer_.SetId(id_);
  // audio_device_ can be null when CreateWithDevices() was given no platform device. The buffer
  // still gets its id then, and the result is 0 either way.
  if (audio_device_ != nullptr) audio_device_->AttachAudioBuffer(&audio_device_buffer_);
  return 0;
}

// Sets the folder that raw recordings must stay in. It is read when a raw recording is started,
// and an empty string makes ConfinedRawFilePath() refuse every path.
void AudioDeviceModuleImpl::SetRawFileDirectory(const std::string& directory) {
  raw_file_directory_ = directory;
}

int32_t AudioDeviceModuleImpl::AddRef() { return ++ref_count_; }

int32_t AudioDeviceModuleImpl::Release() {
  // The count is copied to a local because the member no longer exists once "delete this" has run.
  // After a result of 0 the caller must not touch the module again.
  const int32_t count = --ref_count_;
  if (count == 0) delete this;
  return count;
}

// Changes the id used in the module's own traces from now on. The call is not passed on to the
// devices or the buffer, which were given the earlier id when they were set up.
int32_t AudioDeviceModuleImpl::ChangeUniqueId(const int32_t id) {
  id_ = id;
  return 0;
}

// Gives the milliseconds left until Process() is due. 400 ms after the last run it returns 600; at
// 1300 ms the unsigned result wraps and the cast turns it into -300, so a value of zero or less
// means the call is due or late. Unsigned subtraction also keeps the elapsed time right when the
// millisecond clock wraps around.
int32_t AudioDeviceModuleImpl::TimeUntilNextProcess() {
  const uint32_t now = AudioDeviceUtility::GetTimeInMS();
  return static_cast<int32_t>(kProcessIntervalMs - (now - last_process_time_));
}

// Polls the device for pending events and passes them to the observer on the calling thread.
// Warning, error and device-change flags are cleared after handling even when no observer is
// registered, so an observer registered later does not get old events.
int32_t AudioDeviceModuleImpl::Process() {
  // The stamp is taken first, so TimeUntilNextProcess() counts from the start of this run and not
  // from its end.
  last_process_time_ = AudioDeviceUtility::GetTimeInMS();
  if (audio_device_ == nullptr) return 0;

  if (audio_device_->PlayoutWarning()) {
    RelayWarning(AudioDeviceObserver::kPlayoutWarning, "=> OnWarningIsReported(kPlayoutWarning)",
                 &last_play_warning_report_time_);
    // The flag is cleared even when RelayWarning() held the callback back. A warning inside the
    // interval is dropped, not delivered later.
    audio_device_->ClearPlayoutWarning();
  }
  if (audio_device_->PlayoutError()) {
    RelayError(AudioDeviceObserver::kPlayoutError, "=> OnErrorIsReported(kPlayoutError)");
    audio_device_->ClearPlayoutError();
  }
  if (audio_device_->RecordingWarning()) {
    RelayWarning(AudioDeviceObserver::kRecordingWarning, "=> OnWarningIsReported(kRecordingWarning)",
                 &last_rec_warning_report_time_);
    audio_device_->ClearRecordingWarning();
  }
  if (audio_device_->RecordingError()) {
    RelayError(AudioDeviceObserver::kRecordingError, "=> OnErrorIsReported(kRecordingError)");
    audio_device_->ClearRecordingError();
  }
  if (audio_device_->DeviceChange()) {
    // The lock keeps event_cb_ from being replaced between the null test and the callback.
    CriticalSectionScoped lock(crit_sect_event_cb_.get());
    if (event_cb_ != nullptr) {
      Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "=> OnDeviceChange()");
      event_cb_->OnDeviceChange();
    }
    audio_device_->ClearDeviceChange();
  }
  RoutingMode routing = 0;
  // The device fills in routing and its return value says whether there is a change to report.
  // Unlike the events above, no separate clear call follows.
  if (audio_device_->DataSourceChange(routing)) {
    CriticalSectionScoped lock(crit_sect_event_cb_.get());
    Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "=> OnDataSourceChange()");
    if (event_cb_ != nullptr) event_cb_->OnDataSourceChange(routing);
  }
  return 0;
}

// Delivers a warning at most once per interval and side. The caller passes the stamp of its own
// side, so a playout warning does not silence a recording one. With one delivered at 10000 ms,
// another at 13000 is only traced, and one at 16000 is delivered because 6000 exceeds 5000.
void AudioDeviceModuleImpl::RelayWarning(AudioDeviceObserver::WarningCode warning, const char* traceText,
                                         uint32_t* lastReportTime) {
  // The observer is called with the lock held. Another thread that unregisters it through
  // RegisterEventObserver() therefore waits until a running callback has returned.
  CriticalSectionScoped lock(crit_sect_event_cb_.get());
  if (event_cb_ == nullptr) return;
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "%s", traceText);
  const uint32_t now = AudioDeviceUtility::GetTimeInMS();
  // The stamp moves only when a warning is delivered. If held-back warnings moved it too, a steady
  // stream of them would never reach the observer again.
  if (now - *lastReportTime > kWarningReportIntervalMs) {
    event_cb_->OnWarningIsReported(warning);
    *lastReportTime = now;
  }
}

// Errors carry no time limit: each one that Process() finds reaches the observer, if there is one.
void AudioDeviceModuleImpl::RelayError(AudioDeviceObserver::ErrorCode error, const char* traceText) {
  CriticalSectionScoped lock(crit_sect_event_cb_.get());
  if (event_cb_ == nullptr) return;
  Trace::Add(kTraceError, kTraceAudioDevice, id_, "%s", traceText);
  event_cb_->OnErrorIsReported(error);
}

// Reports the layer the device says it uses, which need not be the one the module was created
// with. audioLayer may be null when only the trace is wanted.
int32_t AudioDeviceModuleImpl::ActiveAudioLayer(AudioLayer* audioLayer) const {
  AudioLayer activeAudio = kPlatformDefaultAudio;
  if (audio_device_ == nullptr || audio_device_->ActiveAudioLayer(activeAudio) == -1) return -1;
  if (audioLayer != nullptr) *audioLayer = activeAudio;
  switch (activeAudio) {
    case kWindowsWaveAudio:
      Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: kWindowsWaveAudio");
      break;
    case kWindowsCoreAudio:
      Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: kWindowsCoreAudio");
      break;
    case kLinuxAlsaAudio:
      Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: kLinuxAlsaAudio");
      break;
    // Layers without a case of their own, such as the dummy one, are traced as NOT_SUPPORTED, but
    // the value has already been written out and the call still returns 0.
    default:
      Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: NOT_SUPPORTED");
      break;
  }
  return 0;
}

// Switches between the platform and the external device. If the module was initialized, the new
// device is initialized too and that result is returned. Only Init() is repeated: playout and
// recording have to be set up and started again by the caller.
int32_t AudioDeviceModuleImpl::SetExternalDevice(bool use) {
  if (use_external_device_ == use) return 0;
  // Remembered before Terminate(), which resets the flag.
  const bool wasInitialized = initialized_;
  // Terminate() works on audio_device_, so it has to run while that still points at the device
  // being left.
  Terminate();
  use_external_device_ = use;
  audio_device_ = use ? external_device_.get() : platform_device_.get();
  if (wasInitialized) return Init();
  return 0;
}

// last_error_ is set when a caller passes a null name or text buffer. Later successful calls do
// not reset it.
AudioDeviceModule::ErrorCode AudioDeviceModuleImpl::LastError() const { return last_error_; }

// Replaces the single observer; null removes it. The module keeps the bare pointer, so the
// observer must outlive its registration.
int32_t AudioDeviceModuleImpl::RegisterEventObserver(AudioDeviceObserver* eventCallback) {
  CriticalSectionScoped lock(crit_sect_event_cb_.get());
  event_cb_ = eventCallback;
  return 0;
}

// The callback is handed to the buffer and not stored in the module. The lock puts simultaneous
// registrations in order and is separate from the one held during observer callbacks.
int32_t AudioDeviceModuleImpl::RegisterAudioCallback(AudioTransport* audioCallback) {
  CriticalSectionScoped lock(crit_sect_audio_cb_.get());
  audio_device_buffer_.RegisterAudioCallback(audioCallback);
  return 0;
}

// Calling it again after success does nothing and returns 0. A -1 from the device is replaced by
// kInitFailed, while another non-zero result goes to the caller unchanged. In both cases the
// module stays uninitialized and Init() can be tried again.
int32_t AudioDeviceModuleImpl::Init() {
  if (initialized_) return 0;
  if (!audio_device_utility_ || audio_device_ == nullptr) return kInitFailed;
  // The utility's result is not looked at; only the device decides whether Init() succeeds.
  audio_device_utility_->Init();
  const int32_t res = audio_device_->Init();
  if (res == -1) return kInitFailed;
  if (res != 0) return res;
  initialized_ = true;
  return 0;
}

int32_t AudioDeviceModuleImpl::Terminate() {
  if (!initialized_) return 0;
  if (audio_device_ != nullptr) {
    const int32_t res = audio_device_->Terminate();
    // A negative result leaves initialized_ set, so the module still counts as running and
    // Terminate() can be called again.
    if (res < 0) return res;
  }
  initialized_ = false;
  return 0;
}

bool AudioDeviceModuleImpl::Initialized() const {
  Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: %d", initialized_);
  return initialized_;
}

// Counting and naming devices needs no Init(), so a caller can choose a device first. The device's
// own count is returned as it is.
int16_t AudioDeviceModuleImpl::PlayoutDevices() {
  if (audio_device_ == nullptr) return -1;
  const int16_t n = audio_device_->PlayoutDevices();
  Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: #playout devices=%d", n);
  return n;
}

int16_t AudioDeviceModuleImpl::RecordingDevices() {
  if (audio_device_ == nullptr) return -1;
  const int16_t n = audio_device_->RecordingDevices();
  Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: #recording devices=%d", n);
  return n;
}

int32_t AudioDeviceModuleImpl::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                 char guid[kAdmMaxGuidSize]) {
  return NamedDevice(audio_device_, &AudioDeviceGeneric::PlayoutDeviceName, index, name, guid, id_,
                     &last_error_);
}

int32_t AudioDeviceModuleImpl::RecordingDeviceName(uint16_t index,
                                                   char name[kAdmMaxDeviceNameSize],
                                                   char guid[kAdmMaxGuidSize]) {
  return NamedDevice(audio_device_, &AudioDeviceGeneric::RecordingDeviceName, index, name, guid,
                     id_, &last_error_);
}

// Generates the getters that fill a caller's text buffer. A null buffer is recorded in
// last_error_, a missing device only gives -1. No length is passed along, so the caller has to
// provide room for the longest text the device may write. Init() is not required.
#define FORWARD_TEXT(op)                                  \
  int32_t AudioDeviceModuleImpl::op(char* text) {         \
    if (text == nullptr) {                                \
      last_error_ = kAdmErrArgument;                      \
      return -1;                                          \
    }                                                     \
    if (audio_device_ == nullptr) return -1;              \
    return audio_device_->op(text);                       \
  }
FORWARD_TEXT(CurrentPlayoutDevice)
FORWARD_TEXT(CurrentRecordingDevice)
FORWARD_TEXT(CurrentPlayoutDeviceName)
FORWARD_TEXT(CurrentRecordingDeviceName)
FORWARD_TEXT(CurrentPlayoutDeviceType)
FORWARD_TEXT(CurrentRecordingDeviceType)
#undef FORWARD_TEXT

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(uint16_t index) {
  return audio_device_ == nullptr ? -1 : audio_device_->SetPlayoutDevice(index);
}
int32_t AudioDeviceModuleImpl::SetPlayoutDevice(WindowsDeviceType device) {
  return audio_device_ == nullptr ? -1 : audio_device_->SetPlayoutDevice(device);
}
int32_t AudioDeviceModuleImpl::SetPlayoutDevice(const char* deviceNameOrId) {
  // A null name is refused before the device sees it. Unlike the text getters, this does not set
  // last_error_.
  if (deviceNameOrId == nullptr) return -1;
  return audio_device_ == nullptr ? -1 : audio_device_->SetPlayoutDevice(deviceNameOrId);
}
int32_t AudioDeviceModuleImpl::SetRecordingDevice(uint16_t index) {
  return audio_device_ == nullptr ? -1 : audio_device_->SetRecordingDevice(index);
}
int32_t AudioDeviceModuleImpl::SetRecordingDevice(WindowsDeviceType device) {
  return audio_device_ == nullptr ? -1 : audio_device_->SetRecordingDevice(device);
}
int32_t AudioDeviceModuleImpl::SetRecordingDevice(const char* deviceNameOrId) {
  if (deviceNameOrId == nullptr) return -1;
  return audio_device_ == nullptr ? -1 : audio_device_->SetRecordingDevice(deviceNameOrId);
}

// Tells whether a query's answer differs from the last one seen under the same name, and remembers
// it. QUERY uses it to trace changes only: answers of 100, 100 and 120 give two lines, for the
// first and the third. It is const because const getters call it, and the mutex keeps the table
// consistent when they run on several threads.
bool AudioDeviceModuleImpl::QueryAnswerChanged(const char* query, unsigned answer) const {
  std::lock_guard<std::mutex> lock(traced_answers_mutex_);
  auto it = traced_answers_.find(query);
  if (it != traced_answers_.end() && it->second == answer) return false;
  // Also inserts the entry on the first call, which is why a query's first answer always counts as
  // changed.
  traced_answers_[query] = answer;
  return true;
}

// A query: zero-filled local, -1 from the device stays -1, else the value
// is written out (and traced when it is new).
#define QUERY(op, T, out, traceText)                                              \
  {                                                                               \
    T value{};                                                                    \
    if (audio_device_->op(value) == -1) return -1;                                \
    if ((out) == nullptr) return -1;                                              \
    *(out) = value;                                                               \
    if (QueryAnswerChanged(#op, static_cast<unsigned>(value)))                    \
      Trace::Add(kTraceInfo, kTraceAudioDevice, id_, traceText,                   \
                 static_cast<unsigned>(value));                                   \
    return 0;                                                                     \
  }

// A side's availability: as QUERY, with a side that is not available traced
// as an error.
#define SIDE_QUERY(op, out, traceText)                                               \
  {                                                                               \
    bool value = false;                                                           \
    if (audio_device_->op(value) == -1) return -1;                                \
    if ((out) == nullptr) return -1;                                              \
    *(out) = value;                                                               \
    Trace::Add(value ? kTraceInfo : kTraceError, kTraceAudioDevice, id_, traceText, \
               static_cast<unsigned>(value));                                     \
    return 0;                                                                     \
  }

int32_t AudioDeviceModuleImpl::PlayoutIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  // QUERY contains its own return statements, so nothing placed after it would run. The device is
  // asked before the pointer is tested, which means a null pointer still costs a device call and
  // then returns -1. The operation's name is also the key for QueryAnswerChanged().
  QUERY(PlayoutIsAvailable, bool, available, "PlayoutIsAvailable(), output: available=%d");
}

int32_t AudioDeviceModuleImpl::InitPlayout() {
  CHECK_INITIALIZED();
  // The buffer is prepared before the device that is attached to it. If the device then fails, the
  // buffer is not set back here.
  audio_device_buffer_.InitPlayout();
  // Only -1 counts as failure. A device result of 1, for example, reaches the caller as 0.
  return audio_device_->InitPlayout() == -1 ? kInitPlayoutFailed : 0;
}

bool AudioDeviceModuleImpl::PlayoutIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return audio_device_->PlayoutIsInitialized();
}

int32_t AudioDeviceModuleImpl::RecordingIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  QUERY(RecordingIsAvailable, bool, available, "RecordingIsAvailable(), output: available=%d");
}

// The recording counterpart of InitPlayout(), with the same order of buffer first and device
// second.
int32_t AudioDeviceModuleImpl::InitRecording() {
  CHECK_INITIALIZED();
  audio_device_buffer_.InitRecording();
  return audio_device_->InitRecording() == -1 ? kInitRecordingFailed : 0;
}

bool AudioDeviceModuleImpl::RecordingIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return audio_device_->RecordingIsInitialized();
}

// Before Init() this returns 0 without reaching the device, and the wish is not stored. A caller
// that needs the setting has to make the call again after Init().
int32_t AudioDeviceModuleImpl::SetAudioDeviceVPIOState(bool enable) {
  if (!initialized_) return 0;
  return audio_device_->SetAudioDeviceVPIOState(enable);
}

// As with SetAudioDeviceVPIOState(), a call before Init() is dropped and still reports 0.
int32_t AudioDeviceModuleImpl::SetAudioEarsBack(bool enable) {
  if (!initialized_) return 0;
  return audio_device_->SetAudioEarsBack(enable);
}

// Needs a device but no Init(), so it can be called ahead of InitLoopbackRecording(). The device's
// result is not passed on; 0 only says that there was a device to tell.
int32_t AudioDeviceModuleImpl::EnableLoopbackRecording(bool enable) {
  if (audio_device_ == nullptr) return -1;
  audio_device_->EnableLoopbackRecording(enable);
  return 0;
}

int32_t AudioDeviceModuleImpl::InitLoopbackRecording() {
  // An uninitialized module answers 0 here, while starting or stopping the loopback in the same
  // state gives -1. A 0 is therefore no proof that the loopback is ready.
  if (!initialized_) return 0;
  return audio_device_->InitLoopbackRecording() == -1 ? kInitLoopbackFailed : 0;
}

int32_t AudioDeviceModuleImpl::StartLoopbackRecording() {
  CHECK_INITIALIZED();
  return audio_device_->StartLoopbackRecording() == -1 ? kStartLoopbackFailed : 0;
}

int32_t AudioDeviceModuleImpl::StopLoopbackRecording() {
  CHECK_INITIALIZED();
  return audio_device_->StopLoopbackRecording() == -1 ? kStopLoopbackFailed : 0;
}

// A device failure of -1 becomes a code for this step, as in the other start and stop calls. An
// uninitialized module returns the plain -1 from CHECK_INITIALIZED.
int32_t AudioDeviceModuleImpl::StartPlayout() {
  CHECK_INITIALIZED();
  return audio_device_->StartPlayout() == -1 ? kStartPlayoutFailed : 0;
}

int32_t AudioDeviceModuleImpl::StopPlayout() {
  CHECK_INITIALIZED();
  return audio_device_->StopPlayout() == -1 ? kStopPlayoutFailed : 0;
}

bool AudioDeviceModuleImpl::Playing() const {
  CHECK_INITIALIZED_BOOL();
  return audio_device_->Playing();
}

int32_t AudioDeviceModuleImpl::StartRecording() {
  CHECK_INITIALIZED();
  return audio_device_->StartRecording() == -1 ? kStartRecordingFailed : 0;
}

int32_t AudioDeviceModuleImpl::StopRecording() {
  CHECK_INITIALIZED();
  return audio_device_->StopRecording() == -1 ? kStopRecordingFailed : 0;
}

bool AudioDeviceModuleImpl::Recording() const {
  CHECK_INITIALIZED_BOOL();
  return audio_device_->Recording();
}

int32_t AudioDeviceModuleImpl::SetAGC(bool enable) {
  CHECK_INITIALIZED();
  return audio_device_->SetAGC(enable);
}

// False covers both a gain control that is off and a module that is not initialized.
bool AudioDeviceModuleImpl::AGC() const {
  CHECK_INITIALIZED_BOOL();
  return audio_device_->AGC();
}

int32_t AudioDeviceModuleImpl::SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) {
  CHECK_INITIALIZED();
  return audio_device_->SetWaveOutVolume(volumeLeft, volumeRight);
}

int32_t AudioDeviceModuleImpl::WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const {
  CHECK_INITIALIZED();
  uint16_t left = 0;
  uint16_t right = 0;
  if (audio_device_->WaveOutVolume(left, right) == -1) return -1;
  // Both pointers are required. If either is null, neither volume is written, so the caller never
  // gets half an answer.
  if (volumeLeft == nullptr || volumeRight == nullptr) return -1;
  *volumeLeft = left;
  *volumeRight = right;
  Trace::Add(kTraceInfo, kTraceAudioDevice, id_,
             "outputs: volumeLeft=%u, volumeRight=%u", left, right);
  return 0;
}

int32_t AudioDeviceModuleImpl::SpeakerIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  // SIDE_QUERY traces every call, not just changes, and logs an unavailable speaker as an error.
  // The call itself still returns 0 then, so the caller must read *available and not rely on the
  // return value.
  SIDE_QUERY(SpeakerIsAvailable, available, "SpeakerIsAvailable(), output: available=%d");
}

int32_t AudioDeviceModuleImpl::InitSpeaker() {
  CHECK_INITIALIZED();
  return audio_device_->InitSpeaker();
}

bool AudioDeviceModuleImpl::SpeakerIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return TracedAnswer(audio_device_->SpeakerIsInitialized());
}

int32_t AudioDeviceModuleImpl::MicrophoneIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  SIDE_QUERY(MicrophoneIsAvailable, available, "MicrophoneIsAvailable(), output: available=%d");
}

int32_t AudioDeviceModuleImpl::InitMicrophone() {
  CHECK_INITIALIZED();
  return audio_device_->InitMicrophone();
}

bool AudioDeviceModuleImpl::MicrophoneIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return TracedAnswer(audio_device_->MicrophoneIsInitialized());
}

// Passes the answer through unchanged and traces it on every call, without the filter that QUERY
// applies.
bool AudioDeviceModuleImpl::TracedAnswer(bool answer) const {
  Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: %d", answer);
  return answer;
}

int32_t AudioDeviceModuleImpl::SpeakerVolumeIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  QUERY(SpeakerVolumeIsAvailable, bool, available,
        "SpeakerVolumeIsAvailable(), output: available=%d");
}

// Works before Init() as long as there is a device. The volume is not checked against
// MinSpeakerVolume() and MaxSpeakerVolume() here; the device gets it as given.
int32_t AudioDeviceModuleImpl::SetSpeakerVolume(uint32_t volume) {
  if (audio_device_ == nullptr) return -1;
  return audio_device_->SetSpeakerVolume(volume);
}

// Like the setter, this needs only a device and not Init(), unlike the limits below.
int32_t AudioDeviceModuleImpl::SpeakerVolume(uint32_t* volume) const {
  if (audio_device_ == nullptr) return -1;
  QUERY(SpeakerVolume, uint32_t, volume, "output: volume=%u");
}

int32_t AudioDeviceModuleImpl::MaxSpeakerVolume(uint32_t* maxVolume) const {
  CHECK_INITIALIZED();
  // The output text is the same as for the microphone's maximum, but the two queries have
  // different names and so are remembered separately by QueryAnswerChanged().
  QUERY(MaxSpeakerVolume, uint32_t, maxVolume, "output: maxVolume=%u");
}

int32_t AudioDeviceModuleImpl::MinSpeakerVolume(uint32_t* minVolume) const {
  CHECK_INITIALIZED();
  QUERY(MinSpeakerVolume, uint32_t, minVolume, "output: minVolume=%u");
}

int32_t AudioDeviceModuleImpl::SpeakerVolumeStepSize(uint16_t* stepSize) const {
  CHECK_INITIALIZED();
  // TracedQuery() logs a failure as an error and the value on every success. The microphone's step
  // size goes through QUERY instead, which traces no failure and only changed values.
  return TracedQuery(audio_device_, &AudioDeviceGeneric::SpeakerVolumeStepSize, stepSize, id_,
                     "failed to retrieve the speaker-volume step size", "output: stepSize=%u");
}

int32_t AudioDeviceModuleImpl::MicrophoneVolumeIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  QUERY(MicrophoneVolumeIsAvailable, bool, available,
        "MicrophoneVolumeIsAvailable(), output: available=%d");
}

int32_t AudioDeviceModuleImpl::SetMicrophoneVolume(uint32_t volume) {
  if (audio_device_ == nullptr) return -1;
  return audio_device_->SetMicrophoneVolume(volume);
}

// Reads into a local like QUERY does, but writes no trace, neither for the value nor for a
// failure.
int32_t AudioDeviceModuleImpl::MicrophoneVolume(uint32_t* volume) const {
  if (audio_device_ == nullptr) return -1;
  uint32_t level = 0;
  if (audio_device_->MicrophoneVolume(level) == -1) return -1;
  if (volume == nullptr) return -1;
  *volume = level;
  return 0;
}

int32_t AudioDeviceModuleImpl::MaxMicrophoneVolume(uint32_t* maxVolume) const {
  CHECK_INITIALIZED();
  QUERY(MaxMicrophoneVolume, uint32_t, maxVolume, "output: maxVolume=%u");
}

int32_t AudioDeviceModuleImpl::MinMicrophoneVolume(uint32_t* minVolume) const {
  CHECK_INITIALIZED();
  QUERY(MinMicrophoneVolume, uint32_t, minVolume, "output: minVolume=%u");
}

int32_t AudioDeviceModuleImpl::MicrophoneVolumeStepSize(uint16_t* stepSize) const {
  CHECK_INITIALIZED();
  QUERY(MicrophoneVolumeStepSize, uint16_t, stepSize, "output: stepSize=%u");
}

int32_t AudioDeviceModuleImpl::SpeakerMuteIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  QUERY(SpeakerMuteIsAvailable, bool, available, "SpeakerMuteIsAvailable(), output: available=%d");
}

int32_t AudioDeviceModuleImpl::SetSpeakerMute(bool enable) {
  CHECK_INITIALIZED();
  return audio_device_->SetSpeakerMute(enable);
}

int32_t AudioDeviceModuleImpl::SpeakerMute(bool* enabled) const {
  CHECK_INITIALIZED();
  // The bool is traced through the cast to unsigned in QUERY, so %u prints 0 or 1.
  QUERY(SpeakerMute, bool, enabled, "output: enabled=%u");
}

int32_t AudioDeviceModuleImpl::MicrophoneMuteIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  QUERY(MicrophoneMuteIsAvailable, bool, available,
        "MicrophoneMuteIsAvailable(), output: available=%d");
}

int32_t AudioDeviceModuleImpl::SetMicrophoneMute(bool enable) {
  CHECK_INITIALIZED();
  return audio_device_->SetMicrophoneMute(enable);
}

int32_t AudioDeviceModuleImpl::MicrophoneMute(bool* enabled) const {
  CHECK_INITIALIZED();
  QUERY(MicrophoneMute, bool, enabled, "output: enabled=%u");
}

int32_t AudioDeviceModuleImpl::MicrophoneBoostIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  QUERY(MicrophoneBoostIsAvailable, bool, available,
        "MicrophoneBoostIsAvailable(), output: available=%d");
}

int32_t AudioDeviceModuleImpl::SetMicrophoneBoost(bool enable) {
  CHECK_INITIALIZED();
  return audio_device_->SetMicrophoneBoost(enable);
}

int32_t AudioDeviceModuleImpl::MicrophoneBoost(bool* enabled) const {
  CHECK_INITIALIZED();
  QUERY(MicrophoneBoost, bool, enabled, "output: enabled=%u");
}

int32_t AudioDeviceModuleImpl::StereoPlayoutIsAvailable(bool* available) const {
  CHECK_INITIALIZED();
  QUERY(StereoPlayoutIsAvailable, bool, available,
        "StereoPlayoutIsAvailable(), output: available=%d");
}

// Has to be called before InitPlayout(), as it is refused while the playing side is initialized. A
// return of 0 does not prove that stereo is on: an unsupported platform also gives 0, so
// StereoPlayout() is the way to find out.
int32_t AudioDeviceModuleImpl::SetStereoPlayout(bool enable) {
  CHECK_INITIALIZED();
  if (audio_device_->PlayoutIsInitialized()) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_,
               "unable to set stereo mode while playing side is initialized");
    return -1;
  }
  const int32_t res = audio_device_->SetStereoPlayout(enable);
  // -2 is the device's answer for "not supported". It is reported as success, and the buffer's
  // channel count stays as it was because the device did not change either.
  if (res == -2) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "stereo playout not supported on this platform");
    return 0;
  }
  if (res == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "failed to enable stereo playout");
    return -1;
  }
  // Updated only after the device has accepted the mode, so that buffer and device agree on the
  // channel count: 2 for stereo, 1 for mono.
  audio_device_buffer_.SetPlayoutChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoPlayout(bool* enabled) const {
  CHECK_INITIALIZED();
  QUERY(StereoPlayout, bool, enabled, "output: enabled=%u");
}

int32_t AudioDeviceModuleImpl::StereoRecordingIsAvailable(bool* available) const {
  CHECK_INITIALIZED();
  QUERY(StereoRecordingIsAvailable, bool, available,
        "StereoRecordingIsAvailable(), output: available=%d");
}

// Mirrors SetStereoPlayout() for the recording side: it must come before InitRecording(), -2 from
// the device turns into 0, and the buffer follows only when the device has accepted the mode.
int32_t AudioDeviceModuleImpl::SetStereoRecording(bool enable) {
  CHECK_INITIALIZED();
  if (audio_device_->RecordingIsInitialized()) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "recording in stereo is not supported");
    return -1;
  }
  const int32_t res = audio_device_->SetStereoRecording(enable);
  if (res == -2) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "stereo recording not supported on this platform");
    return 0;
  }
  if (res == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "failed to enable stereo recording");
    return -1;
  }
  audio_device_buffer_.SetRecordingChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoRecording(bool* enabled) const {
  CHECK_INITIALIZED();
  QUERY(StereoRecording, bool, enabled, "output: enabled=%u");
}

int32_t AudioDeviceModuleImpl::SetRecordingChannel(const ChannelType channel) {
  CHECK_INITIALIZED();
  bool stereo = false;
  // Only the success of this query matters; the value in stereo is not tested. The channel choice
  // itself is kept by the buffer, not by the device.
  if (audio_device_->StereoRecording(stereo) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "recording in stereo is not supported");
    return -1;
  }
  return audio_device_buffer_.SetRecordingChannel(channel);
}

int32_t AudioDeviceModuleImpl::RecordingChannel(ChannelType* channel) const {
  CHECK_INITIALIZED();
  ChannelType chType = kChannelBoth;
  // Asks the buffer, which is also where SetRecordingChannel() stores the choice.
  if (audio_device_buffer_.RecordingChannel(chType) == -1) return -1;
  if (channel == nullptr) return -1;
  *channel = chType;
  return 0;
}

// Sets how much playout audio the device buffers. Like the stereo mode, it can be changed only
// while playout is not initialized.
int32_t AudioDeviceModuleImpl::SetPlayoutBuffer(const BufferType type, uint16_t sizeMS) {
  CHECK_INITIALIZED();
  if (audio_device_->PlayoutIsInitialized()) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_,
               "unable to modify the playout buffer while playing side is initialized");
    return -1;
  }
  // Both limits are allowed: 10 and 250 pass, 9 and 251 are refused. The range applies to the
  // fixed type only; for other types sizeMS goes to the device unchecked.
  if (type == kFixedBufferSize && (sizeMS < 10 || sizeMS > 250)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "size parameter is out of range");
    return -1;
  }
  const int32_t res = audio_device_->SetPlayoutBuffer(type, sizeMS);
  if (res == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to set the playout buffer (error: %d)",
               LastError());
  }
  return res;
}

int32_t AudioDeviceModuleImpl::PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const {
  CHECK_INITIALIZED();
  BufferType bufType = kFixedBufferSize;
  uint16_t size = 0;
  if (audio_device_->PlayoutBuffer(bufType, size) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the buffer type and size");
    return -1;
  }
  // Type and size are written together or not at all, so both pointers are required.
  if (type == nullptr || sizeMS == nullptr) return -1;
  *type = bufType;
  *sizeMS = size;
  Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "output: type=%u, sizeMS=%u",
             static_cast<unsigned>(bufType), size);
  return 0;
}

int32_t AudioDeviceModuleImpl::PlayoutDelay(uint16_t* delayMS) const {
  CHECK_INITIALIZED();
  // The null infoText turns off the value trace, so only a failure to read the delay leaves a line
  // in the log.
  return TracedQuery(audio_device_, &AudioDeviceGeneric::PlayoutDelay, delayMS, id_,
                     "failed to retrieve the playout delay", nullptr);
}

int32_t AudioDeviceModuleImpl::RecordingDelay(uint16_t* delayMS) const {
  CHECK_INITIALIZED();
  return TracedQuery(audio_device_, &AudioDeviceGeneric::RecordingDelay, delayMS, id_,
                     "failed to retrieve the recording delay", nullptr);
}

// Needs no Init(). The pointer is passed to the device untested.
int32_t AudioDeviceModuleImpl::GetPlayoutAudioParameters(AudioParameters* params) const {
  return audio_device_ == nullptr ? -1 : audio_device_->GetPlayoutAudioParameters(params);
}

int32_t AudioDeviceModuleImpl::GetRecordAudioParameters(AudioParameters* params) const {
  return audio_device_ == nullptr ? -1 : audio_device_->GetRecordAudioParameters(params);
}

int32_t AudioDeviceModuleImpl::CPULoad(uint16_t* load) const {
  CHECK_INITIALIZED();
  return TracedQuery(audio_device_, &AudioDeviceGeneric::CPULoad, load, id_,
                     "failed to retrieve the CPU load", "output: load=%u");
}

// Turns a caller's path into the path to open, or into an empty string when it is refused. The
// file must lie in raw_file_directory_ or in a folder below it. With "/data/rec" as the directory,
// "/data/rec/x.pcm" is accepted, while "/data/rec/../x.pcm" resolves to the folder "/data" and is
// refused.
std::string AudioDeviceModuleImpl::ConfinedRawFilePath(const char* path) const {
  if (path == nullptr || raw_file_directory_.empty()) return std::string();
  // strnlen() reads at most kAdmMaxFileNameSize bytes, even if the text has no terminator. A
  // length equal to that size means no terminator was found, so the path is refused rather than
  // cut short.
  const size_t len = strnlen(path, kAdmMaxFileNameSize);
  if (len == 0 || len >= static_cast<size_t>(kAdmMaxFileNameSize)) return std::string();
  const std::string text(path, len);
  AbsolutePath split;
  // Refuses relative paths, whose meaning would depend on the current working directory.
  if (!SplitAbsolutePath(text, &split)) return std::string();
  // The text after the last separator is the file's name ("x/" and "x/."
  // name a folder).
  const size_t slash = text.find_last_of(kSystemPathStyle == PathStyle::kWindows ? "/\\" : "/");
  const std::string name = text.substr(slash + 1);
  // A last part of "." or ".." would name a folder, and it is not resolved later since only the
  // folder part goes through SystemRealPath(). It has to be refused here.
  if (name.empty() || name == "." || name == ".." || split.names.empty()) return std::string();
  // Leaves just the folder. The file itself may not exist yet, so it can't be part of the path
  // that gets resolved.
  split.names.pop_back();
  // Resolve the folder (symlinks, "..") and the allowed directory, then
  // compare: anything that lands outside the directory is refused.
  std::string resolved_dir;
  std::string base;
  if (!SystemRealPath(JoinAbsolutePath(split), &resolved_dir)) return std::string();
  // The allowed directory is resolved as well. If it were reached through a symlink, its plain
  // text would not match the resolved folder and valid files would be refused.
  if (!SystemRealPath(raw_file_directory_, &base)) return std::string();
  // Every absolute path lies below the root, so a root directory would make the comparison below
  // meaningless.
  if (IsRootPath(base)) return std::string();
  // Two tests are needed: a file directly in the directory has a folder equal to base, and a file
  // in a subfolder has a folder inside it.
  if (!IsSamePath(resolved_dir, base) && !IsPathInside(base, resolved_dir)) return std::string();
  // Built from the resolved folder and not from the caller's text, so the path handed on is the
  // one that was compared.
  const std::string resolved = resolved_dir + "/" + name;
  PathStatus st;
  // A failing status call does not refuse the path, which lets a recording create a new file. An
  // existing entry must be a regular file with a single link, because a second hard link could be
  // the same file under a name outside the directory.
  if (SystemPathStatus(resolved.c_str(), false, &st) == 0 &&
      (st.kind != PathKind::kRegular || st.links > 1)) {
    return std::string();  // a link or something other than a plain file
  }
  return resolved;
}

// The array size in the parameter is not enforced by the language; it is a plain pointer that may
// be null or point to a longer text. ConfinedRawFilePath() deals with both.
int32_t AudioDeviceModuleImpl::StartRawOutputFileRecording(
    const char pcmFileNameUTF8[kAdmMaxFileNameSize]) {
  CHECK_INITIALIZED();
  const std::string path = ConfinedRawFilePath(pcmFileNameUTF8);
  // An empty string is the only sign of refusal, whatever the reason was, so the trace can name
  // just the general rule.
  if (path.empty()) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_,
               "raw output file refused: not a file inside the data directory");
    return -1;
  }
  return audio_device_buffer_.StartOutputFileRecording(path.c_str());
}

int32_t AudioDeviceModuleImpl::StopRawOutputFileRecording() {
  CHECK_INITIALIZED();
  return audio_device_buffer_.StopOutputFileRecording();
}

// Applies the same path check as the output side, then hands the resolved path to the buffer's
// input recording.
int32_t AudioDeviceModuleImpl::StartRawInputFileRecording(
    const char pcmFileNameUTF8[kAdmMaxFileNameSize]) {
  CHECK_INITIALIZED();
  const std::string path = ConfinedRawFilePath(pcmFileNameUTF8);
  if (path.empty()) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_,
               "raw input file refused: not a file inside the data directory");
    return -1;
  }
  return audio_device_buffer_.StartInputFileRecording(path.c_str());
}

int32_t AudioDeviceModuleImpl::StopRawInputFileRecording() {
  CHECK_INITIALIZED();
  return audio_device_buffer_.StopInputFileRecording();
}

int32_t AudioDeviceModuleImpl::SetRecordingSampleRate(const uint32_t samplesPerSec) {
  CHECK_INITIALIZED();
  // Any non-zero device result counts as failure here and is reduced to -1, whereas the start and
  // stop calls look for -1 only.
  return audio_device_->SetRecordingSampleRate(samplesPerSec) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::RecordingSampleRate(uint32_t* samplesPerSec) const {
  CHECK_INITIALIZED();
  // The rate comes from the buffer, while the setter above talks to the device. The reading
  // therefore shows the rate the buffer holds, not necessarily the last one asked for.
  return TracedSampleRate(audio_device_buffer_.RecordingSampleRate(), samplesPerSec, id_);
}

int32_t AudioDeviceModuleImpl::SetPlayoutSampleRate(const uint32_t samplesPerSec) {
  CHECK_INITIALIZED();
  return audio_device_->SetPlayoutSampleRate(samplesPerSec) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::PlayoutSampleRate(uint32_t* samplesPerSec) const {
  CHECK_INITIALIZED();
  return TracedSampleRate(audio_device_buffer_.PlayoutSampleRate(), samplesPerSec, id_);
}

int32_t AudioDeviceModuleImpl::ResetAudioDevice() {
  CHECK_INITIALIZED();
  return audio_device_->ResetAudioDevice() == -1 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::NotifyLoudspeakerStatus(bool enable) {
  CHECK_INITIALIZED();
  return audio_device_->NotifyLoudspeakerStatus(enable) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::SetLoudspeakerStatus(bool enable) {
  CHECK_INITIALIZED();
  return audio_device_->SetLoudspeakerStatus(enable) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::GetLoudspeakerStatus(bool* enabled) const {
  CHECK_INITIALIZED();
  bool status = false;
  // Any non-zero result is a failure, and the caller's variable is then left untouched.
  if (audio_device_->GetLoudspeakerStatus(status) != 0) return -1;
  if (enabled == nullptr) return -1;
  *enabled = status;
  return 0;
}

// A command, not a query: the caller's route goes to the device as it is,
// so a device that names no route (the desktop devices answer 0 without
// one) leaves the route the caller holds instead of turning it into 0.
int32_t AudioDeviceModuleImpl::QueryLoudspeakerStatus(int* status) {
  CHECK_INITIALIZED();
  // Here the null test must come before the device call, because the device gets a reference to
  // the caller's own variable. The other queries use a local and can test afterwards.
  if (status == nullptr) return -1;
  return audio_device_->QueryLoudspeakerStatus(*status);
}

int32_t AudioDeviceModuleImpl::BackupAudioSessionCategory(const char* category) {
  CHECK_INITIALIZED();
  return audio_device_->BackupAudioSessionCategory(category) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::BackupAudioSessionMode(const char* mode) {
  CHECK_INITIALIZED();
  return audio_device_->BackupAudioSessionMode(mode) != 0 ? -1 : 0;
}

// Passes a command with its input and output buffers straight to the device. Neither pointers nor
// lengths are checked here, so they have to meet what the device expects for that command.
int32_t AudioDeviceModuleImpl::SoundDeviceControl(uint32_t command, const void* input,
                                                  uint32_t inputLength, void* output,
                                                  uint32_t* outputLength) {
  CHECK_INITIALIZED();
  return audio_device_->SoundDeviceControl(command, input, inputLength, output, outputLength);
}

// False also stands for a module that is not initialized, so ask after Init().
bool AudioDeviceModuleImpl::BuiltInAECIsAvailable() const {
  CHECK_INITIALIZED_BOOL();
  return audio_device_->BuiltInAECIsAvailable();
}

int32_t AudioDeviceModuleImpl::EnableBuiltInAEC(bool enable) {
  CHECK_INITIALIZED();
  return audio_device_->EnableBuiltInAEC(enable);
}

bool AudioDeviceModuleImpl::BuiltInAECIsEnabled() const {
  CHECK_INITIALIZED_BOOL();
  return audio_device_->BuiltInAECIsEnabled();
}

// Before Init() the mode is neither stored nor traced, yet the call returns 0. It has to be
// repeated once Init() has succeeded.
int32_t AudioDeviceModuleImpl::SetAudioMode(int mode) {
  if (!initialized_) return 0;
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, "SetAudioMode = %d", mode);
  return audio_device_->SetAudioMode(mode);
}

int32_t AudioDeviceModuleImpl::GetAudioMode() {
  // The 0 for an uninitialized module can't be told apart from a device that answers 0.
  if (!initialized_) return 0;
  return audio_device_->GetAudioMode();
}

// Both counters are kept by the buffer, so they can be read without Init() and without an active
// device.
uint32_t AudioDeviceModuleImpl::GetRecordCount() const { return audio_device_buffer_.GetRecordCount(); }
uint32_t AudioDeviceModuleImpl::GetPlayoutCount() const { return audio_device_buffer_.GetPlayoutCount(); }

}  // namespace KovraRTC
