// The state every device that runs streams of its own keeps (the platform
// devices and the application-driven one): whether it, and each side, is
// initialised and running, and the warning and error counts the module's
// process thread polls and clears.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/audio_device/audio_device_generic.h"

namespace KovraRTC {

class AudioDeviceStateBase : public AudioDeviceGeneric {
 public:
  ~AudioDeviceStateBase() override {}

  bool Initialized() const override;
  bool PlayoutIsInitialized() const override;
  bool RecordingIsInitialized() const override;
  bool Playing() const override;
  bool Recording() const override;
  bool PlayoutWarning() const override;
  bool PlayoutError() const override;
  bool RecordingWarning() const override;
  bool RecordingError() const override;
  void ClearPlayoutWarning() override;
  void ClearPlayoutError() override;
  void ClearRecordingWarning() override;
  void ClearRecordingError() override;

 protected:
  // Called before an error is read: a device that learns of a failed
  // stream only by asking turns it into the side's error here.
  virtual void CheckStreams() const {}
  // No warning or error of an earlier session.
  void ClearReports();

  bool initialized_ = false;
  std::atomic<bool> recording_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> rec_is_initialized_{false};
  std::atomic<bool> play_is_initialized_{false};

  mutable std::atomic<uint16_t> play_warning_{0};
  mutable std::atomic<uint16_t> play_error_{0};
  mutable std::atomic<uint16_t> rec_warning_{0};
  mutable std::atomic<uint16_t> rec_error_{0};
};

}  // namespace KovraRTC
