// The terminal's key wait: standard input out of canonical mode and echo
// for one key, then as it was.
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "media/audio_device/audio_device_utility.h"

namespace KovraRTC {

void AudioDeviceUtility::WaitForKey() {
  struct termios oldt;
  const bool have_terminal = tcgetattr(STDIN_FILENO, &oldt) == 0;
  if (have_terminal) {
    struct termios newt = oldt;
    newt.c_lflag &= ~(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &newt);
  }
  if (getchar() == '\n') getchar();
  if (have_terminal) tcsetattr(STDIN_FILENO, TCSANOW, &oldt);
}

}  // namespace KovraRTC
