// The engine library binding: the Windows program does not contain the
// engine; it loads kovrartc.dll once, on first use, and reaches the engine
// only through the library's two exported entry points.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace kovra {
namespace rtc {
class IRtcEngine;
}  // namespace rtc

namespace windows_host {

using create_engine_fn = rtc::IRtcEngine* (*)();
using engine_version_fn = const char* (*)(int* build);

// Loads the library file_name beside the executable (module_path names it),
// by its full path; failing that, by its bare name through the system's safe
// search (the application's folder, System32 and folders added by the
// program), never the current folder or PATH, where anyone may plant a DLL.
HMODULE load_engine_module(const std::string& file_name, const std::string& module_path);

class rtc_engine_library {
 public:
  explicit rtc_engine_library(std::string file_name) : fileName(std::move(file_name)) {}
  ~rtc_engine_library();
  rtc_engine_library(const rtc_engine_library&) = delete;
  rtc_engine_library& operator=(const rtc_engine_library&) = delete;

  // Looks for the library the first time only, whether it was found or not;
  // true when createFn is known.
  bool load();
  // Frees the library; it is not looked for again.
  void unload();

  bool loadPending = true;
  HMODULE module = nullptr;
  std::string fileName;
  create_engine_fn createFn = nullptr;
  engine_version_fn versionFn = nullptr;
  // How many times load went looking (at most once).
  int loadAttempts = 0;
};

// The process-wide holder of "kovrartc.dll", made and loaded once even when
// threads arrive together; freed at process exit.
rtc_engine_library& get_rtc_engine_library();

// A new engine from the library, or null.
rtc::IRtcEngine* createEngine();
// The library's version text, or null (no library, or no version export).
const char* getEngineVersion();

}  // namespace windows_host
}  // namespace kovra
