// What the plug-in manager asks of the platform: its library file names,
// opening and closing libraries and finding their symbols, listing the
// plug-in folder, and the path of the module that holds the engine. The
// trust rules of the folder and its files (isTrustedPluginFolder,
// isTrustedPluginFile in plugin_manager.h) are the platform's too.
#pragma once

#include <string>
#include <vector>

namespace kovra {
namespace rtc {
namespace plugin_platform {

// The file name ending of a plug-in library (".so", ".dll").
extern const char kLibrarySuffix[];
// The crypto module's file name in the plug-in folder.
extern const char kCryptoModuleFile[];
// The characters that end a folder's part of a path.
extern const char kPathSeparators[];

// Opens the library with every symbol bound now and none offered to
// libraries loaded later; null with the system's reason in error.
void* openLibrary(const std::string& path, std::string& error);
// 0 when the library was closed.
int closeLibrary(void* library);
void* librarySymbol(void* library, const char* name);

// The names of the folder's entries in the order the system lists them;
// false when the folder cannot be read.
bool listFolder(const std::string& dir, std::vector<std::string>& names);

// The real path (absolute, links resolved) of the module (program or
// library) this code is linked into, read from the system rather than from
// the name the program was started under (a link in another folder, exec
// -a, a path relative to the working directory); empty when unknown.
std::string engineModulePath();

}  // namespace plugin_platform
}  // namespace rtc
}  // namespace kovra
