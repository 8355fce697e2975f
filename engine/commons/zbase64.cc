/*
 * Converts bytes to Base64 text and back. Encode turns three bytes into four characters at a time
 * and pads the remainder; Decode gathers four characters at a time, skipping line breaks, and
 * gives up with an empty result at the first violation. Neither keeps state between calls.
 */
#include "engine/commons/zbase64.h"

#include "engine/commons/log.h"

namespace kovra {
namespace commons {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Groups of four characters per output line.
constexpr int kGroupsPerLine = 19;

// Value of a Base64 digit, -1 for anything else ('=' included).
int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string ZBase64::Encode(const unsigned char* data, int length, bool oneLine) {
  std::string out;
  if (data == nullptr || length <= 0) return out;
  const int groups = length / 3;
  // An upper bound: one extra group for the padded remainder and two characters for each possible
  // line break.
  out.reserve(static_cast<size_t>(groups + 1) * 4 + static_cast<size_t>(groups / kGroupsPerLine + 1) * 2);
  int in_line = 0;
  for (int g = 0; g < groups; ++g) {
    const unsigned char* p = data + g * 3;
    out += kAlphabet[p[0] >> 2];
    out += kAlphabet[((p[0] & 0x03) << 4) | (p[1] >> 4)];
    out += kAlphabet[((p[1] & 0x0F) << 2) | (p[2] >> 6)];
    out += kAlphabet[p[2] & 0x3F];
    // 57 input bytes make 19 groups, or 76 characters, and then the break. A padded final group is
    // written after the loop and never gets one.
    if (++in_line == kGroupsPerLine && !oneLine) {
      out += "\r\n";
      in_line = 0;
    }
  }
  // One or two bytes may be left over; the missing low bits are zero. A single 0x4D gives indexes
  // 19 and 16, hence "TQ==".
  const unsigned char* p = data + groups * 3;
  switch (length % 3) {
    case 1:
      out += kAlphabet[p[0] >> 2];
      out += kAlphabet[(p[0] & 0x03) << 4];
      out += "==";
      break;
    case 2:
      out += kAlphabet[p[0] >> 2];
      out += kAlphabet[((p[0] & 0x03) << 4) | (p[1] >> 4)];
      out += kAlphabet[(p[1] & 0x0F) << 2];
      out += '=';
      break;
    default:
      break;
  }
  return out;
}

std::string ZBase64::Decode(const char* data, int length, int& count, bool* ok) {
  std::string out;
  // Set before the first check, so each early return already reports failure.
  if (ok != nullptr) *ok = false;
  if (length < 0 || (data == nullptr && length > 0)) {
    log(LOG_WARN, "ZBase64::Decode: bad input (length %d)", length);
    return out;
  }
  out.reserve(static_cast<size_t>(length) / 4 * 3);
  char group[4];
  int filled = 0;
  bool padded = false;  // a group with '=' ended the data
  for (int i = 0; i < length; ++i) {
    const char c = data[i];
    if (c == '\r' || c == '\n') continue;
    // Once padding has ended the data, only line breaks may follow.
    if (padded || (c != '=' && digit_value(c) < 0)) {
      log(LOG_WARN, "ZBase64::Decode: malformed input at %d", i);
      return std::string();
    }
    group[filled++] = c;
    if (filled < 4) continue;
    filled = 0;
    // '=' may only end a group: in the last place, or in the last two.
    if (group[0] == '=' || group[1] == '=' || (group[2] == '=' && group[3] != '=')) {
      log(LOG_WARN, "ZBase64::Decode: misplaced padding at %d", i);
      return std::string();
    }
    const int a = digit_value(group[0]), b = digit_value(group[1]);
    // Six bits of a and the top two of b make the first byte; "TQ==" gives (19 << 2) | (16 >> 4) =
    // 0x4D and stops there.
    out += static_cast<char>((a << 2) | (b >> 4));
    if (group[2] == '=') {
      padded = true;
      continue;
    }
    const int c2 = digit_value(group[2]);
    out += static_cast<char>(((b & 0x0F) << 4) | (c2 >> 2));
    if (group[3] == '=') {
      padded = true;
      continue;
    }
    const int d = digit_value(group[3]);
    out += static_cast<char>(((c2 & 0x03) << 6) | d);
  }
  if (filled != 0) {
    log(LOG_WARN, "ZBase64::Decode: input ends inside a group");
    return std::string();
  }
  // Adds to the caller's value, so it must be initialised before the call.
  count += static_cast<int>(out.size());
  if (ok != nullptr) *ok = true;
  return out;
}

}  // namespace commons
}  // namespace kovra
