/*
 * Formats a message into a 1024-byte stack buffer, cutting off longer text, and adds it to the
 * video module's trace.
 */
#include "media/video_engine/video_engine_internal.h"

#include <cstdarg>
#include <cstdio>

namespace kovra {
namespace media {

void Log(KovraRTC::TraceLevel level, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  KovraRTC::Trace::Add(level, KovraRTC::kTraceVideo, -1, "%s", line);
}

}  // namespace media
}  // namespace kovra
