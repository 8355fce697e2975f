// Below the voice engine, which fills the block, and the facade, which hands
// it out through IChatEngine::getEngineEvents.
#pragma once

#include <cstdint>

namespace kovra {
namespace media {

// The media engine's process-wide event counters, copied out whole. Fields
// are read by position (field 21 counts recording device callbacks, field
// 22 playout device callbacks); the media threads write them without a lock.
struct ChatEngineEventData {
  static constexpr int kFieldCount = 33;
  int32_t fields[kFieldCount] = {};
};

}  // namespace media
}  // namespace kovra
