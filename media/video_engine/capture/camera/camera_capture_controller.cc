#include "media/video_engine/capture/camera/camera_capture_controller.h"

#include "media/base/system/trace/trace.h"
#include "media/video_engine/capture/camera/video_capture_linux.h"

namespace KovraRTC {
namespace videocapturemodule {

CameraCaptureController::CameraCaptureController(VideoCaptureLinux* owner, int32_t capture_id)
    : owner_(owner), capture_id_(capture_id) {
  capability_.width = 640;
  capability_.height = 480;
  capability_.maxFPS = 30;
  capability_.rawType = kVideoUnknown;
  capability_.codecType = kVideoCodecUnknown;
}

CameraCaptureController::~CameraCaptureController() {}

bool CameraCaptureController::SetCaptureDeviceByUniqueId(const std::string& unique_id) {
  std::lock_guard<std::mutex> lock(session_lock_);
  capture_uid_ = unique_id;
  return true;
}

VideoCaptureCapability CameraCaptureController::capability() {
  std::lock_guard<std::mutex> lock(session_lock_);
  return capability_;
}

bool CameraCaptureController::StartCaptureWithCapability(const VideoCaptureCapability& capability) {
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    capability_ = capability;
  }
  std::shared_ptr<CameraCaptureController> self = shared_from_this();
  CameraCaptureQueue::Get()->Post([self] { self->OnStart(); });
  return true;
}

bool CameraCaptureController::StopCapture() {
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    is_stopping_ = true;
  }
  std::shared_ptr<CameraCaptureController> self = shared_from_this();
  CameraCaptureQueue::Get()->Post([self] { self->OnStop(); });
  return true;
}

void CameraCaptureController::InvalidOwner() {
  std::lock_guard<std::mutex> lock(session_lock_);
  owner_ = nullptr;
}

void CameraCaptureController::OnStart() {
  if (session_) {
    Trace::Add(kTraceError, kTraceVideoCapture, capture_id_,
               "Assertion failed: last capture session is still running!");
    return;
  }
  std::unique_ptr<Session> session(new Session());
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    session_ = std::move(session);
  }
  std::string uid;
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    uid = capture_uid_;
  }
  if (!ChangeCaptureInputByUniqueId(uid)) {
    // The session still runs, without a camera: it delivers nothing.
    Trace::Add(kTraceError, kTraceVideoCapture, capture_id_, "Failed to change capturer");
  }
  StartCaptureInBackground();
  std::lock_guard<std::mutex> lock(session_lock_);
  is_stopping_ = false;
}

bool CameraCaptureController::ChangeCaptureInputByUniqueId(const std::string& unique_id) {
  if (unique_id.empty()) return false;
  std::unique_ptr<CameraDevice> device = CameraRegistry::Open(unique_id);
  if (!device) return false;
  session_->input = std::move(device);
  return true;
}

bool CameraCaptureController::CheckCapability(const VideoCaptureCapability& capability) {
  if (capability.maxFPS > 60 || capability.maxFPS < 0) {
    Trace::Add(kTraceInfo, kTraceVideoCapture, capture_id_, "Bad max fps: %d", capability.maxFPS);
    return false;
  }
  CameraDevice* input = session_ ? session_->input.get() : nullptr;
  auto can_set = [input](int w, int h) { return input == nullptr || input->SupportsPreset(w, h); };
  int width = 352, height = 288;
  if ((capability.width >= 1280 || capability.height >= 720) && can_set(1280, 720)) {
    width = 1280;
    height = 720;
  } else if ((capability.width >= 640 || capability.height >= 480) && can_set(640, 480)) {
    width = 640;
    height = 480;
  }
  std::lock_guard<std::mutex> lock(session_lock_);
  capability_ = capability;
  capability_.width = width;
  capability_.height = height;
  return true;
}

std::string CameraCaptureController::GetQualityString() {
  if (!CheckCapability(capability())) return "352x288";
  const VideoCaptureCapability stored = capability();
  std::string preset = "352x288";
  if (stored.width > 1279 || stored.height > 719) {
    preset = "1280x720";
  } else if (stored.width > 639 || stored.height > 479) {
    preset = "640x480";
  }
  Trace::Add(kTraceInfo, kTraceVideoCapture, capture_id_,
             "Capturer: use capability %d x %d quality is %s\n", stored.width, stored.height,
             preset.c_str());
  return preset;
}

int CameraCaptureController::ChooseFrameRateRange(const std::vector<FrameRateRange>& ranges,
                                                  int max_fps) {
  if (ranges.empty()) return -1;
  int chosen = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].max_fps <= max_fps && ranges[i].max_fps >= ranges[chosen].max_fps) {
      chosen = static_cast<int>(i);
    }
  }
  return chosen;
}

void CameraCaptureController::StartCaptureInBackground() {
  const std::string preset = GetQualityString();
  CameraDevice* input = session_->input.get();
  if (input == nullptr) return;
  const int width = preset == "1280x720" ? 1280 : preset == "640x480" ? 640 : 352;
  const int height = preset == "1280x720" ? 720 : preset == "640x480" ? 480 : 288;
  input->SetPreset(width, height);
  const std::vector<FrameRateRange> ranges = input->FrameRateRanges();
  const int chosen = ChooseFrameRateRange(ranges, capability().maxFPS);
  if (chosen >= 0) {
    input->SetFixedFrameRate(ranges[chosen].max_fps);
    if (input->SupportsContinuousWhiteBalance()) input->SetContinuousWhiteBalance();
    if (input->SupportsContinuousFocus()) input->SetContinuousFocus();
  }
  if (!input->StartStreaming()) {
    Trace::Add(kTraceError, kTraceVideoCapture, capture_id_, "Camera session could not start");
    return;
  }
  CameraCaptureQueue::Get()->AddPump(shared_from_this());
}

void CameraCaptureController::OnStop() {
  if (!session_) return;
  CameraCaptureQueue::Get()->RemovePump(this);
  if (session_->input) session_->input->StopStreaming();
  std::lock_guard<std::mutex> lock(session_lock_);
  session_.reset();
}

bool CameraCaptureController::PumpOnce(int timeout_ms) {
  if (!session_ || !session_->input) return false;
  return session_->input->PumpFrame(this, timeout_ms);
}

int CameraCaptureController::MsUntilNextFrame() {
  // Without a session PumpOnce has its answer (remove me) at once.
  if (!session_ || !session_->input) return 0;
  return session_->input->MsUntilNextFrame();
}

void CameraCaptureController::OnCameraFrame(const CapturedPlanes& planes) {
  std::lock_guard<std::mutex> lock(session_lock_);
  if (is_stopping_ || !session_ || owner_ == nullptr) return;
  VideoCaptureCapability info;
  info.width = planes.width;
  info.height = planes.height;
  info.maxFPS = capability_.maxFPS;
  info.rawType = planes.type;
  info.codecType = kVideoCodecUnknown;
  info.expectedCaptureDelay = 0;
  info.interlaced = false;
  info.ystride = planes.stride[0];
  info.uvstride = planes.stride[1];
  info.ystrideH = planes.rows[0];
  owner_->OnControllerFrame(planes, info);
}

void CameraCaptureController::OnCameraRuntimeError(const std::string& text) {
  Trace::Add(kTraceError, kTraceVideoCapture, capture_id_, "Camera session runtime error: %s",
             text.c_str());
}

}  // namespace videocapturemodule
}  // namespace KovraRTC
