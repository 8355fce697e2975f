#include "engine/commons/json_wrapper.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace kovra {
namespace commons {
namespace cjson {
namespace {

std::string compact(const char* text) { return JsonWrapper(text).toString(); }

// --- reading ---

TEST(JsonWrapperTest, MemberLookupIgnoresCase) {
  JsonWrapper w("{\"Mode\": 2}");
  EXPECT_EQ(2, w.getIntValue("mode", 0));
  EXPECT_TRUE(w.hasNode("MODE"));
  EXPECT_FALSE(w.hasNode("mod"));
  EXPECT_FALSE(w.hasNode(""));
  EXPECT_FALSE(w.hasNode(nullptr));
}

TEST(JsonWrapperTest, LookupFindsTheFirstMatchingMember) {
  JsonWrapper w("{\"a\": 1, \"A\": 2}");
  EXPECT_EQ(1, w.getIntValue("A", 0));
  EXPECT_STREQ("a", JsonWrapper(w.findNode("A"), false).getName());
}

TEST(JsonWrapperTest, MistypedMemberGivesDefault) {
  JsonWrapper w("{\"mode\": \"2\"}");
  EXPECT_EQ(0, w.getIntValue("mode", 0));
  int v = 7;
  EXPECT_FALSE(w.tryGetIntValue("mode", v));
  EXPECT_EQ(7, v);
  std::string s;
  EXPECT_TRUE(w.tryGetStringValue("mode", s));
  EXPECT_EQ("2", s);
}

TEST(JsonWrapperTest, TryGetBooleanValue) {
  bool b = true;
  EXPECT_TRUE(JsonWrapper("{\"mute\": 1}").tryGetBooleanValue("mute", b));
  EXPECT_TRUE(b);  // not a boolean: left alone
  EXPECT_TRUE(JsonWrapper("{\"mute\": false}").tryGetBooleanValue("mute", b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(JsonWrapper("{\"other\": true}").tryGetBooleanValue("mute", b));
  EXPECT_FALSE(b);
}

TEST(JsonWrapperTest, MemberReadsByKind) {
  JsonWrapper w(
      "{\"i\": -7.9, \"u\": -1, \"big\": 5000000000, \"s\": \"text\", \"t\": true,"
      " \"f\": false, \"n\": null, \"o\": {}, \"arr\": [1]}");
  EXPECT_EQ(-7, w.getIntValue("i", 0));  // truncation toward zero
  EXPECT_DOUBLE_EQ(-7.9, w.getDoubleValue("i", 0));
  EXPECT_EQ(4294967295u, w.getUIntValue("u", 0));  // negative values wrap
  EXPECT_EQ(static_cast<uint32_t>(5000000000LL), w.getUIntValue("big", 0));
  EXPECT_EQ(4294967289u, w.getUIntValue("i", 0));  // -7 wrapped
  EXPECT_STREQ("text", w.getStringValue("s", "d"));
  EXPECT_STREQ("d", w.getStringValue("i", "d"));
  EXPECT_TRUE(w.getBooleanValue("t", false));
  EXPECT_FALSE(w.getBooleanValue("f", true));
  EXPECT_TRUE(w.getBooleanValue("n", true));
  EXPECT_EQ(9, w.getIntValue("s", 9));
  EXPECT_EQ(9u, w.getUIntValue("missing", 9));
  EXPECT_DOUBLE_EQ(1.5, w.getDoubleValue("t", 1.5));

  uint32_t u = 1;
  EXPECT_TRUE(w.tryGetUIntValue("u", u));
  EXPECT_EQ(4294967295u, u);
  EXPECT_FALSE(w.tryGetUIntValue("s", u));
  std::string s = "keep";
  EXPECT_FALSE(w.tryGetStringValue("i", s));
  EXPECT_EQ("keep", s);
}

TEST(JsonWrapperTest, KindTests) {
  JsonWrapper w("{\"n\": null, \"s\": \"x\", \"d\": 1.5, \"b\": true, \"o\": {}, \"a\": []}");
  struct Case {
    const char* name;
    bool is_null, is_string, is_number, is_boolean, is_object, is_array;
  } cases[] = {
      {"n", true, false, false, false, false, false},
      {"s", false, true, false, false, false, false},
      {"d", false, false, true, false, false, false},
      {"b", false, false, false, true, false, false},
      {"o", false, false, false, false, true, false},
      {"a", false, false, false, false, false, true},
      {"missing", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.is_null, w.isNull(c.name));
    EXPECT_EQ(c.is_string, w.isString(c.name));
    EXPECT_EQ(c.is_number, w.isNumber(c.name));
    EXPECT_EQ(c.is_boolean, w.isBoolean(c.name));
    EXPECT_EQ(c.is_object, w.isObject(c.name));
    EXPECT_EQ(c.is_array, w.isArray(c.name));
  }
  JsonWrapper a("[null, \"x\", 1, false, {}, []]");
  EXPECT_TRUE(a.isNull(0));
  EXPECT_TRUE(a.isString(1));
  EXPECT_TRUE(a.isNumber(2));
  EXPECT_TRUE(a.isBoolean(3));
  EXPECT_TRUE(a.isObject(4));
  EXPECT_TRUE(a.isArray(5));
  EXPECT_FALSE(a.isNull(6));
  EXPECT_FALSE(a.isNull(-1));
  EXPECT_TRUE(a.isArray());
  EXPECT_FALSE(a.isObject());

  JsonWrapper num("2.5");
  EXPECT_TRUE(num.isInt());
  EXPECT_TRUE(num.isUInt());
  EXPECT_TRUE(num.isDouble());
  EXPECT_FALSE(num.isString());
  EXPECT_FALSE(JsonWrapper("\"2\"").isInt());
  EXPECT_TRUE(JsonWrapper("\"2\"").isString());
  EXPECT_FALSE(JsonWrapper().isBoolean());
}

TEST(JsonWrapperTest, FindNodeByType) {
  JsonWrapper w("{\"f\": false, \"t\": true, \"n\": null, \"d\": 1, \"s\": \"\", \"a\": [], \"o\": {}}");
  const char* names[] = {"f", "t", "n", "d", "s", "a", "o"};
  for (int type = 0; type <= 6; ++type) {
    for (int i = 0; i <= 6; ++i) {
      SCOPED_TRACE(std::string(names[i]) + " type " + std::to_string(type));
      EXPECT_EQ(i == type, w.findNode(names[i], type) != nullptr);
    }
  }
}

TEST(JsonWrapperTest, ElementReads) {
  JsonWrapper a("[7, \"s\", true, 2.75, -2, false, null]");
  EXPECT_EQ(7, a.getIntValue(0, 9));
  EXPECT_EQ(0, a.getIntValue(1, 9));  // not a number: reads 0, not the default
  EXPECT_EQ(1, a.getIntValue(2, 9));  // a true parsed from text reads 1
  EXPECT_EQ(2, a.getIntValue(3, 9));
  EXPECT_DOUBLE_EQ(2.75, a.getDoubleValue(3, 9));
  EXPECT_DOUBLE_EQ(0, a.getDoubleValue(1, 9));
  EXPECT_EQ(4294967294u, a.getUIntValue(4, 9));
  EXPECT_EQ(9, a.getIntValue(7, 9));  // past the end
  EXPECT_EQ(9, a.getIntValue(-1, 9));
  EXPECT_STREQ("s", a.getStringValue(1, "d"));
  EXPECT_STREQ("d", a.getStringValue(0, "d"));
  EXPECT_TRUE(a.getBooleanValue(2, false));
  EXPECT_FALSE(a.getBooleanValue(5, true));
  EXPECT_TRUE(a.getBooleanValue(6, true));
  EXPECT_STREQ("d", JsonWrapper("[7]").getStringValue(0, "d"));

  JsonWrapper built;
  built.setArrayType();
  built.addBoolValueToArray(true);
  EXPECT_EQ(0, built.getIntValue(0, 9));  // only parsed trues read 1
}

TEST(JsonWrapperTest, ReadsOfTheNodeItself) {
  EXPECT_EQ(3, JsonWrapper("3.9").getIntValue(0));
  EXPECT_EQ(5, JsonWrapper("\"3\"").getIntValue(5));
  EXPECT_EQ(4294967293u, JsonWrapper("-3").getUIntValue(0u));
  EXPECT_DOUBLE_EQ(0.5, JsonWrapper("0.5").getDoubleValue(1.0));
  EXPECT_STREQ("x", JsonWrapper("\"x\"").getStringValue("d"));
  EXPECT_STREQ("d", JsonWrapper("1").getStringValue("d"));
  EXPECT_FALSE(JsonWrapper("false").getBooleanValue(true));
  EXPECT_TRUE(JsonWrapper("null").getBooleanValue(true));
  JsonWrapper none;
  EXPECT_EQ(4, none.getIntValue(4));
  EXPECT_STREQ("d", none.getStringValue("d"));
  EXPECT_EQ(4, none.getIntValue("a", 4));
  EXPECT_EQ(4, none.getIntValue(0, 4));
}

// --- navigation ---

TEST(JsonWrapperTest, Navigation) {
  JsonWrapper w("{\"a\": 1, \"b\": {\"x\": 2}, \"c\": [10, [20, 21], 30]}");
  EXPECT_EQ(3, w.getArraySize());
  JsonWrapper first = w.getChild();
  EXPECT_STREQ("a", first.getName());
  EXPECT_FALSE(first.isOwned());
  EXPECT_FALSE(first.getPrev().isValid());
  JsonWrapper second = first.getNext();
  EXPECT_STREQ("b", second.getName());
  EXPECT_STREQ("a", second.getPrev().getName());
  JsonWrapper third = second.getNext();
  EXPECT_STREQ("b", third.getPrev().getName());
  EXPECT_FALSE(third.getNext().isValid());

  EXPECT_TRUE(w.getObject("B").isValid());
  EXPECT_EQ(2, w.getObject("b").getIntValue("x", 0));
  EXPECT_FALSE(w.getObject("c").isValid());
  EXPECT_FALSE(w.getArray("b").isValid());

  JsonWrapper c = w.getArray("c");
  ASSERT_TRUE(c.isValid());
  EXPECT_EQ(3, c.getArraySize());
  EXPECT_EQ(nullptr, c.getChild().getName());
  JsonWrapper inner = c.getArray(1);
  EXPECT_FALSE(inner.isOwned());
  EXPECT_EQ(21, inner.getIntValue(1, 0));
  JsonWrapper not_array = c.getArray(0);
  EXPECT_FALSE(not_array.isValid());
  EXPECT_TRUE(not_array.isOwned());
  EXPECT_FALSE(c.getArray(5).isValid());
  EXPECT_FALSE(JsonWrapper("[1,2,3]").getArray(5).isValid());
  EXPECT_EQ(nullptr, c.findNode(3));
  EXPECT_EQ(0, JsonWrapper().getArraySize());
  EXPECT_EQ(0, JsonWrapper("5").getArraySize());
  EXPECT_FALSE(JsonWrapper("{}").getChild().isValid());
}

// --- parse and print ---

TEST(JsonWrapperTest, MalformedTextLeavesNoValue) {
  const char* cases[] = {"",      "{\"a\":", "{\"a\" 1}", "[1,2", "{'a': 1}", "tru",
                         "\"abc", "{\"a\":1,}", "nul",   "-",        "{\"a\":[}]"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    JsonWrapper w(text);
    EXPECT_FALSE(w.isValid());
    EXPECT_EQ("", w.toString());
    EXPECT_EQ("", w.toString(true));
  }
  JsonWrapper null_text(nullptr);
  EXPECT_FALSE(null_text.isValid());
  EXPECT_EQ("", null_text.toString());
}

TEST(JsonWrapperTest, ParseReplacesTheValue) {
  JsonWrapper w("{\"a\": 1}");
  w.parse("[1]");
  EXPECT_TRUE(w.isArray());
  EXPECT_TRUE(w.isOwned());
  w.parse("{");
  EXPECT_FALSE(w.isValid());
  EXPECT_TRUE(w.isOwned());
}

TEST(JsonWrapperTest, PrintsCompactAndFormatted) {
  JsonWrapper w("{ \"a\" : 1, \"b\" : [ true, null ], \"c\" : \"x\" }");
  EXPECT_EQ("{\"a\":1,\"b\":[true,null],\"c\":\"x\"}", w.toString());
  EXPECT_EQ("{\"a\":1,\"b\":[true,null],\"c\":\"x\"}", w.toString(false));
  std::string formatted = w.toString(true);
  EXPECT_NE(std::string::npos, formatted.find('\t'));
  EXPECT_NE(std::string::npos, formatted.find('\n'));
  EXPECT_EQ(w.toString(), JsonWrapper(formatted.c_str()).toString());
  EXPECT_EQ("2147483647", compact("2147483647"));
  EXPECT_EQ("-2147483648", compact("-2147483648"));
}

// --- writing ---

TEST(JsonWrapperTest, SetMemberNumber) {
  JsonWrapper w("{\"a\": 3}");
  w.setIntValue("a", 5);
  EXPECT_EQ("{\"a\":5}", w.toString());
  EXPECT_DOUBLE_EQ(5, w.getDoubleValue("a", 0));

  w.setDoubleValue("A", 2.5);  // number member keeps its key spelling
  EXPECT_EQ("{\"a\":2.5}", w.toString());
  EXPECT_EQ(2, w.getIntValue("a", 0));
  w.setUIntValue("a", 4000000000u);
  EXPECT_EQ(4000000000u, w.getUIntValue("a", 0));
  EXPECT_DOUBLE_EQ(4000000000.0, w.getDoubleValue("a", 0));
}

TEST(JsonWrapperTest, SetMemberReplacesOtherKindInPlace) {
  JsonWrapper w("{\"x\": 0, \"k\": \"s\", \"y\": 1}");
  w.setIntValue("K", 7);
  EXPECT_EQ("{\"x\":0,\"K\":7,\"y\":1}", w.toString());
  w.setStringValue("X", "v");
  EXPECT_EQ("{\"X\":\"v\",\"K\":7,\"y\":1}", w.toString());
  w.setBooleanValue("y", true);
  EXPECT_EQ("{\"X\":\"v\",\"K\":7,\"y\":true}", w.toString());
  w.setIntValue("new", -1);
  EXPECT_EQ("{\"X\":\"v\",\"K\":7,\"y\":true,\"new\":-1}", w.toString());
  EXPECT_EQ(4, w.getArraySize());
}

TEST(JsonWrapperTest, SetMemberBoolean) {
  JsonWrapper w("{\"On\": true, \"n\": 1}");
  w.setBooleanValue("on", true);  // same value: left as it is, key included
  EXPECT_EQ("{\"On\":true,\"n\":1}", w.toString());
  w.setBooleanValue("on", false);
  EXPECT_EQ("{\"on\":false,\"n\":1}", w.toString());
  w.setBooleanValue("n", false);
  EXPECT_EQ("{\"on\":false,\"n\":false}", w.toString());
  w.setBooleanValue("z", true);
  EXPECT_EQ("{\"on\":false,\"n\":false,\"z\":true}", w.toString());
}

TEST(JsonWrapperTest, SetStringNullDeletesMember) {
  JsonWrapper w("{\"k\": \"x\", \"j\": 1}");
  w.setStringValue("k", nullptr);
  EXPECT_EQ("{\"j\":1}", w.toString());
  w.setStringValue("missing", nullptr);
  EXPECT_EQ("{\"j\":1}", w.toString());
  w.setStringValue("s", "t");
  EXPECT_EQ("{\"j\":1,\"s\":\"t\"}", w.toString());
}

TEST(JsonWrapperTest, MemberSettersNeedNameAndValue) {
  JsonWrapper none;
  none.setIntValue("a", 1);
  none.setStringValue("a", "x");
  none.setBooleanValue("a", true);
  EXPECT_FALSE(none.isValid());
  JsonWrapper w("{}");
  w.setIntValue(nullptr, 1);
  w.setDoubleValue(nullptr, 1);
  w.setBooleanValue(nullptr, true);
  w.setStringValue(nullptr, "x");
  w.setObjectValue(nullptr, JsonWrapper("{}"));
  EXPECT_EQ("{}", w.toString());
  w.setIntValue("", 1);
  w.setIntValue("", 2);  // even the empty key stays unique
  EXPECT_EQ("{\"\":2}", w.toString());
}

TEST(JsonWrapperTest, WholeValueSetters) {
  JsonWrapper b;
  b.setBooleanValue(true);
  EXPECT_EQ("true", b.toString());
  EXPECT_TRUE(b.isBoolean());
  b.setBooleanValue(false);
  EXPECT_EQ("false", b.toString());

  JsonWrapper n("\"s\"");
  n.setIntValue(12);
  EXPECT_EQ("12", n.toString());
  n.setDoubleValue(-3.75);
  EXPECT_EQ(-3, n.getIntValue(0));
  EXPECT_DOUBLE_EQ(-3.75, n.getDoubleValue(0.0));
  n.setUIntValue(3000000000u);
  EXPECT_EQ(3000000000u, n.getUIntValue(0u));
  n.setStringValue("t");
  EXPECT_EQ("\"t\"", n.toString());
  n.setStringValue(nullptr);
  EXPECT_EQ("\"t\"", n.toString());
  n.setObjectType();
  EXPECT_EQ("{}", n.toString());
  n.setArrayType();
  EXPECT_EQ("[]", n.toString());
  EXPECT_TRUE(n.isOwned());
}

TEST(JsonWrapperTest, ObjectAndArrayValues) {
  JsonWrapper w("{\"o\": 1}");
  JsonWrapper obj("{\"x\": [1]}");
  w.setObjectValue("O", obj);
  w.setArrayValue("arr", JsonWrapper("[1,2]"));
  EXPECT_EQ("{\"O\":{\"x\":[1]},\"arr\":[1,2]}", w.toString());
  EXPECT_EQ("{\"x\":[1]}", obj.toString());  // a copy went in
  w.setObjectValue("arr", w.findNode("O"));
  EXPECT_EQ("{\"O\":{\"x\":[1]},\"arr\":{\"x\":[1]}}", w.toString());
  // A member replaced by a copy of itself.
  w.setObjectValue("O", w.getObject("o"));
  EXPECT_EQ("{\"O\":{\"x\":[1]},\"arr\":{\"x\":[1]}}", w.toString());
  w.setObjectValue("z", JsonWrapper());
  w.setObjectValue("z", static_cast<const cJSON*>(nullptr));
  EXPECT_FALSE(w.hasNode("z"));
}

TEST(JsonWrapperTest, EraseNode) {
  JsonWrapper w("{\"a\": 1, \"B\": 2, \"b\": 3}");
  EXPECT_TRUE(w.eraseNode("b"));
  EXPECT_EQ("{\"a\":1,\"b\":3}", w.toString());
  EXPECT_FALSE(w.eraseNode("zz"));
  EXPECT_FALSE(w.eraseNode(nullptr));
  EXPECT_FALSE(JsonWrapper().eraseNode("a"));
}

TEST(JsonWrapperTest, ArrayAdditions) {
  JsonWrapper a;
  EXPECT_FALSE(a.addIntValueToArray(1));
  EXPECT_FALSE(a.addStringValueToArray("x"));
  EXPECT_FALSE(a.addBoolValueToArray(true));
  cJSON* loose = cJSON_CreateNull();
  EXPECT_FALSE(a.addItemToArray(loose));
  EXPECT_FALSE(a.addItemToObject("n", loose));
  cJSON_Delete(loose);  // refused: still ours

  a.setArrayType();
  EXPECT_TRUE(a.addIntValueToArray(1));
  EXPECT_TRUE(a.addStringValueToArray("x"));
  EXPECT_FALSE(a.addStringValueToArray(nullptr));
  EXPECT_TRUE(a.addBoolValueToArray(false));
  EXPECT_TRUE(a.addItemToArray(cJSON_CreateNull()));
  EXPECT_FALSE(a.addItemToArray(nullptr));
  EXPECT_EQ("[1,\"x\",false,null]", a.toString());

  JsonWrapper o("{\"k\": 1}");
  EXPECT_TRUE(o.addItemToObject("K", cJSON_CreateString("v")));  // no check
  EXPECT_EQ("{\"k\":1,\"K\":\"v\"}", o.toString());
  EXPECT_EQ(1, o.getIntValue("K", 0));
}

// --- ownership ---

TEST(JsonWrapperTest, DefaultAndWrappingConstruction) {
  JsonWrapper d;
  EXPECT_FALSE(d.isValid());
  EXPECT_TRUE(d.isOwned());
  cJSON* node = cJSON_CreateObject();
  {
    JsonWrapper view(node, false);
    EXPECT_EQ(node, view.node());
    EXPECT_FALSE(view.isOwned());
  }
  JsonWrapper owner(node, true);  // frees node at scope end
  EXPECT_TRUE(owner.isOwned());
}

TEST(JsonWrapperTest, CopyIsDeepAndOwning) {
  JsonWrapper src("{\"a\": {\"b\": 1}}");
  JsonWrapper view = src.getObject("a");
  JsonWrapper copy(view);
  EXPECT_TRUE(copy.isOwned());
  EXPECT_NE(view.node(), copy.node());
  copy.setIntValue("b", 2);
  EXPECT_EQ(1, view.getIntValue("b", 0));

  JsonWrapper target("[1]");
  target = src;
  EXPECT_EQ(src.toString(), target.toString());
  EXPECT_NE(src.node(), target.node());
  target = target;  // self-assignment changes nothing
  EXPECT_EQ(src.toString(), target.toString());

  // Assigning a view of the target's own tree to the target.
  JsonWrapper doc("{\"a\": {\"b\": 1}}");
  JsonWrapper inner = doc.getObject("a");
  doc = inner;
  EXPECT_EQ("{\"b\":1}", doc.toString());

  JsonWrapper empty;
  target = empty;
  EXPECT_FALSE(target.isValid());
  EXPECT_TRUE(target.isOwned());
}

TEST(JsonWrapperTest, MoveTakesNodeAndFlag) {
  JsonWrapper src("{\"a\": 1}");
  cJSON* node = src.node();
  JsonWrapper moved(std::move(src));
  EXPECT_EQ(node, moved.node());
  EXPECT_TRUE(moved.isOwned());
  EXPECT_FALSE(src.isValid());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(src.isOwned());

  JsonWrapper view_target;
  view_target = moved.getChild();  // a view stays a view
  EXPECT_FALSE(view_target.isOwned());
  EXPECT_STREQ("a", view_target.getName());

  JsonWrapper& alias = moved;
  moved = std::move(alias);
  EXPECT_EQ(node, moved.node());

  // Moving a view of our own tree into ourselves keeps what it showed.
  JsonWrapper doc("{\"a\": {\"b\": 1}}");
  doc = doc.getObject("a");
  EXPECT_EQ("{\"b\":1}", doc.toString());
  EXPECT_TRUE(doc.isOwned());
}

TEST(JsonWrapperTest, TakeAndRelease) {
  JsonWrapper owner("{\"a\": [1]}");
  cJSON* node = owner.node();
  std::unique_ptr<JsonWrapper> taken(owner.take());
  EXPECT_EQ(node, taken->node());
  EXPECT_TRUE(taken->isOwned());
  EXPECT_FALSE(owner.isValid());
  EXPECT_FALSE(owner.isOwned());

  JsonWrapper view = taken->getArray("a");
  std::unique_ptr<JsonWrapper> copy(view.take());
  EXPECT_TRUE(copy->isOwned());
  EXPECT_NE(view.node(), copy->node());
  EXPECT_EQ("[1]", copy->toString());
  EXPECT_TRUE(view.isValid());  // unchanged

  EXPECT_EQ(nullptr, view.release());
  EXPECT_TRUE(view.isValid());
  cJSON* released = taken->release();
  EXPECT_EQ(node, released);
  EXPECT_FALSE(taken->isValid());
  EXPECT_FALSE(taken->isOwned());
  cJSON_Delete(released);

  cJSON* dup = copy->duplicate();
  ASSERT_NE(nullptr, dup);
  EXPECT_NE(copy->node(), dup);
  cJSON_Delete(dup);
  EXPECT_EQ(nullptr, JsonWrapper().duplicate());
}

TEST(JsonWrapperTest, AssignTakesOwnership) {
  JsonWrapper view(nullptr, false);
  view.assign(cJSON_CreateTrue());
  EXPECT_TRUE(view.isOwned());
  EXPECT_EQ("true", view.toString());
  view.assign(cJSON_CreateNumber(3));
  EXPECT_EQ("3", view.toString());
  // A node from the wrapper's own tree: kept as a copy, nothing dangles.
  JsonWrapper doc("{\"a\": [1, 2]}");
  doc.assign(doc.findNode("a"));
  EXPECT_EQ("[1,2]", doc.toString());
  doc.assign(doc.node());
  EXPECT_EQ("[1,2]", doc.toString());
}

TEST(JsonWrapperTest, ViewBecomesOwningOnReplace) {
  JsonWrapper doc("{\"o\": {\"k\": 1}}");
  JsonWrapper view = doc.getObject("o");
  view.setIntValue(3);
  EXPECT_TRUE(view.isOwned());
  EXPECT_EQ("3", view.toString());
  EXPECT_EQ("{\"o\":{\"k\":1}}", doc.toString());

  // Member setters on a view write into the viewed tree.
  JsonWrapper view2 = doc.getObject("o");
  view2.setIntValue("m", 2);
  EXPECT_EQ("{\"o\":{\"k\":1,\"m\":2}}", doc.toString());
  view2.setObjectType();
  EXPECT_EQ("{\"o\":{\"k\":1,\"m\":2}}", doc.toString());
  EXPECT_EQ("{}", view2.toString());
}

// --- merging ---

struct MergeCase {
  const char* dst;
  const char* src;
  const char* merged;          // merge(src) into dst
  const char* reverse_merged;  // reverse_merge(src) of dst
};

class JsonMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(JsonMergeTest, TextForms) {
  const MergeCase& c = GetParam();
  JsonWrapper a(c.dst);
  a.merge(c.src);
  EXPECT_EQ(c.merged, a.toString());
  JsonWrapper b(c.dst);
  b.reverse_merge(c.src);
  EXPECT_EQ(c.reverse_merged, b.toString());
}

TEST_P(JsonMergeTest, WrapperFormsMatchTextForms) {
  const MergeCase& c = GetParam();
  JsonWrapper a(c.dst);
  JsonWrapper other(c.src);
  a.merge(other);
  EXPECT_EQ(c.merged, a.toString());
  JsonWrapper b(c.dst);
  JsonWrapper other2(c.src);
  b.reverse_merge(other2);
  EXPECT_EQ(c.reverse_merged, b.toString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonMergeTest,
    ::testing::Values(
        MergeCase{"{\"a\": {\"x\": 1}, \"b\": [1]}", "{\"A\": {\"y\": 2}, \"b\": [2], \"c\": 3}",
                  "{\"a\":{\"x\":1,\"y\":2},\"b\":[1,2],\"c\":3}",
                  "{\"A\":{\"y\":2,\"x\":1},\"b\":[2,1],\"c\":3}"},
        MergeCase{"{\"a\": {}}", "{\"a\": {\"y\": 2}}", "{\"a\":{\"y\":2}}", "{\"a\":{}}"},
        MergeCase{"{\"a\": 1}", "[\"x\"]", "{\"a\":1}", "[\"x\"]"},
        MergeCase{"{\"a\": 1}", "{\"a\": 2, \"b\": 3}", "{\"a\":2,\"b\":3}", "{\"a\":1,\"b\":3}"},
        MergeCase{"[1, 2]", "[3]", "[1,2,3]", "[3,1,2]"},
        MergeCase{"{\"a\": {\"b\": {\"c\": 1, \"d\": 1}}}", "{\"a\": {\"B\": {\"d\": 2}}}",
                  "{\"a\":{\"b\":{\"c\":1,\"d\":2}}}", "{\"a\":{\"B\":{\"d\":1,\"c\":1}}}"},
        MergeCase{"{\"a\": [1], \"k\": \"s\"}", "{\"a\": {\"x\": 1}, \"K\": 5}",
                  "{\"a\":{\"x\":1},\"K\":5}", "{\"a\":[1],\"k\":\"s\"}"},
        MergeCase{"{\"a\": 1}", "{", "{\"a\":1}", "{\"a\":1}"},
        MergeCase{"", "{\"a\": 1}", "{\"a\":1}", "{\"a\":1}"}));

TEST(JsonWrapperMergeTest, EmptyWrapperTakesOverTheTree) {
  JsonWrapper target;
  JsonWrapper other("{\"a\": 1}");
  cJSON* node = other.node();
  target.merge(other);
  EXPECT_EQ(node, target.node());
  EXPECT_TRUE(target.isOwned());
  EXPECT_EQ(node, other.node());  // still a view of it
  EXPECT_FALSE(other.isOwned());
}

TEST(JsonWrapperMergeTest, EmptyWrapperCopiesFromAView) {
  JsonWrapper doc("{\"o\": {\"a\": 1}}");
  JsonWrapper view = doc.getObject("o");
  JsonWrapper target;
  target.merge(view);
  EXPECT_TRUE(target.isOwned());
  EXPECT_NE(view.node(), target.node());
  EXPECT_EQ("{\"a\":1}", target.toString());
  EXPECT_EQ("{\"o\":{\"a\":1}}", doc.toString());
  EXPECT_FALSE(view.isOwned());
}

TEST(JsonWrapperMergeTest, MergeFromAViewLeavesItsTreeAlone) {
  JsonWrapper doc("{\"o\": {\"a\": 1, \"l\": [1]}}");
  JsonWrapper target("{\"b\": 2, \"l\": [0]}");
  JsonWrapper view = doc.getObject("o");
  target.merge(view);
  EXPECT_EQ("{\"b\":2,\"l\":[0,1],\"a\":1}", target.toString());
  EXPECT_EQ("{\"o\":{\"a\":1,\"l\":[1]}}", doc.toString());
}

TEST(JsonWrapperMergeTest, MergeIntoAViewOfTheSourceTree) {
  JsonWrapper doc("{\"a\": {\"x\": 1}, \"b\": 2}");
  JsonWrapper view = doc.getObject("a");
  view.merge(doc);  // the view lies inside the source: merge a copy
  EXPECT_EQ("{\"a\":{\"x\":1,\"a\":{\"x\":1},\"b\":2},\"b\":2}", doc.toString());
}

TEST(JsonWrapperMergeTest, SelfMergeChangesNothing) {
  JsonWrapper w("{\"a\": [1], \"b\": {\"c\": 1}}");
  w.merge(w);
  EXPECT_EQ("{\"a\":[1],\"b\":{\"c\":1}}", w.toString());
  w.reverse_merge(w);
  EXPECT_EQ("{\"a\":[1],\"b\":{\"c\":1}}", w.toString());
}

TEST(JsonWrapperMergeTest, SourceKeepsOnlyRecursivelyMergedChildren) {
  JsonWrapper dst("{\"o\": {\"x\": 1}}");
  JsonWrapper src("{\"o\": {\"y\": 2}, \"n\": 3}");
  dst.merge(src);
  EXPECT_EQ("{\"o\":{\"x\":1,\"y\":2},\"n\":3}", dst.toString());
  EXPECT_EQ("{\"o\":{}}", src.toString());
}

TEST(JsonWrapperMergeTest, ReverseMergeTakesTheOthersTree) {
  JsonWrapper mine("{\"a\": 1}");
  JsonWrapper defaults("{\"a\": 2, \"b\": 3}");
  cJSON* node = defaults.node();
  mine.reverse_merge(defaults);
  EXPECT_EQ("{\"a\":1,\"b\":3}", mine.toString());
  EXPECT_EQ(node, mine.node());
  EXPECT_TRUE(mine.isOwned());
  EXPECT_FALSE(defaults.isOwned());

  JsonWrapper nothing;
  JsonWrapper keep("{\"k\": 1}");
  keep.reverse_merge(nothing);
  EXPECT_EQ("{\"k\":1}", keep.toString());
}

TEST(JsonWrapperMergeTest, ReverseMergeWithViewsCopies) {
  JsonWrapper doc("{\"defaults\": {\"a\": 2, \"b\": 3}, \"mine\": {\"a\": 1}}");
  JsonWrapper mine = doc.getObject("mine");
  JsonWrapper defaults = doc.getObject("defaults");
  mine.reverse_merge(defaults);
  EXPECT_EQ("{\"a\":1,\"b\":3}", mine.toString());
  EXPECT_TRUE(mine.isOwned());
  EXPECT_EQ("{\"defaults\":{\"a\":2,\"b\":3},\"mine\":{\"a\":1}}", doc.toString());
}

TEST(JsonWrapperMergeTest, ReplacingFirstAndLastMembersKeepsLinksSound) {
  JsonWrapper dst("{\"a\": 1, \"m\": 2, \"z\": 3}");
  dst.merge("{\"Z\": 30, \"A\": 10, \"M\": 20}");
  EXPECT_EQ("{\"A\":10,\"M\":20,\"Z\":30}", dst.toString());
  dst.setIntValue("n", 4);  // append after a replaced last member
  EXPECT_EQ("{\"A\":10,\"M\":20,\"Z\":30,\"n\":4}", dst.toString());
  EXPECT_STREQ("Z", dst.getChild().getNext().getNext().getName());
  EXPECT_STREQ("Z", JsonWrapper(dst.findNode("n"), false).getPrev().getName());
}

// --- files ---

class JsonWrapperFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kovra_json_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void spit(const std::string& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
  }
  std::string dir_;
};

TEST_F(JsonWrapperFileTest, RoundTrip) {
  JsonWrapper w("{\"name\": \"kov\", \"list\": [1, 2.5, true], \"o\": {\"k\": null}}");
  std::string p = path("config.json");
  spit(p, "old content that is much longer than the new document, all of it replaced...........");
  ASSERT_TRUE(w.toFile(p.c_str()));
  std::string written = slurp(p);
  EXPECT_EQ(w.toString(true), written);
  EXPECT_NE('\n', written.back());
  JsonWrapper r;
  ASSERT_TRUE(r.fromFile(p.c_str()));
  EXPECT_EQ(w.toString(), r.toString());
}

TEST_F(JsonWrapperFileTest, Failures) {
  JsonWrapper w("{\"a\": 1}");
  EXPECT_FALSE(JsonWrapper().toFile(path("x").c_str()));
  EXPECT_FALSE(w.toFile(""));
  EXPECT_FALSE(w.toFile(nullptr));
  EXPECT_FALSE(w.toFile(path("no/such/dir/x").c_str()));

  JsonWrapper r("{\"keep\": 1}");
  EXPECT_FALSE(r.fromFile(path("missing").c_str()));
  EXPECT_FALSE(r.fromFile(nullptr));
  spit(path("empty"), "");
  EXPECT_FALSE(r.fromFile(path("empty").c_str()));
  EXPECT_EQ("{\"keep\":1}", r.toString());  // nothing read: unchanged
  spit(path("bad"), "{\"a\": ");
  EXPECT_FALSE(r.fromFile(path("bad").c_str()));
  EXPECT_FALSE(r.isValid());
}

TEST_F(JsonWrapperFileTest, ReadsAtMostTheLimit) {
  // A document that fits exactly parses; one byte more is cut and fails.
  std::string body = "{\"k\": \"";
  std::string tail = "\"}";
  std::string fits = body + std::string(kJsonFileReadLimit - body.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(static_cast<size_t>(kJsonFileReadLimit), fits.size());
  spit(path("fits"), fits);
  JsonWrapper w;
  EXPECT_TRUE(w.fromFile(path("fits").c_str()));
  EXPECT_EQ(kJsonFileReadLimit - body.size() - tail.size(), std::string(w.getStringValue("k", "")).size());

  std::string too_long = body + std::string(kJsonFileReadLimit - body.size() - tail.size() + 1, 'x') + tail;
  spit(path("long"), too_long);
  EXPECT_FALSE(w.fromFile(path("long").c_str()));
  EXPECT_FALSE(w.isValid());
}

}  // namespace
}  // namespace cjson
}  // namespace commons
}  // namespace kovra
