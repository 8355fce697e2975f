// The console's key wait: line input and echo off for one key, then as it
// was. Standard input that is no console (a pipe, a file) is read as it is.
#include <stdio.h>
#include <windows.h>

#include "media/audio_device/audio_device_utility.h"

namespace KovraRTC {

void AudioDeviceUtility::WaitForKey() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD old_mode = 0;
  const bool have_console = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &old_mode);
  if (have_console) SetConsoleMode(input, old_mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  int key = getchar();
  // A console gives Enter as "\r\n"; a second character after either.
  if (key == '\r' || key == '\n') key = getchar();
  if (have_console) SetConsoleMode(input, old_mode);
}

}  // namespace KovraRTC
