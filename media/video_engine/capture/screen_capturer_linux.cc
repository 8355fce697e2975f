#include "media/video_engine/capture/screen_capturer_linux.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/base/system/tick_util.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {
namespace {

const char kPowerAssertionReason[] = "Kovrant screen sharing active";

void TraceError(const char* format, int value) {
  Trace::Add(kTraceError, kTraceVideoCapture, -1, format, value);
}

}  // namespace

ScreenCapturer* ScreenCapturer::Create() { return Create(DesktopCaptureOptions::CreateDefault()); }

ScreenCapturer* ScreenCapturer::CreateWithSource(std::unique_ptr<DisplaySource> source) {
  if (!source) return nullptr;
  std::unique_ptr<ScreenCapturerLinux> capturer(new ScreenCapturerLinux(std::move(source)));
  if (!capturer->Init()) return nullptr;
  return capturer.release();
}

ScreenCapturerLinux::ScreenCapturerLinux(std::unique_ptr<DisplaySource> source)
    : source_(std::move(source)) {}

bool ScreenCapturerLinux::Init() {
  int err = source_->RegisterRefreshCallback(this);
  if (err != 0) {
    TraceError("Screen refresh notice registration failed: %d", err);
    return false;
  }
  refresh_registered_ = true;
  err = source_->RegisterMoveCallback(this);
  if (err != 0) {
    TraceError("Screen move notice registration failed: %d", err);
    return false;
  }
  move_registered_ = true;
  err = source_->RegisterReconfigurationCallback(this);
  if (err != 0) {
    TraceError("Display reconfiguration notice registration failed: %d", err);
    return false;
  }
  reconfiguration_registered_ = true;
  ScreenConfigurationChanged();
  return true;
}

ScreenCapturerLinux::~ScreenCapturerLinux() {
  if (power_assertion_id_display_ != 0) source_->ReleasePowerAssertion(power_assertion_id_display_);
  if (power_assertion_id_user_ != 0) source_->ReleasePowerAssertion(power_assertion_id_user_);
  queue_.Reset();
  UnregisterRefreshAndMoveHandlers();
  if (reconfiguration_registered_) {
    const int err = source_->RemoveReconfigurationCallback(this);
    if (err != 0) TraceError("Display reconfiguration notice removal failed: %d", err);
  }
  // The source's notice thread ends with it, before the members it reaches.
  source_.reset();
}

void ScreenCapturerLinux::Start(Callback* callback) {
  callback_ = callback;
  if (power_assertion_id_display_ == 0 &&
      source_->CreatePowerAssertion("NoDisplaySleepAssertion", kPowerAssertionReason,
                                    &power_assertion_id_display_) != 0) {
    power_assertion_id_display_ = 0;
  }
  if (power_assertion_id_user_ == 0 &&
      source_->CreatePowerAssertion("UserIsActive", kPowerAssertionReason,
                                    &power_assertion_id_user_) != 0) {
    power_assertion_id_user_ = 0;
  }
}

void ScreenCapturerLinux::Capture(const DesktopRegion& /*region*/) {
  const int64_t capture_start_time = TickTime::MillisecondTimestamp();

  queue_.MoveToNextFrame();

  // Neither the configuration nor the display memory may be read while a
  // reconfiguration holds the gate; a capture that cannot get it in time
  // reads nothing.
  if (!gate_.Acquire(gate_timeout_ms_)) {
    Trace::Add(kTraceError, kTraceVideoCapture, -1,
               "Screen capture: display configuration still changing after %d ms",
               gate_timeout_ms_);
    if (callback_ != nullptr) callback_->OnCaptureCompleted(nullptr);
    return;
  }

  DesktopConfiguration config;
  {
    std::lock_guard<std::mutex> lock(config_lock_);
    config = desktop_config_;
  }
  if (config.pixel_bounds.is_empty()) {
    // A desktop without a screen: look again, as a refresh on it would.
    ScreenConfigurationChanged();
    std::lock_guard<std::mutex> lock(config_lock_);
    config = desktop_config_;
  }

  DesktopRegion region;
  helper_.TakeInvalidRegion(&region);

  if (config.pixel_bounds.is_empty()) {
    gate_.Release();
    if (callback_ != nullptr) callback_->OnCaptureCompleted(nullptr);
    return;
  }

  if (queue_.current_frame() == nullptr) {
    BasicDesktopFrame* frame = new BasicDesktopFrame(config.pixel_bounds.size());
    const int dpi = static_cast<int>(96 * config.dip_to_pixel_scale);
    frame->set_dpi(DesktopVector(dpi, dpi));
    queue_.ReplaceCurrentFrame(frame);
  }
  DesktopFrame* current_frame = queue_.current_frame();

  BlitChangedAreas(*current_frame, region, config);

  DesktopFrame* new_frame = queue_.current_frame()->Share();
  region.IntersectWith(DesktopRect::MakeSize(new_frame->size()));
  *new_frame->mutable_updated_region() = region;

  helper_.set_size_most_recent(new_frame->size());

  gate_.Release();

  new_frame->set_capture_time_ms(
      static_cast<int32_t>(TickTime::MillisecondTimestamp() - capture_start_time));
  if (callback_ != nullptr) {
    callback_->OnCaptureCompleted(new_frame);
  } else {
    delete new_frame;
  }
}

int ScreenCapturerLinux::GetFrameWidth() {
  std::lock_guard<std::mutex> lock(config_lock_);
  return desktop_config_.pixel_bounds.width();
}

int ScreenCapturerLinux::GetFrameHeight() {
  std::lock_guard<std::mutex> lock(config_lock_);
  return desktop_config_.pixel_bounds.height();
}

void ScreenCapturerLinux::BlitChangedAreas(const DesktopFrame& frame, const DesktopRegion& region,
                                         const DesktopConfiguration& config) {
  // Start from the previous picture; only changed areas are read below. A
  // change over the whole picture leaves nothing of it to keep.
  const DesktopFrame* previous = queue_.previous_frame();
  DesktopRegion whole(DesktopRect::MakeSize(frame.size()));
  DesktopRegion covered;
  covered.Intersect(region, whole);
  if (previous != nullptr && previous->size().equals(frame.size()) &&
      previous->stride() == frame.stride() && !covered.Equals(whole)) {
    memcpy(frame.data(), previous->data(),
           static_cast<size_t>(frame.stride()) * frame.size().height());
  }

  const DesktopRect frame_rect = DesktopRect::MakeSize(frame.size());
  for (const DisplayConfiguration& display : config.displays) {
    DesktopRect display_bounds = display.pixel_bounds;
    display_bounds.Translate(-config.pixel_bounds.left(), -config.pixel_bounds.top());

    DesktopRegion copy_region = region;
    copy_region.IntersectWith(display_bounds);
    if (copy_region.is_empty()) continue;
    copy_region.Translate(-display_bounds.left(), -display_bounds.top());

    std::unique_ptr<DisplayImage> image = source_->CreateDisplayImage(display.id);
    if (!image) continue;
    ++snapshots_taken_;
    // The frame is 32-bit; any other snapshot depth would be read with the
    // wrong pixel size.
    if (image->bits_per_pixel() != 32) {
      TraceError("Unsupported display image depth: %d", image->bits_per_pixel());
      continue;
    }
    const DesktopRect image_rect = DesktopRect::MakeWH(image->width(), image->height());
    const uint8_t* source_data = image->data();
    const int source_stride = image->bytes_per_row();

    for (DesktopRegion::Iterator it(copy_region); !it.IsAtEnd(); it.Advance()) {
      DesktopRect rect = it.rect();
      rect.IntersectWith(image_rect);
      DesktopRect in_frame = rect;
      in_frame.Translate(display_bounds.left(), display_bounds.top());
      in_frame.IntersectWith(frame_rect);
      if (in_frame.is_empty()) continue;
      // Back to display coordinates after clipping to the frame.
      rect = in_frame;
      rect.Translate(-display_bounds.left(), -display_bounds.top());
      const size_t row_bytes = static_cast<size_t>(rect.width()) * DesktopFrame::kBytesPerPixel;
      for (int32_t y = rect.top(); y < rect.bottom(); ++y) {
        const uint8_t* src = source_data + static_cast<int64_t>(y) * source_stride +
                             static_cast<int64_t>(rect.left()) * DesktopFrame::kBytesPerPixel;
        uint8_t* dst = frame.GetFrameDataAtPos(
            DesktopVector(display_bounds.left() + rect.left(), display_bounds.top() + y));
        memcpy(dst, src, row_bytes);
      }
    }
  }
}

void ScreenCapturerLinux::ScreenConfigurationChanged() {
  queue_.Reset();
  helper_.ClearInvalidRegion();
  DesktopConfiguration config =
      DesktopConfiguration::GetCurrent(DesktopConfiguration::TopLeftOrigin, source_.get());
  {
    std::lock_guard<std::mutex> lock(config_lock_);
    desktop_config_ = config;
  }
  helper_.InvalidateScreen(config.pixel_bounds.size());
  queue_.Reset();
  Trace::Add(kTraceInfo, kTraceVideoCapture, -1, "Using partial screen copies.");
}

void ScreenCapturerLinux::RegisterRefreshAndMoveHandlers() {
  if (!refresh_registered_) refresh_registered_ = source_->RegisterRefreshCallback(this) == 0;
  if (!move_registered_) move_registered_ = source_->RegisterMoveCallback(this) == 0;
}

void ScreenCapturerLinux::UnregisterRefreshAndMoveHandlers() {
  if (refresh_registered_) source_->UnregisterRefreshCallback(this);
  if (move_registered_) source_->UnregisterMoveCallback(this);
  refresh_registered_ = false;
  move_registered_ = false;
}

void ScreenCapturerLinux::OnScreenRefresh(const std::vector<PointRect>& rects) {
  DesktopConfiguration config;
  {
    std::lock_guard<std::mutex> lock(config_lock_);
    config.pixel_bounds = desktop_config_.pixel_bounds;
    config.dip_to_pixel_scale = desktop_config_.dip_to_pixel_scale;
  }
  // With no desktop yet the next capture reads the configuration and the
  // whole screen anyway.
  if (config.pixel_bounds.is_empty()) return;

  const double scale = config.dip_to_pixel_scale;
  DesktopRegion region;
  for (const PointRect& r : rects) {
    DesktopRect rect = DesktopRect::MakeLTRB(
        static_cast<int32_t>(std::floor(r.x * scale)), static_cast<int32_t>(std::floor(r.y * scale)),
        static_cast<int32_t>(std::ceil((r.x + r.width) * scale)),
        static_cast<int32_t>(std::ceil((r.y + r.height) * scale)));
    rect.Translate(-config.pixel_bounds.left(), -config.pixel_bounds.top());
    region.AddRect(rect);
  }
  helper_.InvalidateRegion(region);
}

void ScreenCapturerLinux::OnScreenMove(const std::vector<PointRect>& rects, double dx, double dy) {
  std::vector<PointRect> destinations = rects;
  for (PointRect& r : destinations) {
    r.x += dx;
    r.y += dy;
  }
  OnScreenRefresh(destinations);
}

void ScreenCapturerLinux::OnDisplayReconfiguration(uint32_t display_id, uint32_t flags) {
  if (flags & kBeginConfiguration) {
    if (reconfiguring_displays_.empty() && !reconfiguration_holds_gate_) {
      // A capture cannot last this long unless stuck; say so and keep
      // waiting, as the configuration must not change under it.
      while (!gate_.Acquire(gate_timeout_ms_)) {
        Trace::Add(kTraceError, kTraceVideoCapture, -1,
                   "Display reconfiguration: capture still running after %d ms", gate_timeout_ms_);
      }
      reconfiguration_holds_gate_ = true;
    }
    reconfiguring_displays_.insert(display_id);
    return;
  }
  reconfiguring_displays_.erase(display_id);
  if (!reconfiguring_displays_.empty()) return;
  // An end without a begin: the configuration may still have changed, so
  // take the gate for the change.
  if (!reconfiguration_holds_gate_) {
    while (!gate_.Acquire(gate_timeout_ms_)) {
      Trace::Add(kTraceError, kTraceVideoCapture, -1,
                 "Display reconfiguration: capture still running after %d ms", gate_timeout_ms_);
    }
    reconfiguration_holds_gate_ = true;
  }
  // Notices can be lost across a mode change.
  UnregisterRefreshAndMoveHandlers();
  RegisterRefreshAndMoveHandlers();
  ScreenConfigurationChanged();
  reconfiguration_holds_gate_ = false;
  gate_.Release();
}

WindowCapturer* WindowCapturer::Create() { return Create(DesktopCaptureOptions::CreateDefault()); }

WindowCapturer* WindowCapturer::CreateWithSource(std::unique_ptr<WindowSource> source) {
  return new WindowCapturerLinux(std::move(source));
}

WindowCapturerLinux::WindowCapturerLinux(std::unique_ptr<WindowSource> source)
    : source_(std::move(source)) {}

WindowCapturerLinux::~WindowCapturerLinux() {}

void WindowCapturerLinux::Start(Callback* callback) { callback_ = callback; }

bool WindowCapturerLinux::SelectWindow(long window_id) {
  if (!source_ || !source_->WindowExists(window_id)) return false;
  window_id_ = window_id;
  source_->WatchWindow(window_id);
  return true;
}

DesktopFrame* WindowCapturerLinux::CaptureWindowFrame() {
  if (!source_) return nullptr;
  std::unique_ptr<DisplayImage> image = source_->CreateWindowImage(window_id_);
  if (!image) return nullptr;
  if (image->bits_per_pixel() != 32) {
    TraceError("Unsupported window image depth: %d", image->bits_per_pixel());
    return nullptr;
  }
  const int width = image->width();
  const int height = image->height();
  if (width <= 0 || height <= 0 || image->bytes_per_row() < width * DesktopFrame::kBytesPerPixel) {
    return nullptr;
  }
  DesktopFrame* frame = new BasicDesktopFrame(DesktopSize(width, height));
  for (int y = 0; y < height; ++y) {
    memcpy(frame->data() + static_cast<int64_t>(y) * frame->stride(),
           image->data() + static_cast<int64_t>(y) * image->bytes_per_row(),
           static_cast<size_t>(width) * DesktopFrame::kBytesPerPixel);
  }
  return frame;
}

void WindowCapturerLinux::Capture(const DesktopRegion& /*region*/) {
  DesktopFrame* frame = CaptureWindowFrame();
  if (callback_ != nullptr) {
    callback_->OnCaptureCompleted(frame);
  } else {
    delete frame;
  }
}

int WindowCapturerLinux::GetFrameWidth() {
  std::unique_ptr<DesktopFrame> frame(CaptureWindowFrame());
  return frame ? frame->size().width() : -1;
}

int WindowCapturerLinux::GetFrameHeight() {
  std::unique_ptr<DesktopFrame> frame(CaptureWindowFrame());
  return frame ? frame->size().height() : -1;
}

}  // namespace KovraRTC
