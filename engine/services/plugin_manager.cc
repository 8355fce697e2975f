#include "engine/services/plugin_manager.h"

#include <dlfcn.h>

#include <atomic>

#include "engine/commons/log.h"
#include "engine/services/plugin_encryption.h"

namespace kovra {
namespace rtc {

namespace {
std::atomic<PluginManager::SymbolLoader> g_symbolLoader{nullptr};
}  // namespace

PluginManager::PluginManager(IRtcEngine* engine, const std::string& pluginDir)
    : engine_(engine), pluginDir_(pluginDir) {
  (void)engine_;
}

PluginManager::~PluginManager() = default;

plugin::PluginEncryption* PluginManager::getEncryptionPlugin() {
  std::lock_guard<std::mutex> guard(lock_);
  if (disabled_) return nullptr;
  if (!encryption_) {
    encryption_ = std::make_unique<plugin::PluginEncryption>(externalSymbolLoader());
    if (!encryption_->enabled()) {
      encryption_.reset();
      disabled_ = true;
      return nullptr;
    }
  }
  return encryption_.get();
}

void PluginManager::setExternalSymbolLoader(SymbolLoader loader) { g_symbolLoader = loader; }

PluginManager::SymbolLoader PluginManager::externalSymbolLoader() { return g_symbolLoader; }

std::string PluginManager::getDefaultPluginDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PluginManager::getDefaultPluginDir), &info) == 0 ||
      info.dli_fname == nullptr) {
    return std::string();
  }
  std::string path(info.dli_fname);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  std::string dir = path.substr(0, slash);
  commons::log(commons::LOG_INFO, "use default plugin directory: '%s'", dir.c_str());
  return dir;
}

}  // namespace rtc
}  // namespace kovra
