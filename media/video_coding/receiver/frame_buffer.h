// One frame being assembled in the jitter buffer: its bitstream buffer, the
// packet list and the frame's state.
#pragma once

#include <cstdint>

#include "media/video_coding/receiver/encoded_frame.h"
#include "media/video_coding/receiver/jitter_buffer_common.h"
#include "media/video_coding/receiver/packet.h"
#include "media/video_coding/receiver/session_info.h"

namespace KovraRTC {

// A pooled frame that is used again and again: it starts empty, becomes incomplete, then decodable
// or complete, and is empty again after Reset. It has no lock of its own; the jitter buffer fills
// it while holding its critical section.
class VCMFrameBuffer : public VCMEncodedFrame {
 public:
  VCMFrameBuffer();
  VCMFrameBuffer(const VCMFrameBuffer& rhs);
  virtual ~VCMFrameBuffer();

  // The base class's Reset is not virtual, so a call through a VCMEncodedFrame pointer would leave
  // the session and state untouched. Cast to this type first, as ReleaseFrame does.
  virtual void Reset();

  VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, int64_t time_in_ms, VCMDecodeErrorMode decode_error_mode,
                                  const FrameData& frame_data);
  // Bytes the frame would allocate at most to take this packet (0 when it
  // fits), or -1 when the packet cannot be taken at all.
  int64_t GrowthFor(const VCMPacket& packet) const;

  VCMFrameBufferStateEnum GetState() const { return state_; }
  VCMFrameBufferStateEnum GetState(uint32_t& timestamp) const {
    timestamp = TimeStamp();
    return state_;
  }
  void PrepareForDecode(bool continuous);

  bool IsRetransmitted() const { return nack_count_ > 0; }
  bool IsSessionComplete() const { return session_.complete(); }
  bool HaveFirstPacket() const { return session_.HaveFirstPacket(); }
  bool HaveLastPacket() const { return session_.HaveLastPacket(); }
  int NumPackets() const { return session_.NumPackets(); }
  int GetLowSeqNum() const { return session_.LowSequenceNumber(); }
  int GetHighSeqNum() const { return session_.HighSequenceNumber(); }
  int PictureId() const { return session_.PictureId(); }
  int TemporalId() const { return session_.TemporalId(); }
  bool LayerSync() const { return session_.LayerSync(); }
  int Tl0PicId() const { return session_.Tl0PicId(); }
  bool NonReference() const { return session_.NonReference(); }
  // Hides the base getter: this asks the session for its current type, while the base returns the
  // field that PrepareForDecode fills.
  KovraRTC::FrameType FrameType() const { return session_.frame_type(); }

  void IncrementNackCount() { ++nack_count_; }
  int16_t GetNackCount() const { return static_cast<int16_t>(nack_count_); }
  int64_t LatestPacketTimeMs() const { return latest_packet_time_ms_; }
  void SetCountedFrame(bool counted) { counted_ = counted; }
  bool GetCountedFrame() const { return counted_; }
  void SetMissingFrame(bool missing) { _missingFrame = missing; }
  void SetRenderTimeMs(int64_t t) { _renderTimeMs = t; }

 private:
  void SetState(VCMFrameBufferStateEnum state) { state_ = state; }

  VCMFrameBufferStateEnum state_ = kStateEmpty;
  // Keeps CountFrame from adding the same frame to the incoming frame count twice.
  bool counted_ = false;
  VCMSessionInfo session_;
  // Raised by the jitter buffer when a packet arrives whose number was on its missing list.
  uint16_t nack_count_ = 0;
  // Stays -1 until a packet is accepted; the jitter estimate skips frames with that value.
  int64_t latest_packet_time_ms_ = -1;
};

}  // namespace KovraRTC
