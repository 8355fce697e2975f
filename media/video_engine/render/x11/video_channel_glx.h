// One stream of the native renderer: the incoming render stream's callback,
// holding the stream's BGRA texture and its place in the view. Stands for
// the per-stream OpenGL channel of the original design
// (VideoChannelNSOpenGL); its context is the GLX context of the view.
#pragma once

#include <cstdint>
#include <memory>

#include "media/video_engine/render/video_render_defines.h"

namespace KovraRTC {

class GLXRenderContext;
class VideoRenderGLX;

// A stream's polygon: corners top-left, top-right, bottom-right,
// bottom-left in normalised device coordinates (x, y), with their
// rectangle-texture coordinates in texels (s, t).
struct ChannelQuad {
  float x[4];
  float y[4];
  float s[4];
  float t[4];
};

// Where a width x height texture turned by rotation degrees is drawn in an
// area with the given edges (fractions of the view: left, top, right,
// bottom) of a viewWidth x viewHeight view: 1 crops to fill, 2 fits with
// bars, 3 picks 2 when the aspects are within 10% and 1 otherwise (0 and
// other modes crop). A view size of -1 (no view) leaves the full picture.
ChannelQuad ComputeChannelQuad(int width, int height, int rotation, float startWidth,
                               float startHeight, float stopWidth, float stopHeight,
                               int viewWidth, int viewHeight, int renderMode);

class VideoChannelGLX : public VideoRenderCallback {
 public:
  VideoChannelGLX(std::shared_ptr<GLXRenderContext> context, int32_t channelId,
                  VideoRenderGLX* owner);
  // Frees the buffer and deletes the texture in the channel's context.
  ~VideoChannelGLX() override;
  VideoChannelGLX(const VideoChannelGLX&) = delete;
  VideoChannelGLX& operator=(const VideoChannelGLX&) = delete;

  // The stream's render thread.
  int32_t RenderFrame(uint32_t streamId, I420VideoFrame& frame) override;
  // Any thread, without a lock: the view size kept from its ConfigureNotify.
  bool CheckViewSizeChanged(int& width, int& height) override;

  // Under the owner's render lock.
  int DeliverFrame(const I420VideoFrame& frame);
  // 0, or -1 when the texture cannot be made: larger than the GL limit
  // (nothing changes, the last picture stays) or a GL error (the channel
  // then has no texture until the next size).
  int FrameSizeChange(int width, int height, int numberOfStreams);
  void SetRotateInfo(int rotation) { channel_rotation_ = rotation; }

  // A new context (of a new view): the old one's texture went with it, so
  // the next frame makes a new one.
  int ChangeContext(std::shared_ptr<GLXRenderContext> context);
  int SetStreamSettings(float startWidth, float startHeight, float stopWidth, float stopHeight);
  void GetChannelProperties(float& left, float& top, float& right, float& bottom) const;
  void SetRenderMode(int mode) { render_mode_ = mode; }
  int RenderMode() const { return render_mode_; }

  // Draws the channel into the current viewport (owner's render lock held,
  // context current); nothing without a texture.
  int RenderOffScreenBuffer(int viewWidth, int viewHeight);
  // True when the stream's picture fills the whole view (owner's render
  // lock held); nothing of what was drawn before then shows.
  bool CoversView(int viewWidth, int viewHeight);
  bool IsUpdated() const { return buffer_is_updated_; }
  bool HasTexture() const { return texture_ != 0; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  // Context current, render lock held.
  void MakeFramebuffer();
  void DeleteFramebuffer();
  // Copies the picture into the view when the quad shows it unturned,
  // uncropped, unmirrored and at its own size; false when it does not (or
  // the copy failed), and the quad is drawn instead.
  bool CopyToView(const ChannelQuad& q, int viewWidth, int viewHeight);

  std::shared_ptr<GLXRenderContext> context_;
  const int32_t channel_id_;
  VideoRenderGLX* const owner_;
  int last_view_width_ = -1;   // the stream's render thread
  int last_view_height_ = -1;  // the stream's render thread
  int width_ = 0;
  int height_ = 0;
  int refused_width_ = 0;   // the last size above the GL limit
  int refused_height_ = 0;
  float start_width_ = 0.f;
  float start_height_ = 0.f;
  float stop_width_ = 1.f;
  float stop_height_ = 1.f;
  uint8_t* rgba_buffer_ = nullptr;
  int rgba_buffer_size_ = 0;
  int incoming_buffer_size_ = 0;
  bool buffer_is_updated_ = false;
  int number_of_streams_ = 0;
  unsigned int texture_ = 0;
  unsigned int framebuffer_ = 0;  // the texture to read from, 0 = none
  int channel_rotation_ = 0;
  int render_mode_ = 0;
};

}  // namespace KovraRTC
