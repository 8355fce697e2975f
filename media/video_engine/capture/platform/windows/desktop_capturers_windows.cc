// Windows: the screen and window capturers over GDI.
#include "media/video_engine/capture/desktop_capturer.h"
#include "media/video_engine/capture/windows/gdi_display_source.h"

namespace KovraRTC {

ScreenCapturer* ScreenCapturer::Create(const DesktopCaptureOptions& /*options*/) {
  return CreateWithSource(GdiDisplaySource::Create());
}

WindowCapturer* WindowCapturer::Create(const DesktopCaptureOptions& /*options*/) {
  return CreateWithSource(GdiWindowSource::Create());
}

}  // namespace KovraRTC
