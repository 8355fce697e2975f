#include "engine/rtc/core/log_file_parameter.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/commons/log.h"
#include "engine/rtc/core/log_file_budget.h"

namespace kovra {
namespace rtc {

namespace {

// The default guard's log directory (data directory + "/../Logs").
ParameterPathGuard logDirectoryGuard() {
  std::vector<std::string> dirs;
  const ParameterPathGuard engineDirectories;
  for (const std::string& dir : engineDirectories.allowedDirectories()) {
    const std::string tail = "/../Logs";
    if (dir.size() > tail.size() && dir.compare(dir.size() - tail.size(), tail.size(), tail) == 0)
      dirs.push_back(dir);
  }
  return ParameterPathGuard(std::move(dirs));
}

}  // namespace

LogFileParameter::LogFileParameter()
    : LogFileParameter(logDirectoryGuard(), [](const std::string& path, int sizeLimit) {
        commons::log_config::set_log_file(path.c_str(), sizeLimit);
      }) {}

LogFileParameter::LogFileParameter(ParameterPathGuard guard, Apply apply)
    : guard_(std::move(guard)), apply_(std::move(apply)) {}

int LogFileParameter::onSetParameter(const std::string& key, const cJSON* value) {
  if (key != kKey) return kParameterNotHandled;
  if (!cJSON_IsString(value) || value->valuestring == nullptr) return kParameterInvalid;
  const std::string path = value->valuestring;
  if (!LogFileBudget::isLogName(path)) {
    commons::log(commons::LOG_WARN, "[rp] log file refused, its name must end in \"%s\": %.160s",
                 LogFileBudget::kSuffix, path.c_str());
    return kParameterInvalid;
  }
  std::string resolved;
  if (guard_.check(path, &resolved) != 0 || !LogFileBudget::isLogName(resolved)) {
    commons::log(commons::LOG_WARN, "[rp] log file refused, outside the log directory: %.160s",
                 path.c_str());
    return kParameterInvalid;
  }
  struct stat st;
  const bool exists = ::stat(resolved.c_str(), &st) == 0;
  LogFileBudget::instance().onUse(resolved, exists);
  if (apply_) apply_(resolved, commons::kLogFileSizeLimit);
  return 0;
}

int LogFileParameter::onGetParameter(const std::string&, const char*, JsonWrapper&) {
  return kParameterNotHandled;
}

}  // namespace rtc
}  // namespace kovra
