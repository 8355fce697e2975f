/*
 * Maps the whole frames of a file through a Windows file mapping object, and releases view and
 * object on destruction.
 */
#include "media/video_engine/capture/camera/synthetic/mapped_frame_file.h"

#include <windows.h>

namespace KovraRTC {

std::unique_ptr<MappedFrameFile> MappedFrameFile::Open(const std::string& path, size_t frame_bytes) {
  if (frame_bytes == 0) return nullptr;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::unique_ptr<MappedFrameFile> mapped(new MappedFrameFile());
  mapped->frame_bytes_ = frame_bytes;
  mapped->frames_ = static_cast<size_t>(size.QuadPart) / frame_bytes;
  mapped->bytes_ = mapped->frames_ * frame_bytes;
  // Windows cannot create a mapping of an empty file, so a file without a whole frame skips this
  // and keeps both pointers null.
  if (mapped->bytes_ > 0) {
    // Copy-on-write view: the camera's stamp stays in this process.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
    // The mapping object spans the whole file (size 0, 0), while the view takes in the whole
    // frames alone.
    void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_COPY, 0, 0, mapped->bytes_) : nullptr;
    if (view == nullptr) {
      if (mapping != nullptr) CloseHandle(mapping);
      CloseHandle(file);
      return nullptr;
    }
    mapped->handle_ = mapping;
    mapped->data_ = static_cast<uint8_t*>(view);
  }
  // The mapping object keeps the file open by itself, so this handle can go on success too.
  CloseHandle(file);
  return mapped;
}

MappedFrameFile::~MappedFrameFile() {
  // A null test for each, as a file without frames has neither.
  if (data_ != nullptr) UnmapViewOfFile(data_);
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace KovraRTC
