// The host's X11 window list against a real X server: an Xvfb of the test's
// own, with windows made through Xlib (no window manager: the root's
// children) and with openbox, xterms and xeyes, compared with what wmctrl
// and xprop read from the same server.
#include "hosts/linux/x11_window_list.h"

// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "tests/hosts/linux/x_session.h"

namespace kovra {
namespace host {
namespace {

using test::x_session;

// Checks list_x11_windows in three settings: a display nobody serves, bare windows whose
// properties the test sets itself, and real clients under a window manager. Each test brings its
// windows into a known state, asks for one list and compares it as a sequence, so a missing
// window, an extra one and a wrong order all fail the same comparison. Tests that need outside
// tools skip themselves when a tool is absent. Window changes reach the server asynchronously, so
// the Xlib tests sync before listing and the desktop test polls until the state it needs is
// visible.
bool have(const char* tool) {
  return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Keeps the order of the list, so comparing the result checks stacking as well as membership.
std::vector<std::string> titles_of(const std::vector<x11_window>& windows) {
  std::vector<std::string> titles;
  for (const x11_window& w : windows) titles.push_back(w.title);
  return titles;
}

TEST(X11WindowListTest, WithoutADisplayItSaysWhy) {
  // Starts with a leftover entry, so the empty check below shows that a failed call clears the
  // caller's vector.
  std::vector<x11_window> windows{{1, "stale"}};
  std::string error;
  EXPECT_EQ(list_x11_windows(":7999", windows, error), -1);
  EXPECT_TRUE(windows.empty());
  EXPECT_NE(error.find(":7999"), std::string::npos) << error;
}

// Windows made through Xlib on a server without a window manager.
class BareServerTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion returns from here early and leaves display_ null. The test body
  // is then not run, but TearDown still is.
  void SetUp() override {
    if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is missing (scripts/install-deps installs it)";
    session_ = std::make_unique<x_session>();
    ASSERT_FALSE(session_->display().empty()) << "no Xvfb came up";
    display_ = XOpenDisplay(session_->display().c_str());
    ASSERT_NE(display_, nullptr);
  }
  // Runs before the fixture's members are destroyed, so the connection closes while session_ still
  // keeps the server alive. Losing the server first would let Xlib's I/O error handler end the
  // whole test process.
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // X puts a new window above its siblings when it is created, and mapping does not restack it.
  // With no window manager to intercept the request, the mapping goes straight through.
  Window make(bool map) {
    Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 100, 80, 0, 0, 0);
    if (map) XMapWindow(display_, w);
    return w;
  }
  // Format 8 makes the element count equal to the byte count. An empty string still creates the
  // property, with zero elements, which differs from not setting it at all.
  void set8(Window w, const char* property, const char* type, const std::string& bytes) {
    XChangeProperty(display_, w, XInternAtom(display_, property, False),
                    XInternAtom(display_, type, False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
  }
  // For format 32 Xlib reads an array of longs, whatever their size on the platform. Atom is an
  // unsigned long, so the vector can be handed over as it is. The order of the names is kept,
  // because in a window type list the first one is preferred.
  void set_atoms(Window w, const char* property, const std::vector<const char*>& names) {
    std::vector<Atom> atoms;
    for (const char* n : names) atoms.push_back(XInternAtom(display_, n, False));
    XChangeProperty(display_, w, XInternAtom(display_, property, False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
  }
  std::vector<x11_window> list() {
    // The lister gets a display name, not this connection, so requests still queued in display_
    // would be invisible to it. The sync makes the server process them first.
    XSync(display_, False);
    std::vector<x11_window> windows;
    std::string error;
    EXPECT_EQ(list_x11_windows(session_->display().c_str(), windows, error), 0) << error;
    return windows;
  }

  std::unique_ptr<x_session> session_;
  Display* display_ = nullptr;
};

TEST_F(BareServerTest, ListsTitledShareableWindowsFromTheTop) {
  struct Case {
    const char* what;
    bool map;
    const char* net_name;       // UTF8_STRING _NET_WM_NAME, null: none
    const char* wm_name_type;   // WM_NAME's type, null: none
    // Used only when wm_name_type is set.
    std::string wm_name;
    // In order of preference: a tool bar that also names the normal type is left out, while a
    // dialog that does so is listed.
    std::vector<const char*> types;
    std::vector<const char*> states;
    const char* listed_as;      // null: not listed
  };
  // STRING text is Latin-1, so the byte e9 has to come back as the UTF-8 pair c3 a9. An empty
  // _NET_WM_NAME counts as a title, but a window with neither name is not listed. The literals are
  // split after \x9f because the following "e" would otherwise be read as another hex digit.
  const std::vector<Case> cases = {
      {"plain WM_NAME", true, nullptr, "STRING", "plain", {}, {}, "plain"},
      {"Latin-1 WM_NAME", true, nullptr, "STRING", "Caf\xe9", {}, {}, "Caf\xc3\xa9"},
      {"UTF-8 name wins", true, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93", "STRING", "ignored", {}, {},
       "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93"},
      {"empty title", true, "", nullptr, "", {}, {}, ""},
      {"normal type", true, nullptr, "STRING", "normal", {"_NET_WM_WINDOW_TYPE_NORMAL"}, {}, "normal"},
      {"dialog type", true, nullptr, "STRING", "dialog",
       {"_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL"}, {}, "dialog"},
      {"dock", true, nullptr, "STRING", "dock", {"_NET_WM_WINDOW_TYPE_DOCK"}, {}, nullptr},
      {"tool bar preferred", true, nullptr, "STRING", "toolbar",
       {"_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_NORMAL"}, {}, nullptr},
      {"hidden", true, nullptr, "STRING", "hidden", {}, {"_NET_WM_STATE_HIDDEN"}, nullptr},
      {"other state", true, nullptr, "STRING", "above", {}, {"_NET_WM_STATE_ABOVE"}, "above"},
      {"unmapped", false, nullptr, "STRING", "unmapped", {}, {}, nullptr},
      {"no title", true, nullptr, nullptr, "", {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    // Created unmapped, so the properties are already in place when the window appears. Creation
    // and mapping follow the same order, that of the table.
    Window w = make(false);
    if (c.net_name) set8(w, "_NET_WM_NAME", "UTF8_STRING", c.net_name);
    if (c.wm_name_type) set8(w, "WM_NAME", c.wm_name_type, c.wm_name);
    if (!c.types.empty()) set_atoms(w, "_NET_WM_WINDOW_TYPE", c.types);
    if (!c.states.empty()) set_atoms(w, "_NET_WM_STATE", c.states);
    if (c.map) XMapWindow(display_, w);
  }
  // Each window mapped later is above the earlier ones.
  std::vector<std::string> expected;
  // Walks the table backwards to get top to bottom: "above", "dialog", "normal", the empty title,
  // and so on down to "plain".
  for (auto it = cases.rbegin(); it != cases.rend(); ++it)
    if (it->listed_as) expected.push_back(it->listed_as);
  EXPECT_EQ(titles_of(list()), expected);
}

TEST_F(BareServerTest, FollowsTheStackingOrderAndGivesTheXid) {
  Window a = make(false), b = make(false);
  set8(a, "WM_NAME", "STRING", "a");
  set8(b, "WM_NAME", "STRING", "b");
  XMapWindow(display_, a);
  XMapWindow(display_, b);
  auto windows = list();
  ASSERT_EQ(titles_of(windows), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(windows[0].xid, b);
  EXPECT_EQ(windows[1].xid, a);
  // Restacks without remapping, so the second list must follow the server's current order and not
  // the order of creation.
  XRaiseWindow(display_, a);
  EXPECT_EQ(titles_of(list()), (std::vector<std::string>{"a", "b"}));
  // A window that closes between two lists is simply gone.
  XDestroyWindow(display_, a);
  EXPECT_EQ(titles_of(list()), (std::vector<std::string>{"b"}));
}

// A desktop under openbox: xterms (one titled in UTF-8, an empty one, one of
// 200 characters, one with a compound-text WM_NAME only), xeyes, a dock and a
// minimised window, against wmctrl -l and the root's stacking list.
TEST(X11WindowListDesktopTest, MatchesWmctrlWithoutDocksAndMinimisedWindows) {
  for (const char* tool : {"Xvfb", "openbox", "xterm", "xeyes", "wmctrl", "xdotool", "xprop"})
    if (!have(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
  x_session x;
  ASSERT_FALSE(x.display().empty()) << "no Xvfb came up";
  x.spawn({"openbox"});
  // A window manager announces itself through this root property, and xprop prints "window id"
  // only once it is set. Clients started earlier could map before anyone manages them.
  ASSERT_TRUE(x_session::wait_for([&] {
    return x.sh("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
  })) << "openbox did not come up";

  const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac \xe2\x9c\x93";
  std::string long_title;
  // Ten characters take 11 bytes: nine of "x" and one two-byte letter. The cut at 220 bytes is
  // therefore exactly 20 such groups and never splits a letter.
  for (int i = 0; long_title.size() < 400; ++i) long_title += (i % 10 == 9) ? "\xc3\xa4" : "x";
  // 200 characters: 180 one-byte and 20 two-byte ones.
  long_title = long_title.substr(0, 220);
  const std::string compound = "Caf\xc3\xa9 \xe2\x98\x95";
  struct Client {
    const char* instance;
    std::vector<std::string> args;
  };
  // The -name argument sets the WM_CLASS instance that wait_window searches for. The two
  // placeholder titles are replaced through xprop further down.
  const std::vector<Client> clients = {
      {"k_utf", {"xterm", "-name", "k_utf", "-T", "placeholder"}},
      {"k_empty", {"xterm", "-name", "k_empty", "-T", ""}},
      {"k_long", {"xterm", "-name", "k_long", "-T", "placeholder"}},
      {"k_compound", {"xterm", "-name", "k_compound", "-T", compound}},
      {"k_dock", {"xterm", "-name", "k_dock", "-T", "dock"}},
      {"k_min", {"xterm", "-name", "k_min", "-T", "minimised"}},
      {"xeyes", {"xeyes"}},
  };
  std::map<std::string, unsigned long> ids;
  for (const Client& c : clients) {
    x.spawn(c.args);
    ids[c.instance] = x.wait_window(c.instance);
    ASSERT_NE(ids[c.instance], 0u) << c.instance << " did not map";
  }
  auto hex = [](unsigned long id) {
    std::ostringstream s;
    s << "0x" << std::hex << id;
    return s.str();
  };
  // The title goes into a single-quoted shell word, so it must not contain a single quote. The
  // assertion leaves only this lambda, though it still marks the test as failed.
  auto set_name = [&](const char* instance, const std::string& title) {
    int status = 0;
    x.sh("xprop -id " + hex(ids[instance]) + " -f _NET_WM_NAME 8u -set _NET_WM_NAME '" + title + "'",
         &status);
    ASSERT_EQ(status, 0);
  };
  set_name("k_utf", utf8);
  set_name("k_long", long_title);
  x.sh("xprop -id " + hex(ids["k_dock"]) +
       " -f _NET_WM_WINDOW_TYPE 32a -set _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_DOCK");
  x.sh("xdotool windowminimize " + std::to_string(ids["k_min"]));
  // Minimising is a request to the window manager, so the test waits until the state shows up on
  // the window.
  ASSERT_TRUE(x_session::wait_for([&] {
    return x.sh("xprop -id " + hex(ids["k_min"]) + " _NET_WM_STATE").find("HIDDEN") !=
           std::string::npos;
  }));

  // wmctrl's view: id and title of every managed window ("N/A" where it
  // can't read the title: compound text).
  std::map<unsigned long, std::string> wmctrl;
  // Each attempt rebuilds the map from nothing. A row such as "0x00c0000d  0 host title" gives the
  // key 0xc0000d and the value "title"; an empty title matches too, as does desktop -1.
  ASSERT_TRUE(x_session::wait_for([&] {
    wmctrl.clear();
    std::istringstream lines(x.sh("wmctrl -l"));
    std::string line;
    static const std::regex row("^(0x[0-9a-f]+) +-?[0-9]+ +\\S+ (.*)$");
    while (std::getline(lines, line)) {
      std::smatch m;
      if (std::regex_match(line, m, row)) wmctrl[std::stoul(m[1], nullptr, 16)] = m[2];
    }
    return wmctrl.size() == clients.size() && wmctrl[ids["k_utf"]] == utf8 &&
           wmctrl[ids["k_long"]] == long_title;
  })) << x.sh("wmctrl -l");
  ASSERT_EQ(wmctrl[ids["k_compound"]], "N/A");
  // The expected text comes from the xterm's own argument here, since wmctrl has none to offer.
  wmctrl[ids["k_compound"]] = compound;
  wmctrl.erase(ids["k_dock"]);
  wmctrl.erase(ids["k_min"]);

  // Front to back: the stacking list read backwards.
  std::vector<unsigned long> front_to_back;
  {
    std::string text = x.sh("xprop -root _NET_CLIENT_LIST_STACKING");
    static const std::regex id("0x[0-9a-f]+");
    for (std::sregex_iterator it(text.begin(), text.end(), id), end; it != end; ++it) {
      const unsigned long w = std::stoul(it->str(), nullptr, 16);
      // The property runs from bottom to top, so putting each id in front reverses it: 1, 2, 3
      // becomes 3, 2, 1. Ids erased from the map, the dock and the minimised window, are passed
      // over.
      if (wmctrl.count(w)) front_to_back.insert(front_to_back.begin(), w);
    }
  }
  ASSERT_EQ(front_to_back.size(), wmctrl.size());

  std::vector<x11_window> windows;
  std::string error;
  ASSERT_EQ(list_x11_windows(x.display().c_str(), windows, error), 0) << error;
  // Has to stop the test on a mismatch, because the loop indexes both vectors with one counter.
  ASSERT_EQ(windows.size(), front_to_back.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    EXPECT_EQ(windows[i].xid, front_to_back[i]) << i;
    EXPECT_EQ(windows[i].title, wmctrl[windows[i].xid]) << i;
  }
  // The marker text keeps a window that is absent apart from one listed with an empty title, as
  // k_empty is.
  auto title_of = [&](const char* instance) {
    for (const x11_window& w : windows)
      if (w.xid == ids[instance]) return w.title;
    return std::string("(not listed)");
  };
  EXPECT_EQ(title_of("k_empty"), "");
  EXPECT_EQ(title_of("xeyes"), "xeyes");
  EXPECT_EQ(title_of("k_dock"), "(not listed)");
  EXPECT_EQ(title_of("k_min"), "(not listed)");
}

}  // namespace
}  // namespace host
}  // namespace kovra
