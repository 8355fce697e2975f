#include "media/video_engine/send/external_video_source.h"

#include <cstring>
#include <vector>

#include "libyuv/scale.h"
#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"
#include "media/video_engine/video_engine.h"
#include "media/video_engine/video_engine_internal.h"
#include "media/video_processing/video_types.h"
#include "media/video_processing/video_util.h"

namespace kovra {
namespace media {

namespace {

using KovraRTC::I420VideoFrame;
using KovraRTC::Trace;

void Error(const char* text) {
  Trace::Add(KovraRTC::kTraceError, KovraRTC::kTraceVideo, kEngineTraceId, "%s", text);
}

int AlignedStride(int width) { return (width + 15) & ~15; }

ObservedFrame Record(I420VideoFrame* frame, int rotation, int64_t renderTimeMs) {
  ObservedFrame record;
  record.type = 0;
  record.width = frame->width();
  record.height = frame->height();
  record.yStride = frame->stride(KovraRTC::kYPlane);
  record.uStride = frame->stride(KovraRTC::kUPlane);
  record.vStride = frame->stride(KovraRTC::kVPlane);
  record.y = frame->buffer(KovraRTC::kYPlane);
  record.u = frame->buffer(KovraRTC::kUPlane);
  record.v = frame->buffer(KovraRTC::kVPlane);
  record.rotation = rotation;
  record.renderTimeMs = renderTimeMs;
  return record;
}

// How a format code is converted; other codes are I420.
KovraRTC::VideoType SourceType(int format) {
  switch (format) {
    case kVideoSourceArgb:
    case kVideoSourceArgbToo: return KovraRTC::kARGB;
    case kVideoSourceNv21: return KovraRTC::kNV21;
    case kVideoSourceAbgr: return KovraRTC::kABGR;
    case kVideoSourceBgra: return KovraRTC::kBGRA;
    default: return KovraRTC::kI420;
  }
}

size_t SourceSize(KovraRTC::VideoType type, int width, int height) {
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  if (type == KovraRTC::kI420 || type == KovraRTC::kNV21) return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
  return 4 * w * h;
}

}  // namespace

bool ObserveCapturedFrame(I420VideoFrame* frame, int rotation) {
  IVideoFrameObserver* observer = ExternalVideoFrameObserver;
  if (observer == nullptr || frame == nullptr || frame->IsZeroSize()) return true;
  ObservedFrame record = Record(frame, rotation, 0);
  return observer->onCapturedFrame(record);
}

bool ObserveFrameToRender(uint32_t uid, I420VideoFrame* frame, int rotation, int64_t renderTimeMs) {
  IVideoFrameObserver* observer = ExternalVideoFrameObserver;
  if (observer == nullptr || frame == nullptr || frame->IsZeroSize()) return true;
  ObservedFrame record = Record(frame, rotation, renderTimeMs);
  return observer->onFrameToRender(uid, record);
}

PipelineManager& PipelineManager::Instance() {
  // Lives as long as the process: sources may deliver during exit.
  static PipelineManager* instance = new PipelineManager();
  return *instance;
}

void PipelineManager::RegisterSource(VideoSource* source, bool extended) {
  std::lock_guard<std::mutex> lock(sourceLock_);
  source_ = source;
  extended_ = extended;
  if (source != nullptr) {
    source->deliver = &PipelineManager::DeliverEntry;
    source->context = this;
  }
}

VideoSource* PipelineManager::source() {
  std::lock_guard<std::mutex> lock(sourceLock_);
  return source_.load();
}

bool PipelineManager::extended() {
  std::lock_guard<std::mutex> lock(sourceLock_);
  return extended_.load();
}

namespace {

// The engine as a pipeline destination: its send codec size and its frame
// entry.
class EngineDestination : public ExternalFrameDestination {
 public:
  explicit EngineDestination(VideoEngine* engine) : engine_(engine) {}
  bool EncoderSize(int* width, int* height) override { return engine_->SendCodecSize(width, height); }
  void DeliverExternalFrame(I420VideoFrame* frame) override { engine_->DeliverFrame(-1, frame, 0, nullptr); }

 private:
  VideoEngine* engine_;
};

}  // namespace

void PipelineManager::SetDestination(VideoEngine* engine) {
  std::lock_guard<std::mutex> lock(destinationLock_);
  engine_ = engine;
  engineDestination_.reset(engine != nullptr ? new EngineDestination(engine) : nullptr);
  destination_ = engineDestination_.get();
}

void PipelineManager::ClearDestination(VideoEngine* engine) {
  std::lock_guard<std::mutex> lock(destinationLock_);
  if (engine_ != engine || engine == nullptr) return;
  if (destination_ == engineDestination_.get()) destination_ = nullptr;
  engineDestination_.reset();
  engine_ = nullptr;
}

void PipelineManager::SetDestination(ExternalFrameDestination* destination) {
  std::lock_guard<std::mutex> lock(destinationLock_);
  destination_ = destination;
}

void PipelineManager::SetClock(KovraRTC::Clock* clock) { clock_ = clock; }

void PipelineManager::DeliverEntry(void* context, const void* picture, int width, int height, int left,
                                   int top, int right, int bottom, int rotation, int64_t timestampMs,
                                   int format) {
  if (context == nullptr) return;
  static_cast<PipelineManager*>(context)->Deliver(picture, width, height, left, top, right, bottom,
                                                  rotation, timestampMs, format);
}

bool PipelineManager::ComputeCrop(int width, int height, int left, int top, int right, int bottom,
                                  int encoderWidth, int encoderHeight, int format, CropWindow* out) {
  if (encoderWidth <= 0 || encoderHeight <= 0) {
    Error("Invalid encoder size!");
    return false;
  }
  if (width <= 0 || height <= 0 || left < 0 || top < 0 || right < 0 || bottom < 0) {
    Trace::Add(KovraRTC::kTraceError, KovraRTC::kTraceVideo, kEngineTraceId,
               "Invalid picture: %d x %d with margins %d %d %d %d", width, height, left, top, right,
               bottom);
    return false;
  }
  const int64_t aw = static_cast<int64_t>(width) - left - right;
  const int64_t ah = static_cast<int64_t>(height) - top - bottom;
  if (aw < 2 || ah < 2) {
    Trace::Add(KovraRTC::kTraceError, KovraRTC::kTraceVideo, kEngineTraceId,
               "Invalid picture area: %lld x %lld", static_cast<long long>(aw), static_cast<long long>(ah));
    return false;
  }
  const float aspect = static_cast<float>(encoderWidth) / static_cast<float>(encoderHeight);
  const int64_t k = static_cast<int64_t>(static_cast<float>(ah) * aspect);
  int64_t cw, ch;
  if (k <= aw) {
    cw = k;
    ch = ah;
  } else {
    cw = aw;
    ch = static_cast<int64_t>(static_cast<float>(aw) / aspect);
  }
  cw &= ~static_cast<int64_t>(1);
  ch &= ~static_cast<int64_t>(1);
  if (cw < 2 || ch < 2) {
    Trace::Add(KovraRTC::kTraceError, KovraRTC::kTraceVideo, kEngineTraceId,
               "Invalid crop: %lld x %lld", static_cast<long long>(cw), static_cast<long long>(ch));
    return false;
  }
  out->width = static_cast<int>(cw);
  out->height = static_cast<int>(ch);
  if (format == kVideoSourceRowInterleaved) {
    out->x = left;
    out->y = top;
  } else {
    out->x = static_cast<int>(((aw - cw) / 2 + left) & ~static_cast<int64_t>(1));
    out->y = static_cast<int>(((ah - ch) / 2 + top) & ~static_cast<int64_t>(1));
  }
  return true;
}

bool PipelineManager::ConvertPicture(const void* picture, int width, int height, const CropWindow& window,
                                     int format) {
  const int cw = window.width;
  const int ch = window.height;
  const uint8_t* src = static_cast<const uint8_t*>(picture);
  if (format != kVideoSourceRowInterleaved) {
    const int stride = AlignedStride(cw);
    if (pipelineFrame_.CreateEmptyFrame(cw, ch, stride, stride / 2, stride / 2) != 0) return false;
    const KovraRTC::VideoType type = SourceType(format);
    return KovraRTC::ConvertToI420(type, src, window.x, window.y, width, height,
                                   SourceSize(type, width, height), KovraRTC::kRotateNone,
                                   &pipelineFrame_) == 0;
  }
  // Rows of the chroma area hold a U half and a V half of width / 2 each.
  // The window keeps its luma left and top; chroma starts at half of them.
  if (window.x + cw > width || window.y + ch > height) return false;
  if (pipelineFrame_.CreateEmptyFrame(cw, ch, cw, cw / 2, cw / 2) != 0) return false;
  uint8_t* y = pipelineFrame_.buffer(KovraRTC::kYPlane);
  uint8_t* u = pipelineFrame_.buffer(KovraRTC::kUPlane);
  uint8_t* v = pipelineFrame_.buffer(KovraRTC::kVPlane);
  for (int row = 0; row < ch; ++row) {
    memcpy(y + static_cast<size_t>(row) * cw, src + static_cast<size_t>(window.y + row) * width + window.x,
           static_cast<size_t>(cw));
  }
  const uint8_t* chroma = src + static_cast<size_t>(width) * height;
  const int half = width / 2;
  for (int row = 0; row < ch / 2; ++row) {
    const uint8_t* line = chroma + static_cast<size_t>(window.y / 2 + row) * width;
    memcpy(u + static_cast<size_t>(row) * (cw / 2), line + window.x / 2, static_cast<size_t>(cw / 2));
    memcpy(v + static_cast<size_t>(row) * (cw / 2), line + half + window.x / 2, static_cast<size_t>(cw / 2));
  }
  return true;
}

void PipelineManager::Deliver(const void* picture, int width, int height, int left, int top, int right,
                              int bottom, int rotation, int64_t timestampMs, int format) {
  if (picture == nullptr) return;
  int encoderWidth = 640;
  int encoderHeight = 360;
  {
    std::lock_guard<std::mutex> lock(destinationLock_);
    if (destination_ == nullptr) return;
    int w = 0, h = 0;
    if (destination_->EncoderSize(&w, &h)) {
      encoderWidth = w;
      encoderHeight = h;
    }
  }
  CropWindow window;
  if (!ComputeCrop(width, height, left, top, right, bottom, encoderWidth, encoderHeight, format, &window))
    return;

  std::lock_guard<std::mutex> deliverLock(deliverLock_);
  if (!ConvertPicture(picture, width, height, window, format)) {
    Error("Could not convert the external picture");
    return;
  }

  // One consistent view of the registration for this picture.
  VideoSource* source;
  bool extended;
  VideoSourceProcessFunc process = nullptr;
  {
    std::lock_guard<std::mutex> lock(sourceLock_);
    source = source_.load();
    extended = extended_.load();
    if (source != nullptr) process = source->process;
  }
  if (extended && process != nullptr) {
    const int stride = AlignedStride(encoderWidth);
    if (scalingFrame_.CreateEmptyFrame(encoderWidth, encoderHeight, stride, stride / 2, stride / 2) != 0) {
      Error("Could not make the scaling frame");
      return;
    }
    libyuv::I420Scale(pipelineFrame_.buffer(KovraRTC::kYPlane), pipelineFrame_.stride(KovraRTC::kYPlane),
                      pipelineFrame_.buffer(KovraRTC::kUPlane), pipelineFrame_.stride(KovraRTC::kUPlane),
                      pipelineFrame_.buffer(KovraRTC::kVPlane), pipelineFrame_.stride(KovraRTC::kVPlane),
                      pipelineFrame_.width(), pipelineFrame_.height(),
                      scalingFrame_.buffer(KovraRTC::kYPlane), scalingFrame_.stride(KovraRTC::kYPlane),
                      scalingFrame_.buffer(KovraRTC::kUPlane), scalingFrame_.stride(KovraRTC::kUPlane),
                      scalingFrame_.buffer(KovraRTC::kVPlane), scalingFrame_.stride(KovraRTC::kVPlane),
                      encoderWidth, encoderHeight, libyuv::kFilterBilinear);
    process(scalingFrame_.buffer(KovraRTC::kYPlane), scalingFrame_.buffer(KovraRTC::kUPlane),
                    scalingFrame_.buffer(KovraRTC::kVPlane), scalingFrame_.stride(KovraRTC::kYPlane),
                    scalingFrame_.stride(KovraRTC::kUPlane), encoderWidth, encoderHeight, rotation,
                    timestampMs);
    pipelineFrame_.SwapFrame(&scalingFrame_);
  }

  KovraRTC::Clock* clock = clock_.load();
  if (clock == nullptr) clock = KovraRTC::Clock::GetRealTimeClock();
  const int64_t now = clock->TimeInMilliseconds();
  int64_t offset = timeOffsetMs_.load();
  if (offset == 0) {
    offset = now - timestampMs;
    timeOffsetMs_ = offset;
  }
  const int64_t renderTime = timestampMs + offset;
  pipelineFrame_.set_render_time_ms(renderTime);
  pipelineFrame_.set_timestamp(static_cast<uint32_t>(90 * renderTime));
  {
    std::lock_guard<std::mutex> lock(destinationLock_);
    if (destination_ != nullptr) destination_->DeliverExternalFrame(&pipelineFrame_);
  }
  lastRotation_ = rotation;
}

}  // namespace media
}  // namespace kovra

extern "C" {

void registerVideoSource(kovra::media::VideoSource* source) {
  kovra::media::PipelineManager::Instance().RegisterSource(source, false);
}

void registerVideoSourceEx(kovra::media::VideoSource* source) {
  kovra::media::PipelineManager::Instance().RegisterSource(source, true);
}

int registerVideoFrameObserver(kovra::media::IVideoFrameObserver* observer) {
  kovra::media::ExternalVideoFrameObserver = observer;
  return 0;
}

}  // extern "C"
