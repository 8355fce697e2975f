// Plug-in loading of an engine context, reduced to what the engine core
// uses today: the process-wide external symbol resolver, the default
// plug-in directory and the crypto binding of packet encryption (the linked
// OpenSSL, or the symbol resolver's functions). No library is loaded.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace kovra {
namespace rtc {

class IRtcEngine;

namespace plugin {
class PluginEncryption;
}  // namespace plugin

class PluginManager {
 public:
  using SymbolLoader = void* (*)(const char* symbol);

  PluginManager(IRtcEngine* engine, const std::string& pluginDir);
  ~PluginManager();
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  // Any thread: used instead of opening the encryption module's library.
  static void setExternalSymbolLoader(SymbolLoader loader);
  static SymbolLoader externalSymbolLoader();
  // The directory of the program module holding the engine (its path up to
  // the last slash), or empty when that path is unknown.
  static std::string getDefaultPluginDir();

  const std::string& pluginDir() const { return pluginDir_; }

  // The crypto binding, made on first use and owned here; null once a
  // binding could not be enabled (the manager then stays disabled).
  plugin::PluginEncryption* getEncryptionPlugin();

 private:
  IRtcEngine* engine_;
  std::string pluginDir_;
  std::mutex lock_;
  bool disabled_ = false;
  std::unique_ptr<plugin::PluginEncryption> encryption_;
};

}  // namespace rtc
}  // namespace kovra
