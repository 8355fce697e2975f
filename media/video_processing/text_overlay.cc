// PrintStringOnY: frame numbers and times stamped onto test pictures.
#include <cstdarg>
#include <cstdio>

#include "media/video_processing/glyph_tables.h"
#include "media/video_processing/video_util.h"

namespace KovraRTC {

namespace {

constexpr int kCellWidth = 10;
constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 12;

const uint8_t* GlyphOf(unsigned char c) {
  if (c >= 33 && c <= 64) return ascii33[c - 33];
  if (c >= 65 && c <= 90) return ascii65[c - 65];
  if (c >= 91 && c <= 96) return ascii91[c - 91];
  if (c >= 97 && c <= 122) return ascii65[c - 97];
  return nullptr;
}

}  // namespace

void PrintStringOnY(uint8_t* y_plane, int stride, int height, int x, int y, const char* format,
                    ...) {
  if (y_plane == nullptr || format == nullptr) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);

  int cell_x = x;
  for (const char* p = text; *p != '\0'; ++p, cell_x += kCellWidth) {
    const uint8_t* glyph = GlyphOf(static_cast<unsigned char>(*p));
    if (glyph == nullptr) continue;
    if (y < 0 || cell_x < 0 || y + kGlyphHeight > height || cell_x + kGlyphWidth > stride)
      continue;
    for (int row = 0; row < kGlyphHeight && y + row < height; ++row) {
      uint8_t* line = y_plane + static_cast<size_t>(y + row) * stride;
      for (int col = 0; col < kGlyphWidth && cell_x + col < stride; ++col) {
        if (glyph[(row / 2) * 4 + col / 2] != 0) line[cell_x + col] = 0;
      }
    }
  }
}

}  // namespace KovraRTC
