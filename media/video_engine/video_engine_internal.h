// Helpers the video engine's own sources share (VideoEngine is split over
// several files); not for use outside media/video_engine.
#pragma once

#include <cstdint>

#include "media/base/system/trace/trace.h"
#include "media/video_engine/receive/vie_stream_selector.h"

namespace kovra {
namespace media {

// Manager-level trace id of engine 0.
constexpr int32_t kEngineTraceId = 0xFFFF;

// One printf-style line of the video module's trace, under no engine id.
void Log(KovraRTC::TraceLevel level, const char* format, ...) KOVRA_TRACE_FORMAT(2, 3);

// The selector speaks to whichever listener the engine has now.
inline VideoStreamSelector* Selector(VideoStreamSelector* selector, IVideoListener* listener) {
  selector->SetListener(listener);
  return selector;
}

}  // namespace media
}  // namespace kovra
