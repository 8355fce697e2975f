// A small ring from RTP timestamp to a caller's record, oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KovraRTC {

class VCMTimestampMap {
 public:
  // 10 entries when length is 0 or less.
  explicit VCMTimestampMap(int32_t length = 10);

  void Reset();
  // 0, or -1 when the oldest entry had to give way.
  int32_t Add(uint32_t timestamp, void* data);
  // The record of that timestamp, or none; older entries passed on the way
  // are forgotten.
  void* Pop(uint32_t timestamp);
  bool IsEmpty() const { return next_add_index_ == next_pop_index_; }

 private:
  struct Item {
    uint32_t timestamp = 0;
    void* data = nullptr;
  };
  std::vector<Item> map_;
  int32_t length_;
  int32_t next_add_index_ = 0;
  int32_t next_pop_index_ = 0;
};

}  // namespace KovraRTC
