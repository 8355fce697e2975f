#include "agent/page_error_log.h"

#include <gtest/gtest.h>

namespace kovra {
namespace agent {
namespace {

TEST(PageErrorLogTest, ReadErrorsOfAPageThatWentAwayAreNormalCloses) {
  struct Case {
    const char* message;
    const char* reason;  // empty: a real error, written as the library wrote it
  };
  const Case cases[] = {
      {"handle_read_frame error: websocketpp.transport:7 (End of File)", "End of File"},
      {"handle_read_frame error: asio.misc:2 (End of file)", "End of file"},
      {"handle_read_frame error: asio.system:104 (Connection reset by peer)", "Connection reset by peer"},
      {"handle_read_frame error: asio.ssl.stream:1 (stream truncated)", "stream truncated"},
      {"handle_read_frame error: asio.system:32 (Broken pipe)", "Broken pipe"},
      // Windows: its texts end with a full stop, and a reset is 10054 (wine's
      // words, then Windows' own).
      {"handle_read_frame error: asio.system:10054 (Connection reset by peer.)", "Connection reset by peer"},
      {"handle_read_frame error: asio.system:10054 (An existing connection was forcibly closed by the "
       "remote host.)",
       "An existing connection was forcibly closed by the remote host"},
      {"handle_read_frame error: asio.system:10053 (Software caused connection abort.)", ""},
      // Other read errors and other operations stay errors.
      {"handle_read_frame error: websocketpp.processor:20 (Invalid UTF8 encoding)", ""},
      {"handle_read_frame error: asio.ssl:167772436 (decryption failed or bad record mac)", ""},
      {"handle_write_frame error: asio.system:104 (Connection reset by peer)", ""},
      {"(End of File)", ""},
      {"handle_read_frame error: asio.system:104 (Connection reset by peer", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_gone_reason(c.message), c.reason) << c.message;
  }
}

}  // namespace
}  // namespace agent
}  // namespace kovra
