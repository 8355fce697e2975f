// Sizing, copying, conversion, mirroring, comparison and annotation of I420
// frames. libyuv does the pixel work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "media/video_processing/i420_video_frame.h"
#include "media/video_processing/video_types.h"

namespace KovraRTC {

// (value + alignment - 1) rounded down to a multiple of alignment (a power
// of two).
int AlignInt(int value, int alignment);
// Y stride = width rounded up to 16; chroma stride = (width + 1) / 2 rounded
// up to 16.
void Calc16ByteAlignedStride(int width, int* stride_y, int* stride_uv);
// Bytes of a width x height picture of that type, or -1 when the type has
// no fixed size here.
int CalcBufferSize(VideoType type, int width, int height);
VideoType RawVideoTypeToCommonVideoVideoType(RawVideoType type);
// The libyuv FourCC of the type; 0xFFFFFFFF for none.
uint32_t ConvertVideoType(VideoType video_type);
// 0, 90, 180 and 270 pass; anything else becomes 0.
VideoRotationMode ConvertRotationMode(int rotation);

// The frame's visible pixels back to back (Y, U, V rows); the bytes written
// or -1 when the frame is empty or size is too small.
int ExtractBuffer(const I420VideoFrame& input_frame, size_t size, uint8_t* buffer);
// The same layout to a file; -1 on a null file, an empty frame or a short
// write.
int PrintI420VideoFrame(const I420VideoFrame& frame, FILE* file);

// Converts (and crops and turns) a picture into the already allocated
// dst_frame. The crop is dst_frame's size (exchanged for 90 and 270) at
// (crop_x, crop_y) and must lie inside the source; for uncompressed formats
// sample_size must cover the source, for MJPG it is the JPEG's length. A
// negative src_height flips the source. 0, or negative on failure.
int ConvertToI420(VideoType src_video_type, const uint8_t* src_frame, int crop_x, int crop_y,
                  int src_width, int src_height, size_t sample_size, VideoRotationMode rotation,
                  I420VideoFrame* dst_frame);
// dst_sample_size is the destination's row pitch in bytes (0: packed).
int ConvertFromI420(const I420VideoFrame& src_frame, VideoType dst_video_type,
                    int dst_sample_size, uint8_t* dst_frame);
// The frame holds YV12 data (U and V exchanged).
int ConvertFromYV12(const I420VideoFrame& src_frame, VideoType dst_video_type,
                    int dst_sample_size, uint8_t* dst_frame);
int ConvertNV12ToRGB565(const uint8_t* src_frame, uint8_t* dst_frame, int width, int height);
// dst_stride 0 means 4 x width.
int ConvertRGB24ToARGB(const uint8_t* src_frame, uint8_t* dst_frame, int width, int height,
                       int dst_stride);

int MirrorI420LeftRight(const I420VideoFrame* src_frame, I420VideoFrame* dst_frame);
int MirrorI420UpDown(const I420VideoFrame* src_frame, I420VideoFrame* dst_frame);

// Over the three planes, capped at 48 dB (identical frames); -1 for null,
// empty or differently sized frames.
double I420PSNR(const I420VideoFrame* ref_frame, const I420VideoFrame* test_frame);
double I420SSIM(const I420VideoFrame* ref_frame, const I420VideoFrame* test_frame);

// Stamps printf-formatted text in black into a Y plane (stride is also the
// row pitch) at column x, row y.
void PrintStringOnY(uint8_t* y_plane, int stride, int height, int x, int y, const char* format,
                    ...) __attribute__((format(printf, 6, 7)));

}  // namespace KovraRTC
