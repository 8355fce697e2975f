// The known picture of the capture tests' window: a grid of cells, each a
// colour of its own.
#pragma once

#include <cstdint>

namespace kovra_test {

constexpr int kPatternWidth = 320;
constexpr int kPatternHeight = 240;
constexpr int kPatternCell = 40;

// Red, green, blue of the cell holding pixel (x, y).
inline void PatternColour(int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) {
  const int c = x / kPatternCell;
  const int w = y / kPatternCell;
  *r = static_cast<uint8_t>(c * 32 + 16);
  *g = static_cast<uint8_t>(w * 40 + 20);
  *b = static_cast<uint8_t>(((c + w) % 2) ? 230 : 25);
}

}  // namespace kovra_test
