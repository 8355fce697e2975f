/*
 * Implements a fixed-capacity queue of equal-sized elements over one circular allocation. Both
 * positions count elements, not bytes, and stay below the capacity between calls. Equal positions
 * mean either empty or full, and rw_wrap tells which. Writes advance write_pos, and reads finish
 * through KovraRtc_MoveReadPtr. There is no locking, so threads sharing a buffer must serialise
 * their calls.
 */
#include "media/base/data/ring_buffer.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

RingBuffer* KovraRtc_CreateBuffer(size_t element_count, size_t element_size) {
  if (element_count == 0 || element_size == 0) return nullptr;
  // Dividing avoids the overflow that multiplying the two sizes could cause in the allocation
  // below.
  if (element_count > SIZE_MAX / element_size) return nullptr;
  // Positions travel through int in KovraRtc_MoveReadPtr.
  if (element_count > static_cast<size_t>(INT_MAX)) return nullptr;
  RingBuffer* self = static_cast<RingBuffer*>(malloc(sizeof(RingBuffer)));
  if (self == nullptr) return nullptr;
  // The storage is not cleared here; KovraRtc_InitBuffer does that.
  self->data = static_cast<char*>(malloc(element_count * element_size));
  if (self->data == nullptr) {
    free(self);
    return nullptr;
  }
  self->element_count = element_count;
  self->element_size = element_size;
  self->read_pos = 0;
  self->write_pos = 0;
  self->rw_wrap = KOVRA_RTC_SAME_WRAP;
  return self;
}

int KovraRtc_InitBuffer(RingBuffer* self) {
  if (self == nullptr) return -1;
  self->read_pos = 0;
  self->write_pos = 0;
  self->rw_wrap = KOVRA_RTC_SAME_WRAP;
  memset(self->data, 0, self->element_count * self->element_size);
  return 0;
}

void KovraRtc_FreeBuffer(void* handle) {
  RingBuffer* self = static_cast<RingBuffer*>(handle);
  if (self == nullptr) return;
  free(self->data);
  free(self);
}

size_t KovraRtc_available_read(const RingBuffer* self) {
  if (self == nullptr) return 0;
  if (self->rw_wrap == KOVRA_RTC_SAME_WRAP)
    return self->write_pos - self->read_pos;
  // With capacity 10, read_pos 7 and write_pos 2, this gives 10 - 7 + 2 = 5. Equal positions give
  // the full 10.
  return self->element_count - self->read_pos + self->write_pos;
}

size_t KovraRtc_available_write(const RingBuffer* self) {
  if (self == nullptr) return 0;
  return self->element_count - KovraRtc_available_read(self);
}

// With data_ptr set, an unwrapped read copies nothing, and the caller must use *data_ptr, which
// points into the storage until later writes reuse it. data must still have room for the whole
// request, as a wrapped read is copied there.
size_t KovraRtc_ReadBuffer(RingBuffer* self, void** data_ptr, void* data,
                           size_t element_count) {
  if (self == nullptr || data == nullptr) return 0;
  const size_t readable = KovraRtc_available_read(self);
  const size_t read_count = element_count < readable ? element_count : readable;
  const size_t margin = self->element_count - self->read_pos;
  const size_t size = self->element_size;
  char* first = self->data + self->read_pos * size;
  if (read_count > margin) {
    // The region wraps: both slices go to the caller's array.
    memcpy(data, first, margin * size);
    memcpy(static_cast<char*>(data) + margin * size, self->data,
           (read_count - margin) * size);
    if (data_ptr != nullptr) *data_ptr = data;
  } else if (data_ptr != nullptr) {
    *data_ptr = first;
  } else {
    memcpy(data, first, read_count * size);
  }
  KovraRtc_MoveReadPtr(self, static_cast<int>(read_count));
  return read_count;
}

size_t KovraRtc_WriteBuffer(RingBuffer* self, const void* data,
                            size_t element_count) {
  if (self == nullptr || data == nullptr) return 0;
  const size_t free_count = KovraRtc_available_write(self);
  const size_t write_count =
      element_count < free_count ? element_count : free_count;
  const size_t size = self->element_size;
  const char* source = static_cast<const char*>(data);
  size_t rest = write_count;
  const size_t margin = self->element_count - self->write_pos;
  // With capacity 10 and write_pos 8, writing 5 puts 2 elements at the end and 3 at the start,
  // leaving write_pos at 3.
  if (write_count > margin) {
    memcpy(self->data + self->write_pos * size, source, margin * size);
    source += margin * size;
    rest -= margin;
    self->write_pos = 0;
    self->rw_wrap = KOVRA_RTC_DIFF_WRAP;
  }
  memcpy(self->data + self->write_pos * size, source, rest * size);
  self->write_pos += rest;
  // A write ending exactly at the end wraps at once. Filling an empty buffer from position 0
  // leaves both positions at 0, and only the flag marks it as full.
  if (self->write_pos == self->element_count) {
    self->write_pos = 0;
    self->rw_wrap = KOVRA_RTC_DIFF_WRAP;
  }
  return write_count;
}

// A negative count rewinds over earlier elements, limited by the free space, and the clamped move
// is returned. With capacity 10, read_pos 2 and write_pos 6, moving by -5 gives -3, which becomes
// 7 with the flag set, so the readable count grows from 4 to 9.
int KovraRtc_MoveReadPtr(RingBuffer* self, int element_count) {
  if (self == nullptr) return 0;
  const long readable = static_cast<long>(KovraRtc_available_read(self));
  const long free_count = static_cast<long>(KovraRtc_available_write(self));
  long count = element_count;
  if (count > readable) count = readable;
  if (count < -free_count) count = -free_count;
  long read_pos = static_cast<long>(self->read_pos) + count;
  const long capacity = static_cast<long>(self->element_count);
  if (read_pos >= capacity) {
    read_pos -= capacity;
    self->rw_wrap = KOVRA_RTC_SAME_WRAP;
  }
  if (read_pos < 0) {
    read_pos += capacity;
    self->rw_wrap = KOVRA_RTC_DIFF_WRAP;
  }
  self->read_pos = static_cast<size_t>(read_pos);
  return static_cast<int>(count);
}
