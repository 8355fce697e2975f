// Layout text rewrite and the process-wide parameter-set copy.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "media/base/system/trace/trace.h"
#include "media/video_coding/codecs/h264/parser/parser_264.h"

namespace KovraRTC {

namespace {

// Position of `"k"` in src[from..length), or -1.
int FindKey(const char* src, int length, int from, char key) {
  for (int i = from; i + 2 < length; ++i) {
    if (src[i] == '"' && src[i + 1] == key && src[i + 2] == '"') return i;
  }
  return -1;
}

// The number after the key at `at` (past the colon and blanks).
bool NumberAfter(const char* src, int length, int at, double* value) {
  int i = at + 3;
  while (i < length && (src[i] == ' ' || src[i] == ':' || src[i] == '\t')) ++i;
  char text[64];
  int n = 0;
  while (i < length && n < 63 && strchr("+-.0123456789eE", src[i]) != nullptr) text[n++] = src[i++];
  text[n] = 0;
  if (n == 0) return false;
  char* end = nullptr;
  *value = strtod(text, &end);
  return end != text && std::isfinite(*value);
}

std::mutex g_spspps_lock;
uint8_t server_spspps[256];
int server_spspps_len = 0;

}  // namespace

int change_pelu_sei(const char* src, int length, char* dst, int dst_capacity) {
  if (src == nullptr || dst == nullptr || length < 0 || dst_capacity <= 0) return -1;
  memset(dst, 0, std::min(length + 1, dst_capacity));
  int out = 0;
  auto put = [&](const char* bytes, int n) {
    // One byte stays for the terminator.
    if (out + n >= dst_capacity) return false;
    memcpy(dst + out, bytes, n);
    out += n;
    dst[out] = 0;
    return true;
  };
  int regions = 0;
  int pos = 0;
  const char keys[4] = {'x', 'y', 'w', 'h'};
  for (;;) {
    const int x = FindKey(src, length, pos, 'x');
    if (x < 0) {
      if (!put(src + pos, length - pos)) return -1;
      return regions;
    }
    if (!put(src + pos, x - pos)) return -1;
    int at = x;
    for (int k = 0; k < 4; ++k) {
      if (k > 0) at = FindKey(src, length, at + 3, keys[k]);
      double value = 0;
      if (at < 0 || !NumberAfter(src, length, at, &value)) return 0;
      char number[32];
      const int n = snprintf(number, sizeof(number), "%.4f", value);
      if (n < 0 || n > 19) return 0;
      char field[40];
      const int m = snprintf(field, sizeof(field), "\"%c\":%s,", keys[k], number);
      if (!put(field, m)) return -1;
    }
    const char* brace = static_cast<const char*>(memchr(src + at, '}', length - at));
    if (brace == nullptr) return 0;
    pos = static_cast<int>(brace - src);
    ++regions;
  }
}

int Set264SPSPPS(const uint8_t* bytes, int length) {
  if (bytes == nullptr || length <= 0 || length > static_cast<int>(sizeof(server_spspps))) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "H.264: parameter sets of %d bytes not kept", length);
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_spspps_lock);
  memcpy(server_spspps, bytes, length);
  server_spspps_len = length;
  return 0;
}

int Get264SPSPPS(uint8_t* dst, int capacity) {
  std::lock_guard<std::mutex> lock(g_spspps_lock);
  if (dst == nullptr || capacity < server_spspps_len) return -1;
  memcpy(dst, server_spspps, server_spspps_len);
  return server_spspps_len;
}

}  // namespace KovraRTC
