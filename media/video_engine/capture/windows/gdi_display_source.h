// The GDI back-end of the screen and window capturers. The display is the
// virtual screen's monitors (EnumDisplayMonitors; pixels are points, scale
// 1); pictures are BitBlt copies of the screen into a top-down 32-bit DIB
// section (B, G, R, X in memory), the layout the X11 back-end gives. GDI
// tells nobody what was redrawn, so a notice thread reports the whole
// desktop redrawn once a frame period. The display is kept awake through
// SetThreadExecutionState on the notice thread while an assertion stands.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/video_engine/capture/display_source.h"

namespace KovraRTC {

// A top-down 32-bit DIB section of its own memory device context.
class DibPicture : public DisplayImage {
 public:
  // Null when GDI cannot make a bitmap of that size.
  static std::unique_ptr<DibPicture> Create(int width, int height);
  ~DibPicture() override;

  HDC dc() const { return dc_; }
  const uint8_t* data() const override { return bits_; }
  int bytes_per_row() const override { return width_ * 4; }
  int bits_per_pixel() const override { return 32; }
  int width() const override { return width_; }
  int height() const override { return height_; }

 private:
  DibPicture() = default;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  uint8_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

class GdiDisplaySource : public DisplaySource {
 public:
  static std::unique_ptr<DisplaySource> Create();
  // period_ms: how often the whole desktop is reported redrawn.
  explicit GdiDisplaySource(int period_ms = 33);
  ~GdiDisplaySource() override;

  int RegisterRefreshCallback(DisplaySourceObserver* observer) override;
  int UnregisterRefreshCallback(DisplaySourceObserver* observer) override;
  int RegisterMoveCallback(DisplaySourceObserver* observer) override;
  int UnregisterMoveCallback(DisplaySourceObserver* observer) override;
  int RegisterReconfigurationCallback(DisplaySourceObserver* observer) override;
  int RemoveReconfigurationCallback(DisplaySourceObserver* observer) override;

  std::vector<ScreenDescription> Screens() override;
  std::unique_ptr<DisplayImage> CreateDisplayImage(uint32_t display_id) override;

  int CreatePowerAssertion(const std::string& type, const std::string& reason,
                           uint32_t* assertion_id) override;
  int ReleasePowerAssertion(uint32_t assertion_id) override;

  static constexpr int kErrorNoDisplay = 1001;
  static constexpr int kErrorThread = 1003;

  struct Monitor {
    uint32_t id;
    RECT rect;  // virtual-screen pixels
  };
  // The monitors, the primary one first, ids from 1 in that order.
  static std::vector<Monitor> ReadMonitors();
  // Bottom-up descriptions of top-down monitor rectangles: the first
  // screen's bottom edge is y = 0.
  static std::vector<ScreenDescription> Describe(const std::vector<Monitor>& monitors);

 private:
  int EnsureNoticeThread();
  void NoticeLoop();

  const int period_ms_;
  // Recursive: an observer may ask for the screens from its notice.
  std::recursive_mutex lock_;
  std::condition_variable_any wake_;
  bool stop_ = false;
  bool started_ = false;
  DisplaySourceObserver* refresh_observer_ = nullptr;
  DisplaySourceObserver* move_observer_ = nullptr;
  DisplaySourceObserver* reconfiguration_observer_ = nullptr;
  std::map<uint32_t, std::string> assertions_;
  uint32_t next_assertion_id_ = 1;
  std::vector<Monitor> monitors_;
  std::thread notice_thread_;
};

// Window pictures through BitBlt of the window's device context,
// PrintWindow when that context cannot be read. Window ids are the window numbers of the window list (the
// handle's 32 bits); the desktop window is the whole virtual screen.
class GdiWindowSource : public WindowSource {
 public:
  static std::unique_ptr<WindowSource> Create();

  // False once the window is gone; a minimised window still exists but has
  // no picture, as on X11 an unmapped one.
  bool WindowExists(long window_id) override;
  std::unique_ptr<DisplayImage> CreateWindowImage(long window_id) override;

  static HWND WindowOf(long window_id);
};

}  // namespace KovraRTC
