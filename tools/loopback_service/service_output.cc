/*
 * Writes finished lines to stdout and renders raw bytes as one-line ASCII; the sink escapes
 * nothing, so outside text has to pass through the renderer first.
 */
#include "tools/loopback_service/service_output.h"

#include <cstdio>

namespace kovra {
namespace loopback {

LineSink stdoutLineSink() {
  return [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
}

// max counts input bytes, so the result can be longer: with max 2, the three bytes a, newline, b
// give a\x0a and then the dots.
std::string printableText(const std::string& text, size_t max) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  const size_t n = text.size() < max ? text.size() : max;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  if (text.size() > n) out += "...";
  return out;
}

}  // namespace loopback
}  // namespace kovra
