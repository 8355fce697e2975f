#include "engine/commons/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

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
  va_list args;
  va_start(args, format);
  log_v(filter, format, args);
  va_end(args);
}

void log_v(log_filters filter, const char* format, va_list args) {
  if (!log_enabled(filter)) return;
  // 255 bytes: a line holds at most 254 characters, longer text is cut.
  char line[255];
  vsnprintf(line, sizeof(line), format, args);
  print_log(filter, line);
}

std::string printable_text(const std::string& text, size_t max_length, bool keep_final_newline) {
  const size_t n = text.size() < max_length ? text.size() : max_length;
  std::string out;
  out.reserve(n + 8);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += keep_final_newline && i + 1 == text.size() ? "\n" : "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (n < text.size()) out += "...";
  return out;
}

void print_log(uint32_t filter, const char* text) {
  log_bridge* b = g_bridge.load();
  if (!b || !text) return;
  // Text from outside (a channel name, a parameter value) must not be able
  // to start a line of its own in the log.
  bool plain = true;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c < 0x20 && !(c == '\n' && p[1] == '\0')) || c == 0x7f) {
      plain = false;
      break;
    }
  }
  if (plain) {
    b->LogToExternal(static_cast<int>(filter), kLogModuleEngine, -1, text);
    return;
  }
  const std::string escaped = printable_text(text, std::string::npos, true);
  b->LogToExternal(static_cast<int>(filter), kLogModuleEngine, -1, escaped.c_str());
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
