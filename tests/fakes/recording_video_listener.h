// A video listener that keeps what it is told, with the bytes of every
// packet copied (the listener's buffer is valid during the call only).
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "media/video_engine/i_video_listener.h"

namespace kovra {
namespace test {

// Copies every packet, size, switch and statistics report that a video engine hands to its
// listener into public vectors, one per kind of event. Each recording callback holds the mutex
// while it appends, so order is kept within a vector but not between vectors. sendResult lets a
// test choose the answer to sendVideoPacket.
class RecordingVideoListener : public media::IVideoListener {
 public:
  struct SentPacket {
    PacketInfo info;
    std::vector<uint8_t> bytes;
  };
  struct Report {
    LocalVideoStat local;
    std::vector<RemoteVideoStat> remotes;
    // Tells a null remotes pointer from an empty array, since remotes is empty for both.
    bool remotesNull = false;
  };

  int sendVideoPacket(const PacketInfo& packet) override {
    std::lock_guard<std::mutex> lock(mutex);
    SentPacket p;
    // The copied info still holds the caller's buffer pointer, so after the call read bytes
    // instead.
    p.info = packet;
    const uint8_t* b = static_cast<const uint8_t*>(packet.buffer);
    p.bytes.assign(b, b + packet.length);
    packets.push_back(std::move(p));
    return sendResult;
  }
  int sendVideoRtcpPacket(unsigned int uid, const void* data, uint16_t length, bool) override {
    std::lock_guard<std::mutex> lock(mutex);
    const uint8_t* b = static_cast<const uint8_t*>(data);
    rtcp.emplace_back(uid, std::vector<uint8_t>(b, b + length));
    return 0;
  }
  void onRemoteFirstFrameDrawed(int, unsigned int uid, int width, int height) override {
    std::lock_guard<std::mutex> lock(mutex);
    remoteDrawn.push_back({uid, width, height});
  }
  void onLocalFirstFrameDrawed(int width, int height) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Local frames come without a uid, so 0 fills the field.
    localDrawn.push_back({0, width, height});
  }
  void onRemoteFirstFrameDecoded(unsigned int uid, int width, int height) override {
    std::lock_guard<std::mutex> lock(mutex);
    firstDecoded.push_back({uid, width, height});
  }
  void onRemoteVideoInterrupted(unsigned int uid, unsigned int elapsedMs) override {
    std::lock_guard<std::mutex> lock(mutex);
    interrupted.emplace_back(uid, elapsedMs);
  }
  void onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remotes, int count) override {
    std::lock_guard<std::mutex> lock(mutex);
    Report r;
    r.local = local;
    r.remotesNull = remotes == nullptr;
    // The null test in the loop condition keeps a null array from being read even when count is
    // above zero.
    for (int i = 0; remotes != nullptr && i < count; ++i) r.remotes.push_back(remotes[i]);
    reports.push_back(std::move(r));
  }
  void switchVideoStream(unsigned int uid, media::VideoStreamType stream) override {
    std::lock_guard<std::mutex> lock(mutex);
    switches.emplace_back(uid, static_cast<int>(stream));
  }
  void onBandWidthLevelChanged(int level) override {
    std::lock_guard<std::mutex> lock(mutex);
    levels.push_back(level);
  }
  void onVideoViewSizeChanged(int uid, int width, int height) override {
    std::lock_guard<std::mutex> lock(mutex);
    viewSizes.push_back({static_cast<unsigned>(uid), width, height});
  }
  // Answers -1, leaves both outputs untouched and records nothing.
  int onEncodeVideoSEI(char**, int*) override { return -1; }
  void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) override {
    std::lock_guard<std::mutex> lock(mutex);
    sizes.push_back({uid, width, height, rotation});
  }

  // The default rotation lets callbacks that have no rotation fill an entry with three values.
  struct Size {
    unsigned uid;
    int width;
    int height;
    int rotation = 0;
  };

  // Public because the vectors are too: hold it when reading them while callbacks may still
  // arrive.
  std::mutex mutex;
  int sendResult = 0;
  std::vector<SentPacket> packets;
  std::vector<std::pair<unsigned, std::vector<uint8_t>>> rtcp;
  std::vector<Size> remoteDrawn, localDrawn, firstDecoded, viewSizes, sizes;
  std::vector<std::pair<unsigned, unsigned>> interrupted;
  std::vector<Report> reports;
  std::vector<std::pair<unsigned, int>> switches;
  std::vector<int> levels;
};

}  // namespace test
}  // namespace kovra
