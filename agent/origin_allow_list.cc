#include "agent/origin_allow_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine/commons/log.h"

namespace kovra {
namespace agent {

const char kAllowedOriginsFileName[] = "allowed_origins";

namespace {

bool is_scheme_char(char c, bool first) {
  if (c >= 'a' && c <= 'z') return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Host: lower-case letters, digits, '-', '.', or a bracketed IPv6 literal;
// then an optional ":port" of 1 to 5 digits.
bool is_host_and_port(const std::string& text) {
  if (text.empty()) return false;
  size_t pos = 0;
  if (text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close == 1) return false;
    for (size_t i = 1; i < close; ++i) {
      const char c = text[i];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.'))
        return false;
    }
    pos = close + 1;
  } else {
    while (pos < text.size() && text[pos] != ':') {
      const char c = text[pos];
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
        return false;
      ++pos;
    }
    if (pos == 0) return false;
  }
  if (pos == text.size()) return true;
  if (text[pos] != ':') return false;
  const std::string port = text.substr(pos + 1);
  if (port.empty() || port.size() > 5) return false;
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

int origin_allow_list::add(const std::string& origin, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = "origin \"" + printable_text(origin) + "\" refused: " + why;
    return -1;
  };
  if (origin == "null") return fail("\"null\" names no page in particular");
  const size_t sep = origin.find("://");
  if (sep == std::string::npos || sep == 0) return fail("not of the form scheme://host[:port]");
  for (size_t i = 0; i < sep; ++i)
    if (!is_scheme_char(origin[i], i == 0))
      return fail("the scheme must be lower case, as browsers send it");
  const std::string rest = origin.substr(sep + 3);
  if (rest.find('/') != std::string::npos)
    return fail("an origin has no path, not even a trailing \"/\"");
  if (!is_host_and_port(rest))
    return fail("the host must be lower case letters, digits, '-' and '.', or [IPv6], "
                "with an optional port");
  origins_.insert(origin);
  return 0;
}

int origin_allow_list::load_file(const std::string& path, std::vector<std::string>* errors) {
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT) return 0;
    if (errors) errors->push_back(path + " can't be read: " + std::strerror(errno));
    return -1;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    std::string why;
    if (add(text, &why) != 0 && errors)
      errors->push_back(path + ":" + std::to_string(number) + ": " + why);
  }
  return 0;
}

bool origin_allow_list::allows(const std::string& origin) const {
  if (origin.empty() || origin == "null") return false;
  return origins_.count(origin) != 0;
}

std::string printable_text(const std::string& text, size_t max_length) {
  return commons::printable_text(text, max_length);
}

}  // namespace agent
}  // namespace kovra
