#include "media/video_processing/texture_video_frame.h"

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {
void NotReached() { Trace::Add(kTraceError, kTraceVideoRenderer, -1, "Not reached"); }
}  // namespace

TextureVideoFrame::TextureVideoFrame(NativeHandle* handle, int width, int height,
                                     uint32_t timestamp, int64_t render_time_ms)
    : handle_(handle) {
  if (handle_ != nullptr) handle_->AddRef();
  set_width(width);
  set_height(height);
  set_timestamp(timestamp);
  set_render_time_ms(render_time_ms);
}

TextureVideoFrame::~TextureVideoFrame() {
  if (handle_ != nullptr) handle_->Release();
}

int TextureVideoFrame::CreateEmptyFrame(int, int, int, int, int) {
  NotReached();
  return -1;
}

int TextureVideoFrame::CreateFrame(int, const uint8_t*, int, const uint8_t*, int, const uint8_t*,
                                   int, int, int, int, int) {
  NotReached();
  return -1;
}

int TextureVideoFrame::CopyFrame(const I420VideoFrame&) {
  NotReached();
  return -1;
}

void TextureVideoFrame::SwapFrame(I420VideoFrame*) { NotReached(); }

uint8_t* TextureVideoFrame::buffer(PlaneType) {
  NotReached();
  return nullptr;
}

const uint8_t* TextureVideoFrame::buffer(PlaneType) const {
  NotReached();
  return nullptr;
}

int TextureVideoFrame::allocated_size(PlaneType) const {
  NotReached();
  return -1;
}

int TextureVideoFrame::stride(PlaneType) const {
  NotReached();
  return -1;
}

bool TextureVideoFrame::IsZeroSize() const {
  NotReached();
  return true;
}

void TextureVideoFrame::ResetSize() { NotReached(); }

int TextureVideoFrame::CheckDimensions(int, int, int, int, int) { return 0; }

}  // namespace KovraRTC
