#include "media/video_processing/video_processing_module_impl.h"

#include "media/base/system/trace/trace.h"
#include "media/video_processing/video_processing.h"

namespace KovraRTC {

VideoProcessingModule* VideoProcessingModule::Create(int32_t id) {
  return new VideoProcessingModuleImpl(id);
}

void VideoProcessingModule::Destroy(VideoProcessingModule* module) { delete module; }

int32_t VideoProcessingModule::ColorEnhancement(I420VideoFrame* frame) {
  return VideoProcessing::ColorEnhancement(frame);
}

int32_t VideoProcessingModule::Brighten(I420VideoFrame* frame, int delta) {
  return VideoProcessing::Brighten(frame, delta);
}

VideoProcessingModuleImpl::VideoProcessingModuleImpl(int32_t id)
    : id_(id), mutex_(CriticalSectionWrapper::CreateCriticalSection()) {
  deflickering_.ChangeUniqueId(id);
  denoising_.ChangeUniqueId(id);
  brightness_detection_.ChangeUniqueId(id);
  frame_pre_processor_.ChangeUniqueId(id);
  Trace::Add(kTraceMemory, kTraceVideoProcessing, id_, "Created");
}

VideoProcessingModuleImpl::~VideoProcessingModuleImpl() {
  Trace::Add(kTraceMemory, kTraceVideoProcessing, id_, "Destroyed");
}

int32_t VideoProcessingModuleImpl::ChangeUniqueId(const int32_t id) {
  CriticalSectionScoped lock(mutex_.get());
  id_ = id;
  deflickering_.ChangeUniqueId(id);
  denoising_.ChangeUniqueId(id);
  brightness_detection_.ChangeUniqueId(id);
  frame_pre_processor_.ChangeUniqueId(id);
  return 0;
}

int32_t VideoProcessingModuleImpl::Id() const {
  CriticalSectionScoped lock(mutex_.get());
  return id_;
}

void VideoProcessingModuleImpl::Reset() {
  CriticalSectionScoped lock(mutex_.get());
  deflickering_.Reset();
  denoising_.Reset();
  brightness_detection_.Reset();
  frame_pre_processor_.Reset();
}

int32_t VideoProcessingModuleImpl::Deflickering(I420VideoFrame* frame, FrameStats* stats) {
  CriticalSectionScoped lock(mutex_.get());
  return deflickering_.ProcessFrame(frame, stats);
}

int32_t VideoProcessingModuleImpl::Denoising(I420VideoFrame* frame) {
  CriticalSectionScoped lock(mutex_.get());
  return denoising_.ProcessFrame(frame);
}

int32_t VideoProcessingModuleImpl::BrightnessDetection(const I420VideoFrame& frame,
                                                       const FrameStats& stats) {
  CriticalSectionScoped lock(mutex_.get());
  return brightness_detection_.ProcessFrame(frame, stats);
}

void VideoProcessingModuleImpl::EnableTemporalDecimation(bool enable) {
  CriticalSectionScoped lock(mutex_.get());
  frame_pre_processor_.EnableTemporalDecimation(enable);
}

void VideoProcessingModuleImpl::SetInputFrameResampleMode(VideoFrameResampling resampling_mode) {
  CriticalSectionScoped lock(mutex_.get());
  frame_pre_processor_.SetInputFrameResampleMode(resampling_mode);
}

int32_t VideoProcessingModuleImpl::SetMaxFramerate(uint32_t max_frame_rate) {
  CriticalSectionScoped lock(mutex_.get());
  return frame_pre_processor_.SetMaxFramerate(max_frame_rate);
}

int32_t VideoProcessingModuleImpl::SetTargetResolution(uint32_t width, uint32_t height,
                                                       uint32_t frame_rate) {
  CriticalSectionScoped lock(mutex_.get());
  return frame_pre_processor_.SetTargetResolution(width, height, frame_rate);
}

uint32_t VideoProcessingModuleImpl::Decimatedframe_rate() {
  CriticalSectionScoped lock(mutex_.get());
  return frame_pre_processor_.Decimatedframe_rate();
}

uint32_t VideoProcessingModuleImpl::DecimatedWidth() const {
  CriticalSectionScoped lock(mutex_.get());
  return frame_pre_processor_.DecimatedWidth();
}

uint32_t VideoProcessingModuleImpl::DecimatedHeight() const {
  CriticalSectionScoped lock(mutex_.get());
  return frame_pre_processor_.DecimatedHeight();
}

int32_t VideoProcessingModuleImpl::PreprocessFrame(const I420VideoFrame& frame,
                                                   I420VideoFrame** processed_frame, int rotation,
                                                   int target_width, int target_height) {
  CriticalSectionScoped lock(mutex_.get());
  return frame_pre_processor_.PreprocessFrame(frame, processed_frame, rotation, target_width,
                                              target_height);
}

int32_t VideoProcessingModuleImpl::PerformFrameControl(const I420VideoFrame& frame) {
  CriticalSectionScoped lock(mutex_.get());
  return frame_pre_processor_.PerformFrameControl(frame);
}

VideoContentMetrics* VideoProcessingModuleImpl::ContentMetrics() const {
  CriticalSectionScoped lock(mutex_.get());
  return frame_pre_processor_.ContentMetrics();
}

void VideoProcessingModuleImpl::EnableContentAnalysis(bool enable) {
  CriticalSectionScoped lock(mutex_.get());
  frame_pre_processor_.EnableContentAnalysis(enable);
}

}  // namespace KovraRTC
