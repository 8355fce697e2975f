// The plug-in manager: which files of the plug-in directory are plug-ins,
// what their entry points are given and when, the crypto module's binding
// (the external symbol loader, the directory's module, the system's, and
// the lazy second attempt), the loader's name table and the default
// directory. The plug-ins are the fixture libraries of
// tests/engine/services/fixtures, copied under the names each case needs.
#include "engine/services/plugin_manager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/front/rtc_engine.h"
#include "engine/services/plugin_encryption.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace rtc {
namespace {

// A made-up engine object: the plug-ins only pass the pointer on.
IRtcEngine* const kEngine = reinterpret_cast<IRtcEngine*>(0x5eed);

// The stream is closed before the check so that a failed flush counts as well. An empty source
// fails too, because inserting no characters sets the output's fail bit. ASSERT leaves only this
// helper: the test is marked failed, but its caller goes on. Cases that need other permissions
// must change them after the copy.
void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  out.close();
  ASSERT_TRUE(in.good() && out.good()) << from << " -> " << to;
  // Whatever the umask: the user's own file, writable by no one else.
  ASSERT_EQ(0, ::chmod(to.c_str(), 0644)) << to;
}

// Whether the process has this library open now.
bool isOpen(const std::string& path) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, but that handle
  // counts as a reference. Without the dlclose below, asking would itself keep the library open,
  // and a later check that the manager closed it would fail.
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

// Gives each test a scratch folder with an empty plug-in folder in it and a log beside that
// folder, where the manager's scan does not meet it. place() fills the folder, the fixtures'
// entries write the log, and entries() reads it back. The symbol loader is shared by the whole
// process, so SetUp keeps it and TearDown puts it back, whatever a test installed.
class PluginManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    plugins_ = dir_.path() + "/plugins";
    // Mode 0700 matters: a folder that its group or others may write to is refused as a whole, and
    // then nothing in these tests would load.
    ASSERT_EQ(0, ::mkdir(plugins_.c_str(), 0700));
    entries_ = dir_.path() + "/entries.log";
    ::setenv("KOVRA_PLUGIN_FIXTURE_LOG", entries_.c_str(), 1);
    savedLoader_ = PluginManager::externalSymbolLoader();
  }
  void TearDown() override {
    PluginManager::setExternalSymbolLoader(savedLoader_);
    ::unsetenv("KOVRA_PLUGIN_FIXTURE_LOG");
  }

  // Returns the path as the manager will form it, folder, slash, name, so that it can be compared
  // directly with log messages and with the lines the fixtures write.
  std::string place(const char* fixture, const std::string& name) {
    const std::string to = plugins_ + "/" + name;
    copyFile(fixture, to);
    return to;
  }
  // The lines the fixtures' entry points wrote: "<entry> <file> <engine>".
  std::vector<std::string> entries() const {
    // If no plug-in ran there is no file; the stream then yields no line and the result is empty.
    std::vector<std::string> lines;
    std::ifstream in(entries_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Builds the line a fixture is expected to write for kEngine, for comparison as a whole. The
  // cast to void* makes the stream print the address.
  static std::string entry(const char* what, const std::string& path) {
    std::ostringstream s;
    s << what << " " << path << " " << static_cast<void*>(kEngine);
    return s.str();
  }

  fakes::scratch_dir dir_;
  std::string plugins_;
  std::string entries_;
  PluginManager::SymbolLoader savedLoader_ = nullptr;
};

TEST(PluginFileNameTest, PrefixAndTheSuffixFromTheLastDot) {
  const struct {
    const char* name;
    bool candidate;
  } cases[] = {
      {"libapm-echo.so", true},
      {"libapm-.so", true},
      {"libapm-a.b.so", true},
      {"libapm-echo.so.1", false},
      {"libapm-echo.sox", false},
      {"libapm-echo.dylib", false},
      {"libapm-echo", false},
      {"libecho.so", false},
      {"LIBAPM-echo.so", false},
      {"libapm-echo.SO", false},
      {".", false},
      {"..", false},
      {"", false},
  };
  // The suffix is what follows the last dot, so "libapm-a.b.so" passes while "libapm-echo.so.1"
  // has the suffix ".1" and fails. Case counts in both parts, and a name without a dot has no
  // suffix to match.
  for (const auto& c : cases) EXPECT_EQ(c.candidate, isPluginFileName(c.name)) << c.name;
}

TEST_F(PluginManagerTest, OnlyCandidatesAreLoadedAndEachIsUnloadedWithTheManager) {
  const std::string a = place(KOVRA_FIXTURE_APM_ok, "libapm-a.so");
  const std::string b = place(KOVRA_FIXTURE_APM_ok, "libapm-b.x.so");
  // These three each miss one condition: the suffix of the first is ".1", the second has another
  // system's suffix, and the third lacks the prefix.
  place(KOVRA_FIXTURE_APM_ok, "libapm-c.so.1");
  place(KOVRA_FIXTURE_APM_ok, "libapm-d.dylib");
  place(KOVRA_FIXTURE_APM_ok, "libother.so");
  {
    PluginManager manager(kEngine, plugins_);
    ASSERT_EQ(2u, manager.plugins().size());
    for (const PluginItem& item : manager.plugins()) EXPECT_TRUE(item.isValid());
    const auto loaded = entries();
    ASSERT_EQ(2u, loaded.size());
    // Each path is searched for rather than expected at a fixed place, because a folder lists its
    // files in no promised order.
    for (const std::string& p : {a, b})
      EXPECT_NE(std::find(loaded.begin(), loaded.end(), entry("load", p)), loaded.end()) << p;
    EXPECT_TRUE(isOpen(a));
  }
  // Unloaded in load order, with the engine they were given, and closed.
  const auto all = entries();
  ASSERT_EQ(4u, all.size());
  const std::string first = all[0].substr(std::string("load ").size());
  const std::string second = all[1].substr(std::string("load ").size());
  EXPECT_EQ("unload " + first, all[2]);
  EXPECT_EQ("unload " + second, all[3]);
  EXPECT_FALSE(isOpen(a));
  EXPECT_FALSE(isOpen(b));
}

TEST_F(PluginManagerTest, APluginThatRefusesOrHasNoLoadEntryIsClosedAtOnce) {
  fakes::scoped_log_recorder log;
  const std::string refuses = place(KOVRA_FIXTURE_APM_refuses, "libapm-refuses.so");
  const std::string noEntry = place(KOVRA_FIXTURE_APM_noentry, "libapm-noentry.so");
  const std::string ok = place(KOVRA_FIXTURE_APM_ok, "libapm-ok.so");
  {
    PluginManager manager(kEngine, plugins_);
    ASSERT_EQ(1u, manager.plugins().size());
    // Checked while the manager is still alive: after its destruction a closed library would not
    // show that the refusal itself closed it.
    EXPECT_FALSE(isOpen(refuses));
    EXPECT_FALSE(isOpen(noEntry));
    EXPECT_TRUE(isOpen(ok));
    // The 5 is what this fixture's load entry answers. A plug-in that ran and refused gets a
    // warning with its answer; one without the entry gets only an information line.
    EXPECT_EQ(1u, log->count(refuses + "!loadKovraRtcEnginePlugin() returns 5", commons::LOG_WARN));
    EXPECT_EQ(1u, log->count("error loading plugin " + noEntry, commons::LOG_INFO));
    EXPECT_EQ(1u, log->count("plugin " + ok + " has been loaded successfully", commons::LOG_INFO));
  }
  // The refusing plug-in's unload entry never ran; the attached one's did.
  const auto all = entries();
  EXPECT_EQ(1, std::count(all.begin(), all.end(), entry("load", refuses)));
  EXPECT_EQ(0, std::count(all.begin(), all.end(), entry("unload", refuses)));
  EXPECT_EQ(1, std::count(all.begin(), all.end(), entry("unload", ok)));
}

// Every symbol is bound when the library opens: a plug-in that needs one
// no library defines is refused then, with the loader's own reason, and
// its load entry never runs (bound lazily, its first call would end the
// process).
TEST_F(PluginManagerTest, APluginWithAnUnresolvedSymbolIsRefusedWithTheLoadersReason) {
  fakes::scoped_log_recorder log;
  const std::string unresolved = place(KOVRA_FIXTURE_APM_unresolved, "libapm-unresolved.so");
  const std::string ok = place(KOVRA_FIXTURE_APM_ok, "libapm-ok.so");
  {
    PluginManager manager(kEngine, plugins_);
    ASSERT_EQ(1u, manager.plugins().size());
    EXPECT_FALSE(isOpen(unresolved));
    EXPECT_TRUE(isOpen(ok));
    // Only the start of the message is fixed; the rest is the dynamic loader's own text, in which
    // the next line looks for the missing symbol's name.
    EXPECT_EQ(1u, log->count_containing("failed to load lib '" + unresolved + "', ", commons::LOG_INFO));
    EXPECT_EQ(1u, log->count_containing("undefined symbol: kovra_fixture_defined_nowhere"));
  }
  const auto all = entries();
  EXPECT_EQ(0, std::count(all.begin(), all.end(), entry("load", unresolved)));
  EXPECT_EQ(1, std::count(all.begin(), all.end(), entry("unload", ok)));
}

// A service started again (a new data or plug-in folder) lets the old
// manager's plug-ins unload before the new manager attaches its own, so a
// plug-in is never attached twice at once.
TEST_F(PluginManagerTest, AServiceStartedAgainUnloadsTheOldPluginsBeforeLoadingTheNew) {
  const std::string plugin = place(KOVRA_FIXTURE_APM_ok, "libapm-restart.so");
  fakes::IdleRtcEngine engine;
  fakes::RecordingRtcEventHandler handler;
  RtcEngineContextEx c;
  c.eventHandler = &handler;
  c.appId = "app";
  RtcContext context(engine, c);
  protocol::CmdStartService start;
  start.dataDir = dir_.path();
  start.pluginDir = plugins_;
  context.startService(start);
  // The second start comes without a stop in between, so the context itself must drop the first
  // manager. Had the new one been built first, the log would read load, load, unload, unload.
  context.startService(start);
  // Stopping writes the fourth line, the unload of the second manager's plug-in, and must come
  // before the log is read.
  context.stopService();
  // "<entry> <file> <engine>": the entry kinds in order, one engine.
  const auto all = entries();
  ASSERT_EQ(4u, all.size());
  std::vector<std::string> kinds;
  for (const std::string& line : all) {
    // Each line is split at its first space. The part before it is the kind, and the rest, file
    // and engine, must equal that of the first line, so both managers gave the plug-in the same
    // engine.
    kinds.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(all[0].substr(all[0].find(' ')), line.substr(line.find(' '))) << line;
  }
  EXPECT_EQ((std::vector<std::string>{"load", "unload", "load", "unload"}), kinds);
  EXPECT_FALSE(isOpen(plugin));
}

TEST_F(PluginManagerTest, OnlyFilesNoOneElseCouldHavePlacedAreOpened) {
  fakes::scoped_log_recorder log;
  const std::string outside = dir_.path() + "/outside.so";
  copyFile(KOVRA_FIXTURE_APM_ok, outside);
  // The name has neither the prefix nor the suffix, so this file is no candidate itself and can
  // only be loaded through the link that leads to it. That keeps the expected number of plug-ins
  // at two.
  const std::string inside = plugins_ + "/inside.bin";
  copyFile(KOVRA_FIXTURE_APM_ok, inside);
  struct Case {
    const char* name;
    // A std::function and not a plain function pointer, because the link cases capture the paths
    // of their targets.
    std::function<void(const std::string& path)> make;
    bool loaded;
    const char* why;
  };
  const Case cases[] = {
      {"libapm-plain.so", [](const std::string& p) { copyFile(KOVRA_FIXTURE_APM_ok, p); }, true, ""},
      {"libapm-groupw.so",
       [](const std::string& p) {
         // copyFile leaves mode 0644 and the chmod after it adds a single write bit, here the
         // group's (0664) and in the next case the others' (0646). A mode given to chmod is not
         // cut down by the umask.
         copyFile(KOVRA_FIXTURE_APM_ok, p);
         ::chmod(p.c_str(), 0664);
       },
       false, "another user's or writable by others"},
      {"libapm-worldw.so",
       [](const std::string& p) {
         copyFile(KOVRA_FIXTURE_APM_ok, p);
         ::chmod(p.c_str(), 0646);
       },
       false, "another user's or writable by others"},
      {"libapm-inlink.so", [&](const std::string& p) { ::symlink(inside.c_str(), p.c_str()); }, true,
       ""},
      {"libapm-outlink.so", [&](const std::string& p) { ::symlink(outside.c_str(), p.c_str()); },
       false, "a link that leads outside the folder"},
      {"libapm-folder.so", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, false,
       "not a regular file"},
      {"libapm-fifo.so", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, false,
       "not a regular file"},
  };
  // Everything must be in place before the manager is built, since its constructor scans the
  // folder and loads what it accepts.
  for (const Case& c : cases) c.make(plugins_ + "/" + c.name);
  // Another user's file, where this test may give one away.
  const bool asRoot = ::geteuid() == 0;
  const std::string foreign = plugins_ + "/libapm-foreign.so";
  // Only root may give a file away, so for other users this case is left out and the rest still
  // runs. The file keeps mode 0644, which no one but its owner can write to; the owner alone is
  // the reason for refusal.
  if (asRoot) {
    copyFile(KOVRA_FIXTURE_APM_ok, foreign);
    ASSERT_EQ(0, ::chown(foreign.c_str(), 65534, 65534));
  }
  PluginManager manager(kEngine, plugins_);
  const auto all = entries();
  for (const Case& c : cases) {
    const std::string path = plugins_ + "/" + c.name;
    // The path is the one in the plug-in folder. For the accepted link the log must therefore show
    // the link's own name, not that of the file it leads to.
    EXPECT_EQ(c.loaded ? 1 : 0, std::count(all.begin(), all.end(), entry("load", path))) << c.name;
    if (!c.loaded) {
      EXPECT_EQ(1u, log->count(std::string("[pm] plugin '") + c.name + "' not loaded: " + c.why,
                               commons::LOG_WARN))
          << c.name;
    }
  }
  // The plain file and the link that stays inside the folder.
  EXPECT_EQ(2u, manager.plugins().size());
  if (asRoot) {
    EXPECT_EQ(0, std::count(all.begin(), all.end(), entry("load", foreign)));
    EXPECT_EQ(1u, log->count("[pm] plugin 'libapm-foreign.so' not loaded: another user's or "
                             "writable by others"));
  }
}

TEST_F(PluginManagerTest, AFolderOthersMayWriteToLoadsNoPluginAndNoModule) {
  fakes::scoped_log_recorder log;
  // With a loader installed the folder's module would not be opened in any case, and the last
  // check would prove nothing about the folder's permissions.
  PluginManager::setExternalSymbolLoader(nullptr);
  place(KOVRA_FIXTURE_APM_ok, "libapm-a.so");
  const std::string module = place(KOVRA_FIXTURE_CRYPTO_MODULE, "libkovra-crypto.so");
  ASSERT_EQ(0, ::chmod(plugins_.c_str(), 0770));
  PluginManager manager(kEngine, plugins_);
  EXPECT_TRUE(manager.plugins().empty());
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(1u, log->count("[pm] no plugins loaded from '" + plugins_ +
                               "': the folder is another user's or writable by others",
                           commons::LOG_WARN));
  // Packet encryption still works, on the linked OpenSSL.
  plugin::PluginEncryption* binding = manager.getEncryptionPlugin();
  ASSERT_NE(nullptr, binding);
  // A null library means that the binding took its functions from what is already linked and
  // opened nothing itself.
  EXPECT_EQ(nullptr, binding->library());
  EXPECT_FALSE(isOpen(module));
}

TEST_F(PluginManagerTest, NoDirectoryOrAnUnreadableOneLoadsNothing) {
  place(KOVRA_FIXTURE_APM_ok, "libapm-a.so");
  // The plug-in placed above lies in a folder neither name refers to; the empty log shows that the
  // manager does not fall back to some other folder.
  for (const std::string& d : {std::string(), dir_.path() + "/missing"}) {
    PluginManager manager(kEngine, d);
    EXPECT_TRUE(manager.plugins().empty()) << d;
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(PluginManagerTest, TheLoaderInstalledAtProgramLoadAnswersTheCryptoNames) {
  // savedLoader_ is what SetUp found before the test changed anything. This holds in whatever
  // order the tests run only because each TearDown restores the loader.
  EXPECT_EQ(&get_symbol_address, savedLoader_);
}

TEST(SymbolTableTest, TheNineteenNamesExactlyAndNothingElse) {
  const char* names[] = {"OPENSSL_config",
                         "OPENSSL_add_all_algorithms_noconf",
                         "EVP_get_cipherbyname",
                         "EVP_get_digestbyname",
                         "EVP_CIPHER_CTX_new",
                         "EVP_CIPHER_CTX_init",
                         "EVP_CIPHER_CTX_free",
                         "EVP_cleanup",
                         "EVP_BytesToKey",
                         "EVP_EncryptInit_ex",
                         "EVP_EncryptUpdate",
                         "EVP_EncryptFinal_ex",
                         "EVP_DecryptInit_ex",
                         "EVP_DecryptUpdate",
                         "EVP_DecryptFinal_ex",
                         "BIO_new_mem_buf",
                         "PEM_read_bio_RSA_PUBKEY",
                         "RSA_size",
                         "RSA_public_encrypt"};
  for (const char* n : names) EXPECT_NE(nullptr, get_symbol_address(n)) << n;
  // The linked function itself, where OpenSSL 3 still has one by the name.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "EVP_get_cipherbyname"), get_symbol_address("EVP_get_cipherbyname"));
  // Near misses: other case, a trailing space, an empty name, and real OpenSSL functions that are
  // not in the table. The match must be exact, and an unknown name gives null rather than a search
  // elsewhere.
  for (const char* n : {"evp_get_cipherbyname", "EVP_GET_CIPHERBYNAME", "EVP_get_cipherbyname ",
                        "RSA_new", "", "SSL_new"})
    EXPECT_EQ(nullptr, get_symbol_address(n)) << n;
  EXPECT_EQ(nullptr, get_symbol_address(nullptr));
}

TEST_F(PluginManagerTest, SymbolAddressesComeFromTheLoaderWheneverOneIsInstalled) {
  // Static, so that the lambda below can use it without a capture; a lambda with a capture would
  // not convert to the plain function pointer the loader is.
  static void* const kMarker = reinterpret_cast<void*>(0x1234);
  void* self = dlopen(nullptr, RTLD_LAZY);
  ASSERT_NE(nullptr, self);
  PluginManager::setExternalSymbolLoader(nullptr);
  // With neither a loader nor a library there is nowhere to look, and the answer is null.
  EXPECT_EQ(nullptr, PluginManager::getSymbolAddress(nullptr, "EVP_get_cipherbyname"));
  EXPECT_EQ(dlsym(self, "EVP_get_cipherbyname"),
            PluginManager::getSymbolAddress(self, "EVP_get_cipherbyname"));
  PluginManager::setExternalSymbolLoader([](const char*) { return kMarker; });
  // Once installed, the loader is asked first: it answers with no library at all, and on the next
  // line it wins over a library that does have the symbol.
  EXPECT_EQ(kMarker, PluginManager::getSymbolAddress(nullptr, "anything"));
  EXPECT_EQ(kMarker, PluginManager::getSymbolAddress(self, "EVP_get_cipherbyname"));
  dlclose(self);
}

// A round trip through the binding: it enciphers and deciphers.
void expectWorkingCipher(plugin::PluginEncryption* binding) {
  ASSERT_NE(nullptr, binding);
  // A failed ASSERT leaves only this helper, so a test that calls it goes on with its own checks.
  ASSERT_TRUE(binding->enabled());
  std::vector<uint8_t> key, iv;
  const EVP_CIPHER* cipher = binding->generateKeyAndIv("aes-128-xts", "app channel secret", key, iv);
  ASSERT_NE(nullptr, cipher);
  // One context for each direction, so that deciphering cannot lean on state left by enciphering.
  plugin::EncryptionContext* enc = binding->createCipherContext(cipher);
  plugin::EncryptionContext* dec = binding->createCipherContext(cipher);
  const std::string text = "a packet of media, at least one block long";
  std::vector<uint8_t> sealed(text.size() + 32), opened(text.size() + 32);
  const int n = binding->encryptBuffer(enc, sealed.data(), reinterpret_cast<const uint8_t*>(text.data()),
                                       static_cast<int>(text.size()), key.data(), iv.data());
  // XTS needs at least one block of 16 bytes and keeps the length: the 42 characters, two blocks
  // and 10 bytes, give 42 bytes back. The 32 spare bytes in the buffers are slack.
  ASSERT_EQ(static_cast<int>(text.size()), n);
  // Without this check a cipher that merely copied its input would pass the round trip.
  EXPECT_NE(0, std::memcmp(sealed.data(), text.data(), text.size()));
  ASSERT_EQ(n, binding->decryptBuffer(dec, opened.data(), sealed.data(), n, key.data(), iv.data()));
  EXPECT_EQ(text, std::string(opened.begin(), opened.begin() + n));
  binding->destroyCipherContext(enc);
  binding->destroyCipherContext(dec);
}

TEST_F(PluginManagerTest, WithTheLoaderAnEmptyDirectoryStillGivesCryptoAndOpensNoLibrary) {
  fakes::scoped_log_recorder log;
  PluginManager::setExternalSymbolLoader(&get_symbol_address);
  PluginManager manager(kEngine, plugins_);
  plugin::PluginEncryption* binding = manager.getEncryptionPlugin();
  expectWorkingCipher(binding);
  EXPECT_EQ(nullptr, binding->library());
  // The log is checked as well as the handle, so that even an attempt to open a library would
  // show.
  EXPECT_EQ(0u, log->count_containing("loading encryption module"));
  EXPECT_EQ(0u, log->count_containing("loaded lib"));
  // The binding is made once and kept by the manager: asking again gives the same object.
  EXPECT_EQ(binding, manager.getEncryptionPlugin());
}

TEST_F(PluginManagerTest, WithoutTheLoaderTheDirectorysModuleIsOpenedAndClosedWithTheManager) {
  fakes::scoped_log_recorder log;
  PluginManager::setExternalSymbolLoader(nullptr);
  const std::string module = place(KOVRA_FIXTURE_CRYPTO_MODULE, "libkovra-crypto.so");
  {
    PluginManager manager(kEngine, plugins_);
    plugin::PluginEncryption* binding = manager.getEncryptionPlugin();
    expectWorkingCipher(binding);
    // The opposite of the case with a loader: here the functions come from a library the binding
    // opened, and it stays open for as long as the manager lives.
    EXPECT_NE(nullptr, binding->library());
    EXPECT_TRUE(isOpen(module));
    EXPECT_EQ(1u, log->count("loading encryption module: '" + module + "'", commons::LOG_INFO));
    EXPECT_EQ(1u, log->count("built-in encryption is enabled", commons::LOG_INFO));
  }
  // The manager is gone at this point, and the binding with it; a handle it failed to close would
  // still show here.
  EXPECT_FALSE(isOpen(module));
}

TEST_F(PluginManagerTest, WithoutTheLoaderOrAModuleTheLinkedOpenSslServes) {
  PluginManager::setExternalSymbolLoader(nullptr);
  fakes::scoped_log_recorder log;
  PluginManager manager(kEngine, plugins_);
  plugin::PluginEncryption* binding = manager.getEncryptionPlugin();
  expectWorkingCipher(binding);
  // Nothing was looked for on the library search path.
  EXPECT_EQ(nullptr, binding->library());
  EXPECT_EQ(0u, log->count_containing("loading encryption module"));
  // A search by bare library name could pick up a file from anywhere on the system's path, so the
  // log must hold no trace of one.
  EXPECT_EQ(0u, log->count_containing("libcrypto.so"));
  EXPECT_EQ(binding, manager.getEncryptionPlugin());
}

TEST_F(PluginManagerTest, AModuleOthersMayWriteToIsNotOpened) {
  PluginManager::setExternalSymbolLoader(nullptr);
  fakes::scoped_log_recorder log;
  const std::string module = place(KOVRA_FIXTURE_CRYPTO_MODULE, "libkovra-crypto.so");
  // Undoes the 0644 that place() set. The folder stays at 0700 and is accepted, so the refusal
  // concerns this one file, and the binding falls back to the linked functions.
  ASSERT_EQ(0, ::chmod(module.c_str(), 0666));
  PluginManager manager(kEngine, plugins_);
  plugin::PluginEncryption* binding = manager.getEncryptionPlugin();
  expectWorkingCipher(binding);
  EXPECT_EQ(nullptr, binding->library());
  EXPECT_FALSE(isOpen(module));
  EXPECT_EQ(1u, log->count("[pm] crypto module of '" + plugins_ +
                               "' not loaded: another user's or writable by others",
                           commons::LOG_WARN));
}

TEST_F(PluginManagerTest, AnEngineLoadsItsDirectorysPluginsWithItselfAndUnloadsThemAtRelease) {
  const std::string plugin = place(KOVRA_FIXTURE_APM_ok, "libapm-engine.so");
  fakes::RecordingRtcEventHandler handler;
  auto* engine = new RtcEngine();
  RtcEngineContextEx c;
  c.eventHandler = &handler;
  c.isExHandler = true;
  c.appId = "0123456789abcdef";
  c.configDir = dir_.path();
  c.dataDir = dir_.path();
  c.pluginDir = plugins_;
  ASSERT_EQ(0, engine->initializeEx(c));
  std::ostringstream self;
  // Converted to the interface first and only then to void*: a base class may lie at another
  // address than the whole object, and the plug-in is given the interface pointer. The text is
  // taken now because the engine is not touched again after its release.
  self << static_cast<void*>(static_cast<IRtcEngine*>(engine));
  const std::string loaded = "load " + plugin + " " + self.str();
  // The log is polled, so the test does not depend on the plug-ins being loaded by the time
  // initializeEx returns.
  EXPECT_TRUE(fakes::wait_until([&] {
    const auto all = entries();
    return std::find(all.begin(), all.end(), loaded) != all.end();
  }));
  engine->release(true);
  // Read without waiting: the unload must be complete when release(true) returns.
  const auto all = entries();
  EXPECT_EQ(1, std::count(all.begin(), all.end(), loaded));
  EXPECT_EQ(1, std::count(all.begin(), all.end(), "unload " + plugin + " " + self.str()));
  EXPECT_FALSE(isOpen(plugin));
}

TEST(PluginDefaultDirTest, TheFolderOfTheModuleHoldingTheEngine) {
  // The engine is linked into this test program, which the platform names
  // as it was started (relative or not): compare the real folders.
  char exe[PATH_MAX] = {};
  ASSERT_NE(nullptr, ::realpath("/proc/self/exe", exe));
  std::string expected(exe);
  // Cuts the path at its last slash, so "/b/tests/prog" becomes "/b/tests".
  expected.resize(expected.rfind('/'));
  fakes::scoped_log_recorder log;
  const std::string dir = PluginManager::getDefaultPluginDir();
  ASSERT_FALSE(dir.empty());
  char real[PATH_MAX] = {};
  ASSERT_NE(nullptr, ::realpath(dir.c_str(), real)) << dir;
  // Both sides have been through realpath, so links or relative parts in the reported folder do
  // not matter here.
  EXPECT_EQ(expected, std::string(real));
  EXPECT_EQ(1u, log->count("use default plugin directory: '" + dir + "'", commons::LOG_INFO));
}

// The output of a shell command.
std::string shell(const std::string& command) {
  // A command that cannot be started gives an empty string and the exit status is dropped, so
  // callers notice a failure only by comparing the output.
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// A program started through a link in another folder, under another name
// (exec -a) or by a relative path from another working directory takes its
// plug-ins from the folder it really is in, never from the folder its name
// points at.
TEST_F(PluginManagerTest, PluginsComeFromTheProgramsRealFolderHoweverItIsStarted) {
  char base[PATH_MAX] = {};
  // The scratch folder may itself be reached through a link. The expected texts below hold real
  // paths, so they are built on the resolved one.
  ASSERT_NE(nullptr, ::realpath(dir_.path().c_str(), base));
  const std::string real = std::string(base) + "/real";
  const std::string other = std::string(base) + "/other";
  ASSERT_EQ(0, ::mkdir(real.c_str(), 0700));
  ASSERT_EQ(0, ::mkdir(other.c_str(), 0700));
  copyFile(KOVRA_PLUGIN_DIR_PROBE, real + "/kovrant");
  // copyFile leaves 0644, with which the program could not be executed.
  ASSERT_EQ(0, ::chmod((real + "/kovrant").c_str(), 0755));
  copyFile(KOVRA_FIXTURE_APM_ok, real + "/libapm-real.so");
  // A decoy with another name: had the program trusted the name it was started by, this plug-in
  // would appear in the log.
  copyFile(KOVRA_FIXTURE_APM_ok, other + "/libapm-other.so");
  ASSERT_EQ(0, ::symlink((real + "/kovrant").c_str(), (other + "/kovrant").c_str()));

  const struct {
    const char* name;
    std::string command;
  } starts[] = {
      {"its real path", real + "/kovrant"},
      {"a link in another folder", other + "/kovrant"},
      {"exec -a", "bash -c 'exec -a " + other + "/kovrant " + real + "/kovrant'"},
      {"a relative path", "cd " + other + " && ../real/kovrant"},
      {"a relative link", "cd " + std::string(base) + " && other/kovrant"},
  };
  // The started program inherits the environment, so its plug-ins write to this test's log. They
  // append, which is why the log is removed before each start; otherwise the count of two lines
  // would hold only for the first.
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    ::unlink(entries_.c_str());
    const std::string out = shell(start.command + " 2>/dev/null");
    EXPECT_EQ(out, real + "\n1\n");
    const std::vector<std::string> lines = entries();
    // An ASSERT, since the lines are indexed next.
    ASSERT_EQ(lines.size(), 2u);
    // Only the start of the line is compared, up to the space after the path, because the pointer
    // that follows belongs to the other process and is not known here.
    EXPECT_EQ(lines[0].find("load " + real + "/libapm-real.so "), 0u) << lines[0];
    EXPECT_EQ(lines[1].find("unload " + real + "/libapm-real.so "), 0u) << lines[1];
  }
}

// The engine in a library that a program opened by a relative name, a link
// or its real path takes its plug-ins from the library's real folder, also
// after the program has moved to a folder where the same relative name
// leads to another copy of it and other plug-ins.
TEST_F(PluginManagerTest, PluginsComeFromTheEngineLibrarysRealFolderHoweverItWasOpened) {
  char base[PATH_MAX] = {};
  ASSERT_NE(nullptr, ::realpath(dir_.path().c_str(), base));
  const std::string b(base);
  // The order matters: mkdir makes one level at a time, so "/decoy" has to come before
  // "/decoy/real".
  for (const char* folder : {"/real", "/other", "/decoy", "/decoy/real"})
    ASSERT_EQ(0, ::mkdir((b + folder).c_str(), 0700)) << folder;
  copyFile(KOVRA_PLUGIN_DIR_PROBE_MODULE_FILE, b + "/real/libprobe.so");
  copyFile(KOVRA_FIXTURE_APM_ok, b + "/real/libapm-real.so");
  // The trap for relative names: "real/libprobe.so" seen from the base folder is the wanted
  // library, but seen from "/decoy" it is this copy, with another plug-in beside it. A path
  // resolved only after the move would end up here.
  copyFile(KOVRA_PLUGIN_DIR_PROBE_MODULE_FILE, b + "/decoy/real/libprobe.so");
  copyFile(KOVRA_FIXTURE_APM_ok, b + "/decoy/real/libapm-other.so");
  copyFile(KOVRA_FIXTURE_APM_ok, b + "/other/libapm-other.so");
  ASSERT_EQ(0, ::symlink((b + "/real/libprobe.so").c_str(), (b + "/other/libprobe.so").c_str()));
  const std::string loader = KOVRA_PLUGIN_DIR_LOADER;

  const struct {
    const char* name;
    std::string command;
  } opens[] = {
      {"its real path", loader + " " + b + "/real/libprobe.so " + b},
      {"a link in another folder", loader + " " + b + "/other/libprobe.so " + b},
      {"a relative name, then another folder",
       "cd " + b + " && " + loader + " real/libprobe.so " + b + "/decoy"},
      {"a relative link, then another folder",
       "cd " + b + " && " + loader + " other/libprobe.so " + b + "/decoy"},
  };
  for (const auto& open : opens) {
    SCOPED_TRACE(open.name);
    ::unlink(entries_.c_str());
    // The same output is expected for every way of opening: the library's real folder, even where
    // the command's last argument is the decoy folder.
    EXPECT_EQ(shell(open.command + " 2>/dev/null"), b + "/real\n1\n");
    const std::vector<std::string> lines = entries();
    ASSERT_EQ(lines.size(), 2u);
    // The path up to the space must be that of the plug-in beside the real library;
    // "libapm-other.so", from either of the other folders, would fail here.
    EXPECT_EQ(lines[0].find("load " + b + "/real/libapm-real.so "), 0u) << lines[0];
  }
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
