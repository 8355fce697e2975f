/*
 * Takes pictures of monitors and windows with GDI and tells registered observers when the desktop
 * should be read again. Each picture is a DibPicture that owns its pixels, so it does not depend
 * on the source that made it. Screens() reads the monitors into a cache, and CreateDisplayImage()
 * looks ids up in that cache. The first successful registration starts one notice thread, which
 * calls the observers with lock_ held, so a slow observer holds up the methods that take that
 * lock. Power assertions are only recorded by their callers; the notice thread acts on them.
 */
#include "media/video_engine/capture/windows/gdi_display_source.h"

#include <algorithm>
#include <chrono>

namespace KovraRTC {

std::unique_ptr<DibPicture> DibPicture::Create(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  // Each handle is stored in the picture as soon as it exists, so an early return below lets the
  // destructor free whatever was made so far.
  std::unique_ptr<DibPicture> picture(new DibPicture());
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  picture->dc_ = CreateCompatibleDC(nullptr);
  if (picture->dc_ == nullptr) return nullptr;
  void* bits = nullptr;
  picture->bitmap_ = CreateDIBSection(picture->dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (picture->bitmap_ == nullptr || bits == nullptr) return nullptr;
  picture->previous_ = SelectObject(picture->dc_, picture->bitmap_);
  picture->bits_ = static_cast<uint8_t*>(bits);
  picture->width_ = width;
  picture->height_ = height;
  return picture;
}

DibPicture::~DibPicture() {
  // The old bitmap goes back first: GDI does not delete a bitmap that is still selected into a
  // device context.
  if (dc_ != nullptr && previous_ != nullptr) SelectObject(dc_, previous_);
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  if (dc_ != nullptr) DeleteDC(dc_);
}

namespace {

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM param) {
  auto* monitors = reinterpret_cast<std::vector<GdiDisplaySource::Monitor>*>(param);
  MONITORINFO info = {};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  // The id stays 0 until ReadMonitors() numbers the finished list, because inserting a primary
  // monitor at the front shifts the others.
  GdiDisplaySource::Monitor m = {0, info.rcMonitor};
  // The primary monitor first: the capturer takes the first as the main one.
  if (info.dwFlags & MONITORINFOF_PRIMARY) {
    monitors->insert(monitors->begin(), m);
  } else {
    monitors->push_back(m);
  }
  return TRUE;
}

// Copies a rectangle of a device context into a new picture.
std::unique_ptr<DisplayImage> CopyOf(HDC source, int x, int y, int width, int height) {
  std::unique_ptr<DibPicture> picture = DibPicture::Create(width, height);
  if (!picture) return nullptr;
  if (!BitBlt(picture->dc(), 0, 0, width, height, source, x, y, SRCCOPY | CAPTUREBLT)) return nullptr;
  // GDI may batch its drawing calls, so the batch is flushed before anyone reads the DIB's memory
  // directly.
  GdiFlush();
  return picture;
}

}  // namespace

std::unique_ptr<DisplaySource> GdiDisplaySource::Create() { return std::unique_ptr<DisplaySource>(new GdiDisplaySource()); }

GdiDisplaySource::GdiDisplaySource(int period_ms) : period_ms_(period_ms) {}

GdiDisplaySource::~GdiDisplaySource() {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Set under the lock, so the loop is either before its stop_ check or already waiting, and the
    // wake-up below cannot fall between the two.
    stop_ = true;
  }
  wake_.notify_all();
  // Joined with the lock released, since NoticeLoop() must take it again to leave its wait.
  if (notice_thread_.joinable()) notice_thread_.join();
}

std::vector<GdiDisplaySource::Monitor> GdiDisplaySource::ReadMonitors() {
  std::vector<Monitor> monitors;
  EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(&monitors));
  if (monitors.empty()) {
    // No monitor list (a session without one): the primary screen's metrics.
    Monitor m = {0, {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}};
    if (m.rect.right > 0 && m.rect.bottom > 0) monitors.push_back(m);
  }
  // Ids are positions, not lasting names: with A as primary and B second they are 1 and 2, and
  // once B becomes primary B is 1 and A is 2. An id therefore belongs to the list it was read
  // with.
  for (size_t i = 0; i < monitors.size(); ++i) monitors[i].id = static_cast<uint32_t>(i + 1);
  return monitors;
}

std::vector<ScreenDescription> GdiDisplaySource::Describe(const std::vector<Monitor>& monitors) {
  std::vector<ScreenDescription> screens;
  if (monitors.empty()) return screens;
  const LONG first_bottom = monitors[0].rect.bottom;
  for (const Monitor& m : monitors) {
    ScreenDescription s;
    s.display_id = m.id;
    s.x = m.rect.left;
    // With a first screen of 1920x1080 at the origin, first_bottom is 1080; a 1280x1024 screen
    // beside it with its top at 0 has its bottom at 1024 and gets y = 56.
    s.y = first_bottom - m.rect.bottom;
    s.width = m.rect.right - m.rect.left;
    s.height = m.rect.bottom - m.rect.top;
    screens.push_back(s);
  }
  return screens;
}

std::vector<ScreenDescription> GdiDisplaySource::Screens() {
  std::vector<Monitor> monitors = ReadMonitors();
  std::lock_guard<std::recursive_mutex> lock(lock_);
  monitors_ = monitors;
  return Describe(monitors_);
}

std::unique_ptr<DisplayImage> GdiDisplaySource::CreateDisplayImage(uint32_t display_id) {
  RECT rect;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Reads the list only when there is none yet. After a monitor change the old rectangles stay
    // in use until Screens() is called again.
    if (monitors_.empty()) monitors_ = ReadMonitors();
    auto it = std::find_if(monitors_.begin(), monitors_.end(),
                           [display_id](const Monitor& m) { return m.id == display_id; });
    if (it == monitors_.end()) return nullptr;
    // The rectangle is copied out so that the slow blit runs without the lock.
    rect = it->rect;
  }
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return nullptr;
  std::unique_ptr<DisplayImage> image =
      CopyOf(screen, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  ReleaseDC(nullptr, screen);
  return image;
}

// Called with lock_ held, which keeps two registrations from starting two threads. A failure is
// not remembered, so the next registration tries again.
int GdiDisplaySource::EnsureNoticeThread() {
  if (started_) return 0;
  if (ReadMonitors().empty()) return kErrorNoDisplay;
  try {
    notice_thread_ = std::thread(&GdiDisplaySource::NoticeLoop, this);
  } catch (...) {
    return kErrorThread;
  }
  started_ = true;
  return 0;
}

// There is one observer of each kind: a new one replaces the old, and a failed start leaves the
// old one in place.
int GdiDisplaySource::RegisterRefreshCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const int err = EnsureNoticeThread();
  if (err == 0) refresh_observer_ = observer;
  return err;
}

// Clears the slot only for the observer that holds it, so a late call from a replaced observer
// does no harm. As notices are made under the lock, a call from another thread returns only after
// a running notice has ended.
int GdiDisplaySource::UnregisterRefreshCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (refresh_observer_ == observer) refresh_observer_ = nullptr;
  return 0;
}

int GdiDisplaySource::RegisterMoveCallback(DisplaySourceObserver* observer) {
  // Moves are reported as redraws: the notice covers the whole desktop.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const int err = EnsureNoticeThread();
  if (err == 0) move_observer_ = observer;
  return err;
}

int GdiDisplaySource::UnregisterMoveCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (move_observer_ == observer) move_observer_ = nullptr;
  return 0;
}

int GdiDisplaySource::RegisterReconfigurationCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const int err = EnsureNoticeThread();
  if (err == 0) reconfiguration_observer_ = observer;
  return err;
}

int GdiDisplaySource::RemoveReconfigurationCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (reconfiguration_observer_ == observer) reconfiguration_observer_ = nullptr;
  return 0;
}

void GdiDisplaySource::NoticeLoop() {
  std::vector<Monitor> known = ReadMonitors();
  std::unique_lock<std::recursive_mutex> lock(lock_);
  while (!stop_) {
    // Gives up the lock while waiting. An early wake-up only makes this pass come sooner.
    wake_.wait_for(lock, std::chrono::milliseconds(period_ms_));
    if (stop_) break;
    // Keeps the display on while an assertion stands (the flag lasts only
    // while set, so it is renewed every period).
    if (!assertions_.empty()) SetThreadExecutionState(ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
    // Reading the monitors needs no shared state, as known and now are local, so other callers may
    // take the lock meanwhile.
    lock.unlock();
    std::vector<Monitor> now = ReadMonitors();
    // The sizes are compared first because std::equal would otherwise read past the end of a
    // shorter known. Ids are left out, as they only repeat the position.
    const bool changed =
        now.size() != known.size() ||
        !std::equal(now.begin(), now.end(), known.begin(), [](const Monitor& a, const Monitor& b) {
          return EqualRect(&a.rect, &b.rect) != 0;
        });
    lock.lock();
    if (changed) {
      // Only the thread's own list is updated; monitors_ still waits for Screens(). Observers hear
      // of the monitors in the new list, not of those that went away.
      known = now;
      if (reconfiguration_observer_ != nullptr) {
        for (const Monitor& m : now) {
          reconfiguration_observer_->OnDisplayReconfiguration(m.id, DisplaySourceObserver::kBeginConfiguration);
          reconfiguration_observer_->OnDisplayReconfiguration(m.id, 0);
        }
      }
    }
    if (refresh_observer_ != nullptr && !known.empty()) {
      // The union is given relative to the first monitor's top left corner. With a 1920x1080
      // primary at the origin and a 1280x1024 monitor to its left, it is x = -1280, y = 0, 3200
      // wide and 1080 high.
      RECT all = known[0].rect;
      for (const Monitor& m : known) UnionRect(&all, &all, &m.rect);
      PointRect r;
      r.x = all.left - known[0].rect.left;
      r.y = all.top - known[0].rect.top;
      r.width = all.right - all.left;
      r.height = all.bottom - all.top;
      refresh_observer_->OnScreenRefresh({r});
    }
  }
}

// Both accepted types count alike: while the map holds an entry, a running NoticeLoop() renews the
// wake request at each pass.
int GdiDisplaySource::CreatePowerAssertion(const std::string& type, const std::string& /*reason*/,
                                           uint32_t* assertion_id) {
  if (type != "NoDisplaySleepAssertion" && type != "UserIsActive") return -1;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const uint32_t id = next_assertion_id_++;
  assertions_[id] = type;
  if (assertion_id != nullptr) *assertion_id = id;
  return 0;
}

int GdiDisplaySource::ReleasePowerAssertion(uint32_t assertion_id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return assertions_.erase(assertion_id) == 1 ? 0 : -1;
}

std::unique_ptr<WindowSource> GdiWindowSource::Create() { return std::unique_ptr<WindowSource>(new GdiWindowSource()); }

HWND GdiWindowSource::WindowOf(long window_id) {
  // Passing through uint32_t keeps a handle with its top bit set from being sign-extended:
  // 0x80001234 stays that value in a 64-bit HWND.
  return reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<uint32_t>(window_id)));
}

bool GdiWindowSource::WindowExists(long window_id) {
  return window_id != 0 && IsWindow(WindowOf(window_id)) != 0;
}

std::unique_ptr<DisplayImage> GdiWindowSource::CreateWindowImage(long window_id) {
  if (window_id == 0) return nullptr;
  const HWND window = WindowOf(window_id);
  if (!IsWindow(window) || IsIconic(window) || !IsWindowVisible(window)) return nullptr;
  if (window == GetDesktopWindow()) {
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return nullptr;
    std::unique_ptr<DisplayImage> image =
        CopyOf(screen, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
               GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
    ReleaseDC(nullptr, screen);
    return image;
  }
  RECT rect;
  if (!GetWindowRect(window, &rect)) return nullptr;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // The window's device context first: wine draws another process's
  // PrintWindow into that process's own context, which leaves ours black.
  HDC source = GetWindowDC(window);
  if (source != nullptr) {
    std::unique_ptr<DisplayImage> image = CopyOf(source, 0, 0, width, height);
    ReleaseDC(window, source);
    if (image) return image;
  }
  // Reached when the window's context could not be had or copied; here the window is asked to draw
  // itself into the picture's context.
  std::unique_ptr<DibPicture> picture = DibPicture::Create(width, height);
  if (!picture || !PrintWindow(window, picture->dc(), 0)) return nullptr;
  GdiFlush();
  return std::unique_ptr<DisplayImage>(std::move(picture));
}

}  // namespace KovraRTC
