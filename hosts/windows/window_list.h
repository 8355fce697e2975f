// The windows a page may share on Windows: the whole screen first, then,
// front to back, the visible, not minimised, titled top-level windows of the
// shell ("explorer.exe") and of the programs it started directly.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "agent/rtc_engine_agent.h"

namespace kovra {
namespace windows_host {

// The agent's window enumeration (rtc_engine_agent::set_window_enumeration).
bool enum_desktop_windows(agent::EnumWindowInfo& info);

// The whole-screen entry ("Screen").
void addDesktopWindow(agent::EnumWindowInfo& info);
// Rebuilds the shell's process ids and those of its direct children; the
// number of ids. Without a process snapshot the list stays as it was.
size_t collectExplorerProcesses();
// The ids collectExplorerProcesses found last.
const std::vector<DWORD>& explorerProcessIds();
BOOL CALLBACK enumWindowsProc(HWND window, LPARAM info);

// A window handle as the 32-bit window number the agent keeps (handles of
// user objects hold 32 significant bits on 64-bit Windows).
int32_t window_number_of(HWND window);
HWND window_of_number(int32_t number);

}  // namespace windows_host
}  // namespace kovra
