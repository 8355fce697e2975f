/*
 * Lists the desktop's shareable windows over a display connection opened for each call and closed
 * at its end. The window order comes from the window manager's stacking list or, failing that,
 * from the root's children; each window is then filtered and its title read as UTF-8. Any window
 * can vanish between two requests, so an error trap covers the whole pass and a failed request
 * just drops the window or property concerned. The agent's enumeration is a thin layer that copies
 * the result into its own record.
 */
#include "hosts/linux/x11_window_list.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "agent/rtc_engine_agent.h"

namespace kovra {
namespace host {

namespace {

// Windows may close while they are looked at; the errors that follow are
// counted on this thread instead of ending the program. Errors of other
// threads go to the handler that was there before.
thread_local int t_trapped_errors = -1;  // -1: no trap on this thread
// Written once, when the first trap is made, and only read after that.
XErrorHandler g_previous_handler = nullptr;

// Xlib has one handler for the whole process, so the thread-local counter decides whose error this
// is. Xlib's default handler ends the program, which is why a trapped error must not be passed on.
int on_x_error(Display* display, XErrorEvent* event) {
  if (t_trapped_errors >= 0) {
    ++t_trapped_errors;
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

// Traps X errors on the current thread for as long as it lives. Traps don't nest: the end of an
// inner one would set the counter to -1 and switch the outer one off too.
class error_trap {
 public:
  error_trap() {
    static std::once_flag once;
    // The handler stays installed after the trap ends; installing it a second time would make it
    // its own predecessor and recurse without end.
    std::call_once(once, [] { g_previous_handler = XSetErrorHandler(&on_x_error); });
    t_trapped_errors = 0;
  }
  ~error_trap() { t_trapped_errors = -1; }
  error_trap(const error_trap&) = delete;
  error_trap& operator=(const error_trap&) = delete;
};

struct display_closer {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// The atoms used by the filter and the title lookup, valid for the display they were made on.
// False makes the server create a missing atom, so a name no program has used yet still gets a
// value to compare with.
struct atoms {
  Atom client_list_stacking, wm_state, wm_state_hidden, wm_window_type, type_normal, type_dialog,
      wm_name, utf8_string;
  explicit atoms(Display* d)
      : client_list_stacking(XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False)),
        wm_state(XInternAtom(d, "_NET_WM_STATE", False)),
        wm_state_hidden(XInternAtom(d, "_NET_WM_STATE_HIDDEN", False)),
        wm_window_type(XInternAtom(d, "_NET_WM_WINDOW_TYPE", False)),
        type_normal(XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False)),
        type_dialog(XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False)),
        wm_name(XInternAtom(d, "_NET_WM_NAME", False)),
        utf8_string(XInternAtom(d, "UTF8_STRING", False)) {}
};

// A property's whole value; false when the window has none of that type.
bool read_property(Display* d, Window w, Atom property, Atom type, int format,
                   std::vector<unsigned char>& bytes, unsigned long& items) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  items = 0;
  // Long enough for every list and title we read (4 MB).
  if (XGetWindowProperty(d, w, property, 0, 1L << 20, False, type, &actual_type, &actual_format,
                         &items, &after, &data) != Success) {
    return false;
  }
  // A property of another type or format is reported like a missing one. An existing but empty
  // property counts as read, with items 0.
  const bool ok = data != nullptr && actual_type != None &&
                  (type == AnyPropertyType || actual_type == type) && actual_format == format;
  if (ok) {
    // Xlib hands 32-bit items as longs.
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    // Three 32-bit items take 24 bytes here where long has 8 bytes, not 12.
    bytes.assign(data, data + items * unit);
  }
  if (data != nullptr) XFree(data);
  return ok;
}

// Reads a list of 32-bit items, atoms or window ids alike. The byte count from read_property
// matches items unsigned longs exactly, which the copy below relies on. out is empty on failure.
bool read_atoms(Display* d, Window w, Atom property, Atom type, std::vector<unsigned long>& out) {
  std::vector<unsigned char> bytes;
  unsigned long items = 0;
  out.clear();
  if (!read_property(d, w, property, type, 32, bytes, items)) return false;
  out.resize(items);
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<unsigned char*>(out.data()));
  return true;
}

// Decodes each sequence to its code point so that its value can be checked as well as its bit
// pattern. C3 A9 gives 3 << 6 | 0x29 = 0xE9 and passes; C0 AF gives 0x2F, below the two-byte
// minimum 0x80, and fails.
bool valid_utf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // n is the number of continuation bytes, so i + n is the last byte of the sequence and must
    // lie inside the text.
    if (i + n >= text.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Latin-1 bytes equal their code points, so two UTF-8 bytes are enough for each: E9 becomes C3 A9.
std::string latin1_to_utf8(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Tries _NET_WM_NAME, then WM_NAME. An empty _NET_WM_NAME is a title too and ends the search.
// False means that neither gave a title, and the caller then leaves the window out.
bool window_title(Display* d, Window w, const atoms& a, std::string& title) {
  std::vector<unsigned char> bytes;
  unsigned long items = 0;
  // _NET_WM_NAME is UTF-8 whatever type its writer gave it (some tools
  // write STRING); bytes that are not UTF-8 are read as Latin-1.
  if (read_property(d, w, a.wm_name, AnyPropertyType, 8, bytes, items)) {
    title.assign(bytes.begin(), bytes.end());
    if (!valid_utf8(title)) title = latin1_to_utf8(title);
    return true;
  }
  XTextProperty text;
  if (!XGetWMName(d, w, &text)) return false;
  bool found = false;
  if (text.value == nullptr || text.nitems == 0) {
    title.clear();
    found = text.encoding != None;
  } else {
    char** list = nullptr;
    int count = 0;
    // A positive result counts characters that could not be converted; the text is still usable,
    // so only negative values are failures.
    if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list != nullptr) {
      title.clear();
      for (int i = 0; i < count; ++i) title += list[i];
      found = true;
    }
    if (list != nullptr) XFreeStringList(list);
  }
  if (text.value != nullptr) XFree(text.value);
  return found;
}

bool listable(Display* d, Window w, const atoms& a) {
  XWindowAttributes attributes;
  // A window that has closed since the list was read fails here. InputOnly windows have no picture
  // to share.
  if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable ||
      attributes.c_class == InputOnly) {
    return false;
  }
  std::vector<unsigned long> values;
  if (read_atoms(d, w, a.wm_state, XA_ATOM, values) &&
      std::find(values.begin(), values.end(), a.wm_state_hidden) != values.end()) {
    return false;
  }
  // The first type is the one the window prefers; later ones are fallbacks.
  if (read_atoms(d, w, a.wm_window_type, XA_ATOM, values) && !values.empty() &&
      values[0] != a.type_normal && values[0] != a.type_dialog) {
    return false;
  }
  return true;
}

}  // namespace

int list_x11_windows(const char* display_name, std::vector<x11_window>& windows,
                     std::string& error) {
  windows.clear();
  std::unique_ptr<Display, display_closer> display(XOpenDisplay(display_name));
  if (!display) {
    const char* name = display_name != nullptr ? display_name : XDisplayName(nullptr);
    error = std::string("cannot open X display \"") + (name != nullptr ? name : "") + "\"";
    return -1;
  }
  Display* d = display.get();
  // Must come before the first request that names a window, since a window closed meanwhile raises
  // an X error.
  error_trap trap;
  const atoms a(d);
  const Window root = DefaultRootWindow(d);

  std::vector<Window> order;  // bottom to top
  std::vector<unsigned long> stacking;
  if (read_atoms(d, root, a.client_list_stacking, XA_WINDOW, stacking)) {
    order.assign(stacking.begin(), stacking.end());
  } else {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree also returns the children bottom to top, so the reverse loop below suits both
    // sources.
    if (XQueryTree(d, root, &root_return, &parent, &children, &count) && children != nullptr) {
      order.assign(children, children + count);
    }
    if (children != nullptr) XFree(children);
  }

  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const Window w = *it;
    if (w == 0 || !listable(d, w, a)) continue;
    x11_window entry;
    if (!window_title(d, w, a, entry.title)) continue;
    // X ids use at most 29 bits, so neither this cast nor the later one to int32_t loses anything.
    entry.xid = static_cast<uint32_t>(w);
    windows.push_back(std::move(entry));
  }
  return 0;
}

bool enum_x11_windows(agent::EnumWindowInfo& info) {
  std::vector<x11_window> windows;
  if (list_x11_windows(nullptr, windows, info.error) != 0) return false;
  for (const x11_window& w : windows)
    agent::add_window_entry(info, static_cast<int32_t>(w.xid), w.title);
  return true;
}

}  // namespace host
}  // namespace kovra
