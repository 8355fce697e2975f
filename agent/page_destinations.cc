#include "agent/page_destinations.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>

#include "agent/origin_allow_list.h"
#include "engine/commons/destination_keys.h"

namespace kovra {
namespace agent {

namespace {

bool is_delimiter(char c) {
  return c == '"' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}' || c == ' ' ||
         c == ';' || c == '\t';
}

std::string redact_token(const std::string& token) {
  std::string out = token;
  const size_t query = out.find('?');
  if (query != std::string::npos) out = out.substr(0, query) + "?***";
  const size_t at = out.rfind('@');
  if (at != std::string::npos) {
    const size_t scheme = out.find("://");
    const size_t start = scheme != std::string::npos && scheme < at ? scheme + 3 : 0;
    out = out.substr(0, start) + "***" + out.substr(at);
  }
  return out;
}

}  // namespace

bool is_destination_key(const std::string& key) { return commons::is_destination_key(key); }

std::string redact_destination(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (is_delimiter(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && !is_delimiter(text[end])) ++end;
    out += redact_token(text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::vector<std::string> describe_destination_changes(const std::string& parameters) {
  std::vector<std::string> lines;
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(parameters.c_str()),
                                                        cJSON_Delete);
  if (!root || !cJSON_IsObject(root.get())) return lines;
  for (const cJSON* item = root->child; item; item = item->next) {
    if (!item->string || !is_destination_key(item->string)) continue;
    std::unique_ptr<char, decltype(&cJSON_free)> value(cJSON_PrintUnformatted(item), cJSON_free);
    lines.push_back(printable_text(item->string, 64) + " = " +
                    printable_text(redact_destination(value ? value.get() : ""), 160));
  }
  return lines;
}

}  // namespace agent
}  // namespace kovra
