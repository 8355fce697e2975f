#include "media/base/data/cjson_tree.h"

#include <cjson/cJSON.h>

#include <cmath>

namespace KovraRTC {
namespace cjson_tree {

namespace {
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
}  // namespace

int KindOf(const cJSON* node) { return node->type & 0xFF; }

int TypeCode(const cJSON* node) {
  switch (KindOf(node)) {
    case cJSON_False: return 0;
    case cJSON_True: return 1;
    case cJSON_NULL: return 2;
    case cJSON_Number: return 3;
    case cJSON_String: return 4;
    case cJSON_Array: return 5;
    case cJSON_Object: return 6;
    default: return -1;
  }
}

bool KeysMatch(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
    if (*a == '\0') return true;
  }
}

cJSON* FindMember(const cJSON* parent, const char* name) {
  if (parent == nullptr || name == nullptr) return nullptr;
  for (cJSON* c = parent->child; c != nullptr; c = c->next) {
    if (c->string != nullptr && KeysMatch(c->string, name)) return c;
  }
  return nullptr;
}

bool TreeContains(const cJSON* root, const cJSON* needle) {
  if (root == nullptr || needle == nullptr) return false;
  if (root == needle) return true;
  for (const cJSON* c = root->child; c != nullptr; c = c->next) {
    if (TreeContains(c, needle)) return true;
  }
  return false;
}

uint32_t ToUInt32(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return static_cast<uint32_t>(INT64_MAX);
  if (d <= -9223372036854775808.0) return static_cast<uint32_t>(INT64_MIN);
  return static_cast<uint32_t>(static_cast<int64_t>(d));
}

void DeepMerge(cJSON* dst, cJSON* src) {
  if (dst == nullptr || src == nullptr || KindOf(dst) != KindOf(src)) return;
  cJSON* child = src->child;
  while (child != nullptr) {
    cJSON* next = child->next;
    cJSON* member = child->string != nullptr ? FindMember(dst, child->string) : nullptr;
    if (member == nullptr) {
      cJSON_DetachItemViaPointer(src, child);
      cJSON_AddItemToArray(dst, child);
    } else if (member->child != nullptr && child->child != nullptr &&
               KindOf(member) == KindOf(child)) {
      DeepMerge(member, child);
    } else {
      cJSON_DetachItemViaPointer(src, child);
      cJSON_ReplaceItemViaPointer(dst, member, child);
    }
    child = next;
  }
}

}  // namespace cjson_tree
}  // namespace KovraRTC
