// Groups coded audio frames into multi-frame payload bodies: F frames per
// packet, each as [u8 length][frame], with the last I frames of one packet
// repeated at the start of the next. Called from the capture thread; the
// queue has a lock of its own so the API thread may reconfigure or flush it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace KovraRTC {

class CriticalSectionWrapper;

class PacketAssembler {
 public:
  // More frames than this in the queue means nothing is being taken out:
  // the queue is emptied rather than left to grow.
  static const size_t kMaxQueuedFrames = 64;
  // A block's length byte has 8 bits.
  static const uint32_t kMaxBlockLength = 255;

  PacketAssembler();
  ~PacketAssembler();
  PacketAssembler(const PacketAssembler&) = delete;
  PacketAssembler& operator=(const PacketAssembler&) = delete;

  // Queues a copy of one coded frame. frame_type 9 (comfort-noise update)
  // is kept as kind 2, 8 (silent frame) as kind 0, anything else as kind 1
  // (speech). Returns 0; -1 when this frame was the 65th and the queue was
  // emptied, or when data is null with a non-zero length (nothing queued).
  int InsertFrame(int frame_type, uint8_t payload_type, uint32_t timestamp, const uint8_t* data,
                  uint32_t length);

  // Writes the next packet body into buffer when enough frames are queued.
  // Returns the bytes written; 0 when there is nothing to send yet (or the
  // codec changed inside the packet, which empties the queue); -1 when the
  // packet would not fit capacity or one of its frames is longer than a
  // length byte can say (the queue is kept, the caller decides).
  int GetPacketToSend(uint8_t* buffer, uint32_t capacity, uint8_t& payload_type, int16_t& kind,
                      uint32_t& timestamp);

  // Frames per packet, frames removed after each packet, stride; each at
  // least 1, else -1 and nothing changes.
  int SetAssemblerPara(int frames_per_packet, int removed, int stride);

  void FlushFrameList();

  size_t QueuedFrames() const;

 private:
  struct Frame {
    std::vector<uint8_t> data;
    uint32_t timestamp;
    int16_t kind;
    uint8_t payload_type;
  };

  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::deque<Frame> frames_;
  int frames_per_packet_;
  int removed_;
  int stride_;
  int16_t previous_kind_;
};

}  // namespace KovraRTC
