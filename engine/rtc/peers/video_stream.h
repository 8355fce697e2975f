// Receive side of one peer's video: tracks which 16-bit sequence numbers
// arrived, drops duplicates and stale packets, asks for missing packets
// again and measures how long those answers take. In the live-broadcasting
// profile it also raises the video jitter buffer's minimum delay step by
// step to its target; in a call it only repairs (the call's receivers keep
// their own short delays), and asks more often, since a call's frames wait
// for a missing packet only a few tens of milliseconds.
// Engine thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace kovra {
namespace commons {
class event_engine;
class timer_event;
}  // namespace commons

namespace rtc {

// What the stream needs of the call: the call manager's retransmission
// request and the media adapter's delay settings. The peer that creates the
// stream provides it.
class IVideoStreamHost {
 public:
  virtual ~IVideoStreamHost() = default;
  // Sends a video retransmission request for count sequence numbers.
  virtual void sendVideoRexferRequest(uint32_t uid, uint64_t now, const uint16_t* seqs, int count,
                                      int streamType) = 0;
  // setAudioNetOptions with only the minimum playout delay set.
  virtual int setAudioMinPlayoutDelay(int minDelay) = 0;
  virtual int setVideoMinimumPlayout(uint32_t uid, int minDelay) = 0;
};

struct VideoPacketState {
  enum : uint8_t { kKey = 0x01, kReceived = 0x02 };
  // Bit 0 key-frame packet, bit 1 received, bits 2 to 6 requests sent.
  uint8_t flags = 0;
  int32_t frameId = -1;
  uint64_t lastRequestTs = 0;
  // Received: receive time. Missing: earliest time of the next request.
  uint64_t slotTs = 0;

  bool received() const { return (flags & kReceived) != 0; }
  int requestCount() const { return (flags >> 2) & 0x1f; }
};

class VideoStream {
 public:
  enum class Role {
    kLiveAudience,  // repairs and ramps the minimum playout delays
    kCallRepair,    // repairs only
  };

  // Totals since creation, for the call's log.
  struct RepairCounts {
    uint64_t requested = 0;     // sequence numbers asked for (each ask)
    uint64_t repaired = 0;      // answers that filled a missing slot
    uint64_t late = 0;          // answers for a slot already filled or gone
    uint64_t lost = 0;          // slots that left the window never received
  };

  // What the filter reads of a received video packet.
  struct Packet {
    uint16_t seq = 0;
    uint64_t receiveTs = 0;  // steady ms
    int32_t frameId = 0;
    int streamType = 0;
    int packetKind = 0;      // 0 key-frame packet
    uint8_t rxFlags = 0;     // bit 0 retransmitted, bit 2 requestTs valid
    uint32_t requestTs = 0;  // echoed request time (steady ms, 32 bits)
  };

  static constexpr int kDefaultCapacity = 256;
  // The window grows with the packet rate; past this many slots the memory
  // would follow whatever rate a sender pushes, so growth stops here.
  static constexpr int kMaxWindowSlots = 16384;

  // targetMinDelay is "rtc.audio.min_playout_delay" as read at creation.
  // Without a loop the timers are not armed (their bodies can be run
  // directly).
  // clock gives steady ms; null means commons::steady_ms.
  using Clock = std::function<uint64_t()>;
  VideoStream(IVideoStreamHost& host, commons::event_engine* loop, uint32_t uid, int streamType,
              int targetMinDelay, int capacity = kDefaultCapacity, Clock clock = nullptr,
              Role role = Role::kLiveAudience);
  ~VideoStream();
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;

  // 0 accepts the packet, 1 drops it.
  int onFilterPacket(const Packet& packet);
  bool addPacket(uint64_t ts, uint16_t seq, int32_t frameId, bool isKey, bool retransmitted);
  // Fills up to max sequence numbers due for a request; returns the count.
  int checkRexfer(uint64_t now, uint16_t* out, int max);
  // Asks for what is due; a call's stream re-arms its timer while a number
  // is still missing with requests left.
  void onRexferTimer();
  void onStatsTimer();
  // The request timer is armed (a call's stream: a number is missing).
  bool rexferTimerPending() const;
  void setVideoJitterBuffer(uint32_t uid, int minDelay);
  // The peer manager's media edge round-trip time; never below 200 ms.
  void setRtt(int rtt) { rtt_ = rtt > 200 ? rtt : 200; }
  template <class T>
  void updateListenerStat(const T&) {}

  uint32_t uid() const { return uid_; }
  Role role() const { return role_; }
  const RepairCounts& repairCounts() const { return repair_; }
  // The request timer's period in ms.
  int rexferIntervalMs() const;
  int streamType() const { return streamType_; }
  int windowState() const { return windowState_; }
  int baseSeq() const { return baseSeq_; }
  uint16_t nextSeq() const { return nextSeq_; }
  size_t windowSize() const { return window_.size(); }
  const VideoPacketState& slot(size_t index) const { return window_[index]; }
  int rexferDelay() const { return rexferDelay_; }
  int rexferDelayDev() const { return rexferDelayDev_; }
  int currentMinDelay() const { return currentMinDelay_; }
  bool ramping() const { return ramping_; }
  int lostCount() const { return lostCount_; }
  int receivedCount() const { return receivedCount_; }
  int firstTimeCount() const { return firstTimeCount_; }
  double packetRate() const { return packetRate_; }
  double smoothedLoss() const { return smoothedLoss_; }

 private:
  bool advancePacket(uint64_t ts, uint16_t seq, int32_t frameId, bool isKey, bool retransmitted);
  bool normalPacket(uint64_t ts, uint16_t seq, int32_t frameId, bool isKey, bool retransmitted);
  void updateWindowState();
  void restart(uint64_t now);
  // The window slots the requests scan: [*first, returned end).
  size_t rexferScanEnd(size_t* first) const;
  // A missing number in the scanned slots with requests left.
  bool rexferOutstanding() const;
  void armRexferTimer();
  static uint8_t receivedFlags(bool isKey, uint8_t oldFlags);

  IVideoStreamHost& host_;
  Clock clock_;
  Role role_;
  RepairCounts repair_;
  int streamType_;
  bool ramping_ = true;
  int targetMinDelay_;
  int currentMinDelay_;
  uint64_t lastAcceptedTs_;
  uint64_t lastPacketTs_;
  uint32_t uid_;
  int rtt_ = 200;
  int rexferDelay_ = 200;
  int rexferDelayDev_ = 0;
  bool answerDelayMeasured_ = false;
  int capacity_;
  int windowState_ = 0;
  int baseSeq_ = -1;
  uint16_t nextSeq_ = 0;
  int rejectCount_ = 0;
  int lostCount_ = 0;
  int receivedCount_ = 0;
  int firstTimeCount_ = 0;
  double packetRate_ = 100.0;
  double smoothedLoss_ = 0.0;
  std::deque<VideoPacketState> window_;
  std::unique_ptr<commons::timer_event> rexferTimer_;
  std::unique_ptr<commons::timer_event> statsTimer_;
};

}  // namespace rtc
}  // namespace kovra
