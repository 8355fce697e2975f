// The small-picture denoiser that the software video encoders run on their
// input: a recursive spatio-temporal low-pass (8-bit samples, 16-bit state,
// 4-bit tables) applied in place to the three planes of an I420 picture.
// A plain state record with free functions, so both the VP8 and the H.264
// encoders can own one.
#pragma once

#include <cstdint>

namespace KovraRTC {

struct Hqdn3dContext {
  double strength[4];          // luma spatial, luma temporal, chroma spatial, chroma temporal
  int16_t* coefs[4];           // 8192 entries each, in the same order
  int width;                   // luma size; chroma planes use half of each, rounded up
  int height;
  bool tables_set;
  bool temporal_zero[2];       // luma, chroma temporal table all zeros
  bool history_set[3];
  int history_width[3];         // plane size the history was started with
  int history_height[3];
  uint16_t* line;              // one row of 16-bit state
  uint16_t* history[3];        // one plane of 16-bit state per plane
};

// Allocates the state for pictures up to width x height. Null on bad sizes
// or when memory runs out (nothing is left allocated).
Hqdn3dContext* video_denoiser_init(int width, int height);
// Builds the four tables. The tables are rebuilt only when a strength
// differs from the one they were built for. -1 for a null context.
int video_denoiser_set_strength(Hqdn3dContext* ctx, double luma_spatial, double luma_temporal,
                                double chroma_spatial, double chroma_temporal);
// Forgets the previous picture: the next one starts the temporal state.
void video_denoiser_reset_history(Hqdn3dContext* ctx);
// Denoises one plane (0 luma, 1 and 2 chroma) of the picture, src and dst
// may be the same buffer. width/height are the plane's own size and must
// fit the context. -1 when they do not or the tables are not set.
int video_denoiser_denoise_component(Hqdn3dContext* ctx, int plane, const uint8_t* src,
                                     int src_stride, uint8_t* dst, int dst_stride, int width,
                                     int height);
// Denoises an I420 picture of width x height in place.
int video_denoiser_denoise_i420(Hqdn3dContext* ctx, uint8_t* y, int stride_y, uint8_t* u,
                                int stride_u, uint8_t* v, int stride_v, int width, int height);
void video_denoiser_destroy(Hqdn3dContext* ctx);

// One table entry set as the tables are built (tests check single entries).
void video_denoiser_build_table(int16_t* table, double strength);

}  // namespace KovraRTC
