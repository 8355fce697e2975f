/*
 * Converts between cJSON nodes and the typed values of the parameter items, and implements the
 * items that hold lists. On a set, parse_value checks the node's kind before it touches the value;
 * on a read, to_any builds a fresh node for the answer. The array helpers serve the two- and
 * three-value templates in the header, and the host name check guards what enters a server list.
 */
#include "engine/rtc/core/parameter_helper.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "engine/commons/log.h"
#include "engine/commons/platform/socket_headers.h"

namespace kovra {
namespace rtc {

bool ParameterConvertor<bool>::parse_value(const cJSON* node, bool& value) {
  // The cJSON kind checks answer false for a null node, so a missing value is refused here and in
  // the conversions below.
  if (!cJSON_IsBool(node)) return false;
  value = cJSON_IsTrue(node) != 0;
  return true;
}

cJSON* ParameterConvertor<bool>::to_any(const bool& value) { return cJSON_CreateBool(value); }

bool ParameterConvertor<int>::parse_value(const cJSON* node, int& value) {
  if (!cJSON_IsNumber(node)) return false;
  // cJSON keeps the integer reading saturated to the int range.
  value = node->valueint;
  return true;
}

cJSON* ParameterConvertor<int>::to_any(const int& value) {
  return cJSON_CreateNumber(static_cast<double>(value));
}

bool ParameterConvertor<unsigned short>::parse_value(const cJSON* node, unsigned short& value) {
  if (!cJSON_IsNumber(node)) return false;
  // Keeps the low 16 bits: 65537 is stored as 1 and -1 as 65535.
  value = static_cast<unsigned short>(static_cast<unsigned>(node->valueint) & 0xFFFFu);
  return true;
}

cJSON* ParameterConvertor<unsigned short>::to_any(const unsigned short& value) {
  return cJSON_CreateNumber(static_cast<double>(value));
}

bool ParameterConvertor<std::string>::parse_value(const cJSON* node, std::string& value) {
  if (!cJSON_IsString(node) || node->valuestring == nullptr) return false;
  value = node->valuestring;
  return true;
}

cJSON* ParameterConvertor<std::string>::to_any(const std::string& value) {
  return cJSON_CreateString(value.c_str());
}

bool ParameterConvertor<JsonWrapper>::parse_value(const cJSON* node, JsonWrapper& value) {
  if (node == nullptr) return false;
  // The 1 asks for a recursive copy; without it the children of an array or object would be left
  // out.
  cJSON* copy = cJSON_Duplicate(node, 1);
  if (copy == nullptr) return false;
  value.assign(copy);
  return true;
}

cJSON* ParameterConvertor<JsonWrapper>::to_any(const JsonWrapper& value) {
  return value.duplicate();
}

namespace parameter_detail {

// The pointers written to elements still belong to node and are valid only as long as it is. On
// false, some of them may already be written.
bool array_elements(const cJSON* node, int count, const cJSON** elements) {
  if (!cJSON_IsArray(node)) return false;
  int n = 0;
  for (const cJSON* e = node->child; e != nullptr; e = e->next) {
    // Tested before the write, so a longer array can't run past the caller's buffer of count
    // entries.
    if (n == count) return false;
    elements[n++] = e;
  }
  return n == count;
}

void answer_array(JsonWrapper& out, std::initializer_list<cJSON*> elements) {
  out.setArrayType();
  // A null node is skipped, which makes the answer shorter. A node the array didn't take is still
  // owned here and must be deleted.
  for (cJSON* e : elements)
    if (e != nullptr && !out.addItemToArray(e)) cJSON_Delete(e);
}

}  // namespace parameter_detail

int ListParameterHelper::onGetParameter(const std::string&, const char*, JsonWrapper& out) {
  out.setArrayType();
  for (const std::string& text : list_) out.addStringValueToArray(text.c_str());
  return 0;
}

bool ListParameterHelper2::isHostNameOrAddress(const char* text) {
  if (text == nullptr) return false;
  const size_t length = std::strlen(text);
  // The extra 1 leaves room for a final dot; a name of 254 characters without one is refused at
  // the end.
  if (length == 0 || length > 253 + 1) return false;
  unsigned char address[16];
  if (inet_pton(AF_INET, text, address) == 1 || inet_pton(AF_INET6, text, address) == 1)
    return true;
  // Host name: dot-separated labels of letters, digits and inner hyphens,
  // one trailing dot allowed.
  size_t label = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '.') {
      // An empty label means a leading or doubled dot. Testing it first also keeps text[i - 1]
      // from being read at i = 0.
      if (label == 0 || text[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && !(c == '-' && label > 0)) return false;
    if (++label > 63) return false;
  }
  // No open label means that the text ended in a dot: "a.example." passes, "." alone does not.
  if (label == 0) return length > 1 && text[length - 1] == '.' && text[length - 2] != '.';
  return text[length - 1] != '-' && length <= 253;
}

int ListParameterHelper2::onSetParameter(const std::string& key, const cJSON* node) {
  if (!cJSON_IsArray(node)) return kParameterInvalid;
  // The names end up in requests and log lines, so a line break or other
  // stray byte from a page must not get in.
  for (const cJSON* e = node->child; e != nullptr; e = e->next) {
    if (!cJSON_IsString(e) || e->valuestring == nullptr || isHostNameOrAddress(e->valuestring))
      continue;
    commons::log(commons::LOG_WARN, "[rp] %s refused, not a host name or address: %s",
                 key.c_str(), commons::printable_text(e->valuestring, 64).c_str());
    return kParameterInvalid;
  }
  // Runs only after the whole array has passed, so a refusal never leaves part of it in the list.
  // Repeated names are kept: sending the same one twice stores it twice.
  for (const cJSON* e = node->child; e != nullptr; e = e->next)
    if (cJSON_IsString(e) && e->valuestring != nullptr) list_.emplace_back(e->valuestring);
  return 0;
}

}  // namespace rtc
}  // namespace kovra
