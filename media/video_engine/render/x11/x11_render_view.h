// The native renderer's view on X11: a GLX child window of the
// application's window (the container, handed to the render module as its
// XID) that follows the container's size, plus the GLX context drawn
// through it.
//
// What stands for what in the native renderer:
//   X11RenderView     - the OpenGL view put into the application's view
//                       (CocoaRenderView): the child window is the view,
//                       glRenderLock guards its size updates against drawing;
//   GLXRenderContext  - the view's OpenGL context (retained by the renderer
//                       and by each channel; destroyed with the last holder);
//   ProcessEvents     - the view's update/reshape and autoresizing: the
//                       child window follows the container's ConfigureNotify
//                       and keeps its own size from its ConfigureNotify.
//
// X11 and GLX types stay out of this header; windows are XIDs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

typedef struct _XDisplay Display;
typedef struct __GLXcontextRec* GLXContext;

namespace KovraRTC {

// A GLX context and the window it draws to. Thread-affine only while
// current; the renderer's lock decides who makes it current.
class GLXRenderContext {
 public:
  GLXRenderContext(Display* display, unsigned long drawable, GLXContext context);
  ~GLXRenderContext();
  GLXRenderContext(const GLXRenderContext&) = delete;
  GLXRenderContext& operator=(const GLXRenderContext&) = delete;

  // True when the context is current on the calling thread afterwards.
  bool makeCurrentContext();
  // Releases whatever context is current on the calling thread.
  static void clearCurrentContext(Display* display);
  // glFinish, a buffer swap and a round trip (the context's flushBuffer).
  void flushBuffer();

  Display* display() const { return display_; }
  unsigned long drawable() const { return drawable_; }
  GLXContext context() const { return context_; }

 private:
  Display* const display_;
  const unsigned long drawable_;
  GLXContext context_;
};

class X11RenderView {
 public:
  // X resource ids never use the top three bits; any other value handed in
  // as a window cannot name one.
  static constexpr unsigned long kMaxXid = 0x1FFFFFFFul;

  // Our view among the container's children, or 0.
  static unsigned long FindChildView(Display* display, unsigned long container);
  // The container's size; false when it is no window of this display.
  static bool ContainerSize(Display* display, unsigned long container, int& width, int& height);

  // existingChild: a view found in the container (reused), or 0 for a view
  // made by initRenderView.
  X11RenderView(Display* display, unsigned long container, unsigned long existingChild);
  // Destroys the context and the child window when this view made it.
  ~X11RenderView();
  X11RenderView(const X11RenderView&) = delete;
  X11RenderView& operator=(const X11RenderView&) = delete;

  // Picks the visual for glxAttributes (a GLX attribute list ending in 0;
  // tried again without the alpha size when no visual has one), makes the
  // child window (the container's size, at 0, 0, mapped; earlier views of
  // ours in the container are removed) unless one was found, and creates
  // the context. false on failure, logged.
  bool initRenderView(const int* glxAttributes, int32_t renderId);

  std::shared_ptr<GLXRenderContext> glxContext() const { return context_; }
  std::recursive_mutex& glRenderLock() { return gl_render_lock_; }

  // Handles the view's pending X events: the container's new size is given
  // to the child window, the child's own size is kept for frame(). Caller
  // holds the renderer's lock.
  void ProcessEvents();
  // True once after the child window was exposed (its contents lost).
  bool TakeExposed() { return exposed_.exchange(false); }

  // The child's position in the container and size, as kept from its
  // ConfigureNotify events; false without a child window.
  bool frame(int& x, int& y, int& width, int& height) const;
  // The kept size alone, readable from any thread without a lock; -1, -1
  // without a child window.
  void frameSize(int& width, int& height) const;

  Display* display() const { return display_; }
  unsigned long container() const { return container_; }
  unsigned long window() const { return child_.load(); }

 private:
  void KeepGeometry(int x, int y, int width, int height);

  Display* const display_;
  const unsigned long container_;
  std::atomic<unsigned long> child_;
  bool created_ = false;
  std::shared_ptr<GLXRenderContext> context_;
  std::recursive_mutex gl_render_lock_;
  // Position and size in one word each, so readers never see half an update.
  std::atomic<uint64_t> origin_{0};
  std::atomic<uint64_t> size_;
  std::atomic<bool> exposed_{false};
};

}  // namespace KovraRTC
