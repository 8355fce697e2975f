// The platform device on Linux: one input and one output device of the
// sound server (through the hal::AudioHal interface), converted between each
// device's own stream format and the engine's fixed format (32000 Hz,
// 16-bit, mono capture and stereo playout by default). Audio moves between
// the server's real-time I/O callbacks and two workers through lock-free
// rings; the capture worker hands 10 ms blocks to the AudioDeviceBuffer with
// the delays, the microphone level and a key-press flag, the render worker
// pulls 10 ms blocks from it. Device removal, stream format changes and
// speaker/headphone switching are watched and reported through the module.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio_device/audio_device_platform_base.h"
#include "media/audio_device/hal/audio_hal.h"
#include "media/audio_device/linux/audio_mixer_manager_linux.h"
#include "media/audio_device/linux/audio_semaphore.h"
#include "media/audio_device/linux/audio_stream_converter.h"
#include "media/audio_device/linux/pa_ring_buffer.h"
#include "media/audio_device/linux/stream_delay_filter.h"

namespace KovraRTC {

class CriticalSectionWrapper;
class ThreadWrapper;

class AudioDeviceLinux : public AudioDevicePlatformBase,
                         private hal::PropertyListener,
                         private hal::IoProc {
 public:
  static const uint32_t kMaxStreamChannels = 64;
  static const uint32_t kRenderRingSamples = 2048;
  static const uint32_t kCaptureRingSamples = 65536;
  static const uint32_t kRenderScratchSamples = 1920;
  static const uint32_t kBlocksQueued = 3;
  static const uint32_t kWorkerWaitMs = 40;
  static const uint32_t kRoutingChangeMinMs = 200;
  static const int kKeyCodes = 93;

  // Takes the server interface.
  AudioDeviceLinux(const int32_t id, hal::AudioHal* hal);
  ~AudioDeviceLinux() override;

  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const override;
  int32_t Init() override;
  int32_t Terminate() override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t CurrentPlayoutDeviceType(char* type) override;
  int32_t CurrentRecordingDeviceType(char* type) override;
  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  int32_t SpeakerIsAvailable(bool& available) override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t MicrophoneIsAvailable(bool& available) override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;
  int32_t SpeakerVolumeIsAvailable(bool& available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t& volume) const override;
  int32_t MaxSpeakerVolume(uint32_t& maxVolume) const override;
  int32_t MinSpeakerVolume(uint32_t& minVolume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const override;
  int32_t MicrophoneVolumeIsAvailable(bool& available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t& volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const override;
  int32_t MinMicrophoneVolume(uint32_t& minVolume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const override;
  int32_t SpeakerMuteIsAvailable(bool& available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool& enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool& available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool& enabled) const override;
  int32_t MicrophoneBoostIsAvailable(bool& available) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t MicrophoneBoost(bool& enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t PlayoutDelay(uint16_t& delayMS) const override;
  int32_t RecordingDelay(uint16_t& delayMS) const override;
  bool DataSourceChange(RoutingMode& routing) override;
  void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) override;

  // The count check and the store of the index selection only.
  int32_t SetPlayoutDeviceWoCheck(uint16_t index);
  int32_t SetRecordingDeviceWoCheck(uint16_t index);

  // Whether the server was reachable at the last Init; while it is not, the
  // device acts as the do-nothing device.
  bool ServerReachable() const { return !offline_; }
  // For tests: waits until the capture (or render) worker has ended.
  bool WaitForCaptureWorkerEnd(uint32_t ms);
  bool WaitForRenderWorkerEnd(uint32_t ms);

 private:
  // Asks the mixer a question about a side, opening that side for the
  // question when it is not open yet.
  template <typename Ask>
  int32_t AskWithSpeakerOpen(Ask ask, bool& available);
  template <typename Ask>
  int32_t AskWithMicrophoneOpen(Ask ask, bool& available);

  int32_t SelectDevice(bool playout, uint16_t index) override;
  int32_t SelectDeviceByText(bool playout, const char* text) override;
  uint16_t SelectedDevice(bool playout) const override;

  // hal::PropertyListener (server notification thread)
  void OnPropertyChanged(hal::DeviceId object, hal::Property property, hal::Scope scope) override;
  // hal::IoProc (server I/O thread)
  void OnIo(hal::DeviceId device, const hal::IoCycle& cycle) override;

  int32_t GetNumberDevices(hal::Scope scope, std::vector<hal::DeviceId>* devices);
  int32_t GetDeviceName(hal::Scope scope, uint16_t index, char* name, char* guid);
  int32_t InitDevice(uint16_t userDeviceIndex, hal::DeviceId& deviceId, bool isInput);
  int32_t DeviceTypeText(hal::Scope scope, uint16_t index, char* type);
  int32_t HandleDeviceChange();
  int32_t HandleStreamFormatChange(hal::DeviceId objectId, hal::Scope scope);
  int32_t HandleDataSourceChange(hal::DeviceId objectId, hal::Scope scope);
  static bool CheckFormat(const hal::StreamFormat& format, const char* side, int32_t id);
  // CheckFormat for the input side, whose I/O blocks must also fit the
  // capture ring.
  bool CheckInputFormat(const hal::StreamFormat& format) const;
  // Opens the side being initialised (playout: the speaker) and probes the
  // other, so that both device ids, and whether they are one device, are
  // known; a failure is said and then found by the device id check.
  void OpenSides(bool playout);
  // Sets a side's I/O buffer to bytes (rounded up to whole packets, held to
  // the device's range) and reads the side's latency.
  int32_t SetIoBuffer(hal::DeviceId device, hal::Scope scope, const hal::StreamFormat& format, uint32_t bytes,
                      uint32_t* deviceFrames, uint32_t* streamFrames);
  void SetRoutingFromDataSource(uint32_t source, bool limitRate);

  // Real-time path.
  void CaptureIo(const hal::IoCycle& cycle);
  void RenderIo(const hal::IoCycle& cycle);
  static int32_t InConverterProc(void* user, uint32_t* packets, const void** data);
  static int32_t OutConverterProc(void* user, uint32_t* packets, const void** data);
  static bool RunCapture(void* obj);
  static bool RunRender(void* obj);
  // Starts the side's worker (capture or render) under the device lock.
  bool StartWorker(bool capture);
  // Called holding the device lock: takes the side's worker, leaves the
  // lock and then waits for the worker to end, so that no wait happens
  // under the device lock; a worker that does not end is left and said.
  void LeaveAndStopWorker(bool capture);
  bool CaptureWorkerThread();
  bool RenderWorkerThread();
  bool KeyPressed();
  void WorkerEnded(bool capture);

  std::unique_ptr<hal::AudioHal> hal_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  ThreadWrapper* capture_worker_thread_;
  ThreadWrapper* render_worker_thread_;
  AudioMixerManagerLinux mixer_manager_;

  uint16_t input_device_index_;
  uint16_t output_device_index_;
  hal::DeviceId input_device_id_;
  hal::DeviceId output_device_id_;
  hal::IoProcId in_device_io_proc_id_;
  hal::IoProcId device_io_proc_id_;
  bool input_device_is_specified_;
  bool output_device_is_specified_;

  std::unique_ptr<int16_t[]> render_buffer_data_;
  std::unique_ptr<float[]> capture_buffer_data_;
  int16_t render_converted_[kRenderScratchSamples];
  std::vector<float> capture_scratch_;

  bool is_shut_down_;
  std::atomic<int32_t> render_device_is_alive_;
  std::atomic<int32_t> capture_device_is_alive_;
  bool two_devices_;
  bool laptop_model_;
  std::atomic<bool> pan_right_;

  // Each converter is used under its own lock (the capture worker, the
  // render I/O callback); a format change swaps it holding the device lock
  // and that lock, so no conversion runs on a converter being replaced.
  std::mutex capture_converter_lock_;
  std::mutex render_converter_lock_;
  std::unique_ptr<AudioStreamConverter> capture_converter_;
  std::unique_ptr<AudioStreamConverter> render_converter_;
  std::atomic<bool> capture_swap_pending_;
  // Set by a format change: the render ring holds samples of the old layout.
  // The I/O callback, the ring's reader, drops them at its next cycle; the
  // change itself touches neither index, so the render worker stays the
  // ring's only writer and the callback its only reader.
  std::atomic<bool> render_flush_pending_{false};
  // The delays handed on with each captured block (capture worker only;
  // reset by InitRecording before the worker runs).
  StreamDelayFilter play_delay_filter_;
  StreamDelayFilter record_delay_filter_;

  hal::StreamFormat out_stream_format_;
  ConverterFormat out_desired_format_;
  hal::StreamFormat in_stream_format_;
  ConverterFormat in_desired_format_;
  std::atomic<uint32_t> in_stream_channels_;
  std::atomic<uint32_t> in_stream_rate_;
  std::atomic<uint32_t> out_desired_channels_;

  std::atomic<uint32_t> capture_latency_us_;
  std::atomic<uint32_t> render_latency_us_;
  std::atomic<uint32_t> capture_delay_us_;
  std::atomic<uint32_t> render_delay_us_;
  std::atomic<int32_t> render_delay_offset_samples_;

  PaUtilRingBuffer render_buffer_;
  PaUtilRingBuffer capture_buffer_;
  AudioSemaphore render_semaphore_;
  AudioSemaphore capture_semaphore_;
  // Samples the capture worker waits for in the ring (0: not waiting). The
  // input callback wakes it only once they are there: devices deliver in
  // pieces smaller than a block, and a wake-up per piece costs more than
  // the block's processing.
  std::atomic<int32_t> capture_wanted_samples_{0};

  char prev_key_state_[kKeyCodes];

  std::atomic<int> routing_;
  std::atomic<bool> routing_changed_;
  uint32_t last_routing_change_ms_;
  bool data_source_listener_;

  std::mutex worker_mutex_;
  std::condition_variable worker_cv_;
  bool capture_worker_active_;
  bool render_worker_active_;
};

}  // namespace KovraRTC
