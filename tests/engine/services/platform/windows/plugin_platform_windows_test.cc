// The plug-in manager on Windows under wine: which files of a folder are
// opened (the trust rules on the folder run_plugin_tests.sh made with the
// Linux tools, and on an access list set here), the safe search of a
// plug-in's own dependencies, and the default folder.
#include "engine/services/plugin_platform.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/services/plugin_manager.h"
#include "gtest/gtest.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/hosts/windows/windows_test_support.h"

namespace kovra {
namespace rtc {
namespace {

using kovra_windows_test::copy_file;
using kovra_windows_test::exe_dir;
using kovra_windows_test::fixture_path;
using kovra_windows_test::from_unix_path;
using kovra_windows_test::make_temp_dir;

// The fixture DLL only prints this pointer and hands it on, so an address with no object behind it
// is enough. Code that dereferenced it would crash.
IRtcEngine* const kEngine = reinterpret_cast<IRtcEngine*>(0x5eed);

// Ties a test to the DLLs it causes to load: SetUp names a fresh log file in the environment, the
// fixture's entries append to it, and entries() and loads() read it back. The folder of prepared
// files comes from outside, so without KOVRA_PLUGIN_SCRATCH the tests are skipped rather than
// failed.
class PluginWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* scratch = std::getenv("KOVRA_PLUGIN_SCRATCH");
    if (scratch == nullptr) GTEST_SKIP() << "needs the folder of run_plugin_tests.sh";
    scratch_ = from_unix_path(scratch);
    entries_ = make_temp_dir("plugin-log") + "\\entries.log";
    // The fixture asks getenv, which looks in its C runtime's own copy of the environment.
    // SetEnvironmentVariableA changes the process block, from which a runtime started later takes
    // its copy; _putenv_s also changes the copy of the runtime this program already runs on. Both
    // are set so that the log path is found either way.
    SetEnvironmentVariableA("KOVRA_PLUGIN_FIXTURE_LOG", entries_.c_str());
    _putenv_s("KOVRA_PLUGIN_FIXTURE_LOG", entries_.c_str());
    saved_ = PluginManager::externalSymbolLoader();
  }
  void TearDown() override { PluginManager::setExternalSymbolLoader(saved_); }

  // A log that was never created leaves the stream failed, so the result is empty and not an
  // error; "nothing was loaded" is checked that way. The fixture closes the file after each line,
  // so whole lines can be read while a DLL is still attached.
  std::vector<std::string> entries() const {
    std::vector<std::string> lines;
    std::ifstream in(entries_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // How many load entries ran in a file of this name.
  size_t loads(const std::string& name) const {
    // Comparing the first five characters keeps "unload " lines out. The backslash before the name
    // and the space after it pin the whole file name: "other.dll" does not match a line for
    // "another.dll".
    size_t n = 0;
    for (const auto& line : entries())
      if (line.compare(0, 5, "load ") == 0 && line.find("\\" + name + " ") != std::string::npos) ++n;
    return n;
  }

  std::string scratch_;
  std::string entries_;
  PluginManager::SymbolLoader saved_ = nullptr;
};

TEST_F(PluginWindowsTest, OnlyFilesNoOneElseCouldHavePlacedAreOpened) {
  fakes::scoped_log_recorder log;
  const std::string dir = scratch_ + "\\plugins";
  {
    // The manager lives in its own block because the unload lines counted at the end are written
    // when it is destroyed.
    PluginManager manager(kEngine, dir);
    EXPECT_EQ(2u, manager.plugins().size());
  }
  const struct {
    const char* name;
    const char* why;  // null: loaded
  } cases[] = {
      {"libapm-plain.dll", nullptr},
      {"libapm-inlink.dll", nullptr},
      {"libapm-worldw.dll", "another user's or writable by others"},
      {"libapm-outlink.dll", "a link that leads outside the folder"},
      {"libapm-folder.dll", "not a regular file"},
      {"libapm-fifo.dll", "not a regular file"},
  };
  for (const auto& c : cases) {
    if (c.why == nullptr) {
      // The manager's message joins folder and name with a slash, while the fixture logs the path
      // Windows reports, with a backslash. The two checks therefore spell the same file
      // differently.
      EXPECT_EQ(1u, log->count("plugin " + dir + "/" + c.name + " has been loaded successfully",
                               commons::LOG_INFO))
          << c.name;
    } else {
      EXPECT_EQ(1u, log->count(std::string("[pm] plugin '") + c.name + "' not loaded: " + c.why,
                               commons::LOG_WARN))
          << c.name;
    }
  }
  EXPECT_EQ(1u, loads("libapm-plain.dll"));
  EXPECT_EQ(1u, loads("libapm-inlink.dll"));
  // The counts are unsigned and cannot cancel out, so a sum of zero means that none of the three
  // ran.
  EXPECT_EQ(0u, loads("libapm-plain.so") + loads("other.dll") + loads("outside.dll"));
  // Each attached plug-in was told to unload with the manager.
  const auto all = entries();
  EXPECT_EQ(2, std::count_if(all.begin(), all.end(),
                             [](const std::string& l) { return l.compare(0, 7, "unload ") == 0; }));
}

// Here the folder itself is refused, so the one warning names the folder and no file in it is
// reported or opened.
TEST_F(PluginWindowsTest, AFolderOthersMayWriteToLoadsNothing) {
  fakes::scoped_log_recorder log;
  const std::string dir = scratch_ + "\\open";
  PluginManager manager(kEngine, dir);
  EXPECT_TRUE(manager.plugins().empty());
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(1u, log->count("[pm] no plugins loaded from '" + dir +
                               "': the folder is another user's or writable by others",
                           commons::LOG_WARN));
}

// Everyone may write to it, by its access list as Windows sets one.
bool grantEveryoneWrite(const std::string& path) {
  // old_acl will point into the block that descriptor owns. The descriptor must therefore outlive
  // the merge below, and it alone is freed, never old_acl.
  PACL old_acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &old_acl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  char everyone[] = "EVERYONE";
  EXPLICIT_ACCESSA access = {};
  access.grfAccessPermissions = FILE_GENERIC_WRITE;
  // GRANT_ACCESS adds to the rights already listed, so the owner's own access survives. Without
  // inheritance the grant covers just the named object: opening up a folder does not touch the
  // entries of its files.
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = everyone;
  PACL new_acl = nullptr;
  // The new list is set only if it could be built; otherwise new_acl stays null and the free below
  // is passed over.
  bool ok = SetEntriesInAclA(1, &access, old_acl, &new_acl) == ERROR_SUCCESS &&
            SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, new_acl,
                                  nullptr) == ERROR_SUCCESS;
  if (new_acl != nullptr) LocalFree(new_acl);
  LocalFree(descriptor);
  return ok;
}

TEST_F(PluginWindowsTest, AnAccessListLettingEveryoneWriteIsRefused) {
  const std::string dir = make_temp_dir("plugins-acl");
  const std::string plain = fixture_path("libapm-ok.dll");
  ASSERT_TRUE(copy_file(plain, dir + "\\libapm-kept.dll"));
  ASSERT_TRUE(copy_file(plain, dir + "\\libapm-shared.dll"));
  std::string why;
  // All three are accepted first, so the refusals further down can only come from the access list
  // changed in between.
  EXPECT_TRUE(isTrustedPluginFolder(dir, &why)) << why;
  EXPECT_TRUE(isTrustedPluginFile(dir, "libapm-kept.dll", &why)) << why;
  EXPECT_TRUE(isTrustedPluginFile(dir, "libapm-shared.dll", &why)) << why;
  ASSERT_TRUE(grantEveryoneWrite(dir + "\\libapm-shared.dll"));
  EXPECT_FALSE(isTrustedPluginFile(dir, "libapm-shared.dll", &why));
  EXPECT_EQ("another user's or writable by others", why);
  EXPECT_FALSE(isTrustedPluginFile(dir, "libapm-none.dll", &why));
  EXPECT_EQ("missing", why);
  EXPECT_FALSE(isTrustedPluginFolder(dir + "\\libapm-kept.dll", &why));
  EXPECT_EQ("not a folder", why);
  // The folder is opened up last, so that the file checks above ran while it was still accepted.
  ASSERT_TRUE(grantEveryoneWrite(dir));
  EXPECT_FALSE(isTrustedPluginFolder(dir, &why));
  EXPECT_EQ("the folder is another user's or writable by others", why);
}

// Two attempts with the same plug-in: first its dependency lies only in the current folder and
// opening must fail, then it is copied beside the plug-in and opening must succeed, with the
// current folder unchanged.
TEST_F(PluginWindowsTest, APluginsDependenciesAreFoundBesideItNotInTheCurrentFolder) {
  const std::string dir = make_temp_dir("plugins-dep");
  const std::string elsewhere = make_temp_dir("plugins-cwd");
  ASSERT_TRUE(copy_file(fixture_path("libapm-needsdep.dll"), dir + "\\libapm-needsdep.dll"));
  ASSERT_TRUE(copy_file(fixture_path("kovra_fixture_dep.dll"), elsewhere + "\\kovra_fixture_dep.dll"));
  char saved[MAX_PATH];
  GetCurrentDirectoryA(sizeof(saved), saved);
  ASSERT_TRUE(SetCurrentDirectoryA(elsewhere.c_str()));
  std::string error;
  void* library = plugin_platform::openLibrary(dir + "/libapm-needsdep.dll", error);
  EXPECT_EQ(nullptr, library);
  EXPECT_NE(std::string::npos, error.find("error 126")) << error;  // module not found
  // Reached only when the expectation above failed; a DLL left open would make the second attempt
  // meaningless.
  if (library != nullptr) plugin_platform::closeLibrary(library);
  ASSERT_TRUE(copy_file(fixture_path("kovra_fixture_dep.dll"), dir + "\\kovra_fixture_dep.dll"));
  library = plugin_platform::openLibrary(dir + "/libapm-needsdep.dll", error);
  // The current folder belongs to the whole process, so it is put back before the next ASSERT,
  // which would leave the test early on failure.
  SetCurrentDirectoryA(saved);
  ASSERT_NE(nullptr, library) << error;
  EXPECT_NE(nullptr, plugin_platform::librarySymbol(library, "loadKovraRtcEnginePlugin"));
  EXPECT_EQ(nullptr, plugin_platform::librarySymbol(library, "noSuchEntry"));
  EXPECT_EQ(0, plugin_platform::closeLibrary(library));
}

TEST_F(PluginWindowsTest, AMissingLibraryGivesTheSystemsReason) {
  std::string error;
  EXPECT_EQ(nullptr, plugin_platform::openLibrary(scratch_ + "\\plugins\\absent.dll", error));
  // Position 0 means that the text begins with "error "; the wording after it is left open.
  EXPECT_EQ(0u, error.find("error ")) << error;
}

TEST(PluginWindowsDefaultDir, TheRealFolderOfTheModuleHoldingTheEngine) {
  // The engine code is linked into this program.
  fakes::scoped_log_recorder log;
  const std::string dir = PluginManager::getDefaultPluginDir();
  ASSERT_FALSE(dir.empty());
  char real[MAX_PATH];
  // GetFullPathNameA only normalises the text of the path and returns 0 on failure. Case is
  // ignored in the comparison below, as Windows file names ignore it.
  ASSERT_NE(0u, GetFullPathNameA(exe_dir().c_str(), sizeof(real), real, nullptr));
  EXPECT_EQ(0, _stricmp(real, dir.c_str())) << real << " vs " << dir;
  EXPECT_EQ(1u, log->count("use default plugin directory: '" + dir + "'", commons::LOG_INFO));
}

// The suffix counts from the last dot: "libapm-a.b.dll" ends in ".dll" and passes,
// "libapm-x.dll.bak" ends in ".bak" and does not. Nothing need stand between prefix and suffix, so
// "libapm-.dll" passes too.
TEST(PluginWindowsNames, DllsAreTheCandidates) {
  const struct {
    const char* name;
    bool candidate;
  } rows[] = {{"libapm-x.dll", true}, {"libapm-a.b.dll", true}, {"libapm-x.so", false},
              {"libapm-x.dll.bak", false}, {"apm-x.dll", false}, {"libapm-.dll", true}};
  for (const auto& r : rows) EXPECT_EQ(r.candidate, isPluginFileName(r.name)) << r.name;
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
