// The media stack's JSON value: one node of a cJSON tree plus a flag saying
// whether this wrapper owns (and frees) that tree. Member and child results
// are borrowed views into the parent's tree, valid while that tree lives and
// the member is not removed. Member lookup ignores ASCII letter case.
//
// One thread at a time per wrapper and per tree; shared trees (the device
// profile) are guarded by their owners.
#pragma once

#include <cstdint>
#include <string>

struct cJSON;

namespace KovraRTC {

// Type codes of getType and findNode (name, type).
enum JsonType : int {
  kJsonFalse = 0,
  kJsonTrue = 1,
  kJsonNull = 2,
  kJsonNumber = 3,
  kJsonString = 4,
  kJsonArray = 5,
  kJsonObject = 6,
};

class JsonWrapper {
 public:
  // Empty and owning, so that a tree it creates later belongs to it.
  JsonWrapper();
  // Same as reset (text).
  explicit JsonWrapper(const char* text);
  // Wraps an existing node; owned: the wrapper frees its tree later.
  JsonWrapper(cJSON* node, bool owned);

  // A copy holds its own deep copy of the source's value.
  JsonWrapper(const JsonWrapper& other);
  JsonWrapper& operator=(const JsonWrapper& other);
  // A move takes node and flag; the source is left empty and not owning.
  JsonWrapper(JsonWrapper&& other) noexcept;
  JsonWrapper& operator=(JsonWrapper&& other) noexcept;
  ~JsonWrapper();

  // Frees an owned tree, then parses the text into a new owned tree; a null,
  // empty or unparsable text leaves the wrapper empty.
  void reset(const char* text);
  // Frees an owned tree and takes the node over as owned.
  void assign(cJSON* node);
  // assign with a new empty object.
  void setObjectType();
  // Returns the node and leaves the wrapper empty and not owning.
  cJSON* release();
  // A new heap wrapper holding the tree: moved when this wrapper owned it
  // (this one is then empty and not owning), deep-copied otherwise.
  JsonWrapper* take();
  bool isValid() const { return node_ != nullptr; }
  bool isOwned() const { return owned_; }
  cJSON* node() const { return node_; }

  // Navigation; every result is a borrowed view, empty for a missing item.
  // getObject: the member when it is an object; with create, a missing
  // member is added as an empty object (an empty owning wrapper first gets an
  // empty object as its root). A member of another type is left alone and
  // the result is empty.
  JsonWrapper getObject(const char* name, bool create);
  // The member when it is an object; never creates.
  JsonWrapper getObject(const char* name) const;
  JsonWrapper getArray(const char* name) const;
  JsonWrapper getChild() const;
  JsonWrapper getNext() const;
  JsonWrapper getPrev() const;

  // Member by name (none for a null or empty name), by name and type, or
  // the index-th item of an array or object.
  cJSON* findNode(const char* name) const;
  cJSON* findNode(const char* name, int type) const;
  cJSON* findNode(int index) const;
  // Removes the member when it has that type and hands it to the caller.
  cJSON* detachNode(const char* name, int type);

  // The node's member name, or none.
  const char* getName() const;
  // Items of an array or object; 0 when empty.
  int getArraySize() const;
  // The node's type code; kJsonNull when there is no node.
  int getType() const;
  // The member's type code; kJsonNull when it is missing.
  int getType(const char* name) const;

  // Reads by name: the default when the member is missing or of another
  // type. getBooleanValue takes only JSON true and false.
  int getIntValue(const char* name, int def) const;
  uint32_t getUIntValue(const char* name, uint32_t def) const;
  double getDoubleValue(const char* name, double def) const;
  const char* getStringValue(const char* name, const char* def) const;
  bool getBooleanValue(const char* name, bool def) const;

  // Store the number and return true when the member is a number.
  bool tryGetIntValue(const char* name, int& value) const;
  bool tryGetUIntValue(const char* name, uint32_t& value) const;
  // When the member exists, whatever its type, stores whether it is JSON
  // true and returns true.
  bool tryGetBooleanValue(const char* name, bool& value) const;

  bool isNull(const char* name) const;
  bool isString(const char* name) const;
  bool isNumber(const char* name) const;
  bool isBoolean(const char* name) const;
  bool isObject(const char* name) const;
  bool isArray(const char* name) const;
  bool hasNode(const char* name) const;

  // Reads of array items: the item's value fields without a type check (a
  // non-number reads 0, a non-string's text is none); the default only for an
  // empty wrapper or an index out of range.
  int getIntValue(int index, int def) const;
  uint32_t getUIntValue(int index, uint32_t def) const;
  double getDoubleValue(int index, double def) const;
  const char* getStringValue(int index, const char* def) const;
  bool getBooleanValue(int index, bool def) const;

  bool isNull(int index) const;
  bool isString(int index) const;
  bool isNumber(int index) const;
  bool isBoolean(int index) const;
  bool isObject(int index) const;
  bool isArray(int index) const;
  bool isArray() const;

  // Member writes: add, or replace the member of that name. Nothing happens
  // on an empty wrapper, a node that is not an object, a null name or a null
  // text.
  void setIntValue(const char* name, int value);
  void setStringValue(const char* name, const char* text);
  // Leaves a member that already is the same boolean alone.
  void setBooleanValue(const char* name, bool value);
  // A deep copy of the node replaces the member or is added.
  void setObjectValue(const char* name, const cJSON* node);
  void setObjectValue(const char* name, const JsonWrapper& other);

  // Indented (formatted) or compact text; empty with no node.
  std::string toString(bool formatted = false) const;

  // Parses the text and merges it in.
  void merge(const char* text);
  // Merges the other tree in: objects member by member at every depth, a
  // later scalar wins, two non-empty arrays concatenate, an empty container
  // on either side is replaced. The items that move leave the other tree.
  // An empty wrapper takes an owned other tree over (the other keeps a view
  // of it) and deep-copies a borrowed one.
  void merge(JsonWrapper& other);

 private:
  void freeTree();
  // Replaces or adds a member; fresh is freed when it cannot be placed.
  void setMember(const char* name, cJSON* fresh);

  cJSON* node_ = nullptr;
  bool owned_ = true;
};

}  // namespace KovraRTC
