// The absolute path forms of both systems, which the engine's path guards
// take paths apart by: the Windows rules checked here as text, on any
// system.
#include "media/base/system/platform/path_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KovraRTC {
namespace {

struct SplitCase {
  std::string path;
  bool ok;
  std::string root;
  std::vector<std::string> names;
};

void ExpectSplits(const std::vector<SplitCase>& cases, PathStyle style) {
  for (const SplitCase& c : cases) {
    AbsolutePath out;
    out.root = "unchanged";
    EXPECT_EQ(SplitAbsolutePath(c.path, &out, style), c.ok) << c.path;
    EXPECT_EQ(IsAbsolutePath(c.path, style), c.ok || !c.root.empty()) << c.path;
    if (c.ok) {
      EXPECT_EQ(out.root, c.root) << c.path;
      EXPECT_EQ(out.names, c.names) << c.path;
    } else {
      EXPECT_EQ(out.root, "unchanged") << c.path;
    }
  }
}

TEST(PathNames, WindowsForms) {
  // A refused case with a root is absolute but holds a name the system
  // would take for something else.
  const std::vector<SplitCase> cases = {
      // drive letter, colon, either slash
      {"C:/Users/me/Kovra/x.log", true, "C:/", {"Users", "me", "Kovra", "x.log"}},
      {"C:\\Users\\me\\x.log", true, "C:/", {"Users", "me", "x.log"}},
      {"c:\\Users/me\\\\x.log", true, "c:/", {"Users", "me", "x.log"}},
      {"Z:/tmp/./clip.log", true, "Z:/", {"tmp", "clip.log"}},
      {"C:/a/../b.log", true, "C:/", {"a", "..", "b.log"}},
      {"C:\\", true, "C:/", {}},
      {"C:/a b/x y.log", true, "C:/", {"a b", "x y.log"}},
      {"C:/Users/\xC3\xA9l\xC3\xA8ve/x.log", true, "C:/", {"Users", "\xC3\xA9l\xC3\xA8ve", "x.log"}},
      // a share, either slash
      {"\\\\server\\share\\dir\\x.log", true, "//server/share/", {"dir", "x.log"}},
      {"//server/share/x.log", true, "//server/share/", {"x.log"}},
      {"\\\\server\\share", true, "//server/share/", {}},
      // not absolute: no root of their own
      {"", false, "", {}},
      {"x.log", false, "", {}},
      {"C:x.log", false, "", {}},
      {"C:", false, "", {}},
      {"\\Users\\x.log", false, "", {}},
      {"/tmp/x.log", false, "", {}},
      {"1:/x.log", false, "", {}},
      {"\\\\server", false, "", {}},
      {"\\\\server\\", false, "", {}},
      // the device and verbatim name spaces
      {"\\\\.\\C:\\x.log", false, "", {}},
      {"\\\\?\\C:\\x.log", false, "", {}},
      {"//?/C:/x.log", false, "", {}},
      {"\\\\.\\pipe\\x", false, "", {}},
      {"\\\\..\\share\\x.log", false, "", {}},
      {"\\\\nul\\share\\x.log", false, "", {}},
      // device names in any folder, any case, with an extension
      {"C:/Logs/NUL", false, "C:/", {}},
      {"C:/Logs/nul.log", false, "C:/", {}},
      {"C:/Logs/Con", false, "C:/", {}},
      {"C:/Logs/aux .log", false, "C:/", {}},
      {"C:/Logs/prn.txt.log", false, "C:/", {}},
      {"C:/Logs/COM1.log", false, "C:/", {}},
      {"C:/Logs/lpt9", false, "C:/", {}},
      {"C:/Logs/COM\xC2\xB9.log", false, "C:/", {}},
      {"C:/Logs/CONIN$", false, "C:/", {}},
      {"C:/CON/x.log", false, "C:/", {}},
      // names that only look like them
      {"C:/Logs/COM10.log", true, "C:/", {"Logs", "COM10.log"}},
      {"C:/Logs/console.log", true, "C:/", {"Logs", "console.log"}},
      {"C:/Logs/LPT.log", true, "C:/", {"Logs", "LPT.log"}},
      {"C:/Logs/xnul.log", true, "C:/", {"Logs", "xnul.log"}},
      // streams and characters the system does not keep in names
      {"C:/Logs/x.log:hidden", false, "C:/", {}},
      {"C:/Logs/x.log::$DATA", false, "C:/", {}},
      {"C:/Logs/a*.log", false, "C:/", {}},
      {"C:/Logs/a?.log", false, "C:/", {}},
      {"C:/Logs/a<b.log", false, "C:/", {}},
      {"C:/Logs/a|b.log", false, "C:/", {}},
      {"C:/Logs/a\"b.log", false, "C:/", {}},
      {"C:/Logs/a\tb.log", false, "C:/", {}},
      {std::string("C:/Logs/a\0b.log", 15), false, "C:/", {}},
      // a last dot or space, which the system drops
      {"C:/Logs/x.log.", false, "C:/", {}},
      {"C:/Logs/x.log ", false, "C:/", {}},
      {"C:/Logs./x.log", false, "C:/", {}},
      {"C:/Logs/.../x.log", false, "C:/", {}},
  };
  ExpectSplits(cases, PathStyle::kWindows);
}

TEST(PathNames, PosixForms) {
  const std::vector<SplitCase> cases = {
      {"/home/me/x.log", true, "/", {"home", "me", "x.log"}},
      {"//home//./me/", true, "/", {"home", "me"}},
      {"/", true, "/", {}},
      {"/a/../b", true, "/", {"a", "..", "b"}},
      // Windows' separator, drive and device names are names here
      {"/Logs/a\\b.log", true, "/", {"Logs", "a\\b.log"}},
      {"/Logs/nul.log", true, "/", {"Logs", "nul.log"}},
      {"/Logs/x.log:y", true, "/", {"Logs", "x.log:y"}},
      {"/Logs/x.log.", true, "/", {"Logs", "x.log."}},
      {"", false, "", {}},
      {"x.log", false, "", {}},
      {"C:/x.log", false, "", {}},
      {"C:\\x.log", false, "", {}},
      {"\\\\server\\share\\x.log", false, "", {}},
      {std::string("/a\0b", 4), false, "/", {}},
  };
  ExpectSplits(cases, PathStyle::kPosix);
}

TEST(PathNames, JoinAndRoots) {
  AbsolutePath split;
  ASSERT_TRUE(SplitAbsolutePath("C:\\Users\\\\me\\.\\x.log", &split, PathStyle::kWindows));
  EXPECT_EQ(JoinAbsolutePath(split), "C:/Users/me/x.log");
  ASSERT_TRUE(SplitAbsolutePath("\\\\srv\\share\\x", &split, PathStyle::kWindows));
  EXPECT_EQ(JoinAbsolutePath(split), "//srv/share/x");
  ASSERT_TRUE(SplitAbsolutePath("//a//b/", &split, PathStyle::kPosix));
  EXPECT_EQ(JoinAbsolutePath(split), "/a/b");

  for (const char* root : {"C:/", "C:\\", "d:\\\\", "\\\\srv\\share", "//srv/share/"})
    EXPECT_TRUE(IsRootPath(root, PathStyle::kWindows)) << root;
  for (const char* path : {"C:/x", "C:", "/", "x", ""})
    EXPECT_FALSE(IsRootPath(path, PathStyle::kWindows)) << path;
  EXPECT_TRUE(IsRootPath("/", PathStyle::kPosix));
  EXPECT_TRUE(IsRootPath("//", PathStyle::kPosix));
  EXPECT_FALSE(IsRootPath("/x", PathStyle::kPosix));
  EXPECT_FALSE(IsRootPath("C:/", PathStyle::kPosix));
}

TEST(PathNames, InsideAndSame) {
  struct Case {
    std::string folder, path;
    PathStyle style;
    bool inside, same;
  };
  const PathStyle w = PathStyle::kWindows, p = PathStyle::kPosix;
  const std::vector<Case> cases = {
      {"C:/Users/me/Kovra", "C:/Users/me/Kovra/x.log", w, true, false},
      {"C:/Users/me/Kovra", "c:/users/ME/kovra/x.log", w, true, false},
      {"C:/Users/me/Kovra", "C:/Users/me/Kovra", w, false, true},
      {"C:/Users/me/Kovra", "c:/users/me/KOVRA", w, false, true},
      {"C:/Users/me/Kovra", "C:/Users/me/Kovra/", w, false, false},
      {"C:/Users/me/Kovra", "C:/Users/me/KovraX/x.log", w, false, false},
      {"C:/Users/me/Kovra", "C:/Users/me", w, false, false},
      {"C:/Users/me/Kovra", "D:/Users/me/Kovra/x.log", w, false, false},
      {"//srv/share/Kovra", "//SRV/share/kovra/x", w, true, false},
      {"C:/", "C:/x", w, true, false},
      {"/home/me/Kovrant", "/home/me/Kovrant/x.log", p, true, false},
      {"/home/me/Kovrant", "/home/me/kovrant/x.log", p, false, false},
      {"/home/me/Kovrant", "/home/me/Kovrant", p, false, true},
      {"/home/me/Kovrant", "/HOME/me/Kovrant", p, false, false},
      {"/home/me/Kovrant", "/home/me/Kovrant2/x", p, false, false},
      {"/", "/x", p, true, false},
      {"", "/x", p, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPathInside(c.folder, c.path, c.style), c.inside) << c.folder << " " << c.path;
    EXPECT_EQ(IsSamePath(c.folder, c.path, c.style), c.same) << c.folder << " " << c.path;
  }
}

TEST(PathNames, SystemStyle) {
#ifdef _WIN32
  EXPECT_EQ(kSystemPathStyle, PathStyle::kWindows);
  EXPECT_TRUE(IsAbsolutePath("C:\\x"));
  EXPECT_FALSE(IsAbsolutePath("/x"));
#else
  EXPECT_EQ(kSystemPathStyle, PathStyle::kPosix);
  EXPECT_TRUE(IsAbsolutePath("/x"));
  EXPECT_FALSE(IsAbsolutePath("C:\\x"));
#endif
}

}  // namespace
}  // namespace KovraRTC
