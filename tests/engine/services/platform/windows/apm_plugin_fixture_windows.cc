// A fixture audio processing plug-in DLL for the plug-in loader's tests
// under wine. KOVRA_FIXTURE_LOAD_RESULT is what its load entry answers;
// with KOVRA_FIXTURE_NEEDS_DEP it imports a function of
// kovra_fixture_dep.dll, so that it opens only where that one is found.
// Each entry appends "<entry> <file> <engine>" to the file named by
// KOVRA_PLUGIN_FIXTURE_LOG.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#ifdef KOVRA_FIXTURE_NEEDS_DEP
extern "C" __declspec(dllimport) int kovra_fixture_dep_value();
#endif

namespace {

void record(const char* entry, void* engine) {
  const char* path = std::getenv("KOVRA_PLUGIN_FIXTURE_LOG");
  if (path == nullptr) return;
  HMODULE self = nullptr;
  char file[MAX_PATH] = "?";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&record), &self))
    GetModuleFileNameA(self, file, sizeof(file));
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %s %p\n", entry, file, engine);
    std::fclose(f);
  }
}

}  // namespace

extern "C" {

__declspec(dllexport) int loadKovraRtcEnginePlugin(void* engine) {
  record("load", engine);
#ifdef KOVRA_FIXTURE_NEEDS_DEP
  return kovra_fixture_dep_value() == 7 ? KOVRA_FIXTURE_LOAD_RESULT : -1;
#else
  return KOVRA_FIXTURE_LOAD_RESULT;
#endif
}

__declspec(dllexport) void unloadKovraRtcEnginePlugin(void* engine) { record("unload", engine); }
}
