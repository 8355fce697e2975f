// Linux: the screen and window capturers over the X11 display.
#include "media/video_engine/capture/desktop_capturer.h"
#include "media/video_engine/capture/x11/x11_display_source.h"

namespace KovraRTC {

ScreenCapturer* ScreenCapturer::Create(const DesktopCaptureOptions& /*options*/) {
  return CreateWithSource(X11DisplaySource::Create());
}

WindowCapturer* WindowCapturer::Create(const DesktopCaptureOptions& /*options*/) {
  return CreateWithSource(X11WindowSource::Create());
}

}  // namespace KovraRTC
