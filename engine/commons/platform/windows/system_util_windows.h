// What the Windows program takes from the system besides the base library's
// shared helpers (system_util.h, cpu_usage.h): its two clocks, path joining,
// text conversion and the parts of the helpers that tests check on their
// own (the data folder's rule, the processor figures' arithmetic, the
// machine description's query).
#pragma once

#include <cstdint>
#include <string>

namespace kovra {
namespace commons {

// Milliseconds since 1970-01-01 UTC from the system time.
int64_t current_time_ms();
// Milliseconds of the performance counter (monotonic).
int64_t tick_count_ms();

// The second alone when the first is empty, the first alone when the second
// is; run together when the first ends in "/" or "\"; else "/" between them.
std::string joinPath(const std::string& first, const std::string& second);

// Wide text (length units, or up to its terminator when length is -1) in the
// system's ANSI code page.
std::string wideToNarrow(const wchar_t* text, int length);
// The same in UTF-8.
std::string wideToUtf8(const wchar_t* text, int length);

// This process's executable path, however long it is.
std::string module_path();
// The same through a reader with GetModuleFileNameA's contract (the count
// copied; the buffer's size when the path was cut).
using module_file_name_reader = uint32_t (*)(char* buffer, uint32_t size);
std::string module_path_from(module_file_name_reader read);

// The system's UUID generator behind uuid() (UuidCreate's contract: 0 when
// fully successful); tests put failing ones in its place. Null restores it.
using uuid_generator = long (*)(unsigned char (&bytes)[16]);
void set_uuid_generator_for_testing(uuid_generator generator);
// The path's text after its last backslash, cut at its last dot; empty when
// it has no backslash or that text no dot.
std::string exe_base_name(const std::string& module_path);
// "<local_app_data>\Kovra" joined with the executable's base name, or empty
// when either is missing. Not created here (get_data_dir creates it).
std::string data_dir_of(const std::string& local_app_data, const std::string& module_path);

// The path the handle's file really has (links and short names resolved),
// in the "\\?\" form the system gives; empty when unknown.
std::wstring final_path_of(void* handle);
// Whether two paths name the same file as the file system compares them
// (ignoring case).
bool same_path(const std::wstring& a, const std::wstring& b);

// The process's current directory (at most 259 characters).
std::string current_directory();

// "Windows major.minor.build".
std::string windows_version_text(int major, int minor, int build);

// The machine's "Manufacturer/Model/SystemType" from WMI, asked on a thread
// of its own in the multithreaded apartment; empty on any failure.
std::string query_computer_system();

// Processor times in 100 ns units: this process's kernel plus user time, the
// system's kernel plus user time (idle included) and the system's idle time.
struct cpu_times {
  uint64_t process = 0;
  uint64_t system = 0;
  uint64_t idle = 0;
};
// Usage between two samples in hundredths of a percent (10000: every
// processor busy); both 0 when no system time passed.
void cpu_usage_between(const cpu_times& previous, const cpu_times& now, uint32_t& system,
                       uint32_t& process);
// The current readings; false when the system cannot give them.
bool read_cpu_times(cpu_times& out);

// The gettimeofday form: seconds and microseconds since 1970 and the C run
// time's time zone (bias in minutes west, daylight flag); either may be null.
struct time_of_day {
  int32_t seconds = 0;
  int32_t microseconds = 0;
};
struct time_zone_of_day {
  int32_t minutes_west = 0;
  int32_t dst_flag = 0;
};
int get_time_of_day(time_of_day* time, time_zone_of_day* zone);

}  // namespace commons
}  // namespace kovra
