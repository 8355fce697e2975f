/*
 * Turns the screens a display source reports into one desktop layout, in points and in pixels. For
 * each screen it rounds the bounds outward, drops the screen if its scale differs from the first
 * one's, flips it when a top-left origin is asked for, then adds it to the unions. The order of
 * the list matters, since the first screen gives the reference scale and bounds for the rest.
 */
#include "media/video_engine/capture/desktop_configuration.h"

#include <algorithm>
#include <cmath>

#include "media/video_engine/capture/display_source.h"

namespace KovraRTC {
namespace {

// Whole pixels outward: left and top down, right and bottom up.
DesktopRect OutwardRect(double x, double y, double width, double height) {
  const int32_t left = static_cast<int32_t>(std::floor(x));
  const int32_t top = static_cast<int32_t>(std::floor(y));
  const int32_t right = static_cast<int32_t>(std::ceil(x + width));
  const int32_t bottom = static_cast<int32_t>(std::ceil(y + height));
  return DesktopRect::MakeLTRB(left, top, right, bottom);
}

// Flips a bottom-up rectangle into the top-down layout of the first display.
void InvertRectYOrigin(const DesktopRect& bounds, DesktopRect* rect) {
  *rect = DesktopRect::MakeLTRB(rect->left(), bounds.bottom() - rect->bottom(), rect->right(),
                                bounds.bottom() - rect->top());
}

// The union that always holds the origin, as the desktop's bounds start
// from the empty rectangle at (0, 0).
void GrowToInclude(DesktopRect* target, const DesktopRect& rect) {
  *target = DesktopRect::MakeLTRB(std::min(target->left(), rect.left()),
                                  std::min(target->top(), rect.top()),
                                  std::max(target->right(), rect.right()),
                                  std::max(target->bottom(), rect.bottom()));
}

}  // namespace

DesktopConfiguration DesktopConfiguration::GetCurrent(Origin origin, DisplaySource* source) {
  return FromScreens(origin, source->Screens());
}

DesktopConfiguration DesktopConfiguration::FromScreens(
    Origin origin, const std::vector<ScreenDescription>& screens) {
  // An empty list returns this as it is: empty bounds, scale 1 and no displays.
  DesktopConfiguration desktop;
  for (size_t i = 0; i < screens.size(); ++i) {
    const ScreenDescription& screen = screens[i];
    DisplayConfiguration display;
    display.id = screen.display_id;
    display.bounds = OutwardRect(screen.x, screen.y, screen.width, screen.height);
    if (screen.has_backing_scale) {
      display.dip_to_pixel_scale = static_cast<float>(screen.scale);
      // Scaled before rounding, so the rounding error is not multiplied: x = 10.5 at scale 2 gives
      // pixel 21, while doubling the rounded 10 would give 20.
      display.pixel_bounds = OutwardRect(screen.x * screen.scale, screen.y * screen.scale,
                                         screen.width * screen.scale,
                                         screen.height * screen.scale);
    } else {
      display.dip_to_pixel_scale = 1.0f;
      display.pixel_bounds = display.bounds;
    }

    if (i == 0) {
      desktop.dip_to_pixel_scale = display.dip_to_pixel_scale;
    } else if (desktop.dip_to_pixel_scale != display.dip_to_pixel_scale) {
      // Mixed scales are not captured.
      continue;
    }

    // Screen 0 is never skipped, so displays[0] exists here. If it spans 0 to 1080, a screen at
    // 1080 to 2104 bottom-up becomes -1024 to 0, directly above it.
    if (i > 0 && origin == TopLeftOrigin) {
      InvertRectYOrigin(desktop.displays[0].bounds, &display.bounds);
      InvertRectYOrigin(desktop.displays[0].pixel_bounds, &display.pixel_bounds);
    }

    desktop.displays.push_back(display);
    GrowToInclude(&desktop.bounds, display.bounds);
    GrowToInclude(&desktop.pixel_bounds, display.pixel_bounds);
  }
  return desktop;
}

}  // namespace KovraRTC
