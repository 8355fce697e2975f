#include "media/video_engine/capture/screen_capturer_helper.h"

namespace KovraRTC {

void ScreenCapturerHelper::ClearInvalidRegion() {
  std::lock_guard<std::mutex> lock(invalid_region_lock_);
  invalid_region_.Clear();
}

void ScreenCapturerHelper::InvalidateRegion(const DesktopRegion& invalid_region) {
  std::lock_guard<std::mutex> lock(invalid_region_lock_);
  invalid_region_.AddRegion(invalid_region);
}

void ScreenCapturerHelper::InvalidateScreen(const DesktopSize& size) {
  std::lock_guard<std::mutex> lock(invalid_region_lock_);
  invalid_region_.AddRect(DesktopRect::MakeSize(size));
}

void ScreenCapturerHelper::TakeInvalidRegion(DesktopRegion* invalid_region) {
  invalid_region->Clear();
  std::lock_guard<std::mutex> lock(invalid_region_lock_);
  invalid_region->Swap(&invalid_region_);
}

}  // namespace KovraRTC
