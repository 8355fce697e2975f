// Base64 with the standard alphabet and '=' padding, in the line layout the
// engine's servers expect: "\r\n" after every 76 output characters.
#pragma once

#include <string>

namespace kovra {
namespace commons {

class ZBase64 {
 public:
  // Base64 text of length bytes; "\r\n" follows every 19th group of four
  // characters, including the last group when it completes a line, unless
  // the text is asked for on one line (as JSON values carry it).
  static std::string Encode(const unsigned char* data, int length, bool oneLine = false);

  // Decodes length characters of text; '\r' and '\n' are skipped wherever
  // they stand. count is increased by the number of bytes produced. On
  // malformed input (a character outside the alphabet, a group cut short,
  // '=' in the first two places of a group, anything after the padding, a
  // null text with a positive length) the result is empty, count is left
  // unchanged and *ok (when given) is false.
  static std::string Decode(const char* data, int length, int& count, bool* ok = nullptr);
};

}  // namespace commons
}  // namespace kovra
