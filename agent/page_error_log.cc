#include "agent/page_error_log.h"

#include "engine/commons/log.h"

namespace kovra {
namespace agent {

std::string page_gone_reason(const std::string& msg) {
  static const char kReadError[] = "handle_read_frame error: ";
  if (msg.compare(0, sizeof(kReadError) - 1, kReadError) != 0) return {};
  // "<category>:<code> (<text>)"; Windows' texts end with a full stop.
  const size_t open = msg.find(" (", sizeof(kReadError) - 1);
  if (open == std::string::npos || msg.back() != ')') return {};
  const std::string code = msg.substr(sizeof(kReadError) - 1, open - (sizeof(kReadError) - 1));
  std::string text = msg.substr(open + 2, msg.size() - open - 3);
  if (!text.empty() && text.back() == '.') text.pop_back();
  // The transport's own end of stream, the socket's, a reset, and a TLS
  // peer that closed its socket without its close_notify.
  static const char* const kGone[] = {"End of File", "End of file", "Connection reset by peer",
                                      "stream truncated", "Broken pipe"};
  for (const char* gone : kGone) {
    if (text == gone) return text;
  }
  // A reset on Windows, whatever words the system gives it.
  if (code == "asio.system:10054") return text;
  return {};
}

void log_page_gone(const std::string& reason) {
  commons::log(commons::LOG_INFO, "[wa] a page closed its connection without a closing handshake (%s)",
               reason.c_str());
}

}  // namespace agent
}  // namespace kovra
