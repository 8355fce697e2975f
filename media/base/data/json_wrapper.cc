/*
 * Reads, edits and merges cJSON trees through a node pointer and an ownership flag. Named reads go
 * through findNode, which yields null for a missing or mismatched member, so a reader only picks
 * between a field and the caller's default. Setters pass a new node to setMember, which places it
 * or frees it. Code that swaps the held tree relies on freeTree, which deletes only while owned_
 * is set.
 */
#include "media/base/data/json_wrapper.h"

#include "media/base/data/cjson_tree.h"

#include <cjson/cJSON.h>

#include <cmath>

namespace KovraRTC {

namespace {

using cjson_tree::FindMember;
using cjson_tree::KindOf;
using cjson_tree::ToUInt32;
using cjson_tree::TreeContains;

int TypeCode(const cJSON* node) { return cjson_tree::TypeCode(node); }

// The cJSON type tests are false for a null pointer, so a missing node gives def, and so does a
// number: 1 never counts as true.
bool BooleanOf(const cJSON* node, bool def) {
  if (cJSON_IsTrue(node)) return true;
  if (cJSON_IsFalse(node)) return false;
  return def;
}

void DoMerge(cJSON* target, cJSON* source) { cjson_tree::DeepMerge(target, source); }

}  // namespace

JsonWrapper::JsonWrapper() = default;

JsonWrapper::JsonWrapper(const char* text) { reset(text); }

JsonWrapper::JsonWrapper(cJSON* node, bool owned) : node_(node), owned_(owned) {}

// The duplicate has the node's children but no siblings, so getNext on a copy of an array item is
// empty even if the original had a successor.
JsonWrapper::JsonWrapper(const JsonWrapper& other)
    : node_(other.node_ != nullptr ? cJSON_Duplicate(other.node_, 1) : nullptr), owned_(true) {}

JsonWrapper& JsonWrapper::operator=(const JsonWrapper& other) {
  if (this == &other) return *this;
  // Copy first: the source may be a view into this tree.
  cJSON* copy = other.node_ != nullptr ? cJSON_Duplicate(other.node_, 1) : nullptr;
  freeTree();
  node_ = copy;
  owned_ = true;
  return *this;
}

// The source must lose the pointer, or both destructors would delete the same tree. Without the
// flag, getObject with create will not give the source a new root either.
JsonWrapper::JsonWrapper(JsonWrapper&& other) noexcept : node_(other.node_), owned_(other.owned_) {
  other.node_ = nullptr;
  other.owned_ = false;
}

JsonWrapper& JsonWrapper::operator=(JsonWrapper&& other) noexcept {
  if (this == &other) return *this;
  cJSON* node = other.node_;
  bool owned = other.owned_;
  other.node_ = nullptr;
  other.owned_ = false;
  // Covers w = w.getObject("a"), where the temporary is a view into memory that freeTree is about
  // to delete.
  if (!owned && owned_ && node != node_ && TreeContains(node_, node)) {
    // A view into the tree about to be freed: keep what it showed.
    node = cJSON_Duplicate(node, 1);
    owned = true;
  }
  if (node != node_) freeTree();
  node_ = node;
  owned_ = owned;
  return *this;
}

JsonWrapper::~JsonWrapper() { freeTree(); }

// cJSON_Delete also frees the siblings that follow a node, so an owned node must be a detached
// root, not an item still linked under a parent. owned_ keeps its value here.
void JsonWrapper::freeTree() {
  if (owned_ && node_ != nullptr) cJSON_Delete(node_);
  node_ = nullptr;
}

// An owned old tree goes before the text is parsed, so text must not be a string read from that
// tree. Ownership is set even when parsing fails, which lets getObject with create build a root
// later.
void JsonWrapper::reset(const char* text) {
  freeTree();
  owned_ = true;
  if (text != nullptr && text[0] != '\0') node_ = cJSON_Parse(text);
}

// The wrapper becomes responsible for deleting node. If node lies inside the current owned tree,
// the caller's pointer dies with that tree and only the copy survives; if it is the current node,
// just the flag changes.
void JsonWrapper::assign(cJSON* node) {
  if (node == node_) {
    owned_ = true;
    return;
  }
  if (node != nullptr && owned_ && TreeContains(node_, node)) {
    // The node lives in the tree about to be freed: hold a copy instead.
    node = cJSON_Duplicate(node, 1);
  }
  freeTree();
  node_ = node;
  owned_ = true;
}

void JsonWrapper::setObjectType() { assign(cJSON_CreateObject()); }

// The pointer looks the same for an owned tree and a view, so a caller that must know whether to
// delete it asks isOwned() beforehand.
cJSON* JsonWrapper::release() {
  cJSON* node = node_;
  node_ = nullptr;
  owned_ = false;
  return node;
}

JsonWrapper* JsonWrapper::take() {
  if (owned_) {
    JsonWrapper* moved = new JsonWrapper(node_, true);
    node_ = nullptr;
    owned_ = false;
    return moved;
  }
  return new JsonWrapper(node_ != nullptr ? cJSON_Duplicate(node_, 1) : nullptr, true);
}

JsonWrapper JsonWrapper::getObject(const char* name, bool create) {
  if (name == nullptr || name[0] == '\0') return JsonWrapper();
  if (node_ == nullptr) {
    // A root created on a non-owning wrapper would have nobody to free it.
    if (!create || !owned_) return JsonWrapper();
    node_ = cJSON_CreateObject();
    if (node_ == nullptr) return JsonWrapper();
  }
  // The lookup has to come first because cJSON_AddItemToObject appends without checking for an
  // equal key. With {"a":{}}, asking for "A" returns the existing object.
  cJSON* member = FindMember(node_, name);
  if (member != nullptr) return cJSON_IsObject(member) ? JsonWrapper(member, false) : JsonWrapper();
  if (!create || !cJSON_IsObject(node_)) return JsonWrapper();
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return JsonWrapper();
  // cJSON takes the new object over only on success, so a failed add has to free it here.
  if (!cJSON_AddItemToObject(node_, name, object)) {
    cJSON_Delete(object);
    return JsonWrapper();
  }
  return JsonWrapper(object, false);
}

JsonWrapper JsonWrapper::getObject(const char* name) const {
  cJSON* member = findNode(name, kJsonObject);
  return member != nullptr ? JsonWrapper(member, false) : JsonWrapper();
}

JsonWrapper JsonWrapper::getArray(const char* name) const {
  cJSON* member = findNode(name, kJsonArray);
  return member != nullptr ? JsonWrapper(member, false) : JsonWrapper();
}

JsonWrapper JsonWrapper::getChild() const {
  if (node_ == nullptr || node_->child == nullptr) return JsonWrapper();
  return JsonWrapper(node_->child, false);
}

JsonWrapper JsonWrapper::getNext() const {
  if (node_ == nullptr || node_->next == nullptr) return JsonWrapper();
  return JsonWrapper(node_->next, false);
}

JsonWrapper JsonWrapper::getPrev() const {
  // cJSON links a first child's prev to the last child; only a sibling
  // whose next is this node comes before it.
  if (node_ == nullptr || node_->prev == nullptr || node_->prev->next != node_) {
    return JsonWrapper();
  }
  return JsonWrapper(node_->prev, false);
}

cJSON* JsonWrapper::findNode(const char* name) const {
  if (node_ == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  return FindMember(node_, name);
}

// The type code must match exactly, and true and false have separate codes. That is why the
// boolean readers use the untyped lookup and test the node themselves.
cJSON* JsonWrapper::findNode(const char* name, int type) const {
  cJSON* member = findNode(name);
  return (member != nullptr && TypeCode(member) == type) ? member : nullptr;
}

// cJSON_GetArrayItem walks the items from the first and returns null past the end, so scanning a
// long array by index is quadratic; getChild and getNext avoid that.
cJSON* JsonWrapper::findNode(int index) const {
  if (node_ == nullptr || index < 0) return nullptr;
  if (!cJSON_IsArray(node_) && !cJSON_IsObject(node_)) return nullptr;
  return cJSON_GetArrayItem(node_, index);
}

cJSON* JsonWrapper::detachNode(const char* name, int type) {
  cJSON* member = findNode(name, type);
  if (member == nullptr) return nullptr;
  return cJSON_DetachItemViaPointer(node_, member);
}

const char* JsonWrapper::getName() const { return node_ != nullptr ? node_->string : nullptr; }

int JsonWrapper::getArraySize() const {
  if (node_ == nullptr || (!cJSON_IsArray(node_) && !cJSON_IsObject(node_))) return 0;
  return cJSON_GetArraySize(node_);
}

int JsonWrapper::getType() const { return node_ != nullptr ? TypeCode(node_) : kJsonNull; }

// A missing member and a JSON null give the same code; hasNode tells them apart.
int JsonWrapper::getType(const char* name) const {
  cJSON* member = findNode(name);
  return member != nullptr ? TypeCode(member) : kJsonNull;
}

// cJSON fills valueint by truncating and clamping the number: 2.9 reads as 2 and 3000000000 as
// 2147483647.
int JsonWrapper::getIntValue(const char* name, int def) const {
  cJSON* member = findNode(name, kJsonNumber);
  return member != nullptr ? member->valueint : def;
}

// Starts from valuedouble because 3000000000 fits an unsigned result but is already clamped in
// valueint.
uint32_t JsonWrapper::getUIntValue(const char* name, uint32_t def) const {
  cJSON* member = findNode(name, kJsonNumber);
  return member != nullptr ? ToUInt32(member->valuedouble) : def;
}

double JsonWrapper::getDoubleValue(const char* name, double def) const {
  cJSON* member = findNode(name, kJsonNumber);
  return member != nullptr ? member->valuedouble : def;
}

const char* JsonWrapper::getStringValue(const char* name, const char* def) const {
  cJSON* member = findNode(name, kJsonString);
  return member != nullptr ? member->valuestring : def;
}

bool JsonWrapper::getBooleanValue(const char* name, bool def) const {
  return BooleanOf(findNode(name), def);
}

bool JsonWrapper::tryGetIntValue(const char* name, int& value) const {
  cJSON* member = findNode(name, kJsonNumber);
  if (member == nullptr) return false;
  value = member->valueint;
  return true;
}

bool JsonWrapper::tryGetUIntValue(const char* name, uint32_t& value) const {
  cJSON* member = findNode(name, kJsonNumber);
  if (member == nullptr) return false;
  value = ToUInt32(member->valuedouble);
  return true;
}

bool JsonWrapper::tryGetBooleanValue(const char* name, bool& value) const {
  cJSON* member = findNode(name);
  if (member == nullptr) return false;
  value = cJSON_IsTrue(member) != 0;
  return true;
}

bool JsonWrapper::isNull(const char* name) const { return findNode(name, kJsonNull) != nullptr; }
bool JsonWrapper::isString(const char* name) const {
  return findNode(name, kJsonString) != nullptr;
}
bool JsonWrapper::isNumber(const char* name) const {
  return findNode(name, kJsonNumber) != nullptr;
}
bool JsonWrapper::isBoolean(const char* name) const { return cJSON_IsBool(findNode(name)) != 0; }
bool JsonWrapper::isObject(const char* name) const {
  return findNode(name, kJsonObject) != nullptr;
}
bool JsonWrapper::isArray(const char* name) const { return findNode(name, kJsonArray) != nullptr; }
bool JsonWrapper::hasNode(const char* name) const { return findNode(name) != nullptr; }

int JsonWrapper::getIntValue(int index, int def) const {
  cJSON* item = findNode(index);
  return item != nullptr ? item->valueint : def;
}

uint32_t JsonWrapper::getUIntValue(int index, uint32_t def) const {
  cJSON* item = findNode(index);
  return item != nullptr ? ToUInt32(item->valuedouble) : def;
}

double JsonWrapper::getDoubleValue(int index, double def) const {
  cJSON* item = findNode(index);
  return item != nullptr ? item->valuedouble : def;
}

const char* JsonWrapper::getStringValue(int index, const char* def) const {
  cJSON* item = findNode(index);
  return item != nullptr ? item->valuestring : def;
}

// Unlike the other index reads, this one looks at the type, so an item that is neither true nor
// false also gives def.
bool JsonWrapper::getBooleanValue(int index, bool def) const {
  return BooleanOf(findNode(index), def);
}

bool JsonWrapper::isNull(int index) const { return cJSON_IsNull(findNode(index)) != 0; }
bool JsonWrapper::isString(int index) const { return cJSON_IsString(findNode(index)) != 0; }
bool JsonWrapper::isNumber(int index) const { return cJSON_IsNumber(findNode(index)) != 0; }
bool JsonWrapper::isBoolean(int index) const { return cJSON_IsBool(findNode(index)) != 0; }
bool JsonWrapper::isObject(int index) const { return cJSON_IsObject(findNode(index)) != 0; }
bool JsonWrapper::isArray(int index) const { return cJSON_IsArray(findNode(index)) != 0; }
bool JsonWrapper::isArray() const { return cJSON_IsArray(node_) != 0; }

// Takes fresh over on every path. A null fresh means its creation failed, and returning then
// leaves an existing member as it was.
void JsonWrapper::setMember(const char* name, cJSON* fresh) {
  if (fresh == nullptr) return;
  if (name == nullptr || node_ == nullptr || !cJSON_IsObject(node_)) {
    cJSON_Delete(fresh);
    return;
  }
  cjson_tree::SetMember(node_, name, fresh);
}

void JsonWrapper::setIntValue(const char* name, int value) {
  if (name == nullptr || node_ == nullptr) return;
  setMember(name, cJSON_CreateNumber(value));
}

// cJSON_CreateString copies text before the old member goes away, so text may be that member's own
// string.
void JsonWrapper::setStringValue(const char* name, const char* text) {
  if (name == nullptr || text == nullptr || node_ == nullptr) return;
  setMember(name, cJSON_CreateString(text));
}

void JsonWrapper::setBooleanValue(const char* name, bool value) {
  if (name == nullptr || node_ == nullptr) return;
  cJSON* member = FindMember(node_, name);
  if (member != nullptr && KindOf(member) == (value ? cJSON_True : cJSON_False)) return;
  setMember(name, cJSON_CreateBool(value ? 1 : 0));
}

// The copy also allows node to be this wrapper's own root: {"a":1} stored under "b" becomes
// {"a":1,"b":{"a":1}} instead of a cycle.
void JsonWrapper::setObjectValue(const char* name, const cJSON* node) {
  if (name == nullptr || node == nullptr || node_ == nullptr) return;
  // Copied before the member is replaced: node may be that member.
  setMember(name, cJSON_Duplicate(node, 1));
}

void JsonWrapper::setObjectValue(const char* name, const JsonWrapper& other) {
  setObjectValue(name, other.node_);
}

std::string JsonWrapper::toString(bool formatted) const {
  return cjson_tree::Print(node_, formatted);
}

// The parsed tree dies with the temporary, except when this wrapper was empty: merge then clears
// the temporary's flag and keeps the tree. Unparsable text changes nothing.
void JsonWrapper::merge(const char* text) {
  JsonWrapper other(text);
  merge(other);
}

void JsonWrapper::merge(JsonWrapper& other) {
  if (&other == this || other.node_ == nullptr || other.node_ == node_) return;
  if (node_ == nullptr) {
    if (other.owned_) {
      node_ = other.node_;
      other.owned_ = false;
    } else {
      // Owning a borrowed node would free it under its real owner.
      node_ = cJSON_Duplicate(other.node_, 1);
    }
    // The flag may be false after release or a move, and the adopted tree would then never be
    // freed.
    owned_ = true;
    return;
  }
  if (TreeContains(node_, other.node_) || TreeContains(other.node_, node_)) {
    // Moving items between a tree and its own subtree could link a node
    // into itself: merge a copy and leave the source alone.
    cJSON* copy = cJSON_Duplicate(other.node_, 1);
    DoMerge(node_, copy);
    cJSON_Delete(copy);
    return;
  }
  DoMerge(node_, other.node_);
}

}  // namespace KovraRTC
