#include "engine/rtc/core/log_file_parameter.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/commons/log.h"
#include "engine/commons/system_util.h"
#include "engine/rtc/core/log_file_budget.h"
#include "media/base/system/platform/file_calls.h"

namespace kovra {
namespace rtc {

namespace {

// The default guard's log directory (the program's own log folder).
ParameterPathGuard logDirectoryGuard() {
  std::vector<std::string> dirs;
  const std::string logs = commons::get_log_dir();
  if (!logs.empty()) dirs.push_back(logs);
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
  // The folder may hold files this engine did not make (another program's
  // log, or a page's from an earlier run): the log service appends to,
  // truncates past its limit and rolls over the file it is given, so only
  // the engine's own names and the files made this run are taken.
  LogFileBudget& budget = LogFileBudget::instance();
  const std::string older = LogFileBudget::olderGeneration(resolved);
  const bool own = LogFileBudget::isOwnLogName(resolved);
  KovraRTC::PathStatus st;
  for (const std::string& file : {resolved, older}) {
    if (KovraRTC::SystemPathStatus(file.c_str(), false, &st) == 0 && !own && !budget.isMade(file)) {
      commons::log(commons::LOG_WARN, "[rp] log file refused, not one this engine made: %.160s",
                   file.c_str());
      return kParameterInvalid;
    }
  }
  if (!own && !budget.isMade(resolved)) {
    // Made here and now, never opened through a name that appeared since
    // the check above.
    const int fd = KovraRTC::SystemOpenFile(resolved.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      commons::log(commons::LOG_WARN, "[rp] log file refused, can't be created: %.160s",
                   resolved.c_str());
      return kParameterInvalid;
    }
    ::close(fd);
  }
  if (!own) budget.onUse(resolved);
  if (apply_) apply_(resolved, commons::kLogFileSizeLimit);
  return 0;
}

int LogFileParameter::onGetParameter(const std::string&, const char*, JsonWrapper&) {
  return kParameterNotHandled;
}

}  // namespace rtc
}  // namespace kovra
