// Engine log: one filtered, printf-style entry point whose lines reach the
// media stack's trace facility (and so the engine log file) through a bridge
// that the engine core installs.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

namespace kovra {
namespace commons {

enum log_filters : uint32_t {
  LOG_INFO = 1,
  LOG_WARN = 2,
  LOG_ERROR = 4,
  LOG_FATAL = 8,
  LOG_DETAIL = 512,
  LOG_DEBUG = 2048,
};

// Module number under which engine core lines enter the trace facility.
constexpr int kLogModuleEngine = 256;
// Size limit of the engine log file.
constexpr int kLogFileSizeLimit = 262144;

// Where log lines go. The engine core's media engine binding implements it
// over the trace service; tests may install their own.
class log_bridge {
 public:
  virtual ~log_bridge() = default;
  virtual bool LogToExternal(int level, int module, int id, const char* text) = 0;
  virtual int StartLogService(const char* file, int size_limit) = 0;
  virtual void StopLogService() = 0;
  virtual void SetLogFileToExternal(const char* file, int size_limit) = 0;
  virtual void SetLogFilterToExternal(unsigned filter) = 0;
  virtual void FlushLogFile() = 0;
};

// Installs the bridge (null removes it); returns the previous one.
log_bridge* set_log_bridge(log_bridge* bridge);
log_bridge* get_log_bridge();

namespace log_config {
// Written only by set_log_filters; read everywhere without a lock.
extern std::atomic<uint32_t> enabled_filters;
void set_log_filters(uint32_t mask);
void set_log_file(const char* path, int size_limit);
}  // namespace log_config

inline bool log_enabled(uint32_t filter) {
  return (filter & log_config::enabled_filters.load(std::memory_order_relaxed)) != 0;
}

// mingw's printf (the one its C library uses when __USE_MINGW_ANSI_STDIO is
// set) reads the C99 forms; the compiler's plain "printf" there means the
// old run time's.
#if defined(__MINGW32__)
#define KOVRA_LOG_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define KOVRA_LOG_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

void log(log_filters filter, const char* format, ...) KOVRA_LOG_FORMAT(2, 3);
void log_v(log_filters filter, const char* format, va_list args) KOVRA_LOG_FORMAT(2, 0);
void print_log(uint32_t filter, const char* text);
// Text from outside made safe for one log line: control characters written
// as \n, \r, \t or \xNN, cut at max_length bytes with "..." after the cut.
// With keep_final_newline a newline that ends the text stays as it is.
std::string printable_text(const std::string& text, size_t max_length = std::string::npos,
                           bool keep_final_newline = false);
int open_log(const char* path, int size_limit);
void close_log();
void flush_log();

}  // namespace commons
}  // namespace kovra
