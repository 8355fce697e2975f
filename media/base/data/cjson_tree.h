// Tree operations on cJSON nodes shared by the JSON wrappers of the media
// stack and of the engine core: ASCII case-insensitive member lookup, member
// replacement, the deep merge, printing, kind codes and the defined unsigned
// reading of a number.
#pragma once

#include <cstdint>
#include <string>

struct cJSON;

namespace KovraRTC {
namespace cjson_tree {

// The node's cJSON kind (type without the flag bits).
int KindOf(const cJSON* node);
// The wrapper's kind code: 0 false, 1 true, 2 null, 3 number, 4 string,
// 5 array, 6 object; -1 for anything else.
int TypeCode(const cJSON* node);
// Key equality ignoring ASCII letter case, independent of the locale.
bool KeysMatch(const char* a, const char* b);
// First member whose key matches name (the empty key included).
cJSON* FindMember(const cJSON* parent, const char* name);
// Takes fresh over: it replaces the first member whose key matches name (in
// that member's place, under the key as name spells it), or is added as a
// new member; fresh is freed when neither can be done.
void SetMember(cJSON* parent, const char* name, cJSON* fresh);
// True when needle is root or lies anywhere below it.
bool TreeContains(const cJSON* root, const cJSON* needle);
// Double to signed 64 bits, then the low 32 bits; out-of-range values are
// clamped first so the conversion stays defined.
uint32_t ToUInt32(double d);
// Moves the source's children into the destination: members with matching
// keys that both have children of the same kind merge recursively and stay
// in the source; every other child is detached from the source and either
// replaces the matching member (taking the source's spelling) or is appended.
void DeepMerge(cJSON* dst, cJSON* src);
// The tree as cJSON prints it: indented when formatted, compact otherwise;
// empty for no node or when printing fails.
std::string Print(const cJSON* node, bool formatted);

}  // namespace cjson_tree
}  // namespace KovraRTC
