// Addresses the running Kovrant.exe from another process, as another
// program would: "tray_control.exe show" or "hide" posts the show-icon
// message; without an instance the warning box comes up. Exit code 0 when
// an instance was found, 1 when not.
#include <windows.h>

#include <cwchar>

#include "hosts/windows/tray_icon.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
  const bool show = command_line == nullptr || std::wcscmp(command_line, L"hide") != 0;
  return kovra::windows_host::showTrayIconInRunningInstance(show) ? 0 : 1;
}
