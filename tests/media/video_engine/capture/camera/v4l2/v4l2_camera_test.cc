// The V4L2 back-end against a scripted device: enumeration, format and
// frame-rate setup, padded NV12 frames, and a device that goes away while
// streaming.
#include "media/video_engine/capture/camera/v4l2/v4l2_camera.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "media/video_engine/capture/camera/camera_capture_queue.h"
#include "media/video_engine/capture/camera/device_info_linux.h"
#include "media/video_engine/capture/video_capture_impl.h"
#include "tests/media/video_engine/capture/capture_test_support.h"

namespace KovraRTC {
namespace {

using test::TraceCollector;

// One NV12 camera at /dev/video7 offering 640x480 and 1280x720 at 15 and
// 30 fps, rows padded by 64 bytes, with auto white balance and no
// focus control.
class ScriptedV4l2 : public V4l2Io {
 public:
  std::mutex lock;
  int width = 640, height = 480, bytes_per_line = 704;  // width + 64
  uint32_t set_numerator = 0, set_denominator = 0;
  bool white_balance_set = false, focus_set = false;
  int frames_before_unplug = -1;  // -1: never
  int frames_served = 0;
  bool streaming = false;
  int open_fds = 0;
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<int> queued;

  int Open(const char* path, int) override {
    std::lock_guard<std::mutex> l(lock);
    if (strcmp(path, "/dev/video7") != 0) {
      errno = ENOENT;
      return -1;
    }
    ++open_fds;
    return 42;
  }
  int Close(int) override {
    std::lock_guard<std::mutex> l(lock);
    --open_fds;
    return 0;
  }
  std::vector<std::string> DeviceNodes() override { return {"/dev/video3", "/dev/video7"}; }
  void* Mmap(size_t length, int, int, int, int64_t offset) override {
    std::lock_guard<std::mutex> l(lock);
    if (offset < 0 || static_cast<size_t>(offset) >= buffers.size() ||
        buffers[offset].size() != length) {
      return MAP_FAILED;
    }
    return buffers[offset].data();
  }
  int Munmap(void*, size_t) override { return 0; }
  int PollIn(int, int) override {
    std::lock_guard<std::mutex> l(lock);
    if (frames_before_unplug >= 0 && frames_served >= frames_before_unplug) {
      errno = ENODEV;
      return -1;
    }
    return queued.empty() ? 0 : 1;
  }

  int Ioctl(int, unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> l(lock);
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        strcpy(reinterpret_cast<char*>(cap->card), "Scripted Cam");
        strcpy(reinterpret_cast<char*>(cap->bus_info), "usb-0000:00:14.0-1");
        cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        const uint32_t formats[] = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_NV12};
        if (desc->index >= 2) return Fail(EINVAL);
        desc->pixelformat = formats[desc->index];
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        if (size->index >= 2) return Fail(EINVAL);
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete.width = size->index == 0 ? 640 : 1280;
        size->discrete.height = size->index == 0 ? 480 : 720;
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(arg);
        if (interval->index >= 2) return Fail(EINVAL);
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete.numerator = 1;
        interval->discrete.denominator = interval->index == 0 ? 15 : 30;
        return 0;
      }
      case VIDIOC_G_FMT:
      case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(arg);
        if (request == VIDIOC_S_FMT) {
          width = static_cast<int>(format->fmt.pix.width);
          height = static_cast<int>(format->fmt.pix.height);
          bytes_per_line = width + 64;
        }
        format->fmt.pix.width = width;
        format->fmt.pix.height = height;
        format->fmt.pix.pixelformat = V4L2_PIX_FMT_NV12;
        format->fmt.pix.bytesperline = bytes_per_line;
        format->fmt.pix.sizeimage = bytes_per_line * height * 3 / 2;
        return 0;
      }
      case VIDIOC_S_PARM: {
        auto* parm = static_cast<v4l2_streamparm*>(arg);
        set_numerator = parm->parm.capture.timeperframe.numerator;
        set_denominator = parm->parm.capture.timeperframe.denominator;
        return 0;
      }
      case VIDIOC_QUERYCTRL: {
        auto* query = static_cast<v4l2_queryctrl*>(arg);
        return query->id == V4L2_CID_AUTO_WHITE_BALANCE ? 0 : Fail(EINVAL);
      }
      case VIDIOC_S_CTRL: {
        auto* control = static_cast<v4l2_control*>(arg);
        if (control->id == V4L2_CID_AUTO_WHITE_BALANCE) white_balance_set = control->value == 1;
        if (control->id == V4L2_CID_FOCUS_AUTO) focus_set = true;
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* req = static_cast<v4l2_requestbuffers*>(arg);
        buffers.assign(req->count, std::vector<uint8_t>(bytes_per_line * height * 3 / 2));
        queued.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (buffer->index >= buffers.size()) return Fail(EINVAL);
        buffer->length = static_cast<uint32_t>(buffers[buffer->index].size());
        buffer->m.offset = buffer->index;
        return 0;
      }
      case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        queued.push_back(static_cast<int>(buffer->index));
        return 0;
      }
      case VIDIOC_DQBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (queued.empty()) return Fail(EAGAIN);
        const int index = queued.front();
        queued.erase(queued.begin());
        // Luma = row number, padding 0xEE, chroma 0x80.
        std::vector<uint8_t>& b = buffers[index];
        for (int y = 0; y < height; ++y) {
          memset(&b[y * bytes_per_line], y & 0xff, width);
          memset(&b[y * bytes_per_line + width], 0xEE, bytes_per_line - width);
        }
        memset(&b[bytes_per_line * height], 0x80, bytes_per_line * height / 2);
        buffer->index = index;
        buffer->bytesused = static_cast<uint32_t>(b.size());
        ++frames_served;
        return 0;
      }
      case VIDIOC_STREAMON:
        streaming = true;
        return 0;
      case VIDIOC_STREAMOFF:
        streaming = false;
        return 0;
    }
    return Fail(ENOTTY);
  }

 private:
  static int Fail(int error) {
    errno = error;
    return -1;
  }
};

class CountingSink : public VideoCaptureDataCallback {
 public:
  void OnIncomingCapturedFrame(const int32_t, I420VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(lock_);
    ++count;
    width = frame.width();
    height = frame.height();
    // Row 5 of the luma carries 5; no padding byte came through.
    row5_ok = frame.buffer(kYPlane)[5 * frame.stride(kYPlane) + frame.width() - 1] == 5;
  }
  void OnCaptureDelayChanged(const int32_t, const int32_t) override {}
  int Count() {
    std::lock_guard<std::mutex> lock(lock_);
    return count;
  }
  std::mutex lock_;
  int count = 0, width = 0, height = 0;
  bool row5_ok = false;
};

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(V4l2CameraTest, EnumeratesStreamsAndStopsOnUnplug) {
  TraceCollector traces;
  auto io = std::make_shared<ScriptedV4l2>();
  io->frames_before_unplug = 5;
  CameraRegistry::SetBackendsForTesting({std::make_shared<V4l2CameraBackend>(io)});

  std::unique_ptr<DeviceInfo> info(VideoCaptureFactory::CreateDeviceInfo(1));
  ASSERT_EQ(1u, info->NumberOfDevices());
  char name[256], id[1024];
  ASSERT_EQ(0, info->GetDeviceName(0, name, sizeof(name), id, sizeof(id)));
  EXPECT_STREQ("Scripted Cam", name);
  EXPECT_STREQ("v4l2:/dev/video7|usb-0000:00:14.0-1", id);
  // An id naming a node the enumeration does not list opens nothing.
  EXPECT_EQ(nullptr, CameraRegistry::Open("v4l2:/dev/video3|x"));
  EXPECT_EQ(nullptr, CameraRegistry::Open("v4l2:/etc/passwd|usb-0000:00:14.0-1"));

  CountingSink sink;
  VideoCaptureModule* module = VideoCaptureFactory::Create(9, id);
  ASSERT_NE(nullptr, module);
  module->AddRef();
  module->RegisterCaptureDataCallback(sink);
  VideoCaptureCapability request;
  request.width = 1280;
  request.height = 720;
  request.maxFPS = 25;
  ASSERT_EQ(0, module->StartCapture(request));

  ASSERT_TRUE(WaitFor([&] { return traces.Count(kTraceError, "runtime error") > 0; }));
  CameraCaptureQueue::Get()->Drain();
  {
    std::lock_guard<std::mutex> lock(io->lock);
    // 1280 x 720 preset, the 15 fps interval (the fastest not above 25),
    // white balance on, no focus control to set.
    EXPECT_EQ(1280, io->width);
    EXPECT_EQ(1000u, io->set_numerator);
    EXPECT_EQ(15000u, io->set_denominator);
    EXPECT_TRUE(io->white_balance_set);
    EXPECT_FALSE(io->focus_set);
  }
  // Frames arrived unpadded, then the device went away: one error line and
  // no frame after it.
  const int frames = sink.Count();
  EXPECT_GE(frames, 1);
  EXPECT_LE(frames, 5);
  EXPECT_EQ(1280, sink.width);
  EXPECT_EQ(720, sink.height);
  EXPECT_TRUE(sink.row5_ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CameraCaptureQueue::Get()->Drain();
  EXPECT_EQ(frames, sink.Count());
  EXPECT_EQ(1, traces.Count(kTraceError, "Camera session runtime error"));

  module->StopCapture();
  module->Release();
  CameraCaptureQueue::Get()->Drain();
  {
    std::lock_guard<std::mutex> lock(io->lock);
    EXPECT_EQ(0, io->open_fds);
  }
  CameraRegistry::SetBackendsForTesting({});
}

TEST(V4l2CameraTest, StopAndStartAgainOnTheSameDevice) {
  auto io = std::make_shared<ScriptedV4l2>();
  CameraRegistry::SetBackendsForTesting({std::make_shared<V4l2CameraBackend>(io)});
  CountingSink sink;
  VideoCaptureModule* module = VideoCaptureFactory::Create(9, "v4l2:/dev/video7|usb-0000:00:14.0-1");
  ASSERT_NE(nullptr, module);
  module->AddRef();
  module->RegisterCaptureDataCallback(sink);
  VideoCaptureCapability request;
  request.width = 640;
  request.height = 480;
  request.maxFPS = 30;
  for (int round = 0; round < 2; ++round) {
    const int before = sink.Count();
    ASSERT_EQ(0, module->StartCapture(request));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= before + 3; }));
    ASSERT_EQ(0, module->StopCapture());
    CameraCaptureQueue::Get()->Drain();
    std::lock_guard<std::mutex> lock(io->lock);
    EXPECT_FALSE(io->streaming);
    EXPECT_EQ(640, sink.width);
  }
  module->Release();
  CameraRegistry::SetBackendsForTesting({});
}

}  // namespace
}  // namespace KovraRTC
