// What the screen capturer needs of the display system, kept neutral so that
// the X11 back-end and a scripted source for tests stand behind it. The
// shapes follow the capturer's needs: screens described bottom-up (the
// first screen's bottom edge is y = 0 and y grows upwards) as a desktop
// layout tool reports them, change notices in top-down desktop coordinates
// whose origin is the first screen's top-left corner, in points.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/video_engine/capture/desktop_geometry.h"

namespace KovraRTC {

// One screen: its frame in points, bottom-up (x, y = lower-left corner).
struct ScreenDescription {
  uint32_t display_id = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  // Points to pixels; 1 when the screen has no backing scale.
  double scale = 1.0;
  bool has_backing_scale = false;
};

// Rectangles in points, top-down desktop coordinates.
struct PointRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One display image: 'bits_per_pixel' bits a pixel, rows 'bytes_per_row'
// apart. The bytes stay valid while the image lives.
class DisplayImage {
 public:
  virtual ~DisplayImage() {}
  virtual const uint8_t* data() const = 0;
  virtual int bytes_per_row() const = 0;
  virtual int bits_per_pixel() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

class DisplaySourceObserver {
 public:
  // Areas redrawn.
  virtual void OnScreenRefresh(const std::vector<PointRect>& rects) = 0;
  // Areas moved by delta; the rectangles are the sources of the move.
  virtual void OnScreenMove(const std::vector<PointRect>& rects, double dx, double dy) = 0;
  // A display's configuration is changing (flags & kBeginConfiguration) or
  // has changed.
  virtual void OnDisplayReconfiguration(uint32_t display_id, uint32_t flags) = 0;

  static const uint32_t kBeginConfiguration = 1;

 protected:
  virtual ~DisplaySourceObserver() {}
};

class DisplaySource {
 public:
  virtual ~DisplaySource() {}

  // 0, or a non-zero error number. The notices arrive on another thread.
  virtual int RegisterRefreshCallback(DisplaySourceObserver* observer) = 0;
  virtual int UnregisterRefreshCallback(DisplaySourceObserver* observer) = 0;
  virtual int RegisterMoveCallback(DisplaySourceObserver* observer) = 0;
  virtual int UnregisterMoveCallback(DisplaySourceObserver* observer) = 0;
  virtual int RegisterReconfigurationCallback(DisplaySourceObserver* observer) = 0;
  virtual int RemoveReconfigurationCallback(DisplaySourceObserver* observer) = 0;

  // The screens, in order; the first is the main one.
  virtual std::vector<ScreenDescription> Screens() = 0;
  // A picture of one display, or null.
  virtual std::unique_ptr<DisplayImage> CreateDisplayImage(uint32_t display_id) = 0;

  // Keeps the display awake ("NoDisplaySleepAssertion") or marks the user
  // active ("UserIsActive") until released. 0 and a non-zero id on success.
  virtual int CreatePowerAssertion(const std::string& type, const std::string& reason,
                                   uint32_t* assertion_id) = 0;
  virtual int ReleasePowerAssertion(uint32_t assertion_id) = 0;
};

// One window's picture source.
class WindowSource {
 public:
  virtual ~WindowSource() {}
  // True when a window with that id exists.
  virtual bool WindowExists(long window_id) = 0;
  // The window was selected: a source that keeps window contents apart
  // (off-screen) starts doing so now.
  virtual void WatchWindow(long /*window_id*/) {}
  // The window's picture, or null (no such window any more, or no picture).
  virtual std::unique_ptr<DisplayImage> CreateWindowImage(long window_id) = 0;
};

}  // namespace KovraRTC
