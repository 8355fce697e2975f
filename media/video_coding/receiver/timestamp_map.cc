/*
 * Keeps callers' records by RTP timestamp in a fixed ring that two indices walk round. Adding
 * writes at one index and popping searches from the other, so records should be popped in about
 * the order they were added. Equal indices mean empty.
 */
#include "media/video_coding/receiver/timestamp_map.h"

#include "media/video_coding/receiver/jitter_buffer_common.h"

namespace KovraRTC {

VCMTimestampMap::VCMTimestampMap(int32_t length) : length_(length > 0 ? length : 10) {
  map_.resize(static_cast<size_t>(length_));
}

void VCMTimestampMap::Reset() {
  next_add_index_ = 0;
  next_pop_index_ = 0;
}

int32_t VCMTimestampMap::Add(uint32_t timestamp, void* data) {
  map_[next_add_index_].timestamp = timestamp;
  map_[next_add_index_].data = data;
  next_add_index_ = (next_add_index_ + 1) % length_;
  // One slot stays unused, so length 10 holds 9 entries; the tenth Add drops the oldest.
  if (next_add_index_ == next_pop_index_) {
    next_pop_index_ = (next_pop_index_ + 1) % length_;
    return -1;
  }
  return 0;
}

void* VCMTimestampMap::Pop(uint32_t timestamp) {
  while (!IsEmpty()) {
    Item& item = map_[next_pop_index_];
    if (item.timestamp == timestamp) {
      void* data = item.data;
      item.data = nullptr;
      next_pop_index_ = (next_pop_index_ + 1) % length_;
      return data;
    }
    // Wrap-aware: an entry left from before the RTP timestamp wrapped is
    // older than every picture after it, not newer.
    if (IsNewerTimestamp(item.timestamp, timestamp)) return nullptr;
    item.data = nullptr;
    next_pop_index_ = (next_pop_index_ + 1) % length_;
  }
  return nullptr;
}

}  // namespace KovraRTC
