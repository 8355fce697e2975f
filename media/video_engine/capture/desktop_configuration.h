// The desktop as the screen capturer sees it: the screens taken, their
// bounds in points and pixels (top-down, origin at the first screen's
// top-left corner) and the union of them.
#pragma once

#include <cstdint>
#include <vector>

#include "media/video_engine/capture/desktop_geometry.h"

namespace KovraRTC {

class DisplaySource;
struct ScreenDescription;

struct DisplayConfiguration {
  uint32_t id = 0;
  DesktopRect bounds;
  DesktopRect pixel_bounds;
  float dip_to_pixel_scale = 1.0f;
};

struct DesktopConfiguration {
  enum Origin { BottomLeftOrigin, TopLeftOrigin };

  // From the screens the source lists. Screens whose scale differs from the
  // first screen's are left out.
  static DesktopConfiguration GetCurrent(Origin origin, DisplaySource* source);
  static DesktopConfiguration FromScreens(Origin origin,
                                          const std::vector<ScreenDescription>& screens);

  DesktopRect bounds;
  DesktopRect pixel_bounds;
  float dip_to_pixel_scale = 1.0f;
  std::vector<DisplayConfiguration> displays;
};

}  // namespace KovraRTC
