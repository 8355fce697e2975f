// An I420 frame of any size and row strides for tests and benchmarks of the
// video delivery path. The picture is a pattern of bars and a moving ramp
// that differs per plane, row and seed; the row padding beyond the picture
// holds a marker byte so that a copy taking padding for picture shows.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/fakes/view_frame_base.h"

namespace kovra {
namespace fakes {

class i420_test_frame final : public view_frame_base {
 public:
  static constexpr uint8_t kPaddingMarker = 0xEE;

  // Strides of 0 mean "as wide as the plane".
  i420_test_frame(int width, int height, int y_stride = 0, int chroma_stride = 0,
                  uint32_t seed = 0)
      : width_(width), height_(height) {
    const int chroma_width = (width + 1) / 2;
    const int chroma_height = (height + 1) / 2;
    strides_[0] = y_stride > 0 ? y_stride : width;
    strides_[1] = strides_[2] = chroma_stride > 0 ? chroma_stride : chroma_width;
    const int rows[3] = {height, chroma_height, chroma_height};
    const int widths[3] = {width, chroma_width, chroma_width};
    for (int p = 0; p < 3; ++p) {
      planes_[p].assign(static_cast<size_t>(strides_[p]) * static_cast<size_t>(rows[p]),
                        kPaddingMarker);
      for (int y = 0; y < rows[p]; ++y)
        for (int x = 0; x < widths[p]; ++x)
          planes_[p][static_cast<size_t>(y) * static_cast<size_t>(strides_[p]) +
                     static_cast<size_t>(x)] = pixel(p, x, y, seed);
    }
  }

  // The byte the pattern puts at column x of row y of the plane.
  static uint8_t pixel(int plane, int x, int y, uint32_t seed) {
    const uint32_t bar = static_cast<uint32_t>(x) * 8u / 97u;  // coloured bars
    const uint32_t v = bar * 29u + static_cast<uint32_t>(y) * 3u +
                       static_cast<uint32_t>(x) * static_cast<uint32_t>(plane + 1) +
                       seed * 7u + static_cast<uint32_t>(plane) * 85u;
    uint8_t b = static_cast<uint8_t>(v);
    return b == kPaddingMarker ? static_cast<uint8_t>(b + 1) : b;
  }

  const uint8_t* buffer(PlaneType plane) const override { return planes_[plane].data(); }
  int stride(PlaneType plane) const override { return strides_[plane]; }
  int width() const override { return width_; }
  int height() const override { return height_; }

  uint8_t* mutable_buffer(PlaneType plane) { return planes_[plane].data(); }

 private:
  int width_;
  int height_;
  int strides_[3];
  std::vector<uint8_t> planes_[3];
};

// A frame whose sizes and pointers are whatever a test sets, for the checks
// that refuse frames which would be read out of bounds.
class raw_test_frame final : public view_frame_base {
 public:
  const uint8_t* buffers[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  int frame_width = 0;
  int frame_height = 0;

  const uint8_t* buffer(PlaneType plane) const override { return buffers[plane]; }
  int stride(PlaneType plane) const override { return strides[plane]; }
  int width() const override { return frame_width; }
  int height() const override { return frame_height; }
};

}  // namespace fakes
}  // namespace kovra
