// Every sox a test program starts, directly or through a script, runs in
// its repeatable mode: otherwise sox seeds its noises and the dither of
// every 16-bit output afresh each run, and a test's input changes from run
// to run. A user's own SOX_OPTS are kept after it.
#include <cstdlib>
#include <string>

namespace kovra_test {
namespace {

bool MakeSoxRepeatable() {
  const char* own = std::getenv("SOX_OPTS");
  std::string options = "-R";
  if (own != nullptr && *own != '\0') options += std::string(" ") + own;
  return setenv("SOX_OPTS", options.c_str(), 1) == 0;
}

const bool kSoxRepeatable = MakeSoxRepeatable();

}  // namespace
}  // namespace kovra_test
