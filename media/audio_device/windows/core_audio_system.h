// What the Windows audio device asks of the system's sound interface: the
// device lists, one 10 ms stream per direction, the level and mute of the
// device in use, change notices and the keyboard. The Core Audio form
// (CreateCoreAudioSystem) is the one the engine runs on; tests put a
// recording fake in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_device/windows/core_audio_devices.h"

namespace KovraRTC {

class CoreAudioSystem {
 public:
  // Stream worker: one 10 ms capture block, interleaved, with its recording
  // delay; and one 10 ms render block to fill.
  typedef std::function<void(const int16_t* samples, uint32_t frames, int recording_delay_ms)> CaptureSink;
  typedef std::function<void(int16_t* samples, uint32_t frames)> RenderSource;

  virtual ~CoreAudioSystem() {}

  // False when there is no sound service to ask (nothing filled).
  virtual bool ListDevices(CoreAudioFlow flow, std::vector<CoreAudioDevice>* devices, std::string* default_id) = 0;
  // Channels of the device's shared-mode format; 0 when it cannot be read.
  virtual uint32_t DeviceChannels(CoreAudioFlow flow, const std::string& id) = 0;

  // One stream per direction at the engine's rate and channels: 0, or a
  // negative code when it did not start (nothing runs then).
  virtual int StartCapture(const std::string& id, uint32_t rate, uint32_t channels, CaptureSink sink) = 0;
  virtual int StartRender(const std::string& id, uint32_t rate, uint32_t channels, RenderSource source) = 0;
  // When it returns the direction's sink or source is not called again.
  virtual void Stop(CoreAudioFlow flow) = 0;
  // The direction's stream ended by itself (device gone, server gone).
  virtual bool Failed(CoreAudioFlow flow) const = 0;
  // What the render stream has queued ahead of the speaker.
  virtual int PlayoutDelayMs() const = 0;

  // Level and mute of a direction's device, 0..255: 0, or -1.
  virtual int OpenVolume(CoreAudioFlow flow, const std::string& id) = 0;
  virtual void CloseVolume(CoreAudioFlow flow) = 0;
  virtual int SetVolume(CoreAudioFlow flow, uint32_t volume) = 0;
  virtual int Volume(CoreAudioFlow flow, uint32_t* volume) const = 0;
  virtual int SetMute(CoreAudioFlow flow, bool mute) = 0;
  virtual int Mute(CoreAudioFlow flow, bool* mute) const = 0;
  // True when the level is this program's session level on the device, not
  // the device's own.
  virtual bool IsSessionLevel(CoreAudioFlow flow) const = 0;

  // Change notices (on a system thread): false when none can be had.
  virtual bool Watch(std::function<void()> on_change) = 0;
  virtual void Unwatch() = 0;

  // Whether a key went down since the last question.
  virtual bool KeyPressed() = 0;
};

std::unique_ptr<CoreAudioSystem> CreateCoreAudioSystem();

}  // namespace KovraRTC
