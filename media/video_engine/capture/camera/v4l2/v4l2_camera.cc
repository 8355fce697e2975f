/*
 * Captures from V4L2 devices using memory-mapped buffers, with all system calls going through a
 * V4l2Io object. The back-end lists the nodes that can capture and stream, and opens one by
 * matching its id against a fresh list. An open camera picks a raw format in Init, takes size and
 * row length from the driver in SetPreset or StartStreaming, then maps and queues its buffers.
 * Each PumpFrame call takes at most one filled buffer, passes it to the sink and queues it again;
 * an error there ends the stream until it is stopped and started anew.
 */
#include "media/video_engine/capture/camera/v4l2/v4l2_camera.h"

#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

const char V4l2CameraBackend::kUniqueIdPrefix[] = "v4l2:";

namespace {

class LibV4l2Io : public V4l2Io {
 public:
  int Open(const char* path, int flags) override { return v4l2_open(path, flags); }
  int Close(int fd) override { return v4l2_close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    do {
      // A signal can interrupt the call before it has done anything; it is then simply made again.
      r = v4l2_ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
  }
  void* Mmap(size_t length, int prot, int flags, int fd, int64_t offset) override {
    return v4l2_mmap(nullptr, length, prot, flags, fd, offset);
  }
  int Munmap(void* address, size_t length) override { return v4l2_munmap(address, length); }
  int PollIn(int fd, int timeout_ms) override {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    // poll reports a lost device as a positive result with error flags. Turning that into -1 with
    // ENODEV lets PumpFrame handle it like any other failure, with a usable errno.
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      errno = ENODEV;
      return -1;
    }
    return r;
  }
  std::vector<std::string> DeviceNodes() override {
    std::vector<std::string> nodes;
    DIR* dir = opendir("/dev");
    if (dir == nullptr) return nodes;
    while (dirent* entry = readdir(dir)) {
      // A match on the name's start alone, so nodes that cannot capture are listed too;
      // V4l2CameraBackend::Devices sorts them out by their capabilities.
      if (strncmp(entry->d_name, "video", 5) == 0) nodes.push_back(std::string("/dev/") + entry->d_name);
    }
    closedir(dir);
    // readdir gives no fixed order. The sort is by text, so video10 comes before video2.
    std::sort(nodes.begin(), nodes.end());
    return nodes;
  }
};

// The raw formats taken, in order of preference.
const uint32_t kFormats[] = {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_YUV420};

// The driver's text fields have a fixed size; strnlen stops at their end even if no terminator is
// found.
std::string CString(const uint8_t* text, size_t size) {
  return std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), size));
}

class V4l2Camera : public CameraDevice {
 public:
  V4l2Camera(std::shared_ptr<V4l2Io> io, int fd, std::string node)
      : io_(std::move(io)), fd_(fd), node_(std::move(node)) {}
  ~V4l2Camera() override {
    // Stopping needs the descriptor, so it comes before the close. The camera owns the descriptor
    // from its construction on.
    StopStreaming();
    io_->Close(fd_);
  }

  bool Init() {
    v4l2_fmtdesc desc;
    for (uint32_t i = 0;; ++i) {
      memset(&desc, 0, sizeof(desc));
      desc.index = i;
      desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      // The index runs until the driver refuses one, which is how V4L2 marks the end of an
      // enumeration.
      if (io_->Ioctl(fd_, VIDIOC_ENUM_FMT, &desc) < 0) break;
      formats_.push_back(desc.pixelformat);
    }
    // The outer loop follows our preference, not the device's order: a device that lists YUYV
    // before NV12 is still used with NV12.
    for (uint32_t f : kFormats) {
      if (std::find(formats_.begin(), formats_.end(), f) != formats_.end()) {
        pixel_format_ = f;
        break;
      }
    }
    if (pixel_format_ == 0) return false;
    v4l2_format format;
    memset(&format, 0, sizeof(format));
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A failure here is tolerated and leaves the size at 0. bytes_per_line_ is left at 0 in either
    // case, which tells StartStreaming that no preset has been set.
    if (io_->Ioctl(fd_, VIDIOC_G_FMT, &format) == 0) {
      width_ = static_cast<int>(format.fmt.pix.width);
      height_ = static_cast<int>(format.fmt.pix.height);
    }
    return true;
  }

  bool SupportsPreset(int width, int height) override {
    v4l2_frmsizeenum size;
    for (uint32_t i = 0;; ++i) {
      memset(&size, 0, sizeof(size));
      size.index = i;
      size.pixel_format = pixel_format_;
      // The list has run out without a match, or the driver lists no sizes.
      if (io_->Ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) < 0) return false;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        if (static_cast<int>(size.discrete.width) == width &&
            static_cast<int>(size.discrete.height) == height) {
          return true;
        }
      } else {
        // A stepwise or continuous answer is a single entry covering the whole range, so it
        // settles the question. The step is not tested; SetPreset takes over whatever size the
        // driver settles on.
        const auto& s = size.stepwise;
        return width >= static_cast<int>(s.min_width) && width <= static_cast<int>(s.max_width) &&
               height >= static_cast<int>(s.min_height) && height <= static_cast<int>(s.max_height);
      }
    }
  }

  bool SetPreset(int width, int height) override {
    v4l2_format format;
    memset(&format, 0, sizeof(format));
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = pixel_format_;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (io_->Ioctl(fd_, VIDIOC_S_FMT, &format) < 0) return false;
    // The driver may have chosen another size or format.
    width_ = static_cast<int>(format.fmt.pix.width);
    height_ = static_cast<int>(format.fmt.pix.height);
    pixel_format_ = format.fmt.pix.pixelformat;
    // Rows may be longer than the picture is wide, so Deliver steps by this value and not by
    // width_.
    bytes_per_line_ = static_cast<int>(format.fmt.pix.bytesperline);
    size_image_ = format.fmt.pix.sizeimage;
    return true;
  }

  std::vector<FrameRateRange> FrameRateRanges() override {
    std::vector<FrameRateRange> ranges;
    v4l2_frmivalenum interval;
    for (uint32_t i = 0;; ++i) {
      memset(&interval, 0, sizeof(interval));
      interval.index = i;
      interval.pixel_format = pixel_format_;
      interval.width = width_;
      interval.height = height_;
      // Intervals belong to one format and size, so the result describes the preset last set.
      if (io_->Ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
      if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        const auto& d = interval.discrete;
        if (d.numerator == 0 || d.denominator == 0) continue;
        // V4L2 gives seconds per frame, and the rate is the inverse: 1/30 becomes 30 fps.
        const double fps = static_cast<double>(d.denominator) / d.numerator;
        ranges.push_back(FrameRateRange{fps, fps});
      } else {
        const auto& s = interval.stepwise;
        // A zero numerator would mean a division by zero below; the list then stays as it is.
        if (s.min.numerator == 0 || s.max.numerator == 0) break;
        // The shortest interval is the fastest rate.
        ranges.push_back(FrameRateRange{static_cast<double>(s.max.denominator) / s.max.numerator,
                                        static_cast<double>(s.min.denominator) / s.min.numerator});
        break;
      }
    }
    return ranges;
  }

  bool SetFixedFrameRate(double fps) override {
    if (fps <= 0) return false;
    v4l2_streamparm parm;
    memset(&parm, 0, sizeof(parm));
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A whole number of frames per 1000 s keeps rates such as 29.97.
    parm.parm.capture.timeperframe.numerator = 1000;
    // The added 0.5 rounds to the nearest whole number: 29.97 fps gives 1000/29970 s per frame.
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(fps * 1000 + 0.5);
    return io_->Ioctl(fd_, VIDIOC_S_PARM, &parm) == 0;
  }

  bool SupportsContinuousWhiteBalance() override { return HasControl(V4L2_CID_AUTO_WHITE_BALANCE); }
  bool SetContinuousWhiteBalance() override { return SetControl(V4L2_CID_AUTO_WHITE_BALANCE, 1); }
  bool SupportsContinuousFocus() override { return HasControl(V4L2_CID_FOCUS_AUTO); }
  bool SetContinuousFocus() override { return SetControl(V4L2_CID_FOCUS_AUTO, 1); }

  bool StartStreaming() override {
    // Also true after a runtime error, which leaves streaming_ set: StopStreaming has to come
    // first for a restart to take effect.
    if (streaming_) return true;
    // Without a preset the device's current format is used, as the driver reports it.
    if (bytes_per_line_ == 0) {
      v4l2_format format;
      memset(&format, 0, sizeof(format));
      format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (io_->Ioctl(fd_, VIDIOC_G_FMT, &format) < 0) return false;
      width_ = static_cast<int>(format.fmt.pix.width);
      height_ = static_cast<int>(format.fmt.pix.height);
      pixel_format_ = format.fmt.pix.pixelformat;
      bytes_per_line_ = static_cast<int>(format.fmt.pix.bytesperline);
      size_image_ = format.fmt.pix.sizeimage;
    }
    v4l2_requestbuffers request;
    memset(&request, 0, sizeof(request));
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver may grant another number than the 4 asked for and writes it back; the loop below
    // goes by the granted count.
    if (io_->Ioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count == 0) return false;
    for (uint32_t i = 0; i < request.count; ++i) {
      v4l2_buffer buffer;
      memset(&buffer, 0, sizeof(buffer));
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (io_->Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0) return Fail();
      void* address = io_->Mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
      if (address == MAP_FAILED || address == nullptr) return Fail();
      // Recorded before it is queued, so that Fail unmaps this one too if queueing fails. The
      // position in buffers_ equals the driver's buffer index, which PumpFrame relies on.
      buffers_.push_back(Mapped{address, buffer.length});
      if (io_->Ioctl(fd_, VIDIOC_QBUF, &buffer) < 0) return Fail();
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Streaming starts once all buffers are queued, so the driver has memory to fill from the
    // first frame on.
    if (io_->Ioctl(fd_, VIDIOC_STREAMON, &type) < 0) return Fail();
    streaming_ = true;
    failed_ = false;
    return true;
  }

  void StopStreaming() override {
    // After a runtime error the device is not asked to stop, but the buffers are released all the
    // same.
    if (streaming_ && !failed_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      io_->Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    streaming_ = false;
    ReleaseBuffers();
  }

  bool PumpFrame(CameraFrameSink* sink, int timeout_ms) override {
    if (!streaming_ || failed_) return false;
    const int ready = io_->PollIn(fd_, timeout_ms);
    // A timeout is not an error: true says that the camera still runs.
    if (ready == 0) return true;
    v4l2_buffer buffer;
    memset(&buffer, 0, sizeof(buffer));
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (ready < 0 || io_->Ioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) {
      // The descriptor is non-blocking, so a wake-up without a finished frame ends here and the
      // next call tries again.
      if (errno == EAGAIN) return true;
      failed_ = true;
      sink->OnCameraRuntimeError(node_ + ": " + strerror(errno));
      return false;
    }
    // A buffer the driver marks as damaged is not delivered, yet it still goes back into the queue
    // below.
    if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
      // The sink gets pointers into the mapped buffer itself. They hold until OnCameraFrame
      // returns; after that the buffer is the driver's again and may be overwritten.
      Deliver(sink, static_cast<const uint8_t*>(buffers_[buffer.index].address),
              std::min<size_t>(buffer.bytesused, buffers_[buffer.index].length));
    }
    // Done for skipped frames as well; a buffer kept back would be lost to the driver, and the
    // stream would stall once all were gone.
    if (io_->Ioctl(fd_, VIDIOC_QBUF, &buffer) < 0) {
      failed_ = true;
      sink->OnCameraRuntimeError(node_ + ": " + strerror(errno));
      return false;
    }
    return true;
  }

 private:
  struct Mapped {
    void* address;
    size_t length;
  };

  bool Fail() {
    ReleaseBuffers();
    return false;
  }

  void ReleaseBuffers() {
    for (const Mapped& m : buffers_) io_->Munmap(m.address, m.length);
    if (!buffers_.empty()) {
      // The zeroed count asks the driver to free its buffers. This comes after the unmapping, as a
      // driver can refuse while buffers are still mapped.
      v4l2_requestbuffers request;
      memset(&request, 0, sizeof(request));
      request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      request.memory = V4L2_MEMORY_MMAP;
      io_->Ioctl(fd_, VIDIOC_REQBUFS, &request);
    }
    buffers_.clear();
  }

  // Frames whose bytes do not hold the picture the format describes are
  // dropped.
  void Deliver(CameraFrameSink* sink, const uint8_t* data, size_t size) {
    CapturedPlanes planes;
    planes.width = width_;
    planes.height = height_;
    // The bytes of the first plane, padding included: 720 rows of 1280 bytes make 921600.
    const size_t luma = static_cast<size_t>(bytes_per_line_) * height_;
    switch (pixel_format_) {
      case V4L2_PIX_FMT_NV12:
        planes.type = kVideoNV12;
        planes.plane[0] = data;
        planes.stride[0] = bytes_per_line_;
        planes.rows[0] = height_;
        planes.plane[1] = data + luma;
        planes.stride[1] = bytes_per_line_;
        planes.rows[1] = (height_ + 1) / 2;
        // With those numbers the chroma plane adds 1280 * 360 = 460800 bytes, so a frame below
        // 1382400 bytes is dropped.
        if (size < luma + static_cast<size_t>(bytes_per_line_) * planes.rows[1]) return;
        break;
      case V4L2_PIX_FMT_YUYV:
        planes.type = kVideoYUY2;
        planes.plane[0] = data;
        planes.stride[0] = bytes_per_line_;
        planes.rows[0] = height_;
        // YUYV packs everything into one plane at two bytes a pixel, so bytes_per_line_ covers the
        // chroma as well and luma is the size of the whole picture.
        if (size < luma) return;
        break;
      case V4L2_PIX_FMT_YUV420: {
        planes.type = kVideoI420;
        // V4L2 gives the row length of the luma plane; the two chroma planes have half of it. With
        // 1280x720 each takes 640 * 360 = 230400 bytes, U before V.
        const int chroma_stride = bytes_per_line_ / 2;
        const size_t chroma = static_cast<size_t>(chroma_stride) * ((height_ + 1) / 2);
        planes.plane[0] = data;
        planes.stride[0] = bytes_per_line_;
        planes.rows[0] = height_;
        planes.plane[1] = data + luma;
        planes.plane[2] = data + luma + chroma;
        planes.stride[1] = planes.stride[2] = chroma_stride;
        planes.rows[1] = planes.rows[2] = (height_ + 1) / 2;
        if (size < luma + 2 * chroma) return;
        break;
      }
      // Reached when the driver has settled on a format outside kFormats; its frames are dropped
      // without an error.
      default:
        return;
    }
    sink->OnCameraFrame(planes);
  }

  bool HasControl(uint32_t id) {
    v4l2_queryctrl query;
    memset(&query, 0, sizeof(query));
    query.id = id;
    // A driver may list a control that it has disabled, which counts as not having it.
    return io_->Ioctl(fd_, VIDIOC_QUERYCTRL, &query) == 0 && !(query.flags & V4L2_CTRL_FLAG_DISABLED);
  }
  bool SetControl(uint32_t id, int value) {
    v4l2_control control;
    control.id = id;
    control.value = value;
    return io_->Ioctl(fd_, VIDIOC_S_CTRL, &control) == 0;
  }

  std::shared_ptr<V4l2Io> io_;
  const int fd_;
  const std::string node_;
  std::vector<uint32_t> formats_;
  // 0 until Init finds a usable format; SetPreset and StartStreaming may replace it by the
  // driver's choice.
  uint32_t pixel_format_ = 0;
  int width_ = 0;
  int height_ = 0;
  int bytes_per_line_ = 0;
  uint32_t size_image_ = 0;
  bool streaming_ = false;
  bool failed_ = false;
  std::vector<Mapped> buffers_;
};

}  // namespace

std::shared_ptr<V4l2Io> CreateLibV4l2Io() { return std::make_shared<LibV4l2Io>(); }

V4l2CameraBackend::V4l2CameraBackend(std::shared_ptr<V4l2Io> io) : io_(std::move(io)) {}

std::vector<CameraDescriptor> V4l2CameraBackend::Devices() {
  std::vector<CameraDescriptor> devices;
  for (const std::string& node : io_->DeviceNodes()) {
    const int fd = io_->Open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // A node that cannot be opened, for lack of rights for instance, is left out of the list.
    if (fd < 0) continue;
    v4l2_capability cap;
    memset(&cap, 0, sizeof(cap));
    if (io_->Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // One device can have several nodes. device_caps, where the driver fills it in, describes
      // this node, while capabilities covers the whole device and would let nodes without video
      // through.
      const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
        CameraDescriptor d;
        d.name = CString(cap.card, sizeof(cap.card));
        // Has the form "v4l2:/dev/video0|bus". The bus part ties the id to the place of
        // connection, so a camera elsewhere that later gets the same node name does not match.
        d.unique_id = std::string(kUniqueIdPrefix) + node + "|" + CString(cap.bus_info, sizeof(cap.bus_info));
        devices.push_back(d);
      }
    }
    io_->Close(fd);
  }
  return devices;
}

std::unique_ptr<CameraDevice> V4l2CameraBackend::Open(const std::string& unique_id) {
  const std::string prefix = kUniqueIdPrefix;
  // An id of another back-end is turned down without touching a device, and the registry goes on
  // to the next one.
  if (unique_id.compare(0, prefix.size(), prefix) != 0) return nullptr;
  // Only nodes the enumeration lists are opened: the id comes from outside.
  for (const CameraDescriptor& d : Devices()) {
    if (d.unique_id != unique_id) continue;
    // Takes the part between prefix and '|': in "v4l2:/dev/video0|bus" the bar is at 16 and the
    // prefix has 5 characters, which leaves the 11 of "/dev/video0".
    const std::string node = unique_id.substr(prefix.size(), unique_id.find('|') - prefix.size());
    const int fd = io_->Open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The camera takes over the descriptor before Init runs, so a failed Init closes it through
    // the destructor.
    std::unique_ptr<V4l2Camera> camera(new V4l2Camera(io_, fd, node));
    if (!camera->Init()) return nullptr;
    return camera;
  }
  return nullptr;
}

}  // namespace KovraRTC
