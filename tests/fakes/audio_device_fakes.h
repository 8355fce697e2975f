// Test doubles at the audio device module's seams: a transport and an
// observer that record what reaches them, a device whose answers a test
// scripts, and a 10 ms timer event the test sets by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio_device/audio_device_defines.h"
#include "media/audio_device/audio_device_dummy.h"
#include "media/base/system/event_wrapper.h"

namespace kovra_test {

struct RecordedBlock {
  std::vector<int16_t> samples;
  uint32_t samples_per_channel;
  uint8_t bytes_per_sample;
  uint8_t channels;
  uint32_t rate;
  uint32_t delay_ms;
  uint32_t mic_level;
  bool key_pressed;
};

class RecordingTransport : public KovraRTC::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* audioSamples, uint32_t nSamples,
                                  uint8_t nBytesPerSample, uint8_t nChannels,
                                  uint32_t samplesPerSec, uint32_t totalDelayMS, int32_t,
                                  uint32_t currentMicLevel, bool keyPressed,
                                  uint32_t& newMicLevel) override {
    std::lock_guard<std::mutex> lock(mutex);
    RecordedBlock b;
    const int16_t* s = static_cast<const int16_t*>(audioSamples);
    // The samples are copied because the caller's buffer need not outlive the call. The product is
    // a byte count and halving it gives 16-bit values, so nBytesPerSample has to cover all
    // channels: 480 samples of 4 bytes in stereo give 960 values.
    b.samples.assign(s, s + nSamples * nBytesPerSample / 2);
    b.samples_per_channel = nSamples;
    b.bytes_per_sample = nBytesPerSample;
    b.channels = nChannels;
    b.rate = samplesPerSec;
    b.delay_ms = totalDelayMS;
    b.mic_level = currentMicLevel;
    b.key_pressed = keyPressed;
    recorded.push_back(std::move(b));
    newMicLevel = next_mic_level;
    // Both Wait methods sleep on this one condition variable with different conditions. Waking
    // just one thread could pick the one whose condition still doesn't hold.
    cv.notify_all();
    return record_result;
  }
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                           uint32_t samplesPerSec, void* audioSamples,
                           uint32_t& nSamplesOut) override {
    std::lock_guard<std::mutex> lock(mutex);
    int16_t* out = static_cast<int16_t*>(audioSamples);
    // Here the channel count sets the length, so the caller's buffer must hold nSamples *
    // nChannels 16-bit values, for example 480 * 2 = 960.
    for (uint32_t i = 0; i < nSamples * nChannels; ++i) out[i] = play_value;
    (void)nBytesPerSample;
    play_requests.push_back({nSamples, nChannels, samplesPerSec});
    nSamplesOut = nSamples;
    cv.notify_all();
    return 0;
  }
  int32_t LoopbackDataIsAvailable(const void*, uint32_t, uint8_t, uint8_t, uint32_t) override {
    // The atomic counter needs no lock. Nothing is notified, so a test can't wait for loopback
    // blocks as it can for the other two kinds.
    ++loopback_blocks;
    return 0;
  }
  void OnAudioRoutingChange(int) override {}

  size_t RecordedCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return recorded.size();
  }
  size_t PlayCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return play_requests.size();
  }
  // Waits (bounded) until at least n blocks were recorded / requested.
  bool WaitForRecorded(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return recorded.size() >= n; });
  }
  bool WaitForPlayRequests(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return play_requests.size() >= n; });
  }

  struct PlayRequest {
    uint32_t samples;
    uint8_t channels;
    uint32_t rate;
  };
  // Public so that a test can read the two vectors directly while a worker is running. Don't hold
  // it when calling the Count or Wait methods: they lock it themselves, and it is not recursive.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<RecordedBlock> recorded;
  std::vector<PlayRequest> play_requests;
  std::atomic<int> loopback_blocks{0};
  std::atomic<uint32_t> next_mic_level{0};
  int32_t record_result = 0;
  std::atomic<int16_t> play_value{0};
};

// Plain vectors and a plain counter, so callbacks and the test's reads must not overlap in time.
class RecordingObserver : public KovraRTC::AudioDeviceObserver {
 public:
  void OnErrorIsReported(const EventCode error) override { errors.push_back(error); }
  void OnWarningIsReported(const EventCode warning) override { warnings.push_back(warning); }
  void OnDeviceChange() override { ++device_changes; }
  void OnDataSourceChange(KovraRTC::RoutingMode routing) override { routings.push_back(routing); }
  std::vector<int> errors;
  std::vector<int> warnings;
  std::vector<int> routings;
  int device_changes = 0;
};

// A device on which every operation of the do-nothing device holds, except
// what a test scripts: results, the relay flags and a count of calls.
class ScriptedDevice : public KovraRTC::AudioDeviceDummy {
 public:
  ScriptedDevice() : AudioDeviceDummy(0) {}
  // Init and Terminate have counters and results of their own, so bringing the module up or down
  // doesn't disturb calls or depend on result.
  int32_t Init() override { ++init_calls; return init_result; }
  int32_t Terminate() override { ++terminate_calls; return terminate_result; }
  int32_t InitPlayout() override { ++calls; return result; }
  int32_t InitRecording() override { ++calls; return result; }
  int32_t StartPlayout() override { ++calls; return result; }
  int32_t StopPlayout() override { ++calls; return result; }
  int32_t StartRecording() override { ++calls; return result; }
  int32_t StopRecording() override { ++calls; return result; }
  int32_t InitLoopbackRecording() override { ++calls; return result; }
  int32_t StartLoopbackRecording() override { ++calls; return result; }
  int32_t StopLoopbackRecording() override { ++calls; return result; }
  // The volume getters here leave calls alone, unlike the step size and delay queries further
  // down. Each writes its output even when result is set to a failure.
  int32_t SpeakerVolume(uint32_t& v) const override { v = speaker_volume; return result; }
  int32_t MaxSpeakerVolume(uint32_t& v) const override { v = 255; return result; }
  int32_t MaxMicrophoneVolume(uint32_t& v) const override { v = 255; return result; }
  int32_t SpeakerVolumeStepSize(uint16_t& s) const override { ++calls; s = 5; return result; }
  int32_t PlayoutDelay(uint16_t& d) const override { ++calls; d = 40; return result; }
  int32_t RecordingDelay(uint16_t& d) const override { ++calls; d = 30; return result; }
  int32_t CPULoad(uint16_t& l) const override { ++calls; l = 12; return result; }
  int32_t SetSpeakerVolume(uint32_t v) override { ++calls; last_volume = v; return result; }
  int32_t PlayoutIsAvailable(bool& a) override { ++calls; a = true; return result; }
  bool PlayoutIsInitialized() const override { return playout_initialized; }
  int32_t SetPlayoutBuffer(const KovraRTC::AudioDeviceModule::BufferType, uint16_t ms) override {
    ++calls;
    last_buffer_ms = ms;
    return result;
  }
  // Stereo has its own result, so a test can have a device refuse stereo while everything else
  // succeeds.
  int32_t SetStereoPlayout(bool) override { ++calls; return stereo_result; }
  int32_t SetStereoRecording(bool) override { ++calls; return stereo_result; }
  int32_t StereoRecording(bool& e) const override { e = true; return stereo_query_result; }
  int16_t PlayoutDevices() override { ++calls; return 3; }
  int32_t PlayoutDeviceName(uint16_t, char name[KovraRTC::kAdmMaxDeviceNameSize],
                            char[KovraRTC::kAdmMaxGuidSize]) override {
    // Any index gets this name, nine bytes with the terminator. The guid buffer is left as the
    // caller had it.
    strcpy(name, "scripted");
    return 0;
  }
  int32_t ResetAudioDevice() override { ++calls; return result; }
  // As a desktop device answers: success without a route, unless the test
  // scripts one.
  int32_t QueryLoudspeakerStatus(int& r) override {
    ++calls;
    // Route and return value are scripted separately. With query_route at -1 the caller's r keeps
    // its value whatever is returned, while 0 counts as a route and is written.
    if (query_route >= 0) r = query_route;
    return query_route_result;
  }
  bool PlayoutWarning() const override { return play_warning; }
  bool PlayoutError() const override { return play_error; }
  bool RecordingWarning() const override { return rec_warning; }
  bool RecordingError() const override { return rec_error; }
  void ClearPlayoutWarning() override { play_warning = false; }
  void ClearPlayoutError() override { play_error = false; }
  void ClearRecordingWarning() override { rec_warning = false; }
  void ClearRecordingError() override { rec_error = false; }
  bool DeviceChange() const override { return device_change; }
  void ClearDeviceChange() override { device_change = false; }
  // Reports a change once: asking clears the flag, and r is written only when the answer is true.
  // The warning, error and device change flags instead stay up until their Clear method is called.
  bool DataSourceChange(KovraRTC::RoutingMode& r) override {
    if (!routing_changed) return false;
    routing_changed = false;
    r = routing;
    return true;
  }

  int init_calls = 0;
  int terminate_calls = 0;
  int32_t init_result = 0;
  int32_t terminate_result = 0;
  // Mutable because const queries such as PlayoutDelay count themselves too.
  mutable int calls = 0;
  int32_t result = 0;
  uint32_t speaker_volume = 77;
  int32_t stereo_result = 0;
  int32_t stereo_query_result = 0;
  uint32_t last_volume = 0;
  uint16_t last_buffer_ms = 0;
  bool playout_initialized = false;
  bool play_warning = false, play_error = false, rec_warning = false, rec_error = false;
  bool device_change = false;
  bool routing_changed = false;
  int routing = 0;
  int32_t query_route_result = -1;  // the do-nothing device's answer
  int query_route = -1;             // negative: nothing written
};

// The 10 ms timer of the application-driven device, set by the test: Tick
// sets the event and returns once the worker has finished that tick (it is
// back waiting), so a test can count blocks exactly without sleeping.
class ManualTimerEvent : public KovraRTC::EventWrapper {
 public:
  bool Set() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The signal is remembered until a Wait takes it, so setting it before the worker waits loses
    // nothing. Setting it twice before that still releases only one Wait.
    set_ = true;
    cv_.notify_all();
    return true;
  }
  bool Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
    return true;
  }
  KovraRTC::EventTypeWrapper Wait(unsigned long max_time) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before blocking, and announced, because a Tick in progress is looking for exactly
    // this: the worker coming back for its next wait.
    ++waits_;
    cv_.notify_all();
    // A signal already set returns at once. On a time-out nothing is consumed, though the wait has
    // still been counted.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(max_time), [this] { return set_; })) {
      return KovraRTC::kEventTimeout;
    }
    set_ = false;
    ++consumed_;
    // Remembers which wait took the tick. A higher waits_ later means the worker has finished its
    // work and entered Wait again.
    last_consume_wait_ = waits_;
    return KovraRTC::kEventSignaled;
  }
  bool StartTimer(bool periodic, unsigned long time) override {
    // Holds the period of a periodic timer, -1 for a one-shot, and 0 as long as StartTimer has not
    // been called.
    started_periodic_ms = periodic ? static_cast<long>(time) : -1;
    return start_result;
  }
  bool StopTimer() override { return true; }

  // One tick, then waits (at most 5 s) until the worker waits again.
  bool Tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t before = consumed_;
    set_ = true;
    cv_.notify_all();
    // Both conditions are needed. Say the worker is in wait 1 and nothing has been consumed:
    // waits_ > last_consume_wait_ already holds as 1 > 0. The tick makes consumed_ 1 and
    // last_consume_wait_ 1, and only when the worker enters wait 2 is its work done. This relies
    // on a single waiting thread, as another one's entry would raise waits_ too early. False means
    // the worker didn't return within the limit.
    return cv_.wait_for(lock, std::chrono::seconds(5),
                        [&] { return consumed_ > before && waits_ > last_consume_wait_; });
  }

  std::atomic<long> started_periodic_ms{0};
  // Set to false to make StartTimer report failure; the requested period is recorded all the same.
  bool start_result = true;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
  uint64_t waits_ = 0;
  uint64_t consumed_ = 0;
  uint64_t last_consume_wait_ = 0;
};

}  // namespace kovra_test
