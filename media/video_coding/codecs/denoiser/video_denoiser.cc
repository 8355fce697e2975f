#include "media/video_coding/codecs/denoiser/video_denoiser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace KovraRTC {

namespace {

constexpr int kTableSize = 8192;
constexpr int kTableCentre = 4096;

inline uint32_t Enter(uint8_t sample) { return (static_cast<uint32_t>(sample) << 8) + 127; }

inline uint32_t Lowpass(int prev, int cur, const int16_t* coef) {
  // Arithmetic shift of the signed difference picks the table entry.
  int d = (prev - cur) >> 4;
  return static_cast<uint32_t>(cur + coef[d]);
}

// kTemporal false: the temporal table is all zeros, so its step returns
// its input unchanged and is left out (the result is the same).
template <bool kTemporal>
void DenoiseSpatial(const uint8_t* src, int sstride, uint8_t* dst, int dstride, uint16_t* line,
                    uint16_t* hist, int w, int h, const int16_t* spatial,
                    const int16_t* temporal) {
  spatial += kTableCentre;
  temporal += kTableCentre;
  uint32_t p = Enter(src[0]);
  uint32_t tmp;
  for (int x = 0; x < w; ++x) {
    line[x] = static_cast<uint16_t>(tmp = p = Lowpass(p, Enter(src[x]), spatial));
    if (kTemporal) tmp = Lowpass(hist[x], tmp, temporal);
    hist[x] = static_cast<uint16_t>(tmp);
    dst[x] = static_cast<uint8_t>(tmp >> 8);
  }
  for (int y = 1; y < h; ++y) {
    src += sstride;
    dst += dstride;
    hist += w;
    p = Enter(src[0]);
    int x = 0;
    for (; x < w - 1; ++x) {
      line[x] = static_cast<uint16_t>(tmp = Lowpass(line[x], p, spatial));
      p = Lowpass(p, Enter(src[x + 1]), spatial);
      if (kTemporal) tmp = Lowpass(hist[x], tmp, temporal);
      hist[x] = static_cast<uint16_t>(tmp);
      dst[x] = static_cast<uint8_t>(tmp >> 8);
    }
    line[x] = static_cast<uint16_t>(tmp = Lowpass(line[x], p, spatial));
    if (kTemporal) tmp = Lowpass(hist[x], tmp, temporal);
    hist[x] = static_cast<uint16_t>(tmp);
    dst[x] = static_cast<uint8_t>(tmp >> 8);
  }
}

void DenoiseTemporal(const uint8_t* src, int sstride, uint8_t* dst, int dstride, uint16_t* hist,
                     int w, int h, const int16_t* temporal) {
  temporal += kTableCentre;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t tmp = Lowpass(hist[x], Enter(src[x]), temporal);
      hist[x] = static_cast<uint16_t>(tmp);
      dst[x] = static_cast<uint8_t>(tmp >> 8);
    }
    src += sstride;
    dst += dstride;
    hist += w;
  }
}

int ChromaSize(int n) { return (n + 1) / 2; }

// Every encoder made builds its four tables, about 32000 powers: a media
// engine made only to list devices paid most of a millisecond for it. The
// encoders use a handful of strengths, so the tables are built once per
// process and copied. Entries are keyed by the strength's bit pattern, the
// same test that decides whether a context's tables are current.
class TableCache {
 public:
  void CopyTo(int16_t* table, double strength) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* entry = nullptr;
    for (Entry& e : entries_) {
      if (e.table != nullptr && std::memcmp(&e.strength, &strength, sizeof(strength)) == 0) {
        entry = &e;
        break;
      }
    }
    if (entry == nullptr) {
      // Full: the oldest entry makes room.
      entry = &entries_[next_];
      next_ = (next_ + 1) % kEntries;
      if (entry->table == nullptr) entry->table.reset(new int16_t[kTableSize]);
      std::memset(entry->table.get(), 0, kTableSize * sizeof(int16_t));
      video_denoiser_build_table(entry->table.get(), strength);
      entry->strength = strength;
    }
    std::memcpy(table, entry->table.get(), kTableSize * sizeof(int16_t));
  }

 private:
  static constexpr int kEntries = 16;
  struct Entry {
    double strength = 0;
    std::unique_ptr<int16_t[]> table;
  };
  std::mutex mutex_;
  Entry entries_[kEntries];
  int next_ = 0;
};

TableCache& Tables() {
  // Never destroyed: encoders may still be made while the process exits.
  static TableCache* cache = new TableCache();
  return *cache;
}

}  // namespace

void video_denoiser_build_table(int16_t* table, double strength) {
  double s = strength < 252 ? strength : 252;
  double gamma = std::log(0.25) / std::log(1.0 - s / 255.0 - 0.00001);
  for (int i = -4080; i <= 4080; ++i) {
    double f = ((i * 32) + 15) / 512.0;
    // Near the table's ends |f| passes 255: the base would go negative and
    // its power be undefined, so it stops at 0.
    double simil = 1.0 - std::fabs(f) / 255.0;
    if (simil < 0) simil = 0;
    table[kTableCentre + i] = static_cast<int16_t>(std::lrint(std::pow(simil, gamma) * 256.0 * f));
  }
  table[0] = strength != 0 ? 1 : 0;
}

Hqdn3dContext* video_denoiser_init(int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
  Hqdn3dContext* ctx = static_cast<Hqdn3dContext*>(std::calloc(1, sizeof(Hqdn3dContext)));
  if (ctx == nullptr) return nullptr;
  ctx->width = width;
  ctx->height = height;
  bool ok = true;
  for (int t = 0; t < 4 && ok; ++t) {
    ctx->coefs[t] = static_cast<int16_t*>(std::calloc(kTableSize, sizeof(int16_t)));
    ok = ctx->coefs[t] != nullptr;
  }
  if (ok) {
    // The row and the history are written before they are read (the first
    // picture of a size fills the history), so they are not zeroed: every
    // encoder made would pay for it.
    ctx->line = static_cast<uint16_t*>(std::malloc(width * sizeof(uint16_t)));
    ok = ctx->line != nullptr;
  }
  for (int p = 0; p < 3 && ok; ++p) {
    size_t n = p == 0 ? static_cast<size_t>(width) * height
                      : static_cast<size_t>(ChromaSize(width)) * ChromaSize(height);
    ctx->history[p] = static_cast<uint16_t*>(std::malloc(n * sizeof(uint16_t)));
    ok = ctx->history[p] != nullptr;
  }
  if (!ok) {
    video_denoiser_destroy(ctx);
    return nullptr;
  }
  return ctx;
}

int video_denoiser_set_strength(Hqdn3dContext* ctx, double luma_spatial, double luma_temporal,
                                double chroma_spatial, double chroma_temporal) {
  if (ctx == nullptr) return -1;
  const double wanted[4] = {luma_spatial, luma_temporal, chroma_spatial, chroma_temporal};
  if (ctx->tables_set && std::memcmp(wanted, ctx->strength, sizeof(wanted)) == 0) return 0;
  for (int t = 0; t < 4; ++t) {
    if (ctx->coefs[t] == nullptr) {
      ctx->tables_set = false;
      return -1;
    }
    // A table built in place writes the same entries and leaves the rest
    // zero, as the cached copy has them.
    Tables().CopyTo(ctx->coefs[t], wanted[t]);
    ctx->strength[t] = wanted[t];
  }
  for (int k = 0; k < 2; ++k) {
    const int16_t* t = ctx->coefs[k == 0 ? 1 : 3];
    bool zero = true;
    for (int i = kTableCentre - 4080; i <= kTableCentre + 4080 && zero; ++i) zero = t[i] == 0;
    ctx->temporal_zero[k] = zero;
  }
  ctx->tables_set = true;
  return 0;
}

void video_denoiser_reset_history(Hqdn3dContext* ctx) {
  if (ctx == nullptr) return;
  for (bool& set : ctx->history_set) set = false;
}

int video_denoiser_denoise_component(Hqdn3dContext* ctx, int plane, const uint8_t* src,
                                     int src_stride, uint8_t* dst, int dst_stride, int width,
                                     int height) {
  if (ctx == nullptr || !ctx->tables_set || plane < 0 || plane > 2 || src == nullptr ||
      dst == nullptr || width <= 0 || height <= 0 || src_stride < width || dst_stride < width) {
    return -1;
  }
  int max_w = plane == 0 ? ctx->width : ChromaSize(ctx->width);
  int max_h = plane == 0 ? ctx->height : ChromaSize(ctx->height);
  if (width > max_w || height > max_h) return -1;
  const int16_t* spatial = ctx->coefs[plane == 0 ? 0 : 2];
  const int16_t* temporal = ctx->coefs[plane == 0 ? 1 : 3];
  uint16_t* hist = ctx->history[plane];
  // A picture of another size starts the temporal state again.
  if (!ctx->history_set[plane] || ctx->history_width[plane] != width ||
      ctx->history_height[plane] != height) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        hist[y * width + x] = static_cast<uint16_t>(Enter(src[y * src_stride + x]));
      }
    }
    ctx->history_set[plane] = true;
    ctx->history_width[plane] = width;
    ctx->history_height[plane] = height;
  }
  if (spatial[0]) {
    if (ctx->temporal_zero[plane == 0 ? 0 : 1]) {
      DenoiseSpatial<false>(src, src_stride, dst, dst_stride, ctx->line, hist, width, height,
                            spatial, temporal);
    } else {
      DenoiseSpatial<true>(src, src_stride, dst, dst_stride, ctx->line, hist, width, height,
                           spatial, temporal);
    }
  } else {
    DenoiseTemporal(src, src_stride, dst, dst_stride, hist, width, height, temporal);
  }
  return 0;
}

int video_denoiser_denoise_i420(Hqdn3dContext* ctx, uint8_t* y, int stride_y, uint8_t* u,
                                int stride_u, uint8_t* v, int stride_v, int width, int height) {
  int cw = ChromaSize(width);
  int ch = ChromaSize(height);
  if (video_denoiser_denoise_component(ctx, 0, y, stride_y, y, stride_y, width, height) != 0) {
    return -1;
  }
  if (video_denoiser_denoise_component(ctx, 1, u, stride_u, u, stride_u, cw, ch) != 0) return -1;
  if (video_denoiser_denoise_component(ctx, 2, v, stride_v, v, stride_v, cw, ch) != 0) return -1;
  return 0;
}

void video_denoiser_destroy(Hqdn3dContext* ctx) {
  if (ctx == nullptr) return;
  for (int16_t* c : ctx->coefs) std::free(c);
  std::free(ctx->line);
  for (uint16_t* h : ctx->history) std::free(h);
  std::free(ctx);
}

}  // namespace KovraRTC
