// The desktop's windows as X11 shows them, for the agent's "getWindows": the
// Linux host brings this enumeration as the other hosts bring their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovra {
namespace agent {
struct EnumWindowInfo;
}  // namespace agent

namespace host {

struct x11_window {
  uint32_t xid = 0;
  std::string title;  // UTF-8
};

// The windows a user may share, front to back: under a window manager the
// reverse of the root's _NET_CLIENT_LIST_STACKING, without one the root's
// children from the top. Listed are windows that are viewable, not
// _NET_WM_STATE_HIDDEN, of no _NET_WM_WINDOW_TYPE or of type normal or
// dialog, and that have a title (_NET_WM_NAME, else WM_NAME converted to
// UTF-8; an empty title counts, none at all does not). display_name null
// means $DISPLAY. 0, or -1 with error saying why when the display can't be
// opened.
int list_x11_windows(const char* display_name, std::vector<x11_window>& windows,
                     std::string& error);

// The agent's window enumeration on $DISPLAY: one entry per listed window,
// its number the XID. False (error filled) without a display.
bool enum_x11_windows(agent::EnumWindowInfo& info);

}  // namespace host
}  // namespace kovra
