#include "media/video_engine/send/vie_capturer.h"

#include <libyuv.h>

#include <cstring>

#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/process_thread.h"
#include "media/base/system/thread_wrapper.h"
#include "media/base/system/tick_util.h"
#include "media/base/system/trace/trace.h"
#include "media/video_engine/capture/camera/device_info_linux.h"
#include "media/video_engine/send/overuse_frame_detector.h"
#include "media/video_engine/vie_jtag.h"

namespace KovraRTC {

const char kViEExternalPushDeviceName[] = "External Push";
const char kViEScreenCaptureDeviceName[] = "Screen Capture";
const char kViEWindowCaptureDeviceName[] = "Window Capture";

namespace {

const float kNormalUseStdDevMs = 12.0f;
const float kOveruseStdDevMs = 22.0f;
const int kThreadWaitTimeMs = 100;
const int kDesktopTickMs = 100;

int CaptureTraceId(int engine_id, int capture_id) {
  return (engine_id << 16) + (capture_id == -1 ? 0xFFFF : capture_id);
}

// The process-wide pre-processing hook.
class YuvProcessor {
 public:
  ~YuvProcessor() {
    std::lock_guard<std::mutex> lock(lock_);
    func_ = nullptr;
    user_data_ = nullptr;
  }
  void Set(VideoPreProcessFunc func, void* user_data) {
    std::lock_guard<std::mutex> lock(lock_);
    func_ = func;
    user_data_ = user_data;
  }
  // Held while the hook runs.
  void Run(I420VideoFrame* frame) {
    std::lock_guard<std::mutex> lock(lock_);
    if (func_ == nullptr) return;
    const int64_t start = Clock::GetRealTimeClock()->TimeInMilliseconds();
    func_(user_data_, frame->buffer(kYPlane), frame->buffer(kUPlane), frame->buffer(kVPlane),
          frame->stride(kYPlane), frame->stride(kUPlane), frame->stride(kVPlane), frame->width(),
          frame->height());
    jtagPrPProcessedOneFrame(
        static_cast<int>(Clock::GetRealTimeClock()->TimeInMilliseconds() - start));
  }

 private:
  std::mutex lock_;
  VideoPreProcessFunc func_ = nullptr;
  void* user_data_ = nullptr;
};

YuvProcessor thePreProcessor;

// Fills a new frame's planes once, so that no stale heap memory is sent.
void FillBlack(I420VideoFrame* frame) {
  memset(frame->buffer(kYPlane), 16, static_cast<size_t>(frame->allocated_size(kYPlane)));
  memset(frame->buffer(kUPlane), 128, static_cast<size_t>(frame->allocated_size(kUPlane)));
  memset(frame->buffer(kVPlane), 128, static_cast<size_t>(frame->allocated_size(kVPlane)));
}

}  // namespace

void ViECapturer::SetPreProcessor(VideoPreProcessFunc func, void* user_data) {
  thePreProcessor.Set(func, user_data);
}

ViECapturer* ViECapturer::CreateViECapture(int capture_id, int engine_id, const Config& config,
                                           const char* device_unique_idUTF8, uint32_t name_length,
                                           ProcessThread& module_process_thread,
                                           const Environment& environment) {
  ViECapturer* capturer =
      new ViECapturer(capture_id, engine_id, config, module_process_thread, environment);
  if (capturer->Init(device_unique_idUTF8, name_length) != 0) {
    delete capturer;
    return nullptr;
  }
  return capturer;
}

ViECapturer::ViECapturer(int capture_id, int engine_id, const Config& config,
                         ProcessThread& module_process_thread, const Environment& environment)
    : ViEFrameProviderBase(capture_id, engine_id),
      module_process_thread_(module_process_thread),
      capture_id_(capture_id),
      config_(config),
      environment_(environment) {
  capture_thread_ = ThreadWrapper::CreateThread(ViECaptureThreadFunction, this, kHighPriority,
                                                "ViECaptureThread");
  capture_event_ = environment_.event_factory != nullptr ? environment_.event_factory->CreateEvent()
                                                         : EventWrapper::Create();
  Clock* clock = environment_.clock != nullptr ? environment_.clock : Clock::GetRealTimeClock();
  overuse_detector_.reset(new OveruseFrameDetector(clock, kNormalUseStdDevMs, kOveruseStdDevMs));
  Trace::Add(kTraceMemory, kTraceVideo, CaptureTraceId(engine_id_, capture_id),
             "ViECapturer::ViECapturer(capture_id: %d, engine_id: %d)", capture_id, engine_id_);
  unsigned int thread_id = 0;
  if (capture_thread_ != nullptr && capture_thread_->Start(thread_id)) {
    Trace::Add(kTraceInfo, kTraceVideo, CaptureTraceId(engine_id_, capture_id), "%s: thread started: %u",
               "ViECapturer", thread_id);
  }
  module_process_thread_.RegisterModule(overuse_detector_.get());
}

ViECapturer::~ViECapturer() {
  Trace::Add(kTraceMemory, kTraceVideo, CaptureTraceId(engine_id_, capture_id_),
             "ViECapturer::~ViECapturer() - capture_id: %d, engine_id: %d", capture_id_, engine_id_);
  module_process_thread_.DeRegisterModule(overuse_detector_.get());
  {
    std::lock_guard<std::recursive_mutex> deliver(deliver_cs_);
    std::lock_guard<std::recursive_mutex> capture(capture_cs_);
    if (capture_thread_ != nullptr) capture_thread_->SetNotAlive();
    if (capture_event_ != nullptr) capture_event_->Set();
  }
  if (capture_module_ != nullptr) {
    module_process_thread_.DeRegisterModule(capture_module_);
    capture_module_->DeRegisterCaptureDataCallback();
    capture_module_->Release();
    capture_module_ = nullptr;
  }
  bool leaked = false;
  if (capture_thread_ != nullptr) {
    if (capture_thread_->Stop()) {
      delete capture_thread_;
    } else {
      Trace::Add(kTraceError, kTraceVideo, CaptureTraceId(engine_id_, capture_id_),
                 "%s: Not able to stop capture thread for device %d, leaking", "~ViECapturer",
                 capture_id_);
      leaked = true;
    }
  }
  if (!leaked) delete capture_event_;
  screen_capturer_.reset();
  window_capturer_.reset();
  overuse_detector_.reset();
}

int ViECapturer::Init(const char* device_unique_idUTF8, uint32_t name_length) {
  const std::string name = device_unique_idUTF8 != nullptr
                               ? std::string(device_unique_idUTF8, strnlen(device_unique_idUTF8, name_length))
                               : std::string();
  const int module_id = CaptureTraceId(engine_id_, capture_id_);
  if (device_unique_idUTF8 == nullptr) {
    capture_module_ = VideoCaptureFactory::Create(module_id, external_capture_module_);
    external_input_ = true;
  } else if (name == kViEExternalPushDeviceName) {
    capture_module_ = VideoCaptureFactory::Create(module_id, external_capture_module_);
    external_input_ = true;
    push_ = true;
  } else if (name == kViEScreenCaptureDeviceName) {
    capture_module_ = VideoCaptureFactory::Create(module_id, external_capture_module_);
    screen_ = true;
    screen_capturer_.reset(environment_.create_screen_capturer != nullptr
                               ? environment_.create_screen_capturer()
                               : ScreenCapturer::Create());
  } else if (name == kViEWindowCaptureDeviceName) {
    capture_module_ = VideoCaptureFactory::Create(module_id, external_capture_module_);
    window_ = true;
    window_capturer_.reset(environment_.create_window_capturer != nullptr
                               ? environment_.create_window_capturer()
                               : WindowCapturer::Create());
  } else {
    capture_module_ = VideoCaptureFactory::Create(module_id, name.c_str());
  }
  if (capture_module_ == nullptr) return -1;
  // A screen device whose capturer could not be made has nothing to show.
  if (screen_ && !screen_capturer_) return -1;
  capture_module_->AddRef();
  capture_module_->RegisterCaptureDataCallback(*this);
  if (module_process_thread_.RegisterModule(capture_module_) != 0) return -1;
  incoming_width_ = incoming_height_ = -1;
  target_width_ = target_height_ = -1;
  crop_width_ = crop_height_ = -1;
  return 0;
}

int ViECapturer::Start(const kovra::media::IVideoEngine::CaptureCapability& capture_capability) {
  Trace::Add(kTraceInfo, kTraceVideo, CaptureTraceId(engine_id_, capture_id_), "Start");
  requested_capability_ = capture_capability;
  VideoCaptureCapability capability;
  if (capture_capability.width != 0 && capture_capability.height != 0 &&
      capture_capability.maxFrameRate != 0) {
    capability.width = capture_capability.width;
    capability.height = capture_capability.height;
    capability.maxFPS = capture_capability.maxFrameRate;
    capability.expectedCaptureDelay = 0;
    capability.rawType = static_cast<RawVideoType>(capture_capability.rawType);
    capability.codecType = kVideoCodecUnknown;
    capability.interlaced = capture_capability.interlaced;
  } else {
    int width = 0, height = 0, frame_rate = 0;
    GetBestFormat(&width, &height, &frame_rate);
    capability.width = width != 0 ? width : 352;
    capability.height = height != 0 ? height : 288;
    capability.maxFPS = frame_rate != 0 ? frame_rate : 30;
    capability.expectedCaptureDelay = 0;
    capability.rawType = kVideoI420;
    capability.codecType = kVideoCodecUnknown;
    capability.interlaced = false;
  }

  const int max_frame_rate = kovra::profile::GetAudioEngineIntValue("maxVideoFrameRate", 15);
  tick_period_ms_ = max_frame_rate >= 1 ? 1000 / max_frame_rate : 100;
  if (screen_ || window_) tick_period_ms_ = kDesktopTickMs;
  if (TimerDriven() && !timer_running_) {
    timer_running_ = capture_event_->StartTimer(true, static_cast<unsigned long>(tick_period_ms_));
  }
  if (screen_capturer_) screen_capturer_->Start(this);
  if (window_capturer_) window_capturer_->Start(this);

  jtagLockedWriteRegister(kJtagReqCameraSize,
                          (static_cast<unsigned>(capability.width) << 16) | capability.height);
  jtagLockedWriteRegister(kJtagReqCameraFps, static_cast<unsigned>(capability.maxFPS));
  return capture_module_->StartCapture(capability);
}

int ViECapturer::Stop() {
  Trace::Add(kTraceInfo, kTraceVideo, CaptureTraceId(engine_id_, capture_id_), "Stop");
  requested_capability_ = kovra::media::IVideoEngine::CaptureCapability();
  if (TimerDriven() && timer_running_) {
    capture_event_->StopTimer();
    timer_running_ = false;
  }
  return capture_module_->StopCapture();
}

int ViECapturer::RegisterFrameCallback(FrameCallbackTarget target, ViEFrameCallback* callback) {
  return ViEFrameProviderBase::RegisterFrameCallback(target, callback);
}

int ViECapturer::DeregisterFrameCallback(const ViEFrameCallback* callback) {
  return ViEFrameProviderBase::DeregisterFrameCallback(callback);
}

bool ViECapturer::IsFrameCallbackRegistered(const ViEFrameCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(provider_lock_);
  return ViEFrameProviderBase::IsFrameCallbackRegistered(callback);
}

int ViECapturer::FrameCallbackChanged() {
  if (!capture_module_->CaptureStarted()) return 0;
  if (requested_capability_.width != 0 && requested_capability_.height != 0 &&
      requested_capability_.maxFrameRate != 0) {
    return 0;
  }
  VideoCaptureCapability current;
  capture_module_->CaptureSettings(current);
  int best_width = 0, best_height = 0, best_frame_rate = 0;
  GetBestFormat(&best_width, &best_height, &best_frame_rate);
  if (best_width == 0 || best_height == 0 || best_frame_rate == 0) return 0;
  if (best_width == current.width && best_height == current.height &&
      best_frame_rate == current.maxFPS && current.codecType == kVideoCodecUnknown) {
    return 0;
  }
  // The best format changed: capture again with it.
  Stop();
  Start(requested_capability_);
  return 0;
}

int ViECapturer::SetTargetWidthHeight(int width, int height) {
  std::lock_guard<std::recursive_mutex> lock(capture_cs_);
  target_width_ = width;
  target_height_ = height;
  UpdateCropFrameSize();
  return 0;
}

void ViECapturer::GetIncomingSize(int* width, int* height) {
  if (width == nullptr || height == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(capture_cs_);
  *width = incoming_width_;
  *height = incoming_height_;
}

void ViECapturer::GetCropSize(int* width, int* height) {
  std::lock_guard<std::recursive_mutex> lock(capture_cs_);
  *width = crop_width_;
  *height = crop_height_;
}

void ViECapturer::GetWindowSize(int& width, int& height) {
  DesktopCapturer* capturer = window_capturer_ ? static_cast<DesktopCapturer*>(window_capturer_.get())
                                               : screen_capturer_.get();
  if (capturer == nullptr) return;
  width = capturer->GetFrameWidth();
  height = capturer->GetFrameHeight();
}

void ViECapturer::SetWindowID(long window_id) {
  if (window_capturer_) window_capturer_->SelectWindow(window_id);
}

int ViECapturer::SetCaptureRotation(int rotation) {
  return capture_module_->SetCaptureRotation(rotation);
}

int ViECapturer::EnableCapturePreDecimator(bool enable) {
  if (capture_module_ == nullptr) return -1;
  return capture_module_->EnableCapturePreDecimator(enable);
}

const char* ViECapturer::CurrentDeviceName() const { return capture_module_->CurrentDeviceName(); }

void ViECapturer::OnIncomingCapturedFrame(const int32_t /*id*/, I420VideoFrame& video_frame) {
  std::lock_guard<std::recursive_mutex> lock(capture_cs_);
  video_frame.set_render_time_ms(video_frame.render_time_ms() - FrameDelay());
  Trace::Add(kTraceStream, kTraceVideo, CaptureTraceId(engine_id_, capture_id_), "Video render_time %lld",
             static_cast<long long>(video_frame.render_time_ms()));
  // The newest picture replaces one still waiting.
  captured_frame_.SwapFrame(&video_frame);
  capture_event_->Set();
  overuse_detector_->FrameCaptured(captured_frame_.width(), captured_frame_.height());
}

void ViECapturer::OnCaptureDelayChanged(const int32_t /*id*/, const int32_t delay) {
  SetFrameDelay(delay);
}

SharedMemory* ViECapturer::CreateSharedMemory(size_t /*size*/) { return nullptr; }

void ViECapturer::OnCaptureCompleted(DesktopFrame* frame) {
  if (frame == nullptr) return;
  std::unique_ptr<DesktopFrame> owned(frame);
  std::lock_guard<std::recursive_mutex> lock(capture_cs_);
  const int width = frame->size().width();
  const int height = frame->size().height();
  // Desktop pictures are never cropped.
  target_width_ = width;
  target_height_ = height;
  const int stride_uv = (width + 1) / 2;
  if (captured_frame_.CreateEmptyFrame(width, height, width, stride_uv, stride_uv) != 0) return;
  // Rows are the frame's stride apart, which need not be 4 x width.
  if (libyuv::ARGBToI420(frame->data(), frame->stride(), captured_frame_.buffer(kYPlane),
                         captured_frame_.stride(kYPlane), captured_frame_.buffer(kUPlane),
                         captured_frame_.stride(kUPlane), captured_frame_.buffer(kVPlane),
                         captured_frame_.stride(kVPlane), width, height) != 0) {
    captured_frame_.ResetSize();
    return;
  }
  captured_frame_.set_render_time_ms(TickTime::MillisecondTimestamp());
  overuse_detector_->FrameCaptured(width, height);
}

bool ViECapturer::ViECaptureThreadFunction(void* obj) {
  return static_cast<ViECapturer*>(obj)->ViECaptureProcess();
}

bool ViECapturer::ViECaptureProcess() {
  if (capture_event_->Wait(kThreadWaitTimeMs) == kEventSignaled) {
    std::lock_guard<std::recursive_mutex> deliver(deliver_cs_);
    if (SwapCapturedAndDeliverFrameIfAvailable()) DeliverI420Frame(&deliver_frame_);
  }
  return true;
}

bool ViECapturer::SwapCapturedAndDeliverFrameIfAvailable() {
  std::lock_guard<std::recursive_mutex> lock(capture_cs_);
  if (external_input_ && !push_) {
    if (target_width_ > 0 && target_height_ > 0) {
      const uint8_t* old_y = captured_frame_.buffer(kYPlane);
      const int old_size = captured_frame_.allocated_size(kYPlane);
      const int stride_uv = (target_width_ + 1) / 2;
      if (captured_frame_.CreateEmptyFrame(target_width_, target_height_, target_width_, stride_uv,
                                           stride_uv) == 0) {
        // New buffers hold whatever the heap held: make them black once.
        if (captured_frame_.buffer(kYPlane) != old_y ||
            captured_frame_.allocated_size(kYPlane) != old_size) {
          FillBlack(&captured_frame_);
        }
        captured_frame_.set_render_time_ms(TickTime::MillisecondTimestamp());
      }
    }
  } else if (screen_ && screen_capturer_) {
    screen_capturer_->Capture(DesktopRegion());
  } else if (window_ && window_capturer_) {
    window_capturer_->Capture(DesktopRegion());
  }

  if (captured_frame_.IsZeroSize()) return false;

  if (captured_frame_.width() != incoming_width_ || captured_frame_.height() != incoming_height_) {
    incoming_width_ = captured_frame_.width();
    incoming_height_ = captured_frame_.height();
    UpdateCropFrameSize();
  }
  if ((crop_width_ == incoming_width_ && crop_height_ == incoming_height_) || crop_width_ == -1 ||
      crop_height_ == -1 || incoming_width_ < crop_width_ || incoming_height_ < crop_height_) {
    deliver_frame_.SwapFrame(&captured_frame_);
  } else {
    FrameCropping(captured_frame_, &deliver_frame_, crop_width_, crop_height_);
  }
  captured_frame_.ResetSize();
  return true;
}

void ViECapturer::ComputeCropSize(int incoming_width, int incoming_height, int target_width,
                                  int target_height, int* crop_width, int* crop_height) {
  *crop_width = incoming_width;
  *crop_height = incoming_height;
  if (incoming_width <= 0 || incoming_height <= 0 || target_width <= 0 || target_height <= 0) {
    return;
  }
  const float target_aspect = static_cast<float>(target_width) / static_cast<float>(target_height);
  const float incoming_aspect =
      static_cast<float>(incoming_width) / static_cast<float>(incoming_height);
  if (target_aspect > incoming_aspect) {
    *crop_height = 4 * static_cast<int>(incoming_width / target_aspect * 0.25f + 0.5f);
  } else if (target_aspect < incoming_aspect) {
    *crop_width = 4 * static_cast<int>(target_aspect * incoming_height * 0.25f + 0.5f);
  }
}

void ViECapturer::UpdateCropFrameSize() {
  if (target_width_ == -1 || target_height_ == -1 || incoming_width_ == -1 ||
      incoming_height_ == -1) {
    return;
  }
  ComputeCropSize(incoming_width_, incoming_height_, target_width_, target_height_, &crop_width_,
                  &crop_height_);
}

void ViECapturer::FrameCropping(const I420VideoFrame& src, I420VideoFrame* dst, int crop_width,
                                int crop_height) {
  if (src.width() == crop_width && src.height() == crop_height) return;
  const int stride_y = (crop_width + 15) & ~15;
  if (dst->CreateEmptyFrame(crop_width, crop_height, stride_y, stride_y / 2, stride_y / 2) != 0) {
    return;
  }
  const int y_top = (src.height() - crop_height) / 2;
  const int y_left = (src.width() - crop_width) / 2;
  for (int row = 0; row < crop_height; ++row) {
    memcpy(dst->buffer(kYPlane) + static_cast<size_t>(row) * dst->stride(kYPlane),
           src.buffer(kYPlane) + static_cast<size_t>(y_top + row) * src.stride(kYPlane) + y_left,
           crop_width);
  }
  const int src_half_width = (src.width() + 1) / 2;
  const int crop_half_width = (crop_width + 1) / 2;
  const int uv_top = (src.height() / 2 - crop_height / 2) / 2;
  const int uv_left = (src_half_width - crop_half_width) / 2;
  const PlaneType chroma[] = {kUPlane, kVPlane};
  for (PlaneType plane : chroma) {
    for (int row = 0; row < crop_height / 2; ++row) {
      memcpy(dst->buffer(plane) + static_cast<size_t>(row) * dst->stride(plane),
             src.buffer(plane) + static_cast<size_t>(uv_top + row) * src.stride(plane) + uv_left,
             crop_half_width);
    }
  }
  dst->set_timestamp(src.timestamp());
  dst->set_render_time_ms(src.render_time_ms());
  dst->set_rotation(src.get_rotation());
  dst->set_origin_time_ms(src.origin_time_ms());
  dst->set_decodeQuality(src.decodeQuality());
  dst->set_texture(src.texture_id(), src.texture_context());
}

void ViECapturer::DeliverI420Frame(I420VideoFrame* video_frame) {
  thePreProcessor.Run(video_frame);
  Trace::Add(kTraceStream, kTraceVideo, CaptureTraceId(engine_id_, capture_id_), "%s Call DeliverFrame",
             "DeliverI420Frame");
  DeliverFrame(video_frame);
}

}  // namespace KovraRTC

extern "C" void registerVideoPreProcessor(KovraRTC::VideoPreProcessFunc func, void* user_data) {
  KovraRTC::ViECapturer::SetPreProcessor(func, user_data);
}
