/*
 * Collects a fatal report in a string stream and ends the process when the message object is
 * destroyed. A constructor writes the header and sends a line to the trace, the caller may stream
 * more text, and the destructor prints the whole and aborts. The explicit instantiations pair with
 * the extern template declarations in the header, so the two lists must stay the same.
 */
#include "media/base/system/checks.h"

#include <stdio.h>
#include <stdlib.h>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

template std::string* MakeCheckOpString<int, int>(const int&, const int&, const char*);
template std::string* MakeCheckOpString<unsigned long, unsigned long>(const unsigned long&,
                                                                      const unsigned long&,
                                                                      const char*);
template std::string* MakeCheckOpString<unsigned long, unsigned int>(const unsigned long&,
                                                                     const unsigned int&,
                                                                     const char*);
template std::string* MakeCheckOpString<unsigned int, unsigned long>(const unsigned int&,
                                                                     const unsigned long&,
                                                                     const char*);
template std::string* MakeCheckOpString<std::string, std::string>(const std::string&,
                                                                  const std::string&,
                                                                  const char*);

void DumpBacktrace() {}

FatalMessage::FatalMessage(const char* file, int line) {
  Init(file, line);
  Trace::Add(kTraceError, kTraceUtility, -1, "# Fatal error in %s, line %d", file, line);
}

// A null check_text counts as empty text. CHECK_EQ(a, b) with 3 and 4 gives "Check failed: a == b
// (3 vs. 4)".
FatalMessage::FatalMessage(const char* file, int line, std::string* check_text) {
  Init(file, line);
  const std::string text = check_text != nullptr ? *check_text : std::string();
  stream_ << "Check failed: " << text << std::endl << "# ";
  Trace::Add(kTraceError, kTraceUtility, -1, "# Fatal error in %s, line %d, Check failed: %s",
             file, line, text.c_str());
  delete check_text;
}

void FatalMessage::Init(const char* file, int line) {
  stream_ << std::endl
          << std::endl
          << "#" << std::endl
          << "# Fatal error in " << file << ", line " << line << std::endl
          << "# ";
}

FatalMessage::~FatalMessage() {
  // Pending output goes out first, so that it comes before the report.
  fflush(stdout);
  fflush(stderr);
  stream_ << std::endl << "#" << std::endl;
  const std::string report = stream_.str();
  fputs(report.c_str(), stderr);
  // abort need not flush stdio buffers, so the report is pushed out before it.
  fflush(stderr);
  DumpBacktrace();
  abort();
}

}  // namespace KovraRTC
