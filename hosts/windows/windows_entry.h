// The Windows program's start and stop: one instance, the agent's TLS (8921)
// and plain (8922) servers on 127.0.0.1, the tray window and its message
// loop; or, with "-kill", closing the running instances.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace kovra {
namespace windows_host {

// The mutex that makes one instance.
extern const char kSingleInstanceMutex[];
constexpr unsigned kSecurePort = 8921;
constexpr unsigned kPlainPort = 8922;
// The program's own log in the data folder's Logs: why a start failed.
extern const char kStartLogFileName[];  // "Kovrant-start.log"
// Past this size the log starts anew with the next line.
constexpr uint64_t kStartLogSizeLimit = 65536;

// The path's text before its last backslash; empty without one.
std::string get_exe_dir(const std::string& module_path);
// True when the command line is "-kill" exactly (the whole line, letter case
// included).
bool is_kill_command(const wchar_t* command_line);
// Takes the named mutex once per process; false when another instance
// holds it.
bool checkSingleInstance();

// Appends "YYYY-MM-DD HH:MM:SS <line>" (local time) to the log file, which
// is replaced first when it has reached kStartLogSizeLimit; false when it
// can't be written.
bool append_start_log(const std::string& file, const std::string& line);
// Why the start failed, where a user looks: "kovrant: <line>" on the
// program's stderr (or its parent's console) and the line in the start log
// of the Logs folder.
void report_failed_start(const std::string& line);

// The whole run; its result is the process's exit code: 0 after "-kill"
// with no instance left or after the loop ended, 1 when "-kill" gave up on
// a window that would not close, -1 when another instance runs or a server
// cannot start.
int run_windows_program(HINSTANCE instance, const wchar_t* command_line);

}  // namespace windows_host
}  // namespace kovra
