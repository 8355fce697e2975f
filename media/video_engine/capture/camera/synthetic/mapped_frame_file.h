// A file of raw frames mapped into memory for the synthetic camera: the
// camera hands its frames on from the mapping, so a frame costs no read
// and no copy. The mapping is private and writable: what the camera draws
// into a frame (its stamp) stays in this process's copy of the pages it
// touches, and the file is never written. The file's pages count in the
// process's resident size (shared with the page cache) once read. The file
// must not shrink while mapped (a test tool's input, not a user's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace KovraRTC {

class MappedFrameFile {
 public:
  // The file's first bytes, whole frames of frame_bytes only (a partial
  // frame at the end is left out); none when the file cannot be opened or
  // mapped. A file shorter than a frame opens with no frames.
  static std::unique_ptr<MappedFrameFile> Open(const std::string& path, size_t frame_bytes);
  ~MappedFrameFile();

  size_t frames() const { return frames_; }
  // Frame index, 0 <= index < frames().
  uint8_t* frame(size_t index) const { return data_ + index * frame_bytes_; }

 private:
  MappedFrameFile() = default;
  uint8_t* data_ = nullptr;
  size_t bytes_ = 0;
  size_t frame_bytes_ = 0;
  size_t frames_ = 0;
  void* handle_ = nullptr;  // the platform's mapping object, where it has one
};

}  // namespace KovraRTC
