/*
 * Rectangle arithmetic done in place, where empty operands need care.
 */
#include "media/video_engine/capture/desktop_geometry.h"

#include <algorithm>

namespace KovraRTC {

void DesktopRect::IntersectWith(const DesktopRect& rect) {
  left_ = std::max(left(), rect.left());
  top_ = std::max(top(), rect.top());
  right_ = std::min(right(), rect.right());
  bottom_ = std::min(bottom(), rect.bottom());
  // Disjoint spans come out inverted: 0 to 10 with 20 to 30 gives left 20, right 10.
  if (is_empty()) {
    left_ = top_ = right_ = bottom_ = 0;
  }
}

void DesktopRect::UnionWith(const DesktopRect& rect) {
  // Without these two checks, an empty rectangle at (0, 0) would stretch the union to the origin.
  if (rect.is_empty()) return;
  if (is_empty()) {
    *this = rect;
    return;
  }
  left_ = std::min(left(), rect.left());
  top_ = std::min(top(), rect.top());
  right_ = std::max(right(), rect.right());
  bottom_ = std::max(bottom(), rect.bottom());
}

void DesktopRect::Translate(int32_t dx, int32_t dy) {
  left_ += dx;
  right_ += dx;
  top_ += dy;
  bottom_ += dy;
}

}  // namespace KovraRTC
