// The text overlay's font (generated; see tools/video_tables/gen_glyphs.py).
#pragma once

#include <cstdint>

namespace KovraRTC {

// '!' (33) to '@' (64), 'A' to 'Z' (also used for 'a' to 'z'), '[' (91) to
// '`' (96). 24 bytes per glyph: 6 rows of 4 cells, non-zero for ink.
extern const uint8_t ascii33[32][24];
extern const uint8_t ascii65[26][24];
extern const uint8_t ascii91[6][24];

}  // namespace KovraRTC
