// One shared-mode, event-driven Core Audio stream on a worker thread of its
// own, in 10 ms blocks of 16-bit samples at the engine's rate and channels
// (converted from and to the device's mix format). Capture hands each block
// with its recording delay; render asks for blocks as the device buffer
// empties and keeps the playout delay current. A device that stops
// signalling (removed, or a server gone) ends the stream with failed()
// set: nothing waits on it for ever.
#pragma once

#include <audioclient.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_device/linux/audio_stream_converter.h"
#include "media/audio_device/windows/core_audio_devices.h"

namespace KovraRTC {

class CoreAudioStream {
 public:
  // Capture worker: one 10 ms block, interleaved, and its recording delay.
  typedef std::function<void(const int16_t* samples, uint32_t frames, int recording_delay_ms)> CaptureSink;
  // Render worker: fills one 10 ms block, interleaved.
  typedef std::function<void(int16_t* samples, uint32_t frames)> RenderSource;

  static constexpr int kErrorNoDevice = -1;
  static constexpr int kErrorFormat = -2;
  static constexpr int kErrorStart = -3;
  static constexpr int kErrorRunning = -4;

  // A worker that saw no device event for this long gives up.
  static constexpr int kStallMs = 1000;
  // A capture stream that is signalled but gets no frames for this long
  // gives up (a stream's first frames can take over a second under wine).
  static constexpr int kNoDataMs = 5000;

  CoreAudioStream() = default;
  ~CoreAudioStream();

  // 0, or an error above. device_id empty: the default device.
  int StartCapture(const std::string& device_id, uint32_t rate, uint32_t channels, CaptureSink sink);
  int StartRender(const std::string& device_id, uint32_t rate, uint32_t channels, RenderSource source);
  void Stop();

  bool running() const { return running_.load(); }
  bool failed() const { return failed_.load(); }
  int playout_delay_ms() const { return playout_delay_ms_.load(); }
  // The device's own format.
  const ConverterFormat& device_format() const { return device_format_; }

 private:
  struct Opened;
  int Start(CoreAudioFlow flow, const std::string& device_id, uint32_t rate, uint32_t channels);
  void Run(CoreAudioFlow flow, std::string device_id, std::shared_ptr<std::promise<int>> started);
  // Worker: the opened stream's loops; return when stopped or failed.
  void CaptureLoop(Opened* s);
  void RenderLoop(Opened* s);

  CaptureSink sink_;
  RenderSource source_;
  ConverterFormat engine_format_;
  ConverterFormat device_format_;
  std::thread worker_;
  HANDLE stop_event_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int> playout_delay_ms_{0};
};

}  // namespace KovraRTC
