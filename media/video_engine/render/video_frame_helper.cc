#include "media/video_engine/render/video_frame_helper.h"

#include "media/video_processing/i420_video_frame.h"
#include "media/video_processing/video_util.h"

namespace KovraRTC {

VideoFrameHelper::~VideoFrameHelper() {
  if (owned_) delete frame_;
}

void VideoFrameHelper::release() {
  if (owned_) delete this;
}

const uint8_t* VideoFrameHelper::buffer(PlaneType plane) const {
  return static_cast<const I420VideoFrame*>(frame_)->buffer(plane);
}

int VideoFrameHelper::copyFrame(IVideoFrame** destination) const {
  if (destination == nullptr || frame_ == nullptr) return -1;
  VideoFrameHelper* target = nullptr;
  if (*destination == nullptr) {
    target = new VideoFrameHelper(new I420VideoFrame(), true);
  } else {
    // Only a copy made here earlier may be refilled.
    target = dynamic_cast<VideoFrameHelper*>(*destination);
    if (target == nullptr || !target->owned_) return -1;
  }
  int ret = target->frame_->CopyFrame(*frame_);
  if (ret == 0) {
    target->frame_->set_timestamp(frame_->timestamp());
    target->frame_->set_render_time_ms(frame_->render_time_ms());
    target->frame_->set_rotation(frame_->get_rotation());
  }
  if (*destination == nullptr) {
    if (ret != 0) {
      delete target;  // a failed first copy leaves nothing behind
      return ret;
    }
    *destination = target;
  }
  return ret;
}

int VideoFrameHelper::convertFrame(VIDEO_TYPE type, int sampleSize, uint8_t* buffer) const {
  return ConvertFromI420(*frame_, static_cast<VideoType>(type), sampleSize, buffer);
}

int VideoFrameHelper::allocated_size(PlaneType plane) const { return frame_->allocated_size(plane); }
int VideoFrameHelper::stride(PlaneType plane) const { return frame_->stride(plane); }
int VideoFrameHelper::width() const { return frame_->width(); }
int VideoFrameHelper::height() const { return frame_->height(); }
uint32_t VideoFrameHelper::timestamp() const { return frame_->timestamp(); }
int64_t VideoFrameHelper::render_time_ms() const { return frame_->render_time_ms(); }
bool VideoFrameHelper::IsZeroSize() const { return frame_->IsZeroSize(); }

}  // namespace KovraRTC
