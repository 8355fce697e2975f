// Linux: plug-ins are shared objects opened with dlopen; a folder or file is
// trusted when it is the user's or root's and no one else may write to it.
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/services/plugin_manager.h"
#include "engine/services/plugin_platform.h"

namespace kovra {
namespace rtc {

namespace plugin_platform {

const char kLibrarySuffix[] = ".so";
const char kCryptoModuleFile[] = "libkovra-crypto.so";
const char kPathSeparators[] = "/";

void* openLibrary(const std::string& path, std::string& error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "";
  }
  return library;
}

int closeLibrary(void* library) { return dlclose(library); }

void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }

bool listFolder(const std::string& dir, std::vector<std::string>& names) {
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return false;
  while (const dirent* entry = readdir(folder)) names.emplace_back(entry->d_name);
  closedir(folder);
  return true;
}

namespace {

// realpath of path, or empty.
std::string resolved(const char* path) {
  char real[PATH_MAX];
  if (path == nullptr || path[0] == '\0' || ::realpath(path, real) == nullptr) return {};
  return real;
}

// The file the kernel mapped at address, by the absolute path it opened
// (links resolved), from /proc/self/maps; empty when unknown. A removed
// file's name ends in " (deleted)" and so resolves to nothing.
std::string mappedFile(const void* address) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return {};
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::string found;
  char* line = nullptr;
  size_t room = 0;
  while (::getline(&line, &room, maps) > 0) {
    unsigned long start = 0, end = 0;
    int name = 0;
    if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &name) < 2 || name == 0)
      continue;
    if (at < start || at >= end) continue;
    found = line + name;
    while (!found.empty() && found.back() == '\n') found.pop_back();
    if (found.empty() || found[0] != '/') found.clear();
    break;
  }
  std::free(line);
  std::fclose(maps);
  return found;
}

}  // namespace

std::string engineModulePath() {
  Dl_info info{};
  struct link_map* module = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&engineModulePath), &info,
              reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
      module == nullptr)
    return std::string();
  // The program itself: the loader names it as it was started (argv[0]);
  // the kernel's link to the executed file is the real one.
  struct link_map* program = nullptr;
  if (void* self = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD)) {
    dlinfo(self, RTLD_DI_LINKMAP, &program);
    dlclose(self);
  }
  if (module == program) return resolved("/proc/self/exe");
  // A shared library: the loader keeps the name it was opened by, which may
  // be relative to a working directory the program has left since; the
  // kernel's name of the mapped file is absolute.
  return resolved(mappedFile(reinterpret_cast<const void*>(&engineModulePath)).c_str());
}

}  // namespace plugin_platform

namespace {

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

}  // namespace rtc
}  // namespace kovra
