// libFuzzer target: the policy service's merge of its four downloaded
// profiles, each any JSON text (object, scalar, array, "5{", broken). The
// merge is always one JSON object stamped with "policyVersion"; a member
// of it comes from a profile that is an object, never from one that is not.
//
// Input: four texts, each a u16 length and its bytes.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "engine/services/policy/policy_service.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::quiet_log();
  kovra::fuzz::Input in(data, size);
  std::map<int, std::string> profiles;
  for (int priority = 0; priority < 4; ++priority) profiles[priority] = in.string16();
  const std::string merged = kovra::rtc::PolicyService::mergeProfiles(profiles);
  cJSON* out = cJSON_Parse(merged.c_str());
  if (!cJSON_IsObject(out)) std::abort();
  if (!cJSON_IsString(cJSON_GetObjectItem(out, "policyVersion"))) std::abort();
  // Every member but the stamp is a member of some object profile.
  for (const cJSON* m = out->child; m != nullptr; m = m->next) {
    if (m->string == nullptr) std::abort();
    if (std::string(m->string) == "policyVersion") continue;
    bool found = false;
    for (const auto& p : profiles) {
      cJSON* profile = cJSON_Parse(p.second.c_str());
      if (cJSON_IsObject(profile) && cJSON_GetObjectItem(profile, m->string) != nullptr) found = true;
      cJSON_Delete(profile);
      if (found) break;
    }
    if (!found) std::abort();
  }
  cJSON_Delete(out);
  return 0;
}
