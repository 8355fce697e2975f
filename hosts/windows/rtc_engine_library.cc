/*
 * Binds the program to the engine DLL at run time and hands the agent a table of functions that go
 * through this binding. The first request for the shared holder creates it, registers its release
 * at exit and looks for the library, all under one call_once. Later calls find the outcome already
 * settled, so a library that was missing at first stays missing until the process ends.
 */
#include "hosts/windows/rtc_engine_library.h"

#include <cstdlib>
#include <mutex>

#include "agent/engine_entry_points.h"
#include "engine/commons/platform/windows/system_util_windows.h"

namespace kovra {
namespace windows_host {

namespace {

// GetProcAddress gives null for an export the library lacks, and the casts keep it null.
template <typename Fn>
Fn resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::once_flag g_library_once;
rtc_engine_library* g_library = nullptr;

void free_library_at_exit() {
  delete g_library;
  g_library = nullptr;
}

}  // namespace

HMODULE load_engine_module(const std::string& file_name, const std::string& module_path) {
  const size_t slash = module_path.rfind('\\');
  if (slash != std::string::npos) {
    // The backslash is kept: "C:\App\host.exe" gives "C:\App\" plus file_name. The search flag for
    // the DLL's own folder needs such a full path.
    const std::string beside = module_path.substr(0, slash + 1) + file_name;
    // The library's own folder first for what it imports in turn.
    HMODULE module = LoadLibraryExA(beside.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module != nullptr) return module;
  }
  return LoadLibraryExA(file_name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

rtc_engine_library::~rtc_engine_library() {
  unload();
  fileName.clear();
}

bool rtc_engine_library::load() {
  if (loadPending) {
    // Cleared before the attempt, so a failure isn't retried either. The flag has no lock; the
    // shared holder is covered by call_once.
    loadPending = false;
    ++loadAttempts;
    module = load_engine_module(fileName, commons::module_path());
    if (module != nullptr) {
      createFn = resolve<create_engine_fn>(module, "createKovraRtcEngine");
      versionFn = resolve<engine_version_fn>(module, "getKovraRtcEngineVersion");
    }
  }
  return createFn != nullptr;
}

// The function pointers lead into the library's code, so they go with it. Engines made by the
// library must no longer be in use. After an earlier load, load() then returns false.
void rtc_engine_library::unload() {
  if (module != nullptr) FreeLibrary(module);
  module = nullptr;
  createFn = nullptr;
  versionFn = nullptr;
}

rtc_engine_library& get_rtc_engine_library() {
  // The tray's tooltip (main thread) and the servers' threads may come
  // together: one holder, one look for the library.
  std::call_once(g_library_once, [] {
    g_library = new rtc_engine_library("kovrartc.dll");
    std::atexit(&free_library_at_exit);
    g_library->load();
  });
  return *g_library;
}

rtc::IRtcEngine* createEngine() {
  rtc_engine_library& library = get_rtc_engine_library();
  return library.load() ? library.createFn() : nullptr;
}

const char* getEngineVersion() {
  rtc_engine_library& library = get_rtc_engine_library();
  // The version export is optional: load() can succeed without it, hence the separate check.
  if (!library.load() || library.versionFn == nullptr) return nullptr;
  int build = 0;
  return library.versionFn(&build);
}

}  // namespace windows_host

namespace agent {

// The agent of the Windows program reaches the engine through the binding.
const engine_entry_points& host_engine_entry_points() {
  static const engine_entry_points bound = {
      nullptr,
      &windows_host::createEngine,
      [](int* build) -> const char* {
        const char* version = windows_host::getEngineVersion();
        // build may be null; otherwise the caller gets 0.
        if (build != nullptr) *build = 0;
        return version;
      },
  };
  return bound;
}

}  // namespace agent
}  // namespace kovra
