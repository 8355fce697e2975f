// JSON value type of the engine core and the web agent: one node of a cJSON
// tree plus a flag saying whether this wrapper owns (and frees) that tree.
// Non-owning wrappers are views into a tree that something else owns; they
// stay valid while that tree lives and the node is not removed from it.
//
// Every object key lookup ignores ASCII letter case and finds the first
// matching member. cJSON comes from the system library here, so its own
// symbols live in the global namespace; only the wrapper is namespaced.
//
// One thread at a time per wrapper and per tree; nothing is locked.
#pragma once

#include <cstdint>
#include <string>

struct cJSON;

namespace kovra {
namespace commons {
namespace cjson {

// Kind codes accepted by findNode(name, type).
enum json_type : int {
  json_type_false = 0,
  json_type_true = 1,
  json_type_null = 2,
  json_type_number = 3,
  json_type_string = 4,
  json_type_array = 5,
  json_type_object = 6,
};

// Largest configuration file fromFile reads; longer files are cut there.
constexpr int kJsonFileReadLimit = 65535;

class JsonWrapper {
 public:
  // No value, owned.
  JsonWrapper();
  // Same as parse(text).
  explicit JsonWrapper(const char* text);
  // Wraps node; the wrapper frees the node's tree later when owned is true.
  JsonWrapper(cJSON* node, bool owned);

  // Copies hold a deep copy of the source's value and own it.
  JsonWrapper(const JsonWrapper& other);
  JsonWrapper& operator=(const JsonWrapper& other);
  // Moves take node and flag; the source is left as {null, not owned}.
  JsonWrapper(JsonWrapper&& other) noexcept;
  JsonWrapper& operator=(JsonWrapper&& other) noexcept;
  ~JsonWrapper();

  // A deep copy of the value that the caller owns (cJSON_Delete), or null.
  cJSON* duplicate() const;
  // Frees the own tree when owned, then holds node and owns it.
  void assign(cJSON* node);
  // A new wrapper (the caller deletes it) that always owns its value: this
  // wrapper's tree moves into it when this one owns it, otherwise it gets a
  // deep copy and this one is left unchanged.
  JsonWrapper* take();
  // When owned: hands the tree to the caller and becomes {null, not owned}.
  // When not owned: returns null and changes nothing.
  cJSON* release();
  bool isValid() const { return node_ != nullptr; }
  // The wrapped node (null when there is no value); still owned by whoever
  // owned it before.
  cJSON* node() const { return node_; }
  bool isOwned() const { return owned_; }

  // Replace the value with a new empty object or array, owned.
  void setObjectType();
  void setArrayType();
  // Frees the own tree when owned and becomes {null, owned}; then parses a
  // non-empty text. Malformed text leaves no value.
  void parse(const char* text);

  // JSON text of the value: tab-indented when formatted, compact otherwise;
  // empty when there is no value.
  std::string toString(bool formatted = false) const;
  // Reads at most kJsonFileReadLimit bytes and parses them; true when the
  // file was read and parsed. On a read failure the value is unchanged.
  bool fromFile(const char* path);
  // Writes the indented text (no final line break), replacing the file.
  bool toFile(const char* path) const;

  // Navigation. Node results and wrappers are views into this tree.
  cJSON* findNode(const char* name) const;
  cJSON* findNode(const char* name, int type) const;
  cJSON* findNode(int index) const;
  bool hasNode(const char* name) const;
  JsonWrapper getObject(const char* name) const;
  JsonWrapper getArray(const char* name) const;
  JsonWrapper getArray(int index) const;
  JsonWrapper getChild() const;
  JsonWrapper getNext() const;
  JsonWrapper getPrev() const;
  // The key when the node is an object member, else null.
  const char* getName() const;
  // Elements or members; 0 when there is no value.
  int getArraySize() const;

  // Member reads: the member's value when it has the right kind, else def.
  int getIntValue(const char* name, int def) const;
  uint32_t getUIntValue(const char* name, uint32_t def) const;
  double getDoubleValue(const char* name, double def) const;
  const char* getStringValue(const char* name, const char* def) const;
  bool getBooleanValue(const char* name, bool def) const;

  // Element reads. The numeric forms do not check the kind: an element
  // that is not a number reads 0 (a true parsed from text reads 1 as int).
  int getIntValue(int index, int def) const;
  uint32_t getUIntValue(int index, uint32_t def) const;
  double getDoubleValue(int index, double def) const;
  const char* getStringValue(int index, const char* def) const;
  bool getBooleanValue(int index, bool def) const;

  // Reads of the wrapped node itself; def when it lacks the right kind.
  int getIntValue(int def) const;
  uint32_t getUIntValue(uint32_t def) const;
  double getDoubleValue(double def) const;
  const char* getStringValue(const char* def) const;
  bool getBooleanValue(bool def) const;

  bool tryGetIntValue(const char* name, int& value) const;
  bool tryGetUIntValue(const char* name, uint32_t& value) const;
  bool tryGetStringValue(const char* name, std::string& value) const;
  // True whenever the member exists; value is written only for true/false.
  bool tryGetBooleanValue(const char* name, bool& value) const;

  // Kind tests; false when nothing is found.
  bool isNull(const char* name) const;
  bool isString(const char* name) const;
  bool isNumber(const char* name) const;
  bool isBoolean(const char* name) const;
  bool isObject(const char* name) const;
  bool isArray(const char* name) const;
  bool isNull(int index) const;
  bool isString(int index) const;
  bool isNumber(int index) const;
  bool isBoolean(int index) const;
  bool isObject(int index) const;
  bool isArray(int index) const;
  bool isString() const;
  bool isBoolean() const;
  bool isObject() const;
  bool isArray() const;
  bool isInt() const;
  bool isUInt() const;
  bool isDouble() const;

  // Whole-value setters. A node of another kind (or no value) is replaced
  // by a new owned node; a view that is replaced leaves its tree untouched
  // and becomes an independent owning value.
  void setIntValue(int value);
  void setUIntValue(uint32_t value);
  void setDoubleValue(double value);
  void setBooleanValue(bool value);
  // Always replaces the node; a null text is ignored.
  void setStringValue(const char* text);

  // Member setters; nothing when name is null or there is no value. They
  // never create a second member with a matching key; a replaced member
  // keeps its position and takes the key as spelled here.
  void setIntValue(const char* name, int value);
  void setUIntValue(const char* name, uint32_t value);
  void setDoubleValue(const char* name, double value);
  void setBooleanValue(const char* name, bool value);
  // A null text deletes the member.
  void setStringValue(const char* name, const char* text);
  // A deep copy of the given value replaces the member or is added.
  void setObjectValue(const char* name, const JsonWrapper& value);
  void setObjectValue(const char* name, const cJSON* value);
  void setArrayValue(const char* name, const JsonWrapper& value);
  // Removes and frees the first matching member.
  bool eraseNode(const char* name);

  bool addStringValueToArray(const char* text);
  bool addIntValueToArray(int value);
  bool addBoolValueToArray(bool value);
  // The tree takes node over on success; on false the caller keeps it.
  bool addItemToArray(cJSON* node);
  bool addItemToObject(const char* name, cJSON* node);

  // Deep merge, the other's values winning. An empty wrapper takes over
  // the other's tree (the other keeps a view of it); from a view it takes
  // a deep copy instead, and a view is never drained by a merge.
  void merge(const char* text);
  void merge(JsonWrapper& other);
  // Deep merge the other way round: this wrapper's values are laid over
  // the other document, and this wrapper then holds the result.
  void reverse_merge(const char* text);
  void reverse_merge(JsonWrapper& other);

 private:
  void reset(cJSON* node, bool owned);
  void replaceWith(cJSON* fresh);
  void setMember(const char* name, cJSON* fresh);

  cJSON* node_ = nullptr;
  bool owned_ = true;
};

}  // namespace cjson
}  // namespace commons
}  // namespace kovra
