// The native renderer's OpenGL side on GLX: the streams' channels of one
// view, drawn by "ScreenUpdateThread" on a 16 ms timer whenever one of them
// has a new frame. Stands for the OpenGL renderer of the original design
// (VideoRenderNSOpenGL); the pixel format is a GLX visual, the context a
// GLX context, flushBuffer a glXSwapBuffers.
//
// Locking: renderLock (recursive) serialises all renderer and channel state
// and every GL call; the view's glRenderLock is taken inside it around
// drawing and display. A GL section (ScopedGLSection) makes the context
// current on the thread that holds renderLock and releases it when the
// outermost section ends, so the context is current on one thread at a
// time and never left current on a thread that no longer holds the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "media/video_engine/render/x11/video_channel_glx.h"

typedef struct _XDisplay Display;

namespace KovraRTC {

class CriticalSectionWrapper;
class EventWrapper;
class GLXRenderContext;
class ThreadWrapper;
class X11RenderView;

// The framebuffer-object entry points of GL 3.0 (ARB_framebuffer_object)
// that the straight-copy path of a channel uses.
struct GLFramebufferFunctions {
  void (*genFramebuffers)(int n, unsigned int* framebuffers) = nullptr;
  void (*deleteFramebuffers)(int n, const unsigned int* framebuffers) = nullptr;
  void (*bindFramebuffer)(unsigned int target, unsigned int framebuffer) = nullptr;
  void (*framebufferTexture2D)(unsigned int target, unsigned int attachment,
                               unsigned int textarget, unsigned int texture, int level) = nullptr;
  unsigned int (*checkFramebufferStatus)(unsigned int target) = nullptr;
  void (*blitFramebuffer)(int srcX0, int srcY0, int srcX1, int srcY1, int dstX0, int dstY0,
                          int dstX1, int dstY1, unsigned int mask, unsigned int filter) = nullptr;
};

class VideoRenderGLX {
 public:
  static constexpr unsigned long kScreenUpdatePeriodMs = 16;
  static constexpr unsigned long kScreenUpdateWaitMs = 10;

  VideoRenderGLX(std::shared_ptr<X11RenderView> view, bool fullScreen, int32_t renderId);
  // Stops the thread and timer first (outside the lock, so a tick waiting
  // for the lock can end), then deletes every channel.
  virtual ~VideoRenderGLX();
  VideoRenderGLX(const VideoRenderGLX&) = delete;
  VideoRenderGLX& operator=(const VideoRenderGLX&) = delete;

  // Starts the thread and the 16 ms timer and makes the mixing context; 0
  // or -1.
  int Init();
  // The renderer's only overridable operation; the rotation is given to
  // every channel on the next tick.
  virtual int SetRotateInfo(int rotation, int ignored);

  // A new view (of a new container); -1 when its context cannot be made.
  int ChangeWindow(std::shared_ptr<X11RenderView> view);
  void ChangeUniqueId(int32_t id) { render_id_ = id; }

  VideoChannelGLX* CreateGLXChannel(int channel, int zOrder, float startWidth,
                                     float startHeight, float stopWidth, float stopHeight);
  int DeleteGLXChannel(int channel);
  int GetChannelProperties(int streamId, uint32_t& zOrder, float& left, float& top,
                           float& right, float& bottom);
  // The channel's render mode, 0 when the channel is not known.
  int ChannelRenderMode(const VideoChannelGLX* channel);
  VideoChannelGLX* Channel(int channel);

  int StartRender();
  int StopRender();
  bool RenderingIsPaused();

  // Redraws every channel and shows the result; -1 without a view.
  int RenderOffScreenBuffers();
  // The root window's size (0, 0 without a display).
  void RootSize(uint32_t& width, uint32_t& height);

  // The view's size as last taken from its ConfigureNotify events (-1, -1
  // without a view); any thread, no lock.
  void ViewSize(int& width, int& height) const;

  // Redraws shown so far (tests and benchmarks wait for them).
  uint64_t DisplayCount() const { return display_count_.load(); }
  int MaxTextureSize() const { return max_texture_size_; }
  // The framebuffer functions when the context offers them, else none
  // (render lock held).
  const GLFramebufferFunctions* Framebuffers() const {
    return framebuffers_supported_ ? &framebuffers_ : nullptr;
  }
  std::shared_ptr<X11RenderView> view() const { return std::atomic_load(&view_); }

  // Holds renderLock and, while held, the context made current by
  // MakeCurrent; the outermost section releases the context.
  class ScopedGLSection {
   public:
    explicit ScopedGLSection(VideoRenderGLX* owner);
    ~ScopedGLSection();
    ScopedGLSection(const ScopedGLSection&) = delete;
    ScopedGLSection& operator=(const ScopedGLSection&) = delete;
    // True when the context is current.
    bool MakeCurrent(GLXRenderContext* context);

   private:
    VideoRenderGLX* owner_;
  };

 private:
  static bool ScreenUpdateThreadProc(void* obj);
  bool ScreenUpdateProcess();
  int CreateMixingContext();
  int configureOpenGLEngine();
  // Context current, render lock held.
  void ResolveFramebufferFunctions();
  int DisplayBuffers();
  bool GetWindowRect(int& top, int& left, int& bottom, int& right);
  void KeepViewSize();

  std::shared_ptr<X11RenderView> view_;
  bool full_screen_;
  int32_t render_id_;
  CriticalSectionWrapper* render_lock_;
  ThreadWrapper* screen_update_thread_ = nullptr;
  EventWrapper* screen_update_event_ = nullptr;
  std::shared_ptr<GLXRenderContext> glx_context_;
  int16_t window_rect_[4] = {0, 0, 0, 0};  // top, left, bottom, right
  int window_width_ = 0;
  int window_height_ = 0;
  std::map<int, VideoChannelGLX*> channels_;  // owned
  std::multimap<int, int> z_order_to_channel_;
  uint32_t thread_id_ = 0;
  bool rendering_is_paused_ = false;
  std::atomic<int> renderer_rotation_{0};
  int max_texture_size_ = 0;
  GLFramebufferFunctions framebuffers_;
  bool framebuffers_supported_ = false;
  // GL section nesting and the context current on the lock holder.
  int gl_depth_ = 0;
  GLXRenderContext* current_context_ = nullptr;
  Display* current_display_ = nullptr;
  std::atomic<uint64_t> display_count_{0};
  // Width and height in one word; the streams' threads read it without the
  // lock and never hold the view itself.
  std::atomic<uint64_t> view_size_;
};

}  // namespace KovraRTC
