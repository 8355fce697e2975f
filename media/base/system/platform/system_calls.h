// The few calls the media foundation makes that the platforms spell
// differently; each platform folder defines them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace KovraRTC {

// The system's id of the calling thread (as trace lines print it).
uint32_t SystemThreadId();
// Processors online; 0 or less when the system cannot tell.
long SystemProcessorCount();
// The local time of a time_t, thread-safe; false when it cannot be
// converted.
bool SystemLocalTime(time_t seconds, struct tm* local);
// ctime's text of a time_t (newline included) into a buffer of at least
// 26 characters; false when it cannot be converted or does not fit.
bool SystemDateText(time_t seconds, char* buffer, size_t size);

}  // namespace KovraRTC
