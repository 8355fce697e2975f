// The terminal's key wait: standard input out of canonical mode and echo
// for one key, then as it was; the data directory of the XDG rules.
#include <stdio.h>
#include <stdlib.h>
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

std::string AudioDeviceUtility::DataDirectory() {
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/Kovrant";
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/Kovrant";
  return std::string();
}

}  // namespace KovraRTC
