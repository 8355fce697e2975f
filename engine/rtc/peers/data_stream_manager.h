// Stream ids and send limits of the application's data streams. The
// application's threads allocate ids and account messages before they are
// queued to the engine thread; the engine thread reads the stream table for
// its periodic sync. Everything here takes the manager's mutex.
//
// Stream id (u16): bit 15 reliable, bit 14 ordered, low 14 bits the stream
// number 1 to 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>

namespace kovra {
namespace rtc {

class DataStreamManager {
 public:
  static constexpr size_t kMaxStreams = 5;
  // Bytes all streams together may send within one second.
  static constexpr uint64_t kTotalBytesPerSecond = 6144;
  // Messages one stream may send within one second.
  static constexpr uint32_t kMessagesPerSecond = 30;

  struct DataHistoryItem {
    uint64_t ts = 0;  // steady ms
    uint64_t size = 0;
  };

  // Sends of the last second.
  struct DataHistory {
    // 0, -12 (maxCount reached) or -115 (maxBytes would be passed); 0 records
    // the send. A limit of 0 means none.
    int onSend(uint64_t size, uint32_t maxCount, uint64_t maxBytes);
    // Forgets entries at least 1000 ms old.
    void clearExpiredItems(uint64_t now);
    // Takes back the send onSend just recorded.
    void undoLastSend();

    uint64_t totalBytes = 0;
    std::list<DataHistoryItem> items;
  };

  struct DataStream {
    uint32_t lastSeq = 0;
    DataHistory history;
    uint32_t syncCounter = 0;
  };

  DataStreamManager() = default;
  DataStreamManager(const DataStreamManager&) = delete;
  DataStreamManager& operator=(const DataStreamManager&) = delete;

  // A new stream id, or 0 when five streams exist.
  uint16_t allocStreamId(bool reliable, bool ordered);
  // Accounts a message about to be sent and gives its sequence number: 0, -2
  // (unknown stream), -12 (the stream sent 30 messages in the last second)
  // or -115 (all streams would pass 6144 bytes in the last second). A
  // refused message is not sent, so it uses up no quota.
  int onSendStreamMessage(uint16_t streamId, size_t length, uint32_t& seq);
  // Ends the streams of a call: the counter restarts and the table empties;
  // the total history stays.
  void clear();

  // For the engine thread's periodic sync: hold lock() while using streams().
  std::mutex& lock() { return mutex_; }
  std::map<uint16_t, DataStream>& streams() { return streams_; }
  size_t streamCount() const;

 private:
  uint16_t counter_ = 0;
  mutable std::mutex mutex_;
  DataHistory total_;
  std::map<uint16_t, DataStream> streams_;
};

}  // namespace rtc
}  // namespace kovra
