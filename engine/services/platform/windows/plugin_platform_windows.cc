// Windows: plug-ins are DLLs opened with LoadLibraryExW, their own
// dependencies looked up only beside them and in the system folder (never
// in the current folder or along PATH). A folder or file is trusted when
// its owner is the user, the system or the administrators, and its access
// list lets no one else write to it, rename it or change its access;
// links are judged by the file they lead to, which must be in the folder.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "engine/commons/platform/windows/system_util_windows.h"
#include "engine/services/plugin_manager.h"
#include "engine/services/plugin_platform.h"

namespace kovra {
namespace rtc {

namespace {

std::wstring toWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

// The system's own form: backslashes (LoadLibraryExW's search flags
// refuse a path written with slashes).
std::wstring systemPath(const std::string& path) {
  std::wstring wide = toWide(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return wide;
}

std::string errorText(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return "error " + std::to_string(code) + (out.empty() ? "" : ": " + out);
}

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle openForQuery(const std::wstring& path) {
  // Backup semantics: folders open too; no access but reading the
  // attributes and the security descriptor.
  HANDLE h = CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return UniqueHandle(h);
}

// The handle's real path without the "\\?\" prefix; empty when unknown.
std::wstring finalPath(HANDLE h) {
  std::wstring out = commons::final_path_of(h);
  if (out.compare(0, 4, L"\\\\?\\") == 0) out.erase(0, 4);
  return out;
}

bool isCurrentUser(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<char[]> buffer(new char[size > 0 ? size : 1]);
  bool same = size > 0 && GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
              EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, sid);
  CloseHandle(token);
  return same;
}

// The user, the system, the administrators and the system's installer
// service may write to what the engine loads.
bool isTrustedSid(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return false;
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
    return true;
  PSID installer = nullptr;
  if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                             &installer)) {
    const bool same = EqualSid(installer, sid) != 0;
    LocalFree(installer);
    if (same) return true;
  }
  return isCurrentUser(sid);
}

constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                                     GENERIC_WRITE | GENERIC_ALL;

bool ownedAndNotWritableByOthers(HANDLE h) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  // No access list at all lets everyone do everything.
  bool trusted = isTrustedSid(owner) && dacl != nullptr;
  for (DWORD i = 0; trusted && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) {
      trusted = false;
      break;
    }
    // Entries only for what the folder will hold do not apply to itself.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      // Denying takes nothing away from the rule; any other kind of grant
      // is not judged here and so not trusted.
      if (header->AceType != ACCESS_DENIED_ACE_TYPE) trusted = false;
      continue;
    }
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    if ((ace->Mask & kWriteRights) != 0 && !isTrustedSid(&ace->SidStart)) trusted = false;
  }
  LocalFree(descriptor);
  return trusted;
}

}  // namespace

namespace plugin_platform {

const char kLibrarySuffix[] = ".dll";
const char kCryptoModuleFile[] = "libkovra-crypto.dll";
const char kPathSeparators[] = "\\/";

void* openLibrary(const std::string& path, std::string& error) {
  HMODULE library = LoadLibraryExW(systemPath(path).c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) error = errorText(GetLastError());
  return reinterpret_cast<void*>(library);
}

int closeLibrary(void* library) {
  return FreeLibrary(reinterpret_cast<HMODULE>(library)) ? 0 : -1;
}

void* librarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

bool listFolder(const std::string& dir, std::vector<std::string>& names) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW((systemPath(dir) + L"\\*").c_str(), FindExInfoBasic, &entry,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    names.push_back(commons::wideToUtf8(entry.cFileName, -1));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return true;
}

std::string engineModulePath() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&engineModulePath), &module))
    return std::string();
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return std::string();
    path.assign(path.size() * 2, L'\0');
  }
  // By its real path: the folder a link or a short name stands for.
  UniqueHandle file = openForQuery(path);
  if (file.get() != INVALID_HANDLE_VALUE) {
    std::wstring real = finalPath(file.get());
    if (!real.empty()) path = real;
  }
  return commons::wideToUtf8(path.c_str(), static_cast<int>(path.size()));
}

}  // namespace plugin_platform

bool isTrustedPluginFolder(const std::string& dir, std::string* why) {
  const std::wstring path = systemPath(dir);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  UniqueHandle folder = openForQuery(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      folder.get() == INVALID_HANDLE_VALUE) {
    if (why) *why = "not a folder";
    return false;
  }
  if (!ownedAndNotWritableByOthers(folder.get())) {
    if (why) *why = "the folder is another user's or writable by others";
    return false;
  }
  return true;
}

bool isTrustedPluginFile(const std::string& dir, const std::string& name, std::string* why) {
  const std::wstring path = systemPath(dir + "/" + name);
  // Judged before opening: a pipe's or a device's name is not opened at all.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (why)
      *why = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "missing"
                                                                           : "not a regular file";
    return false;
  }
  UniqueHandle file = openForQuery(path);
  UniqueHandle folder = openForQuery(systemPath(dir));
  if (file.get() == INVALID_HANDLE_VALUE) {
    if (why) *why = "not a regular file";
    return false;
  }
  // A link may only lead to a file of the same folder.
  const std::wstring folderPath = folder.get() != INVALID_HANDLE_VALUE ? finalPath(folder.get())
                                                                       : std::wstring();
  const std::wstring target = finalPath(file.get());
  const size_t cut = target.find_last_of(L'\\');
  if (folderPath.empty() || target.empty() || cut == std::wstring::npos ||
      !commons::same_path(target.substr(0, cut), folderPath)) {
    if (why) *why = "a link that leads outside the folder";
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (why) *why = "not a regular file";
    return false;
  }
  if (!ownedAndNotWritableByOthers(file.get())) {
    if (why) *why = "another user's or writable by others";
    return false;
  }
  return true;
}

}  // namespace rtc
}  // namespace kovra
