// Stands in for the event notification's API-call report: keeps every
// report made while not quiet, counts those swallowed while quiet.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/rtc/core/rtc_parameters.h"

namespace kovra {
namespace fakes {

class recording_api_call_reporter : public rtc::IApiCallReporter {
 public:
  bool isQuiet() const override { return quiet_; }
  void setQuiet(bool quiet) override { quiet_ = quiet; }
  void onApiCallExecuted(const char* api, int result) override {
    if (quiet_) {
      ++suppressed_;
      return;
    }
    reports_.emplace_back(api ? api : "", result);
  }

  void onParameterRefused(const char* key, int result) override {
    refusals_.emplace_back(key ? key : "", result);
  }

  // (name, result as the registry passed it)
  const std::vector<std::pair<std::string, int>>& reports() const { return reports_; }
  int suppressed() const { return suppressed_; }
  // (key, result) of each refusal the registry raised.
  const std::vector<std::pair<std::string, int>>& refusals() const { return refusals_; }
  void clear() {
    reports_.clear();
    refusals_.clear();
    suppressed_ = 0;
  }

 private:
  bool quiet_ = false;
  std::vector<std::pair<std::string, int>> reports_;
  std::vector<std::pair<std::string, int>> refusals_;
  int suppressed_ = 0;
};

}  // namespace fakes
}  // namespace kovra
