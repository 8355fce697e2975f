// Plug-ins of an engine context: the audio processing plug-ins of the
// plug-in directory ("libapm-*.so", each given the engine through its C
// entry points), and the crypto module that packet encryption and the
// recording service need ("libkovra-crypto.so" of that directory, else the
// OpenSSL the engine links). A process-wide symbol loader can stand in for
// the crypto module: this file installs one at program load that answers
// the crypto names with the linked OpenSSL (`get_symbol_address`), so no
// crypto library is opened unless the application removes or replaces it.
//
// Only libraries no one else could have placed are opened: the folder and
// each file (or a link to a file of the same folder) must be the user's or
// root's and writable by no one else.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace kovra {
namespace rtc {

class IRtcEngine;

namespace plugin {
class PluginEncryption;
}  // namespace plugin

// One loaded plug-in library; moved into the manager's list, never copied.
class PluginItem {
 public:
  using LoadEntry = int (*)(IRtcEngine* engine);
  using UnloadEntry = void (*)(IRtcEngine* engine);

  PluginItem(IRtcEngine* engine, const std::string& path);
  ~PluginItem();
  PluginItem(PluginItem&& other) noexcept;
  PluginItem& operator=(PluginItem&&) = delete;
  PluginItem(const PluginItem&) = delete;
  PluginItem& operator=(const PluginItem&) = delete;

  // A library that attached itself (its load entry answered 0).
  bool isValid() const { return library_ != nullptr && load_ != nullptr; }
  void* library() const { return library_; }

 private:
  void* library_ = nullptr;
  IRtcEngine* engine_ = nullptr;
  LoadEntry load_ = nullptr;
  UnloadEntry unload_ = nullptr;
};

class PluginManager {
 public:
  using SymbolLoader = void* (*)(const char* symbol);

  // Made and destroyed on the engine thread.
  PluginManager(IRtcEngine* engine, const std::string& pluginDir);
  ~PluginManager();
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  // Opens a library, binding all its symbols at once and keeping them to it
  // (null on failure, logged either way).
  static void* loadLibrary(const char* path);
  static int unloadLibrary(void* library);
  // The installed loader's answer for the name (the handle is then
  // ignored); else the library's symbol; else null.
  static void* getSymbolAddress(void* library, const char* name);
  // Process-wide; a later call replaces the loader, null removes it.
  static void setExternalSymbolLoader(SymbolLoader loader);
  static SymbolLoader externalSymbolLoader();
  // The directory of the module holding the engine (its path up to the
  // last slash); empty when that path is unknown, holds no slash or does
  // not fit the 512-byte buffer it is read into.
  static std::string getDefaultPluginDir();

  const std::string& pluginDir() const { return pluginDir_; }
  // The attached audio processing plug-ins, in load order.
  const std::list<PluginItem>& plugins() const { return plugins_; }

  // The crypto binding, made at construction or, when that found no
  // module, on the first call; null once such a later attempt failed (no
  // further attempt is made).
  plugin::PluginEncryption* getEncryptionPlugin();

 private:
  // The module of the plug-in directory, else the linked OpenSSL; null
  // when neither binds.
  std::unique_ptr<plugin::PluginEncryption> bindCrypto() const;
  void loadPlugins(IRtcEngine* engine);

  std::list<PluginItem> plugins_;
  std::unique_ptr<plugin::PluginEncryption> encryption_;
  bool cryptoAvailable_ = true;
  std::string pluginDir_;
  std::mutex lock_;
};

// The crypto names of the OpenSSL this engine links, for the external
// symbol loader: the 19 names of the crypto module's table, compared
// exactly; any other name gives null.
void* get_symbol_address(const char* name);

// A plug-in file name: "libapm-" first and ".so" from its last dot.
bool isPluginFileName(const std::string& name);
// The folder's and a file's trust rules above; why names the failure.
bool isTrustedPluginFolder(const std::string& dir, std::string* why);
bool isTrustedPluginFile(const std::string& dir, const std::string& name, std::string* why);

}  // namespace rtc
}  // namespace kovra
