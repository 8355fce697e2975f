// One capture device of the video engine: owns its capture module (camera
// or generic), for screen and window sharing a desktop capturer, and the
// delivery thread "ViECaptureThread". Pictures wait in a one-frame mailbox;
// the delivery thread takes the newest, cuts it to the encoder's aspect
// ratio (never scaling), runs the pre-processing hook and fans it out to
// the encoder (id 0) and the local preview (-1).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "media/video_engine/capture/desktop_capturer.h"
#include "media/video_engine/capture/video_capture_defines.h"
#include "media/video_engine/i_video_engine.h"
#include "media/video_engine/send/vie_frame_provider_base.h"
#include "media/video_processing/i420_video_frame.h"

namespace KovraRTC {

class Config;
class EventFactory;
class EventWrapper;
class OveruseFrameDetector;
class ProcessThread;
class ThreadWrapper;
class Clock;

// The pre-processing hook: user data, Y, U, V planes, their strides, width
// and height. It may change the planes in place; its result is ignored.
typedef int (*VideoPreProcessFunc)(void* user_data, uint8_t* y, uint8_t* u, uint8_t* v,
                                   int y_stride, int u_stride, int v_stride, int width, int height);

// Device names that choose a device kind.
extern const char kViEExternalPushDeviceName[];  // "External Push"
extern const char kViEScreenCaptureDeviceName[];  // "Screen Capture"
extern const char kViEWindowCaptureDeviceName[];  // "Window Capture"

// What a capturer is made with beyond the design's arguments: tests hand in
// a drivable event (the periodic tick), a clock for the overuse detector and
// scripted desktop capturers.
struct ViECapturerEnvironment {
  EventFactory* event_factory = nullptr;  // none: real events
  Clock* clock = nullptr;                  // none: the real-time clock
  // Used in place of ScreenCapturer::Create / WindowCapturer::Create.
  DesktopCapturer* (*create_screen_capturer)() = nullptr;
  WindowCapturer* (*create_window_capturer)() = nullptr;
};

class ViECapturer : public ViEFrameProviderBase,
                    public DesktopCapturer::Callback,
                    public VideoCaptureDataCallback {
 public:
  using Environment = ViECapturerEnvironment;

  // Null when Init fails (the capturer is deleted).
  static ViECapturer* CreateViECapture(int capture_id, int engine_id, const Config& config,
                                       const char* device_unique_idUTF8, uint32_t name_length,
                                       ProcessThread& module_process_thread,
                                       const Environment& environment = Environment());
  ~ViECapturer() override;

  int Start(const kovra::media::IVideoEngine::CaptureCapability& capture_capability);
  int Stop();

  int RegisterFrameCallback(FrameCallbackTarget target, ViEFrameCallback* callback) override;
  int DeregisterFrameCallback(const ViEFrameCallback* callback) override;
  bool IsFrameCallbackRegistered(const ViEFrameCallback* callback) override;
  int FrameCallbackChanged() override;

  int SetTargetWidthHeight(int width, int height);
  void GetIncomingSize(int* width, int* height);
  void GetWindowSize(int& width, int& height);
  void SetWindowID(long window_id);
  int SetCaptureRotation(int rotation);
  int EnableCapturePreDecimator(bool enable);
  const char* CurrentDeviceName() const;

  // VideoCaptureDataCallback (the capture module's thread).
  void OnIncomingCapturedFrame(const int32_t id, I420VideoFrame& video_frame) override;
  void OnCaptureDelayChanged(const int32_t id, const int32_t delay) override;
  // DesktopCapturer::Callback (the delivery thread, inside Capture).
  SharedMemory* CreateSharedMemory(size_t size) override;
  void OnCaptureCompleted(DesktopFrame* frame) override;

  // The process-wide hook (registerVideoPreProcessor).
  static void SetPreProcessor(VideoPreProcessFunc func, void* user_data);

  // For tests.
  int tick_period_ms() const { return tick_period_ms_; }
  void GetCropSize(int* width, int* height);
  OveruseFrameDetector* overuse_detector() { return overuse_detector_.get(); }
  VideoCaptureModule* capture_module() { return capture_module_; }
  // Centred crop of src into dst; rows copied, attributes carried.
  static void FrameCropping(const I420VideoFrame& src, I420VideoFrame* dst, int crop_width,
                            int crop_height);
  // The crop of an incoming size for a target size (-1 when either unset).
  static void ComputeCropSize(int incoming_width, int incoming_height, int target_width,
                              int target_height, int* crop_width, int* crop_height);

 private:
  ViECapturer(int capture_id, int engine_id, const Config& config,
              ProcessThread& module_process_thread, const Environment& environment);
  int Init(const char* device_unique_idUTF8, uint32_t name_length);

  static bool ViECaptureThreadFunction(void* obj);
  bool ViECaptureProcess();
  // Capture lock held.
  bool SwapCapturedAndDeliverFrameIfAvailable();
  void UpdateCropFrameSize();
  void DeliverI420Frame(I420VideoFrame* video_frame);
  bool TimerDriven() const { return (external_input_ || screen_ || window_) && !push_; }

  std::recursive_mutex capture_cs_;
  std::recursive_mutex deliver_cs_;
  VideoCaptureModule* capture_module_ = nullptr;
  VideoCaptureExternal* external_capture_module_ = nullptr;
  std::unique_ptr<DesktopCapturer> screen_capturer_;
  std::unique_ptr<WindowCapturer> window_capturer_;
  ProcessThread& module_process_thread_;
  const int capture_id_;
  const Config& config_;
  Environment environment_;

  bool external_input_ = false;
  bool screen_ = false;
  bool window_ = false;
  bool push_ = false;

  ThreadWrapper* capture_thread_ = nullptr;
  EventWrapper* capture_event_ = nullptr;
  bool thread_stopped_ = false;

  I420VideoFrame captured_frame_;
  I420VideoFrame deliver_frame_;

  int incoming_width_ = -1;
  int incoming_height_ = -1;
  int target_width_ = -1;
  int target_height_ = -1;
  int crop_width_ = -1;
  int crop_height_ = -1;
  int tick_period_ms_ = 0;
  bool timer_running_ = false;

  kovra::media::IVideoEngine::CaptureCapability requested_capability_;
  std::unique_ptr<OveruseFrameDetector> overuse_detector_;
};

}  // namespace KovraRTC

// Installs (null: removes) the pre-processing hook; any thread, any time.
extern "C" void registerVideoPreProcessor(KovraRTC::VideoPreProcessFunc func, void* user_data);
