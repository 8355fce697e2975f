// Plug-in loading of an engine context, reduced to what the engine core
// uses today: the process-wide external symbol resolver and the default
// plug-in directory. No plug-in and no encryption module is loaded yet.
#pragma once

#include <string>

namespace kovra {
namespace rtc {

class IRtcEngine;

class PluginManager {
 public:
  using SymbolLoader = void* (*)(const char* symbol);

  PluginManager(IRtcEngine* engine, const std::string& pluginDir);
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  // Any thread: used instead of opening the encryption module's library.
  static void setExternalSymbolLoader(SymbolLoader loader);
  static SymbolLoader externalSymbolLoader();
  // The directory of the program module holding the engine (its path up to
  // the last slash), or empty when that path is unknown.
  static std::string getDefaultPluginDir();

  const std::string& pluginDir() const { return pluginDir_; }

 private:
  IRtcEngine* engine_;
  std::string pluginDir_;
};

}  // namespace rtc
}  // namespace kovra
