// Display and window sources held in memory and driven by their owner:
// screens of any layout and scale (several displays, mixed scales, screens
// above the main one), pictures the owner draws into, change notices and
// reconfigurations sent when the owner says so, and power assertions
// recorded. Serves tests and hosts without a display server.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/video_engine/capture/display_source.h"

namespace KovraRTC {

class ScriptedDisplaySource : public DisplaySource {
 public:
  // Shared with the owner, who keeps it after handing the source over.
  struct State {
    std::mutex lock;
    std::vector<ScreenDescription> screens;
    // Pixel pictures of each display, 'bits_per_pixel' bits a pixel.
    struct Picture {
      int width = 0;
      int height = 0;
      int bits_per_pixel = 32;
      std::vector<uint8_t> pixels;
      int bytes_per_row() const { return width * bits_per_pixel / 8; }
    };
    std::map<uint32_t, Picture> pictures;
    int register_error = 0;  // returned by the registrations
    int snapshots = 0;
    std::map<uint32_t, std::string> assertions;  // held ones
    uint32_t next_assertion_id = 1;
    DisplaySourceObserver* refresh_observer = nullptr;
    DisplaySourceObserver* move_observer = nullptr;
    DisplaySourceObserver* reconfiguration_observer = nullptr;
  };

  explicit ScriptedDisplaySource(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Owner side: screens with a picture each (filled with 'fill').
  static void SetScreens(State* state, const std::vector<ScreenDescription>& screens,
                         uint32_t fill = 0);
  // Notices, as the display system would send them (on the caller's thread).
  static void SendRefresh(State* state, const std::vector<PointRect>& rects);
  static void SendMove(State* state, const std::vector<PointRect>& rects, double dx, double dy);
  static void SendReconfiguration(State* state, uint32_t display_id, uint32_t flags);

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

 private:
  std::shared_ptr<State> state_;
};

class ScriptedWindowSource : public WindowSource {
 public:
  struct Window {
    int width = 0;
    int height = 0;
    int bits_per_pixel = 32;
    std::vector<uint8_t> pixels;
  };
  struct State {
    std::mutex lock;
    std::map<long, Window> windows;
  };

  explicit ScriptedWindowSource(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool WindowExists(long window_id) override;
  std::unique_ptr<DisplayImage> CreateWindowImage(long window_id) override;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace KovraRTC
