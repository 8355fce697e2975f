/*
 * Checks the text drawing on a luma plane and the glyph tables behind it. The drawing tests fill a
 * 64x32 plane with 200, print a string and count the zero pixels in a rectangle, then compare that
 * with the ink worked out from the table, so no stored pictures are needed.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "media/video_processing/glyph_tables.h"
#include "media/video_processing/video_util.h"

namespace KovraRTC {
namespace {

constexpr int kW = 64, kH = 32;

// Pixels set to 0 inside [x0, x1) x [y0, y1).
int InkIn(const std::vector<uint8_t>& p, int x0, int x1, int y0, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += p[y * kW + x] == 0;
  return n;
}

// Each of the 24 cells, 4 across and 6 down, becomes a 2x2 block on the plane, so a glyph with 10
// set cells inks 40 pixels.
int GlyphInk(const uint8_t* glyph) {
  int n = 0;
  for (int i = 0; i < 24; ++i) n += glyph[i] != 0 ? 4 : 0;
  return n;
}

TEST(PrintStringOnYTest, InksOnlyTheCellsOfEachGlyph) {
  std::vector<uint8_t> plane(kW * kH, 200);
  PrintStringOnY(plane.data(), kW, kH, 4, 6, "ab");
  // 'a' is drawn with A's glyph at x 4..11, 'b' with B's at x 14..21, rows
  // 6..17; nothing else changes.
  EXPECT_EQ(GlyphInk(ascii65[0]), InkIn(plane, 4, 12, 6, 18));
  EXPECT_EQ(GlyphInk(ascii65[1]), InkIn(plane, 14, 22, 6, 18));
  EXPECT_EQ(InkIn(plane, 0, kW, 0, kH), GlyphInk(ascii65[0]) + GlyphInk(ascii65[1]));
  for (int cell = 0; cell < 24; ++cell) {
    // Cell 7 is column 3 of row 1, so its block starts at x = 4 + 6 = 10 and y = 6 + 2 = 8.
    const int x = 4 + (cell % 4) * 2, y = 6 + (cell / 4) * 2;
    const bool ink = ascii65[0][cell] != 0;
    EXPECT_EQ(ink, plane[y * kW + x] == 0);
    EXPECT_EQ(ink, plane[(y + 1) * kW + x + 1] == 0);
  }
  for (uint8_t v : plane) EXPECT_TRUE(v == 0 || v == 200);
}

// A glyph is 8 wide and 12 high, so y = 21 would need row 32 and x = 57 would need column 64, each
// one past the edge.
TEST(PrintStringOnYTest, TextPastTheEdgesDrawsNothing) {
  struct Case {
    int x, y;
    const char* text;
  } cases[] = {{0, kH - 11, "AB"}, {0, -1, "A"}, {-1, 0, "A"}, {kW - 7, 0, "A"}, {0, 0, "   "}};
  for (const Case& c : cases) {
    std::vector<uint8_t> plane(kW * kH, 200);
    PrintStringOnY(plane.data(), kW, kH, c.x, c.y, "%s", c.text);
    EXPECT_EQ(0, InkIn(plane, 0, kW, 0, kH)) << c.x << "," << c.y;
  }
  // A space advances one cell; the digits come from the first table.
  std::vector<uint8_t> plane(kW * kH, 200);
  PrintStringOnY(plane.data(), kW, kH, 0, 0, " %d", 7);
  EXPECT_EQ(0, InkIn(plane, 0, 10, 0, kH));
  EXPECT_EQ(GlyphInk(ascii33['7' - 33]), InkIn(plane, 10, 18, 0, 12));
  // Only the characters that fit are drawn.
  std::vector<uint8_t> wide(kW * kH, 200);
  PrintStringOnY(wide.data(), kW, kH, 0, 0, "%s", "ZZZZZZZZZZ");
  // Glyphs start 10 pixels apart: the sixth covers x 50..57, while the seventh would need 60..67.
  EXPECT_EQ(6 * GlyphInk(ascii65['Z' - 65]), InkIn(wide, 0, kW, 0, kH));
}

TEST(GlyphTablesTest, EveryGlyphHasInkInItsCells) {
  for (int g = 0; g < 32; ++g) EXPECT_GT(GlyphInk(ascii33[g]), 0) << g;
  for (int g = 0; g < 26; ++g) EXPECT_GT(GlyphInk(ascii65[g]), 0) << g;
  for (int g = 0; g < 6; ++g) EXPECT_GT(GlyphInk(ascii91[g]), 0) << g;
  // Each pair of letters is compared once, so no two letters can share the same picture.
  for (int g = 0; g < 26; ++g)
    for (int h = g + 1; h < 26; ++h) EXPECT_NE(0, std::memcmp(ascii65[g], ascii65[h], 24)) << g << h;
}

}  // namespace
}  // namespace KovraRTC
