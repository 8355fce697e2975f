// Receive side of one peer's data stream: puts messages back in order,
// lists the missing ones for retransmission requests and reports the stream
// as broken when messages stay missing or the stream falls silent.
// Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kovra {
namespace rtc {

namespace protocol {
struct StreamMessagePacket;
}  // namespace protocol

// A received stream message as the screener sees it.
struct StreamMessage {
  uint32_t uid = 0;
  uint16_t streamId = 0;
  uint32_t seq = 0;
  uint32_t ts = 0;         // sender's time stamp
  uint64_t receiveTs = 0;  // steady ms
  int linkId = 0;
  std::string payload;

  // Takes the fields of a received wire message; the payload is moved.
  static StreamMessage fromWire(protocol::StreamMessagePacket& packet, uint64_t receiveTs,
                                int linkId);
};

// What the screeners need of the call: the stream-message notification, the
// call's stream-message error signal and the call manager's NAK sender.
class IStreamMessageListener {
 public:
  virtual ~IStreamMessageListener() = default;
  virtual void onStreamMessage(uint32_t uid, uint16_t streamId, const std::string& payload) = 0;
  // code 117: the stream broke; missed and cached as counted by the screener.
  virtual void onStreamMessageError(uint32_t uid, uint16_t streamId, int code, int missed,
                                    int cached) = 0;
  // A PStreamMessageNak for the peer's stream, asked at nakTs.
  virtual void sendStreamMessageNak(uint32_t peerUid, uint16_t streamId,
                                    const std::vector<uint32_t>& seqs, uint32_t nakTs) = 0;
};

class StreamMessageScreener {
 public:
  static constexpr int kStreamBrokenCode = 117;
  static constexpr uint64_t kBrokenAfterMs = 5000;
  // A message further than this past the last delivered one is dropped.
  static constexpr uint64_t kMaxAhead = 1000;
  // A jump larger than this past the highest known number is not requested.
  static constexpr uint64_t kMaxGap = 200;
  static constexpr size_t kMaxResendPerRequest = 10;
  // Bounds against a sender that keeps announcing new numbers or floods the
  // duplicate screen between sweeps.
  static constexpr size_t kMaxMissing = 1024;
  static constexpr size_t kMaxScreened = 4096;

  struct packet_nak {
    uint32_t requestCount = 0;
    uint64_t detectionTs = 0;
  };

  // Missing sequence numbers with a time index of when each is next due.
  class ts_packet_map {
   public:
    bool add(uint64_t seq, uint64_t detectionTs, uint64_t dueTs);
    bool remove(uint64_t seq);
    void reschedule(uint64_t seq, uint64_t dueTs);
    bool contains(uint64_t seq) const { return packets_.count(seq) != 0; }
    size_t size() const { return packets_.size(); }
    bool empty() const { return packets_.empty(); }
    void clear();

    struct entry {
      packet_nak nak;
      std::multimap<uint64_t, uint64_t>::iterator position;
    };
    const std::map<uint64_t, entry>& packets() const { return packets_; }
    const std::multimap<uint64_t, uint64_t>& timeIndex() const { return tsPackets_; }

   private:
    std::map<uint64_t, entry> packets_;
    std::multimap<uint64_t, uint64_t> tsPackets_;  // due time -> seq
  };

  StreamMessageScreener(IStreamMessageListener& listener, uint32_t uid, uint16_t streamId);
  StreamMessageScreener(const StreamMessageScreener&) = delete;
  StreamMessageScreener& operator=(const StreamMessageScreener&) = delete;

  // 0: the caller delivers the message; 1: the screener delivered it, holds
  // it back or dropped it.
  int onFilterPacket(StreamMessage& packet);
  int onFilterRexferredPacket(StreamMessage& packet);
  // The sender's sync: lastSeq is the last number it sent.
  void touch(uint32_t lastSeq);
  void touch(uint32_t lastSeq, uint64_t now);
  int getResendSeqList(uint64_t now, uint16_t interval, std::vector<uint32_t>& out);
  bool checkStreamBroken(uint64_t now);
  void sweep(uint64_t now, bool full);

  uint32_t uid() const { return uid_; }
  uint16_t streamId() const { return streamId_; }
  uint32_t lastDelivered() const { return static_cast<uint32_t>(lastDelivered_); }
  uint32_t highestSeen() const { return static_cast<uint32_t>(highestSeen_); }
  uint64_t lastDeliveredTs() const { return lastDeliveredTs_; }
  uint64_t lastActivityTs() const { return lastActivityTs_; }
  size_t cachedCount() const { return cached_.size(); }
  size_t screenedCount() const { return received_.size(); }
  // The missing numbers, lowest first.
  std::vector<uint32_t> missing() const;

 private:
  int doAddPacket(StreamMessage& packet, bool retransmitted);
  // Sequence numbers are kept as 64-bit values that continue past 2^32, so
  // that ordering and distances hold across the 32-bit wrap.
  uint64_t extend(uint32_t seq) const;
  void addMissing(uint64_t from, uint64_t to, uint64_t ts);
  void delivered(uint64_t seq, uint64_t receiveTs);
  void sendCached();
  void notifyBroken(int missed, int cached);
  void endStream();

  IStreamMessageListener& listener_;
  uint32_t uid_;
  uint16_t streamId_;
  std::map<uint64_t, uint64_t> received_;
  std::map<uint64_t, StreamMessage> cached_;
  uint64_t lastDelivered_ = 0;
  uint64_t lastDeliveredTs_ = 0;
  uint64_t lastActivityTs_ = 0;
  uint64_t highestSeen_ = 0;
  ts_packet_map naks_;
};

}  // namespace rtc
}  // namespace kovra
