/*
 * Hosts a child window inside an application's X window and passes stream, window and start or
 * stop calls on to the VideoRenderGLX that draws there. Init has to succeed first: it opens the X
 * connection, finds or makes the child view and builds the renderer. A non-null open_gl_renderer_
 * therefore means a started renderer, and the other methods test it to choose between forwarding
 * and returning a fixed result. Where both locks are needed, lock_ is taken first and the
 * renderer's own lock inside it.
 */
#include "media/video_engine/render/x11/video_render_x11_impl.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_engine/capture/x11/x11_error_trap.h"
#include "media/video_engine/render/x11/video_render_glx.h"
#include "media/video_engine/render/x11/x11_render_view.h"

namespace KovraRTC {

// The window pointer is never dereferenced, only its numeric value is kept: a pointer of value
// 0x2a00003 gives container XID 0x2a00003. The X server is not contacted until Init.
VideoRenderX11Impl::VideoRenderX11Impl(int32_t id, VideoRenderType /*type*/, void* window,
                                       bool fullScreen)
    : render_id_(id), lock_(CriticalSectionWrapper::CreateCriticalSection()),
      full_screen_(fullScreen),
      container_(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window))) {}

VideoRenderX11Impl::~VideoRenderX11Impl() {
  Trace::Add(kTraceInfo, kTraceVideoRenderer, render_id_, "Destructor %s:%d",
             "~VideoRenderMacCocoaImpl", __LINE__);
  child_view_ = 0;
  // The OpenGL renderer (its thread, channels and view) goes before the
  // connection it draws through.
  open_gl_renderer_.reset();
  // display_ is still null when Init never ran or could not open a connection, and XCloseDisplay
  // must not be given null.
  if (display_ != nullptr) XCloseDisplay(display_);
  delete lock_;
}

int32_t VideoRenderX11Impl::Init() {
  CriticalSectionScoped cs(lock_);
  // A repeated call after success changes nothing. After a failure the renderer is null, so the
  // call tries again.
  if (open_gl_renderer_ != nullptr) return 0;
  // A connection opened by an earlier failed attempt is kept and reused here, so retries do not
  // open a second one.
  if (display_ == nullptr) {
    // Xlib's default error handler ends the process on a protocol error such as BadWindow, so the
    // replacement goes in before the first request.
    InstallX11ErrorHandler();
    const char* name = getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') {
      Trace::Add(kTraceError, kTraceVideoRenderer, render_id_,
                 "%s: no X display (DISPLAY is not set); the native renderer cannot draw",
                 "Init");
      return -1;
    }
    display_ = XOpenDisplay(name);
    if (display_ == nullptr) {
      Trace::Add(kTraceError, kTraceVideoRenderer, render_id_,
                 "%s: cannot open X display %s; the native renderer cannot draw", "Init", name);
      return -1;
    }
  }
  const unsigned long found = X11RenderView::FindChildView(display_, container_);
  if (found != 0) {
    Trace::Add(kTraceInfo, kTraceVideoRenderer, render_id_, "reuse the existent child view");
  } else {
    Trace::Add(kTraceInfo, kTraceVideoRenderer, render_id_, "create child view");
  }
  int width = -1, height = -1;
  const bool container = X11RenderView::ContainerSize(display_, container_, width, height);
  // A bad size is only logged. A container that answers with 0 x 0 still gets a view and a
  // renderer; only a failed query ends Init below.
  if (!container || width <= 0 || height <= 0) {
    Trace::Add(kTraceError, kTraceVideoRenderer, render_id_,
               "container.frame.size is invalid, height %d, width %d.", height, width);
  }
  if (!container) {
    // Without a parent window there is nowhere to put the view.
    Trace::Add(kTraceError, kTraceVideoRenderer, render_id_, "Failed to init %s:%d", "Init",
               __LINE__);
    return -1;
  }
  // found is 0 when no child view exists, and the view's constructor is given the value either
  // way.
  auto view = std::make_shared<X11RenderView>(display_, container_, found);
  open_gl_renderer_.reset(new VideoRenderGLX(view, full_screen_, render_id_));
  if (open_gl_renderer_->Init() == -1) {
    Trace::Add(kTraceError, kTraceVideoRenderer, render_id_, "Failed to init %s:%d", "Init",
               __LINE__);
    // Dropping the renderer keeps the rule that a non-null pointer means a started one; display_
    // stays open for the next attempt.
    open_gl_renderer_.reset();
    return -1;
  }
  child_view_ = view->window();
  return 0;
}

int32_t VideoRenderX11Impl::ChangeUniqueId(int32_t id) {
  CriticalSectionScoped cs(lock_);
  render_id_ = id;
  if (open_gl_renderer_ != nullptr) open_gl_renderer_->ChangeUniqueId(id);
  return 0;
}

int32_t VideoRenderX11Impl::ChangeWindow(void* window) {
  if (window == nullptr) return -1;
  CriticalSectionScoped cs(lock_);
  container_ = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window));
  // Before Init only the container is recorded, and Init later builds the view in it.
  if (open_gl_renderer_ == nullptr) return 0;
  // The display is the screen thread's too: the view is looked up and made
  // under the renderer's lock.
  VideoRenderGLX::ScopedGLSection section(open_gl_renderer_.get());
  int width = -1, height = -1;
  if (!X11RenderView::ContainerSize(display_, container_, width, height)) {
    Trace::Add(kTraceError, kTraceVideoRenderer, render_id_,
               "container.frame.size is invalid, height %d, width %d.", height, width);
    return -1;
  }
  auto view = std::make_shared<X11RenderView>(
      display_, container_, X11RenderView::FindChildView(display_, container_));
  if (open_gl_renderer_->ChangeWindow(view) == -1) return -1;
  // Updated only once the renderer has accepted the view, so after a failure childView() still
  // returns the previous window.
  child_view_ = view->window();
  return 0;
}

// The returned channel belongs to the renderer. The caller must not delete it, nor use it after
// the stream is deleted or this object is destroyed.
VideoRenderCallback* VideoRenderX11Impl::AddIncomingRenderStream(uint32_t streamId,
                                                                 uint32_t zOrder, float left,
                                                                 float top, float right,
                                                                 float bottom, int renderMode) {
  CriticalSectionScoped cs(lock_);
  if (container_ == 0 || open_gl_renderer_ == nullptr) return nullptr;
  VideoChannelGLX* channel = open_gl_renderer_->CreateGLXChannel(
      static_cast<int>(streamId), static_cast<int>(zOrder), left, top, right, bottom);
  if (channel == nullptr) return nullptr;
  SetRenderOverflowMode(streamId, renderMode);
  return channel;
}

// Succeeds for an unknown stream too, since the renderer's result is dropped.
int32_t VideoRenderX11Impl::DeleteIncomingRenderStream(uint32_t streamId) {
  CriticalSectionScoped cs(lock_);
  if (open_gl_renderer_ != nullptr) open_gl_renderer_->DeleteGLXChannel(static_cast<int>(streamId));
  return 0;
}

int32_t VideoRenderX11Impl::GetIncomingRenderStreamProperties(uint32_t streamId,
                                                              uint32_t& zOrder, float& left,
                                                              float& top, float& right,
                                                              float& bottom) {
  CriticalSectionScoped cs(lock_);
  if (open_gl_renderer_ == nullptr) return -1;
  return open_gl_renderer_->GetChannelProperties(static_cast<int>(streamId), zOrder, left, top,
                                                 right, bottom);
}

int32_t VideoRenderX11Impl::StartRender() {
  return open_gl_renderer_ != nullptr ? open_gl_renderer_->StartRender() : -1;
}

int32_t VideoRenderX11Impl::StopRender() {
  return open_gl_renderer_ != nullptr ? open_gl_renderer_->StopRender() : -1;
}

int32_t VideoRenderX11Impl::GetGraphicsMemory(uint64_t& total, uint64_t& available) {
  total = available = 0;
  return 0;
}

int32_t VideoRenderX11Impl::GetScreenResolution(uint32_t& width, uint32_t& height) {
  CriticalSectionScoped cs(lock_);
  // Cleared first, so the caller gets 0 x 0 with a success code when there is no renderer; the
  // size, not the return value, tells whether it is known.
  width = height = 0;
  if (open_gl_renderer_ != nullptr) open_gl_renderer_->RootSize(width, height);
  return 0;
}

uint32_t VideoRenderX11Impl::RenderFrameRate(uint32_t /*streamId*/) {
  CriticalSectionScoped cs(lock_);
  return 0;
}

int32_t VideoRenderX11Impl::SetRenderOverflowMode(uint32_t streamId, int mode) {
  if (open_gl_renderer_ == nullptr) return 0;
  // Held across both the lookup and the mode change, because the renderer's lock guards channel
  // state and the pointer is only dependable while it is held. No context is made current, as
  // nothing is drawn here.
  VideoRenderGLX::ScopedGLSection section(open_gl_renderer_.get());
  VideoChannelGLX* channel = open_gl_renderer_->Channel(static_cast<int>(streamId));
  if (channel != nullptr) channel->SetRenderMode(mode);
  return 0;
}

int32_t VideoRenderX11Impl::SetRotateInfo(int rotation, int ignored) {
  // The rotation is not stored in this class, so a value given before Init has no effect on the
  // renderer made later.
  if (open_gl_renderer_ != nullptr) open_gl_renderer_->SetRotateInfo(rotation, ignored);
  return 0;
}

unsigned long VideoRenderX11Impl::childView() {
  // Init and ChangeWindow write child_view_ under the same lock.
  CriticalSectionScoped cs(lock_);
  return child_view_;
}

}  // namespace KovraRTC
