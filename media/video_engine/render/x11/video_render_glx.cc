/*
 * Runs the native renderer: a GLX context on the view, the channels that hold the streams'
 * textures, and a timed thread that puts them on screen. Init starts the thread and timer and
 * creates the context; a tick then handles X events, follows the window's size and, when a channel
 * has a new picture or the window needs it, draws the channels in z-order and flushes once.
 * ScopedGLSection guards the GL work: it takes the render lock, counts nesting and releases the
 * context at the outermost exit. The view size and the rotation are atomics, so they pass between
 * threads without that lock.
 */
#include "media/video_engine/render/x11/video_render_glx.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstring>
#include <mutex>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/thread_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_engine/render/x11/x11_render_view.h"

namespace KovraRTC {
namespace {

typedef int (*SwapIntervalMesa)(unsigned int interval);

// Colour 24, alpha 8, depth 16, double-buffered. The original pixel format
// also asked for an accelerated renderer; GLX visuals have no such
// attribute, and Mesa's software rasteriser is what tests run on.
const int kPixelFormatAttributes[] = {GLX_RGBA,     GLX_RED_SIZE,   8, GLX_GREEN_SIZE,
                                      8,            GLX_BLUE_SIZE,  8, GLX_ALPHA_SIZE,
                                      8,            GLX_DEPTH_SIZE, 16, GLX_DOUBLEBUFFER,
                                      0};

}  // namespace

// Sections nest, for example when RenderOffScreenBuffers calls DisplayBuffers, so the render lock
// has to be reentrant. gl_depth_ changes under the lock and counts the sections of the thread that
// holds it.
VideoRenderGLX::ScopedGLSection::ScopedGLSection(VideoRenderGLX* owner) : owner_(owner) {
  owner_->render_lock_->Enter();
  ++owner_->gl_depth_;
}

// The outermost section lets go of the context before the lock: a GLX context can be current in
// one thread at a time, and the next holder may be another thread. An inner exit leaves it
// current, so the caller can go on with its GL calls.
VideoRenderGLX::ScopedGLSection::~ScopedGLSection() {
  if (--owner_->gl_depth_ == 0 && owner_->current_context_ != nullptr) {
    GLXRenderContext::clearCurrentContext(owner_->current_display_);
    owner_->current_context_ = nullptr;
  }
  owner_->render_lock_->Leave();
}

bool VideoRenderGLX::ScopedGLSection::MakeCurrent(GLXRenderContext* context) {
  if (context == nullptr) return false;
  // Both tests are needed: the owner's record says what a section made current, GLX says what this
  // thread really has. When they agree, the switch is skipped.
  if (owner_->current_context_ == context && glXGetCurrentContext() == context->context()) {
    return true;
  }
  if (!context->makeCurrentContext()) return false;
  // The display is recorded beside the context, so the section's end can release through it even
  // when the context object may be gone by then, as in ~VideoRenderGLX.
  owner_->current_context_ = context;
  owner_->current_display_ = context->display();
  return true;
}

VideoRenderGLX::VideoRenderGLX(std::shared_ptr<X11RenderView> view, bool fullScreen,
                               int32_t renderId)
    : view_(std::move(view)), full_screen_(fullScreen), render_id_(renderId),
      render_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      view_size_(0xFFFFFFFFFFFFFFFFull) {
  screen_update_thread_ = ThreadWrapper::CreateThread(&ScreenUpdateThreadProc, this,
                                                      kRealtimePriority, "ScreenUpdateThread");
  screen_update_event_ = EventWrapper::Create();
}

VideoRenderGLX::~VideoRenderGLX() {
  ThreadWrapper* thread = nullptr;
  {
    ScopedGLSection section(this);
    thread = screen_update_thread_;
    // Cleared under the lock first: a tick that gets the lock afterwards sees null and returns
    // false.
    screen_update_thread_ = nullptr;
  }
  if (thread != nullptr) {
    thread->SetNotAlive();
    if (screen_update_event_ != nullptr) {
      screen_update_event_->Set();
      screen_update_event_->StopTimer();
    }
    if (thread->Stop()) delete thread;
  }
  delete screen_update_event_;
  screen_update_event_ = nullptr;
  {
    ScopedGLSection section(this);
    for (auto& entry : channels_) delete entry.second;
    channels_.clear();
    z_order_to_channel_.clear();
    glx_context_.reset();
  }
  std::atomic_store(&view_, std::shared_ptr<X11RenderView>());
  delete render_lock_;
}

int VideoRenderGLX::Init() {
  ScopedGLSection section(this);
  if (screen_update_thread_ == nullptr || screen_update_event_ == nullptr) return -1;
  // The original waited 200 ms here for its view to be set up on the main
  // thread; the child window is made synchronously, so nothing is waited.
  unsigned int id = 0;
  // The section is held until Init returns, so the first tick waits at the lock and does not meet
  // a half-made context.
  if (!screen_update_thread_->Start(id)) {
    Trace::Add(kTraceError, kTraceVideoRenderer, render_id_, "%s: could not start %s", "Init",
               "ScreenUpdateThread");
    return -1;
  }
  thread_id_ = id;
  screen_update_event_->StartTimer(true, kScreenUpdatePeriodMs);
  if (CreateMixingContext() == -1) return -1;
  return 0;
}

// Called from Init, and again from ChangeWindow for a new view. The order matters: initRenderView
// has to succeed before the context is fetched, and the context has to be current before the GL
// calls below.
int VideoRenderGLX::CreateMixingContext() {
  ScopedGLSection section(this);
  std::shared_ptr<X11RenderView> view = this->view();
  if (view == nullptr) return -1;
  if (!view->initRenderView(kPixelFormatAttributes, render_id_)) return -1;
  glx_context_ = view->glxContext();
  KeepViewSize();
  if (!section.MakeCurrent(glx_context_.get())) {
    Trace::Add(kTraceError, kTraceVideoRenderer, render_id_, "%s: cannot make the context current",
               "CreateMixingContext");
    return -1;
  }
  // The clear colour stays set in the context: the clear in RenderOffScreenBuffers relies on it
  // for the black bars around fitted pictures.
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  DisplayBuffers();
  configureOpenGLEngine();
  DisplayBuffers();
  glGetError();
  return 0;
}

// Switches off blending and the per-pixel tests, so texels reach the window as they are and later
// drawing covers earlier drawing. Runs again for a new context, since this state belongs to the
// context.
int VideoRenderGLX::configureOpenGLEngine() {
  ScopedGLSection section(this);
  if (!section.MakeCurrent(glx_context_.get())) return -1;
  glDisable(GL_DITHER);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_FOG);
  glDisable(GL_TEXTURE_2D);
  glPixelZoom(1.0f, 1.0f);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glTexParameterf(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_PRIORITY, 1.0f);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // Modulate multiplies the texel by the current colour, which is white by default; setting
  // another colour in this context would tint the pictures.
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The original also hinted shared storage for rectangle textures (an
  // extension of its platform's GL); GLX has no equivalent, so uploads
  // take the driver's ordinary path.
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size_);
  ResolveFramebufferFunctions();
  int top = 0, left = 0, bottom = 0, right = 0;
  if (GetWindowRect(top, left, bottom, right)) {
    if (right - left != window_width_ || bottom - top != window_height_) {
      window_width_ = right - left;
      window_height_ = bottom - top;
    }
    glViewport(0, 0, window_width_, window_height_);
    auto swapInterval = reinterpret_cast<SwapIntervalMesa>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
    if (swapInterval != nullptr) swapInterval(1);
  }
  return 0;
}

void VideoRenderGLX::ResolveFramebufferFunctions() {
  // GLX hands out an address for any name, so the context's version or
  // extensions decide whether the functions may be called.
  framebuffers_supported_ = false;
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  // The first digit is enough, as framebuffer objects are core from GL 3.0: a version string
  // starting with 3.1 passes, while one starting with 2.1 needs the extension. Either string may
  // be null.
  const bool offered = (version != nullptr && version[0] >= '3' && version[0] <= '9') ||
                       (extensions != nullptr && strstr(extensions, "GL_ARB_framebuffer_object"));
  if (!offered) return;
  auto resolve = [](const char* name) {
    return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
  };
  GLFramebufferFunctions& f = framebuffers_;
  f.genFramebuffers = reinterpret_cast<decltype(f.genFramebuffers)>(resolve("glGenFramebuffers"));
  f.deleteFramebuffers =
      reinterpret_cast<decltype(f.deleteFramebuffers)>(resolve("glDeleteFramebuffers"));
  f.bindFramebuffer = reinterpret_cast<decltype(f.bindFramebuffer)>(resolve("glBindFramebuffer"));
  f.framebufferTexture2D =
      reinterpret_cast<decltype(f.framebufferTexture2D)>(resolve("glFramebufferTexture2D"));
  f.checkFramebufferStatus =
      reinterpret_cast<decltype(f.checkFramebufferStatus)>(resolve("glCheckFramebufferStatus"));
  f.blitFramebuffer = reinterpret_cast<decltype(f.blitFramebuffer)>(resolve("glBlitFramebuffer"));
  // One missing function rules out the whole set, because the channels call them without checking
  // each.
  framebuffers_supported_ = f.genFramebuffers != nullptr && f.deleteFramebuffers != nullptr &&
                            f.bindFramebuffer != nullptr && f.framebufferTexture2D != nullptr &&
                            f.checkFramebufferStatus != nullptr && f.blitFramebuffer != nullptr;
}

// Presents what has been drawn. The view's lock is taken inside the render lock, the same order as
// in VideoChannelGLX::RenderOffScreenBuffer. display_count_ rises after the flush, so calls that
// fail earlier are not counted.
int VideoRenderGLX::DisplayBuffers() {
  ScopedGLSection section(this);
  std::shared_ptr<X11RenderView> view = this->view();
  if (view == nullptr || !section.MakeCurrent(glx_context_.get())) return -1;
  {
    std::lock_guard<std::recursive_mutex> gl_lock(view->glRenderLock());
    glx_context_->flushBuffer();
  }
  display_count_.fetch_add(1);
  Trace::Add(kTraceDebug, kTraceVideoRenderer, render_id_, "%s glFinish and [_nsglContext flushBuffer]",
             "DisplayBuffers");
  return 0;
}

// y grows downwards here, so bottom is the larger value: a 640 x 480 view at x = 10, y = 20 gives
// top 20, left 10, bottom 500, right 650. On false the outputs are unchanged.
bool VideoRenderGLX::GetWindowRect(int& top, int& left, int& bottom, int& right) {
  std::shared_ptr<X11RenderView> view = this->view();
  if (view == nullptr) return false;
  int x = 0, y = 0, width = 0, height = 0;
  if (!view->frame(x, y, width, height)) return false;
  top = y;
  left = x;
  bottom = y + height;
  right = x + width;
  window_rect_[0] = static_cast<int16_t>(top);
  window_rect_[1] = static_cast<int16_t>(left);
  window_rect_[2] = static_cast<int16_t>(bottom);
  window_rect_[3] = static_cast<int16_t>(right);
  return true;
}

// Packs both sides into one atomic, so a reader cannot pair an old width with a new height: 1280 x
// 720 becomes 0x00000500000002D0. The casts to uint32_t come before widening, because a height of
// -1 would otherwise spread its sign bits over the width. Without a view both halves are -1.
void VideoRenderGLX::KeepViewSize() {
  int width = -1, height = -1;
  std::shared_ptr<X11RenderView> view = this->view();
  if (view != nullptr) view->frameSize(width, height);
  view_size_.store((static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) |
                   static_cast<uint32_t>(height));
}

void VideoRenderGLX::ViewSize(int& width, int& height) const {
  const uint64_t size = view_size_.load();
  width = static_cast<int>(static_cast<uint32_t>(size >> 32));
  height = static_cast<int>(static_cast<uint32_t>(size));
}

// Takes effect at a later tick, when ScreenUpdateProcess reads it. The renderer keeps a single
// value for its channels, and the last call wins.
int VideoRenderGLX::SetRotateInfo(int rotation, int /*ignored*/) {
  renderer_rotation_.store(rotation);
  return 0;
}

int VideoRenderGLX::ChangeWindow(std::shared_ptr<X11RenderView> view) {
  ScopedGLSection section(this);
  std::atomic_store(&view_, std::move(view));
  window_width_ = window_height_ = 0;
  KeepViewSize();
  // The channels move after the new context exists. Until then they keep the old one alive, which
  // ChangeContext needs to delete their textures.
  if (CreateMixingContext() == -1) return -1;
  for (auto& entry : channels_) entry.second->ChangeContext(glx_context_);
  return 0;
}

// The renderer owns the channel; the returned pointer holds until DeleteGLXChannel or the
// renderer's destructor. An id already in use returns null and leaves the existing channel alone.
VideoChannelGLX* VideoRenderGLX::CreateGLXChannel(int channel, int zOrder, float startWidth,
                                                  float startHeight, float stopWidth,
                                                  float stopHeight) {
  ScopedGLSection section(this);
  if (channels_.find(channel) != channels_.end()) {
    Trace::Add(kTraceError, kTraceVideoRenderer, render_id_, "%s channel %d already exists",
               "CreateGLXChannel", channel);
    return nullptr;
  }
  auto* glChannel = new VideoChannelGLX(glx_context_, channel, this);
  glChannel->SetStreamSettings(startWidth, startHeight, stopWidth, stopHeight);
  // A new channel is 0 x 0 and asks for 0 x 0, so this returns early without GL work; the texture
  // comes with the first frame.
  if (glChannel->FrameSizeChange(glChannel->width(), glChannel->height(), 0) == -1) {
    delete glChannel;
    return nullptr;
  }
  channels_[channel] = glChannel;
  z_order_to_channel_.insert(std::make_pair(zOrder, channel));
  Trace::Add(kTraceInfo, kTraceVideoRenderer, render_id_,
             "%s successfully created NSGL channel number %d", "CreateNSGLChannel", channel);
  return glChannel;
}

int VideoRenderGLX::DeleteGLXChannel(int channel) {
  ScopedGLSection section(this);
  auto it = channels_.find(channel);
  if (it == channels_.end()) return -1;
  delete it->second;
  channels_.erase(it);
  // The map is keyed by z-order, so the channel's entry is searched by value; the loop ends after
  // erase, which invalidates z.
  for (auto z = z_order_to_channel_.begin(); z != z_order_to_channel_.end(); ++z) {
    if (z->second == channel) {
      z_order_to_channel_.erase(z);
      break;
    }
  }
  return 0;
}

int VideoRenderGLX::GetChannelProperties(int streamId, uint32_t& zOrder, float& left,
                                         float& top, float& right, float& bottom) {
  ScopedGLSection section(this);
  for (auto z = z_order_to_channel_.rbegin(); z != z_order_to_channel_.rend(); ++z) {
    if (z->second != streamId) continue;
    auto it = channels_.find(z->second);
    if (it == channels_.end()) return -1;
    zOrder = static_cast<uint32_t>(z->first);
    it->second->GetChannelProperties(left, top, right, bottom);
    return 0;
  }
  return -1;
}

// Compares pointers before the channel is read, so one that is not registered yields 0, which
// ComputeChannelQuad treats as crop.
int VideoRenderGLX::ChannelRenderMode(const VideoChannelGLX* channel) {
  ScopedGLSection section(this);
  for (const auto& entry : channels_) {
    if (entry.second == channel) return channel->RenderMode();
  }
  return 0;
}

VideoChannelGLX* VideoRenderGLX::Channel(int channel) {
  ScopedGLSection section(this);
  auto it = channels_.find(channel);
  return it == channels_.end() ? nullptr : it->second;
}

// Copies the pointers under the lock and stops outside it. Without a thread or event there is
// nothing to stop, and the renderer counts as paused.
int VideoRenderGLX::StopRender() {
  ThreadWrapper* thread = nullptr;
  EventWrapper* event = nullptr;
  {
    ScopedGLSection section(this);
    thread = screen_update_thread_;
    event = screen_update_event_;
  }
  if (thread == nullptr || event == nullptr) {
    ScopedGLSection section(this);
    rendering_is_paused_ = true;
    return 0;
  }
  // Stopped outside the lock: a tick waiting for it must be able to end.
  const bool stopped = thread->Stop();
  const bool timer = event->StopTimer();
  ScopedGLSection section(this);
  rendering_is_paused_ = stopped && timer;
  return rendering_is_paused_ ? 0 : -1;
}

// Restarts what StopRender stopped. The first start is done by Init, so a renderer that is not
// paused and has its thread returns 0 with nothing to do.
int VideoRenderGLX::StartRender() {
  ScopedGLSection section(this);
  if (rendering_is_paused_) {
    Trace::Add(kTraceDebug, kTraceVideoRenderer, render_id_, "Restarting screenUpdateThread");
    unsigned int id = 0;
    if (screen_update_thread_ == nullptr || screen_update_event_ == nullptr ||
        !screen_update_thread_->Start(id) ||
        !screen_update_event_->StartTimer(true, kScreenUpdatePeriodMs)) {
      Trace::Add(kTraceError, kTraceVideoRenderer, render_id_,
                 "Failed to restart screenUpdateThread or screenUpdateEvent");
      return -1;
    }
    return 0;
  }
  if (screen_update_thread_ == nullptr) {
    Trace::Add(kTraceDebug, kTraceVideoRenderer, render_id_, "failed start screenUpdateThread");
    return -1;
  }
  return 0;
}

bool VideoRenderGLX::RenderingIsPaused() {
  ScopedGLSection section(this);
  return rendering_is_paused_;
}

bool VideoRenderGLX::ScreenUpdateThreadProc(void* obj) {
  return static_cast<VideoRenderGLX*>(obj)->ScreenUpdateProcess();
}

// One tick of the update thread. The wait comes before the section, so frames can be delivered
// meanwhile; its result is not looked at, and a timeout leads to the same steps as the timer.
bool VideoRenderGLX::ScreenUpdateProcess() {
  screen_update_event_->Wait(kScreenUpdateWaitMs);
  ScopedGLSection section(this);
  if (screen_update_thread_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, render_id_, "%s no screen update thread",
               "ScreenUpdateProcess");
    return false;
  }
  bool redraw = false;
  std::shared_ptr<X11RenderView> view = this->view();
  if (view != nullptr && section.MakeCurrent(glx_context_.get())) {
    view->ProcessEvents();
    // Published after the events are handled, so CheckViewSizeChanged on a stream's thread can see
    // a resize from this tick.
    KeepViewSize();
    redraw = view->TakeExposed();
    int top = 0, left = 0, bottom = 0, right = 0;
    if (GetWindowRect(top, left, bottom, right) &&
        (right - left != window_width_ || bottom - top != window_height_)) {
      window_width_ = right - left;
      window_height_ = bottom - top;
      glViewport(0, 0, window_width_, window_height_);
      redraw = true;
    }
  }
  const int rotation = renderer_rotation_.load();
  for (auto& entry : channels_) {
    entry.second->SetRotateInfo(rotation);
    if (entry.second->IsUpdated()) {
      redraw = true;
      break;
    }
  }
  // A lost or resized window is drawn again from the textures it has.
  if (redraw && view != nullptr) RenderOffScreenBuffers();
  return true;
}

// Composes the view from the channels' textures and flushes once at the end, so a half-drawn view
// is not shown. The size is read once, so the channels of a pass agree on it.
int VideoRenderGLX::RenderOffScreenBuffers() {
  ScopedGLSection section(this);
  int top = 0, left = 0, bottom = 0, right = 0;
  if (!GetWindowRect(top, left, bottom, right)) return -1;
  if (!section.MakeCurrent(glx_context_.get())) return -1;
  // Nothing blends, so a stream whose picture covers the whole view leaves
  // nothing of the clear to show; clearing 4 bytes a pixel in software is
  // then only cost.
  bool covered = false;
  for (const auto& entry : channels_) {
    if (entry.second->CoversView(right - left, bottom - top)) covered = true;
  }
  if (!covered) glClear(GL_COLOR_BUFFER_BIT);
  // Highest z-order first, so the lowest ends on top.
  for (auto z = z_order_to_channel_.rbegin(); z != z_order_to_channel_.rend(); ++z) {
    // With z-orders 2 and 5, the stream at 5 is drawn first and the one at 2 lies over it.
    auto it = channels_.find(z->second);
    if (it == channels_.end()) continue;
    it->second->RenderOffScreenBuffer(right - left, bottom - top);
  }
  DisplayBuffers();
  return 0;
}

// Gives the size of the default screen's root window, or 0 x 0 without a view or display or when
// XGetGeometry fails and returns 0.
void VideoRenderGLX::RootSize(uint32_t& width, uint32_t& height) {
  ScopedGLSection section(this);
  width = height = 0;
  std::shared_ptr<X11RenderView> view = this->view();
  if (view == nullptr || view->display() == nullptr) return;
  Display* display = view->display();
  Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  if (XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &w, &h, &border, &depth)) {
    width = w;
    height = h;
  }
}

}  // namespace KovraRTC
