/*
 * Does the microphone level work around the delivery of a captured block. A reading is taken
 * before it and the requested change is applied after it, both through the caller's functions. The
 * read interval is counted in blocks of 10 ms.
 */
#include "media/audio_device/mic_level_steps.h"

#include <cstring>

#include "media/audio_device/audio_device_buffer.h"
#include "media/base/data/utf8_text.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

uint32_t MicLevelSteps::BeforeDelivery(AudioDeviceBuffer* buffer,
                                       const std::function<int32_t(uint32_t&)>& read_level) {
  uint32_t current = 0;
  // True for the first block and then for every 100th; a failed reading also waits for the next
  // round.
  if (counter_ms_ % kReadEveryMs == 0) {
    counter_ms_ = 0;
    uint32_t level = 0;
    if (read_level(level) == 0) {
      current = level;
      buffer->SetCurrentMicLevel(level);
    }
  }
  counter_ms_ += 10;
  return current;
}

void MicLevelSteps::AfterDelivery(AudioDeviceBuffer* buffer, uint32_t current_level,
                                  const std::function<int32_t(uint32_t)>& set_level, int32_t trace_id) {
  const uint32_t new_level = buffer->NewMicLevel();
  if (new_level != 0 && new_level <= kMaxLevel) {
    Trace::Add(kTraceStream, kTraceAudioDevice, trace_id, "  AGC change of volume: old=%u => new=%u",
               current_level, new_level);
    if (set_level(new_level) == -1) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, trace_id,
                 "  the required modification of the microphone volume failed");
    }
  } else if (new_level > kMaxLevel) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, trace_id, "  AGC asked for level %u, outside 0..255: ignored",
               new_level);
  }
}

void CopyDeviceText(char* dst, size_t size, const char* src) {
  memset(dst, 0, size);
  // At most size - 1 bytes are copied, so the zero fill leaves a terminator; size must be at least
  // 1.
  const size_t n = Utf8PrefixLength(src, strnlen(src, size), size - 1);
  memcpy(dst, src, n);
}

}  // namespace KovraRTC
