// The tactics tables and their configuration: the built-in rows exactly,
// "rtc.netob" fixtures (absent, empty arrays, nesting, letter case, wrong
// types), the network type names, the codec numbers and split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/commons/json_wrapper.h"
#include "engine/netob/last_mile_tactics.h"

namespace kovra {
namespace rtc {
namespace netob {
namespace {

using CommConfig = BasicTacticsConfig<Variant::kCommunication>;
using BcConfig = BasicTacticsConfig<Variant::kBroadcasting>;
using Row = CommConfig::Row;

// Joins all twelve fields in a fixed order, so one string comparison covers a whole row and a
// failure shows the field that differs. The ext text stands between the codec and the loss range;
// a row without one shows as "QERD||0".
std::string describe(const Row& r) {
  return r.verdon + "|" + r.version + "|" + r.local_net_type + "|" + r.peer_net_type + "|" +
         r.codec + "|" + r.ext + "|" + std::to_string(r.lost_3rd_min) + "|" +
         std::to_string(r.lost_3rd_max) + "|" + std::to_string(r.frame_count) + "|" +
         std::to_string(r.frame_interleave) + "|" + std::to_string(r.silence_duration) + "|" +
         std::to_string(r.min_jitter);
}

// Builds a configuration of either variant from a JSON text. A null text leaves the wrapper
// unparsed, which stands for a parameter that was never set and differs from an empty object "{}".
template <class Config>
Config parsed(const char* json) {
  Config c;
  // The built-in rows go in before the configuration is applied, so that a table the JSON leaves
  // alone still has its rows to be counted.
  c.initTactics();
  commons::cjson::JsonWrapper w;
  if (json != nullptr) w.parse(json);
  c.parseConfig(w);
  return c;
}

TEST(LastMileTacticsTest, ResetAndConstructor) {
  Row r("a", "b", "WIFI", "3G", "QERD", 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(describe(r), "a|b|WIFI|3G|QERD||1|2|3|4|5|6");
  // The constructor takes no ext, so one is set by hand here; otherwise the reset could not be
  // seen to clear it.
  r.ext = "audioMode";
  r.reset();
  // Reset does not zero everything: frame_count goes to 1 and silence_duration to 5, and both
  // network types become "NULL" instead of empty.
  EXPECT_EQ(describe(r), "default|default|NULL|NULL|RUVA||0|0|1|0|5|0");
}

TEST(LastMileTacticsTest, BuiltInTablesRowByRow) {
  CommConfig c;
  c.initTactics();
  // Row order matters, since network lists overlap and the earlier row wins. A 4G call to a 4G
  // peer fits both the fourth to sixth rows and the seventh to ninth; at a loss of 40 the sixth
  // row (A6) is the one chosen.
  const std::vector<std::string> audio = {
      "default|default|WIFI/LAN/NULL|WIFI/LAN/NULL|QERD||0|15|4|2|30|0",
      "default|default|WIFI/LAN/NULL|WIFI/LAN/NULL|QERD||15|30|6|3|45|0",
      "default|default|WIFI/LAN/NULL|WIFI/LAN/NULL|QERD||30|99|8|5|60|0",
      "default|default|3G/4G|3G/4G/WIFI/LAN/NULL|QERD||0|15|4|1|30|0",
      "default|default|3G/4G|3G/4G/WIFI/LAN/NULL|QERD||15|30|6|3|45|0",
      "default|default|3G/4G|3G/4G/WIFI/LAN/NULL|RUVA||30|99|8|6|60|0",
      "default|default|3G/4G/WIFI/LAN/NULL|3G/4G|QERD||0|15|4|1|30|0",
      "default|default|3G/4G/WIFI/LAN/NULL|3G/4G|QERD||15|30|6|3|45|0",
      "default|default|3G/4G/WIFI/LAN/NULL|3G/4G|RUVA||30|99|8|6|60|0",
      "default|default|2G/2.5G/2.75G|2G/2.5G/2.75G/3G/4G/WIFI/LAN/NULL|RUVA||0|15|4|0|30|800",
      "default|default|2G/2.5G/2.75G|2G/2.5G/2.75G/3G/4G/WIFI/LAN/NULL|RUVA||15|30|6|2|45|800",
      "default|default|2G/2.5G/2.75G|2G/2.5G/2.75G/3G/4G/WIFI/LAN/NULL|RUVA||30|99|8|4|60|800",
      "default|default|3G/4G/WIFI/LAN/NULL|2G/2.5G/2.75G|RUVA||0|15|4|0|30|1200",
      "default|default|3G/4G/WIFI/LAN/NULL|2G/2.5G/2.75G|RUVA||14|30|6|2|45|1200",
      "default|default|3G/4G/WIFI/LAN/NULL|2G/2.5G/2.75G|RUVA||30|99|8|4|60|1200",
  };
  // While video runs, min_jitter is at least 300 in every row. The rows with 2G at either end have
  // two loss ranges that meet at 20, where the audio table has three.
  const std::vector<std::string> video = {
      "default|default|WIFI/LAN/NULL|WIFI/LAN/NULL|QERD||0|15|4|2|30|300",
      "default|default|WIFI/LAN/NULL|WIFI/LAN/NULL|QERD||15|30|6|3|45|300",
      "default|default|WIFI/LAN/NULL|WIFI/LAN/NULL|QERD||30|99|8|5|60|300",
      "default|default|3G/4G|3G/4G/WIFI/LAN/NULL|QERD||0|15|4|2|30|300",
      "default|default|3G/4G|3G/4G/WIFI/LAN/NULL|QERD||15|30|6|3|45|300",
      "default|default|3G/4G|3G/4G/WIFI/LAN/NULL|RUVA||30|99|8|5|60|300",
      "default|default|WIFI/LAN/NULL|3G/4G|QERD||0|15|4|2|30|300",
      "default|default|WIFI/LAN/NULL|3G/4G|QERD||15|30|6|3|45|300",
      "default|default|WIFI/LAN/NULL|3G/4G|RUVA||30|99|8|5|60|300",
      "default|default|2G/2.5G/2.75G|2G/3G/4G/WIFI/LAN/NULL|RUVA||0|20|6|2|30|800",
      "default|default|2G/2.5G/2.75G|2G/3G/4G/WIFI/LAN/NULL|RUVA||20|99|8|4|60|800",
      "default|default|3G/4G/WIFI/LAN/NULL|2G|RUVA||0|20|4|0|30|1200",
      "default|default|3G/4G/WIFI/LAN/NULL|2G|RUVA||20|99|8|4|60|1200",
  };
  // The shared start of the four poor-device rows, up to and including the empty ext. These rows
  // differ only in loss range, frame_count and frame_interleave.
  const std::string p = "default|default|2G/2.5G/2.75G/3G/4G/WIFI/NULL|2G/2.5G/2.75G/3G/4G/WIFI/NULL|RUVA||";
  const std::vector<std::string> poor = {p + "0|15|6|2|30|400", p + "15|30|8|4|30|400",
                                         p + "30|50|8|2|30|400", p + "50|99|8|0|30|400"};
  // The sizes are asserted, not just expected, because the loops below index the built tables by
  // the length of the expected lists.
  ASSERT_EQ(c.audioTactics.size(), audio.size());
  ASSERT_EQ(c.videoTactics.size(), video.size());
  ASSERT_EQ(c.poorDeviceTactics.size(), poor.size());
  for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(describe(c.audioTactics[i]), audio[i]) << "A" << i + 1;
  for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(describe(c.videoTactics[i]), video[i]) << "V" << i + 1;
  for (size_t i = 0; i < poor.size(); ++i) EXPECT_EQ(describe(c.poorDeviceTactics[i]), poor[i]) << "P" << i + 1;
  // A loss of 15 matches A13 first (A14 starts at 14 but comes later).
  int first = -1;
  // Applies the range rule directly: the lower bound is excluded and the upper one included. At 15
  // the row 0..15 fits, and so would 14..30, so the loop stops at the first hit.
  for (size_t i = 0; i < c.audioTactics.size() && first < 0; ++i) {
    const Row& r = c.audioTactics[i];
    if (r.peer_net_type == "2G/2.5G/2.75G" && r.lost_3rd_min < 15 && 15 <= r.lost_3rd_max)
      first = static_cast<int>(i);
  }
  // Index 12 counts from zero and is the row labelled A13. The 2G rows before it name a longer
  // peer list, so the exact comparison passes over them.
  EXPECT_EQ(first, 12);
}

TEST(LastMileTacticsTest, ConfigurationFixtures) {
  // Hides the file-level Row alias inside this test; here Row is a fixture, not a tactics row.
  struct Row {
    const char* name;
    const char* json;  // null: the parameter is not set
    const char* version;
    bool allowDualLink;
    // Loss thresholds for the dual audio link. By the defaults, a sole link opens a second one
    // from a loss of 40 upward, and a link closes the others at a down-link loss of 19 but not at
    // 20.
    uint32_t good, bad;
    // Expected table sizes. 15, 13 and 4 are the built-in counts, so those figures mean that the
    // table was left untouched.
    size_t audio, video, poor;
  };
  // An array replaces its table, even an empty one: "beckon":[] leaves no audio rows. The video
  // and poor-device arrays count only when "beckon" is itself an array. Member names match in any
  // letter case, but a value of the wrong type keeps the default.
  const std::vector<Row> rows = {
      {"absent", nullptr, "20150101-0000", true, 20, 40, 15, 13, 4},
      {"not an object", "[1,2]", "20150101-0000", true, 20, 40, 15, 13, 4},
      {"empty object", "{}", "20150101-0000", true, 20, 40, 15, 13, 4},
      {"empty beckon", R"({"beckon":[]})", "20150101-0000", true, 20, 40, 0, 13, 4},
      {"empty beckon then video", R"({"beckon":[],"beckonVideo":[{},{}]})", "20150101-0000",
       true, 20, 40, 0, 2, 4},
      {"beckonVideo without beckon", R"({"beckonVideo":[{}],"beckonPoorDev":[]})",
       "20150101-0000", true, 20, 40, 15, 13, 4},
      {"all three", R"({"beckon":[{}],"beckonVideo":[{}],"beckonPoorDev":[{},{},{}]})",
       "20150101-0000", true, 20, 40, 1, 1, 3},
      {"beckon not an array", R"({"beckon":{"a":1},"beckonVideo":[]})", "20150101-0000", true,
       20, 40, 15, 13, 4},
      {"members in capitals", R"({"VERSION":"x1","ALLOWDUALLINK":false,"GOODDAULLINK":7,"BadDualLink":9})",
       "x1", false, 7, 9, 15, 13, 4},
      {"wrong types fall back", R"({"version":5,"allowDualLink":1,"goodDaulLink":"7"})",
       "20150101-0000", true, 20, 40, 15, 13, 4},
  };
  for (const Row& r : rows) {
    const CommConfig c = parsed<CommConfig>(r.json);
    EXPECT_EQ(c.version, r.version) << r.name;
    EXPECT_EQ(c.allowDualLink, r.allowDualLink) << r.name;
    EXPECT_EQ(c.goodDaulLink, r.good) << r.name;
    EXPECT_EQ(c.badDUalLink, r.bad) << r.name;
    EXPECT_EQ(c.audioTactics.size(), r.audio) << r.name;
    EXPECT_EQ(c.videoTactics.size(), r.video) << r.name;
    EXPECT_EQ(c.poorDeviceTactics.size(), r.poor) << r.name;
  }
  // The broadcaster's own default for the poor-link threshold.
  EXPECT_EQ(parsed<BcConfig>(nullptr).badDUalLink, 30u);
  // The variant changes only the starting value: a configured threshold still replaces the
  // broadcaster's 30.
  EXPECT_EQ(parsed<BcConfig>(R"({"badDUalLink":44})").badDUalLink, 44u);
}

TEST(LastMileTacticsTest, ConfiguredRowsTakeOnlyTheirOwnFields) {
  const CommConfig c = parsed<CommConfig>(
      R"({"beckon":[{"verdon":"app1","version":"1.9.1","local_net_type":"WIFI","peer_net_type":"4G",)"
      R"("codec":"OPUS","lost_3rd_min":3,"lost_3rd_max":9.7,"frame_count":"4","frame_interleave":2,)"
      R"("silence_duration":11,"min_jitter":150},{"codec":"RUVA"},7]})");
  // Every array element yields a row, even the bare number 7, so a malformed entry does not shift
  // the rows after it.
  ASSERT_EQ(c.audioTactics.size(), 3u);
  // frame_count given as text is not a number: 0; a fraction is cut.
  EXPECT_EQ(describe(c.audioTactics[0]), "app1|1.9.1|WIFI|4G|OPUS||3|9|0|2|11|150");
  // Missing members are "" and 0, never the reset values.
  EXPECT_EQ(describe(c.audioTactics[1]), "||||RUVA||0|0|0|0|0|0");
  // An element that is not an object.
  EXPECT_EQ(describe(c.audioTactics[2]), "||||||0|0|0|0|0|0");
  // The other tables keep their built-in rows.
  EXPECT_EQ(c.videoTactics.size(), 13u);
}

TEST(LastMileTacticsTest, NetworkTypeNames) {
  // Any number outside 2 to 5 reads as "NULL", negative ones included. The tables list NULL beside
  // WIFI, so a call with an unknown network type still finds rows.
  const std::vector<std::pair<int, const char*>> rows = {
      {-1, "NULL"}, {0, "NULL"}, {1, "NULL"}, {2, "WIFI"}, {3, "2G"},
      {4, "3G"},    {5, "4G"},   {6, "NULL"}, {99, "NULL"}};
  for (const auto& r : rows) EXPECT_EQ(getNetType(r.first), r.second) << r.first;
}

TEST(LastMileTacticsTest, CodecNumbers) {
  struct Row {
    const char* name;
    int communication;
    int broadcasting;
  };
  // The two functions differ only in the last letters of their names and in the two AAC codecs,
  // which the communication one answers with 0. Names must match exactly: lower case, an empty
  // name or a trailing space also gives 0.
  const std::vector<Row> rows = {{"QERD", 85, 85}, {"RUVA", 82, 82}, {"OPUS", 120, 120},
                                 {"SILK", 83, 83}, {"HWAAC", 0, 77}, {"HEAAC", 0, 79},
                                 {"opus", 0, 0},   {"", 0, 0},       {"QERD ", 0, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(getCodecType(r.name), r.communication) << r.name;
    EXPECT_EQ(getCodecTyep(r.name), r.broadcasting) << r.name;
  }
}

TEST(LastMileTacticsTest, Split) {
  struct Row {
    const char* text;
    std::vector<std::string> pieces;
  };
  // Empty pieces are kept at the start and in the middle, but a separator at the very end adds
  // none. So "a,,b," gives three pieces, "," gives one empty piece and an empty text gives none.
  const std::vector<Row> rows = {
      {"a,,b,", {"a", "", "b"}},
      {"", {}},
      {",", {""}},
      {"3G/4G", {"3G/4G"}},
      {",x", {"", "x"}},
  };
  for (const Row& r : rows) {
    // Declared inside the loop because split appends; a shared vector would carry pieces over from
    // one case to the next.
    std::vector<std::string> out;
    split(r.text, ',', out);
    EXPECT_EQ(out, r.pieces) << r.text;
  }
  // The output is not cleared first.
  std::vector<std::string> out = {"kept"};
  split("3G/4G", '/', out);
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "3G", "4G"}));
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace kovra
