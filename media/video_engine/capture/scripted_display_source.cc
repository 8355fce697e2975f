#include "media/video_engine/capture/scripted_display_source.h"

#include <cstring>

namespace KovraRTC {
namespace {

// A copy of the picture as it was when taken.
class CopiedImage : public DisplayImage {
 public:
  CopiedImage(int width, int height, int bits_per_pixel, std::vector<uint8_t> pixels)
      : width_(width), height_(height), bits_per_pixel_(bits_per_pixel), pixels_(std::move(pixels)) {}
  const uint8_t* data() const override { return pixels_.data(); }
  int bytes_per_row() const override { return width_ * bits_per_pixel_ / 8; }
  int bits_per_pixel() const override { return bits_per_pixel_; }
  int width() const override { return width_; }
  int height() const override { return height_; }

 private:
  int width_;
  int height_;
  int bits_per_pixel_;
  std::vector<uint8_t> pixels_;
};

}  // namespace

void ScriptedDisplaySource::SetScreens(State* state, const std::vector<ScreenDescription>& screens,
                                       uint32_t fill) {
  std::lock_guard<std::mutex> lock(state->lock);
  state->screens = screens;
  state->pictures.clear();
  for (const ScreenDescription& s : screens) {
    State::Picture& p = state->pictures[s.display_id];
    const double scale = s.has_backing_scale ? s.scale : 1.0;
    p.width = static_cast<int>(s.width * scale);
    p.height = static_cast<int>(s.height * scale);
    p.pixels.resize(static_cast<size_t>(p.bytes_per_row()) * p.height);
    for (size_t i = 0; i + 4 <= p.pixels.size(); i += 4) memcpy(&p.pixels[i], &fill, 4);
  }
}

void ScriptedDisplaySource::SendRefresh(State* state, const std::vector<PointRect>& rects) {
  DisplaySourceObserver* observer;
  {
    std::lock_guard<std::mutex> lock(state->lock);
    observer = state->refresh_observer;
  }
  if (observer != nullptr) observer->OnScreenRefresh(rects);
}

void ScriptedDisplaySource::SendMove(State* state, const std::vector<PointRect>& rects, double dx,
                                     double dy) {
  DisplaySourceObserver* observer;
  {
    std::lock_guard<std::mutex> lock(state->lock);
    observer = state->move_observer;
  }
  if (observer != nullptr) observer->OnScreenMove(rects, dx, dy);
}

void ScriptedDisplaySource::SendReconfiguration(State* state, uint32_t display_id,
                                                uint32_t flags) {
  DisplaySourceObserver* observer;
  {
    std::lock_guard<std::mutex> lock(state->lock);
    observer = state->reconfiguration_observer;
  }
  if (observer != nullptr) observer->OnDisplayReconfiguration(display_id, flags);
}

int ScriptedDisplaySource::RegisterRefreshCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (state_->register_error != 0) return state_->register_error;
  state_->refresh_observer = observer;
  return 0;
}

int ScriptedDisplaySource::UnregisterRefreshCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (state_->refresh_observer == observer) state_->refresh_observer = nullptr;
  return 0;
}

int ScriptedDisplaySource::RegisterMoveCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (state_->register_error != 0) return state_->register_error;
  state_->move_observer = observer;
  return 0;
}

int ScriptedDisplaySource::UnregisterMoveCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (state_->move_observer == observer) state_->move_observer = nullptr;
  return 0;
}

int ScriptedDisplaySource::RegisterReconfigurationCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (state_->register_error != 0) return state_->register_error;
  state_->reconfiguration_observer = observer;
  return 0;
}

int ScriptedDisplaySource::RemoveReconfigurationCallback(DisplaySourceObserver* observer) {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (state_->reconfiguration_observer == observer) state_->reconfiguration_observer = nullptr;
  return 0;
}

std::vector<ScreenDescription> ScriptedDisplaySource::Screens() {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->screens;
}

std::unique_ptr<DisplayImage> ScriptedDisplaySource::CreateDisplayImage(uint32_t display_id) {
  std::lock_guard<std::mutex> lock(state_->lock);
  auto it = state_->pictures.find(display_id);
  if (it == state_->pictures.end()) return nullptr;
  ++state_->snapshots;
  const State::Picture& p = it->second;
  return std::unique_ptr<DisplayImage>(new CopiedImage(p.width, p.height, p.bits_per_pixel, p.pixels));
}

int ScriptedDisplaySource::CreatePowerAssertion(const std::string& type,
                                                const std::string& /*reason*/,
                                                uint32_t* assertion_id) {
  std::lock_guard<std::mutex> lock(state_->lock);
  *assertion_id = state_->next_assertion_id++;
  state_->assertions[*assertion_id] = type;
  return 0;
}

int ScriptedDisplaySource::ReleasePowerAssertion(uint32_t assertion_id) {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->assertions.erase(assertion_id) == 1 ? 0 : -1;
}

bool ScriptedWindowSource::WindowExists(long window_id) {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->windows.count(window_id) != 0;
}

std::unique_ptr<DisplayImage> ScriptedWindowSource::CreateWindowImage(long window_id) {
  std::lock_guard<std::mutex> lock(state_->lock);
  auto it = state_->windows.find(window_id);
  if (it == state_->windows.end()) return nullptr;
  const Window& w = it->second;
  return std::unique_ptr<DisplayImage>(new CopiedImage(w.width, w.height, w.bits_per_pixel, w.pixels));
}

}  // namespace KovraRTC
