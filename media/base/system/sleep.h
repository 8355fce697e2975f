// Sleeping for the media stack.
#pragma once

namespace KovraRTC {

// One nanosleep of that many milliseconds; not resumed when interrupted.
void SleepMs(int msecs);

}  // namespace KovraRTC
