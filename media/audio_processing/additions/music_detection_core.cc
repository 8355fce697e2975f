/*
 * Manages the lifetime of a detector instance that holds only its sample rate and work buffers.
 * Create allocates it, Init accepts a rate and clears the buffers, and Free deletes it; until Init
 * succeeds the rate reads 0.
 */
#include "media/audio_processing/additions/music_detection_core.h"

#include <cstddef>
#include <new>
#include <vector>

struct KovraRtcMdInst {
  int sample_rate_hz = 0;
  int initialized = 0;
  std::vector<float> memory;
  std::vector<float> frame;
  // Work area of the rate / 100 point transform.
  std::vector<float> transform;
};

int KovraRtcMd_Create(KovraRtcMdInst** handle) {
  if (handle == nullptr) return -1;
  KovraRtcMdInst* inst = new (std::nothrow) KovraRtcMdInst();
  if (inst == nullptr) return -1;
  inst->memory.assign(480, 0.f);
  inst->frame.assign(480, 0.f);
  *handle = inst;
  return 0;
}

int KovraRtcMd_Init(KovraRtcMdInst* handle, int sample_rate_hz) {
  if (handle == nullptr) return -1;
  if (sample_rate_hz != 16000 && sample_rate_hz != 32000 && sample_rate_hz != 48000) return -1;
  // Repeating the current rate keeps the buffer contents; a change of rate clears them all.
  if (handle->initialized && handle->sample_rate_hz == sample_rate_hz) return 0;
  // Only this buffer depends on the rate: 160 floats at 16000 Hz, 480 at 48000 Hz. The other two
  // keep the size Create gave them.
  handle->transform.assign(static_cast<size_t>(sample_rate_hz / 100), 0.f);
  handle->memory.assign(handle->memory.size(), 0.f);
  handle->frame.assign(handle->frame.size(), 0.f);
  handle->sample_rate_hz = sample_rate_hz;
  handle->initialized = 1;
  return 0;
}

int KovraRtcMd_Free(KovraRtcMdInst* handle) {
  if (handle == nullptr) return -1;
  delete handle;
  return 0;
}

int KovraRtcMd_SampleRate(const KovraRtcMdInst* handle) {
  return handle != nullptr ? handle->sample_rate_hz : 0;
}
