// What the network observer keeps per peer: the audio figures of each
// remote user (LastMileStatus) and the receive window of each remote video
// user (VideoRecvStat, with one frameRecvInfo per frame seen, in frame
// number order). One copy per
// observer kind. Engine thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/netob/net_observer_variant.h"

namespace kovra {
namespace rtc {
namespace netob {

template <Variant V>
struct BasicLastMileStatus {
  uint32_t PkLst = 0;  // packet loss
  uint32_t frameLst = 0;
  uint32_t jitter = 0;
  uint32_t rtt = 0;
  uint32_t maxLst = 0;
  // The peer's own figures from its audio status.
  uint32_t upLoss = 0;
  uint32_t downLoss = 0;
};

// One frame of a remote video user.
template <Variant V>
struct BasicFrameRecvInfo {
  static constexpr uint32_t kMaxIndices = 64;
  uint32_t frameNumber = 0;
  uint32_t packetCount = 0;
  uint64_t ts = 0;  // steady ms of the frame's last packet
  bool complete = false;
  uint64_t indices = 0;  // packet indices received, below 64

  // Counts the packet; a frame is complete once every index up to its
  // packet count has arrived (an index of 64 or more is never counted).
  void addPacket(uint32_t number, uint32_t count, uint32_t index, uint64_t now) {
    frameNumber = number;
    packetCount = count;
    ts = now;
    if (index < kMaxIndices) indices |= uint64_t(1) << index;
    if (static_cast<uint32_t>(__builtin_popcountll(indices)) == packetCount) complete = true;
  }
};

// The frames of one video user in ascending frame number. Frame numbers
// mostly grow, so a new frame lands at the end and a packet's frame is found
// from the back; the storage is kept across cycles, so that a steady stream
// allocates nothing once it has room for the frames of a window.
template <class Frame>
class FrameTable {
 public:
  static constexpr size_t kInitialRoom = 128;

  FrameTable() { frames_.reserve(kInitialRoom); }
  size_t size() const { return frames_.size(); }
  bool empty() const { return frames_.empty(); }
  typename std::vector<Frame>::const_iterator begin() const { return frames_.begin(); }
  typename std::vector<Frame>::const_iterator end() const { return frames_.end(); }

  // The frame's record, made (in order) when the number is new.
  Frame& findOrAdd(uint32_t number) {
    auto it = frames_.end();
    while (it != frames_.begin() && (it - 1)->frameNumber >= number) --it;
    if (it != frames_.end() && it->frameNumber == number) return *it;
    Frame fresh;
    fresh.frameNumber = number;
    return *frames_.insert(it, fresh);
  }
  const Frame* find(uint32_t number) const {
    auto it = std::lower_bound(frames_.begin(), frames_.end(), number,
                               [](const Frame& f, uint32_t n) { return f.frameNumber < n; });
    return it != frames_.end() && it->frameNumber == number ? &*it : nullptr;
  }
  template <class Pred>
  void eraseIf(Pred pred) {
    frames_.erase(std::remove_if(frames_.begin(), frames_.end(), pred), frames_.end());
  }

 private:
  std::vector<Frame> frames_;
};

// A remote video user's receive window.
template <Variant V>
struct BasicVideoRecvStat {
  static constexpr uint64_t kFrameLifeMs = 12000;
  using FrameRecvInfo = BasicFrameRecvInfo<V>;

  uint32_t lost3rd = 0;  // from the video listener statistics
  uint32_t lost4th = 0;  // from the local video statistics
  uint32_t bitrate = 0;  // reported
  uint32_t frameRate = 0;
  uint32_t packetRate = 0;
  uint32_t rtt = 0;
  uint32_t qp = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t lastPacketTs = 0;
  uint32_t decoded = 0;
  uint32_t decodeFailures = 0;
  uint32_t rendered = 0;
  uint32_t streamType = 0;
  uint32_t bytesReceived = 0;
  uint32_t highestFrame = 0;
  uint32_t firstFrame = 0;
  uint32_t highestSeq = 0;
  uint32_t firstSeq = 0;
  FrameTable<FrameRecvInfo> frames;

  void onPacket(uint32_t payloadLength, uint32_t frameNumber, uint32_t seq, uint32_t type,
                uint32_t packetCount, uint32_t index, uint64_t now) {
    bytesReceived += payloadLength;
    lastPacketTs = now;
    if (frameNumber > highestFrame) highestFrame = frameNumber;
    if (seq > highestSeq) highestSeq = seq;
    streamType = type;
    if (firstFrame == 0) firstFrame = highestFrame;
    if (firstSeq == 0) firstSeq = highestSeq;
    frames.findOrAdd(frameNumber).addPacket(frameNumber, packetCount, index, now);
  }

  uint32_t getCompleteCount() const {
    uint32_t n = 0;
    for (const auto& f : frames) n += f.complete ? 1 : 0;
    return n;
  }
  void removeCompleteFrames() {
    frames.eraseIf([](const FrameRecvInfo& f) { return f.complete; });
  }
  void removeOldFrames(uint64_t now) {
    frames.eraseIf([now](const FrameRecvInfo& f) { return f.ts + kFrameLifeMs < now; });
  }
  // Every scalar back to 0; the frames stay.
  void zeroScalars() {
    lost3rd = lost4th = bitrate = frameRate = packetRate = rtt = qp = width = height = 0;
    lastPacketTs = 0;
    decoded = decodeFailures = rendered = streamType = bytesReceived = 0;
    highestFrame = firstFrame = highestSeq = firstSeq = 0;
  }
};

}  // namespace netob
}  // namespace rtc
}  // namespace kovra
