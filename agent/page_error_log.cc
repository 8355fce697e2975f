#include "agent/page_error_log.h"

#include "engine/commons/log.h"

namespace kovra {
namespace agent {

std::string page_gone_reason(const std::string& msg) {
  static const char kReadError[] = "handle_read_frame error: ";
  if (msg.compare(0, sizeof(kReadError) - 1, kReadError) != 0) return {};
  // The transport's own end of stream, the socket's, a reset, and a TLS
  // peer that closed its socket without its close_notify.
  static const char* const kGone[] = {"(End of File)", "(End of file)", "(Connection reset by peer)",
                                      "(stream truncated)", "(Broken pipe)"};
  for (const char* gone : kGone) {
    const std::string suffix(gone);
    if (msg.size() > suffix.size() &&
        msg.compare(msg.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return suffix.substr(1, suffix.size() - 2);
    }
  }
  return {};
}

void log_page_gone(const std::string& reason) {
  commons::log(commons::LOG_INFO, "[wa] a page closed its connection without a closing handshake (%s)",
               reason.c_str());
}

}  // namespace agent
}  // namespace kovra
