// A sound system a test scripts, in place of Core Audio under the Windows
// audio device: device lists, each device's channels, stream starts (the
// sink and source kept for the test to drive on its own thread), level
// controls, change notices and key presses; every call it receives is
// recorded.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio_device/windows/core_audio_system.h"

namespace kovra_test {

// Start calls store the callback, Capture and Render run it on the caller's thread, and Stop drops
// it. There is no locking, so the test and the code under test have to take turns.
class FakeCoreAudioSystem : public KovraRTC::CoreAudioSystem {
 public:
  using Flow = KovraRTC::CoreAudioFlow;

  struct Direction {
    std::vector<KovraRTC::CoreAudioDevice> devices;
    std::string default_id;
    std::map<std::string, uint32_t> channels;  // absent: 2
    // Non-zero makes the next starts return this value. The call is still recorded, but the
    // running state and the stored callback stay as they were.
    int start_result = 0;
    bool running = false;
    // Set by the test to play a stream that broke; a successful start clears it.
    bool failed = false;
    std::string started_id;
    uint32_t started_rate = 0;
    uint32_t started_channels = 0;
    // Level control: the device ids that have one, and its state.
    std::vector<std::string> with_volume;
    // The device whose level control is open. Empty means none, and the volume and mute calls then
    // return -1.
    std::string volume_id;
    uint32_t volume = 100;
    bool mute = false;
  };

  // False: no enumerator (no sound service).
  bool reachable = true;
  Direction capture;
  Direction render;
  int playout_delay_ms = 0;
  bool key_pressed = false;
  std::vector<std::string> calls;

  Direction& Of(Flow flow) { return flow == Flow::kCapture ? capture : render; }
  const Direction& Of(Flow flow) const { return flow == Flow::kCapture ? capture : render; }

  // The test's side of the streams.
  void Capture(const int16_t* samples, uint32_t frames, int delay_ms) {
    // Samples are dropped unless a capture is running.
    if (capture.running && sink_) sink_(samples, frames, delay_ms);
  }
  bool Render(int16_t* samples, uint32_t frames) {
    // On false the caller's buffer is left as it was.
    if (!render.running || !source_) return false;
    source_(samples, frames);
    return true;
  }
  void NotifyChange() {
    if (on_change_) on_change_();
  }
  // Tells whether a change callback is set, that is, between Watch and Unwatch.
  bool watching() const { return static_cast<bool>(on_change_); }

  bool ListDevices(Flow flow, std::vector<KovraRTC::CoreAudioDevice>* devices, std::string* default_id) override {
    if (!reachable) return false;
    *devices = Of(flow).devices;
    *default_id = Of(flow).default_id;
    return true;
  }
  // A listed device without an entry in channels has 2, and an unlisted one has 0. With "a" and
  // "b" listed and channels holding only "a" as 1, the answers are 1 for "a", 2 for "b" and 0 for
  // "c".
  uint32_t DeviceChannels(Flow flow, const std::string& id) override {
    for (const auto& d : Of(flow).devices) {
      if (d.id != id) continue;
      auto c = Of(flow).channels.find(id);
      return c == Of(flow).channels.end() ? 2 : c->second;
    }
    return 0;
  }
  int StartCapture(const std::string& id, uint32_t rate, uint32_t channels, CaptureSink sink) override {
    // Recorded before the result is decided, so refused starts show up in calls too.
    calls.push_back("StartCapture " + id);
    if (capture.start_result != 0) return capture.start_result;
    capture.started_id = id;
    capture.started_rate = rate;
    capture.started_channels = channels;
    capture.running = true;
    capture.failed = false;
    sink_ = std::move(sink);
    return 0;
  }
  int StartRender(const std::string& id, uint32_t rate, uint32_t channels, RenderSource source) override {
    calls.push_back("StartRender " + id);
    if (render.start_result != 0) return render.start_result;
    render.started_id = id;
    render.started_rate = rate;
    render.started_channels = channels;
    render.running = true;
    render.failed = false;
    source_ = std::move(source);
    return 0;
  }
  void Stop(Flow flow) override {
    calls.push_back(flow == Flow::kCapture ? "StopCapture" : "StopRender");
    Of(flow).running = false;
    // Dropping the callback also frees whatever it captured. The started_ fields stay, so a test
    // can still read them after the stop.
    if (flow == Flow::kCapture) sink_ = nullptr; else source_ = nullptr;
  }
  bool Failed(Flow flow) const override { return Of(flow).failed; }
  int PlayoutDelayMs() const override { return playout_delay_ms; }

  // Succeeds only for an id in with_volume. A failed open leaves a control that was opened before
  // still open.
  int OpenVolume(Flow flow, const std::string& id) override {
    Direction& d = Of(flow);
    for (const auto& v : d.with_volume) {
      if (v == id) {
        d.volume_id = id;
        return 0;
      }
    }
    return -1;
  }
  // Only closes the control: the volume and mute state stay and are found again after the next
  // OpenVolume.
  void CloseVolume(Flow flow) override { Of(flow).volume_id.clear(); }
  int SetVolume(Flow flow, uint32_t volume) override {
    // Levels run from 0 to 255; 256 is refused and the old level kept.
    if (Of(flow).volume_id.empty() || volume > 255) return -1;
    Of(flow).volume = volume;
    return 0;
  }
  int Volume(Flow flow, uint32_t* volume) const override {
    if (Of(flow).volume_id.empty()) return -1;
    *volume = Of(flow).volume;
    return 0;
  }
  int SetMute(Flow flow, bool mute) override {
    if (Of(flow).volume_id.empty()) return -1;
    Of(flow).mute = mute;
    return 0;
  }
  int Mute(Flow flow, bool* mute) const override {
    if (Of(flow).volume_id.empty()) return -1;
    *mute = Of(flow).mute;
    return 0;
  }
  bool IsSessionLevel(Flow) const override { return true; }

  bool Watch(std::function<void()> on_change) override {
    on_change_ = std::move(on_change);
    return true;
  }
  void Unwatch() override { on_change_ = nullptr; }
  bool KeyPressed() override {
    // Reading clears the flag, so one press set by the test is reported once.
    const bool k = key_pressed;
    key_pressed = false;
    return k;
  }

 private:
  CaptureSink sink_;
  RenderSource source_;
  std::function<void()> on_change_;
};

}  // namespace kovra_test
