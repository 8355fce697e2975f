/*
 * Takes a frame through a chain of optional steps: the decimator may drop it, RotateAndCrop turns
 * or crops it into rotated_frame_, the resampler scales the result into resampled_frame_, and
 * content analysis looks at whatever came out. When no step changes the picture, the caller gets
 * null and goes on with its own frame. Both output frames are members reused from call to call.
 * The resample mode belongs before SetTargetResolution, and a target must be set before frames
 * arrive unless rescaling is off.
 */
#include "media/video_processing/frame_preprocessor.h"

#include <algorithm>

#include "libyuv/planar_functions.h"
#include "media/base/system/trace/trace.h"
#include "media/video_processing/video_util.h"

namespace KovraRTC {

namespace {
// Four bytes for each pixel of 1920 x 1088: the usual largest camera frame,
// so that the common case never grows the buffer. Reserved at the first
// turned or cropped frame, not when the module is made: a video engine that
// only lists devices never needs it, and zeroing 8 MB costs milliseconds.
constexpr size_t kScratchReserve = 8355840;
constexpr int kMinFrameSide = 16;
}  // namespace

VPMFramePreprocessor::VPMFramePreprocessor()
    : id_(0),
      content_metrics_(nullptr),
      max_frame_rate_(0),
      scratch_(),
      spatial_resampler_(new VPMSimpleSpatialResampler()),
      ca_(new VPMContentAnalysis(true)),
      vd_(new VPMVideoDecimator()),
      enable_ca_(false),
      frame_cnt_(0) {}

VPMFramePreprocessor::~VPMFramePreprocessor() = default;

int32_t VPMFramePreprocessor::ChangeUniqueId(int32_t id) {
  // Used only to label the trace lines.
  id_ = id;
  return 0;
}

void VPMFramePreprocessor::Reset() {
  ca_->Release();
  vd_->Reset();
  // The metrics came from ca_, released above, so the pointer must not outlive that call.
  content_metrics_ = nullptr;
  // This also clears the target size to 0 x 0: SetTargetResolution must run again before the next
  // frame, or scaling fails.
  spatial_resampler_->Reset();
  enable_ca_ = false;
  frame_cnt_ = 0;
}

void VPMFramePreprocessor::EnableTemporalDecimation(bool enable) {
  vd_->EnableTemporalDecimation(enable);
}

// Turning analysis off keeps the last metrics and the frame count; Reset clears both.
void VPMFramePreprocessor::EnableContentAnalysis(bool enable) { enable_ca_ = enable; }

void VPMFramePreprocessor::SetInputFrameResampleMode(VideoFrameResampling resampling_mode) {
  spatial_resampler_->SetInputFrameResampleMode(resampling_mode);
}

int32_t VPMFramePreprocessor::SetMaxFramerate(uint32_t max_frame_rate) {
  if (max_frame_rate == 0) return -3;
  max_frame_rate_ = max_frame_rate;
  return vd_->SetMaxFramerate(max_frame_rate);
}

int32_t VPMFramePreprocessor::SetTargetResolution(uint32_t width, uint32_t height,
                                                  uint32_t frame_rate) {
  if (width == 0 || height == 0 || frame_rate == 0) return -3;
  // A width above INT_MAX turns negative in the cast and the resampler answers -3, unless its mode
  // is kNoRescaling, which accepts and ignores any size.
  int32_t ret = spatial_resampler_->SetTargetFrameSize(static_cast<int32_t>(width),
                                                       static_cast<int32_t>(height));
  if (ret < 0) return ret;
  ret = vd_->SetTargetframe_rate(frame_rate);
  if (ret < 0) return ret;
  return 0;
}

void VPMFramePreprocessor::UpdateIncomingframe_rate() { vd_->UpdateIncomingframe_rate(); }

uint32_t VPMFramePreprocessor::Decimatedframe_rate() { return vd_->Decimatedframe_rate(); }

// The resampler's target, not the size of the last output: 0 until a target has been stored.
uint32_t VPMFramePreprocessor::DecimatedWidth() const {
  return static_cast<uint32_t>(spatial_resampler_->TargetWidth());
}

uint32_t VPMFramePreprocessor::DecimatedHeight() const {
  return static_cast<uint32_t>(spatial_resampler_->TargetHeight());
}

// Runs the same two decimator steps as PreprocessFrame, so calling both for one frame feeds the
// decimator twice.
int32_t VPMFramePreprocessor::PerformFrameControl(const I420VideoFrame& /*frame*/) {
  vd_->UpdateIncomingframe_rate();
  if (vd_->DropFrame()) {
    Trace::Add(kTraceStream, kTraceVideo, id_, "Drop frame due to frame rate");
    return 1;
  }
  return 0;
}

VideoContentMetrics* VPMFramePreprocessor::ContentMetrics() const { return content_metrics_; }

// The rotation is first reduced to 0..359, so -90 counts as 270. Null in *processed_frame together
// with 0 means the input passed through unchanged.
int32_t VPMFramePreprocessor::PreprocessFrame(const I420VideoFrame& frame,
                                              I420VideoFrame** processed_frame, int rotation,
                                              int target_width, int target_height) {
  if (processed_frame == nullptr) return -3;
  *processed_frame = nullptr;
  // Both tests are needed: after ResetSize the planes are empty while width() and height() still
  // give the old size.
  if (frame.IsZeroSize() || frame.width() < kMinFrameSide || frame.height() < kMinFrameSide)
    return -3;

  vd_->UpdateIncomingframe_rate();
  // Decided before any turning or scaling, so a dropped frame costs no pixel work.
  if (vd_->DropFrame()) {
    Trace::Add(kTraceStream, kTraceVideo, id_, "Drop frame due to frame rate");
    return 1;
  }

  // Angles other than the four right ones are not turned.
  const int rot = ConvertRotationMode(((rotation % 360) + 360) % 360);
  // A square counts as not landscape, for the frame and the target alike.
  const bool frame_landscape = frame.width() > frame.height();
  const bool target_landscape = target_width > target_height;
  const bool mismatch = frame_landscape != target_landscape;

  const I420VideoFrame* current = &frame;
  bool rotated = false;
  // A mismatch alone is enough: an unturned landscape frame for a portrait target still has to be
  // cropped.
  if (rot != 0 || mismatch) {
    const int32_t ret = RotateAndCrop(frame, rot, target_width, target_height);
    if (ret < 0) return ret;
    current = &rotated_frame_;
    rotated = true;
  }

  // Asked first because ResampleFrame also returns 0 when it leaves its output untouched, and
  // resampled_frame_ would then hold an older picture.
  if (spatial_resampler_->ApplyResample(current->width(), current->height())) {
    const int32_t ret = spatial_resampler_->ResampleFrame(*current, &resampled_frame_);
    if (ret != 0) return ret;
    *processed_frame = &resampled_frame_;
  } else if (rotated) {
    *processed_frame = &rotated_frame_;
  }

  if (enable_ca_) {
    // The count advances only while analysis is on and starts at 0, so the first frame after Reset
    // is analysed; in between, the previous metrics stay.
    if (frame_cnt_ % 2 == 0) {
      content_metrics_ =
          ca_->ComputeContentMetrics(*processed_frame != nullptr ? **processed_frame : frame);
    }
    ++frame_cnt_;
  }
  return 0;
}

// Works out the output size and the crop offset in source coordinates, before the turn. A quarter
// turn that already yields the target's orientation, and a half turn of a matching frame, keep the
// whole picture.
int32_t VPMFramePreprocessor::RotateAndCrop(const I420VideoFrame& frame, int rot,
                                            int target_width, int target_height) {
  const int w = frame.width();
  const int h = frame.height();
  const bool turn = rot == 90 || rot == 270;
  const bool mismatch = (w > h) != (target_width > target_height);

  int out_w = turn ? h : w;
  int out_h = turn ? w : h;
  int crop_x = 0;
  int crop_y = 0;
  if (mismatch && !turn) {
    // Crop to the target's aspect ratio, centred, without turning.
    const int w2 = w & ~1;
    const int h2 = h & ~1;
    if (w > h) {
      // 1280 x 720 for a 360 x 640 target: 360 * 720 / 640 = 405 columns are wanted, so d = 875, q
      // = 218, out_w = 408 and crop_x = 436.
      const int d = w2 - static_cast<int>(static_cast<int64_t>(target_width) * h2 / target_height);
      // Removing 4 * q in all and 2 * q on each side keeps offset and size even, so the crop falls
      // on whole chroma samples.
      const int q = d / 4;
      out_w = w2 - 4 * q;
      out_h = h2;
      crop_x = 2 * q;
    } else {
      const int d = h2 - static_cast<int>(static_cast<int64_t>(target_height) * w2 / target_width);
      const int q = d / 4;
      out_w = w2;
      out_h = h2 - 4 * q;
      crop_y = 2 * q;
    }
  } else if (!mismatch && turn) {
    // Turn, keeping the source's orientation with a centred strip.
    if (w > h) {
      // 1280 x 720 turned by 90 for a landscape target: s = 720 * 720 / 1280 = 405, so 404 columns
      // from crop_x = 436 become the rows of a 720 x 404 picture.
      const int s = static_cast<int>(static_cast<int64_t>(h) * h / w);
      out_w = h;
      out_h = s & ~1;
      crop_x = 2 * ((w - s) / 4);
    } else {
      const int s = static_cast<int>(static_cast<int64_t>(w) * w / h);
      out_w = s & ~1;
      out_h = w;
      crop_y = 2 * ((h - s) / 4);
    }
  }
  // Odd widths are ordinary (windows): the chroma stride rounds up.
  if (rotated_frame_.CreateEmptyFrame(out_w, out_h, out_w, (out_w + 1) / 2, (out_w + 1) / 2) < 0)
    return -3;

  // The converter takes one contiguous I420 image; lay the frame out so,
  // with an even row pitch, in a buffer that grows with the frame.
  const int pitch = (w + 1) & ~1;
  // For w = 641 the pitch is 642 and half_pitch 321, the same as half_w, so the chroma rows have
  // no gaps.
  const int half_pitch = pitch / 2;
  const int half_w = (w + 1) / 2;
  const int half_h = (h + 1) / 2;
  const size_t y_size = static_cast<size_t>(pitch) * h;
  const size_t uv_size = static_cast<size_t>(half_pitch) * half_h;
  const size_t needed = y_size + 2 * uv_size;
  if (scratch_.size() < needed) {
    // Only the first use reserves; later growth is left to resize.
    if (scratch_.capacity() == 0) scratch_.reserve(std::max(needed, kScratchReserve));
    scratch_.resize(needed);
  }
  // Taken after the resize, which may move the storage.
  uint8_t* y = scratch_.data();
  uint8_t* u = y + y_size;
  uint8_t* v = u + uv_size;
  libyuv::CopyPlane(frame.buffer(kYPlane), frame.stride(kYPlane), y, pitch, w, h);
  libyuv::CopyPlane(frame.buffer(kUPlane), frame.stride(kUPlane), u, half_pitch, half_w, half_h);
  libyuv::CopyPlane(frame.buffer(kVPlane), frame.stride(kVPlane), v, half_pitch, half_w, half_h);

  // The pitch is passed as the source width, so the padding column of an odd-width frame counts as
  // part of each row.
  const int ret = ConvertToI420(kI420, scratch_.data(), crop_x, crop_y, pitch, h, needed,
                                static_cast<VideoRotationMode>(rot), &rotated_frame_);
  if (ret < 0) return -3;
  // CreateEmptyFrame zeroed the timing fields, so they are carried over once the picture is
  // complete.
  rotated_frame_.set_timestamp(frame.timestamp());
  rotated_frame_.set_render_time_ms(frame.render_time_ms());
  return 0;
}

}  // namespace KovraRTC
