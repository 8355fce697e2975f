// The call parameters: every "rtc." key's default, type check and answer
// through the registry, the change callbacks and filters their owners
// install, lists, triggers, and registration over the collection's life.
#include "engine/rtc/call/call_parameter_collection.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/rtc/call/audio_stats.h"
#include "tests/fakes/recording_api_call_reporter.h"

namespace kovra {
namespace rtc {
namespace {

// Compact text of a JSON value, to compare answers with expectations
// written as JSON.
std::string canonical(const char* json) { return JsonWrapper(json).toString(); }

// Tests drive the collection through the registry with JSON text, as API callers do, and compare
// the reported result code and the JSON answer. set() sends a value and hands back the code given
// to the reporter, while get() asks for the key again; the typed fields in params are read
// directly where the engine side matters. gtest builds a new fixture for each TEST_F, so values,
// callbacks and filters start from their defaults in a test but build up within it.
class CallParametersTest : public ::testing::Test {
 protected:
  // Sets one key through the registry as the API does (cache off, so that a
  // refusal is reported) and returns the reported result.
  int set(const std::string& key, const std::string& valueJson) {
    // Earlier reports are dropped first, so that a test may call set() many times and the report
    // at index 0 still belongs to this call.
    reporter.clear();
    // The value is pasted in as raw JSON, so a text needs its own quotes: set("rtc.video.codec",
    // "\"H264\"") sends {"rtc.video.codec":"H264"}.
    registry.onSetParameters(("{\"" + key + "\":" + valueJson + "}").c_str(), false, false);
    EXPECT_EQ(reporter.reports().size(), 1u) << key;
    // With no report there is no element to read. The 1 returned instead equals none of the codes
    // the tests compare with (0, -1, -2, -5), so the caller's check fails as well.
    return reporter.reports().empty() ? 1 : reporter.reports()[0].second;
  }
  // The answer for one key, "" when the key is absent.
  std::string get(const std::string& key) {
    JsonWrapper out;
    registry.onGetParameters(("[\"" + key + "\"]").c_str(), out);
    // Absent and empty stay apart: an absent key gives a string of length zero, while a stored
    // empty text gives two quote characters.
    return out.hasNode(key.c_str()) ? JsonWrapper(out.findNode(key.c_str()), false).toString()
                                    : std::string();
  }

  // The order of these members matters. The registry takes the reporter and the collection takes
  // the registry, so they are built in this order and destroyed in reverse, which lets the
  // collection give up its keys while the registry still exists.
  fakes::recording_api_call_reporter reporter;
  RtcParameters registry{reporter};
  std::unique_ptr<CallParameterCollection> params =
      std::make_unique<CallParameterCollection>(registry);
};

// --- every key: default, refused kinds, accepted value ---

struct KeyCase {
  const char* key;
  const char* initial;                 // answer before any set; "" = absent
  std::vector<const char*> wrong;      // values refused with -2
  const char* good;                    // a value that is stored
  const char* after;                   // the answer after it; "" = absent
};

// Built on the first call and kept until the process ends, so the loops can hold references to its
// rows. A key added to the collection needs a row here, or the default, refusal and acceptance
// tests pass without touching it.
const std::vector<KeyCase>& allKeys() {
  // Kinds are matched strictly: the number 1 and the text "true" are not taken as a flag, nor is a
  // flag wrapped in an array.
  static const std::vector<const char*> notBool = {"1", "\"true\"", "null", "[true]", "{}"};
  static const std::vector<const char*> notNumber = {"\"5\"", "true", "null", "[5]", "{}"};
  static const std::vector<const char*> notText = {"5", "true", "null", "[\"a\"]", "{}"};
  static const std::vector<const char*> notList = {"\"a\"", "5", "true", "{}"};
  // Keys that take any JSON kind have nothing to refuse, so the inner loop of the refusal test
  // runs zero times for them.
  static const std::vector<const char*> anything = {};
  // Where good and after differ, the row shows a conversion. A fraction is cut, so 350.9 becomes
  // 350; a port keeps its low 16 bits, so 70000 - 65536 gives 4464 and -1 gives 65535; a list
  // skips the 5 between two texts; the flag in the video profile is answered as 1, not true. An
  // empty after next to a good value marks a key that passes its value on and stores nothing.
  static const std::vector<KeyCase> cases = {
      // Audio
      {"rtc.audio.mute_me", "false", notBool, "true", "true"},
      {"rtc.audio.mute_peers", "false", notBool, "true", "true"},
      {"rtc.audio.mute_peer", "", anything, "{\"uid\":7,\"mute\":true}", ""},
      {"rtc.audio.codec", "\"\"", notText, "\"OPUS\"", "\"OPUS\""},
      {"rtc.audio.dtx", "2", notNumber, "0", "0"},
      {"rtc.audio.frames_per_packet", "-1", notNumber, "3", "3"},
      {"rtc.audio.interleaves_per_packet", "-1", notNumber, "2", "2"},
      {"rtc.audio.min_playout_delay", "100", notNumber, "350.9", "350"},
      {"rtc.audio.max_playout_delay", "-1", notNumber, "800", "800"},
      // Video
      {"rtc.video.mute_me", "false", notBool, "true", "true"},
      {"rtc.video.mute_peers", "false", notBool, "true", "true"},
      {"rtc.video.mute_peer", "", anything, "{\"uid\":9,\"mute\":false}", ""},
      {"rtc.video.capture", "true", notBool, "false", "false"},
      {"rtc.video.enabled", "false", notBool, "true", "true"},
      {"rtc.video.preview", "false", notBool, "true", "true"},
      {"rtc.video.local_mirrored", "true", notBool, "false", "false"},
      {"rtc.video.bitrate_limit", "-1", notNumber, "600", "600"},
      {"rtc.video.profile", "[30,0]",
       {"[40]", "[40,1]", "[40,true,1]", "[\"40\",true]", "40", "{}"}, "[40,true]", "[40,1]"},
      {"rtc.video.codec", "\"\"", notText, "\"VP8\"", "\"VP8\""},
      {"rtc.video.min_playout_delay", "500", notNumber, "1000", "1000"},
      {"rtc.video.max_playout_delay", "-1", notNumber, "2000", "2000"},
      {"rtc.video.prefer_frame_rate", "false", notBool, "true", "true"},
      {"rtc.video.web_h264_interop_enable", "false", notBool, "true", "true"},
      // Network
      {"rtc.connection_lost_period", "10000", notNumber, "0", "0"},
      {"rtc.peer.offline_period", "20000", notNumber, "5000", "5000"},
      {"rtc.channel_mode", "0", notNumber, "3", "3"},
      // 70000 cut to 16 bits is 4464.
      {"rtc.zelk_port", "0", notNumber, "70000", "4464"},
      {"rtc.zel_port", "4001", notNumber, "-1", "65535"},
      {"rtc.lastmile_test", "false", notBool, "true", "true"},
      {"rtc.zelk_list", "[]", notList, "[\"127.0.0.1\",5,\"127.0.0.2\"]",
       "[\"127.0.0.1\",\"127.0.0.2\"]"},
      {"rtc.zel_list", "[]", notList, "[\"127.0.0.3\"]", "[\"127.0.0.3\"]"},
      {"rtc.ice_list", "[]", notList, "[]", "[]"},
      {"rtc.renew_channel_key", "", notText, "\"new-key\"", ""},
      {"rtc.netob", "", anything, "{\"a\":[1,2]}", "{\"a\":[1,2]}"},
      {"rtc.ice_list2", "", anything, "[\"127.0.0.1:3478\"]", "[\"127.0.0.1:3478\"]"},
      {"rtc.resend", "true", notBool, "false", "false"},
      {"rtc.udp_port_range", "[-1,-1]",
       {"[5000]", "[5000,\"6000\"]", "[5000,6000,7000]", "[true,6000]", "5000"}, "[5000,6000]",
       "[5000,6000]"},
      {"rtc.proxy_server", "[0,\"\",0]",
       {"[0,\"127.0.0.1\"]", "[0,1,1080]", "[0,\"127.0.0.1\",\"1080\"]",
        "[0,\"127.0.0.1\",1080,1]", "\"127.0.0.1\""},
       "[0,\"127.0.0.1\",1080]", "[0,\"127.0.0.1\",1080]"},
      // Misc
      {"rtc.audio_quality_indication", "true", notBool, "false", "false"},
      {"rtc.transport_quality_indication", "false", notBool, "true", "true"},
      {"rtc.compatible_mode", "true", notBool, "false", "false"},
      {"rtc.client_type", "1", notNumber, "3", "3"},
      {"rtc.report_level", "20", notNumber, "10", "10"},
      {"rtc.channel_profile", "0", notNumber, "1", "1"},
      {"rtc.client_role", "[2,\"\"]",
       {"[1]", "[1,2]", "[\"1\",\"k\"]", "[1,\"k\",2]", "1"}, "[1,\"perm\"]", "[1,\"perm\"]"},
      {"rtc.dual_stream_mode", "false", notBool, "true", "true"},
      {"rtc.encryption.master_key", "\"\"", notText, "\"secret\"", "\"secret\""},
      {"rtc.encryption.mode", "\"aes-128-xts\"", notText, "\"aes-256-xts\"", "\"aes-256-xts\""},
  };
  return cases;
}

// The set counts distinct names and the table size counts rows, so both being 48 means that no key
// is listed twice. Both figures come from the table and have to be raised together with a new row.
TEST_F(CallParametersTest, TheCollectionHoldsFortyEightDistinctRtcKeys) {
  std::set<std::string> keys;
  for (const KeyCase& c : allKeys()) {
    // rfind with position 0 can match at the very start only, which makes it a prefix test: 0 for
    // a match, npos otherwise.
    EXPECT_EQ(std::string(c.key).rfind("rtc.", 0), 0u) << c.key;
    keys.insert(c.key);
  }
  EXPECT_EQ(keys.size(), 48u);
  EXPECT_EQ(allKeys().size(), 48u);
}

TEST_F(CallParametersTest, EveryKeyAnswersItsDefault) {
  // One query for all keys, as a page might send it.
  std::string query = "[";
  // The comma is left out while the query holds just its opening bracket, so the result reads
  // ["a","b"] with no comma at the front.
  for (const KeyCase& c : allKeys()) query += std::string(query.size() > 1 ? "," : "") + "\"" + c.key + "\"";
  query += "]";
  JsonWrapper out;
  registry.onGetParameters(query.c_str(), out);
  int present = 0;
  for (const KeyCase& c : allKeys()) {
    SCOPED_TRACE(c.key);
    // A key with no default answer must be missing from the result altogether, not present with
    // null or an empty text.
    if (c.initial[0] == '\0') {
      EXPECT_FALSE(out.hasNode(c.key));
      continue;
    }
    ++present;
    // ASSERT ends the test here, because the next line reads the node and has nothing to read when
    // the key is missing.
    ASSERT_TRUE(out.hasNode(c.key));
    EXPECT_EQ(JsonWrapper(out.findNode(c.key), false).toString(), canonical(c.initial));
  }
  // The total rules out extra entries in the answer. Five of the 48 rows have no default answer,
  // so 43 members are expected.
  EXPECT_EQ(out.getArraySize(), present);
}

TEST_F(CallParametersTest, EveryKeyRefusesWrongKindsAndKeepsItsValue) {
  for (const KeyCase& c : allKeys()) {
    SCOPED_TRACE(c.key);
    for (const char* wrong : c.wrong) {
      EXPECT_EQ(set(c.key, wrong), -2) << wrong;
      EXPECT_EQ(get(c.key), c.initial[0] ? canonical(c.initial) : std::string()) << wrong;
    }
  }
}

TEST_F(CallParametersTest, EveryKeyStoresAnAcceptedValue) {
  for (const KeyCase& c : allKeys()) {
    SCOPED_TRACE(c.key);
    // The rows are set one after another on the same collection and nothing is reset, so the field
    // checks below the loop see every stored value at once.
    EXPECT_EQ(set(c.key, c.good), 0);
    EXPECT_EQ(get(c.key), c.after[0] ? canonical(c.after) : std::string());
  }
  // The typed fields read by the engine's components hold the same values.
  EXPECT_TRUE(params->audio.muteMe.get());
  EXPECT_EQ(params->audio.minPlayoutDelay.get(), 350);
  EXPECT_EQ(params->video.profile.first(), 40);
  // The flag is held as a bool here, although the JSON answer for the same pair shows it as 1.
  EXPECT_TRUE(params->video.profile.second());
  EXPECT_EQ(params->network.zelkPort.get(), 4464);
  EXPECT_EQ(params->network.zelPort.get(), 65535);
  EXPECT_EQ(params->network.proxyServer.second(), "127.0.0.1");
  EXPECT_EQ(params->network.proxyServer.third(), 1080);
  EXPECT_EQ(params->misc.clientRole.second(), "perm");
  EXPECT_EQ(params->misc.encryptionMasterKey.get(), "secret");
  // This key keeps whole JSON, so the object comes back with its nested array intact.
  EXPECT_EQ(params->network.netob.get().toString(), "{\"a\":[1,2]}");
}

// --- change callbacks (hooks the later owners connect) ---

struct SinkCase {
  const char* key;
  // Picks the field out of a collection by reference, so that the callback lands on the registered
  // item. The lambdas spell out -> auto& for this reason: a plain lambda return would drop the
  // reference and yield a copy.
  std::function<ParameterHelperWithSink<bool>&(CallParameterCollection&)> item;
};

TEST_F(CallParametersTest, BooleanChangeCallbacksFireWithTheStoredValue) {
  const std::vector<SinkCase> sinks = {
      {"rtc.audio.mute_me", [](CallParameterCollection& p) -> auto& { return p.audio.muteMe; }},
      {"rtc.audio.mute_peers", [](CallParameterCollection& p) -> auto& { return p.audio.mutePeers; }},
      {"rtc.video.mute_me", [](CallParameterCollection& p) -> auto& { return p.video.muteMe; }},
      {"rtc.video.mute_peers", [](CallParameterCollection& p) -> auto& { return p.video.mutePeers; }},
      {"rtc.video.capture", [](CallParameterCollection& p) -> auto& { return p.video.capture; }},
      {"rtc.video.enabled", [](CallParameterCollection& p) -> auto& { return p.video.enabled; }},
      {"rtc.video.preview", [](CallParameterCollection& p) -> auto& { return p.video.preview; }},
      {"rtc.video.local_mirrored",
       [](CallParameterCollection& p) -> auto& { return p.video.localMirrored; }},
      {"rtc.lastmile_test", [](CallParameterCollection& p) -> auto& { return p.network.lastmileTest; }},
      {"rtc.dual_stream_mode",
       [](CallParameterCollection& p) -> auto& { return p.misc.dualStreamMode; }},
  };
  for (const SinkCase& c : sinks) {
    SCOPED_TRACE(c.key);
    auto& item = c.item(*params);
    EXPECT_EQ(item.key(), c.key);
    std::vector<bool> calls;
    std::vector<bool> storedDuringCall;
    // The callback holds references to locals of this loop pass, while the item lives on in the
    // fixture. It therefore has to be cleared before the pass ends.
    item.setCallback([&](const bool& value) {
      calls.push_back(value);
      storedDuringCall.push_back(item.get());  // called after storing
    });
    // The first set sends true even to keys whose default is true, such as rtc.video.capture, and
    // a call is still expected. The callback thus reports each accepted set, not just a change of
    // value, and an owner must cope with being told the same value again.
    EXPECT_EQ(set(c.key, "true"), 0);
    EXPECT_EQ(set(c.key, "false"), 0);
    EXPECT_EQ(set(c.key, "1"), -2);  // refused: no call
    item.set(true);                  // direct write: no call
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(storedDuringCall, calls);
    item.clearCallback();
    // The direct write above left the value at true, so this set does change it. The call count
    // staying at 2 is therefore due to the cleared callback and not to an unchanged value.
    EXPECT_EQ(set(c.key, "false"), 0);
    EXPECT_EQ(calls.size(), 2u);
  }
}

TEST_F(CallParametersTest, VideoCodecCallbackGetsTheText) {
  std::vector<std::string> calls;
  params->video.codec.setCallback([&](const std::string& codec) { calls.push_back(codec); });
  EXPECT_EQ(set("rtc.video.codec", "\"H264\""), 0);
  // The callback receives the bare text; the JSON quotes around H264 are gone by then.
  EXPECT_EQ(calls, std::vector<std::string>{"H264"});
}

TEST_F(CallParametersTest, MutePeerTriggersHandTheObjectOnAndAnswerNothing) {
  using Trigger = TriggerParameterHelperWithSink<JsonWrapper>;
  const std::vector<std::pair<const char*, Trigger*>> triggers = {
      {"rtc.audio.mute_peer", &params->audio.mutePeer},
      {"rtc.video.mute_peer", &params->video.mutePeer}};
  for (const auto& t : triggers) {
    SCOPED_TRACE(t.first);
    std::vector<std::string> calls;
    t.second->setCallback([&](const JsonWrapper& v) { calls.push_back(v.toString()); });
    // The object is handed on whole, so its members are for the receiver to check; the parameter
    // itself asks for none of them.
    EXPECT_EQ(set(t.first, "{\"uid\":5,\"mute\":true}"), 0);
    EXPECT_EQ(set(t.first, "{\"mute\":true}"), 0);  // no uid: accepted, the owner ignores it
    EXPECT_EQ(calls, (std::vector<std::string>{"{\"uid\":5,\"mute\":true}", "{\"mute\":true}"}));
    JsonWrapper out;
    // Asked directly, because through the registry the key would merely be missing from the
    // answer. The trigger itself returns -4 and leaves out untouched, so out is still invalid
    // afterwards.
    EXPECT_EQ(t.second->onGetParameter(t.first, nullptr, out), -4);
    EXPECT_FALSE(out.isValid());
  }
}

TEST_F(CallParametersTest, RenewChannelKeyReachesItsOwnerAndIsNotKept) {
  std::vector<std::string> keys;
  params->network.renewChannelKey.setCallback([&](const std::string& k) { keys.push_back(k); });
  EXPECT_EQ(set("rtc.renew_channel_key", "\"K-123\""), 0);
  EXPECT_EQ(set("rtc.renew_channel_key", "123"), -2);
  // One entry after two sets: the number 123 was refused for its kind before the callback could
  // see it.
  EXPECT_EQ(keys, std::vector<std::string>{"K-123"});
  EXPECT_EQ(get("rtc.renew_channel_key"), "");
  JsonWrapper out;
  EXPECT_EQ(params->network.renewChannelKey.onGetParameter("rtc.renew_channel_key", nullptr, out),
            -4);
}

// --- filters (the call context's checks) ---

TEST_F(CallParametersTest, FiltersMayRefuseOrAdjustBeforeStoring) {
  // A refusal keeps the old value and is returned as it is.
  params->network.udpPortRange.setFilter([](int& first, int& last) {
    // Both bounds are strict, so [5000,4000] fails at first < last, as would two equal ports. The
    // default [-1,-1] would fail too, but it stays in place because a filter judges incoming
    // values and not the stored one.
    return (0 < first && first < last && last <= 65535) ? 0 : -2;
  });
  EXPECT_EQ(set("rtc.udp_port_range", "[5000,4000]"), -2);
  EXPECT_EQ(get("rtc.udp_port_range"), "[-1,-1]");
  EXPECT_EQ(set("rtc.udp_port_range", "[4000,5000]"), 0);
  EXPECT_EQ(get("rtc.udp_port_range"), "[4000,5000]");

  // An adjustment is what gets stored.
  params->misc.encryptionMode.setFilter([](std::string& mode) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char above 127 may become.
    for (char& ch : mode) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return 0;
  });
  EXPECT_EQ(set("rtc.encryption.mode", "\"AES-256-XTS\""), 0);
  EXPECT_EQ(params->misc.encryptionMode.get(), "aes-256-xts");

  bool inCall = true;
  // The filter captures inCall by reference, so flipping the variable below changes its verdict
  // without installing it again.
  params->misc.channelProfile.setFilter([&](int& profile) {
    if (inCall) return -5;
    return profile > 2 ? -2 : 0;
  });
  // The filter's own code comes back unchanged, so an owner can tell "not now" (-5) from "bad
  // value" (-2).
  EXPECT_EQ(set("rtc.channel_profile", "1"), -5);
  inCall = false;
  EXPECT_EQ(set("rtc.channel_profile", "3"), -2);
  EXPECT_EQ(set("rtc.channel_profile", "2"), 0);
  EXPECT_EQ(params->misc.channelProfile.get(), 2);
  EXPECT_EQ(set("rtc.channel_profile", "\"2\""), -2);  // the kind is checked before the filter

  std::vector<std::string> seen;
  params->video.profile.setFilter([&](int& profile, bool& swap) {
    seen.push_back(std::to_string(profile) + (swap ? "s" : ""));
    return profile == 40 ? 0 : -2;
  });
  EXPECT_EQ(set("rtc.video.profile", "[41,false]"), -2);
  EXPECT_EQ(set("rtc.video.profile", "[40,true]"), 0);
  EXPECT_EQ(get("rtc.video.profile"), "[40,1]");
  // The refused 41 is in the log as well: the filter runs before anything is stored and sees both
  // parts of the pair together.
  EXPECT_EQ(seen, (std::vector<std::string>{"41", "40s"}));

  params->network.proxyServer.setFilter([](int& type, std::string& address, int& port) {
    // The three parts stand or fall together. For [0,"",1080] the type and port are fine, but the
    // empty address refuses the set, so the port stays 0 as well.
    return (type == 0 && !address.empty() && port > 0) ? 0 : -2;
  });
  EXPECT_EQ(set("rtc.proxy_server", "[0,\"\",1080]"), -2);
  EXPECT_EQ(get("rtc.proxy_server"), "[0,\"\",0]");

  int roleCalls = 0;
  params->misc.clientRole.setFilter([&](int& role, std::string& key) {
    ++roleCalls;
    return (role == 1 || role == 2) && !key.empty() ? 0 : -1;
  });
  EXPECT_EQ(set("rtc.client_role", "[3,\"k\"]"), -1);
  EXPECT_EQ(set("rtc.client_role", "[1,\"k\"]"), 0);
  // Two sets, two calls: the filter runs once per set, whether it accepts or refuses, which
  // matters for a filter with side effects.
  EXPECT_EQ(roleCalls, 2);

  params->misc.clientRole.clearFilter();
  EXPECT_EQ(set("rtc.client_role", "[7,\"\"]"), 0);  // no filter: stored as given
  EXPECT_EQ(params->misc.clientRole.first(), 7);
}

// --- lists ---

TEST_F(CallParametersTest, ListsAppendInOrder) {
  EXPECT_EQ(set("rtc.zelk_list", "[\"127.0.0.1\"]"), 0);
  // A set adds to this kind of key where others replace, so sending a list twice would store its
  // entries twice.
  EXPECT_EQ(set("rtc.zelk_list", "[\"127.0.0.2\"]"), 0);
  EXPECT_EQ(get("rtc.zelk_list"), "[\"127.0.0.1\",\"127.0.0.2\"]");
  EXPECT_EQ(params->network.zelkList.list(),
            (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(set("rtc.zelk_list", "[]"), 0);  // nothing added, nothing emptied
  EXPECT_EQ(params->network.zelkList.list().size(), 2u);
}

// Server lists from a page reach requests and log lines: a host name or an
// address literal is taken, anything else refuses the whole array.
TEST_F(CallParametersTest, ServerListsTakeHostNamesAndAddressesOnly) {
  struct Case {
    const char* entry;
    bool taken;
  };
  // The near misses mark the borders of the rule: a trailing dot is taken but an empty label is
  // not, a bare IPv6 address is taken but not one in brackets or with nine groups, and a port or a
  // user part is refused. The C++ compiler resolves the escapes, so control characters reach the
  // JSON text as raw bytes.
  const Case cases[] = {
      {"127.0.0.1", true},
      {"localhost", true},
      {"edge-1.example.test", true},
      {"EDGE.Example.test.", true},
      {"::1", true},
      {"fe80::1:2", true},
      {"::ffff:127.0.0.1", true},
      {"127.0.0.1\r\nHost: evil", false},
      {"a\nb", false},
      {"a\tb", false},
      {"a b", false},
      {"", false},
      {"-edge", false},
      {"edge-", false},
      {"a..b", false},
      {"u:p@127.0.0.1", false},
      {"127.0.0.1:4000", false},
      {"http://127.0.0.1", false},
      {"[::1]", false},
      {"\u00e9dge", false},
      {"a\u0001b", false},
      {"1:2:3:4:5:6:7:8:9", false},
  };
  for (const char* key : {"rtc.zelk_list", "rtc.zel_list", "rtc.ice_list"}) {
    for (const Case& c : cases) {
      // Read again for each case, since every accepted array makes the list longer.
      const std::string before = get(key);
      const std::string list = std::string("[\"127.0.0.9\",\"") + c.entry + "\"]";
      EXPECT_EQ(set(key, list), c.taken ? 0 : -2) << key << " " << c.entry;
      if (!c.taken) {
        EXPECT_EQ(get(key), before) << key << " " << c.entry;
      }
    }
  }
  EXPECT_EQ(params->network.zelkList.list().size(), 14u);  // 7 accepted arrays of two
}

// --- life of the collection in the registry ---

TEST(CallParameterCollectionLife, PendingValuesApplyAtConstructionWithoutCallbacks) {
  fakes::recording_api_call_reporter reporter;
  RtcParameters registry(reporter);
  // The first flag turns caching on: keys that nobody has registered yet are held as pending
  // instead of being reported as failures.
  registry.onSetParameters(
      "{\"rtc.zel_port\":5000,\"rtc.audio.mute_me\":true,\"rtc.video.profile\":[40],"
      "\"che.audio.x\":1}",
      true, false);
  EXPECT_TRUE(reporter.reports().empty());

  // Registering a key picks up its pending value. No callback can be set before the fields exist,
  // and setting one later does not replay the value, so an owner that connects afterwards has to
  // read the current value itself.
  CallParameterCollection params(registry);
  EXPECT_EQ(params.network.zelPort.get(), 5000);
  EXPECT_TRUE(params.audio.muteMe.get());
  // A wrong kind stays pending, the value stays the default.
  EXPECT_EQ(params.video.profile.first(), 30);
  EXPECT_TRUE(registry.pendingValues().hasNode("rtc.video.profile"));
  // A value that was applied leaves the pending set, while the foreign che.audio.x below stays
  // there for whoever registers it.
  EXPECT_FALSE(registry.pendingValues().hasNode("rtc.zel_port"));
  EXPECT_FALSE(registry.pendingValues().hasNode("rtc.audio.mute_me"));
  EXPECT_TRUE(registry.pendingValues().hasNode("che.audio.x"));
}

TEST(CallParameterCollectionLife, DestructionGivesUpEveryKey) {
  fakes::recording_api_call_reporter reporter;
  RtcParameters registry(reporter);
  {
    CallParameterCollection params(registry);
    // Shows that the key did have an owner inside this block, so the -4 further down comes from
    // the destruction.
    registry.onSetParameters("{\"rtc.audio.dtx\":1}", false, false);
    EXPECT_EQ(params.audio.dtx.get(), 1);
  }
  reporter.clear();
  // Both values have the right kind for their keys, so -4 stands for the missing owner and not for
  // a refused value. With caching off the failure is reported at once, in the order of the keys in
  // the JSON.
  registry.onSetParameters("{\"rtc.audio.dtx\":1,\"rtc.encryption.mode\":\"\"}", false, false);
  const std::vector<std::pair<std::string, int>> expected = {{"rtc.audio.dtx", -4},
                                                              {"rtc.encryption.mode", -4}};
  EXPECT_EQ(reporter.reports(), expected);
}

TEST(CallParameterCollectionLife, ASecondCollectionNeverTakesOverOrDropsTheFirstsKeys) {
  fakes::recording_api_call_reporter reporter;
  RtcParameters registry(reporter);
  CallParameterCollection first(registry);
  {
    // The keys are taken, so the second collection's fields stay unregistered. Its destructor must
    // then leave the registry entries alone, since they belong to the first.
    CallParameterCollection second(registry);
    EXPECT_TRUE(first.audio.dtx.isRegistered());
    EXPECT_FALSE(second.audio.dtx.isRegistered());
  }
  // Sent after the second collection is gone: the value 4 still arrives at the first, so its
  // registration survived.
  registry.onSetParameters("{\"rtc.audio.dtx\":4}", false, false);
  EXPECT_EQ(first.audio.dtx.get(), 4);
}

TEST(AudioStats, NormalizeGivesCountsPerSecond) {
  sdk::AudioStats stats;
  stats.voicedPacketsSent = 5;
  stats.silentPacketsSent = 0;
  stats.packetsReceived = 10;
  // The interval is in milliseconds and the division is whole: 5 * 1000 / 2000 is 2.5 and is cut
  // to 2, while 10 * 1000 / 2000 gives exactly 5.
  stats.normalize(2000);
  EXPECT_EQ(stats.voicedPacketsSent, 2);
  EXPECT_EQ(stats.silentPacketsSent, 0);
  EXPECT_EQ(stats.packetsReceived, 5);

  // A zero interval would mean dividing by zero, so the counters keep their values.
  stats.normalize(0);  // nothing changes
  EXPECT_EQ(stats.voicedPacketsSent, 2);
  EXPECT_EQ(stats.packetsReceived, 5);

  // A rate above the counter's range is held at its top, not wrapped.
  stats.packetsReceived = 60000;
  // 60000 packets in 10 ms make 6000000 per second, far above the 65535 that 16 bits can hold.
  stats.normalize(10);
  EXPECT_EQ(stats.packetsReceived, 65535);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
