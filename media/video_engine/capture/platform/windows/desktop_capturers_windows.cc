// Windows: no screen or window capture yet. Without a capturer the screen
// device refuses to start and the window device shows nothing.
#include "media/video_engine/capture/desktop_capturer.h"

#include "media/video_engine/capture/display_source.h"

namespace KovraRTC {

ScreenCapturer* ScreenCapturer::Create() { return nullptr; }
ScreenCapturer* ScreenCapturer::Create(const DesktopCaptureOptions&) { return nullptr; }
ScreenCapturer* ScreenCapturer::CreateWithSource(std::unique_ptr<DisplaySource>) { return nullptr; }

WindowCapturer* WindowCapturer::Create() { return nullptr; }
WindowCapturer* WindowCapturer::Create(const DesktopCaptureOptions&) { return nullptr; }
WindowCapturer* WindowCapturer::CreateWithSource(std::unique_ptr<WindowSource>) { return nullptr; }

}  // namespace KovraRTC
