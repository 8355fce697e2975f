/*
 * Turns a stream's I420 frames into a rectangle texture and draws that texture into the view.
 * RenderFrame brings the texture to the frame's size, converts the picture to BGRA and uploads it,
 * which marks the channel as updated; nothing is drawn at that point. The owner's screen update
 * thread later calls RenderOffScreenBuffer, which computes the quad and either copies the texture
 * through a framebuffer or draws a textured polygon. Both threads share the texture, the sizes and
 * the update flag under the owner's render lock, taken through ScopedGLSection, and the GL calls
 * need the channel's context made current first.
 */
#include "media/video_engine/render/x11/video_channel_glx.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "media/base/system/trace/trace.h"
#include "media/video_engine/render/x11/video_render_glx.h"
#include "media/video_engine/render/x11/x11_render_view.h"
#include "media/video_processing/i420_video_frame.h"
#include "media/video_processing/video_util.h"

namespace KovraRTC {
namespace {

// GL_BGRA / GL_UNSIGNED_INT_8_8_8_8_REV is the bytes B, G, R, A: libyuv's
// ARGB, and the layout of a software rasteriser's 24- and 32-bit window
// buffers. Mesa keeps such a texture as it is given (the upload is a copy),
// and a picture shown at its own size then goes to the window as a plain
// copy, without shading the quad; RGBA texels would be swizzled on every
// such draw.
constexpr GLenum kPixelFormat = GL_BGRA;
constexpr GLenum kPixelDataType = GL_UNSIGNED_INT_8_8_8_8_REV;
constexpr VideoType kBufferVideoType = kARGB;

bool NearInteger(float v) { return std::fabs(v - std::round(v)) < 1e-3f; }
bool Near(float a, float b) { return std::fabs(a - b) < 1e-3f; }

// The quad's corners in window pixels (x from the left, y from the bottom).
struct PixelRect {
  float left, right, top, bottom;
};

// Maps -1..1 to 0..size: in a view 1280 wide, x = -0.75 becomes pixel 160 and x = 0.75 becomes
// 1120.
PixelRect ToPixels(const ChannelQuad& q, int viewWidth, int viewHeight) {
  const float w = static_cast<float>(viewWidth);
  const float h = static_cast<float>(viewHeight);
  return {(q.x[0] + 1.0f) * 0.5f * w, (q.x[1] + 1.0f) * 0.5f * w, (q.y[0] + 1.0f) * 0.5f * h,
          (q.y[2] + 1.0f) * 0.5f * h};
}

// One texel to one pixel along both edges, with the corners on pixel
// edges: every pixel centre then falls on a texel centre, so nearest
// sampling gives exactly what bilinear sampling would, at less cost.
bool OneToOne(const ChannelQuad& q, const PixelRect& p) {
  // Along an edge either s or t changes, depending on the turn, so the sum is the edge's length in
  // texels. At 90 degrees the top edge runs from (0, H) to (0, 0) and measures H.
  const float across = std::fabs(q.s[1] - q.s[0]) + std::fabs(q.t[1] - q.t[0]);
  const float down = std::fabs(q.s[3] - q.s[0]) + std::fabs(q.t[3] - q.t[0]);
  if (!Near(across, std::fabs(p.right - p.left)) || !Near(down, std::fabs(p.top - p.bottom)))
    return false;
  for (int i = 0; i < 4; ++i) {
    if (!NearInteger(q.s[i]) || !NearInteger(q.t[i])) return false;
  }
  return NearInteger(p.left) && NearInteger(p.right) && NearInteger(p.top) &&
         NearInteger(p.bottom);
}

}  // namespace

// Picks the texture corners for the rotation first, then compares the picture's aspect D with the
// area's aspect C and takes up the difference in one direction: cropping narrows the texture
// coordinates, fitting narrows the polygon. For 640 x 480 over a whole 1280 x 720 view, D is
// 1.333, C is 1.778 and k is 0.75: mode 1 shows rows 60 to 420 across the full view, mode 2 shows
// the full picture between x = -0.75 and x = 0.75.
ChannelQuad ComputeChannelQuad(int width, int height, int rotation, float startWidth,
                               float startHeight, float stopWidth, float stopHeight,
                               int viewWidth, int viewHeight, int renderMode) {
  ChannelQuad q{};
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  // The remainder keeps the rotation's sign: negative turns fall under the
  // last row of the table.
  const int r = rotation % 360;
  const bool quarter = r == 90 || r == 270;
  // Corners top-left, top-right, bottom-right, bottom-left.
  switch (r) {
    // The view's top-left corner gets the picture's bottom-left texel: a quarter turn clockwise.
    // 270 starts from the top-right texel instead and turns the other way.
    case 90:
      q.s[0] = 0, q.t[0] = H, q.s[1] = 0, q.t[1] = 0, q.s[2] = W, q.t[2] = 0, q.s[3] = W,
      q.t[3] = H;
      break;
    case 180:
      q.s[0] = W, q.t[0] = H, q.s[1] = 0, q.t[1] = H, q.s[2] = 0, q.t[2] = 0, q.s[3] = W,
      q.t[3] = 0;
      break;
    case 270:
      q.s[0] = W, q.t[0] = 0, q.s[1] = W, q.t[1] = H, q.s[2] = 0, q.t[2] = H, q.s[3] = 0,
      q.t[3] = 0;
      break;
    default:
      q.s[0] = 0, q.t[0] = 0, q.s[1] = W, q.t[1] = 0, q.s[2] = W, q.t[2] = H, q.s[3] = 0,
      q.t[3] = H;
      break;
  }
  float left = 2.0f * startWidth - 1.0f;
  float right = 2.0f * stopWidth - 1.0f;
  float top = 1.0f - 2.0f * startHeight;
  float bottom = 1.0f - 2.0f * stopHeight;

  const float areaWidth = std::fabs((right - left) * static_cast<float>(viewWidth) * 0.5f);
  const float areaHeight = std::fabs((top - bottom) * static_cast<float>(viewHeight) * 0.5f);
  float pictureWidth = std::fabs(W);
  float pictureHeight = std::fabs(H);
  // A quarter turn shows a 640 x 480 picture as 480 x 640, so the aspects are compared with the
  // sides swapped.
  if (quarter) std::swap(pictureWidth, pictureHeight);
  // Without a view, area or picture size the aspects would divide by zero or mean nothing; the
  // quad then keeps the full texture over the given area.
  if (viewWidth > 0 && viewHeight > 0 && areaWidth != 0.f && areaHeight != 0.f &&
      pictureWidth != 0.f && pictureHeight != 0.f) {
    const float D = pictureWidth / pictureHeight;
    const float C = areaWidth / areaHeight;
    int mode = renderMode;
    if (mode == 3) mode = (D / C > 0.9f && D / C < 1.1f) ? 2 : 1;
    if (D > C) {
      const float k = C / D;
      if (mode == 2) {
        top *= k;
        bottom *= k;
      } else {
        const float offset = pictureWidth * (1.0f - k) / 2.0f;
        for (int i = 0; i < 4; ++i) {
          // After a quarter turn the view's horizontal direction runs along t, so the crop of the
          // sides is applied there.
          if (quarter) q.t[i] = q.t[i] * k + offset;
          else q.s[i] = q.s[i] * k + offset;
        }
      }
    } else {
      const float k = D / C;
      if (mode == 2) {
        left *= k;
        right *= k;
      } else {
        const float offset = pictureHeight * (1.0f - k) / 2.0f;
        for (int i = 0; i < 4; ++i) {
          if (quarter) q.s[i] = q.s[i] * k + offset;
          else q.t[i] = q.t[i] * k + offset;
        }
      }
    }
  }
  q.x[0] = left, q.y[0] = top;
  q.x[1] = right, q.y[1] = top;
  q.x[2] = right, q.y[2] = bottom;
  q.x[3] = left, q.y[3] = bottom;
  return q;
}

VideoChannelGLX::VideoChannelGLX(std::shared_ptr<GLXRenderContext> context, int32_t channelId,
                                 VideoRenderGLX* owner)
    : context_(std::move(context)), channel_id_(channelId), owner_(owner) {}

VideoChannelGLX::~VideoChannelGLX() {
  // The owner has to outlive the channel: the section enters its lock, which also keeps a drawing
  // pass from using the texture while it is deleted.
  VideoRenderGLX::ScopedGLSection section(owner_);
  delete[] rgba_buffer_;
  rgba_buffer_ = nullptr;
  if ((texture_ != 0 || framebuffer_ != 0) && section.MakeCurrent(context_.get())) {
    DeleteFramebuffer();
    if (texture_ != 0) glDeleteTextures(1, &texture_);
  }
  texture_ = 0;
  framebuffer_ = 0;
}

void VideoChannelGLX::DeleteFramebuffer() {
  const GLFramebufferFunctions* fb = owner_->Framebuffers();
  if (framebuffer_ != 0 && fb != nullptr) fb->deleteFramebuffers(1, &framebuffer_);
  framebuffer_ = 0;
}

void VideoChannelGLX::MakeFramebuffer() {
  // The texture as a framebuffer to read from: a picture drawn at its own
  // size is then copied to the window instead of shaded as a quad.
  const GLFramebufferFunctions* fb = owner_->Framebuffers();
  if (fb == nullptr || texture_ == 0) return;
  fb->genFramebuffers(1, &framebuffer_);
  fb->bindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  fb->framebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB,
                           texture_, 0);
  const bool complete =
      fb->checkFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  fb->bindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (!complete) DeleteFramebuffer();
  // Takes out an error left by the calls above, which DeliverFrame's check after glBindTexture
  // would otherwise report as its own and drop the frame for.
  glGetError();
}

int32_t VideoChannelGLX::RenderFrame(uint32_t /*streamId*/, I420VideoFrame& frame) {
  // Held across the whole call, so the update thread cannot draw between the resize and the
  // upload, when the new texture is still blank.
  VideoRenderGLX::ScopedGLSection section(owner_);
  if (frame.width() != width_ || frame.height() != height_) {
    if (FrameSizeChange(frame.width(), frame.height(), 1) == -1) return -1;
  }
  // Goes to the owner and not into channel_rotation_: the update thread reads it there and hands
  // it on through SetRotateInfo.
  owner_->SetRotateInfo(frame.get_rotation(), 0);
  return DeliverFrame(frame);
}

bool VideoChannelGLX::CheckViewSizeChanged(int& width, int& height) {
  int w = -1, h = -1;
  owner_->ViewSize(w, h);
  // A change is reported once and then remembered; on false the outputs stay untouched. The
  // remembered size starts at -1 x -1, so a missing view is no change at first.
  if (w == last_view_width_ && h == last_view_height_) return false;
  last_view_width_ = w;
  last_view_height_ = h;
  width = w;
  height = h;
  return true;
}

// Makes the buffer, texture and framebuffer for a new size. The current size returns at once, 0 x
// 0 gives everything up and counts as success, and other sizes with a side of 0 or less are
// refused with the state unchanged.
int VideoChannelGLX::FrameSizeChange(int width, int height, int numberOfStreams) {
  VideoRenderGLX::ScopedGLSection section(owner_);
  if (width == width_ && height == height_) {
    number_of_streams_ = numberOfStreams;
    return 0;
  }
  // Resets the size along with the GL names, so that the next frame, even one of the same size as
  // before, differs from width_ and height_ and tries again.
  auto dropTexture = [&] {
    if ((texture_ != 0 || framebuffer_ != 0) && section.MakeCurrent(context_.get())) {
      DeleteFramebuffer();
      if (texture_ != 0 && glIsTexture(texture_)) glDeleteTextures(1, &texture_);
    }
    texture_ = 0;
    framebuffer_ = 0;
    delete[] rgba_buffer_;
    rgba_buffer_ = nullptr;
    rgba_buffer_size_ = incoming_buffer_size_ = 0;
    width_ = height_ = 0;
  };
  if (width <= 0 || height <= 0) {
    if (width == 0 && height == 0) {
      number_of_streams_ = numberOfStreams;
      dropTexture();
      return 0;
    }
    return -1;
  }
  if (!section.MakeCurrent(context_.get())) return -1;
  // The limit is checked before anything changes: the texture and picture
  // of the last drawable size stay, and an absurd frame size never reaches
  // the allocator. Each refused size is logged once.
  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  if (maxTextureSize < width || maxTextureSize < height) {
    if (width != refused_width_ || height != refused_height_) {
      refused_width_ = width;
      refused_height_ = height;
      Trace::Add(kTraceError, kTraceVideoRenderer, channel_id_,
                 "%s: %d x %d is above GL_MAX_TEXTURE_SIZE %d", "FrameSizeChange", width, height,
                 maxTextureSize);
    }
    return -1;
  }
  number_of_streams_ = numberOfStreams;
  delete[] rgba_buffer_;
  rgba_buffer_ = nullptr;
  // The size table has no RGBA row; ARGB has the same 4 bytes per pixel.
  const int rgbaSize = CalcBufferSize(kARGB, width, height);
  if (rgbaSize <= 0) {
    dropTexture();
    return -1;
  }
  width_ = width;
  height_ = height;
  // For 640 x 480 this is 460800 bytes of I420, against 1228800 bytes for rgba_buffer_;
  // DeliverFrame compares incoming frames with the first figure.
  incoming_buffer_size_ = CalcBufferSize(kI420, width_, height_);
  rgba_buffer_size_ = rgbaSize;
  rgba_buffer_ = new uint8_t[rgba_buffer_size_]();

  DeleteFramebuffer();
  if (texture_ != 0 && glIsTexture(texture_)) glDeleteTextures(1, &texture_);
  texture_ = 0;
  glGenTextures(1, &texture_);
  glGetError();
  glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture_);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, width_, height_, 0, kPixelFormat,
               kPixelDataType, rgba_buffer_);
  const GLenum error = glGetError();
  glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
  if (error != GL_NO_ERROR) {
    Trace::Add(kTraceError, kTraceVideoRenderer, channel_id_,
               "ERROR %d while calling glTexImage2D", static_cast<int>(error));
    dropTexture();
    return -1;
  }
  // Comes after glTexImage2D, because a texture without an image cannot make a complete
  // framebuffer.
  MakeFramebuffer();
  return 0;
}

// Converts on the CPU and replaces the texture's whole image; drawing is left to the update
// thread, which finds buffer_is_updated_ set. A channel without texture skips the frame and
// returns 0.
int VideoChannelGLX::DeliverFrame(const I420VideoFrame& frame) {
  VideoRenderGLX::ScopedGLSection section(owner_);
  if (texture_ == 0) return 0;
  // RenderFrame has matched width and height already; this keeps a frame of another byte count out
  // of rgba_buffer_, which was allocated for the current size.
  if (CalcBufferSize(kI420, frame.width(), frame.height()) != incoming_buffer_size_) return -1;
  if (ConvertFromI420(frame, kBufferVideoType, 0, rgba_buffer_) < 0) return -1;
  if (!section.MakeCurrent(context_.get())) return -1;
  glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture_);
  GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    Trace::Add(kTraceError, kTraceVideoRenderer, channel_id_,
               "ERROR %d while calling glBindTexture", static_cast<int>(error));
    return -1;
  }
  glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, 0, width_, height_, kPixelFormat,
                  kPixelDataType, rgba_buffer_);
  error = glGetError();
  glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
  if (error != GL_NO_ERROR) {
    Trace::Add(kTraceError, kTraceVideoRenderer, channel_id_,
               "ERROR %d while calling glTexSubImage2d", static_cast<int>(error));
    return -1;
  }
  buffer_is_updated_ = true;
  return 0;
}

int VideoChannelGLX::ChangeContext(std::shared_ptr<GLXRenderContext> context) {
  VideoRenderGLX::ScopedGLSection section(owner_);
  // The texture lives in the old context: it goes with it, and the next
  // frame makes one in the new context.
  if ((texture_ != 0 || framebuffer_ != 0) && section.MakeCurrent(context_.get())) {
    DeleteFramebuffer();
    if (texture_ != 0) glDeleteTextures(1, &texture_);
  }
  texture_ = 0;
  framebuffer_ = 0;
  // With the size at 0 the next frame goes through FrameSizeChange, which also replaces the
  // rgba_buffer_ left in place here.
  width_ = height_ = 0;
  buffer_is_updated_ = false;
  context_ = std::move(context);
  return section.MakeCurrent(context_.get()) ? 0 : -1;
}

int VideoChannelGLX::SetStreamSettings(float startWidth, float startHeight, float stopWidth,
                                       float stopHeight) {
  VideoRenderGLX::ScopedGLSection section(owner_);
  // The new place shows with the next drawing pass; buffer_is_updated_ is not touched, so this
  // alone asks for none.
  start_width_ = startWidth;
  start_height_ = startHeight;
  stop_width_ = stopWidth;
  stop_height_ = stopHeight;
  return 0;
}

void VideoChannelGLX::GetChannelProperties(float& left, float& top, float& right,
                                           float& bottom) const {
  left = start_width_;
  top = start_height_;
  right = stop_width_;
  bottom = stop_height_;
}

bool VideoChannelGLX::CoversView(int viewWidth, int viewHeight) {
  VideoRenderGLX::ScopedGLSection section(owner_);
  if (texture_ == 0) return false;
  const ChannelQuad q =
      ComputeChannelQuad(width_, height_, channel_rotation_, start_width_, start_height_,
                         stop_width_, stop_height_, viewWidth, viewHeight,
                         owner_->ChannelRenderMode(this));
  const float left = std::min(q.x[0], q.x[1]), right = std::max(q.x[0], q.x[1]);
  const float bottom = std::min(q.y[0], q.y[2]), top = std::max(q.y[0], q.y[2]);
  // The slack of 1e-4 is 0.064 pixel in a view 1280 wide. A picture fitted between x = -0.75 and x
  // = 0.75 fails here, so the clear is kept for its bars.
  return left <= -1.0f + 1e-4f && right >= 1.0f - 1e-4f && bottom <= -1.0f + 1e-4f &&
         top >= 1.0f - 1e-4f;
}

bool VideoChannelGLX::CopyToView(const ChannelQuad& q, int viewWidth, int viewHeight) {
  const GLFramebufferFunctions* fb = owner_->Framebuffers();
  if (fb == nullptr || framebuffer_ == 0) return false;
  // Unturned and uncropped: texel (0, 0), the picture's top left, at the
  // top-left corner.
  const float W = static_cast<float>(width_), H = static_cast<float>(height_);
  // Exact comparison works because ComputeChannelQuad leaves 0, W and H as they are when nothing
  // is cropped; a crop that starts at texel 160 already fails at s[0].
  if (q.s[0] != 0.f || q.t[0] != 0.f || q.s[1] != W || q.t[1] != 0.f || q.s[2] != W ||
      q.t[2] != H || q.s[3] != 0.f || q.t[3] != H) {
    return false;
  }
  const PixelRect p = ToPixels(q, viewWidth, viewHeight);
  // Not mirrored, and one texel per pixel.
  if (!(p.right > p.left) || !(p.top > p.bottom) || !OneToOne(q, p)) return false;
  // Rounded rather than cut off: 99.9996 has passed OneToOne as 100, and a plain cast would make
  // it 99.
  const int left = static_cast<int>(std::lround(p.left));
  const int top = static_cast<int>(std::lround(p.top));
  glGetError();
  fb->bindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  // The texture's first row is the picture's top, the window's first row
  // its bottom: the copy turns rows over.
  fb->blitFramebuffer(0, 0, width_, height_, left, top, left + width_, top - height_,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
  fb->bindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    // Drawn as a quad from now on.
    Trace::Add(kTraceWarning, kTraceVideoRenderer, channel_id_,
               "ERROR %d while copying the picture; drawn as a quad instead",
               static_cast<int>(error));
    DeleteFramebuffer();
    return false;
  }
  return true;
}

int VideoChannelGLX::RenderOffScreenBuffer(int viewWidth, int viewHeight) {
  VideoRenderGLX::ScopedGLSection section(owner_);
  if (texture_ == 0) return 0;
  const ChannelQuad q =
      ComputeChannelQuad(width_, height_, channel_rotation_, start_width_, start_height_,
                         stop_width_, stop_height_, viewWidth, viewHeight,
                         owner_->ChannelRenderMode(this));
  std::shared_ptr<X11RenderView> view = owner_->view();
  if (view == nullptr) return -1;
  // DisplayBuffers flushes under the same lock. Both take it after the render lock; a path that
  // took the two in reverse order could deadlock.
  std::lock_guard<std::recursive_mutex> gl_lock(view->glRenderLock());
  if (!section.MakeCurrent(context_.get())) return -1;
  if (CopyToView(q, viewWidth, viewHeight)) {
    // Both the copy and the quad clear the flag, so a picture already shown does not ask for
    // another pass.
    buffer_is_updated_ = false;
    return 0;
  }
  // Decided anew for each draw, as a resized view or a new crop changes whether texels meet pixels
  // one to one.
  const GLint filter =
      OneToOne(q, ToPixels(q, viewWidth, viewHeight)) ? GL_NEAREST : GL_LINEAR;
  glLoadIdentity();
  glEnable(GL_TEXTURE_RECTANGLE_ARB);
  glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture_);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, filter);
  glBegin(GL_POLYGON);
  for (int i = 0; i < 4; ++i) {
    glTexCoord2f(q.s[i], q.t[i]);
    glVertex2f(q.x[i], q.y[i]);
  }
  glEnd();
  glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
  glDisable(GL_TEXTURE_RECTANGLE_ARB);
  buffer_is_updated_ = false;
  return 0;
}

}  // namespace KovraRTC
