// A single-reader ring buffer of fixed-size elements, owned through the
// KovraRtc_ functions below. Not locked: each buffer belongs to one
// processing thread.
#pragma once

#include <cstddef>

enum KovraRtcRingWrap {
  // The write position is ahead of the read position in the same pass.
  KOVRA_RTC_SAME_WRAP = 0,
  // The writer has wrapped once more than the reader.
  KOVRA_RTC_DIFF_WRAP = 1,
};

struct RingBuffer {
  size_t read_pos;
  size_t write_pos;
  size_t element_count;
  size_t element_size;
  KovraRtcRingWrap rw_wrap;
  char* data;
};

// Null when either argument is 0 or memory is short. The buffer still needs
// KovraRtc_InitBuffer.
RingBuffer* KovraRtc_CreateBuffer(size_t element_count, size_t element_size);
// Positions 0, same wrap, data zeroed; -1 for a null buffer.
int KovraRtc_InitBuffer(RingBuffer* handle);
// Frees data and struct; null is ignored.
void KovraRtc_FreeBuffer(void* handle);

// Reads min(element_count, readable) elements. When the region wraps both
// slices are copied into data and *data_ptr (if given) points at data; when it
// does not wrap and data_ptr is given nothing is copied and *data_ptr points
// into the ring; without data_ptr the elements are copied. 0 for a null
// buffer or destination.
size_t KovraRtc_ReadBuffer(RingBuffer* handle, void** data_ptr, void* data,
                           size_t element_count);
// Writes min(element_count, free) elements; 0 for null arguments.
size_t KovraRtc_WriteBuffer(RingBuffer* handle, const void* data,
                            size_t element_count);
// Moves the read position by element_count clamped to [-free, readable];
// returns the clamped count.
int KovraRtc_MoveReadPtr(RingBuffer* handle, int element_count);

// Readable elements; 0 for a null buffer.
size_t KovraRtc_available_read(const RingBuffer* handle);
// Free elements; 0 for a null buffer.
size_t KovraRtc_available_write(const RingBuffer* handle);
