// The microphone level's part in each captured block while the AGC is on,
// shared by the platform devices' capture workers: the device's level read
// once a second and handed to the buffer before the block is delivered,
// and the level the AGC then asks for applied to the device (0 is no
// change; anything above the 0..255 scale, such as the 0xFFFFFFFF a
// failed step upstream reports, is not a level and is not applied).
#pragma once

#include <cstdint>
#include <functional>

namespace KovraRTC {

class AudioDeviceBuffer;

class MicLevelSteps {
 public:
  static constexpr uint32_t kMaxLevel = 255;
  static constexpr uint32_t kReadEveryMs = 1000;

  // Before the block's delivery: the level read for it, or 0 when this
  // block reads none. read_level: 0 and the level, or -1.
  uint32_t BeforeDelivery(AudioDeviceBuffer* buffer, const std::function<int32_t(uint32_t&)>& read_level);
  // After the delivery: applies the AGC's level through set_level (0 or -1).
  void AfterDelivery(AudioDeviceBuffer* buffer, uint32_t current_level,
                     const std::function<int32_t(uint32_t)>& set_level, int32_t trace_id);
  // The next block reads the level.
  void Reset() { counter_ms_ = 0; }

 private:
  uint32_t counter_ms_ = 0;
};

// Copies a device name or id into one of the module's fixed text buffers
// (size bytes, zero-filled), cut before a character that would not fit
// whole: a name cut inside a UTF-8 sequence reaches pages as invalid JSON.
void CopyDeviceText(char* dst, size_t size, const char* src);

}  // namespace KovraRTC
