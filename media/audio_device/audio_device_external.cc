/*
 * Runs a worker thread that moves 10 ms blocks between an attached AudioDeviceBuffer and two local
 * arrays, with no sound hardware behind it. Init() starts the worker and its timer, InitPlayout()
 * and InitRecording() arm a side, and StartPlayout() and StartRecording() then raise an atomic
 * flag and wait until the worker has taken it. From then on ThreadProcess() handles the blocks of
 * that side on each tick until the matching Stop call clears its flag. The control methods share
 * crit_sect_, which the worker does not take; it works from the flags instead. Terminate() ends
 * the worker before it stops the timer.
 */
#include "media/audio_device/audio_device_external.h"

#include <cstring>

#include "media/audio_device/audio_device_buffer.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/thread_wrapper.h"
#include "media/base/system/tick_util.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {
// Tied to the division by 100 in ThreadProcess(): a 10 ms period and a hundredth of a second of
// samples must stay the same length.
const unsigned long kTimerPeriodMs = 10;
const unsigned long kStartWaitMs = 10000;
// Caps one burst at 100 ms of audio; a longer stall is skipped, not replayed.
const int64_t kMaxCatchUpBlocks = 10;
}  // namespace

// Only sets up state; the thread and the timer are started by Init().
AudioDeviceExternal::AudioDeviceExternal(const int32_t id, EventWrapper* timer_event)
    : audio_buffer_(nullptr),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      time_event_(timer_event != nullptr ? timer_event : EventWrapper::Create()),
      rec_start_event_(EventWrapper::Create()),
      play_start_event_(EventWrapper::Create()),
      thread_(nullptr),
      thread_id_(0),
      id_(id),
      rec_index_(0),
      play_index_(0),
      input_specified_(true),
      output_specified_(true),
      rec_sample_rate_(kDefaultSampleRate),
      play_sample_rate_(kDefaultSampleRate),
      start_play_(false),
      start_rec_(false),
      timer_start_ms_(0),
      ticks_done_(0) {
  // Nothing in this class writes rec_buffer_ after this, so each recorded block it hands over is
  // zeros.
  memset(rec_buffer_, 0, sizeof(rec_buffer_));
  memset(play_buffer_, 0, sizeof(play_buffer_));
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", __FUNCTION__);
}

AudioDeviceExternal::~AudioDeviceExternal() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", __FUNCTION__);
  // Runs while the lock and the events still exist, since members are destroyed after this body.
  // In a destructor the call binds to this class's own Terminate().
  Terminate();
}

// An absent setting arrives as the 0 passed here and takes the default without a warning. That
// test also stops negative values before the casts to unsigned. For example, 50 is traced and
// replaced by 48000, while 192000 passes: 1920 mono 16-bit samples, exactly the 3840 bytes of the
// block arrays.
uint32_t AudioDeviceExternal::ConfiguredSampleRate(int32_t id) {
  const int rate = kovra::profile::GetAudioEngineIntValue("audioSampleRate", 0);
  if (rate < 1) return kDefaultSampleRate;
  // A web page can set the profile: a rate below 100 Hz makes an empty
  // block, one above 192 kHz a block larger than the buffer takes.
  if (static_cast<uint32_t>(rate) < kMinSampleRate || static_cast<uint32_t>(rate) > kMaxSampleRate) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id,
               "audioSampleRate %d is outside %u..%u Hz, using %u Hz", rate, kMinSampleRate,
               kMaxSampleRate, kDefaultSampleRate);
    return kDefaultSampleRate;
  }
  return static_cast<uint32_t>(rate);
}

// Attach before Init(), which is where the buffer is given its sample rates and channel counts.
// The pointer is not owned and has to outlive the worker's use of it.
void AudioDeviceExternal::AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) {
  CriticalSectionScoped lock(crit_sect_.get());
  audio_buffer_ = audioBuffer;
}

int32_t AudioDeviceExternal::ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const {
  audioLayer = AudioDeviceModule::kDummyAudio;
  return 0;
}

// Repeating the call on an initialized device does nothing and returns 0. initialized_ is set
// last, and Terminate() returns early without it, so each failure path here has to undo the thread
// itself.
int32_t AudioDeviceExternal::Init() {
  CriticalSectionScoped lock(crit_sect_.get());
  if (initialized_ || thread_ != nullptr) return 0;
  ClearReports();
  // Both values are set before the thread exists, so its first tick already counts from this
  // start.
  timer_start_ms_ = TickTime::MillisecondTimestamp();
  ticks_done_ = 0;

  thread_ = ThreadWrapper::CreateThread(ThreadFunc, this, kRealtimePriority,
                                        "external_audio_module_thread");
  if (thread_ == nullptr) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "failed to create the external audio thread");
    return -1;
  }
  unsigned int threadID = 0;
  if (!thread_->Start(threadID)) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "failed to start the audio thread");
    delete thread_;
    thread_ = nullptr;
    return -1;
  }
  thread_id_ = threadID;
  if (!time_event_->StartTimer(true, kTimerPeriodMs)) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "failed to start the timer event");
    // The worker may be sitting in its timer wait, so it is marked as ending first and then woken
    // by hand; in the other order it could wake and go back to waiting.
    thread_->SetNotAlive();
    time_event_->Set();
    if (thread_->Stop()) {
      delete thread_;
    } else {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "unable to stop the activated thread");
    }
    thread_ = nullptr;
    return -1;
  }

  // One read serves both directions, so playout and recording run at the same rate.
  rec_sample_rate_ = play_sample_rate_ = ConfiguredSampleRate(id_);
  if (audio_buffer_ != nullptr) {
    audio_buffer_->SetRecordingSampleRate(rec_sample_rate_);
    audio_buffer_->SetPlayoutSampleRate(play_sample_rate_);
    audio_buffer_->SetRecordingChannels(1);
    audio_buffer_->SetPlayoutChannels(1);
  }
  initialized_ = true;
  return 0;
}

// Takes thread_ out under the lock but stops the thread without holding it, so other control calls
// are not held up meanwhile. If the stop fails, the pointer is put back and initialized_ stays
// true, which lets a later call try again.
int32_t AudioDeviceExternal::Terminate() {
  if (!initialized_) return 0;
  crit_sect_->Enter();
  ThreadWrapper* thread = thread_;
  thread_ = nullptr;
  crit_sect_->Leave();
  if (thread != nullptr) {
    thread->SetNotAlive();
    time_event_->Set();
    if (thread->Stop()) {
      delete thread;
    } else {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "failed to close down the audio thread");
      CriticalSectionScoped lock(crit_sect_.get());
      thread_ = thread;
      return -1;
    }
  }
  CriticalSectionScoped lock(crit_sect_.get());
  // Comes after the worker has ended, because its error branch restarts this timer.
  time_event_->StopTimer();
  initialized_ = false;
  play_is_initialized_ = rec_is_initialized_ = false;
  playing_ = recording_ = false;
  return 0;
}

int16_t AudioDeviceExternal::PlayoutDevices() { return static_cast<int16_t>(play_index_); }
int16_t AudioDeviceExternal::RecordingDevices() { return static_cast<int16_t>(rec_index_); }

namespace {
// Array parameters are really pointers, so the sizes come from the constants, and the caller must
// supply that much room. At most 127 characters are copied into the zeroed array, which keeps a
// terminator. A null guid is allowed, a null name is not.
int32_t WriteFixedName(const char* text, char name[kAdmMaxDeviceNameSize],
                       char guid[kAdmMaxGuidSize]) {
  if (name == nullptr) return -1;
  memset(name, 0, kAdmMaxDeviceNameSize);
  strncpy(name, text, kAdmMaxDeviceNameSize - 1);
  if (guid != nullptr) memset(guid, 0, kAdmMaxGuidSize);
  return 0;
}
}  // namespace

int32_t AudioDeviceExternal::PlayoutDeviceName(uint16_t, char name[kAdmMaxDeviceNameSize],
                                               char guid[kAdmMaxGuidSize]) {
  return WriteFixedName("External Audio Output Device", name, guid);
}

int32_t AudioDeviceExternal::RecordingDeviceName(uint16_t, char name[kAdmMaxDeviceNameSize],
                                                 char guid[kAdmMaxGuidSize]) {
  return WriteFixedName("External Audio Input Device", name, guid);
}

// Zero-fills the full 128 bytes, so the caller's array must be at least that long.
int32_t AudioDeviceExternal::CurrentPlayoutDevice(char* device) {
  if (device == nullptr) return -1;
  memset(device, 0, kAdmMaxDeviceNameSize);
  return 0;
}

int32_t AudioDeviceExternal::CurrentRecordingDevice(char* device) {
  if (device == nullptr) return -1;
  memset(device, 0, kAdmMaxDeviceNameSize);
  return 0;
}

// Refused between InitPlayout() and StopPlayout(). The index is merely stored; no device is opened
// for it.
int32_t AudioDeviceExternal::SetPlayoutDevice(uint16_t index) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (play_is_initialized_) return -1;
  play_index_ = index;
  output_specified_ = true;
  return 0;
}

// The typed zero picks the index overload; a bare 0 would be ambiguous between an integer and a
// null pointer.
int32_t AudioDeviceExternal::SetPlayoutDevice(const char*) { return SetPlayoutDevice(uint16_t{0}); }

int32_t AudioDeviceExternal::SetRecordingDevice(uint16_t index) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (rec_is_initialized_) return -1;
  rec_index_ = index;
  input_specified_ = true;
  return 0;
}

int32_t AudioDeviceExternal::SetRecordingDevice(const char*) {
  return SetRecordingDevice(uint16_t{0});
}

int32_t AudioDeviceExternal::PlayoutIsAvailable(bool& available) { available = true; return 0; }
int32_t AudioDeviceExternal::RecordingIsAvailable(bool& available) { available = true; return 0; }
int32_t AudioDeviceExternal::SpeakerIsAvailable(bool& available) { available = true; return 0; }
int32_t AudioDeviceExternal::MicrophoneIsAvailable(bool& available) { available = true; return 0; }
int32_t AudioDeviceExternal::InitSpeaker() { return 0; }
int32_t AudioDeviceExternal::InitMicrophone() { return 0; }
bool AudioDeviceExternal::SpeakerIsInitialized() const { return true; }
bool AudioDeviceExternal::MicrophoneIsInitialized() const { return true; }

// Both volumes are constants on a 0..255 scale. Setting the speaker volume reports success and
// changes nothing, while setting the microphone volume fails.
int32_t AudioDeviceExternal::SpeakerVolumeIsAvailable(bool& available) { available = false; return 0; }
int32_t AudioDeviceExternal::SetSpeakerVolume(uint32_t) { return 0; }
int32_t AudioDeviceExternal::SpeakerVolume(uint32_t& volume) const { volume = 255; return 0; }
int32_t AudioDeviceExternal::MaxSpeakerVolume(uint32_t& v) const { v = 255; return 0; }
int32_t AudioDeviceExternal::MinSpeakerVolume(uint32_t& v) const { v = 0; return 0; }
int32_t AudioDeviceExternal::SpeakerVolumeStepSize(uint16_t& s) const { s = 1; return 0; }
int32_t AudioDeviceExternal::MicrophoneVolumeIsAvailable(bool& available) { available = false; return 0; }
int32_t AudioDeviceExternal::SetMicrophoneVolume(uint32_t) { return -1; }
int32_t AudioDeviceExternal::MicrophoneVolume(uint32_t& volume) const { volume = 255; return 0; }
int32_t AudioDeviceExternal::MaxMicrophoneVolume(uint32_t& v) const { v = 255; return 0; }
int32_t AudioDeviceExternal::MinMicrophoneVolume(uint32_t& v) const { v = 0; return 0; }
int32_t AudioDeviceExternal::MicrophoneVolumeStepSize(uint16_t& s) const { s = 1; return 0; }

// The optional features below read as unavailable and off, and their setters fail even when asked
// to switch off. The stereo answers match the single channel that Init() gives the buffer.
int32_t AudioDeviceExternal::SpeakerMuteIsAvailable(bool& a) { a = false; return 0; }
int32_t AudioDeviceExternal::SetSpeakerMute(bool) { return -1; }
int32_t AudioDeviceExternal::SpeakerMute(bool& e) const { e = false; return 0; }
int32_t AudioDeviceExternal::MicrophoneMuteIsAvailable(bool& a) { a = false; return 0; }
int32_t AudioDeviceExternal::SetMicrophoneMute(bool) { return -1; }
int32_t AudioDeviceExternal::MicrophoneMute(bool& e) const { e = false; return 0; }
int32_t AudioDeviceExternal::MicrophoneBoostIsAvailable(bool& a) { a = false; return 0; }
int32_t AudioDeviceExternal::SetMicrophoneBoost(bool) { return -1; }
int32_t AudioDeviceExternal::MicrophoneBoost(bool& e) const { e = false; return 0; }
int32_t AudioDeviceExternal::StereoPlayoutIsAvailable(bool& a) { a = false; return 0; }
int32_t AudioDeviceExternal::SetStereoPlayout(bool) { return -1; }
int32_t AudioDeviceExternal::StereoPlayout(bool& e) const { e = false; return 0; }
int32_t AudioDeviceExternal::StereoRecordingIsAvailable(bool& a) { a = false; return 0; }
int32_t AudioDeviceExternal::SetStereoRecording(bool) { return -1; }
int32_t AudioDeviceExternal::StereoRecording(bool& e) const { e = false; return 0; }
int32_t AudioDeviceExternal::SetAGC(bool) { return -1; }
bool AudioDeviceExternal::AGC() const { return false; }

// Arms the side without starting it. output_specified_ is true from construction, so choosing a
// device first is optional.
int32_t AudioDeviceExternal::InitPlayout() {
  CriticalSectionScoped lock(crit_sect_.get());
  if (playing_ || !output_specified_) return -1;
  play_is_initialized_ = true;
  return 0;
}

int32_t AudioDeviceExternal::InitRecording() {
  CriticalSectionScoped lock(crit_sect_.get());
  if (recording_ || !input_specified_) return -1;
  rec_is_initialized_ = true;
  return 0;
}

// Needs a running worker and blocks the caller until the next tick, or for 10 seconds at most. The
// lock is not held during the wait, so StopPlayout() can still get in.
int32_t AudioDeviceExternal::StartPlayout() {
  if (!play_is_initialized_) return -1;
  if (playing_) return 0;
  start_play_ = true;
  if (play_start_event_->Wait(kStartWaitMs) != kEventSignaled) {
    // The request is withdrawn before the stop; left standing, it would let a late tick set
    // playing_ again. StopPlayout() also disarms the side, so a retry has to begin with
    // InitPlayout().
    start_play_ = false;
    StopPlayout();
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to activate playout");
    return -1;
  }
  if (playing_) return 0;
  Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to activate playing");
  return -1;
}

// Same handshake as StartPlayout(), with its own flag and event, so the two sides can start
// independently.
int32_t AudioDeviceExternal::StartRecording() {
  if (!rec_is_initialized_) return -1;
  if (recording_) return 0;
  start_rec_ = true;
  if (rec_start_event_->Wait(kStartWaitMs) != kEventSignaled) {
    start_rec_ = false;
    StopRecording();
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to activate recording");
    return -1;
  }
  if (recording_) return 0;
  Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to activate recording");
  return -1;
}

// Also disarms the side, so InitPlayout() is needed before the next start. The worker tests
// playing_ for each block and therefore stops even partway through a catch-up run.
int32_t AudioDeviceExternal::StopPlayout() {
  CriticalSectionScoped lock(crit_sect_.get());
  if (play_is_initialized_) {
    play_is_initialized_ = false;
    playing_ = false;
  }
  return 0;
}

int32_t AudioDeviceExternal::StopRecording() {
  CriticalSectionScoped lock(crit_sect_.get());
  if (rec_is_initialized_) {
    rec_is_initialized_ = false;
    recording_ = false;
  }
  return 0;
}

int32_t AudioDeviceExternal::PlayoutDelay(uint16_t& delayMS) const {
  CriticalSectionScoped lock(crit_sect_.get());
  delayMS = 0;
  return 0;
}

int32_t AudioDeviceExternal::RecordingDelay(uint16_t& delayMS) const {
  CriticalSectionScoped lock(crit_sect_.get());
  delayMS = 0;
  return 0;
}

int32_t AudioDeviceExternal::SetPlayoutBuffer(const AudioDeviceModule::BufferType, uint16_t) {
  return 0;
}
// Returns success without writing the arguments, so callers should preset them.
int32_t AudioDeviceExternal::PlayoutBuffer(AudioDeviceModule::BufferType&, uint16_t&) const {
  return 0;
}
int32_t AudioDeviceExternal::CPULoad(uint16_t& load) const { load = 0; return 0; }
int32_t AudioDeviceExternal::GetPlayoutAudioParameters(AudioParameters*) const { return 0; }
int32_t AudioDeviceExternal::GetRecordAudioParameters(AudioParameters*) const { return 0; }
int32_t AudioDeviceExternal::QueryLoudspeakerStatus(int&) { return -1; }

// obj is the this pointer that Init() passed to CreateThread().
bool AudioDeviceExternal::ThreadFunc(void* obj) {
  return static_cast<AudioDeviceExternal*>(obj)->ThreadProcess();
}

bool AudioDeviceExternal::ThreadProcess() {
  // The one-second limit keeps the worker from waiting forever when no tick comes. A timeout
  // handles no blocks and no start requests.
  switch (time_event_->Wait(1000)) {
    case kEventSignaled:
      break;
    case kEventError:
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
                 "EventWrapper::Wait() failed => restarting timer");
      time_event_->StopTimer();
      time_event_->StartTimer(true, kTimerPeriodMs);
      // The two counters restart together. An old ticks_done_ measured against a new start time
      // would run ahead of due and hold back catching up until due passed it.
      timer_start_ms_ = TickTime::MillisecondTimestamp();
      ticks_done_ = 0;
      return true;
    case kEventTimeout:
      return true;
  }

  // exchange() takes each request once. playing_ is set before the event so that the woken
  // StartPlayout() finds it true. This runs ahead of the buffer check, so starting works with no
  // buffer attached.
  if (start_play_.exchange(false)) {
    playing_ = true;
    play_start_event_->Set();
  }
  if (start_rec_.exchange(false)) {
    recording_ = true;
    rec_start_event_->Set();
  }
  if (audio_buffer_ == nullptr) return true;

  // The auto-reset timer event folds two ticks into one when this thread
  // wakes late; the blocks due since the timer started are caught up (a few
  // at most) so the clock keeps 100 blocks a second.
  const int64_t now = TickTime::MillisecondTimestamp();
  // With 52 ms elapsed and 3 ticks done, due is 6 and 3 blocks run. With 250 ms elapsed and 5
  // done, due is 26 and 21 are missing: ticks_done_ jumps to 16, 10 blocks run, and 11 are given
  // up for good.
  const int64_t due = (now - timer_start_ms_) / static_cast<int64_t>(kTimerPeriodMs) + 1;
  int64_t blocks = due - ticks_done_;
  // A tick that comes early still yields one block; ticks_done_ then leads due, and later ticks
  // absorb the difference.
  if (blocks < 1) blocks = 1;
  if (blocks > kMaxCatchUpBlocks) {
    ticks_done_ = due - kMaxCatchUpBlocks;
    blocks = kMaxCatchUpBlocks;
  }
  ticks_done_ += blocks;
  for (int64_t i = 0; i < blocks; ++i) {
    if (playing_) {
      // The first call of each pair names the sample count, 480 at 48000 Hz, and the second works
      // on that block. GetPlayoutData() is told no size, so play_buffer_ relies on the rate limit
      // and the single channel; raising either means enlarging the arrays.
      audio_buffer_->RequestPlayoutData(play_sample_rate_ / 100);
      audio_buffer_->GetPlayoutData(play_buffer_);
    }
    if (recording_) {
      audio_buffer_->SetRecordedBuffer(rec_buffer_, rec_sample_rate_ / 100);
      audio_buffer_->DeliverRecordedData();
    }
  }
  return true;
}

}  // namespace KovraRTC
