// Where the service's own lines go (the listening line, joins, logins,
// quits) and how texts from outside are shown in them.
#pragma once

#include <functional>
#include <string>

namespace kovra {
namespace loopback {

// One line without its newline.
using LineSink = std::function<void(const std::string& line)>;

// A sink that writes each line to stdout and flushes it, so that a parent
// process reading the pipe sees it at once.
LineSink stdoutLineSink();

// A text from the network as it may appear in a line: printable ASCII kept
// (with '"' and '\\' escaped), every other byte as \xNN, cut after max bytes.
std::string printableText(const std::string& text, size_t max = 64);

}  // namespace loopback
}  // namespace kovra
