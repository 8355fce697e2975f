// Typed parameter access: the JSON text each setter hands to the engine, the
// query each getter sends and how it reads the answer, the codes for bad
// input, and the holders that obtain the interface from the engine.
#include "engine/rtc/core/rtc_engine_parameter_impl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/commons/json_wrapper.h"
#include "engine/commons/rtc_string.h"
#include "engine/rtc/api/i_rtc_engine_parameter.h"
#include "tests/fakes/recording_rtc_engine.h"

namespace kovra {
namespace rtc {
namespace {

using commons::cjson::JsonWrapper;
using fakes::RecordingRtcEngine;
using StringOut = util::AutoPtr<util::IString>;

// Runs python's json module over one JSON text per line and returns each
// line written back in its compact form ("bad" when it does not parse).
std::vector<std::string> pythonCompactForms(const std::vector<std::string>& texts) {
  const std::string path = testing::TempDir() + "rtc_engine_parameter_texts_" + std::to_string(getpid()) + ".jsonl";
  {
    std::ofstream out(path, std::ios::binary);
    for (const auto& t : texts) out << t << "\n";
  }
  const std::string command = std::string(KOVRA_PYTHON) +
                              " -c 'import json,sys\n"
                              "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
                              "  try: print(json.dumps(json.loads(line), separators=(\",\",\":\")))\n"
                              "  except Exception: print(\"bad\")' " +
                              path;
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string current;
  int c;
  while ((c = std::fgetc(pipe)) != EOF) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(c);
    }
  }
  pclose(pipe);
  std::remove(path.c_str());
  return lines;
}

struct SetterCase {
  const char* name;
  std::function<int(IRtcEngineParameter&)> call;
  int expectedResult;
  // Posted text; null when nothing may be posted.
  const char* expectedText;
  // Kind of the member "rtc.a" in the posted text.
  int expectedKind;
};

TEST(RtcEngineParameterImplTest, SettersPostOneKeyObjects) {
  using namespace commons::cjson;
  const std::vector<SetterCase> cases = {
      {"bool true", [](IRtcEngineParameter& p) { return p.setBool("rtc.a", true); }, 0,
       R"({"rtc.a":true})", json_type_true},
      {"bool false", [](IRtcEngineParameter& p) { return p.setBool("rtc.a", false); }, 0,
       R"({"rtc.a":false})", json_type_false},
      {"int", [](IRtcEngineParameter& p) { return p.setInt("rtc.a", -42); }, 0,
       R"({"rtc.a":-42})", json_type_number},
      {"int min", [](IRtcEngineParameter& p) { return p.setInt("rtc.a", INT_MIN); }, 0,
       R"({"rtc.a":-2147483648})", json_type_number},
      {"uint max", [](IRtcEngineParameter& p) { return p.setUInt("rtc.a", 4294967295u); }, 0,
       R"({"rtc.a":4294967295})", json_type_number},
      {"number", [](IRtcEngineParameter& p) { return p.setNumber("rtc.a", 0.25); }, 0,
       R"({"rtc.a":0.25})", json_type_number},
      {"string escaped",
       [](IRtcEngineParameter& p) { return p.setString("rtc.a", "say \"hi\" C:\\x"); }, 0,
       R"({"rtc.a":"say \"hi\" C:\\x"})", json_type_string},
      {"string empty", [](IRtcEngineParameter& p) { return p.setString("rtc.a", ""); }, 0,
       R"({"rtc.a":""})", json_type_string},
      {"object array", [](IRtcEngineParameter& p) { return p.setObject("rtc.a", "[1,2]"); }, 0,
       R"({"rtc.a":[1,2]})", json_type_array},
      {"object rewritten",
       [](IRtcEngineParameter& p) { return p.setObject("rtc.a", " { \"b\" : {\"c\": true} } "); },
       0, R"({"rtc.a":{"b":{"c":true}}})", json_type_object},
      {"object number", [](IRtcEngineParameter& p) { return p.setObject("rtc.a", "7"); }, 0,
       R"({"rtc.a":7})", json_type_number},
      {"object unclosed brace",
       [](IRtcEngineParameter& p) { return p.setObject("rtc.a", "{\"b\":1"); }, -2, nullptr, 0},
      {"object empty value", [](IRtcEngineParameter& p) { return p.setObject("rtc.a", ""); },
       -2, nullptr, 0},
      {"object null value", [](IRtcEngineParameter& p) { return p.setObject("rtc.a", nullptr); },
       -2, nullptr, 0},
      {"object null key", [](IRtcEngineParameter& p) { return p.setObject(nullptr, "1"); }, -2,
       nullptr, 0},
      {"bool null key", [](IRtcEngineParameter& p) { return p.setBool(nullptr, true); }, -2,
       nullptr, 0},
      {"bool empty key", [](IRtcEngineParameter& p) { return p.setBool("", true); }, -2, nullptr,
       0},
      {"int empty key", [](IRtcEngineParameter& p) { return p.setInt("", 1); }, -2, nullptr, 0},
      {"uint null key", [](IRtcEngineParameter& p) { return p.setUInt(nullptr, 1); }, -2,
       nullptr, 0},
      {"number empty key", [](IRtcEngineParameter& p) { return p.setNumber("", 1.5); }, -2,
       nullptr, 0},
      {"string null value", [](IRtcEngineParameter& p) { return p.setString("rtc.a", nullptr); },
       -2, nullptr, 0},
      {"string empty key", [](IRtcEngineParameter& p) { return p.setString("", "x"); }, -2,
       nullptr, 0},
      {"parameters null", [](IRtcEngineParameter& p) { return p.setParameters(nullptr); }, -2,
       nullptr, 0},
      {"parameters empty", [](IRtcEngineParameter& p) { return p.setParameters(""); }, -2,
       nullptr, 0},
  };

  std::vector<std::string> postedTexts;
  std::vector<std::string> expectedTexts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRtcEngine engine;
    RtcEngineParameterImpl impl(engine);
    IRtcEngineParameter& param = impl;
    EXPECT_EQ(c.call(param), c.expectedResult);
    std::vector<std::string> posted = engine.posted();
    if (c.expectedText == nullptr) {
      EXPECT_TRUE(posted.empty());
      continue;
    }
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], c.expectedText);
    // Our own parser sees one member "rtc.a" of the expected kind.
    JsonWrapper doc(posted[0].c_str());
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(doc.getArraySize(), 1);
    EXPECT_NE(doc.findNode("rtc.a", c.expectedKind), nullptr);
    postedTexts.push_back(posted[0]);
    expectedTexts.push_back(c.expectedText);
  }
  // An independent parser agrees, down to the compact form of every text.
  EXPECT_EQ(pythonCompactForms(postedTexts), expectedTexts);
}

TEST(RtcEngineParameterImplTest, SettersPassEngineResultsAndTextsThrough) {
  for (int engineResult : {0, -1, -7}) {
    SCOPED_TRACE(engineResult);
    RecordingRtcEngine engine;
    engine.setPostResult(engineResult);
    RtcEngineParameterImpl impl(engine);
    EXPECT_EQ(impl.setBool("rtc.a", true), engineResult);
    EXPECT_EQ(impl.setString("rtc.a", "x"), engineResult);
    // Raw texts go on unchanged; the engine thread judges them.
    EXPECT_EQ(impl.setParameters("{not json"), engineResult);
    EXPECT_EQ(impl.setProfile("{\"p\":1}", true), engineResult);
    EXPECT_EQ(engine.posted(),
              (std::vector<std::string>{R"({"rtc.a":true})", R"({"rtc.a":"x"})", "{not json"}));
  }
}

TEST(RtcEngineParameterImplTest, SetArrayAndDocumentForms) {
  RecordingRtcEngine engine;
  RtcEngineParameterImpl impl(engine);
  JsonWrapper array("[1,\"a\",{\"b\":null}]");
  JsonWrapper object("{\"b\":1}");
  EXPECT_EQ(impl.setArray(nullptr, array), -2);
  EXPECT_EQ(impl.setArray("rtc.list", object), -2);
  EXPECT_EQ(impl.setArray("rtc.list", JsonWrapper()), -2);
  EXPECT_EQ(impl.setArray("rtc.list", array), 0);
  // The array is copied: changing ours later changes nothing posted.
  array.addIntValueToArray(9);
  JsonWrapper doc("{ \"rtc.x\" : 1, \"che.y\" : [true] }");
  EXPECT_EQ(impl.setParameters(doc), 0);
  EXPECT_EQ(engine.posted(), (std::vector<std::string>{R"({"rtc.list":[1,"a",{"b":null}]})",
                                                       R"({"rtc.x":1,"che.y":[true]})"}));
}

TEST(RtcEngineParameterImplTest, SetProfileChecksTextAndPassesMergeFlag) {
  RecordingRtcEngine engine;
  RtcEngineParameterImpl impl(engine);
  EXPECT_EQ(impl.setProfile(nullptr, true), -2);
  EXPECT_EQ(impl.setProfile("", false), -2);
  EXPECT_EQ(impl.setProfile("{}", false), 0);
  EXPECT_EQ(impl.setProfile("{\"a\":1}", true), 0);
  EXPECT_EQ(engine.profiles(), (std::vector<std::pair<std::string, bool>>{
                                   {"{}", false}, {"{\"a\":1}", true}}));
  EXPECT_TRUE(engine.posted().empty());
}

struct GetterCase {
  const char* name;
  int engineResult;
  const char* answer;
  // Calls one typed getter for "rtc.a" and writes its out value as text.
  std::function<int(IRtcEngineParameter&, std::string&)> call;
  int expectedResult;
  std::string expectedOut;
};

// Each reader starts from a sentinel so that "left unchanged" is visible.
int readBool(IRtcEngineParameter& p, std::string& out) {
  bool v = true;
  int r = p.getBool("rtc.a", v);
  out = v ? "true" : "false";
  return r;
}
int readInt(IRtcEngineParameter& p, std::string& out) {
  int v = 12345;
  int r = p.getInt("rtc.a", v);
  out = std::to_string(v);
  return r;
}
int readUInt(IRtcEngineParameter& p, std::string& out) {
  unsigned int v = 12345;
  int r = p.getUInt("rtc.a", v);
  out = std::to_string(v);
  return r;
}
int readNumber(IRtcEngineParameter& p, std::string& out) {
  double v = 123.5;
  int r = p.getNumber("rtc.a", v);
  std::ostringstream os;
  os << v;
  out = os.str();
  return r;
}
template <int (IRtcEngineParameter::*Getter)(const char*, StringOut&)>
int readText(IRtcEngineParameter& p, std::string& out) {
  StringOut v(new util::RtcString("sentinel"));
  int r = (p.*Getter)("rtc.a", v);
  out = v ? std::string(v->data(), v->length()) : "<none>";
  return r;
}
constexpr auto readString = readText<&IRtcEngineParameter::getString>;
constexpr auto readObject = readText<&IRtcEngineParameter::getObject>;
constexpr auto readArray = readText<&IRtcEngineParameter::getArray>;

TEST(RtcEngineParameterImplTest, GettersReadTheKeysMemberOfTheAnswer) {
  const std::vector<GetterCase> cases = {
      {"bool", 0, R"({"rtc.a":false})", readBool, 0, "false"},
      {"bool from number", 0, R"({"rtc.a":1})", readBool, -2, "true"},
      {"int", 0, R"({"rtc.a":-5})", readInt, 0, "-5"},
      {"int from string", 0, R"({"rtc.a":"5"})", readInt, -2, "12345"},
      {"uint", 0, R"({"rtc.a":4294967295})", readUInt, 0, "4294967295"},
      {"uint from bool", 0, R"({"rtc.a":true})", readUInt, -2, "12345"},
      {"number", 0, R"({"rtc.a":0.25})", readNumber, 0, "0.25"},
      {"number from null", 0, R"({"rtc.a":null})", readNumber, -2, "123.5"},
      {"string", 0, R"({"rtc.a":"x\"y"})", readString, 0, "x\"y"},
      {"string empty", 0, R"({"rtc.a":""})", readString, 0, ""},
      {"string from number", 0, R"({"rtc.a":5})", readString, -2, "sentinel"},
      {"string absent", 0, R"({"rtc.b":"x"})", readString, -1, "sentinel"},
      {"object", 0, R"({"rtc.a":{ "b" : [1, 2] }})", readObject, 0, R"({"b":[1,2]})"},
      {"object from array", 0, R"({"rtc.a":[1]})", readObject, -2, "sentinel"},
      {"array", 0, R"({"rtc.a":[1,"x",{"c":null}]})", readArray, 0, R"([1,"x",{"c":null}])"},
      {"array from object", 0, R"({"rtc.a":{}})", readArray, -2, "sentinel"},
      {"engine timed out", -10, "", readInt, -10, "12345"},
      {"engine not started", -7, "", readString, -7, "sentinel"},
      {"engine refused", -1, "", readBool, -1, "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRtcEngine engine;
    engine.setAnswer(c.engineResult, c.answer);
    RtcEngineParameterImpl impl(engine);
    std::string out;
    EXPECT_EQ(c.call(impl, out), c.expectedResult);
    EXPECT_EQ(out, c.expectedOut);
    EXPECT_EQ(engine.queries(), std::vector<std::string>{R"(["rtc.a"])"});
    EXPECT_TRUE(engine.posted().empty());
  }
}

TEST(RtcEngineParameterImplTest, GetterWithArgumentAsksKeyColonArgumentAndReadsKey) {
  RecordingRtcEngine engine;
  RtcEngineParameterImpl impl(engine);
  engine.setAnswer(0, R"({"che.audio.level":3})");
  int v = 0;
  EXPECT_EQ(impl.getInt("che.audio.level", "speaker", v), 0);
  EXPECT_EQ(v, 3);
  // An empty argument is no argument.
  EXPECT_EQ(impl.getInt("che.audio.level", "", v), 0);

  // A member named with the argument is not the key's member.
  engine.setAnswer(0, R"({"che.audio.level:speaker":4})");
  EXPECT_EQ(impl.getInt("che.audio.level", "speaker", v), -1);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(engine.queries(),
            (std::vector<std::string>{R"(["che.audio.level:speaker"])", R"(["che.audio.level"])",
                                      R"(["che.audio.level:speaker"])"}));

  JsonWrapper out;
  engine.setAnswer(0, R"({"rtc.o":{"k":[1]}})");
  EXPECT_EQ(impl.getParameter("rtc.o", nullptr, out), 0);
  EXPECT_EQ(out.toString(), R"({"k":[1]})");
  EXPECT_TRUE(out.isOwned());
}

TEST(RtcEngineParameterImplTest, GetterWithoutKeyAsksNothing) {
  RecordingRtcEngine engine;
  RtcEngineParameterImpl impl(engine);
  int v = 1;
  StringOut s;
  EXPECT_EQ(impl.getInt(nullptr, v), -2);
  EXPECT_EQ(impl.getString("", s), -2);
  EXPECT_TRUE(engine.queries().empty());
}

TEST(RtcEngineParameterImplTest, ConvertPathTurnsBackslashesIntoSlashes) {
  RecordingRtcEngine engine;
  RtcEngineParameterImpl impl(engine);
  StringOut out;
  EXPECT_EQ(impl.convertPath("C:\\Users\\me\\logs\\a.log", out), 0);
  ASSERT_TRUE(out);
  EXPECT_STREQ(out->c_str(), "C:/Users/me/logs/a.log");
  EXPECT_EQ(impl.convertPath("/already/fine", out), 0);
  EXPECT_STREQ(out->c_str(), "/already/fine");
  EXPECT_EQ(impl.convertPath("", out), -2);
  EXPECT_EQ(impl.convertPath(nullptr, out), -2);
  EXPECT_STREQ(out->c_str(), "/already/fine");
}

TEST(AParameterTest, HoldsTheEnginesInterfaceOrNothing) {
  RecordingRtcEngine engine;
  {
    AParameter param(engine);
    ASSERT_TRUE(param);
    EXPECT_EQ(param->setInt("rtc.a", 3), 0);
  }
  EXPECT_EQ(engine.posted(), std::vector<std::string>{R"({"rtc.a":3})"});

  engine.setQueryResult(-7);
  AParameter refused(engine);
  EXPECT_FALSE(refused);
}

TEST(RtcEngineParametersTest, FormatsTextsAndCutsThemAt510Characters) {
  RecordingRtcEngine engine;
  RtcEngineParameters params(engine);
  ASSERT_TRUE(params);
  EXPECT_EQ(params.setParameters("{\"rtc.video.capture\":%s,\"rtc.n\":%d}", "false", 7), 0);
  EXPECT_EQ(params.setObject("rtc.client_role", "[%d,\"%s\"]", 2, "key"), 0);
  EXPECT_EQ(params.setObject("rtc.bad", "[%d", 1), -2);

  const std::string longText(600, 'x');
  EXPECT_EQ(params.setParameters("%s", longText.c_str()), 0);

  std::vector<std::string> posted = engine.posted();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0], R"({"rtc.video.capture":false,"rtc.n":7})");
  EXPECT_EQ(posted[1], R"({"rtc.client_role":[2,"key"]})");
  EXPECT_EQ(posted[2], longText.substr(0, 510));
}

TEST(RtcEngineParametersTest, WithoutInterfaceReportsNotStarted) {
  RecordingRtcEngine engine;
  engine.setQueryResult(-7);
  RtcEngineParameters params(engine);
  EXPECT_FALSE(params);
  EXPECT_EQ(params.setParameters("{\"a\":%d}", 1), -7);
  EXPECT_EQ(params.setObject("a", "%d", 1), -7);
  EXPECT_TRUE(engine.posted().empty());
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
