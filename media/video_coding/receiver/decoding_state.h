// What the decoder was last given, and whether a packet or frame can follow
// it: too old, continuous, or skippable when empty.
#pragma once

#include <cstdint>

#include "media/video_coding/receiver/frame_buffer.h"
#include "media/video_coding/receiver/packet.h"

namespace KovraRTC {

class VCMDecodingState {
 public:
  // Frames up to this many ticks after the last key frame count as
  // continuous when no picture id tells better (1.33 s at 90 kHz).
  static const uint32_t kMaxTicksSinceKeyFrame = 120000;

  VCMDecodingState();

  void Reset();
  void CopyFrom(const VCMDecodingState& state);
  void SetState(const VCMFrameBuffer* frame);
  void UpdateOldPacket(const VCMPacket* packet);
  void SetSeqNum(uint16_t new_seq_num) { sequence_num_ = new_seq_num; }
  bool IsOldFrame(const VCMFrameBuffer* frame) const;
  bool IsOldPacket(const VCMPacket* packet) const;
  bool ContinuousFrame(const VCMFrameBuffer* frame) const;
  // A frame of empty packets only: true when it can be skipped (the state
  // advances over it when it follows on).
  bool UpdateEmptyFrame(const VCMFrameBuffer* frame);

  uint32_t time_stamp() const { return time_stamp_; }
  uint16_t sequence_num() const { return sequence_num_; }
  bool in_initial_state() const { return in_initial_state_; }
  bool full_sync() const { return full_sync_; }

 private:
  void UpdateSyncState(const VCMFrameBuffer* frame);
  bool ContinuousPictureId(int picture_id) const;
  bool ContinuousSeqNum(uint16_t seq_num) const;
  bool ContinuousLayer(int temporal_id, int tl0_pic_id) const;
  bool UsingPictureId(const VCMFrameBuffer* frame) const;

  uint16_t sequence_num_ = 0;
  uint32_t time_stamp_ = 0;
  int picture_id_ = -1;
  int temporal_id_ = -1;
  int tl0_pic_id_ = -1;
  bool full_sync_ = true;
  bool in_initial_state_ = true;
  uint32_t last_key_frame_timestamp_ = 0;
};

}  // namespace KovraRTC
