#include "hosts/windows/windows_entry.h"

#include <cwchar>
#include <memory>

#include "agent/origin_allow_list.h"
#include "agent/rtc_engine_agent.h"
#include "agent/websocket_server_manager.h"
#include "engine/commons/platform/windows/system_util_windows.h"
#include "engine/commons/system_util.h"
#include "hosts/windows/tray_icon.h"
#include "hosts/windows/window_list.h"
#include "media/base/system/platform/file_calls.h"

namespace kovra {
namespace windows_host {

const char kSingleInstanceMutex[] = "KovraRtcEngineAgent";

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
// program does.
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
    bool started = manager.start_secure(kSecurePort, certificate_dir, false) == 0;
    if (started) started = manager.start_unsecure(kPlainPort, false) == 0;
    if (!started) {
      manager.stop_all();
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
