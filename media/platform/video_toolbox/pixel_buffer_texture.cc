/*
 * Ties reference-counted textures to reference-counted pixel buffers: a texture retains its buffer
 * while it lives and releases it when its own last reference goes. The two counts are separate, so
 * however many holders a texture has, it costs the buffer one reference.
 */
#include "media/platform/video_toolbox/pixel_buffer_texture.h"

#include <libyuv/convert_from.h>

namespace KovraRTC {

namespace vt = video_toolbox;

PixelBufferTexture::PixelBufferTexture(vt::PixelBuffer* buffer) : buffer_(buffer) {
  buffer_->Retain();
}

PixelBufferTexture::~PixelBufferTexture() { buffer_->Release(); }

PixelBufferTexture* PixelBufferTexture::Create(vt::PixelBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  return new PixelBufferTexture(buffer);
}

PixelBufferTexture* PixelBufferTexture::FromI420(const uint8_t* y, int y_stride, const uint8_t* u,
                                                 int u_stride, const uint8_t* v, int v_stride,
                                                 int width, int height) {
  if (width <= 0 || height <= 0 || y == nullptr || u == nullptr || v == nullptr) return nullptr;
  // This function holds the buffer's first reference and gives it up on both ways out below.
  vt::PixelBuffer* buffer = new vt::PixelBuffer(width, height);
  // Plane addresses are null unless the buffer is locked, so the lock has to span the conversion.
  if (buffer->LockBaseAddress(false) != vt::kNoErr) {
    buffer->Release();
    return nullptr;
  }
  const int rc = libyuv::I420ToNV12(y, y_stride, u, u_stride, v, v_stride,
                                    buffer->BaseAddressOfPlane(0), buffer->BytesPerRowOfPlane(0),
                                    buffer->BaseAddressOfPlane(1), buffer->BytesPerRowOfPlane(1),
                                    width, height);
  buffer->UnlockBaseAddress();
  PixelBufferTexture* texture = rc == 0 ? new PixelBufferTexture(buffer) : nullptr;
  buffer->Release();  // the texture holds its own reference
  return texture;
}

int32_t PixelBufferTexture::AddRef() { return refs_.fetch_add(1) + 1; }

int32_t PixelBufferTexture::Release() {
  // fetch_sub returns the count before the decrement, so just one caller sees 0 and deletes. The
  // result is kept in a local because refs_ is gone after that.
  const int32_t left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

}  // namespace KovraRTC
