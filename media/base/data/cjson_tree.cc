/*
 * Edits and queries cJSON trees through their child lists, comparing keys without regard to ASCII
 * case. SetMember and DeepMerge both find their target with FindMember and then hand nodes over by
 * pointer, so ownership moves with the node: a replaced member is freed by cJSON, and a node that
 * SetMember cannot place is deleted. Nothing here locks, so callers must keep other threads off a
 * tree being changed.
 */
#include "media/base/data/cjson_tree.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>

namespace KovraRTC {
namespace cjson_tree {

namespace {
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Gives node its own copy of key; false (node unchanged) when no copy can
// be made.
bool SetKey(cJSON* node, const char* key) {
  const size_t length = std::strlen(key);
  // Uses cJSON's allocator because cJSON frees the key when it deletes the node.
  char* copy = static_cast<char*>(cJSON_malloc(length + 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, key, length + 1);
  // A duplicated member arrives with its old key.
  if (node->string != nullptr && !(node->type & cJSON_StringIsConst)) cJSON_free(node->string);
  node->type &= ~cJSON_StringIsConst;
  node->string = copy;
  return true;
}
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
    // A shorter key stops here, since its terminator differs from the other key's character, so
    // neither pointer runs past its end.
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

void SetMember(cJSON* parent, const char* name, cJSON* fresh) {
  cJSON* member = FindMember(parent, name);
  if (member == nullptr) {
    if (!cJSON_AddItemToObject(parent, name, fresh)) cJSON_Delete(fresh);
    return;
  }
  // Replacing by pointer leaves the key of fresh alone, so the key is set first.
  if (!SetKey(fresh, name) || !cJSON_ReplaceItemViaPointer(parent, member, fresh)) {
    cJSON_Delete(fresh);
  }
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
  // The literal rounds to 2^63 as a double, the first value too large for int64_t, hence >=. In
  // range, -1.0 gives 4294967295 and 4294967297.0 gives 1.
  if (d >= 9223372036854775807.0) return static_cast<uint32_t>(INT64_MAX);
  if (d <= -9223372036854775808.0) return static_cast<uint32_t>(INT64_MIN);
  return static_cast<uint32_t>(static_cast<int64_t>(d));
}

void DeepMerge(cJSON* dst, cJSON* src) {
  if (dst == nullptr || src == nullptr || KindOf(dst) != KindOf(src)) return;
  cJSON* child = src->child;
  while (child != nullptr) {
    // Saved first, because detaching clears child->next.
    cJSON* next = child->next;
    cJSON* member = child->string != nullptr ? FindMember(dst, child->string) : nullptr;
    if (member == nullptr) {
      cJSON_DetachItemViaPointer(src, child);
      // Array elements carry no key and end up here, so [1] merged with [2] gives [1,2].
      cJSON_AddItemToArray(dst, child);
    } else if (member->child != nullptr && child->child != nullptr &&
               KindOf(member) == KindOf(child)) {
      // {"a":{"x":1}} merged with {"A":{"y":2}} gives {"a":{"x":1,"y":2}}. An empty source object
      // has no child, so it replaces the member instead.
      DeepMerge(member, child);
    } else {
      cJSON_DetachItemViaPointer(src, child);
      cJSON_ReplaceItemViaPointer(dst, member, child);
    }
    child = next;
  }
}

std::string Print(const cJSON* node, bool formatted) {
  if (node == nullptr) return std::string();
  char* text = formatted ? cJSON_Print(node) : cJSON_PrintUnformatted(node);
  if (text == nullptr) return std::string();
  std::string result(text);
  cJSON_free(text);
  return result;
}

}  // namespace cjson_tree
}  // namespace KovraRTC
