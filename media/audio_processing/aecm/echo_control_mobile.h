// Fixed-point echo suppression for the mobile echo path: the light-weight
// alternative to the echo canceller (the two cannot run together).
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

// Audio output route chosen by the voice engine: 0 quiet earpiece or
// headset (echo-presence detection on), 1 earpiece, 2 loud earpiece,
// 3 speakerphone, 4 loud speakerphone.
typedef int RoutingMode;
typedef int DeviceIndex;

class EchoControlMobile {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // 0..4; -6 otherwise.
  virtual int set_routing_mode(RoutingMode mode) = 0;
  // Comfort noise is always added; the flag is stored and reported.
  virtual int enable_comfort_noise(bool enable) = 0;
  virtual bool is_comfort_noise_enabled() const = 0;
  // The device's magic id; its low 16 bits reach the core.
  virtual int set_magic_id(DeviceIndex id) = 0;
  // 0..3 of the last processed frame (idle, far end, near end, double talk).
  virtual int16_t echo_state() const = 0;
  virtual int db_suppressed() const = 0;
  // The echo path: 65 Q12 values, echo_path_size_bytes() (130) bytes.
  virtual int SetEchoPath(const void* echo_path, size_t size_bytes) = 0;
  virtual int GetEchoPath(void* echo_path, size_t size_bytes) const = 0;

  static size_t echo_path_size_bytes();

 protected:
  virtual ~EchoControlMobile() {}
};

}  // namespace KovraRTC
