// Spreads a live-broadcast link's outgoing packets over time. The link queues
// each packet here, calls Process from its 20 ms timer and sends a packet when
// TimeToSendPacket asks for it. A byte budget, refilled at most every 100 ms,
// decides how much may leave; high priority packets go first, then normal,
// then low. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <utility>

namespace kovra {
namespace pacing {

class PacedSender {
 public:
  enum Priority : int { kHighPriority = 0, kNormalPriority = 2, kLowPriority = 3 };

  class Callback {
   public:
    virtual ~Callback() {}
    // False: the packet could not go now; it stays queued for a later Process.
    virtual bool TimeToSendPacket(uint32_t ssrc, uint32_t seq, int64_t captureTimeMs) = 0;
  };

  struct Packet {
    uint32_t ssrc;
    uint32_t seq;
    int64_t captureTimeMs;
    int32_t bytes;
  };

  // First in, first out, refusing a packet it already holds.
  class PacketList {
   public:
    // A queue never holds more than this; the media source outruns a stalled
    // link otherwise and memory grows without end.
    static constexpr size_t kMaxPackets = 8192;

    // False when the packet is already queued or the list is full.
    bool push_back(const Packet& packet);
    void pop_front();
    const Packet& front() const { return packets_.front(); }
    bool empty() const { return packets_.empty(); }
    size_t size() const { return packets_.size(); }
    bool full() const { return packets_.size() >= kMaxPackets; }
    bool contains(uint32_t ssrc, uint32_t seq) const {
      return numbers_.count(std::make_pair(ssrc, seq)) != 0;
    }

   private:
    std::deque<Packet> packets_;
    // Keyed by stream as well: two streams sharing a queue may well use the
    // same numbers, and neither may shadow the other.
    std::set<std::pair<uint32_t, uint32_t>> numbers_;
  };

  // Wall-clock milliseconds; tests put their own clock in.
  using Clock = std::function<int64_t()>;

  // Refills the budget once for 5 ms so that the first packets need not wait
  // for the first full interval.
  PacedSender(Callback* callback, int bitrateKbps, float pacingFactor, Clock clock = Clock());
  virtual ~PacedSender();
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  // True when pacing is off (the caller sends at once); otherwise the packet
  // is queued (or dropped as a duplicate or because its queue is full) and
  // false is returned. A negative capture time means now.
  virtual bool SendPacket(Priority priority, uint32_t ssrc, uint32_t seq, int64_t captureTimeMs,
                          int32_t bytes);
  // Age of the oldest packet at the front of a queue; 0 when all are empty.
  virtual int64_t QueueInMs() const;

  // Refills the budget and releases what it allows; 0.
  int Process();

  void UpdateBitrate(int bitrateKbps, int unused1 = 0, int unused2 = 0);
  void UpdateBytesPerInterval(int64_t ms);
  // Bytes that left outside the pacer still count against the budget.
  void UpdateMediaBytesSent(int32_t bytes);

  // Names the queue the next packet leaves from, or returns false.
  bool ShouldSendNextPacket(PacketList** list);
  // The front packet's fields; charges its bytes, which stay charged even if
  // the packet cannot go. The packet stays queued.
  void GetNextPacketFromList(PacketList* list, uint32_t* ssrc, uint32_t* seq,
                             int64_t* captureTimeMs);

  void Pause() { paused_ = true; }
  void Resume() { paused_ = false; }
  void SetStatus(bool enabled) { enabled_ = enabled; }
  bool Enabled() const { return enabled_; }

  int32_t targetKbps() const { return budget_.targetKbps; }
  int32_t bytesRemaining() const { return budget_.bytesRemaining; }
  int64_t maxQueuedCaptureTs() const { return maxQueuedCaptureTs_; }
  int64_t maxSentCaptureTs() const { return maxSentCaptureTs_; }
  size_t queuedPackets() const { return high_.size() + normal_.size() + low_.size(); }

  // The system clock in milliseconds.
  static int64_t WallClockMs();

 private:
  struct Budget {
    int32_t targetKbps = 0;
    int32_t bytesRemaining = 0;
  };

  int64_t now() const { return clock_(); }
  int32_t scaledBitrate(int bitrateKbps) const;
  void chargeBytes(int32_t bytes);
  PacketList* listFor(Priority priority);

  Callback* callback_;
  float pacingFactor_;
  bool enabled_ = true;
  bool paused_ = false;
  Budget budget_;
  int64_t timeLastUpdate_ = 0;
  int64_t timeLastSend_ = 0;
  int64_t maxQueuedCaptureTs_ = 0;
  int64_t maxSentCaptureTs_ = 0;
  PacketList high_;
  PacketList normal_;
  PacketList low_;
  Clock clock_;
  bool overflowLogged_ = false;
};

}  // namespace pacing
}  // namespace kovra
