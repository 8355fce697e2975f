#include "media/video_engine/capture/x11/x11_error_trap.h"

#include <X11/Xlib.h>

#include <mutex>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {
namespace {

thread_local bool g_trap_active = false;
thread_local int g_last_error = 0;

int HandleXError(Display* /*display*/, XErrorEvent* event) {
  if (g_trap_active) {
    if (g_last_error == 0) g_last_error = event->error_code;
    return 0;
  }
  Trace::Add(kTraceError, kTraceVideoCapture, -1,
             "X error %d (request %d.%d) ignored", event->error_code, event->request_code,
             event->minor_code);
  return 0;
}

}  // namespace

void InstallX11ErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(&HandleXError); });
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), enabled_(true) {
  InstallX11ErrorHandler();
  g_trap_active = true;
  g_last_error = 0;
}

XErrorTrap::~XErrorTrap() {
  if (enabled_) GetLastErrorAndDisable();
}

int XErrorTrap::GetLastErrorAndDisable() {
  if (enabled_) {
    XSync(display_, False);
    enabled_ = false;
    g_trap_active = false;
  }
  return g_last_error;
}

}  // namespace KovraRTC
