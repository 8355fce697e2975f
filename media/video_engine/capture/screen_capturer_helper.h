// Changed-area bookkeeping shared between the capture thread and the
// display's notification thread.
#pragma once

#include <memory>
#include <mutex>

#include "media/video_engine/capture/desktop_region.h"

namespace KovraRTC {

class ScreenCapturerHelper {
 public:
  ScreenCapturerHelper() {}

  void ClearInvalidRegion();
  void InvalidateRegion(const DesktopRegion& invalid_region);
  void InvalidateScreen(const DesktopSize& size);
  // Empties the output, then moves the invalid region into it.
  void TakeInvalidRegion(DesktopRegion* invalid_region);

  const DesktopSize& size_most_recent() const { return size_most_recent_; }
  void set_size_most_recent(const DesktopSize& size) { size_most_recent_ = size; }

 private:
  std::mutex invalid_region_lock_;
  DesktopRegion invalid_region_;
  DesktopSize size_most_recent_;
};

}  // namespace KovraRTC
