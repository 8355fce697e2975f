/*
 * Manages who owns the pixels of desktop frames. The base class only carries the pointer and frees
 * nothing, so each subclass releases its own memory. Shared frames point at one counted core,
 * which deletes the wrapped frame when the last share goes.
 */
#include "media/video_engine/capture/desktop_frame.h"

namespace KovraRTC {

DesktopFrame::DesktopFrame(DesktopSize size, int stride, uint8_t* data, SharedMemory* shared_memory)
    : size_(size),
      stride_(stride),
      data_(data),
      shared_memory_(shared_memory),
      capture_time_ms_(0) {}

DesktopFrame::~DesktopFrame() {}

// The cast comes first so that the byte count is computed in size_t, not int. A 1920 x 1080 frame
// has stride 7680 and 8294400 bytes.
BasicDesktopFrame::BasicDesktopFrame(DesktopSize size)
    : DesktopFrame(size, kBytesPerPixel * size.width(),
                   new uint8_t[static_cast<size_t>(kBytesPerPixel) * size.width() * size.height()],
                   nullptr) {}

BasicDesktopFrame::~BasicDesktopFrame() { delete[] data_; }

class SharedDesktopFrame::Core {
 public:
  // Starts at 0 because the SharedDesktopFrame constructor adds the reference: Wrap leaves the
  // count at 1, and a following Share makes it 2.
  explicit Core(DesktopFrame* frame) : frame_(frame), ref_count_(0) {}
  ~Core() { delete frame_; }

  void AddRef() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last share.
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  bool HasOneRef() { return ref_count_.load(std::memory_order_acquire) == 1; }
  DesktopFrame* frame() { return frame_; }

 private:
  DesktopFrame* const frame_;
  std::atomic<int> ref_count_;
};

SharedDesktopFrame::SharedDesktopFrame(Core* core)
    : DesktopFrame(core->frame()->size(), core->frame()->stride(), core->frame()->data(),
                   core->frame()->shared_memory()),
      core_(core) {
  core_->AddRef();
  // The resolution belongs to the pixels: keep it with every share.
  set_dpi(core->frame()->dpi());
}

SharedDesktopFrame::~SharedDesktopFrame() { core_->Release(); }

SharedDesktopFrame* SharedDesktopFrame::Wrap(DesktopFrame* desktop_frame) {
  if (desktop_frame == nullptr) return nullptr;
  return new SharedDesktopFrame(new Core(desktop_frame));
}

SharedDesktopFrame* SharedDesktopFrame::Share() {
  SharedDesktopFrame* result = new SharedDesktopFrame(core_);
  result->set_dpi(dpi());
  result->set_capture_time_ms(capture_time_ms());
  *result->mutable_updated_region() = updated_region();
  return result;
}

DesktopFrame* SharedDesktopFrame::GetUnderlyingFrame() { return core_->frame(); }

bool SharedDesktopFrame::IsShared() { return !core_->HasOneRef(); }

}  // namespace KovraRTC
