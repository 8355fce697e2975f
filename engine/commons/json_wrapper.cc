#include "engine/commons/json_wrapper.h"

#include "media/base/data/cjson_tree.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kovra {
namespace commons {
namespace cjson {

namespace {

using KovraRTC::cjson_tree::FindMember;

int kind_of(const cJSON* node) { return KovraRTC::cjson_tree::KindOf(node); }
int type_code(const cJSON* node) { return KovraRTC::cjson_tree::TypeCode(node); }
cJSON* find_member(const cJSON* parent, const char* name) { return FindMember(parent, name); }
bool tree_contains(const cJSON* root, const cJSON* needle) {
  return KovraRTC::cjson_tree::TreeContains(root, needle);
}
uint32_t to_u32(double d) { return KovraRTC::cjson_tree::ToUInt32(d); }

cJSON* element_at(const cJSON* parent, int index) {
  if (parent == nullptr || index < 0) return nullptr;
  cJSON* c = parent->child;
  while (c != nullptr && index > 0) {
    c = c->next;
    --index;
  }
  return c;
}

// Parsed true values read 1 through the unchecked integer reading of array
// elements, as they always have; cJSON itself leaves their integer at 0.
void mark_parsed_trues(cJSON* node) {
  for (; node != nullptr; node = node->next) {
    if (kind_of(node) == cJSON_True) node->valueint = 1;
    if (node->child != nullptr) mark_parsed_trues(node->child);
  }
}

void deep_merge(cJSON* dst, cJSON* src) { KovraRTC::cjson_tree::DeepMerge(dst, src); }

}  // namespace

JsonWrapper::JsonWrapper() = default;

JsonWrapper::JsonWrapper(const char* text) { parse(text); }

JsonWrapper::JsonWrapper(cJSON* node, bool owned) : node_(node), owned_(owned) {}

JsonWrapper::JsonWrapper(const JsonWrapper& other)
    : node_(other.node_ != nullptr ? cJSON_Duplicate(other.node_, 1) : nullptr), owned_(true) {}

JsonWrapper& JsonWrapper::operator=(const JsonWrapper& other) {
  if (this == &other) return *this;
  // Copy before freeing: the source may be a view into our own tree.
  cJSON* copy = other.node_ != nullptr ? cJSON_Duplicate(other.node_, 1) : nullptr;
  reset(copy, true);
  return *this;
}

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
  if (owned_ && !owned && tree_contains(node_, node)) {
    // A view into the tree we are about to free (doc = doc.getObject(..)):
    // keep a copy of what it showed instead of a dangling pointer.
    node = cJSON_Duplicate(node, 1);
    owned = true;
  }
  reset(node, owned);
  return *this;
}

JsonWrapper::~JsonWrapper() {
  if (owned_ && node_ != nullptr) cJSON_Delete(node_);
}

void JsonWrapper::reset(cJSON* node, bool owned) {
  if (owned_ && node_ != nullptr && node_ != node) cJSON_Delete(node_);
  node_ = node;
  owned_ = owned;
}

cJSON* JsonWrapper::duplicate() const {
  return node_ != nullptr ? cJSON_Duplicate(node_, 1) : nullptr;
}

void JsonWrapper::assign(cJSON* node) {
  if (node != nullptr && node != node_ && owned_ && tree_contains(node_, node)) {
    // The node lives in the tree we free; hold a copy of it instead.
    node = cJSON_Duplicate(node, 1);
  }
  reset(node, true);
}

JsonWrapper* JsonWrapper::take() {
  if (owned_) {
    JsonWrapper* moved = new JsonWrapper(node_, true);
    node_ = nullptr;
    owned_ = false;
    return moved;
  }
  return new JsonWrapper(duplicate(), true);
}

cJSON* JsonWrapper::release() {
  if (!owned_) return nullptr;
  cJSON* node = node_;
  node_ = nullptr;
  owned_ = false;
  return node;
}

void JsonWrapper::setObjectType() { replaceWith(cJSON_CreateObject()); }

void JsonWrapper::setArrayType() { replaceWith(cJSON_CreateArray()); }

void JsonWrapper::replaceWith(cJSON* fresh) { reset(fresh, true); }

void JsonWrapper::parse(const char* text) {
  reset(nullptr, true);
  if (text == nullptr || text[0] == '\0') return;
  node_ = cJSON_Parse(text);
  if (node_ != nullptr) mark_parsed_trues(node_);
}

std::string JsonWrapper::toString(bool formatted) const {
  return KovraRTC::cjson_tree::Print(node_, formatted);
}

bool JsonWrapper::fromFile(const char* path) {
  if (path == nullptr) return false;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  // One byte more than is read, so the parser always sees a terminator.
  std::vector<char> buffer(kJsonFileReadLimit + 1, '\0');
  size_t got = std::fread(buffer.data(), 1, kJsonFileReadLimit, file);
  std::fclose(file);
  if (got == 0) return false;
  parse(buffer.data());
  return isValid();
}

bool JsonWrapper::toFile(const char* path) const {
  if (node_ == nullptr || path == nullptr || path[0] == '\0') return false;
  // Print first so that a printing failure never truncates an existing file.
  char* text = cJSON_Print(node_);
  if (text == nullptr) return false;
  bool ok = false;
  if (FILE* file = std::fopen(path, "wb")) {
    size_t len = std::strlen(text);
    ok = std::fwrite(text, 1, len, file) == len;
    ok = (std::fclose(file) == 0) && ok;
  }
  cJSON_free(text);
  return ok;
}

cJSON* JsonWrapper::findNode(const char* name) const {
  if (node_ == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  return find_member(node_, name);
}

cJSON* JsonWrapper::findNode(const char* name, int type) const {
  cJSON* found = findNode(name);
  return (found != nullptr && type_code(found) == type) ? found : nullptr;
}

cJSON* JsonWrapper::findNode(int index) const { return element_at(node_, index); }

bool JsonWrapper::hasNode(const char* name) const { return findNode(name) != nullptr; }

JsonWrapper JsonWrapper::getObject(const char* name) const {
  return JsonWrapper(findNode(name, json_type_object), false);
}

JsonWrapper JsonWrapper::getArray(const char* name) const {
  return JsonWrapper(findNode(name, json_type_array), false);
}

JsonWrapper JsonWrapper::getArray(int index) const {
  cJSON* found = findNode(index);
  if (found == nullptr || kind_of(found) != cJSON_Array) return JsonWrapper();
  return JsonWrapper(found, false);
}

JsonWrapper JsonWrapper::getChild() const {
  return JsonWrapper(node_ != nullptr ? node_->child : nullptr, false);
}

JsonWrapper JsonWrapper::getNext() const {
  return JsonWrapper(node_ != nullptr ? node_->next : nullptr, false);
}

JsonWrapper JsonWrapper::getPrev() const {
  // cJSON links the first child's prev to the last child (for fast
  // appends); only a prev whose next is this node is a real predecessor.
  cJSON* prev = node_ != nullptr ? node_->prev : nullptr;
  if (prev != nullptr && prev->next != node_) prev = nullptr;
  return JsonWrapper(prev, false);
}

const char* JsonWrapper::getName() const { return node_ != nullptr ? node_->string : nullptr; }

int JsonWrapper::getArraySize() const { return node_ != nullptr ? cJSON_GetArraySize(node_) : 0; }

// --- member reads ---

int JsonWrapper::getIntValue(const char* name, int def) const {
  cJSON* n = findNode(name);
  return (n != nullptr && cJSON_IsNumber(n)) ? n->valueint : def;
}

uint32_t JsonWrapper::getUIntValue(const char* name, uint32_t def) const {
  cJSON* n = findNode(name);
  return (n != nullptr && cJSON_IsNumber(n)) ? to_u32(n->valuedouble) : def;
}

double JsonWrapper::getDoubleValue(const char* name, double def) const {
  cJSON* n = findNode(name);
  return (n != nullptr && cJSON_IsNumber(n)) ? n->valuedouble : def;
}

const char* JsonWrapper::getStringValue(const char* name, const char* def) const {
  cJSON* n = findNode(name);
  return (n != nullptr && cJSON_IsString(n)) ? n->valuestring : def;
}

bool JsonWrapper::getBooleanValue(const char* name, bool def) const {
  cJSON* n = findNode(name);
  if (n == nullptr) return def;
  if (cJSON_IsTrue(n)) return true;
  if (cJSON_IsFalse(n)) return false;
  return def;
}

// --- element reads ---

int JsonWrapper::getIntValue(int index, int def) const {
  cJSON* n = findNode(index);
  return n != nullptr ? n->valueint : def;
}

uint32_t JsonWrapper::getUIntValue(int index, uint32_t def) const {
  cJSON* n = findNode(index);
  return n != nullptr ? to_u32(n->valuedouble) : def;
}

double JsonWrapper::getDoubleValue(int index, double def) const {
  cJSON* n = findNode(index);
  return n != nullptr ? n->valuedouble : def;
}

const char* JsonWrapper::getStringValue(int index, const char* def) const {
  cJSON* n = findNode(index);
  return (n != nullptr && cJSON_IsString(n)) ? n->valuestring : def;
}

bool JsonWrapper::getBooleanValue(int index, bool def) const {
  cJSON* n = findNode(index);
  if (n == nullptr) return def;
  if (cJSON_IsTrue(n)) return true;
  if (cJSON_IsFalse(n)) return false;
  return def;
}

// --- reads of the node itself ---

int JsonWrapper::getIntValue(int def) const {
  return (node_ != nullptr && cJSON_IsNumber(node_)) ? node_->valueint : def;
}

uint32_t JsonWrapper::getUIntValue(uint32_t def) const {
  return (node_ != nullptr && cJSON_IsNumber(node_)) ? to_u32(node_->valuedouble) : def;
}

double JsonWrapper::getDoubleValue(double def) const {
  return (node_ != nullptr && cJSON_IsNumber(node_)) ? node_->valuedouble : def;
}

const char* JsonWrapper::getStringValue(const char* def) const {
  return (node_ != nullptr && cJSON_IsString(node_)) ? node_->valuestring : def;
}

bool JsonWrapper::getBooleanValue(bool def) const {
  if (node_ == nullptr) return def;
  if (cJSON_IsTrue(node_)) return true;
  if (cJSON_IsFalse(node_)) return false;
  return def;
}

// --- try reads ---

bool JsonWrapper::tryGetIntValue(const char* name, int& value) const {
  cJSON* n = findNode(name);
  if (n == nullptr || !cJSON_IsNumber(n)) return false;
  value = n->valueint;
  return true;
}

bool JsonWrapper::tryGetUIntValue(const char* name, uint32_t& value) const {
  cJSON* n = findNode(name);
  if (n == nullptr || !cJSON_IsNumber(n)) return false;
  value = to_u32(n->valuedouble);
  return true;
}

bool JsonWrapper::tryGetStringValue(const char* name, std::string& value) const {
  cJSON* n = findNode(name);
  if (n == nullptr || !cJSON_IsString(n) || n->valuestring == nullptr) return false;
  value = n->valuestring;
  return true;
}

bool JsonWrapper::tryGetBooleanValue(const char* name, bool& value) const {
  cJSON* n = findNode(name);
  if (n == nullptr) return false;
  if (cJSON_IsTrue(n)) value = true;
  else if (cJSON_IsFalse(n)) value = false;
  return true;
}

// --- kind tests ---

bool JsonWrapper::isNull(const char* name) const { return findNode(name, json_type_null) != nullptr; }
bool JsonWrapper::isString(const char* name) const { return findNode(name, json_type_string) != nullptr; }
bool JsonWrapper::isNumber(const char* name) const { return findNode(name, json_type_number) != nullptr; }
bool JsonWrapper::isBoolean(const char* name) const { return cJSON_IsBool(findNode(name)); }
bool JsonWrapper::isObject(const char* name) const { return findNode(name, json_type_object) != nullptr; }
bool JsonWrapper::isArray(const char* name) const { return findNode(name, json_type_array) != nullptr; }

bool JsonWrapper::isNull(int index) const { return cJSON_IsNull(findNode(index)); }
bool JsonWrapper::isString(int index) const { return cJSON_IsString(findNode(index)); }
bool JsonWrapper::isNumber(int index) const { return cJSON_IsNumber(findNode(index)); }
bool JsonWrapper::isBoolean(int index) const { return cJSON_IsBool(findNode(index)); }
bool JsonWrapper::isObject(int index) const { return cJSON_IsObject(findNode(index)); }
bool JsonWrapper::isArray(int index) const { return cJSON_IsArray(findNode(index)); }

bool JsonWrapper::isString() const { return cJSON_IsString(node_); }
bool JsonWrapper::isBoolean() const { return cJSON_IsBool(node_); }
bool JsonWrapper::isObject() const { return cJSON_IsObject(node_); }
bool JsonWrapper::isArray() const { return cJSON_IsArray(node_); }
bool JsonWrapper::isInt() const { return cJSON_IsNumber(node_); }
bool JsonWrapper::isUInt() const { return cJSON_IsNumber(node_); }
bool JsonWrapper::isDouble() const { return cJSON_IsNumber(node_); }

// --- whole-value setters ---

void JsonWrapper::setIntValue(int value) { setDoubleValue(static_cast<double>(value)); }

void JsonWrapper::setUIntValue(uint32_t value) { setDoubleValue(static_cast<double>(value)); }

void JsonWrapper::setDoubleValue(double value) {
  if (node_ != nullptr && cJSON_IsNumber(node_)) {
    // Keeps the integer reading in step with the double one.
    cJSON_SetNumberHelper(node_, value);
    return;
  }
  replaceWith(cJSON_CreateNumber(value));
}

void JsonWrapper::setBooleanValue(bool value) {
  if (node_ != nullptr && cJSON_IsBool(node_)) {
    node_->type = (node_->type & ~0xFF) | (value ? cJSON_True : cJSON_False);
    if (!value) node_->valueint = 0;
    return;
  }
  replaceWith(cJSON_CreateBool(value ? 1 : 0));
}

void JsonWrapper::setStringValue(const char* text) {
  if (text == nullptr) return;
  replaceWith(cJSON_CreateString(text));
}

// --- member setters ---

// Replaces the first matching member with fresh (keeping its position and
// taking the caller's spelling of the key), or appends fresh as a member.
void JsonWrapper::setMember(const char* name, cJSON* fresh) {
  if (fresh == nullptr) return;
  KovraRTC::cjson_tree::SetMember(node_, name, fresh);
}

void JsonWrapper::setIntValue(const char* name, int value) {
  setDoubleValue(name, static_cast<double>(value));
}

void JsonWrapper::setUIntValue(const char* name, uint32_t value) {
  setDoubleValue(name, static_cast<double>(value));
}

void JsonWrapper::setDoubleValue(const char* name, double value) {
  if (name == nullptr || node_ == nullptr) return;
  cJSON* member = find_member(node_, name);
  if (member != nullptr && cJSON_IsNumber(member)) {
    cJSON_SetNumberHelper(member, value);
    return;
  }
  setMember(name, cJSON_CreateNumber(value));
}

void JsonWrapper::setBooleanValue(const char* name, bool value) {
  if (name == nullptr || node_ == nullptr) return;
  cJSON* member = find_member(node_, name);
  if (member != nullptr && kind_of(member) == (value ? cJSON_True : cJSON_False)) return;
  setMember(name, cJSON_CreateBool(value ? 1 : 0));
}

void JsonWrapper::setStringValue(const char* name, const char* text) {
  if (name == nullptr || node_ == nullptr) return;
  if (text == nullptr) {
    if (cJSON* member = find_member(node_, name)) cJSON_Delete(cJSON_DetachItemViaPointer(node_, member));
    return;
  }
  setMember(name, cJSON_CreateString(text));
}

void JsonWrapper::setObjectValue(const char* name, const JsonWrapper& value) {
  setObjectValue(name, value.node_);
}

void JsonWrapper::setObjectValue(const char* name, const cJSON* value) {
  if (value == nullptr || name == nullptr || node_ == nullptr) return;
  // Copy first: the value may be the very member it replaces.
  setMember(name, cJSON_Duplicate(value, 1));
}

void JsonWrapper::setArrayValue(const char* name, const JsonWrapper& value) {
  setObjectValue(name, value.node_);
}

bool JsonWrapper::eraseNode(const char* name) {
  if (node_ == nullptr || name == nullptr) return false;
  cJSON* member = find_member(node_, name);
  if (member == nullptr) return false;
  cJSON_Delete(cJSON_DetachItemViaPointer(node_, member));
  return true;
}

// --- array and object additions ---

bool JsonWrapper::addStringValueToArray(const char* text) {
  if (node_ == nullptr || text == nullptr) return false;
  cJSON* item = cJSON_CreateString(text);
  if (item == nullptr) return false;
  if (!cJSON_AddItemToArray(node_, item)) {
    cJSON_Delete(item);
    return false;
  }
  return true;
}

bool JsonWrapper::addIntValueToArray(int value) {
  if (node_ == nullptr) return false;
  cJSON* item = cJSON_CreateNumber(static_cast<double>(value));
  if (item == nullptr) return false;
  if (!cJSON_AddItemToArray(node_, item)) {
    cJSON_Delete(item);
    return false;
  }
  return true;
}

bool JsonWrapper::addBoolValueToArray(bool value) {
  if (node_ == nullptr) return false;
  cJSON* item = cJSON_CreateBool(value ? 1 : 0);
  if (item == nullptr) return false;
  if (!cJSON_AddItemToArray(node_, item)) {
    cJSON_Delete(item);
    return false;
  }
  return true;
}

bool JsonWrapper::addItemToArray(cJSON* node) {
  if (node_ == nullptr || node == nullptr) return false;
  return cJSON_AddItemToArray(node_, node) != 0;
}

bool JsonWrapper::addItemToObject(const char* name, cJSON* node) {
  if (node_ == nullptr || node == nullptr || name == nullptr) return false;
  return cJSON_AddItemToObject(node_, name, node) != 0;
}

// --- merging ---

void JsonWrapper::merge(const char* text) {
  JsonWrapper other(text);
  merge(other);
}

void JsonWrapper::merge(JsonWrapper& other) {
  if (other.node_ == nullptr || other.node_ == node_) return;
  if (node_ == nullptr) {
    if (other.owned_) {
      node_ = other.node_;
      owned_ = true;
      other.owned_ = false;  // keeps a view of the tree it gave away
    } else {
      node_ = cJSON_Duplicate(other.node_, 1);
      owned_ = true;
    }
    return;
  }
  // Drain only a tree the other wrapper owns and that does not hold ours;
  // a view's tree belongs to someone else and stays as it is.
  cJSON* src = other.node_;
  cJSON* copy = nullptr;
  if (!other.owned_ || (!owned_ && tree_contains(src, node_))) {
    copy = cJSON_Duplicate(src, 1);
    src = copy;
  }
  deep_merge(node_, src);
  if (copy != nullptr) cJSON_Delete(copy);
}

void JsonWrapper::reverse_merge(const char* text) {
  JsonWrapper other(text);
  reverse_merge(other);
}

void JsonWrapper::reverse_merge(JsonWrapper& other) {
  if (other.node_ == nullptr || other.node_ == node_) return;
  // The result lives in the other's tree; work on a copy of a view's tree.
  cJSON* target = other.owned_ ? other.node_ : cJSON_Duplicate(other.node_, 1);
  if (target == nullptr) return;
  if (node_ != nullptr) {
    cJSON* src = node_;
    cJSON* copy = nullptr;
    if (!owned_) {
      copy = cJSON_Duplicate(src, 1);
      src = copy;
    }
    deep_merge(target, src);
    if (copy != nullptr) cJSON_Delete(copy);
  }
  if (other.owned_) other.owned_ = false;  // keeps a view of the result
  reset(target, true);
}

}  // namespace cjson
}  // namespace commons
}  // namespace kovra
