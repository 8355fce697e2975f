/*
 * Checks a JSON wrapper built on cJSON through its public calls: merging, typed reads, writes by
 * name, walking between nodes and ownership. The usual pattern is to parse a raw-string literal,
 * act on it and compare the compact printed text, so member order counts as part of the result. A
 * wrapper either owns its tree or is a view into a tree owned elsewhere, and isOwned() tells
 * which. Views point at the owner's own nodes, so writes through a view show up in the owner, and
 * the owner has to outlive the view.
 */
#include "media/base/data/json_wrapper.h"

#include <cjson/cJSON.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace KovraRTC {
namespace {

// The printed text also fixes where a member lands. In the hwAPM row the replacement takes the old
// first place, ahead of "z", and brings its own spelling of the name; a member with no counterpart
// goes to the end.
TEST(JsonWrapperTest, MergeRules) {
  struct Case {
    const char* target;
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      // Objects merge member by member; a later scalar wins.
      {R"({"audioEngine":{"a":0,"b":2}})", R"({"audioEngine":{"a":1}})",
       R"({"audioEngine":{"a":1,"b":2}})"},
      // Non-empty arrays concatenate, the target's items first.
      {R"({"x":[2]})", R"({"x":[1]})", R"({"x":[2,1]})"},
      // An empty container on either side is replaced.
      {R"({"x":{"y":1}})", R"({"x":{}})", R"({"x":{}})"},
      {R"({"x":[]})", R"({"x":[1]})", R"({"x":[1]})"},
      // A type change replaces.
      {R"({"x":{"y":1}})", R"({"x":1})", R"({"x":1})"},
      {R"({"x":1})", R"({"x":[1,2]})", R"({"x":[1,2]})"},
      // Missing members move over, at every depth.
      {R"({"a":{"b":{"c":1}}})", R"({"a":{"b":{"d":2},"e":3},"f":4})",
       R"({"a":{"b":{"c":1,"d":2},"e":3},"f":4})"},
      // Names match without regard to case; the source's member replaces.
      {R"({"Hwapm":true,"z":0})", R"({"hwAPM":false})", R"({"hwAPM":false,"z":0})"},
      // Roots of different types: nothing happens.
      {R"([1,2])", R"({"a":1})", R"([1,2])"},
      {R"({"a":1})", R"([3])", R"({"a":1})"},
      // Root arrays concatenate.
      {R"([1])", R"([2,{"a":3}])", R"([1,2,{"a":3}])"},
  };
  for (const Case& c : cases) {
    // The checks below share their lines across all rows, so a failure would not say which row
    // broke without this.
    SCOPED_TRACE(std::string(c.target) + " <- " + c.source);
    JsonWrapper target(c.target);
    target.merge(c.source);
    EXPECT_EQ(c.expected, target.toString());
  }
}

// Traces a merge of two owned trees. "audioEngine" is an object on both sides, so it is merged in
// place: "a" is replaced and "c" moves in. The item 2 moves to the end of "list", and "new" has no
// counterpart, so its whole node moves.
TEST(JsonWrapperTest, MergeMovesItemsOutOfTheSource) {
  JsonWrapper target(R"({"audioEngine":{"a":0,"b":2},"list":[1]})");
  JsonWrapper source(R"({"audioEngine":{"a":1,"c":3},"list":[2],"new":true})");
  target.merge(source);
  EXPECT_EQ(R"({"audioEngine":{"a":1,"b":2,"c":3},"list":[1,2],"new":true})", target.toString());
  // Containers merged in place stay behind, emptied of what moved.
  EXPECT_EQ(R"({"audioEngine":{},"list":[]})", source.toString());
}

TEST(JsonWrapperTest, EmptyWrapperTakesAnOwnedTreeOverAndCopiesABorrowedOne) {
  JsonWrapper owner(R"({"a":{"b":1}})");
  JsonWrapper empty;
  empty.merge(owner);
  // Equal pointers show that the tree was handed over, not copied. The former owner still sees it,
  // but only as a view; if both wrappers stayed owners, the tree would be deleted twice.
  EXPECT_EQ(owner.node(), empty.node());
  EXPECT_TRUE(empty.isOwned());
  EXPECT_FALSE(owner.isOwned());
  EXPECT_EQ(R"({"a":{"b":1}})", empty.toString());

  // A view is copied: the real owner still frees its own tree.
  JsonWrapper view = empty.getObject("a");
  JsonWrapper other;
  other.merge(view);
  EXPECT_NE(view.node(), other.node());
  EXPECT_EQ(R"({"b":1})", other.toString());
  EXPECT_EQ(R"({"a":{"b":1}})", empty.toString());

  // Merging an empty wrapper changes nothing.
  JsonWrapper nothing;
  other.merge(nothing);
  // Text that does not parse yields an empty wrapper, so this has the same effect as merging one:
  // none.
  other.merge("not json");
  EXPECT_EQ(R"({"b":1})", other.toString());
}

// Source and target share nodes here, so moving them would take the source apart or hang a parent
// below its own child. The expected texts show copies instead: after the first merge "y" stands
// both inside "x" and at the root.
TEST(JsonWrapperTest, MergeWithinOneTreeLeavesTheSourceAlone) {
  JsonWrapper root(R"({"x":{"y":1}})");
  JsonWrapper x = root.getObject("x");
  root.merge(x);
  EXPECT_EQ(R"({"x":{"y":1},"y":1})", root.toString());
  JsonWrapper x_again = root.getObject("x");
  // The target lies inside the source. The copied "x" has the content it had before this merge,
  // {"y":1}, so the result ends after one level and does not nest without end.
  x_again.merge(root);
  EXPECT_EQ(R"({"x":{"y":1,"x":{"y":1}},"y":1})", root.toString());
  // Merging a tree into itself is a no-op.
  root.merge(root);
  EXPECT_EQ(R"({"x":{"y":1,"x":{"y":1}},"y":1})", root.toString());
}

TEST(JsonWrapperTest, ParsingAndEmptyWrappers) {
  const char* bad_texts[] = {nullptr, "", "{", "{\"a\":}", "nonsense"};
  for (const char* text : bad_texts) {
    JsonWrapper json(text);
    EXPECT_FALSE(json.isValid());
    // An empty wrapper counts as an owner although it holds nothing, which lets it create or take
    // over a tree later. After release() a wrapper is empty too, but no longer an owner.
    EXPECT_TRUE(json.isOwned());
    EXPECT_EQ(kJsonNull, json.getType());
    EXPECT_EQ("", json.toString());
    EXPECT_EQ(0, json.getArraySize());
    EXPECT_EQ(5, json.getIntValue("a", 5));
    // Writes on an empty wrapper do nothing.
    json.setIntValue("a", 1);
    json.setStringValue("s", "t");
    json.setBooleanValue("b", true);
    // The three writes did not create a root. Only setObjectType() or getObject() with its create
    // flag does that in these tests.
    EXPECT_FALSE(json.isValid());
  }
  JsonWrapper json(R"({"a":1})");
  // reset() drops the old tree whether or not the new text parses: after "garbage" the wrapper is
  // empty and does not fall back to [1,2,3].
  json.reset("[1,2,3]");
  EXPECT_TRUE(json.isArray());
  EXPECT_EQ(3, json.getArraySize());
  json.reset("garbage");
  EXPECT_FALSE(json.isValid());
}

// Reads by name check the member's type. The caller's default comes back both for a missing member
// and for one of another type, so a default alone does not tell the two apart.
TEST(JsonWrapperTest, TypedReadsByName) {
  JsonWrapper json(
      R"({"MagicId":4000,"neg":-1,"big":4294967301,"huge":1e30,"rate":2.5,"name":"dev",)"
      R"("on":true,"off":false,"one":1,"nil":null,"obj":{},"arr":[1]})");
  EXPECT_EQ(4000, json.getIntValue("magicid", 0));  // Any case.
  EXPECT_EQ(7, json.getIntValue("name", 7));
  EXPECT_EQ(7, json.getIntValue("missing", 7));
  // Unsigned reads keep the low 32 bits of an integer: -1 becomes 4294967295, and 4294967301,
  // which is 2^32 + 5, becomes 5. 1e30 is beyond any 64-bit integer and gives the maximum instead;
  // casting such a double straight to an integer is undefined in C++.
  EXPECT_EQ(4294967295u, json.getUIntValue("neg", 0));
  EXPECT_EQ(5u, json.getUIntValue("big", 0));
  EXPECT_EQ(0xFFFFFFFFu, json.getUIntValue("huge", 0));
  EXPECT_EQ(9u, json.getUIntValue("on", 9));
  EXPECT_DOUBLE_EQ(2.5, json.getDoubleValue("rate", 0));
  EXPECT_DOUBLE_EQ(1.5, json.getDoubleValue("name", 1.5));
  EXPECT_STREQ("dev", json.getStringValue("name", "x"));
  EXPECT_STREQ("x", json.getStringValue("rate", "x"));
  EXPECT_TRUE(json.getBooleanValue("on", false));
  EXPECT_FALSE(json.getBooleanValue("off", true));
  EXPECT_FALSE(json.getBooleanValue("one", false));  // A number is not a boolean.
  // Reading "one" with both defaults shows that the default itself comes back. A conversion of 1
  // to a boolean would have given true both times.
  EXPECT_TRUE(json.getBooleanValue("one", true));

  // A missing member and a JSON null give the same type, so getType() cannot tell them apart;
  // hasNode() can, as it is true for "nil" and false for "missing".
  EXPECT_EQ(kJsonNull, json.getType("missing"));
  EXPECT_EQ(kJsonNull, json.getType("nil"));
  EXPECT_EQ(kJsonTrue, json.getType("on"));
  EXPECT_EQ(kJsonFalse, json.getType("off"));
  EXPECT_EQ(kJsonNumber, json.getType("rate"));
  EXPECT_EQ(kJsonString, json.getType("name"));
  EXPECT_EQ(kJsonObject, json.getType("obj"));
  EXPECT_EQ(kJsonArray, json.getType("arr"));

  EXPECT_TRUE(json.isNull("nil"));
  EXPECT_TRUE(json.isString("name"));
  EXPECT_TRUE(json.isNumber("one"));
  EXPECT_TRUE(json.isBoolean("off"));
  EXPECT_FALSE(json.isBoolean("one"));
  EXPECT_TRUE(json.isObject("obj"));
  EXPECT_TRUE(json.isArray("arr"));
  EXPECT_FALSE(json.isArray("obj"));
  EXPECT_TRUE(json.hasNode("NIL"));
  EXPECT_FALSE(json.hasNode("missing"));
  // A null or empty name finds nothing, so it never acts as a wildcard.
  EXPECT_EQ(nullptr, json.findNode(nullptr));
  EXPECT_EQ(nullptr, json.findNode(""));
  // With a type given, name and type must both match; "rate" exists but is a number, so asking for
  // a string finds nothing.
  EXPECT_EQ(nullptr, json.findNode("rate", kJsonString));
  EXPECT_NE(nullptr, json.findNode("rate", kJsonNumber));
}

// The outputs are preloaded with values that are not in the JSON, so any write on a failed read
// would show up.
TEST(JsonWrapperTest, TryReadsWriteOnlyWhenTheyAnswer) {
  JsonWrapper json(R"({"n":12,"s":"x","one":1,"t":true,"f":false})");
  int i = -5;
  EXPECT_FALSE(json.tryGetIntValue("s", i));
  EXPECT_FALSE(json.tryGetIntValue("missing", i));
  EXPECT_EQ(-5, i);
  EXPECT_TRUE(json.tryGetIntValue("n", i));
  EXPECT_EQ(12, i);
  uint32_t u = 3;
  // A boolean does not answer a numeric read; true is not taken as 1.
  EXPECT_FALSE(json.tryGetUIntValue("t", u));
  EXPECT_EQ(3u, u);
  EXPECT_TRUE(json.tryGetUIntValue("n", u));
  EXPECT_EQ(12u, u);

  // Any existing member answers: whether it is JSON true.
  struct Case {
    const char* name;
    bool found;
    bool value;
  };
  // This is looser than getBooleanValue(), which gives the default for a number. Here "one" and
  // "s" are found and store false, even though neither is a boolean.
  const Case cases[] = {
      {"t", true, true}, {"f", true, false}, {"one", true, false}, {"s", true, false},
      {"missing", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from true separates the outcomes: a found non-boolean has to overwrite it with
    // false, while a missing name has to leave it alone.
    bool value = true;
    EXPECT_EQ(c.found, json.tryGetBooleanValue(c.name, value));
    EXPECT_EQ(c.value, value);
  }
}

// Reads by index differ from reads by name. For numbers and strings the default serves only when
// there is no item at that index; an item of another type gives the cJSON field as it stands,
// which cJSON zeroes when it creates a node. Boolean reads still check the type.
TEST(JsonWrapperTest, ReadsOfArrayItemsTakeTheValueFields) {
  JsonWrapper json(R"([1,"s",true,2.5,null,-2,{"k":1}])");
  EXPECT_EQ(1, json.getIntValue(0, 9));
  EXPECT_EQ(0, json.getIntValue(1, 9));  // Not a number: reads 0.
  EXPECT_EQ(9, json.getIntValue(7, 9));  // Out of range: the default.
  EXPECT_EQ(9, json.getIntValue(-1, 9));
  // Item 5 is -2, which wraps to 2^32 - 2.
  EXPECT_EQ(4294967294u, json.getUIntValue(5, 0));
  EXPECT_DOUBLE_EQ(2.5, json.getDoubleValue(3, 0));
  EXPECT_STREQ("s", json.getStringValue(1, "d"));
  // The result can be null even though the default is not, so callers must check it before using
  // it as a string.
  EXPECT_EQ(nullptr, json.getStringValue(0, "d"));  // Not a string: none.
  EXPECT_STREQ("d", json.getStringValue(70, "d"));
  EXPECT_TRUE(json.getBooleanValue(2, false));
  EXPECT_TRUE(json.getBooleanValue(0, true));  // A number keeps the default.
  EXPECT_TRUE(json.isNumber(0));
  EXPECT_TRUE(json.isString(1));
  EXPECT_TRUE(json.isBoolean(2));
  EXPECT_TRUE(json.isNull(4));
  EXPECT_TRUE(json.isObject(6));
  EXPECT_FALSE(json.isArray(6));
  // An index out of range is not a JSON null, so isNull() is true only for an item that exists.
  EXPECT_FALSE(json.isNull(99));
  EXPECT_TRUE(json.isArray());
  EXPECT_EQ(7, json.getArraySize());

  JsonWrapper empty;
  // An empty wrapper acts like an array without items: each index is out of range.
  EXPECT_EQ(4, empty.getIntValue(0, 4));
  EXPECT_STREQ("d", empty.getStringValue(0, "d"));
}

TEST(JsonWrapperTest, GetObjectCreatesOnlyWhenAskedAndAllowed) {
  JsonWrapper json;
  // There is no tree yet, so this call has to create the root object as well as the member. The
  // result is a view, and json stays the owner.
  JsonWrapper engine = json.getObject("audioEngine", true);
  ASSERT_TRUE(engine.isValid());
  EXPECT_FALSE(engine.isOwned());
  EXPECT_EQ(R"({"audioEngine":{}})", json.toString());
  engine.setIntValue("magicId", 4000);
  EXPECT_EQ(R"({"audioEngine":{"magicId":4000}})", json.toString());
  // The lookup ignores case even when creating, so the existing object is returned and no second
  // member differing only in case appears.
  EXPECT_EQ(engine.node(), json.getObject("AUDIOENGINE", true).node());
  EXPECT_STREQ("audioEngine", engine.getName());

  JsonWrapper typed(R"({"n":1,"a":[]})");
  // The create flag fills a gap but never replaces a member of another type, not even an empty
  // array. Callers have to test isValid() even when they pass true.
  EXPECT_FALSE(typed.getObject("n", true).isValid());  // Not replaced.
  EXPECT_FALSE(typed.getObject("a", true).isValid());
  EXPECT_FALSE(typed.getObject("missing", false).isValid());
  // A miss returns a fresh empty wrapper, not a view, hence it counts as owned.
  EXPECT_TRUE(typed.getObject("missing", false).isOwned());
  EXPECT_EQ(R"({"n":1,"a":[]})", typed.toString());
  EXPECT_TRUE(typed.getArray("a").isValid());
  EXPECT_FALSE(typed.getArray("n").isValid());

  // A released wrapper no longer owns anything and cannot create a root.
  cJSON* node = typed.release();
  EXPECT_FALSE(typed.isValid());
  EXPECT_FALSE(typed.isOwned());
  // Creating a root needs ownership; a root made here would have nobody to free it.
  EXPECT_FALSE(typed.getObject("x", true).isValid());
  EXPECT_FALSE(typed.isValid());
  // After release() the tree belongs to the caller, so the test has to delete it.
  cJSON_Delete(node);
}

TEST(JsonWrapperTest, MemberWritesReplaceByName) {
  JsonWrapper json;
  // Named writes on an empty wrapper do nothing, so the root must be made an object first.
  json.setObjectType();
  json.setIntValue("rate", 1);
  // The name matches without regard to case and the new node brings its own spelling, so the
  // member count stays at one.
  json.setIntValue("Rate", 2);
  EXPECT_EQ(R"({"Rate":2})", json.toString());
  json.setStringValue("codec", "opus");
  json.setStringValue("codec", nullptr);  // Ignored.
  json.setStringValue(nullptr, "x");
  EXPECT_EQ(R"({"Rate":2,"codec":"opus"})", json.toString());
  json.setIntValue("codec", 5);  // The type may change.
  EXPECT_EQ(R"({"Rate":2,"codec":5})", json.toString());

  json.setBooleanValue("hwAPM", true);
  // The node address is kept to show that an equal write leaves the node in place; pointers that
  // others hold to it stay usable.
  cJSON* first = json.findNode("hwAPM");
  json.setBooleanValue("hwAPM", true);  // Already the same: left alone.
  EXPECT_EQ(first, json.findNode("hwAPM"));
  json.setBooleanValue("hwAPM", false);
  json.setBooleanValue(nullptr, false);
  EXPECT_EQ(R"({"Rate":2,"codec":5,"hwAPM":false})", json.toString());

  // A deep copy of a member may replace that very member.
  json.setObjectValue("nested", JsonWrapper(R"({"k":[1]})"));
  // The source is the very node being replaced, so it must be copied before the old member is
  // deleted. The other order would read freed memory.
  json.setObjectValue("nested", json.findNode("nested"));
  json.setObjectValue("copy", json.getObject("nested"));
  // The cast picks the overload for raw nodes. A null node is ignored, so no "none" member appears
  // in the text below.
  json.setObjectValue("none", static_cast<const cJSON*>(nullptr));
  EXPECT_EQ(R"({"Rate":2,"codec":5,"hwAPM":false,"nested":{"k":[1]},"copy":{"k":[1]}})",
            json.toString());
  // Equal text is not enough: the nodes must differ, or one node would hang in two places and be
  // freed twice.
  EXPECT_NE(json.findNode("nested"), json.findNode("copy"));

  // Named writes need an object.
  JsonWrapper array("[1]");
  array.setIntValue("x", 1);
  EXPECT_EQ("[1]", array.toString());
}

// Views returned by walking share the nodes of json, and a step beyond either end gives an invalid
// wrapper, so a loop can stop on isValid().
TEST(JsonWrapperTest, NavigationAndDetaching) {
  JsonWrapper json(R"({"a":1,"b":"two","c":[3]})");
  JsonWrapper first = json.getChild();
  EXPECT_STREQ("a", first.getName());
  // cJSON links the first child's prev to the last child: no sibling before.
  EXPECT_FALSE(first.getPrev().isValid());
  JsonWrapper second = first.getNext();
  EXPECT_STREQ("b", second.getName());
  EXPECT_STREQ("a", second.getPrev().getName());
  EXPECT_FALSE(second.getNext().getNext().isValid());
  // Lookup by index works on objects too and counts members from 0 in printed order.
  EXPECT_STREQ("c", json.findNode(2)->string);
  EXPECT_EQ(nullptr, json.findNode(3));

  // "b" is a string, so asking for a number detaches nothing and leaves the tree whole.
  EXPECT_EQ(nullptr, json.detachNode("b", kJsonNumber));
  // The detached node no longer belongs to json, so the caller deletes it.
  cJSON* detached = json.detachNode("B", kJsonString);
  ASSERT_NE(nullptr, detached);
  EXPECT_EQ(R"({"a":1,"c":[3]})", json.toString());
  cJSON_Delete(detached);

  const std::string formatted = json.toString(true);
  // Only the presence of line breaks and tabs is checked, so the exact layout stays up to cJSON.
  EXPECT_NE(std::string::npos, formatted.find('\n'));
  EXPECT_NE(std::string::npos, formatted.find('\t'));
}

TEST(JsonWrapperTest, OwnershipTransfers) {
  JsonWrapper owner(R"({"a":{"b":1}})");
  // take() returns a new heap wrapper that the caller must delete. Since owner owned its tree, the
  // tree moves and owner is left empty.
  std::unique_ptr<JsonWrapper> moved(owner.take());
  EXPECT_FALSE(owner.isValid());
  EXPECT_FALSE(owner.isOwned());
  EXPECT_TRUE(moved->isOwned());
  EXPECT_EQ(R"({"a":{"b":1}})", moved->toString());

  JsonWrapper view = moved->getObject("a");
  // A view has no right to give its nodes away, so take() makes a deep copy here and the view
  // stays valid. The write below then reaches only the copy.
  std::unique_ptr<JsonWrapper> copied(view.take());
  EXPECT_NE(view.node(), copied->node());
  EXPECT_TRUE(view.isValid());
  copied->setIntValue("b", 2);
  EXPECT_EQ(R"({"a":{"b":1}})", moved->toString());

  JsonWrapper copy(*moved);  // Copies are deep.
  // The temporary view writes into the tree of copy; moved keeps 1, which shows that the two trees
  // share no nodes.
  copy.getObject("a").setIntValue("b", 3);
  EXPECT_EQ(R"({"a":{"b":1}})", moved->toString());
  EXPECT_EQ(R"({"a":{"b":3}})", copy.toString());

  // Assigning a view of its own tree keeps what the view showed.
  copy = copy.getObject("a");
  // The assigned view pointed into the tree that copy itself owned, so the subtree had to be
  // duplicated before the old tree was deleted.
  EXPECT_EQ(R"({"b":3})", copy.toString());
  EXPECT_TRUE(copy.isOwned());

  JsonWrapper assigned("[1]");
  assigned.assign(cJSON_CreateObject());
  EXPECT_EQ("{}", assigned.toString());
  JsonWrapper wrapped(cJSON_Parse("[7]"), true);
  EXPECT_EQ(7, wrapped.getIntValue(0, 0));
}

}  // namespace
}  // namespace KovraRTC
