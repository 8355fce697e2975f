// Cameras through V4L2 as a Linux user has them, by way of libv4l2 (which
// also turns MJPEG-only cameras into a raw format). Frames are taken as
// NV12, YUYV or I420 from memory-mapped buffers. The system calls go
// through V4l2Io so that tests can script a device.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/video_engine/capture/camera/camera_backend.h"

namespace KovraRTC {

class V4l2Io {
 public:
  virtual ~V4l2Io() {}
  virtual int Open(const char* path, int flags) = 0;
  virtual int Close(int fd) = 0;
  // Like ioctl(2): -1 with errno set on failure.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* Mmap(size_t length, int prot, int flags, int fd, int64_t offset) = 0;
  virtual int Munmap(void* address, size_t length) = 0;
  // Like poll(2) on one descriptor for reading: >0 ready, 0 timed out, -1.
  virtual int PollIn(int fd, int timeout_ms) = 0;
  // The device nodes to look at.
  virtual std::vector<std::string> DeviceNodes() = 0;
};

// Over libv4l2 and /dev/video*.
std::shared_ptr<V4l2Io> CreateLibV4l2Io();

class V4l2CameraBackend : public CameraBackend {
 public:
  explicit V4l2CameraBackend(std::shared_ptr<V4l2Io> io);

  // Names are the cards', unique ids "v4l2:" + node + "|" + bus.
  std::vector<CameraDescriptor> Devices() override;
  std::unique_ptr<CameraDevice> Open(const std::string& unique_id) override;

  static const char kUniqueIdPrefix[];

 private:
  std::shared_ptr<V4l2Io> io_;
};

}  // namespace KovraRTC
