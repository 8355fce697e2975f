// The X11 back-end of the screen and window capturers. Displays are the
// XRandR monitors (pixels are points, scale 1); changes come from XDamage on
// the root window, read on an X event thread of its own connection (moved
// areas arrive as damage at their destination); a screen change
// (RRScreenChangeNotify) is a reconfiguration; pictures come from
// XShmGetImage (32 bits a pixel, B, G, R, X in memory). The screen saver is
// suspended while the display must stay awake.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/video_engine/capture/display_source.h"

typedef struct _XDisplay Display;

namespace KovraRTC {

class X11DisplaySource : public DisplaySource {
 public:
  // Over the display DISPLAY names; registrations fail when it cannot be
  // opened.
  static std::unique_ptr<DisplaySource> Create();
  explicit X11DisplaySource(const char* display_name);
  ~X11DisplaySource() override;

  int RegisterRefreshCallback(DisplaySourceObserver* observer) override;
  int UnregisterRefreshCallback(DisplaySourceObserver* observer) override;
  int RegisterMoveCallback(DisplaySourceObserver* observer) override;
  int UnregisterMoveCallback(DisplaySourceObserver* observer) override;
  int RegisterReconfigurationCallback(DisplaySourceObserver* observer) override;
  int RemoveReconfigurationCallback(DisplaySourceObserver* observer) override;

  std::vector<ScreenDescription> Screens() override;
  std::unique_ptr<DisplayImage> CreateDisplayImage(uint32_t display_id) override;

  int CreatePowerAssertion(const std::string& type, const std::string& reason,
                           uint32_t* assertion_id) override;
  int ReleasePowerAssertion(uint32_t assertion_id) override;

  // Error numbers of the registrations.
  static constexpr int kErrorNoDisplay = 1001;
  static constexpr int kErrorNoDamage = 1002;
  static constexpr int kErrorThread = 1003;

 private:
  struct Monitor {
    uint32_t id;
    int x, y, width, height;  // root window pixels
  };
  class ShmImage;

  // Starts the event thread once; 0 or an error number.
  int EnsureEventThread();
  void EventLoop();
  std::vector<Monitor> ReadMonitors();

  // Capture side: one connection used under capture_lock_.
  std::mutex capture_lock_;
  Display* display_ = nullptr;
  bool have_shm_ = false;
  bool have_screensaver_ = false;
  std::vector<Monitor> monitors_;
  std::map<uint32_t, std::unique_ptr<ShmImage>> images_;
  std::map<uint32_t, std::string> assertions_;
  uint32_t next_assertion_id_ = 1;
  int suspend_count_ = 0;

  // Event side: its own connection, used by the event thread only.
  std::string display_name_;
  std::recursive_mutex observer_lock_;
  DisplaySourceObserver* refresh_observer_ = nullptr;
  DisplaySourceObserver* move_observer_ = nullptr;
  DisplaySourceObserver* reconfiguration_observer_ = nullptr;
  std::mutex start_lock_;
  int event_thread_error_ = -1;  // -1: not started
  std::thread event_thread_;
  int wake_pipe_[2] = {-1, -1};
  // Top of the first monitor: notices are relative to it.
  std::mutex origin_lock_;
  int origin_y_ = 0;
};

// Window pictures through XComposite (the window's own contents even when
// covered), validity through XGetWindowAttributes, X errors trapped.
class X11WindowSource : public WindowSource {
 public:
  static std::unique_ptr<WindowSource> Create();
  explicit X11WindowSource(const char* display_name);
  ~X11WindowSource() override;

  bool WindowExists(long window_id) override;
  // Redirects the window off-screen, so that its picture holds its own
  // contents even where other windows cover it.
  void WatchWindow(long window_id) override;
  std::unique_ptr<DisplayImage> CreateWindowImage(long window_id) override;

 private:
  // lock_ held.
  void Redirect(unsigned long window);

  std::mutex lock_;
  Display* display_ = nullptr;
  bool have_composite_ = false;
  std::set<unsigned long> redirected_;
};

}  // namespace KovraRTC
