// The platform-neutral system helpers; the Linux ones live in
// platform/linux/system_util_linux.cc, the Windows ones in
// platform/windows/system_util_windows.cc.
#include "engine/commons/system_util.h"

#include <cstring>

#if !defined(_WIN32)
#include "engine/commons/packet.h"
#endif

namespace kovra {
namespace commons {

int set_thread_priority(ThreadPriority) { return 0; }

char from_hex(uint8_t value) {
  // Keeps the low four bits, so 0x1F gives 'F' and no input leaves the digit range.
  value &= 0x0F;
  return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10);
}

// Runs opposite to from_hex: digit character in, value out. The constants are the letter codes
// less 10, so 'A' (65) gives 65 - 55 = 10 and 'a' (97) gives 97 - 87 = 10.
uint8_t to_hex(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 55);
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 87);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  return c;
}

namespace {
// Explicit ranges keep the answer independent of the C locale, which isalnum would follow.
bool url_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}
}  // namespace

std::string url_encode(const std::string& text) {
  std::string out;
  // Worst case: every byte becomes three characters.
  out.reserve(text.size() * 3);
  // Reading the bytes as unsigned keeps those from 0x80 up positive, so c >> 4 gives the true high
  // digit: 0xE9 becomes "%E9".
  for (unsigned char c : text) {
    if (url_unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += from_hex(static_cast<uint8_t>(c >> 4));
      out += from_hex(static_cast<uint8_t>(c & 0x0F));
    }
  }
  return out;
}

std::string url_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: in "%2F" n is 3 and i + 2 is 2, which passes, and
      // the byte is (2 << 4) | 15 = 0x2F.
      if (i + 2 < n) {
        uint8_t high = to_hex(static_cast<uint8_t>(text[i + 1]));
        uint8_t low = to_hex(static_cast<uint8_t>(text[i + 2]));
        out += static_cast<char>(static_cast<uint8_t>((high << 4) | (low & 0x0F)));
        // Skips the two digits; the loop's own step moves past the '%'.
        i += 2;
      }
      // A '%' with fewer than two characters behind it is dropped.
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string make_string(const std::vector<uint32_t>& list, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    // The separator goes before each element but the first, so an empty list gives an empty
    // string.
    if (i != 0) out += sep;
    out += std::to_string(list[i]);
  }
  return out;
}

// The engine's socket addresses exist only where its networking builds;
// the Windows program carries the agent alone.
#if !defined(_WIN32)
std::string make_string(const std::vector<address_info_v2>& list, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += sep;
    out += list[i].to_string();
  }
  return out;
}
#endif

}  // namespace commons
}  // namespace kovra
