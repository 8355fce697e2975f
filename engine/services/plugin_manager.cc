// The RSA entries of the crypto table are deprecated in OpenSSL 3 but still
// its public interface.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "engine/services/plugin_manager.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/commons/log.h"
#include "engine/services/plugin_encryption.h"

namespace kovra {
namespace rtc {

using commons::log;
using commons::LOG_DEBUG;
using commons::LOG_INFO;
using commons::LOG_WARN;

namespace {

std::atomic<PluginManager::SymbolLoader> g_symbolLoader{nullptr};

constexpr char kPluginPrefix[] = "libapm-";
constexpr char kPluginSuffix[] = ".so";
constexpr char kCryptoModule[] = "libkovra-crypto.so";
constexpr size_t kModulePathBuffer = 512;

// The linked OpenSSL's functions under the crypto table's names.
struct NamedSymbol {
  const char* name;
  void* address;
};

template <typename F>
void* address(F f) {
  return reinterpret_cast<void*>(f);
}

const std::vector<NamedSymbol>& linkedSymbols() {
  static const std::vector<NamedSymbol> table = [] {
    const crypto::crypto_func_t f = crypto::crypto_func_t::linked();
    return std::vector<NamedSymbol>{
        {"OPENSSL_config", address(f.OPENSSL_config)},
        {"OPENSSL_add_all_algorithms_noconf", address(f.OPENSSL_add_all_algorithms_noconf)},
        {"EVP_get_cipherbyname", address(f.EVP_get_cipherbyname)},
        {"EVP_get_digestbyname", address(f.EVP_get_digestbyname)},
        {"EVP_CIPHER_CTX_new", address(f.EVP_CIPHER_CTX_new)},
        {"EVP_CIPHER_CTX_init", address(f.EVP_CIPHER_CTX_init)},
        {"EVP_CIPHER_CTX_free", address(f.EVP_CIPHER_CTX_free)},
        {"EVP_cleanup", address(f.EVP_cleanup)},
        {"EVP_BytesToKey", address(f.EVP_BytesToKey)},
        {"EVP_EncryptInit_ex", address(f.EVP_EncryptInit_ex)},
        {"EVP_EncryptUpdate", address(f.EVP_EncryptUpdate)},
        {"EVP_EncryptFinal_ex", address(f.EVP_EncryptFinal_ex)},
        {"EVP_DecryptInit_ex", address(f.EVP_DecryptInit_ex)},
        {"EVP_DecryptUpdate", address(f.EVP_DecryptUpdate)},
        {"EVP_DecryptFinal_ex", address(f.EVP_DecryptFinal_ex)},
        {"BIO_new_mem_buf", address(f.BIO_new_mem_buf)},
        {"PEM_read_bio_RSA_PUBKEY", address(f.PEM_read_bio_RSA_PUBKEY)},
        {"RSA_size", address(f.RSA_size)},
        {"RSA_public_encrypt", address(f.RSA_public_encrypt)},
    };
  }();
  return table;
}

// At program load, before any engine exists: the crypto names resolve to
// the linked OpenSSL unless the application installs a loader of its own
// or removes this one.
[[maybe_unused]] const bool g_loaderInstalled = [] {
  PluginManager::setExternalSymbolLoader(&get_symbol_address);
  return true;
}();

// Whoever may write into a folder or a library can make the engine run
// their code: only the user's own or root's, and no one else may write.
bool ownedAndNotWritableByOthers(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string realFolder(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : std::string();
}

}  // namespace

bool isTrustedPluginFolder(const std::string& dir, std::string* why) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (why) *why = "not a folder";
    return false;
  }
  if (!ownedAndNotWritableByOthers(st)) {
    if (why) *why = "the folder is another user's or writable by others";
    return false;
  }
  return true;
}

bool isTrustedPluginFile(const std::string& dir, const std::string& name, std::string* why) {
  const std::string path = dir + "/" + name;
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    if (why) *why = "missing";
    return false;
  }
  if (S_ISLNK(link.st_mode)) {
    // A link may only lead to a file of the same folder.
    const std::string folder = realFolder(dir);
    const std::string target = realFolder(path);
    if (folder.empty() || target.empty() || target.compare(0, folder.size() + 1, folder + "/") != 0 ||
        target.find('/', folder.size() + 1) != std::string::npos) {
      if (why) *why = "a link that leads outside the folder";
      return false;
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (why) *why = "not a regular file";
    return false;
  }
  if (!ownedAndNotWritableByOthers(st)) {
    if (why) *why = "another user's or writable by others";
    return false;
  }
  return true;
}

void* get_symbol_address(const char* name) {
  if (name == nullptr) return nullptr;
  for (const NamedSymbol& s : linkedSymbols())
    if (std::strcmp(s.name, name) == 0) return s.address;
  return nullptr;
}

bool isPluginFileName(const std::string& name) {
  if (name.compare(0, sizeof(kPluginPrefix) - 1, kPluginPrefix) != 0) return false;
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, kPluginSuffix) == 0;
}

// ------------------------------------------------------------------ PluginItem

PluginItem::PluginItem(IRtcEngine* engine, const std::string& path) : engine_(engine) {
  library_ = PluginManager::loadLibrary(path.c_str());
  if (library_ == nullptr) return;
  // Straight from the library: the external loader answers crypto names
  // only.
  load_ = reinterpret_cast<LoadEntry>(dlsym(library_, "loadKovraRtcEnginePlugin"));
  unload_ = reinterpret_cast<UnloadEntry>(dlsym(library_, "unloadKovraRtcEnginePlugin"));
  if (load_ == nullptr) {
    log(LOG_INFO, "error loading plugin %s", path.c_str());
    unload_ = nullptr;
    return;
  }
  const int result = load_(engine_);
  if (result == 0) {
    log(LOG_INFO, "plugin %s has been loaded successfully", path.c_str());
    return;
  }
  log(LOG_WARN, "%s!loadKovraRtcEnginePlugin() returns %d", path.c_str(), result);
  // A plug-in that refused is never told to unload.
  load_ = nullptr;
  unload_ = nullptr;
}

PluginItem::PluginItem(PluginItem&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      engine_(other.engine_),
      load_(std::exchange(other.load_, nullptr)),
      unload_(std::exchange(other.unload_, nullptr)) {}

PluginItem::~PluginItem() {
  if (unload_ != nullptr) unload_(engine_);
  if (library_ != nullptr) PluginManager::unloadLibrary(library_);
}

// --------------------------------------------------------------- PluginManager

PluginManager::PluginManager(IRtcEngine* engine, const std::string& pluginDir)
    : pluginDir_(pluginDir) {
  log(LOG_INFO, "initialize plugin manager");
  // A manager without a module tries once more when one is first needed.
  encryption_ = bindCrypto();
  loadPlugins(engine);
}

PluginManager::~PluginManager() {
  pluginDir_.clear();
  encryption_.reset();
  while (!plugins_.empty()) plugins_.pop_front();
}

std::unique_ptr<plugin::PluginEncryption> PluginManager::bindCrypto() const {
  // With the external loader installed the binding opens nothing, so the
  // folder's module need not be there.
  std::string why;
  if (externalSymbolLoader() != nullptr ||
      (!pluginDir_.empty() && isTrustedPluginFolder(pluginDir_, &why) &&
       isTrustedPluginFile(pluginDir_, kCryptoModule, &why))) {
    auto binding = std::make_unique<plugin::PluginEncryption>(pluginDir_ + "/" + kCryptoModule);
    if (binding->enabled()) return binding;
  } else if (!pluginDir_.empty() && why != "missing") {
    log(LOG_WARN, "[pm] crypto module of '%s' not loaded: %s", pluginDir_.c_str(), why.c_str());
  }
  // Not whatever "libcrypto.so" the library search path finds first: the
  // OpenSSL this engine links.
  auto linked = std::make_unique<plugin::PluginEncryption>();
  if (linked->enabled()) return linked;
  return nullptr;
}

void PluginManager::loadPlugins(IRtcEngine* engine) {
  if (pluginDir_.empty()) return;
  DIR* dir = opendir(pluginDir_.c_str());
  if (dir == nullptr) return;
  std::string why;
  if (!isTrustedPluginFolder(pluginDir_, &why)) {
    log(LOG_WARN, "[pm] no plugins loaded from '%s': %s", pluginDir_.c_str(), why.c_str());
    closedir(dir);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name(entry->d_name);
    log(LOG_DEBUG, "[pm] checking candidate: '%s'", name.c_str());
    if (!isPluginFileName(name)) continue;
    if (!isTrustedPluginFile(pluginDir_, name, &why)) {
      log(LOG_WARN, "[pm] plugin '%s' not loaded: %s", name.c_str(), why.c_str());
      continue;
    }
    PluginItem item(engine, pluginDir_ + "/" + name);
    // An item that did not attach closes its library as it goes.
    if (item.isValid()) plugins_.push_back(std::move(item));
  }
  closedir(dir);
}

plugin::PluginEncryption* PluginManager::getEncryptionPlugin() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!cryptoAvailable_) return nullptr;
  if (!encryption_) {
    encryption_ = bindCrypto();
    if (!encryption_) cryptoAvailable_ = false;
  }
  return encryption_.get();
}

void* PluginManager::loadLibrary(const char* path) {
  // Every symbol bound now (a missing one fails the load, not a later
  // call), and none of the library's own offered to libraries loaded later.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) {
    log(LOG_INFO, "loaded lib '%s'", path);
  } else {
    const char* error = dlerror();
    log(LOG_INFO, "failed to load lib '%s', %s", path, error != nullptr ? error : "");
  }
  return library;
}

int PluginManager::unloadLibrary(void* library) { return dlclose(library); }

void* PluginManager::getSymbolAddress(void* library, const char* name) {
  if (SymbolLoader loader = g_symbolLoader.load()) return loader(name);
  if (library == nullptr) return nullptr;
  return dlsym(library, name);
}

void PluginManager::setExternalSymbolLoader(SymbolLoader loader) { g_symbolLoader = loader; }

PluginManager::SymbolLoader PluginManager::externalSymbolLoader() { return g_symbolLoader; }

std::string PluginManager::getDefaultPluginDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PluginManager::getDefaultPluginDir), &info) == 0 ||
      info.dli_fname == nullptr) {
    return std::string();
  }
  // A path that does not fit the buffer would name some other folder once
  // cut: none rather than a wrong one.
  if (std::strlen(info.dli_fname) >= kModulePathBuffer) return std::string();
  std::string path(info.dli_fname);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  std::string dir = path.substr(0, slash);
  log(LOG_INFO, "use default plugin directory: '%s'", dir.c_str());
  return dir;
}

}  // namespace rtc
}  // namespace kovra
