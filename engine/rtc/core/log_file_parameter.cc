#include "engine/rtc/core/log_file_parameter.h"

#include <cjson/cJSON.h>

#include "engine/commons/log.h"

namespace kovra {
namespace rtc {

LogFileParameter::LogFileParameter()
    : LogFileParameter(ParameterPathGuard(), [](const std::string& path, int sizeLimit) {
        commons::log_config::set_log_file(path.c_str(), sizeLimit);
      }) {}

LogFileParameter::LogFileParameter(ParameterPathGuard guard, Apply apply)
    : guard_(std::move(guard)), apply_(std::move(apply)) {}

int LogFileParameter::onSetParameter(const std::string& key, const cJSON* value) {
  if (key != kKey) return kParameterNotHandled;
  if (!cJSON_IsString(value) || value->valuestring == nullptr) return kParameterInvalid;
  std::string resolved;
  if (guard_.check(value->valuestring, &resolved) != 0) {
    commons::log(commons::LOG_WARN, "[rp] log file refused, outside the engine's directories: %s",
                 value->valuestring);
    return kParameterInvalid;
  }
  if (apply_) apply_(resolved, commons::kLogFileSizeLimit);
  return 0;
}

int LogFileParameter::onGetParameter(const std::string&, const char*, JsonWrapper&) {
  return kParameterNotHandled;
}

}  // namespace rtc
}  // namespace kovra
