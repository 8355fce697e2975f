// The last step of the send path: every packet the packer makes is counted,
// stamped with the picture's rotation, described in a PacketInfo and handed
// to the listener, or dropped by the rules of the moment (no listener,
// sending off, bitrate out of control in live mode, a low-stream packet
// while only one stream is sent).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "media/video_engine/i_video_listener.h"
#include "media/video_engine/send/vie_packet_rules.h"

namespace kovra {
namespace media {

class VideoStatistics;

class VideoPacketSender {
 public:
  // Settings the engine changes from other threads; read per packet.
  struct Settings {
    std::atomic<bool> sendingEnabled{true};
    // Frames are turned before encoding: the packets say 0.
    std::atomic<bool> prerotation{false};
    // 0 VP8, 1 H.264.
    std::atomic<int> codecIndex{0};
    std::atomic<bool> singleStream{true};
    std::atomic<int> codecModeByte{0};
    std::atomic<bool> h264WebInterop{false};
    std::atomic<bool> bitrateInControl{true};
  };

  // stats may be null. setCvo receives the rotation of standard RTP
  // packets (the RTP/RTCP module's SetCVO); may be empty.
  VideoPacketSender(VideoStatistics* stats, std::function<void(int)> setCvo);

  void SetListener(IVideoListener* listener) { listener_.store(listener); }
  Settings& settings() { return settings_; }

  // Packer thread. rotation in quarter turns (the source rotation). 0 sent
  // or dropped by rule, 1 sending disabled, -1 a malformed packet, else the
  // listener's own non-zero result.
  int SendVideoPacket(const uint8_t* data, uint16_t length, int frameType, uint32_t frameNumber,
                      int packetCount, int packetIndex, int stream, int rotation);

 private:
  VideoStatistics* stats_;
  std::function<void(int)> setCvo_;
  std::atomic<IVideoListener*> listener_{nullptr};
  Settings settings_;
  // Only the packer's thread sends.
  VideoPacketScratch scratch_;
};

}  // namespace media
}  // namespace kovra
