#include "media/video_coding/receiver/decoding_state.h"

namespace KovraRTC {

VCMDecodingState::VCMDecodingState() = default;

void VCMDecodingState::Reset() {
  sequence_num_ = 0;
  time_stamp_ = 0;
  picture_id_ = kNoPictureId;
  temporal_id_ = kNoTemporalIdx;
  tl0_pic_id_ = kNoTl0PicIdx;
  full_sync_ = true;
  in_initial_state_ = true;
  // The last key frame's timestamp survives a reset on purpose.
}

void VCMDecodingState::CopyFrom(const VCMDecodingState& state) { *this = state; }

bool VCMDecodingState::IsOldFrame(const VCMFrameBuffer* frame) const {
  if (in_initial_state_) return false;
  return static_cast<int32_t>(frame->TimeStamp() - time_stamp_) <= 0;
}

bool VCMDecodingState::IsOldPacket(const VCMPacket* packet) const {
  if (in_initial_state_) return false;
  return static_cast<int32_t>(packet->timestamp - time_stamp_) <= 0;
}

void VCMDecodingState::SetState(const VCMFrameBuffer* frame) {
  UpdateSyncState(frame);
  sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
  time_stamp_ = frame->TimeStamp();
  picture_id_ = frame->PictureId();
  temporal_id_ = frame->TemporalId();
  tl0_pic_id_ = frame->Tl0PicId();
  in_initial_state_ = false;
  if (frame->FrameType() == kVideoFrameKey) last_key_frame_timestamp_ = frame->TimeStamp();
}

void VCMDecodingState::UpdateOldPacket(const VCMPacket* packet) {
  if (packet->timestamp == time_stamp_) sequence_num_ = LatestSequenceNumber(packet->seqNum, sequence_num_);
}

bool VCMDecodingState::UpdateEmptyFrame(const VCMFrameBuffer* frame) {
  const bool single_empty = frame->GetHighSeqNum() == frame->GetLowSeqNum();
  if (single_empty && in_initial_state_) return true;
  if ((single_empty && ContinuousSeqNum(static_cast<uint16_t>(frame->GetHighSeqNum()))) || ContinuousFrame(frame)) {
    sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
    time_stamp_ = frame->TimeStamp();
    return true;
  }
  return false;
}

void VCMDecodingState::UpdateSyncState(const VCMFrameBuffer* frame) {
  if (in_initial_state_) return;
  if (frame->TemporalId() == kNoTemporalIdx || frame->Tl0PicId() == kNoTl0PicIdx) {
    full_sync_ = true;
  } else if (frame->FrameType() == kVideoFrameKey || frame->LayerSync()) {
    full_sync_ = true;
  } else if (full_sync_) {
    if (UsingPictureId(frame)) {
      if (frame->Tl0PicId() - tl0_pic_id_ > 1)
        full_sync_ = false;
      else
        full_sync_ = ContinuousPictureId(frame->PictureId());
    } else {
      full_sync_ = ContinuousSeqNum(static_cast<uint16_t>(frame->GetLowSeqNum()));
    }
  }
}

bool VCMDecodingState::ContinuousFrame(const VCMFrameBuffer* frame) const {
  if (frame->FrameType() == kVideoFrameKey) return true;
  if (in_initial_state_) return false;
  if (ContinuousLayer(frame->TemporalId(), frame->Tl0PicId())) return true;
  if (frame->Tl0PicId() != tl0_pic_id_) return false;
  if (!full_sync_ && !frame->LayerSync()) return false;
  if (UsingPictureId(frame)) return ContinuousPictureId(frame->PictureId());
  // No picture ids (H.264): frames within a window after the last key frame
  // are trusted as they are; past it a frame must start right after the last
  // decoded one, else a stream whose sender sends key frames only on request
  // would stop at the window's end.
  if (static_cast<uint32_t>(frame->TimeStamp() - last_key_frame_timestamp_) <= kMaxTicksSinceKeyFrame) return true;
  return frame->HaveFirstPacket() && ContinuousSeqNum(static_cast<uint16_t>(frame->GetLowSeqNum()));
}

bool VCMDecodingState::ContinuousPictureId(int picture_id) const {
  int next_picture_id = picture_id_ + 1;
  if (picture_id < picture_id_) {
    // Wrap: 7-bit ids below 128, 15-bit ids above.
    if (picture_id_ >= 0x80)
      next_picture_id &= 0x7FFF;
    else
      next_picture_id &= 0x7F;
  }
  return picture_id == next_picture_id;
}

bool VCMDecodingState::ContinuousSeqNum(uint16_t seq_num) const {
  return seq_num == static_cast<uint16_t>(sequence_num_ + 1);
}

bool VCMDecodingState::ContinuousLayer(int temporal_id, int tl0_pic_id) const {
  if (temporal_id == kNoTemporalIdx || tl0_pic_id == kNoTl0PicIdx) return false;
  if (tl0_pic_id_ == kNoTl0PicIdx && temporal_id_ == kNoTemporalIdx && temporal_id == 0) return true;
  if (temporal_id != 0) return false;
  return static_cast<uint8_t>(tl0_pic_id_ + 1) == static_cast<uint8_t>(tl0_pic_id);
}

bool VCMDecodingState::UsingPictureId(const VCMFrameBuffer* frame) const {
  return frame->PictureId() != kNoPictureId && picture_id_ != kNoPictureId;
}

}  // namespace KovraRTC
