#include "media/audio_device/windows/core_audio_capture_blocks.h"

#include <algorithm>
#include <cstring>

#include "media/audio_device/windows/core_audio_timing.h"

namespace KovraRTC {

int32_t PullFromBuffer(void* buffer, uint32_t* packets, const void** data) {
  auto* b = static_cast<ConverterPullBuffer*>(buffer);
  const uint32_t n = std::min(*packets, b->frames - b->taken);
  *packets = n;
  *data = n > 0 ? b->data + static_cast<size_t>(b->taken) * b->frame_bytes : nullptr;
  b->taken += n;
  return 0;
}

std::unique_ptr<CoreAudioCaptureBlocks> CoreAudioCaptureBlocks::Create(const ConverterFormat& device,
                                                                       const ConverterFormat& engine) {
  if (device.sample_rate % 100 != 0 || engine.sample_rate % 100 != 0 || engine.is_float) return nullptr;
  AudioStreamConverter* converter = AudioStreamConverter::Create(device, engine);
  if (converter == nullptr) return nullptr;
  return std::unique_ptr<CoreAudioCaptureBlocks>(new CoreAudioCaptureBlocks(device, engine, converter));
}

CoreAudioCaptureBlocks::CoreAudioCaptureBlocks(const ConverterFormat& device, const ConverterFormat& engine,
                                               AudioStreamConverter* converter)
    : device_(device),
      engine_(engine),
      converter_(converter),
      device_bytes_(device.channels * (device.is_float ? 4 : 2)),
      block_(static_cast<size_t>(engine.sample_rate / 100) * engine.channels) {}

void CoreAudioCaptureBlocks::StartAt(uint64_t start_100ns) {
  awaiting_first_ = true;
  start_time_ = start_100ns;
  silence_frames_ = 0;
}

void CoreAudioCaptureBlocks::AddPacket(const void* data, uint32_t frames, uint64_t packet_time_100ns) {
  if (frames > 0) awaiting_first_ = false;
  const size_t at = pending_.size();
  const size_t bytes = static_cast<size_t>(frames) * device_bytes_;
  pending_.resize(at + bytes);
  if (data == nullptr) {
    std::memset(pending_.data() + at, 0, bytes);
  } else {
    std::memcpy(pending_.data() + at, data, bytes);
  }
  packet_time_ = packet_time_100ns;
  packet_frames_ = frames;
}

void CoreAudioCaptureBlocks::Deliver(uint64_t now_100ns, const Sink& sink) {
  const uint32_t device_block = device_.sample_rate / 100;
  const uint32_t engine_block = engine_.sample_rate / 100;
  if (awaiting_first_ && now_100ns > start_time_) {
    // Whole blocks only, so that the first packet's frames start a block.
    const uint64_t due = (now_100ns - start_time_) * device_.sample_rate / 10000000 / device_block * device_block;
    if (due > silence_frames_) {
      const uint64_t frames = due - silence_frames_;
      pending_.resize(pending_.size() + static_cast<size_t>(frames) * device_bytes_, 0);
      silence_frames_ = due;
      packet_time_ = 0;
      packet_frames_ = static_cast<uint32_t>(frames);
    }
  }
  size_t offset = 0;
  while (pending_.size() - offset >= static_cast<size_t>(device_block) * device_bytes_) {
    const uint32_t left = static_cast<uint32_t>((pending_.size() - offset) / device_bytes_);
    const int delay = CaptureDelayMs(now_100ns, packet_time_, packet_frames_, left, device_.sample_rate);
    ConverterPullBuffer in;
    in.data = pending_.data() + offset;
    in.frames = device_block;
    in.frame_bytes = device_bytes_;
    uint32_t out_frames = engine_block;
    converter_->Fill(&PullFromBuffer, &in, &out_frames, block_.data());
    offset += static_cast<size_t>(in.taken) * device_bytes_;
    if (out_frames == engine_block && sink) sink(block_.data(), engine_block, delay);
    if (in.taken == 0) break;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace KovraRTC
