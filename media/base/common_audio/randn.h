// Standard-normal pseudo-random numbers (comfort noise and tests).
#pragma once

#include <cstddef>

namespace KovraRTC {

// Fills count standard-normal values. The generator state is process-wide
// and persists between calls; not safe for concurrent callers.
void GenerateRandn(float* output, size_t count);

}  // namespace KovraRTC
