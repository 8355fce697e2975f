// Linux: the system log is syslog; the documents directory is the XDG user
// directory "DOCUMENTS" (XDG_DOCUMENTS_DIR, else user-dirs.dirs in the
// configuration directory, else ~/Documents).
#include "media/audio_engine/che_system.h"

#include <pwd.h>
#include <stdarg.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace kovra {
namespace media {

void ns_log(const char* text) {
  if (text == nullptr) return;
  // The fixed "%s" keeps percent signs in the text from being read as conversions.
  syslog(LOG_USER | LOG_INFO, "%s", text);
}

void ns_logv(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  vsyslog(LOG_USER | LOG_INFO, format, args);
  va_end(args);
}

}  // namespace media
}  // namespace kovra

namespace {

// HOME wins when it is an absolute path, then the password database entry of the real user id;
// empty when neither gives one.
std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  if (const struct passwd* entry = getpwuid(getuid())) {
    if (entry->pw_dir != nullptr && entry->pw_dir[0] == '/') return entry->pw_dir;
  }
  return std::string();
}

// "$HOME/x", "~/x" and "/x" as a path; empty for anything else.
std::string Expand(std::string value, const std::string& home) {
  // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs". Without a home directory the prefix
  // cannot be resolved and the result is empty.
  if (value.compare(0, 5, "$HOME") == 0) {
    if (home.empty()) return std::string();
    value = home + value.substr(5);
  } else if (value.compare(0, 1, "~") == 0) {
    if (home.empty()) return std::string();
    value = home + value.substr(1);
  }
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  // Relative values end up empty, which callers take as "try the next source".
  return !value.empty() && value[0] == '/' ? value : std::string();
}

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs, empty when none.
std::string FromUserDirs(const std::string& home) {
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as if it were not set.
  if (xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (!home.empty()) {
    config = home + "/.config";
  } else {
    return std::string();
  }
  // A file that cannot be opened makes the first getline fail, so the result is simply empty.
  std::ifstream file(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(file, line)) {
    const std::string name = "XDG_DOCUMENTS_DIR=";
    size_t start = line.find_first_not_of(" \t");
    // The name must be the first thing after blanks, so a line commented out with # does not
    // match.
    if (start == std::string::npos || line.compare(start, name.size(), name) != 0) continue;
    std::string value = line.substr(start + name.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // The first matching line decides, even when its value expands to nothing.
    return Expand(value, home);
  }
  return std::string();
}

}  // namespace

// Bad arguments return -1 and leave out untouched; finding no directory returns -1 with an empty
// string.
int GetDocumentDirectory(char* out, int capacity) {
  if (out == nullptr || capacity < 2) return -1;
  const std::string home = HomeDirectory();
  std::string path;
  if (const char* given = std::getenv("XDG_DOCUMENTS_DIR")) path = Expand(given, home);
  if (path.empty()) path = FromUserDirs(home);
  // The fallback is only composed, not checked for existence.
  if (path.empty() && !home.empty()) path = home + "/Documents";
  if (path.empty()) {
    out[0] = '\0';
    return -1;
  }
  // A long path is cut and still returns 0: capacity 8 turns "/home/u/Documents" into "/home/u".
  const size_t copied = std::min(path.size(), static_cast<size_t>(capacity - 1));
  std::memcpy(out, path.data(), copied);
  out[copied] = '\0';
  return 0;
}
