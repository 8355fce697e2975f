// Kovrant.exe: the Windows program's entry point.
#include <windows.h>

#include "hosts/windows/windows_entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  return kovra::windows_host::run_windows_program(instance, command_line);
}
