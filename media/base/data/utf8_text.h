// Cutting text to a byte budget without splitting a UTF-8 character: names
// and titles reach pages as JSON text, where a cut sequence is invalid.
#pragma once

#include <cstddef>

namespace KovraRTC {

// The length of the longest prefix of text (length bytes) that fits in
// limit bytes and ends on a character boundary.
inline size_t Utf8PrefixLength(const char* text, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace KovraRTC
