// Test input of the VP8 encoder: a raw I420 file whose frames replace the
// camera's content, centred when the file's frames are larger.
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "media/audio_file/audio_file_path.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"

namespace KovraRTC {

namespace {

constexpr int kMaxFileDimension = 4096;

// "name_640x360.yuv": the height is the run of digits just before the first
// '.', the width the run ending two characters before the height.
bool SizeFromName(const std::string& path, int* width, int* height) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  size_t h_begin = dot;
  while (h_begin > 0 && std::isdigit(static_cast<unsigned char>(name[h_begin - 1]))) --h_begin;
  if (h_begin == dot || h_begin < 2) return false;
  const size_t w_end = h_begin - 1;  // one past the width's last digit
  size_t w_begin = w_end;
  while (w_begin > 0 && std::isdigit(static_cast<unsigned char>(name[w_begin - 1]))) --w_begin;
  if (w_begin == w_end) return false;
  if (dot - h_begin > 5 || w_end - w_begin > 5) return false;
  *height = std::stoi(name.substr(h_begin, dot - h_begin));
  *width = std::stoi(name.substr(w_begin, w_end - w_begin));
  return true;
}

}  // namespace

void VP8EncoderImpl::StartVideoFile(const char* path) {
  std::lock_guard<std::mutex> lock(file_lock_);
  if (path == nullptr) return;
  int width = 0, height = 0;
  // A page can name this file: only a file inside the data directory, with
  // a sane frame size in its name, is read.
  if (!SizeFromName(path, &width, &height) || width < 2 || height < 2 ||
      width > kMaxFileDimension || height > kMaxFileDimension) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, 0,
               "Video file input refused: no frame size up to %dx%d in the name", kMaxFileDimension,
               kMaxFileDimension);
    return;
  }
  if (video_file_ == nullptr) {
    const int fd = OpenConfinedAudioFile(path, false);
    if (fd < 0) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, 0,
                 "Video file input refused: not a readable file in the data directory");
      return;
    }
    video_file_ = fdopen(fd, "rb");
    if (video_file_ == nullptr) {
      close(fd);
      return;
    }
  }
  file_width_ = width;
  file_height_ = height;
  file_row_.assign(static_cast<size_t>(width), 0);
  video_file_enabled_ = true;
  Trace::Add(kTraceInfo, kTraceVideoCoding, 0,
             "Start reading video from file %s, width = %d, height = %d\n", path, width, height);
}

void VP8EncoderImpl::CloseVideoFileLocked() {
  if (video_file_ != nullptr) {
    std::fclose(video_file_);
    video_file_ = nullptr;
  }
  video_file_enabled_ = false;
}

void VP8EncoderImpl::StopVideoFile() {
  std::lock_guard<std::mutex> lock(file_lock_);
  if (video_file_ != nullptr) Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "Stop reading video from file\n");
  CloseVideoFileLocked();
}

int VP8EncoderImpl::ReadVideoFile(const I420VideoFrame& frame) {
  const int fw = frame.width();
  const int fh = frame.height();
  if (file_width_ < fw || file_height_ < fh) {
    Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "The input video file's resolution is not legal\n");
    CloseVideoFileLocked();
    return -1;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool short_read = false;
    auto read_row = [&](size_t n) {
      if (std::fread(file_row_.data(), 1, n, video_file_) != n) short_read = true;
    };
    auto skip = [&](long n) {
      if (n > 0 && std::fseek(video_file_, n, SEEK_CUR) != 0) short_read = true;
    };
    uint8_t* y = raw_.planes[VPX_PLANE_Y];
    const int x0 = (file_width_ - fw) / 2;
    for (int r = 0; r < fh && !short_read; ++r) {
      read_row(static_cast<size_t>(file_width_));
      std::memcpy(y + r * raw_.stride[VPX_PLANE_Y], file_row_.data() + x0, static_cast<size_t>(fw));
    }
    skip(static_cast<long>(file_height_ - fh) * file_width_);
    for (int p : {VPX_PLANE_U, VPX_PLANE_V}) {
      uint8_t* c = raw_.planes[p];
      const int cx0 = (file_width_ - fw) / 4;
      for (int r = 0; r < fh / 2 && !short_read; ++r) {
        read_row(static_cast<size_t>(file_width_ / 2));
        std::memcpy(c + r * raw_.stride[p], file_row_.data() + cx0, static_cast<size_t>(fw / 2));
      }
      skip(static_cast<long>(file_height_ - fh) * file_width_ / 4);
    }
    if (!short_read) return 0;
    // The end of the file: start again from its beginning.
    std::rewind(video_file_);
    if (listener_ != nullptr) listener_->onReportVideoFile();
  }
  return 0;
}

}  // namespace KovraRTC
