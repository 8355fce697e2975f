// Small platform services of the media engine facade: lines for the
// system log (the trace service's system-log output) and the user's
// documents directory (where the voice engine's data recorder puts files).
#pragma once

namespace kovra {
namespace media {

// One line in the system log.
void ns_log(const char* text);
void ns_logv(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace media
}  // namespace kovra

// The user's documents directory, copied with at most capacity - 1 bytes
// and always terminated. 0, or -1 for a capacity below 2 or when there is
// no such directory.
int GetDocumentDirectory(char* out, int capacity);
