#include "engine/rtc/peers/data_stream_manager.h"

#include "engine/commons/clock.h"

namespace kovra {
namespace rtc {

int DataStreamManager::DataHistory::onSend(uint64_t size, uint32_t maxCount,
                                           uint64_t maxBytes) {
  const uint64_t now = commons::steady_ms();
  clearExpiredItems(now);
  if (maxCount != 0 && items.size() >= maxCount) return -12;
  if (maxBytes != 0 && totalBytes + size > maxBytes) return -115;
  items.push_back({now, size});
  totalBytes += size;
  return 0;
}

void DataStreamManager::DataHistory::clearExpiredItems(uint64_t now) {
  while (!items.empty() && now - items.front().ts >= 1000) {
    totalBytes -= items.front().size;
    items.pop_front();
  }
}

void DataStreamManager::DataHistory::undoLastSend() {
  if (items.empty()) return;
  totalBytes -= items.back().size;
  items.pop_back();
}

uint16_t DataStreamManager::allocStreamId(bool reliable, bool ordered) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (streams_.size() >= kMaxStreams) return 0;
  ++counter_;
  uint16_t id = counter_;
  if (reliable) id |= 0x8000;
  if (ordered) id |= 0x4000;
  streams_[id] = DataStream();
  return id;
}

int DataStreamManager::onSendStreamMessage(uint16_t streamId, size_t length, uint32_t& seq) {
  if (static_cast<uint16_t>((streamId - 1) & 0x3FFF) > 4) return -2;
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = streams_.find(streamId);
  if (it == streams_.end()) return -2;
  int r = total_.onSend(length, 0, kTotalBytesPerSecond);
  if (r != 0) return r;
  r = it->second.history.onSend(length, kMessagesPerSecond, 0);
  if (r != 0) {
    total_.undoLastSend();
    return r;
  }
  seq = ++it->second.lastSeq;
  return 0;
}

void DataStreamManager::clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  counter_ = 0;
  streams_.clear();
}

size_t DataStreamManager::streamCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return streams_.size();
}

}  // namespace rtc
}  // namespace kovra
