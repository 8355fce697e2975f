#include "media/video_engine/render/x11/x11_render_view.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#include "media/base/system/trace/trace.h"
#include "media/video_engine/capture/x11/x11_error_trap.h"

namespace KovraRTC {
namespace {

// Marks the child windows the renderer makes, so a later renderer of the
// same container finds and reuses one.
const char kViewAtomName[] = "_KOVRA_RENDER_VIEW";

uint64_t PackPair(int a, int b) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}
int First(uint64_t v) { return static_cast<int>(static_cast<uint32_t>(v >> 32)); }
int Second(uint64_t v) { return static_cast<int>(static_cast<uint32_t>(v)); }

bool IsRenderView(Display* display, Window window, Atom atom) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type,
                                        &format, &items, &after, &data);
  const bool found = status == Success && type == XA_CARDINAL && items == 1;
  if (data != nullptr) XFree(data);
  return found;
}

std::vector<Window> Children(Display* display, Window window) {
  std::vector<Window> out;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
    out.assign(children, children + count);
  }
  if (children != nullptr) XFree(children);
  return out;
}

}  // namespace

GLXRenderContext::GLXRenderContext(Display* display, unsigned long drawable, GLXContext context)
    : display_(display), drawable_(drawable), context_(context) {}

GLXRenderContext::~GLXRenderContext() {
  if (context_ == nullptr) return;
  XErrorTrap trap(display_);
  if (glXGetCurrentContext() == context_) glXMakeCurrent(display_, None, nullptr);
  glXDestroyContext(display_, context_);
}

bool GLXRenderContext::makeCurrentContext() {
  if (context_ == nullptr) return false;
  if (glXGetCurrentContext() == context_ && glXGetCurrentDrawable() == drawable_) return true;
  XErrorTrap trap(display_);
  const Bool made = glXMakeCurrent(display_, drawable_, context_);
  return made && trap.GetLastErrorAndDisable() == 0;
}

void GLXRenderContext::clearCurrentContext(Display* display) {
  if (glXGetCurrentContext() == nullptr) return;
  glXMakeCurrent(display, None, nullptr);
}

void GLXRenderContext::flushBuffer() {
  glFinish();
  glXSwapBuffers(display_, drawable_);
  // Once this returns the picture is on the screen, not in a queue.
  XSync(display_, False);
}

unsigned long X11RenderView::FindChildView(Display* display, unsigned long container) {
  if (display == nullptr || container == 0 || container > kMaxXid) return 0;
  XErrorTrap trap(display);
  const Atom atom = XInternAtom(display, kViewAtomName, False);
  for (Window child : Children(display, container)) {
    if (IsRenderView(display, child, atom)) return child;
  }
  return 0;
}

bool X11RenderView::ContainerSize(Display* display, unsigned long container, int& width,
                                  int& height) {
  width = height = -1;
  if (display == nullptr || container == 0 || container > kMaxXid) return false;
  XErrorTrap trap(display);
  XWindowAttributes attributes{};
  const Status status = XGetWindowAttributes(display, container, &attributes);
  if (trap.GetLastErrorAndDisable() != 0 || status == 0) return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

X11RenderView::X11RenderView(Display* display, unsigned long container,
                             unsigned long existingChild)
    : display_(display), container_(container), child_(existingChild),
      size_(PackPair(-1, -1)) {}

X11RenderView::~X11RenderView() {
  context_.reset();
  const Window child = child_.load();
  if (child == 0 || display_ == nullptr) return;
  XErrorTrap trap(display_);
  XSelectInput(display_, container_, NoEventMask);
  if (created_) XDestroyWindow(display_, child);
  else XSelectInput(display_, child, NoEventMask);
  XSync(display_, False);
}

bool X11RenderView::initRenderView(const int* glxAttributes, int32_t renderId) {
  if (display_ == nullptr) return false;
  int container_width = 0, container_height = 0;
  if (child_.load() == 0 && !ContainerSize(display_, container_, container_width, container_height))
    return false;
  XErrorTrap trap(display_);
  const int screen = DefaultScreen(display_);
  XVisualInfo* visual = glXChooseVisual(display_, screen, const_cast<int*>(glxAttributes));
  if (visual == nullptr) {
    // 24-bit screens often have no visual with alpha bits; the renderer
    // never reads destination alpha, so one without them does.
    std::vector<int> attributes;
    for (const int* a = glxAttributes; *a != 0;) {
      const bool pair = *a != GLX_RGBA && *a != GLX_DOUBLEBUFFER;
      if (*a == GLX_ALPHA_SIZE) {
        a += 2;
        continue;
      }
      attributes.push_back(*a++);
      if (pair) attributes.push_back(*a++);
    }
    attributes.push_back(0);
    visual = glXChooseVisual(display_, screen, attributes.data());
  }
  if (visual == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, renderId, "%s:%d Could not create instance",
               "-[CocoaRenderView initCocoaRenderView:]", 25);
    Trace::Add(kTraceError, kTraceVideoRenderer, renderId, "no GLX visual on screen %d", screen);
    return false;
  }

  Window child = child_.load();
  if (child == 0) {
    const int width = container_width, height = container_height;
    // Views of ours left in the container would cover the new one.
    const Atom atom = XInternAtom(display_, kViewAtomName, False);
    for (Window old : Children(display_, container_)) {
      if (IsRenderView(display_, old, atom)) XDestroyWindow(display_, old);
    }
    XSetWindowAttributes attributes{};
    attributes.colormap =
        XCreateColormap(display_, RootWindow(display_, visual->screen), visual->visual, AllocNone);
    attributes.border_pixel = 0;
    attributes.background_pixel = BlackPixel(display_, visual->screen);
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    child = XCreateWindow(display_, container_, 0, 0, width > 0 ? width : 1,
                          height > 0 ? height : 1, 0, visual->depth, InputOutput, visual->visual,
                          CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &attributes);
    const long one = 1;
    XChangeProperty(display_, child, atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&one), 1);
    XStoreName(display_, child, "render view");
    XMapWindow(display_, child);
    created_ = true;
  } else {
    XSelectInput(display_, child, StructureNotifyMask | ExposureMask);
  }
  // The container's size changes reach the child through ProcessEvents.
  XSelectInput(display_, container_, StructureNotifyMask);

  GLXContext context = glXCreateContext(display_, visual, nullptr, True);
  XFree(visual);
  Window root = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  const Status geometry =
      XGetGeometry(display_, child, &root, &x, &y, &width, &height, &border, &depth);
  const int error = trap.GetLastErrorAndDisable();
  if (error != 0 || context == nullptr || geometry == 0) {
    Trace::Add(kTraceError, kTraceVideoRenderer, renderId, "%s:%d Could not create instance",
               "-[CocoaRenderView initCocoaRenderView:]", 25);
    Trace::Add(kTraceError, kTraceVideoRenderer, renderId,
               "GLX child window or context failed (X error %d)", error);
    if (context != nullptr) glXDestroyContext(display_, context);
    if (created_) XDestroyWindow(display_, child);
    created_ = false;
    child_.store(0);
    return false;
  }
  child_.store(child);
  KeepGeometry(x, y, static_cast<int>(width), static_cast<int>(height));
  context_ = std::make_shared<GLXRenderContext>(display_, child, context);
  return true;
}

void X11RenderView::ProcessEvents() {
  const Window child = child_.load();
  if (display_ == nullptr || child == 0) return;
  XErrorTrap trap(display_);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == ConfigureNotify) {
      const XConfigureEvent& c = event.xconfigure;
      if (c.window == container_) {
        // Stands in for autoresizing: the view always fills its container.
        std::lock_guard<std::recursive_mutex> lock(gl_render_lock_);
        XMoveResizeWindow(display_, child, 0, 0, c.width > 0 ? c.width : 1,
                          c.height > 0 ? c.height : 1);
      } else if (c.window == child) {
        KeepGeometry(c.x, c.y, c.width, c.height);
      }
    } else if (event.type == Expose && event.xexpose.window == child &&
               event.xexpose.count == 0) {
      exposed_.store(true);
    } else if (event.type == DestroyNotify && event.xdestroywindow.window == child) {
      child_.store(0);
      created_ = false;
      size_.store(PackPair(-1, -1));
    }
  }
  XFlush(display_);
}

bool X11RenderView::frame(int& x, int& y, int& width, int& height) const {
  const uint64_t origin = origin_.load();
  const uint64_t size = size_.load();
  x = First(origin);
  y = Second(origin);
  width = First(size);
  height = Second(size);
  return child_.load() != 0 && width >= 0;
}

void X11RenderView::frameSize(int& width, int& height) const {
  const uint64_t size = size_.load();
  width = First(size);
  height = Second(size);
}

void X11RenderView::KeepGeometry(int x, int y, int width, int height) {
  origin_.store(PackPair(x, y));
  size_.store(PackPair(width, height));
}

}  // namespace KovraRTC
