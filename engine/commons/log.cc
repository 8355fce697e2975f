#include "engine/commons/log.h"

#include <cstdarg>
#include <cstdio>

namespace kovra {
namespace commons {

namespace {
std::atomic<log_bridge*> g_bridge{nullptr};
}  // namespace

namespace log_config {
std::atomic<uint32_t> enabled_filters{LOG_INFO | LOG_WARN | LOG_ERROR | LOG_FATAL};

void set_log_filters(uint32_t mask) {
  enabled_filters.store(mask, std::memory_order_relaxed);
  if (log_bridge* b = g_bridge.load()) b->SetLogFilterToExternal(mask);
}

void set_log_file(const char* path, int size_limit) {
  if (log_bridge* b = g_bridge.load()) b->SetLogFileToExternal(path, size_limit);
}
}  // namespace log_config

log_bridge* set_log_bridge(log_bridge* bridge) { return g_bridge.exchange(bridge); }
log_bridge* get_log_bridge() { return g_bridge.load(); }

void log(log_filters filter, const char* format, ...) {
  if (!log_enabled(filter)) return;
  // 255 bytes: a line holds at most 254 characters, longer text is cut.
  char line[255];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  print_log(filter, line);
}

void print_log(uint32_t filter, const char* text) {
  if (log_bridge* b = g_bridge.load())
    b->LogToExternal(static_cast<int>(filter), kLogModuleEngine, -1, text);
}

int open_log(const char* path, int size_limit) {
  if (log_bridge* b = g_bridge.load()) return b->StartLogService(path, size_limit);
  return 0;
}

void close_log() {
  if (log_bridge* b = g_bridge.load()) b->StopLogService();
}

void flush_log() {
  if (log_bridge* b = g_bridge.load()) b->FlushLogFile();
}

}  // namespace commons
}  // namespace kovra
