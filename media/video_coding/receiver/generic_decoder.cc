/*
 * Passes frames to a decoder and matches the pictures that come back with the times noted for
 * them. VCMGenericDecoder::Decode writes start and render time into a ring slot and maps the
 * frame's timestamp to it; VCMDecodedFrameCallback::Decoded takes that entry out, reports the
 * decode time and delivers the picture. The map holds pointers into the ring, so the wrapper must
 * outlive its mapped entries. lock_ guards the callback's map, user callback and damage flags.
 */
#include "media/video_coding/receiver/generic_decoder.h"

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

// The map gets the same length as the ring of frame records, so it is not asked to remember more
// frames than the ring has slots.
VCMDecodedFrameCallback::VCMDecodedFrameCallback(VCMTiming& timing, Clock* clock)
    : clock_(clock), timing_(timing), timestamp_map_(kDecoderFrameMemoryLength) {}

VCMDecodedFrameCallback::~VCMDecodedFrameCallback() = default;

void VCMDecodedFrameCallback::SetUserReceiveCallback(VCMReceiveCallback* receive_callback) {
  std::lock_guard<std::mutex> lock(lock_);
  receive_callback_ = receive_callback;
}

VCMReceiveCallback* VCMDecodedFrameCallback::UserReceiveCallback() {
  std::lock_guard<std::mutex> lock(lock_);
  return receive_callback_;
}

int32_t VCMDecodedFrameCallback::Decoded(uint32_t uid, I420VideoFrame& decoded_image) {
  VCMFrameInformation* frame_info;
  VCMReceiveCallback* callback;
  {
    // Copying the callback pointer under the lock lets FrameToRender run after the lock is
    // released, so the renderer may call back into this object without a deadlock on lock_.
    std::lock_guard<std::mutex> lock(lock_);
    frame_info = static_cast<VCMFrameInformation*>(timestamp_map_.Pop(decoded_image.timestamp()));
    callback = receive_callback_;
  }
  // A picture for a timestamp no longer remembered is not delivered.
  if (frame_info == nullptr) return -1;
  // Stopped before the damage check, so the decode time of a held picture still counts.
  timing_.StopDecodeTimer(decoded_image.timestamp(), frame_info->decodeStartTimeMs,
                          clock_->TimeInMilliseconds());
  // After a frame that never reached the decoder (a gap in the private
  // frame numbers), a picture built on the missing reference shows stale
  // blocks of older frames: the last intact picture stays on screen
  // instead until the sender's repair (a frame from intact references or a
  // key frame) arrives. Pictures decoded with errors from a partly received
  // frame are shown as before.
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Any quality mark other than damaged ends the hold, including that of a picture decoded with
    // errors.
    if (decoded_image.decodeQuality() != kDecodeQualityDamaged) {
      hold_damaged_ = false;
    } else if (hold_damaged_) {
      Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "Damaged picture %u not rendered", decoded_image.timestamp());
      // Recorded for TakeDamaged; returning 0 means the decoder sees a held picture as handled.
      damaged_ = true;
      return 0;
    }
  }
  if (callback != nullptr) {
    decoded_image.set_render_time_ms(frame_info->renderTimeMs);
    int32_t ret = callback->FrameToRender(uid, decoded_image);
    if (ret < 0)
      Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "Render callback returned error: %d", ret);
  }
  return 0;
}

// Unlike rendering, this calls the user while lock_ is held, so the user must not call back into a
// method here that takes the lock.
int32_t VCMDecodedFrameCallback::ReceivedDecodedReferenceFrame(uint64_t picture_id) {
  std::lock_guard<std::mutex> lock(lock_);
  if (receive_callback_ != nullptr) return receive_callback_->ReceivedDecodedReferenceFrame(picture_id);
  return -1;
}

int32_t VCMDecodedFrameCallback::ReceivedDecodedFrame(uint64_t picture_id) {
  std::lock_guard<std::mutex> lock(lock_);
  last_received_picture_id_ = picture_id;
  return 0;
}

uint64_t VCMDecodedFrameCallback::LastReceivedPictureID() const {
  std::lock_guard<std::mutex> lock(lock_);
  return last_received_picture_id_;
}

int32_t VCMDecodedFrameCallback::Map(uint32_t timestamp, VCMFrameInformation* frame_info) {
  std::lock_guard<std::mutex> lock(lock_);
  return timestamp_map_.Add(timestamp, frame_info);
}

void VCMDecodedFrameCallback::HoldDamagedUntilIntact() {
  std::lock_guard<std::mutex> lock(lock_);
  hold_damaged_ = true;
}

// Reads and clears the flag under one lock, so a picture held in between cannot be lost.
bool VCMDecodedFrameCallback::TakeDamaged() {
  std::lock_guard<std::mutex> lock(lock_);
  const bool damaged = damaged_;
  damaged_ = false;
  return damaged;
}

int32_t VCMDecodedFrameCallback::Pop(uint32_t timestamp) {
  std::lock_guard<std::mutex> lock(lock_);
  return timestamp_map_.Pop(timestamp) == nullptr ? -1 : 0;
}

VCMGenericDecoder::VCMGenericDecoder(VideoDecoder& decoder, int32_t id, bool is_external)
    : id_(id), decoder_(decoder), is_external_(is_external) {}

VCMGenericDecoder::~VCMGenericDecoder() = default;

// Remembers the codec type even if the decoder then refuses the settings; null settings keep the
// earlier type.
int32_t VCMGenericDecoder::InitDecode(const VideoCodec* settings, int32_t number_of_cores) {
  if (settings != nullptr) codec_type_ = settings->codecType;
  return decoder_.InitDecode(settings, number_of_cores);
}

// The record is filled and mapped before the decoder runs, because the decoder may deliver the
// picture from inside its Decode call and Decoded needs the entry by then.
int32_t VCMGenericDecoder::Decode(const VCMEncodedFrame& frame, int64_t now_ms) {
  VCMFrameInformation& info = frame_infos_[next_frame_info_idx_];
  info.decodeStartTimeMs = now_ms;
  info.renderTimeMs = frame.RenderTimeMs();
  if (callback_ != nullptr) callback_->Map(frame.TimeStamp(), &info);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "Decoding timestamp %u", frame.TimeStamp());
  // With 32 slots, the 33rd frame overwrites the record of the first.
  next_frame_info_idx_ = (next_frame_info_idx_ + 1) % kDecoderFrameMemoryLength;
  int32_t ret = decoder_.Decode(frame.EncodedImage(), frame.MissingFrame(), frame.FragmentationHeader(),
                                frame.CodecSpecific(), frame.RenderTimeMs());
  if ((ret < 0 || ret == 1 || ret == 2) && callback_ != nullptr) {
    // No picture will come for this frame: forget it now so it cannot hold
    // up the map.
    callback_->Pop(frame.TimeStamp());
  }
  return ret;
}

int32_t VCMGenericDecoder::Release() { return decoder_.Release(); }
int32_t VCMGenericDecoder::Reset() { return decoder_.Reset(); }
void VCMGenericDecoder::FlushRemainmingFrames() { decoder_.FlushRemainmingFrames(); }

int32_t VCMGenericDecoder::SetCodecConfigParameters(const uint8_t* buffer, int32_t size) {
  return decoder_.SetCodecConfigParameters(buffer, size);
}

// Keeps a plain pointer, here and in the decoder, so the callback object must outlive its
// registration.
int32_t VCMGenericDecoder::RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback) {
  callback_ = callback;
  return decoder_.RegisterDecodeCompleteCallback(callback);
}

int32_t VCMGenericDecoder::SetUid(uint32_t uid) {
  id_ = static_cast<int32_t>(uid);
  decoder_.SetUid(uid);
  return 0;
}

void VCMGenericDecoder::RegisterBcManager(BcManager* manager) { decoder_.RegisterBcManager(manager); }
int VCMGenericDecoder::GetDecodeTimeMs() { return decoder_.GetDecodeTimeMs(); }
bool VCMGenericDecoder::GetIsHardware() { return decoder_.GetIsHardware(); }

}  // namespace KovraRTC
