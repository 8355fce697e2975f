// Runs a short python3 script (KOVRA_PYTHON) as an outside reference for
// numeric tests. Numbers go in through a temporary text file whose path is
// the script's first argument; the script prints its results, one number per
// whitespace-separated token.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace KovraRTC {
namespace test {

inline std::string MakeTempPath(const char* suffix) {
  char path[] = "/tmp/kovra_media_base_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::string result = std::string(path) + suffix;
  if (fd >= 0) rename(path, result.c_str());
  return result;
}

// Writes `input` (any numbers) to a file, runs `script` with that file's
// path, and returns the numbers it printed; *ok is false when the script
// failed.
inline std::vector<double> RunPython(const std::string& script,
                                     const std::vector<double>& input,
                                     bool* ok) {
  const std::string script_path = MakeTempPath(".py");
  const std::string data_path = MakeTempPath(".txt");
  {
    std::ofstream s(script_path);
    s << script;
    std::ofstream d(data_path);
    d.precision(17);
    for (double v : input) d << v << "\n";
  }
  const std::string command = std::string(KOVRA_PYTHON) + " " + script_path +
                              " " + data_path;
  std::vector<double> output;
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  if (pipe != nullptr) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
      text.append(buffer, n);
    const int status = pclose(pipe);
    *ok = status == 0;
  } else {
    *ok = false;
  }
  std::istringstream in(text);
  double v;
  while (in >> v) output.push_back(v);
  remove(script_path.c_str());
  remove(data_path.c_str());
  return output;
}

}  // namespace test
}  // namespace KovraRTC
