// The colour enhancement's chroma remap (generated; see
// tools/video_tables/gen_color_table.py), indexed [own value][other value].
#pragma once

#include <cstdint>

namespace KovraRTC {

extern const uint8_t colorTable[256][256];

}  // namespace KovraRTC
