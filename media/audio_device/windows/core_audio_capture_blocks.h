// Cuts a capture stream's packets (any size, the device's format) into the
// engine's 10 ms blocks (16-bit, its rate and channels), each with its
// recording delay: the capture worker's arithmetic, apart from the device
// so that a test can feed it packets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media/audio_device/linux/audio_stream_converter.h"

namespace KovraRTC {

// The converter's input over one buffer of interleaved frames, handed on
// as asked (ConverterInputProc over a ConverterPullBuffer).
struct ConverterPullBuffer {
  const uint8_t* data = nullptr;
  uint32_t frames = 0;
  uint32_t frame_bytes = 0;
  uint32_t taken = 0;
};
int32_t PullFromBuffer(void* buffer, uint32_t* packets, const void** data);

class CoreAudioCaptureBlocks {
 public:
  typedef std::function<void(const int16_t* samples, uint32_t frames, int recording_delay_ms)> Sink;

  // Null for formats the converter cannot join (or a device rate without a
  // whole 10 ms block).
  static std::unique_ptr<CoreAudioCaptureBlocks> Create(const ConverterFormat& device, const ConverterFormat& engine);

  // The stream started at start_100ns (the packets' clock): until its
  // first packet, Deliver gives silence for the time since then, as a
  // device that starts with silent packets does (wine's sound server takes
  // about two seconds to hand over a new capture stream's first frames, and
  // the engine would see its microphone stop for that long).
  void StartAt(uint64_t start_100ns);
  // One packet of frames recorded from packet_time_100ns on (0: unknown);
  // data null: that many frames of silence.
  void AddPacket(const void* data, uint32_t frames, uint64_t packet_time_100ns);
  // Hands every whole block to the sink; now_100ns is the packets' clock.
  void Deliver(uint64_t now_100ns, const Sink& sink);
  uint32_t pending_frames() const { return static_cast<uint32_t>(pending_.size() / device_bytes_); }

 private:
  CoreAudioCaptureBlocks(const ConverterFormat& device, const ConverterFormat& engine, AudioStreamConverter* converter);

  ConverterFormat device_;
  ConverterFormat engine_;
  std::unique_ptr<AudioStreamConverter> converter_;
  uint32_t device_bytes_;
  std::vector<uint8_t> pending_;
  std::vector<int16_t> block_;
  uint64_t packet_time_ = 0;
  uint32_t packet_frames_ = 0;
  // Waiting for the first packet since StartAt, and the silence made so far.
  bool awaiting_first_ = false;
  uint64_t start_time_ = 0;
  uint64_t silence_frames_ = 0;
};

}  // namespace KovraRTC
