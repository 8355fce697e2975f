#include "media/video_engine/capture/video_capture_impl.h"

#include <libyuv.h>

#include <algorithm>
#include <cstdlib>

#include "media/base/system/tick_util.h"
#include "media/base/system/trace/trace.h"
#include "media/video_engine/vie_jtag.h"
#include "media/video_processing/video_util.h"

namespace KovraRTC {
namespace videocapturemodule {

VideoCaptureModule* VideoCaptureImpl::Create(const int32_t id,
                                             VideoCaptureExternal*& externalCapture) {
  VideoCaptureImpl* module = new VideoCaptureImpl(id);
  externalCapture = module;
  return module;
}

VideoCaptureImpl::VideoCaptureImpl(const int32_t id)
    : id_(id),
      last_render_time_ms_(TickTime::MillisecondTimestamp()),
      last_process_time_ms_(TickTime::MillisecondTimestamp()) {
  requested_capability_.width = 640;
  requested_capability_.height = 480;
  requested_capability_.maxFPS = 30;
  requested_capability_.rawType = kVideoI420;
  requested_capability_.codecType = kVideoCodecUnknown;
  decimator_.EnableTemporalDecimation(false);
}

VideoCaptureImpl::~VideoCaptureImpl() {
  DeRegisterCaptureDataCallback();
  DeRegisterCaptureCallback();
}

int32_t VideoCaptureImpl::AddRef() { return ++ref_count_; }

int32_t VideoCaptureImpl::Release() {
  const int32_t count = --ref_count_;
  if (count == 0) delete this;
  return count;
}

int32_t VideoCaptureImpl::ChangeUniqueId(const int32_t id) {
  id_ = id;
  return 0;
}

int32_t VideoCaptureImpl::TimeUntilNextProcess() {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  return static_cast<int32_t>(300 - (TickTime::MillisecondTimestamp() - last_process_time_ms_));
}

int32_t VideoCaptureImpl::Process() {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  last_process_time_ms_ = TickTime::MillisecondTimestamp();
  return 0;
}

void VideoCaptureImpl::RegisterCaptureDataCallback(VideoCaptureDataCallback& dataCallback) {
  std::lock_guard<std::recursive_mutex> api(api_lock_);
  std::lock_guard<std::recursive_mutex> callback(callback_lock_);
  data_callback_ = &dataCallback;
}

void VideoCaptureImpl::DeRegisterCaptureDataCallback() {
  std::lock_guard<std::recursive_mutex> api(api_lock_);
  std::lock_guard<std::recursive_mutex> callback(callback_lock_);
  data_callback_ = nullptr;
}

void VideoCaptureImpl::RegisterCaptureCallback(VideoCaptureFeedBack& callBack) {
  std::lock_guard<std::recursive_mutex> api(api_lock_);
  std::lock_guard<std::recursive_mutex> callback(callback_lock_);
  feedback_ = &callBack;
}

void VideoCaptureImpl::DeRegisterCaptureCallback() {
  std::lock_guard<std::recursive_mutex> api(api_lock_);
  std::lock_guard<std::recursive_mutex> callback(callback_lock_);
  feedback_ = nullptr;
}

int32_t VideoCaptureImpl::StartCapture(const VideoCaptureCapability& capability) {
  std::lock_guard<std::recursive_mutex> api(api_lock_);
  requested_capability_ = capability;
  started_ = true;
  return 0;
}

int32_t VideoCaptureImpl::StopCapture() {
  std::lock_guard<std::recursive_mutex> api(api_lock_);
  started_ = false;
  return 0;
}

const char* VideoCaptureImpl::CurrentDeviceName() const {
  return device_unique_id_.empty() ? nullptr : device_unique_id_.c_str();
}

bool VideoCaptureImpl::CaptureStarted() { return started_; }

int32_t VideoCaptureImpl::CaptureSettings(VideoCaptureCapability& /*settings*/) { return -1; }

void VideoCaptureImpl::SetCaptureDelay(int32_t delayMS) { capture_delay_ = delayMS; }

int32_t VideoCaptureImpl::CaptureDelay() { return capture_delay_; }

int32_t VideoCaptureImpl::SetCaptureRotation(int rotation) {
  std::lock_guard<std::recursive_mutex> api(api_lock_);
  std::lock_guard<std::recursive_mutex> callback(callback_lock_);
  if (rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270) rotate_frame_ = rotation;
  return 0;
}

VideoCaptureEncodeInterface* VideoCaptureImpl::GetEncodeInterface(const VideoCodec& /*codec*/) {
  return nullptr;
}

void VideoCaptureImpl::EnableFrameRateCallback(const bool /*enable*/) {}

void VideoCaptureImpl::EnableNoPictureAlarm(const bool /*enable*/) {}

int32_t VideoCaptureImpl::EnableCapturePreDecimator(bool enable) {
  std::lock_guard<std::recursive_mutex> callback(callback_lock_);
  decimator_.EnableTemporalDecimation(enable);
  return 0;
}

uint32_t VideoCaptureImpl::decimator_target_fps() {
  std::lock_guard<std::recursive_mutex> callback(callback_lock_);
  return decimator_target_;
}

int VideoCaptureImpl::capture_rotation() {
  std::lock_guard<std::recursive_mutex> callback(callback_lock_);
  return rotate_frame_;
}

bool VideoCaptureImpl::ThinOut(const VideoCaptureCapability& /*frameInfo*/) {
  // At least 15 fps whatever was asked; the decimator caps it at 30.
  const uint32_t target =
      std::min<uint32_t>(std::max<int32_t>(requested_capability_.maxFPS, 15), 30);
  decimator_.SetTargetframe_rate(target);
  decimator_target_ = target;
  decimator_.UpdateIncomingframe_rate();
  return decimator_.DropFrame();
}

int32_t VideoCaptureImpl::IncomingFrame(uint8_t* videoFrame, int32_t videoFrameLength,
                                        const VideoCaptureCapability& frameInfo,
                                        int64_t /*captureTime*/) {
  if (videoFrame == nullptr || videoFrameLength <= 0) return -1;
  const int width = frameInfo.width;
  const int height = std::abs(frameInfo.height);
  const int ystride = frameInfo.ystride != 0 ? frameInfo.ystride : width;
  const int yrows = frameInfo.ystrideH != 0 ? frameInfo.ystrideH : height;
  if (width <= 0 || height <= 0 || ystride < width || yrows < height) return -1;

  // Planes laid out one after the other, as cameras' single buffers are.
  CapturedPlanes planes;
  planes.type = frameInfo.rawType;
  planes.width = width;
  planes.height = height;
  const int64_t luma = int64_t{ystride} * yrows;
  switch (frameInfo.rawType) {
    case kVideoNV12:
    case kVideoNV21: {
      const int uvstride = frameInfo.uvstride != 0 ? frameInfo.uvstride : ystride;
      planes.plane[0] = videoFrame;
      planes.stride[0] = ystride;
      planes.rows[0] = yrows;
      planes.plane[1] = videoFrame + luma;
      planes.stride[1] = uvstride;
      // The chroma rows the conversion reads.
      planes.rows[1] = (height + 1) / 2;
      if (uvstride < 2 * ((width + 1) / 2) ||
          luma + int64_t{uvstride} * planes.rows[1] > videoFrameLength) {
        return -1;
      }
      return ConvertAndDeliver(planes, frameInfo);
    }
    case kVideoI420: {
      const int uvstride = frameInfo.uvstride != 0 ? frameInfo.uvstride : (ystride + 1) / 2;
      const int uvrows = (yrows + 1) / 2;
      const int64_t chroma = int64_t{uvstride} * uvrows;
      if (uvstride < (width + 1) / 2 ||
          luma + chroma + int64_t{uvstride} * ((height + 1) / 2) > videoFrameLength) {
        return -1;
      }
      planes.plane[0] = videoFrame;
      planes.stride[0] = ystride;
      planes.rows[0] = yrows;
      planes.plane[1] = videoFrame + luma;
      planes.plane[2] = videoFrame + luma + chroma;
      planes.stride[1] = planes.stride[2] = uvstride;
      planes.rows[1] = planes.rows[2] = uvrows;
      return ConvertAndDeliver(planes, frameInfo);
    }
    default: {
      // Packed and other layouts: the library's generic conversion, checked
      // against the whole buffer.
      if (frameInfo.rawType == kVideoYUY2 || frameInfo.rawType == kVideoUYVY) {
        planes.plane[0] = videoFrame;
        planes.stride[0] = frameInfo.ystride != 0 ? frameInfo.ystride : 2 * width;
        planes.rows[0] = yrows;
        if (planes.stride[0] < 2 * width ||
            int64_t{planes.stride[0]} * yrows > videoFrameLength) {
          return -1;
        }
        return ConvertAndDeliver(planes, frameInfo);
      }
      planes.plane[0] = videoFrame;
      planes.stride[0] = videoFrameLength;  // whole buffer: ConvertToI420 checks it
      planes.rows[0] = yrows;
      return ConvertAndDeliver(planes, frameInfo);
    }
  }
}

int32_t VideoCaptureImpl::IncomingFrameI420(const VideoFrameI420& video_frame,
                                            int64_t /*captureTime*/) {
  CapturedPlanes planes;
  planes.type = kVideoI420;
  planes.width = video_frame.width;
  planes.height = video_frame.height;
  planes.plane[0] = video_frame.y_plane;
  planes.plane[1] = video_frame.u_plane;
  planes.plane[2] = video_frame.v_plane;
  planes.stride[0] = video_frame.y_pitch;
  planes.stride[1] = video_frame.u_pitch;
  planes.stride[2] = video_frame.v_pitch;
  planes.rows[0] = video_frame.height;
  planes.rows[1] = planes.rows[2] = (video_frame.height + 1) / 2;
  VideoCaptureCapability info = requested_capability_;
  info.width = video_frame.width;
  info.height = video_frame.height;
  info.rawType = kVideoI420;
  return IncomingFramePlanes(planes, info);
}

int32_t VideoCaptureImpl::IncomingFramePlanes(const CapturedPlanes& planes,
                                              const VideoCaptureCapability& frameInfo) {
  const int width = planes.width;
  const int height = std::abs(planes.height);
  if (width <= 0 || height <= 0 || planes.plane[0] == nullptr) return -1;
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  auto fits = [&](int i, int row_bytes, int rows) {
    return planes.plane[i] != nullptr && planes.stride[i] >= row_bytes && planes.rows[i] >= rows;
  };
  switch (planes.type) {
    case kVideoNV12:
    case kVideoNV21:
      if (!fits(0, width, height) || !fits(1, 2 * chroma_width, chroma_height)) return -1;
      break;
    case kVideoI420:
      if (!fits(0, width, height) || !fits(1, chroma_width, chroma_height) ||
          !fits(2, chroma_width, chroma_height)) {
        return -1;
      }
      break;
    case kVideoYUY2:
    case kVideoUYVY:
      if (!fits(0, 2 * width, height)) return -1;
      break;
    default:
      return -1;
  }
  return ConvertAndDeliver(planes, frameInfo);
}

int32_t VideoCaptureImpl::ConvertAndDeliver(const CapturedPlanes& planes,
                                            const VideoCaptureCapability& frameInfo) {
  const int width = planes.width;
  const int height = std::abs(planes.height);
  Trace::Add(kTraceStream, kTraceVideoCapture, id_, "IncomingFrame width %d, height %d", width,
             height);
  jtagLockedIncreaseCounter(kJtagCamOutFrames);
  jtagLockedWriteRegister(kJtagCameraSize, (static_cast<unsigned>(width) << 16) | height);
  const int64_t start_time = TickTime::MillisecondTimestamp();

  std::lock_guard<std::recursive_mutex> callback(callback_lock_);
  if (ThinOut(frameInfo)) return 0;

  if (rotate_frame_ != 0 && rotate_frame_ != 90 && rotate_frame_ != 180 && rotate_frame_ != 270) {
    rotate_frame_ = 0;
  }

  const int stride_uv = (width + 1) / 2;
  if (capture_frame_.CreateEmptyFrame(width, height, width, stride_uv, stride_uv) != 0) {
    Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to allocate I420 frame.");
    return -1;
  }
  uint8_t* dst_y = capture_frame_.buffer(kYPlane);
  uint8_t* dst_u = capture_frame_.buffer(kUPlane);
  uint8_t* dst_v = capture_frame_.buffer(kVPlane);
  const int dst_stride_y = capture_frame_.stride(kYPlane);
  const int dst_stride_u = capture_frame_.stride(kUPlane);
  const int dst_stride_v = capture_frame_.stride(kVPlane);
  int result = -1;
  switch (planes.type) {
    case kVideoNV12:
      result = libyuv::NV12ToI420(planes.plane[0], planes.stride[0], planes.plane[1],
                                  planes.stride[1], dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v,
                                  dst_stride_v, width, height);
      break;
    case kVideoNV21:
      result = libyuv::NV21ToI420(planes.plane[0], planes.stride[0], planes.plane[1],
                                  planes.stride[1], dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v,
                                  dst_stride_v, width, height);
      break;
    case kVideoI420:
      result = libyuv::I420Copy(planes.plane[0], planes.stride[0], planes.plane[1],
                                planes.stride[1], planes.plane[2], planes.stride[2], dst_y,
                                dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v, width,
                                height);
      break;
    case kVideoYUY2:
      result = libyuv::YUY2ToI420(planes.plane[0], planes.stride[0], dst_y, dst_stride_y, dst_u,
                                  dst_stride_u, dst_v, dst_stride_v, width, height);
      break;
    case kVideoUYVY:
      result = libyuv::UYVYToI420(planes.plane[0], planes.stride[0], dst_y, dst_stride_y, dst_u,
                                  dst_stride_u, dst_v, dst_stride_v, width, height);
      break;
    default: {
      // A single buffer of another layout, cropped to its top-left corner.
      const VideoType common = RawVideoTypeToCommonVideoVideoType(planes.type);
      const int src_width = frameInfo.ystride != 0 ? frameInfo.ystride : width;
      const int src_height = frameInfo.ystrideH != 0 ? frameInfo.ystrideH : frameInfo.height;
      result = ConvertToI420(common, planes.plane[0], 0, 0, src_width, src_height,
                             static_cast<size_t>(planes.stride[0]), kRotateNone, &capture_frame_);
      break;
    }
  }
  capture_frame_.set_texture(0, nullptr);
  if (result != 0) {
    Trace::Add(kTraceError, kTraceVideoCapture, id_,
               "Failed to convert capture frame from type %d to I420", planes.type);
    return -1;
  }
  // The orientation travels with the frame; the picture is not turned here.
  capture_frame_.set_rotation(rotate_frame_);

  const int32_t delivered = DeliverCapturedFrame(capture_frame_, 0);
  const int64_t elapsed = TickTime::MillisecondTimestamp() - start_time;
  if (elapsed > 10) {
    Trace::Add(kTraceDebug, kTraceVideoCapture, id_,
               "Too long processing time of Incoming frame: %ums", static_cast<unsigned>(elapsed));
  }
  return delivered;
}

int32_t VideoCaptureImpl::DeliverCapturedFrame(I420VideoFrame& captureFrame,
                                               int64_t /*capture_time*/) {
  const int64_t render_time = TickTime::MillisecondTimestamp();
  // Two frames in one millisecond would share a render time.
  if (render_time == last_render_time_ms_) return -1;
  last_render_time_ms_ = render_time;
  captureFrame.set_render_time_ms(render_time);
  if (data_callback_ != nullptr) data_callback_->OnIncomingCapturedFrame(id_, captureFrame);
  return 0;
}

}  // namespace videocapturemodule
}  // namespace KovraRTC
