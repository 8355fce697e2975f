/*
 * Maps the whole frames of a file with mmap, and unmaps them when the object is destroyed.
 */
#include "media/video_engine/capture/camera/synthetic/mapped_frame_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KovraRTC {

std::unique_ptr<MappedFrameFile> MappedFrameFile::Open(const std::string& path, size_t frame_bytes) {
  if (frame_bytes == 0) return nullptr;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) {
    close(fd);
    return nullptr;
  }
  std::unique_ptr<MappedFrameFile> file(new MappedFrameFile());
  file->frame_bytes_ = frame_bytes;
  // Integer division drops a partial last frame: 3000000 bytes at 1382400 a frame give 2 frames
  // and a mapping of 2764800 bytes.
  file->frames_ = static_cast<size_t>(st.st_size) / frame_bytes;
  file->bytes_ = file->frames_ * frame_bytes;
  // mmap refuses a zero length, so without a whole frame data_ stays null and the destructor has
  // nothing to unmap.
  if (file->bytes_ > 0) {
    void* map = mmap(nullptr, file->bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      close(fd);
      return nullptr;
    }
    file->data_ = static_cast<uint8_t*>(map);
  }
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  return file;
}

MappedFrameFile::~MappedFrameFile() {
  if (data_ != nullptr) munmap(data_, bytes_);
}

}  // namespace KovraRTC
