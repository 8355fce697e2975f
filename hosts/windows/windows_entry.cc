#include "hosts/windows/windows_entry.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <memory>

#include "agent/origin_allow_list.h"
#include "agent/rtc_engine_agent.h"
#include "agent/tls_context.h"
#include "agent/websocket_server_manager.h"
#include "engine/commons/platform/windows/system_util_windows.h"
#include "engine/commons/system_util.h"
#include "hosts/windows/tray_icon.h"
#include "hosts/windows/window_list.h"
#include "media/base/system/platform/file_calls.h"

namespace kovra {
namespace windows_host {

const char kSingleInstanceMutex[] = "KovraRtcEngineAgent";
const char kStartLogFileName[] = "Kovrant-start.log";

std::string get_exe_dir(const std::string& module_path) {
  const size_t slash = module_path.rfind('\\');
  return slash == std::string::npos ? std::string() : module_path.substr(0, slash);
}

bool is_kill_command(const wchar_t* command_line) {
  return command_line != nullptr && std::wcscmp(command_line, L"-kill") == 0;
}

bool checkSingleInstance() {
  // Created once and never closed: it lives as long as the process.
  static HANDLE mutex = nullptr;
  static bool alone = true;
  if (mutex == nullptr) {
    mutex = CreateMutexA(nullptr, TRUE, kSingleInstanceMutex);
    alone = !(mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS);
  }
  return alone;
}

bool append_start_log(const std::string& file, const std::string& line) {
  int fd = KovraRTC::SystemOpenFile(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return false;
  KovraRTC::PathStatus status;
  if (KovraRTC::SystemFileStatus(fd, &status) == 0 && status.size >= kStartLogSizeLimit) {
    _close(fd);
    fd = KovraRTC::SystemOpenFile(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  const std::string text = stamp + line + "\n";
  const bool written = _write(fd, text.data(), static_cast<unsigned>(text.size())) ==
                       static_cast<int>(text.size());
  return _close(fd) == 0 && written;
}

void report_failed_start(const std::string& line) {
  const std::string text = "kovrant: " + line + "\n";
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE console = INVALID_HANDLE_VALUE;
  // A program of the GUI subsystem started from a console gets no handles
  // of its own: the line goes to that console, when there is one.
  if ((err == nullptr || err == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    err = console;
  }
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
  const std::string dir = commons::get_log_dir();
  if (!dir.empty()) append_start_log(commons::joinPath(dir, kStartLogFileName), line);
}

namespace {

// The origins of the allowed_origins file in the data directory, as the
// Linux program reads them.
std::shared_ptr<const agent::origin_allow_list> load_allowed_origins() {
  auto list = std::make_shared<agent::origin_allow_list>();
  const std::string dir = commons::get_data_dir();
  if (!dir.empty()) list->load_file(commons::joinPath(dir, agent::kAllowedOriginsFileName), nullptr);
  return list;
}

// The engine writes its log into the data folder's Logs when a page
// starts it, and opens no folder itself: made here at start, as the Linux
// program does (the start log goes there too).
void make_log_folder() {
  const std::string dir = commons::get_log_dir();
  if (!dir.empty()) KovraRTC::SystemMakeDirectory(dir.c_str());
}

}  // namespace

int run_windows_program(HINSTANCE instance, const wchar_t* command_line) {
  g_instance = instance;
  if (is_kill_command(command_line)) return killRunningInstances();
  if (!checkSingleInstance()) return -1;

  const std::string path = commons::module_path();
  make_log_folder();
  int exit_code = 0;
  {
    agent::websocket_server_manager manager;
    {
      agent::websocket_server_options options = manager.server_options();
      options.allowed_origins = load_allowed_origins();
      manager.set_server_options(options);
    }
    agent::rtc_engine_agent agent(manager);
    // The engine keeps its own log location here.
    agent::rtc_engine_agent::set_engine_log_file_enabled(false);
    agent.set_window_enumeration(&enum_desktop_windows);

    const std::string certificate_dir = get_exe_dir(path);
    // Why the start failed, empty while it goes on.
    std::string failure;
    int result = manager.start_secure(kSecurePort, certificate_dir, false);
    if (result != 0) {
      // The TLS server refuses to start without a usable certificate as
      // well: which of the two it was is told apart by reading the files.
      failure = agent::tls_certificate_usable(certificate_dir)
                    ? agent::listen_failure_text(true, kSecurePort, result)
                    : agent::unusable_certificate_text(certificate_dir);
    } else if ((result = manager.start_unsecure(kPlainPort, false)) != 0) {
      failure = agent::listen_failure_text(false, kPlainPort, result);
    }
    if (!failure.empty()) {
      manager.stop_all();
      report_failed_start(failure);
      exit_code = -1;
    } else {
      auto tray = std::make_unique<TrayIcon>();
      MSG message;
      BOOL got;
      // -1 (an error) is taken like a message, as the loop has always done.
      while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      exit_code = static_cast<int>(message.wParam);
      manager.stop_all();
      tray.reset();
    }
  }
  return exit_code;
}

}  // namespace windows_host
}  // namespace kovra
