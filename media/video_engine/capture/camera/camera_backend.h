// What the camera module needs of a camera system, kept neutral so that the
// V4L2 back-end and the synthetic cameras stand behind it: a device list, a
// device opened by unique id with preset sizes, frame-interval ranges, auto
// white balance and focus when offered, and frames as planes with strides
// and row counts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/video_engine/capture/video_capture_defines.h"

namespace KovraRTC {

struct CameraDescriptor {
  std::string name;
  std::string unique_id;
};

// Frame rates the active format offers; the shortest frame duration is
// 1 / max_fps.
struct FrameRateRange {
  double min_fps = 0;
  double max_fps = 0;
};

class CameraFrameSink {
 public:
  // Capture thread. The planes are valid during the call only.
  virtual void OnCameraFrame(const CapturedPlanes& planes) = 0;
  // Capture thread: the device failed while running (unplugged, say).
  virtual void OnCameraRuntimeError(const std::string& text) = 0;

 protected:
  virtual ~CameraFrameSink() {}
};

class CameraDevice {
 public:
  virtual ~CameraDevice() {}
  virtual bool SupportsPreset(int width, int height) = 0;
  virtual bool SetPreset(int width, int height) = 0;
  // Of the active format, in the device's order.
  virtual std::vector<FrameRateRange> FrameRateRanges() = 0;
  // A fixed rate: min and max frame duration both 1 / fps.
  virtual bool SetFixedFrameRate(double fps) = 0;
  virtual bool SupportsContinuousWhiteBalance() = 0;
  virtual bool SetContinuousWhiteBalance() = 0;
  virtual bool SupportsContinuousFocus() = 0;
  virtual bool SetContinuousFocus() = 0;
  virtual bool StartStreaming() = 0;
  virtual void StopStreaming() = 0;
  // Capture thread: waits up to timeout_ms for a frame and hands it to the
  // sink. False once the device has failed (the sink was told).
  virtual bool PumpFrame(CameraFrameSink* sink, int timeout_ms) = 0;
  // Capture thread: ms until the next frame is due (0: PumpFrame has
  // something to do now), or -1 when the device cannot tell and waits for
  // its frames in PumpFrame. A device that can tell lets the capture thread
  // sleep until then, or until other work comes, instead of waking to look.
  virtual int MsUntilNextFrame() { return -1; }
};

class CameraBackend {
 public:
  virtual ~CameraBackend() {}
  // Read afresh on every call.
  virtual std::vector<CameraDescriptor> Devices() = 0;
  // Null when no such camera can be opened.
  virtual std::unique_ptr<CameraDevice> Open(const std::string& unique_id) = 0;
  // Whether the back-end's devices may be used at all.
  virtual bool Accessible() { return true; }
};

// The process's back-ends: the synthetic cameras KOVRANT_SYNTHETIC_CAMERA
// lists, then the V4L2 ones.
class CameraRegistry {
 public:
  static std::vector<CameraDescriptor> Devices();
  static std::unique_ptr<CameraDevice> Open(const std::string& unique_id);
  static bool Accessible();
  // Replaces the back-ends (none: back to the defaults).
  static void SetBackendsForTesting(std::vector<std::shared_ptr<CameraBackend>> backends);
};

}  // namespace KovraRTC
