// "rtc.log_file": moves the engine log to another file. The path comes from
// whoever reaches the parameters API (a web page included), so it must name
// a ".log" file inside the engine's log directory (never another kind of
// file, such as the engine's data beside it) that the engine made: a new
// name (created here with O_EXCL), one made earlier in this run, or the
// engine's and the agent's own log names. Anything else, another program's
// log in the folder included, is refused with -2 and the log stays where it
// is. How many files one run makes this way, and their bytes, are bounded
// (log_file_budget.h). The call context hands the key to this handler.
#pragma once

#include <functional>
#include <string>

#include "engine/rtc/core/parameter_path_guard.h"
#include "engine/rtc/core/rtc_parameters.h"

namespace kovra {
namespace rtc {

class LogFileParameter : public IRtcParameter {
 public:
  // Retargets the log; by default the running log service, with its size
  // limit (commons::log_config::set_log_file).
  using Apply = std::function<void(const std::string& path, int sizeLimit)>;

  static constexpr const char kKey[] = "rtc.log_file";

  LogFileParameter();
  LogFileParameter(ParameterPathGuard guard, Apply apply);
  virtual ~LogFileParameter() = default;

  // A string naming a ".log" file inside the allowed directories (by
  // default the log directory) that the engine made or may make: the log
  // moves there (the resolved path), 0. Another value kind or path: -2.
  // Other keys: -4.
  int onSetParameter(const std::string& key, const cJSON* value) override;
  // The key is write-only: -4.
  int onGetParameter(const std::string& key, const char* argument, JsonWrapper& out) override;

  const ParameterPathGuard& guard() const { return guard_; }

 private:
  ParameterPathGuard guard_;
  Apply apply_;
};

}  // namespace rtc
}  // namespace kovra
