// Windows: files through CreateFileW. The extraction opens each folder of
// the way and the leaf without following reparse points, keeps every
// folder open (and so in place) while it goes down, and checks that each
// really lies where its name says (wine follows the host's links without
// showing them, but reports the path they lead to).
#include <windows.h>

#include <memory>

#include "engine/commons/platform/windows/system_util_windows.h"
#include "engine/commons/zip_files.h"

namespace kovra {
namespace commons {
namespace zip_files {

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      &out[0], n);
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

struct handle_closer {
  void operator()(void* h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using unique_handle = std::unique_ptr<void, handle_closer>;

bool valid(const unique_handle& h) { return h && h.get() != INVALID_HANDLE_VALUE; }

// What the handle is, never what a reparse point would lead to.
bool is_plain(HANDLE h, bool folder) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  return ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folder;
}

// Opens name inside the folder at folder_path, not following a reparse
// point; null unless it is what is asked for and lies directly in it. A
// file is made when missing; one already there is emptied only once it
// has passed those checks (wine would follow a host link it opened to
// empty it).
unique_handle open_inside(const std::wstring& folder_path, const std::wstring& name, bool folder) {
  const std::wstring path = folder_path + L"\\" + name;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
       ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder))
    return nullptr;
  // A folder stays open without delete sharing, so it cannot be renamed or
  // replaced while the walk goes on below it.
  const DWORD access = folder ? FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES : GENERIC_WRITE;
  const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  unique_handle h;
  if (!folder) {
    h.reset(CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, CREATE_NEW, flags, nullptr));
    if (!valid(h) && GetLastError() != ERROR_FILE_EXISTS) return nullptr;
  }
  if (!valid(h))
    h.reset(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, flags, nullptr));
  if (!valid(h) || !is_plain(h.get(), folder)) return nullptr;
  if (!same_path(final_path_of(h.get()), path)) return nullptr;
  if (!folder && !SetEndOfFile(h.get())) return nullptr;
  return h;
}

bool write_all(HANDLE h, const char* p, size_t length) {
  while (length > 0) {
    const DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    length -= written;
  }
  return true;
}

}  // namespace

bool read_regular_file(const std::string& path, std::string& out, bool* missing) {
  if (missing != nullptr) *missing = false;
  unique_handle h(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!valid(h)) {
    const DWORD error = GetLastError();
    if (missing != nullptr && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
      *missing = true;
    return false;
  }
  LARGE_INTEGER size;
  if (!is_plain(h.get(), false) || !GetFileSizeEx(h.get(), &size) || size.QuadPart < 0)
    return false;
  std::string data(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  while (done < data.size()) {
    const size_t left = data.size() - done;
    DWORD got = 0;
    if (!ReadFile(h.get(), &data[done], left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left),
                  &got, nullptr) ||
        got == 0)
      break;
    done += got;
  }
  if (done != data.size()) return false;  // changed under us
  out.swap(data);
  return true;
}

patch_file::patch_file(const std::string& path)
    : handle_(reinterpret_cast<intptr_t>(CreateFileW(wide(path).c_str(),
                                                     GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                     nullptr))) {}

patch_file::~patch_file() { close(); }

bool patch_file::is_open() const {
  return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE;
}

bool patch_file::write_at(const std::string& bytes, uint64_t offset) {
  if (!is_open()) return false;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && write_all(h, bytes.data(), bytes.size());
}

bool patch_file::truncate(uint64_t size) {
  if (!is_open()) return false;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

bool patch_file::close() {
  if (!is_open()) return true;
  const bool ok = CloseHandle(reinterpret_cast<HANDLE>(handle_)) != 0;
  handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  return ok;
}

bool remove_file(const std::string& path) { return DeleteFileW(wide(path).c_str()) != 0; }

int write_confined(const std::string& target_dir, const std::vector<std::string>& parts,
                   const std::string& bytes) {
  if (parts.empty()) return -1;
  unique_handle top(CreateFileW(wide(target_dir).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!valid(top) || !is_plain(top.get(), true)) return -1;
  std::wstring folder = final_path_of(top.get());
  if (folder.empty()) return -1;
  std::vector<unique_handle> held;
  held.push_back(std::move(top));
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::wstring name = wide(parts[i]);
    if (name.empty()) return -1;
    if (!CreateDirectoryW((folder + L"\\" + name).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return -1;
    unique_handle sub = open_inside(folder, name, true);
    if (!sub) return -1;
    folder += L"\\" + name;
    held.push_back(std::move(sub));
  }
  const std::wstring leaf = wide(parts.back());
  if (leaf.empty()) return -1;
  unique_handle file = open_inside(folder, leaf, false);
  if (!file) return -1;
  bool ok = write_all(file.get(), bytes.data(), bytes.size());
  ok = CloseHandle(file.release()) != 0 && ok;
  if (!ok) DeleteFileW((folder + L"\\" + leaf).c_str());
  return ok ? 0 : -1;
}

bool local_time(time_t seconds, struct tm& out) { return localtime_s(&out, &seconds) == 0; }

}  // namespace zip_files
}  // namespace commons
}  // namespace kovra
