// Captures the whole desktop into a double-buffered copy, re-reading from
// the displays only what the display source reported as changed. Keeps the
// display awake while it exists and pauses capturing while the display
// configuration changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "media/video_engine/capture/configuration_gate.h"
#include "media/video_engine/capture/desktop_capturer.h"
#include "media/video_engine/capture/desktop_configuration.h"
#include "media/video_engine/capture/display_source.h"
#include "media/video_engine/capture/screen_capture_frame_queue.h"
#include "media/video_engine/capture/screen_capturer_helper.h"

namespace KovraRTC {

class ScreenCapturerLinux : public ScreenCapturer, private DisplaySourceObserver {
 public:
  // How long a capture or a reconfiguration waits for the other side.
  static const int kGateTimeoutMs = 10000;

  explicit ScreenCapturerLinux(std::unique_ptr<DisplaySource> source);
  ~ScreenCapturerLinux() override;

  // Registers the notices and reads the configuration; false (with one
  // error line) when a registration fails.
  bool Init();

  void Start(Callback* callback) override;
  void Capture(const DesktopRegion& region) override;
  int GetFrameWidth() override;
  int GetFrameHeight() override;

  // For tests: display snapshots taken so far, and the gate timeout.
  int snapshots_taken() const { return snapshots_taken_; }
  void set_gate_timeout_for_testing(int timeout_ms) { gate_timeout_ms_ = timeout_ms; }

 private:
  void OnScreenRefresh(const std::vector<PointRect>& rects) override;
  void OnScreenMove(const std::vector<PointRect>& rects, double dx, double dy) override;
  void OnDisplayReconfiguration(uint32_t display_id, uint32_t flags) override;

  // Gate held (or nothing else running).
  void ScreenConfigurationChanged();
  void BlitChangedAreas(const DesktopFrame& frame, const DesktopRegion& region,
                      const DesktopConfiguration& config);
  void RegisterRefreshAndMoveHandlers();
  void UnregisterRefreshAndMoveHandlers();

  std::unique_ptr<DisplaySource> source_;
  Callback* callback_ = nullptr;
  ScreenCaptureFrameQueue queue_;

  // Written with the gate held; read by the notice thread under this lock.
  std::mutex config_lock_;
  DesktopConfiguration desktop_config_;

  ScreenCapturerHelper helper_;
  ConfigurationGate gate_;
  int gate_timeout_ms_ = kGateTimeoutMs;
  // Notice thread only.
  std::set<uint32_t> reconfiguring_displays_;
  bool reconfiguration_holds_gate_ = false;

  bool refresh_registered_ = false;
  bool move_registered_ = false;
  bool reconfiguration_registered_ = false;
  uint32_t power_assertion_id_display_ = 0;
  uint32_t power_assertion_id_user_ = 0;
  int snapshots_taken_ = 0;
};

class WindowCapturerLinux : public WindowCapturer {
 public:
  explicit WindowCapturerLinux(std::unique_ptr<WindowSource> source);
  ~WindowCapturerLinux() override;

  void Start(Callback* callback) override;
  void Capture(const DesktopRegion& region) override;
  int GetFrameWidth() override;
  int GetFrameHeight() override;
  bool SelectWindow(long window_id) override;

  long window_id() const { return window_id_; }

 private:
  // A 32-bit copy of the window, or null.
  DesktopFrame* CaptureWindowFrame();

  std::unique_ptr<WindowSource> source_;
  Callback* callback_ = nullptr;
  long window_id_ = 0;
};

}  // namespace KovraRTC
