// The RSA entries of the crypto table are deprecated in OpenSSL 3 but still
// its public interface.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "engine/services/plugin_manager.h"

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/commons/log.h"
#include "engine/services/plugin_encryption.h"
#include "engine/services/plugin_platform.h"

namespace kovra {
namespace rtc {

using commons::log;
using commons::LOG_DEBUG;
using commons::LOG_INFO;
using commons::LOG_WARN;

namespace {

std::atomic<PluginManager::SymbolLoader> g_symbolLoader{nullptr};

constexpr char kPluginPrefix[] = "libapm-";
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

}  // namespace

void* get_symbol_address(const char* name) {
  if (name == nullptr) return nullptr;
  for (const NamedSymbol& s : linkedSymbols())
    if (std::strcmp(s.name, name) == 0) return s.address;
  return nullptr;
}

bool isPluginFileName(const std::string& name) {
  if (name.compare(0, sizeof(kPluginPrefix) - 1, kPluginPrefix) != 0) return false;
  const size_t dot = name.rfind('.');
  return dot != std::string::npos &&
         name.compare(dot, std::string::npos, plugin_platform::kLibrarySuffix) == 0;
}

// ------------------------------------------------------------------ PluginItem

PluginItem::PluginItem(IRtcEngine* engine, const std::string& path) : engine_(engine) {
  library_ = PluginManager::loadLibrary(path.c_str());
  if (library_ == nullptr) return;
  // Straight from the library: the external loader answers crypto names
  // only.
  load_ = reinterpret_cast<LoadEntry>(
      plugin_platform::librarySymbol(library_, "loadKovraRtcEnginePlugin"));
  unload_ = reinterpret_cast<UnloadEntry>(
      plugin_platform::librarySymbol(library_, "unloadKovraRtcEnginePlugin"));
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
       isTrustedPluginFile(pluginDir_, plugin_platform::kCryptoModuleFile, &why))) {
    auto binding = std::make_unique<plugin::PluginEncryption>(pluginDir_ + "/" +
                                                              plugin_platform::kCryptoModuleFile);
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
  std::vector<std::string> names;
  if (!plugin_platform::listFolder(pluginDir_, names)) return;
  std::string why;
  if (!isTrustedPluginFolder(pluginDir_, &why)) {
    log(LOG_WARN, "[pm] no plugins loaded from '%s': %s", pluginDir_.c_str(), why.c_str());
    return;
  }
  for (const std::string& name : names) {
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
  std::string error;
  void* library = plugin_platform::openLibrary(path, error);
  if (library != nullptr) {
    log(LOG_INFO, "loaded lib '%s'", path);
  } else {
    log(LOG_INFO, "failed to load lib '%s', %s", path, error.c_str());
  }
  return library;
}

int PluginManager::unloadLibrary(void* library) { return plugin_platform::closeLibrary(library); }

void* PluginManager::getSymbolAddress(void* library, const char* name) {
  if (SymbolLoader loader = g_symbolLoader.load()) return loader(name);
  if (library == nullptr) return nullptr;
  return plugin_platform::librarySymbol(library, name);
}

void PluginManager::setExternalSymbolLoader(SymbolLoader loader) { g_symbolLoader = loader; }

PluginManager::SymbolLoader PluginManager::externalSymbolLoader() { return g_symbolLoader; }

std::string PluginManager::getDefaultPluginDir() {
  // The module's real file, not the name the program was started under: a
  // link in a folder the user downloads to would otherwise load what is
  // there.
  const std::string path = plugin_platform::engineModulePath();
  if (path.empty()) return std::string();
  // A path that does not fit the buffer would name some other folder once
  // cut: none rather than a wrong one.
  if (path.size() >= kModulePathBuffer) return std::string();
  const size_t slash = path.find_last_of(plugin_platform::kPathSeparators);
  if (slash == std::string::npos) return std::string();
  std::string dir = path.substr(0, slash);
  log(LOG_INFO, "use default plugin directory: '%s'", dir.c_str());
  return dir;
}

}  // namespace rtc
}  // namespace kovra
