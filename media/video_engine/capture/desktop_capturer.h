// Screen and window capturers: one Capture call produces exactly one
// OnCaptureCompleted, synchronously, on the calling thread. They have no
// timer or thread of their own; the video capturer polls them.
#pragma once

#include <cstddef>
#include <memory>

#include "media/video_engine/capture/desktop_frame.h"
#include "media/video_engine/capture/desktop_region.h"

namespace KovraRTC {

class DisplaySource;
class WindowSource;

// Nothing to choose on this platform yet.
class DesktopCaptureOptions {
 public:
  static DesktopCaptureOptions CreateDefault() { return DesktopCaptureOptions(); }
};

class DesktopCapturer {
 public:
  class Callback {
   public:
    // Never called by the capturers here.
    virtual SharedMemory* CreateSharedMemory(size_t size) = 0;
    // The callee owns the frame; null when no picture could be taken.
    virtual void OnCaptureCompleted(DesktopFrame* frame) = 0;

   protected:
    virtual ~Callback() {}
  };

  virtual ~DesktopCapturer() {}
  virtual void Start(Callback* callback) = 0;
  // The region is ignored: every call delivers the whole picture.
  virtual void Capture(const DesktopRegion& region) = 0;
  virtual int GetFrameWidth() = 0;
  virtual int GetFrameHeight() = 0;
};

class MouseShapeObserver;

class ScreenCapturer : public DesktopCapturer {
 public:
  // Over the X display named by DISPLAY (GDI on Windows); null (with one
  // error line) when the display's notifications cannot be registered,
  // e.g. with no display.
  static ScreenCapturer* Create();
  static ScreenCapturer* Create(const DesktopCaptureOptions& options);
  // Over a given display source (the X11 one or a scripted one).
  static ScreenCapturer* CreateWithSource(std::unique_ptr<DisplaySource> source);

  // Nothing calls it; no cursor is drawn into the pictures.
  virtual void SetMouseShapeObserver(MouseShapeObserver* /*observer*/) {}
};

class WindowCapturer : public DesktopCapturer {
 public:
  static WindowCapturer* Create();
  static WindowCapturer* Create(const DesktopCaptureOptions& options);
  static WindowCapturer* CreateWithSource(std::unique_ptr<WindowSource> source);

  // False, keeping the previous selection, when no such window exists.
  virtual bool SelectWindow(long window_id) = 0;
};

}  // namespace KovraRTC
