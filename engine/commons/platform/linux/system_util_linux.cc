// Linux forms of the system helpers: identity from the kernel's random
// source, XDG directories, the DMI product name and the kernel release as
// the device description, /proc for the memory figure.
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "engine/commons/log.h"
#include "engine/commons/system_util.h"
#include "media/base/data/utf8_text.h"

namespace kovra {
namespace commons {

namespace {

bool fill_random(uint8_t* out, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = getrandom(out + got, len - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got == len) return true;
  // Kernels without getrandom: read the device directly.
  FILE* f = std::fopen("/dev/urandom", "rb");
  if (f == nullptr) return false;
  bool ok = std::fread(out, 1, len, f) == len;
  std::fclose(f);
  return ok;
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  struct passwd pw;
  struct passwd* result = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return std::string();
}

// $var when it holds an absolute path (the XDG rule: relative values are
// ignored), else $HOME/fallback; then "/Kovrant". Empty without a home.
std::string xdg_app_dir(const char* var, const char* fallback) {
  const char* value = std::getenv(var);
  const bool from_var = value != nullptr && value[0] == '/';
  std::string base = from_var ? std::string(value) : home_dir();
  if (base.empty()) return std::string();
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!from_var) base += std::string("/") + fallback;
  return base + "/Kovrant";
}

constexpr size_t kModelSize = 128;

// The hardware model as the firmware names it, logged like the other
// platforms log theirs. Many Linux machines (containers, virtual machines,
// boards without DMI) name none: that is how this machine is, not an
// error, so it is one information line, not the other platforms' error.
std::string hardware_model() {
  char model[kModelSize] = {0};
  int result = -1;
  if (FILE* f = std::fopen("/sys/devices/virtual/dmi/id/product_name", "rb")) {
    size_t n = std::fread(model, 1, sizeof(model) - 1, f);
    result = std::ferror(f) ? -errno : 0;
    std::fclose(f);
    model[n] = '\0';
    while (n > 0 && (model[n - 1] == '\n' || model[n - 1] == '\r' || model[n - 1] == ' ')) model[--n] = '\0';
    if (result == 0 && n == 0) result = -1;
  } else {
    result = -errno;
  }
  if (result != 0) {
    log(LOG_INFO, " Hardware model: none named by the firmware (%d), \"Linux\" used", result);
    return "Linux";
  }
  log(LOG_ERROR, " Hardware model: %s", model);
  return model;
}

}  // namespace

std::string uuid() {
  uint8_t bytes[16];
  if (!fill_random(bytes, sizeof(bytes))) {
    std::random_device rd;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rd());
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(32);
  for (uint8_t b : bytes) {
    out += from_hex(static_cast<uint8_t>(b >> 4));
    out += from_hex(static_cast<uint8_t>(b & 0x0F));
  }
  return out;
}

std::string get_config_dir() { return xdg_app_dir("XDG_CONFIG_HOME", ".config"); }

std::string get_data_dir() { return xdg_app_dir("XDG_DATA_HOME", ".local/share"); }

std::string log_dir_of(const std::string& data_dir) {
  return data_dir.empty() ? std::string() : data_dir + "/Logs";
}

std::string get_log_dir() { return log_dir_of(get_data_dir()); }

std::string device_id() {
  std::string model = hardware_model();
  struct utsname names;
  std::memset(&names, 0, sizeof(names));
  long major = 0, minor = 0, patch = 0;
  if (uname(&names) == 0) std::sscanf(names.release, "%ld.%ld.%ld", &major, &minor, &patch);
  char text[256];
  std::snprintf(text, sizeof(text), "%s/%s/%s/%ld.%ld.%ld", model.c_str(), names.machine, "Linux", major,
                minor, patch);
  return text;
}

std::string device_type() {
  std::string model = hardware_model();
  struct utsname names;
  std::memset(&names, 0, sizeof(names));
  uname(&names);
  char text[256];
  std::snprintf(text, sizeof(text), "%s/%s", model.c_str(), names.machine);
  return text;
}

bool getMemoryUsage(uint32_t& bytes) {
  FILE* f = std::fopen("/proc/self/statm", "rb");
  if (f == nullptr) return false;
  unsigned long size = 0, resident = 0;
  int fields = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  long page = sysconf(_SC_PAGESIZE);
  if (fields != 2 || page <= 0) return false;
  bytes = static_cast<uint32_t>(static_cast<uint64_t>(resident) * static_cast<uint64_t>(page));
  return true;
}

bool start_socket_library() { return true; }

bool ignore_hangup_signal() { return signal(SIGHUP, SIG_IGN) != SIG_ERR; }

int socket_error() { return errno; }

int socket_errno() { return errno; }

std::string socket_error_to_string(int error) {
  char buffer[256];
  // The GNU form returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(error, buffer, sizeof(buffer));
  return text != nullptr ? std::string(text) : std::string();
}

void set_thread_name(const char* name) {
  if (name == nullptr) return;
  // The kernel keeps 15 bytes plus the terminator; cut before a UTF-8
  // continuation byte so the kept name stays valid text.
  constexpr size_t kMaxName = 15;
  const size_t len = std::strlen(name);
  const size_t cut = KovraRTC::Utf8PrefixLength(name, len, kMaxName);
  std::string kept(name, cut);
  if (cut != len) log(LOG_DEBUG, "thread name %s cut to %s", name, kept.c_str());
  pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace commons
}  // namespace kovra
