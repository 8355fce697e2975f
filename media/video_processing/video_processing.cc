#include <cstddef>

#include "media/base/system/trace/trace.h"
#include "media/video_processing/color_table.h"
#include "media/video_processing/video_processing.h"

namespace KovraRTC {
namespace VideoProcessing {

int32_t ColorEnhancement(I420VideoFrame* frame) {
  if (frame == nullptr || frame->IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoProcessing, -1, "Null frame pointer");
    return -1;
  }
  if (frame->width() <= 0 || frame->height() <= 0) {
    Trace::Add(kTraceError, kTraceVideoProcessing, -1, "Invalid frame size");
    return -1;
  }
  const int half_width = (frame->width() + 1) / 2;
  const int half_height = (frame->height() + 1) / 2;
  uint8_t* u_plane = frame->buffer(kUPlane);
  uint8_t* v_plane = frame->buffer(kVPlane);
  const int stride_u = frame->stride(kUPlane);
  const int stride_v = frame->stride(kVPlane);
  for (int y = 0; y < half_height; ++y) {
    uint8_t* u_row = u_plane + static_cast<size_t>(y) * stride_u;
    uint8_t* v_row = v_plane + static_cast<size_t>(y) * stride_v;
    for (int x = 0; x < half_width; ++x) {
      const uint8_t u = u_row[x];
      const uint8_t v = v_row[x];
      u_row[x] = colorTable[u][v];
      v_row[x] = colorTable[v][u];
    }
  }
  return 0;
}

int32_t Brighten(I420VideoFrame* frame, int delta) {
  if (frame == nullptr || frame->IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoProcessing, -1, "zero size frame");
    return -3;
  }
  if (frame->width() <= 0 || frame->height() <= 0) {
    Trace::Add(kTraceError, kTraceVideoProcessing, -1, "Invalid frame size");
    return -3;
  }
  uint8_t lut[256];
  for (int i = 0; i < 256; ++i) {
    const int v = i + delta;
    lut[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  uint8_t* y_plane = frame->buffer(kYPlane);
  const int stride = frame->stride(kYPlane);
  for (int y = 0; y < frame->height(); ++y) {
    uint8_t* row = y_plane + static_cast<size_t>(y) * stride;
    for (int x = 0; x < frame->width(); ++x) row[x] = lut[row[x]];
  }
  return 0;
}

}  // namespace VideoProcessing
}  // namespace KovraRTC
