// The Windows forms of the base library's system helpers.
#include "engine/commons/platform/windows/system_util_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <psapi.h>
#include <rpc.h>
#include <shlobj.h>
#include <wbemidl.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/commons/system_util.h"

namespace kovra {
namespace commons {

namespace {

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeTo1970 = 116444736000000000ULL;

// The system clock counts 100 ns units in two 32-bit halves. They are joined first, then moved to
// the 1970 epoch, so callers divide by 10 to get microseconds.
uint64_t now_since_1970_100ns() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return t - kFileTimeTo1970;
}

// The loop runs one step past the last character so that the end of the path counts as a separator
// and the last folder is made too. For "C:\a\b" it skips "C:", then creates "C:\a" and "C:\a\b".
// Both separators must be accepted because data_dir_of mixes them. An empty path creates nothing
// and returns true.
bool make_dirs(const std::string& path) {
  // Each level once, from the top; an existing one is fine.
  for (size_t pos = 0; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '\\' && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (part.empty() || part.back() == ':') continue;
    if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

std::string local_app_data() {
  char path[MAX_PATH] = {0};
  // Only S_OK passes. S_FALSE, which is also a success code, is turned away along with the errors.
  if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
  return path;
}

uint64_t to_u64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Gives the property's text, or an empty string when it cannot be read, is null or is not a
// string. The text is copied out before VariantClear, which frees the BSTR it came from.
std::string variant_text(IWbemClassObject* object, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  std::string text;
  if (SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
      value.bstrVal != nullptr) {
    text = wideToNarrow(value.bstrVal, static_cast<int>(SysStringLen(value.bstrVal)));
  }
  VariantClear(&value);
  return text;
}

// On its own thread: COM for the multithreaded apartment never touches the
// caller's apartment.
std::string computer_system_on_this_thread() {
  std::string text;
  // This return comes before anything is allocated. A failed CoInitializeEx must not be matched by
  // CoUninitialize.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return text;
  IWbemLocator* locator = nullptr;
  IWbemServices* services = nullptr;
  IEnumWbemClassObject* results = nullptr;
  IWbemClassObject* object = nullptr;
  BSTR ns = SysAllocString(L"ROOT\\CIMV2");
  BSTR language = SysAllocString(L"WQL");
  BSTR query = SysAllocString(L"SELECT Manufacturer, Model, SystemType FROM Win32_ComputerSystem");
  // The body runs once; a break at any failed step jumps to the common release code below, with
  // text still empty. Each interface pointer starts as null, so the cleanup can tell how far the
  // steps got.
  do {
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator))))
      break;
    if (FAILED(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)))
      break;
    // WMI runs the query on behalf of the caller, so the proxy must allow impersonation before
    // ExecQuery uses it.
    if (FAILED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE)))
      break;
    if (FAILED(services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                   nullptr, &results)))
      break;
    ULONG returned = 0;
    // At the end of the results Next returns a success code with no object, so FAILED alone is not
    // enough; the count and the pointer are checked too.
    if (FAILED(results->Next(WBEM_INFINITE, 1, &object, &returned)) || returned == 0 || object == nullptr)
      break;
    // An unreadable property leaves its part empty but keeps the slashes, as in "Maker//x64-based
    // PC".
    text = variant_text(object, L"Manufacturer") + "/" + variant_text(object, L"Model") + "/" +
           variant_text(object, L"SystemType");
  } while (false);
  // Every interface has to be released before CoUninitialize closes the apartment it belongs to.
  if (object) object->Release();
  if (results) results->Release();
  if (services) services->Release();
  if (locator) locator->Release();
  SysFreeString(ns);
  SysFreeString(language);
  SysFreeString(query);
  CoUninitialize();
  return text;
}

}  // namespace

int64_t current_time_ms() {
  const uint64_t us = now_since_1970_100ns() / 10;
  // Whole seconds and the remainder are converted apart, both rounding down: 1700000000123456 us
  // gives 1700000000000 + 123 = 1700000000123 ms.
  return static_cast<int64_t>((us / 1000000) * 1000 + (us % 1000000) / 1000);
}

int64_t tick_count_ms() {
  // The counter's frequency is fixed while the system runs, so it is asked for once and kept.
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // Whole seconds and the rest apart, so that a long uptime cannot overflow
  // counter * 1000.
  const int64_t c = counter.QuadPart;
  // With a frequency of 10000000 and a count of 25005000 this is 2 * 1000 + 5005000 * 1000 /
  // 10000000 = 2000 + 500 = 2500 ms.
  return (c / frequency) * 1000 + (c % frequency) * 1000 / frequency;
}

std::string joinPath(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  if (first.back() == '/' || first.back() == '\\') return first + second;
  return first + "/" + second;
}

// Converts in two passes: the first call only measures, the second fills a string of that size.
// L"abc" with length -1 measures 4, terminator included, which is then dropped; with length 3 it
// measures 3 and nothing is dropped. Null or zero-length text and a failed measurement give an
// empty string.
static std::string wide_to(UINT code_page, const wchar_t* text, int length) {
  if (text == nullptr || length == 0) return {};
  const int size = WideCharToMultiByte(code_page, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(code_page, 0, text, length, &out[0], size, nullptr, nullptr);
  // With length -1 the count holds the terminator.
  if (length < 0 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::string wideToNarrow(const wchar_t* text, int length) { return wide_to(CP_ACP, text, length); }
std::string wideToUtf8(const wchar_t* text, int length) { return wide_to(CP_UTF8, text, length); }

std::string module_path() {
  // The lambda captures nothing, so it converts to the plain function pointer that
  // module_path_from takes.
  return module_path_from([](char* buffer, uint32_t size) -> uint32_t {
    return GetModuleFileNameA(nullptr, buffer, size);
  });
}

std::string module_path_from(module_file_name_reader read) {
  // The path may pass MAX_PATH (long path names): grow until it fits
  // rather than ever take a cut path.
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const uint32_t n = read(buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (n == 0) return {};
    // A count equal to the buffer's size means the path was cut, so only a smaller count is
    // accepted as complete.
    if (n < buffer.size()) return std::string(buffer.data(), n);
    // The buffer doubles from 260 up to 133120, the first size past this limit. If the path is
    // still cut there, the result is empty.
    if (buffer.size() >= 32768 * 4) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// Only a backslash counts as a separator here. "C:\bin\tool.v2.exe" gives "tool.v2", since the
// last dot is the one that cuts.
std::string exe_base_name(const std::string& path) {
  const size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return {};
  const std::string name = path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return name.substr(0, dot);
}

std::string data_dir_of(const std::string& app_data, const std::string& path) {
  const std::string base = exe_base_name(path);
  if (app_data.empty() || base.empty()) return {};
  // joinPath puts "/" between the two, so the result mixes separators: "C:\L" and
  // "C:\bin\tool.exe" give "C:\L\Kovra/tool".
  return joinPath(app_data + "\\Kovra", base);
}

// The count excludes the terminator when the path fits and is the needed size when it does not, so
// n below the buffer's size means success. The file may be renamed to a longer path between calls,
// hence the retries, which stop after three attempts.
std::wstring final_path_of(void* handle) {
  std::wstring out(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(handle, &out[0], static_cast<DWORD>(out.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::wstring();
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.assign(n + 1, L'\0');
  }
  return std::wstring();
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  // The ordinal comparison does not depend on the user's locale, so two paths compare the same way
  // on every machine.
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::string current_directory() {
  char path[MAX_PATH] = {0};
  const DWORD n = GetCurrentDirectoryA(sizeof(path), path);
  // When the buffer is too small the call returns the size it needs, not a count of copied
  // characters, so such a result must not be used as a length.
  if (n == 0 || n >= sizeof(path)) return {};
  return std::string(path, n);
}

std::string windows_version_text(int major, int minor, int build) {
  // The longest result is 43 characters: 8 for "Windows ", three numbers of up to 11 and two dots.
  char text[64];
  std::snprintf(text, sizeof(text), "Windows %d.%d.%d", major, minor, build);
  return text;
}

std::string query_computer_system() {
  std::string text;
  // The worker writes to text by reference; this is sound because join returns before text is read
  // or goes out of scope. The caller blocks for the whole query.
  std::thread worker([&text] { text = computer_system_on_this_thread(); });
  worker.join();
  return text;
}

// previous must be the earlier sample, as the differences are unsigned. System time includes idle
// time, so busy time is the difference of the two. With 80000000 units of system time, 60000000
// idle and 10000000 for this process, system is 2500 (25%) and process 1250 (12.5%).
void cpu_usage_between(const cpu_times& previous, const cpu_times& now, uint32_t& system,
                       uint32_t& process) {
  const uint64_t d_system = now.system - previous.system;
  const uint64_t d_idle = now.idle - previous.idle;
  const uint64_t d_process = now.process - previous.process;
  if (d_system == 0) {
    system = 0;
    process = 0;
    return;
  }
  system = static_cast<uint32_t>((d_system - d_idle) * 10000 / d_system);
  process = static_cast<uint32_t>(d_process * 10000 / d_system);
}

// Both calls must succeed before out is touched, so a failure leaves the caller's earlier values
// in place. The creation and exit times are read only because GetProcessTimes requires them.
bool read_cpu_times(cpu_times& out) {
  FILETIME idle, kernel, user, created, exited, p_kernel, p_user;
  if (!GetSystemTimes(&idle, &kernel, &user)) return false;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &p_kernel, &p_user)) return false;
  out.idle = to_u64(idle);
  out.system = to_u64(kernel) + to_u64(user);
  out.process = to_u64(p_kernel) + to_u64(p_user);
  return true;
}

int get_time_of_day(time_of_day* time, time_zone_of_day* zone) {
  if (time != nullptr) {
    const uint64_t us = now_since_1970_100ns() / 10;
    time->seconds = static_cast<int32_t>(us / 1000000);
    time->microseconds = static_cast<int32_t>(us % 1000000);
  }
  if (zone != nullptr) {
    static std::once_flag tz_loaded;
    // _tzset fills _timezone and _daylight from the environment or the system. It runs once, so a
    // zone change made later in the process is not picked up here.
    std::call_once(tz_loaded, [] { _tzset(); });
    // _timezone holds seconds west of UTC, so zones to the east are negative: UTC+1 is -3600 and
    // gives -60.
    zone->minutes_west = static_cast<int32_t>(_timezone / 60);
    // Nonzero says that the zone has daylight saving time, not that it is in force now.
    zone->dst_flag = _daylight;
  }
  return 0;
}

// --- the shared helpers of system_util.h ---

namespace {
long system_uuid(unsigned char (&bytes)[16]) {
  UUID id;
  const RPC_STATUS status = UuidCreate(&id);
  // The bytes are copied whatever the status; uuid() decides from the returned status whether to
  // use them.
  std::memcpy(bytes, &id, sizeof(bytes));
  return status;
}
// Atomic, so the generator can be swapped while other threads are calling uuid().
std::atomic<uuid_generator> g_uuid_generator{&system_uuid};
}  // namespace

void set_uuid_generator_for_testing(uuid_generator generator) {
  g_uuid_generator.store(generator != nullptr ? generator : &system_uuid);
}

// Gives 32 uppercase hex digits: the standard 36-character text without its four hyphens. Any
// failure gives an empty string.
std::string uuid() {
  unsigned char bytes[16] = {0};
  // Only a fully successful result counts (not the local-only one).
  if (g_uuid_generator.load()(bytes) != RPC_S_OK) return {};
  UUID id;
  std::memcpy(&id, bytes, sizeof(id));
  RPC_CSTR text = nullptr;
  if (UuidToStringA(&id, &text) != RPC_S_OK || text == nullptr) return {};
  std::string out;
  for (const unsigned char* p = text; *p != '\0'; ++p) {
    if (*p == '-') continue;
    out += static_cast<char>(std::toupper(*p));
  }
  // UuidToStringA allocated this text, so it has to go back through RpcStringFreeA, and only after
  // the loop has copied it.
  RpcStringFreeA(&text);
  return out;
}

// The path is worked out and its folders are made again on every call, so a folder deleted
// meanwhile comes back. An empty result means that the path was unknown or a folder could not be
// made.
std::string get_data_dir() {
  const std::string dir = data_dir_of(local_app_data(), module_path());
  if (dir.empty() || !make_dirs(dir)) return {};
  return dir;
}

std::string get_config_dir() { return get_data_dir(); }

// Only builds the path: unlike the data folder, "Logs" is not created here. An empty data folder
// stays empty rather than turning into "/Logs" at the root.
std::string log_dir_of(const std::string& data_dir) {
  return data_dir.empty() ? std::string() : data_dir + "/Logs";
}

std::string get_log_dir() { return log_dir_of(get_data_dir()); }

// Each call starts a thread and runs a new WMI query, so it can be slow; the result is not kept.
std::string device_type() { return query_computer_system(); }

std::string device_id() {
  int major = 0, minor = 0, build = 0;
  // RtlGetVersion reports the real version; GetVersionEx answers what the
  // program's manifest claims to know.
  using rtl_get_version = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto get = ntdll ? reinterpret_cast<rtl_get_version>(
                         reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                   : nullptr;
  OSVERSIONINFOW info{};
  // RtlGetVersion expects the structure's size to be set before the call.
  info.dwOSVersionInfoSize = sizeof(info);
  if (get != nullptr && get(&info) == 0) {
    major = static_cast<int>(info.dwMajorVersion);
    minor = static_cast<int>(info.dwMinorVersion);
    build = static_cast<int>(info.dwBuildNumber);
  }
  // If the version could not be read, the numbers are still zero and the text is "Windows 0.0.0".
  // device_id is therefore never empty, even when the machine query fails too.
  const std::string windows = windows_version_text(major, minor, build);
  const std::string type = device_type();
  return type.empty() ? windows : type + "/" + windows;
}

bool getMemoryUsage(uint32_t& bytes) {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return false;
  bytes = static_cast<uint32_t>(counters.WorkingSetSize);
  return true;
}

void set_thread_name(const char* name) {
  if (name == nullptr) return;
  // Windows 10 1607 and later; older systems keep unnamed threads.
  using set_description = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto set = kernel ? reinterpret_cast<set_description>(
                          reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                    : nullptr;
  if (set == nullptr) return;
  // Length -1 makes the count include the terminator, so n is at least 1 for valid text, even when
  // the name is empty.
  const int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  if (n <= 0) return;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, &wide[0], n);
  set(GetCurrentThread(), wide.c_str());
}

// The first call does the start-up, and callers arriving at the same time wait for it. The outcome
// is kept, so a failure is not tried again. open_ping_socket calls this before it creates its
// socket, as Winsock calls fail without it.
bool start_socket_library() {
  // Never cleaned up: sockets may be in use until the process ends.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

bool ignore_hangup_signal() { return true; }

// The raw Winsock code, the form socket_error_to_string looks up; socket_errno gives the
// translated one.
int socket_error() { return WSAGetLastError(); }

// Winsock numbers its errors apart from errno (WSAEWOULDBLOCK is 10035), so shared code that
// compares with errno names needs this translation. Call it right after the failed call, before
// another socket call such as closesocket can replace the code.
int socket_errno() {
  const int error = WSAGetLastError();
  switch (error) {
    case WSAEWOULDBLOCK:
      return EWOULDBLOCK;
    case WSAEINTR:
      return EINTR;
    case WSAENOBUFS:
      return ENOBUFS;
    case WSAEMSGSIZE:
      return EMSGSIZE;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAEACCES:
      return EACCES;
    case WSAEINVAL:
      return EINVAL;
    case WSAEAFNOSUPPORT:
      return EAFNOSUPPORT;
    default:
      // Codes without a case pass through unchanged: WSAETIMEDOUT comes out as 10060, not as
      // ETIMEDOUT.
      return error;
  }
}

std::string socket_error_to_string(int error) {
  char buffer[256] = {0};
  // Some system messages contain placeholders such as %1. No arguments are passed here, so they
  // must be left as they are.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(error), 0, buffer, sizeof(buffer), nullptr);
  // The count is 0 when the system has no message for the code, which gives an empty string.
  // System messages end in a line break, so the trailing characters are trimmed to let the text
  // sit inside a log line.
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace commons
}  // namespace kovra
