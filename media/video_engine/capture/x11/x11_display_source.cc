/*
 * Captures monitors and windows through Xlib and reports screen damage and monitor changes to
 * registered observers. Pictures are taken on the source's own connection under capture_lock_,
 * through one reused shared-memory image per display, or through XGetImage once shared memory has
 * failed. Events arrive on a second connection owned by a thread that the first registration
 * starts and the destructor wakes through a pipe. Screens() must run before CreateDisplayImage(),
 * as it fills the monitor list and also sets the origin that the event thread subtracts from
 * damage. Window capture has a connection and lock of its own.
 */
#include "media/video_engine/capture/x11/x11_display_source.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>

#include "media/base/system/trace/trace.h"
#include "media/video_engine/capture/x11/x11_error_trap.h"

namespace KovraRTC {
namespace {

// An XImage the caller owns.
class XImagePicture : public DisplayImage {
 public:
  explicit XImagePicture(XImage* image) : image_(image) {}
  // Frees the pixels along with the XImage, so data() must not be used after the picture is gone.
  ~XImagePicture() override { XDestroyImage(image_); }
  const uint8_t* data() const override { return reinterpret_cast<const uint8_t*>(image_->data); }
  int bytes_per_row() const override { return image_->bytes_per_line; }
  // The format follows the X server's visual, so readers must take both this and bytes_per_row()
  // from the picture and not assume 4 bytes a pixel.
  int bits_per_pixel() const override { return image_->bits_per_pixel; }
  int width() const override { return image_->width; }
  int height() const override { return image_->height; }

 private:
  XImage* image_;
};

// A view of a shared-memory image owned by the source; valid until the next
// picture of the same display.
class ImageView : public DisplayImage {
 public:
  explicit ImageView(const XImage* image) : image_(image) {}
  const uint8_t* data() const override { return reinterpret_cast<const uint8_t*>(image_->data); }
  int bytes_per_row() const override { return image_->bytes_per_line; }
  int bits_per_pixel() const override { return image_->bits_per_pixel; }
  int width() const override { return image_->width; }
  int height() const override { return image_->height; }

 private:
  const XImage* image_;
};

}  // namespace

// A shared-memory segment mapped by both this process and the X server, which writes the pixels
// straight into it. It is kept between captures, so the setup is paid once per display and size.
class X11DisplaySource::ShmImage {
 public:
  ShmImage() { shm_info_.shmaddr = nullptr; }
  ~ShmImage() { Release(); }

  // A segment of that size on the display; false when XShm cannot serve it.
  bool Init(Display* display, int width, int height) {
    display_ = display;
    const int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                             ZPixmap, nullptr, &shm_info_, width, height);
    if (image_ == nullptr) return false;
    // Sized from bytes_per_line, which includes any row padding. At 1366x768 with 32 bits a pixel
    // and no padding, that is 5464 * 768 = 4196352 bytes.
    shm_info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height,
                             IPC_CREAT | 0600);
    if (shm_info_.shmid < 0) return false;
    shm_info_.shmaddr = image_->data = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
    if (shm_info_.shmaddr == reinterpret_cast<char*>(-1)) {
      shm_info_.shmaddr = nullptr;
      shmctl(shm_info_.shmid, IPC_RMID, nullptr);
      return false;
    }
    shm_info_.readOnly = False;
    // XShmAttach only tells whether the request was sent; a refusal by the server, such as for a
    // remote display, comes back as an X error, so both are checked.
    XErrorTrap trap(display);
    const Bool attached = XShmAttach(display, &shm_info_);
    const int error = trap.GetLastErrorAndDisable();
    // Removed now: it goes away with the last detach.
    shmctl(shm_info_.shmid, IPC_RMID, nullptr);
    attached_ = attached && error == 0;
    return attached_;
  }

  // Fails without changing the segment's setup, so a later grab may succeed. The server refuses a
  // rectangle that is not wholly inside the screen, as can happen after a mode change.
  bool Grab(Drawable root, int x, int y) {
    XErrorTrap trap(display_);
    const Bool ok = XShmGetImage(display_, root, image_, x, y, AllPlanes);
    return trap.GetLastErrorAndDisable() == 0 && ok;
  }

  const XImage* image() const { return image_; }
  int width() const { return image_ ? image_->width : 0; }
  int height() const { return image_ ? image_->height : 0; }

 private:
  // Copes with an Init() that stopped halfway: each step is undone only if it was done. The server
  // is told to detach, and XSync waits for that, before the local mapping goes.
  void Release() {
    if (attached_) {
      XShmDetach(display_, &shm_info_);
      XSync(display_, False);
    }
    if (shm_info_.shmaddr != nullptr) shmdt(shm_info_.shmaddr);
    if (image_ != nullptr) {
      // The pixels belong to the segment; without this XDestroyImage would pass them to free().
      image_->data = nullptr;
      XDestroyImage(image_);
    }
  }

  Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_info_{};
  bool attached_ = false;
};

std::unique_ptr<DisplaySource> X11DisplaySource::Create() {
  return std::unique_ptr<DisplaySource>(new X11DisplaySource(nullptr));
}

X11DisplaySource::X11DisplaySource(const char* display_name) {
  // Installed before any request is made, as Xlib's default handler ends the process on an X
  // error.
  InstallX11ErrorHandler();
  const char* name = display_name != nullptr ? display_name : getenv("DISPLAY");
  if (name != nullptr) display_name_ = name;
  // Construction does not report failure. It leaves display_ null, which the methods check:
  // registrations return kErrorNoDisplay, Screens() is empty and pictures are null.
  if (name == nullptr || name[0] == '\0') return;
  display_ = XOpenDisplay(name);
  if (display_ == nullptr) return;
  int major = 0, minor = 0;
  Bool pixmaps = False;
  have_shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps);
  int event_base = 0, error_base = 0;
  have_screensaver_ = XScreenSaverQueryExtension(display_, &event_base, &error_base);
}

X11DisplaySource::~X11DisplaySource() {
  if (event_thread_.joinable()) {
    // One byte in the pipe ends the thread's endless poll(). The pipe is closed only after the
    // join, since the thread still polls its read end until then.
    const char byte = 1;
    ssize_t written;
    do {
      written = write(wake_pipe_[1], &byte, 1);
    } while (written < 0 && errno == EINTR);
    event_thread_.join();
  }
  if (wake_pipe_[0] >= 0) close(wake_pipe_[0]);
  if (wake_pipe_[1] >= 0) close(wake_pipe_[1]);
  std::lock_guard<std::mutex> lock(capture_lock_);
  // The shared images detach through display_, so they must go before the connection closes.
  images_.clear();
  if (display_ != nullptr) {
    if (suspend_count_ > 0 && have_screensaver_) XScreenSaverSuspend(display_, False);
    XCloseDisplay(display_);
  }
}

// Starts the event thread once and keeps the outcome, success or error, for every later call; a
// negative value means not tried yet. Holding start_lock_ until the thread has reported makes a
// second caller wait for the same answer.
int X11DisplaySource::EnsureEventThread() {
  std::lock_guard<std::mutex> lock(start_lock_);
  if (event_thread_error_ >= 0) return event_thread_error_;
  if (display_ == nullptr) return event_thread_error_ = kErrorNoDisplay;
  if (pipe2(wake_pipe_, O_CLOEXEC) != 0) return event_thread_error_ = kErrorThread;
  // The thread holds this local by reference, so it may touch it only up to set_value(); after
  // that this function may have returned.
  std::promise<int> started;
  std::future<int> result = started.get_future();
  event_thread_ = std::thread([this, &started] {
    // A connection of its own lets the thread wait for events without holding capture_lock_ or
    // mixing with the replies to captures.
    Display* display = XOpenDisplay(display_name_.c_str());
    int damage_event = 0, damage_error = 0;
    if (display == nullptr) {
      started.set_value(kErrorNoDisplay);
      return;
    }
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
      XCloseDisplay(display);
      started.set_value(kErrorNoDamage);
      return;
    }
    const Window root = DefaultRootWindow(display);
    // Raw rectangles are reported as drawing happens, without the damage having to be subtracted
    // to get further events.
    const Damage damage = XDamageCreate(display, root, XDamageReportRawRectangles);
    int rr_event = 0, rr_error = 0;
    const bool have_randr = XRRQueryExtension(display, &rr_event, &rr_error);
    if (have_randr) XRRSelectInput(display, root, RRScreenChangeNotifyMask);
    // Makes sure the server has handled the damage and RandR requests before the registration
    // returns success.
    XSync(display, False);
    started.set_value(0);

    std::vector<PointRect> pending;
    auto flush_damage = [this, &pending] {
      if (pending.empty()) return;
      int origin_y;
      {
        std::lock_guard<std::mutex> origin(origin_lock_);
        // Copied under a small lock that is released before the observer runs, so an observer may
        // call Screens(), which takes origin_lock_ itself.
        origin_y = origin_y_;
      }
      // Turns root coordinates into ones that count from the first monitor's top. With that
      // monitor at y = 200, damage at 250 is reported at 50. The x is left alone, as Screens()
      // does not shift it either.
      for (PointRect& r : pending) r.y -= origin_y;
      std::lock_guard<std::recursive_mutex> observers(observer_lock_);
      if (refresh_observer_ != nullptr) refresh_observer_->OnScreenRefresh(pending);
      pending.clear();
    };

    bool running = true;
    while (running) {
      // The queue is emptied before poll(): Xlib may already have read events from the socket into
      // its own queue, where poll() would not see them.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == damage_event + XDamageNotify) {
          const XDamageNotifyEvent* notice = reinterpret_cast<XDamageNotifyEvent*>(&event);
          PointRect r;
          r.x = notice->area.x;
          r.y = notice->area.y;
          r.width = notice->area.width;
          r.height = notice->area.height;
          pending.push_back(r);
          // The server sets more while further rectangles of the same batch follow, so the batch
          // reaches the observer in one call.
          if (!notice->more) flush_damage();
        } else if (have_randr && event.type == rr_event + RRScreenChangeNotify) {
          XRRUpdateConfiguration(&event);
          // Damage collected before the change is delivered first, while it still refers to the
          // old layout.
          flush_damage();
          std::lock_guard<std::recursive_mutex> observers(observer_lock_);
          if (reconfiguration_observer_ != nullptr) {
            reconfiguration_observer_->OnDisplayReconfiguration(
                0, DisplaySourceObserver::kBeginConfiguration);
            reconfiguration_observer_->OnDisplayReconfiguration(0, 0);
          }
        }
      }
      // Hands over rectangles whose batch has not ended yet, so they do not wait through the poll
      // below.
      flush_damage();
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
      const int ready = poll(fds, 2, -1);
      // An interrupted poll() leaves revents at 0, so the loop simply goes round again.
      if (ready < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) running = false;
      if (fds[0].revents & (POLLERR | POLLHUP)) {
        Trace::Add(kTraceError, kTraceVideoCapture, -1, "X display connection lost");
        break;
      }
    }
    {
      // The block ends the trap before the connection it was given is closed.
      XErrorTrap trap(display);
      XDamageDestroy(display, damage);
    }
    XCloseDisplay(display);
  });
  // Waits for the thread's report. On an error the thread is already leaving, so the join is
  // short, and the destructor then finds nothing to wake.
  event_thread_error_ = result.get();
  if (event_thread_error_ != 0) event_thread_.join();
  return event_thread_error_;
}

int X11DisplaySource::RegisterRefreshCallback(DisplaySourceObserver* observer) {
  const int err = EnsureEventThread();
  if (err != 0) return err;
  std::lock_guard<std::recursive_mutex> lock(observer_lock_);
  refresh_observer_ = observer;
  return 0;
}

// Notices run under observer_lock_, so a call from another thread waits for a running notice and
// none reaches this observer afterwards. An observer that has been replaced is ignored.
int X11DisplaySource::UnregisterRefreshCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(observer_lock_);
  if (refresh_observer_ == observer) refresh_observer_ = nullptr;
  return 0;
}

// Moves reach the root window as damage at their destination, so the move
// notice has nothing of its own to report.
int X11DisplaySource::RegisterMoveCallback(DisplaySourceObserver* observer) {
  const int err = EnsureEventThread();
  if (err != 0) return err;
  std::lock_guard<std::recursive_mutex> lock(observer_lock_);
  move_observer_ = observer;
  return 0;
}

int X11DisplaySource::UnregisterMoveCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(observer_lock_);
  if (move_observer_ == observer) move_observer_ = nullptr;
  return 0;
}

int X11DisplaySource::RegisterReconfigurationCallback(DisplaySourceObserver* observer) {
  const int err = EnsureEventThread();
  if (err != 0) return err;
  std::lock_guard<std::recursive_mutex> lock(observer_lock_);
  reconfiguration_observer_ = observer;
  return 0;
}

int X11DisplaySource::RemoveReconfigurationCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(observer_lock_);
  if (reconfiguration_observer_ == observer) reconfiguration_observer_ = nullptr;
  return 0;
}

// Needs capture_lock_ held and an open display. The result is never empty, which Screens() relies
// on when it takes the first element.
std::vector<X11DisplaySource::Monitor> X11DisplaySource::ReadMonitors() {
  std::vector<Monitor> monitors;
  const Window root = DefaultRootWindow(display_);
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(display_, &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display_, root, True, &count);
    if (info != nullptr) {
      for (int i = 0; i < count; ++i) {
        Monitor m{static_cast<uint32_t>(info[i].name), info[i].x, info[i].y, info[i].width,
                  info[i].height};
        if (m.width <= 0 || m.height <= 0) continue;
        // The primary monitor leads, as the main screen does.
        if (info[i].primary) {
          monitors.insert(monitors.begin(), m);
        } else {
          monitors.push_back(m);
        }
      }
      XRRFreeMonitors(info);
    }
  }
  // Without RandR, or with no usable monitor, the whole X screen stands in as one monitor with id
  // 1.
  if (monitors.empty()) {
    const int screen = DefaultScreen(display_);
    monitors.push_back(Monitor{1, 0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)});
  }
  return monitors;
}

std::vector<ScreenDescription> X11DisplaySource::Screens() {
  std::vector<ScreenDescription> screens;
  std::lock_guard<std::mutex> lock(capture_lock_);
  if (display_ == nullptr) return screens;
  monitors_ = ReadMonitors();
  const Monitor& first = monitors_[0];
  // For a first monitor of 1920x1080 at y = 200 this is 1280; a 1280x1024 monitor with its top at
  // 0 ends at 1024 and gets y = 256.
  const int first_bottom = first.y + first.height;
  for (const Monitor& m : monitors_) {
    ScreenDescription s;
    s.display_id = m.id;
    s.x = m.x;
    // Bottom-up, the first screen's bottom edge at 0.
    s.y = first_bottom - (m.y + m.height);
    s.width = m.width;
    s.height = m.height;
    s.scale = 1.0;
    s.has_backing_scale = false;
    screens.push_back(s);
  }
  {
    std::lock_guard<std::mutex> origin(origin_lock_);
    origin_y_ = first.y;
  }
  return screens;
}

std::unique_ptr<DisplayImage> X11DisplaySource::CreateDisplayImage(uint32_t display_id) {
  std::lock_guard<std::mutex> lock(capture_lock_);
  if (display_ == nullptr) return nullptr;
  // Ids are matched against the last Screens() result, so before the first such call there is no
  // picture for any id.
  auto it = std::find_if(monitors_.begin(), monitors_.end(),
                         [display_id](const Monitor& m) { return m.id == display_id; });
  if (it == monitors_.end()) return nullptr;
  const Window root = DefaultRootWindow(display_);
  if (have_shm_) {
    std::unique_ptr<ShmImage>& image = images_[display_id];
    // A new size needs a new segment. Replacing the image frees the old one, so an ImageView of it
    // must no longer be in use.
    if (!image || image->width() != it->width || image->height() != it->height) {
      image.reset(new ShmImage());
      if (!image->Init(display_, it->width, it->height)) {
        image.reset();
        // One failed setup turns shared memory off for this source as a whole; this call and the
        // later ones go on to XGetImage.
        have_shm_ = false;
      }
    }
    if (image) {
      if (!image->Grab(root, it->x, it->y)) return nullptr;
      return std::unique_ptr<DisplayImage>(new ImageView(image->image()));
    }
  }
  XErrorTrap trap(display_);
  XImage* image = XGetImage(display_, root, it->x, it->y, it->width, it->height, AllPlanes, ZPixmap);
  if (trap.GetLastErrorAndDisable() != 0 || image == nullptr) {
    if (image != nullptr) XDestroyImage(image);
    return nullptr;
  }
  return std::unique_ptr<DisplayImage>(new XImagePicture(image));
}

int X11DisplaySource::CreatePowerAssertion(const std::string& type, const std::string& /*reason*/,
                                           uint32_t* assertion_id) {
  std::lock_guard<std::mutex> lock(capture_lock_);
  if (display_ == nullptr) return kErrorNoDisplay;
  if (type == "NoDisplaySleepAssertion") {
    if (!have_screensaver_) return kErrorNoDisplay;
    // The server is asked to suspend the screen saver only for the first assertion and to resume
    // after the last: with two held, releasing one takes the count from 2 to 1 and sends nothing.
    if (suspend_count_++ == 0) XScreenSaverSuspend(display_, True);
  } else if (type == "UserIsActive") {
    // This only restarts the idle timer once. The id handed out can still be released, which then
    // just removes the entry.
    XResetScreenSaver(display_);
  } else {
    return -1;
  }
  // These requests have no reply, so without a flush they could sit in Xlib's output buffer until
  // the next capture.
  XFlush(display_);
  *assertion_id = next_assertion_id_++;
  assertions_[*assertion_id] = type;
  return 0;
}

int X11DisplaySource::ReleasePowerAssertion(uint32_t assertion_id) {
  std::lock_guard<std::mutex> lock(capture_lock_);
  auto it = assertions_.find(assertion_id);
  if (it == assertions_.end()) return -1;
  // The type is tested first, so releasing a UserIsActive assertion leaves the suspend count
  // untouched.
  if (it->second == "NoDisplaySleepAssertion" && --suspend_count_ == 0) {
    XScreenSaverSuspend(display_, False);
    XFlush(display_);
  }
  assertions_.erase(it);
  return 0;
}

std::unique_ptr<WindowSource> X11WindowSource::Create() {
  return std::unique_ptr<WindowSource>(new X11WindowSource(nullptr));
}

X11WindowSource::X11WindowSource(const char* display_name) {
  InstallX11ErrorHandler();
  const char* name = display_name != nullptr ? display_name : getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') return;
  display_ = XOpenDisplay(name);
  if (display_ == nullptr) return;
  int event_base = 0, error_base = 0;
  have_composite_ = XCompositeQueryExtension(display_, &event_base, &error_base);
}

X11WindowSource::~X11WindowSource() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// Called with lock_ held and an error trap set, as the window may be gone. The set limits this to
// one request per window.
void X11WindowSource::Redirect(unsigned long window) {
  // The redirection stays until this connection closes: undoing it would
  // repaint the window on every capture.
  if (have_composite_ && redirected_.insert(window).second) {
    XCompositeRedirectWindow(display_, window, CompositeRedirectAutomatic);
  }
}

// Redirects the window ahead of the first picture. If the server refuses, the id is taken out of
// the set again so that a later call retries.
void X11WindowSource::WatchWindow(long window_id) {
  std::lock_guard<std::mutex> lock(lock_);
  if (display_ == nullptr || window_id <= 0) return;
  XErrorTrap trap(display_);
  Redirect(static_cast<unsigned long>(window_id));
  if (trap.GetLastErrorAndDisable() != 0) redirected_.erase(static_cast<unsigned long>(window_id));
}

bool X11WindowSource::WindowExists(long window_id) {
  std::lock_guard<std::mutex> lock(lock_);
  if (display_ == nullptr || window_id <= 0) return false;
  // Asking about a window that is gone raises an X error, which the trap turns into a plain false.
  XErrorTrap trap(display_);
  XWindowAttributes attributes;
  const Status status = XGetWindowAttributes(display_, static_cast<Window>(window_id), &attributes);
  return trap.GetLastErrorAndDisable() == 0 && status != 0;
}

std::unique_ptr<DisplayImage> X11WindowSource::CreateWindowImage(long window_id) {
  std::lock_guard<std::mutex> lock(lock_);
  if (display_ == nullptr || window_id <= 0) return nullptr;
  const Window window = static_cast<Window>(window_id);
  // One trap spans the whole capture, because the window can close or shrink between reading its
  // size and copying its pixels.
  XErrorTrap trap(display_);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable ||
      attributes.width <= 0 || attributes.height <= 0) {
    trap.GetLastErrorAndDisable();
    return nullptr;
  }
  XImage* image = nullptr;
  if (have_composite_) {
    // The window's own contents, even where others cover it.
    Redirect(window);
    // Named afresh for each picture: the server gives a window new storage when it is resized or
    // mapped again, and an older name would keep showing the old contents.
    const Pixmap pixmap = XCompositeNameWindowPixmap(display_, window);
    image = XGetImage(display_, pixmap, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    // XGetImage has already copied the pixels to this process, so the name can go at once.
    XFreePixmap(display_, pixmap);
  } else {
    image = XGetImage(display_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  }
  if (trap.GetLastErrorAndDisable() != 0 || image == nullptr) {
    if (image != nullptr) XDestroyImage(image);
    return nullptr;
  }
  return std::unique_ptr<DisplayImage>(new XImagePicture(image));
}

}  // namespace KovraRTC
