// The page origins the agent answers. Any web page the user visits can open
// a WebSocket to 127.0.0.1, and browsers always say which page it is in the
// Origin header, so a handshake that names an origin not on this list is
// refused before any command. A handshake without an Origin header comes
// from a local program, not a browser page, and is not checked here: any
// local program can reach the agent anyway.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace kovra {
namespace agent {

// The file in the agent's data directory that lists allowed origins, one per
// line; blank lines and lines starting with '#' are skipped.
extern const char kAllowedOriginsFileName[];

class origin_allow_list {
 public:
  // 0 and the origin added; -1 with error set when the text isn't of the
  // form scheme://host[:port] (lower case, no path, no trailing "/") or is
  // "null", which a browser sends for sandboxed and file pages and which
  // therefore names no page in particular.
  int add(const std::string& origin, std::string* error);
  // Adds every usable line of the file. A missing file is an empty list (0);
  // an unreadable one is -1. Unusable lines are skipped, each with a reason
  // in errors.
  int load_file(const std::string& path, std::vector<std::string>* errors);

  // Exact match; "null" and the empty text are never allowed.
  bool allows(const std::string& origin) const;
  bool empty() const { return origins_.empty(); }
  size_t size() const { return origins_.size(); }

 private:
  std::set<std::string> origins_;
};

// The text with its control characters (and DEL) written as \n, \r, \t or
// \xNN, and cut to at most max_length bytes of the source, so that text from
// outside can't forge or flood a log line.
std::string printable_text(const std::string& text, size_t max_length = 200);

}  // namespace agent
}  // namespace kovra
