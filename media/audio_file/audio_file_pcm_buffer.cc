/*
 * Keeps the held samples contiguous in one vector: consuming only moves the read offset forward,
 * and a Push brings what is held back to the front before it appends.
 */
#include "media/audio_file/audio_file_pcm_buffer.h"

#include <cstring>

namespace KovraRTC {

namespace {
const int kGrowthMargin = 960;
}  // namespace

AudioFilePCMBuffer::AudioFilePCMBuffer(int capacity)
    : held_(0), read_offset_(0), samples_(capacity > 0 ? capacity : 0) {}

void AudioFilePCMBuffer::Push(const int16_t* samples, int n) {
  if (n <= 0 || samples == nullptr) return;
  if (held_ + n > capacity()) {
    // With capacity 960 and 800 held, a Push of 480 needs 1280, so the new storage holds 800 + 480
    // + 960 = 2240 samples.
    std::vector<int16_t> grown(static_cast<size_t>(held_) + n + kGrowthMargin);
    // data() still points into the old storage, so this copy must come before the swap.
    if (held_ > 0) std::memcpy(grown.data(), data(), sizeof(int16_t) * held_);
    samples_.swap(grown);
  } else if (read_offset_ > 0 && held_ > 0) {
    std::memmove(samples_.data(), data(), sizeof(int16_t) * held_);
  }
  read_offset_ = 0;
  std::memcpy(samples_.data() + held_, samples, sizeof(int16_t) * n);
  held_ += n;
}

bool AudioFilePCMBuffer::Pop(int16_t* destination, int n) {
  if (!dataAvailable(n)) return false;
  std::memcpy(destination, data(), sizeof(int16_t) * n);
  Discard(n);
  return true;
}

void AudioFilePCMBuffer::Discard(int n) {
  if (n <= 0) return;
  if (n > held_) n = held_;
  held_ -= n;
  read_offset_ = held_ == 0 ? 0 : read_offset_ + n;
}

void AudioFilePCMBuffer::Reset() {
  held_ = 0;
  read_offset_ = 0;
}

}  // namespace KovraRTC
