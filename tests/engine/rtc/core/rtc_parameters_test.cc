// The parameter registry: dispatch order, pending values and their replay,
// the quiet flag, queries, and the secrets kept out of its log line.
#include "engine/rtc/core/rtc_parameters.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/recording_api_call_reporter.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

std::string text(const cJSON* node) {
  return JsonWrapper(const_cast<cJSON*>(node), false).toString();
}

// A handler that records what it is given and answers as told.
class FakeHandler : public IRtcParameter {
 public:
  explicit FakeHandler(std::string tag = "", int setResult = 0)
      : tag_(std::move(tag)), setResult(setResult) {}

  int onSetParameter(const std::string& key, const cJSON* value) override {
    sets.emplace_back(key, text(value));
    if (trace != nullptr) trace->push_back(tag_);
    if (onSet) onSet(key);
    return setResult;
  }
  int onGetParameter(const std::string& key, const char* argument, JsonWrapper& out) override {
    gets.emplace_back(key, argument ? std::optional<std::string>(argument) : std::nullopt);
    if (getResult == 0 && !answer.empty()) out.parse(answer.c_str());
    return getResult;
  }

  std::string tag_;
  int setResult;
  int getResult = 0;
  std::string answer = "1";
  std::vector<std::string>* trace = nullptr;
  std::function<void(const std::string&)> onSet;
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::pair<std::string, std::optional<std::string>>> gets;
};

class RtcParametersTest : public ::testing::Test {
 protected:
  fakes::recording_api_call_reporter reporter;
  RtcParameters registry{reporter};
};

// --- dispatch ---

struct DispatchCase {
  const char* name;
  const char* key;
  std::optional<int> exact;    // result of the exact handler of "che.k", if registered
  std::optional<int> fallback; // result of the default handler, if set
  std::optional<int> prefix;   // result of the "che." prefix handler, if registered
  bool cache;
  const char* asked;           // handlers asked, in order: E(xact), D(efault), P(refix)
  std::optional<int> report;   // result reported, if any
  bool pending;                // value kept for later
};

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, HandsEachMemberToTheRightHandler) {
  const DispatchCase& c = GetParam();
  fakes::recording_api_call_reporter reporter;
  RtcParameters registry(reporter);
  std::vector<std::string> trace;
  FakeHandler exact("E", c.exact.value_or(0)), fallback("D", c.fallback.value_or(0)),
      prefix("P", c.prefix.value_or(0));
  exact.trace = fallback.trace = prefix.trace = &trace;
  if (c.exact) {
    ASSERT_TRUE(registry.registerHandler("che.k", &exact));
  }
  if (c.fallback) registry.setDefaultHandler(&fallback);
  if (c.prefix) {
    ASSERT_TRUE(registry.registerHandler2("che.", &prefix));
  }

  registry.onSetParameters((std::string("{\"") + c.key + "\":7}").c_str(), c.cache, false);

  std::string asked;
  for (const auto& t : trace) asked += t;
  EXPECT_EQ(asked, c.asked);
  if (c.report) {
    ASSERT_EQ(reporter.reports().size(), 1u);
    EXPECT_EQ(reporter.reports()[0], std::make_pair(std::string(c.key), *c.report));
  } else {
    EXPECT_TRUE(reporter.reports().empty());
  }
  EXPECT_EQ(registry.pendingValues().hasNode(c.key), c.pending);
  if (c.pending) {
    EXPECT_EQ(registry.pendingValues().getIntValue(c.key, 0), 7);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DispatchTest,
    ::testing::Values(
        DispatchCase{"exact_takes_it", "che.k", 0, 0, 0, true, "E", 0, false},
        DispatchCase{"exact_declines_default_takes", "che.k", -4, 0, 0, true, "ED", 0, false},
        DispatchCase{"default_before_prefix", "che.k", -4, -4, 0, true, "EDP", 0, false},
        DispatchCase{"exact_error_stops_there", "che.k", -2, 0, 0, false, "E", -2, false},
        DispatchCase{"default_error_stops_there", "che.k", -4, -5, 0, true, "ED", -5, false},
        DispatchCase{"prefix_error_reported", "che.k", std::nullopt, -4, -2, true, "DP", -2, false},
        DispatchCase{"prefix_only", "che.k", std::nullopt, std::nullopt, 0, false, "P", 0, false},
        DispatchCase{"keep_asked_by_exact_without_cache", "che.k", -20, 0, 0, false, "E",
                     std::nullopt, true},
        DispatchCase{"keep_asked_by_default_without_cache", "che.k", -4, -20, 0, false, "ED",
                     std::nullopt, true},
        DispatchCase{"nobody_cached", "rtc.k", std::nullopt, -4, 0, true, "D", std::nullopt,
                     true},
        DispatchCase{"nobody_not_cached", "rtc.k", std::nullopt, -4, 0, false, "D", -4, false},
        DispatchCase{"all_decline_cached", "che.k", -4, -4, -4, true, "EDP", std::nullopt, true},
        DispatchCase{"all_decline_not_cached", "che.k", -4, -4, -4, false, "EDP", -4, false},
        DispatchCase{"no_dot_dropped_silently", "chek", std::nullopt, -4, 0, true, "D",
                     std::nullopt, false},
        DispatchCase{"no_handlers_at_all", "rtc.k", std::nullopt, std::nullopt, std::nullopt,
                     false, "", -4, false},
        DispatchCase{"prefix_is_case_sensitive", "CHE.k", std::nullopt, std::nullopt, 0, false,
                     "", -4, false}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

TEST_F(RtcParametersTest, EmptyNameIsReportedWhateverTheCache) {
  FakeHandler fallback("D", 0);
  registry.setDefaultHandler(&fallback);
  for (bool cache : {true, false}) {
    reporter.clear();
    registry.onSetParameters("{\"\":1}", cache, false);
    ASSERT_EQ(reporter.reports().size(), 1u);
    EXPECT_EQ(reporter.reports()[0], std::make_pair(std::string(), -4));
  }
  EXPECT_TRUE(fallback.sets.empty());
}

TEST_F(RtcParametersTest, MembersAreAppliedInObjectOrderAndEachReported) {
  FakeHandler a("a", 0), b("b", -2);
  std::vector<std::string> trace;
  a.trace = b.trace = &trace;
  registry.registerHandler("rtc.a", &a);
  registry.registerHandler("rtc.b", &b);
  registry.onSetParameters("{\"rtc.b\":1,\"rtc.a\":2,\"rtc.c\":3}", false, false);
  EXPECT_EQ(trace, (std::vector<std::string>{"b", "a"}));
  const std::vector<std::pair<std::string, int>> expected = {
      {"rtc.b", -2}, {"rtc.a", 0}, {"rtc.c", -4}};
  EXPECT_EQ(reporter.reports(), expected);
  EXPECT_EQ(a.sets[0].second, "2");
}

// The API's answer goes out when the object is queued, so a refusal on the
// engine thread is raised once more for the application: the first refused
// member's key and result, once per object, never while quiet.
TEST_F(RtcParametersTest, FirstRefusedMemberIsRaisedOncePerObject) {
  FakeHandler ok("ok", 0), bad("bad", -2), busy("busy", -5), later("later", -20);
  registry.registerHandler("rtc.ok", &ok);
  registry.registerHandler("rtc.bad", &bad);
  registry.registerHandler("rtc.busy", &busy);
  registry.registerHandler("rtc.later", &later);
  struct Case {
    const char* json;
    bool quiet;
    std::vector<std::pair<std::string, int>> refusals;
  };
  const Case cases[] = {
      {"{\"rtc.ok\":1}", false, {}},                                      // accepted
      {"{\"rtc.ok\":1,\"rtc.later\":2,\"rtc.nobody\":3}", false, {}},  // kept for later
      {"{\"rtc.bad\":1}", false, {{"rtc.bad", -2}}},                     // refused
      {"{\"rtc.ok\":1,\"rtc.busy\":2,\"rtc.bad\":3}", false, {{"rtc.busy", -5}}},  // mixed
      {"{\"rtc.bad\":1,\"rtc.ok\":2}", false, {{"rtc.bad", -2}}},
      {"{\"rtc.bad\":1}", true, {}},  // configuration file, policy: quiet
  };
  for (const Case& c : cases) {
    reporter.clear();
    registry.onSetParameters(c.json, true, c.quiet);
    EXPECT_EQ(reporter.refusals(), c.refusals) << c.json;
  }
}

TEST_F(RtcParametersTest, InvalidTextAndNonObjectsAreIgnoredSilently) {
  FakeHandler fallback("D", 0);
  registry.setDefaultHandler(&fallback);
  fakes::scoped_log_recorder log;
  for (const char* bad : {"{\"rtc.a\":", "[1,2]", "5", "\"rtc.a\"", ""}) {
    registry.onSetParameters(bad, false, false);
  }
  registry.onSetParameters(nullptr, false, false);
  EXPECT_TRUE(fallback.sets.empty());
  EXPECT_TRUE(reporter.reports().empty());
  EXPECT_EQ(log->count_containing("[rp]"), 0u);
}

// --- registration ---

TEST_F(RtcParametersTest, RegistrationRules) {
  FakeHandler first("1"), second("2");
  EXPECT_FALSE(registry.registerHandler("rtc.a", nullptr));
  EXPECT_FALSE(registry.registerHandler("", &first));
  EXPECT_TRUE(registry.registerHandler("rtc.a", &first));
  EXPECT_FALSE(registry.registerHandler("rtc.a", &second));  // the first stays
  registry.onSetParameters("{\"rtc.a\":1}", false, false);
  EXPECT_EQ(first.sets.size(), 1u);
  EXPECT_TRUE(second.sets.empty());

  EXPECT_TRUE(registry.unregisterHandler("rtc.a"));
  EXPECT_FALSE(registry.unregisterHandler("rtc.a"));
  EXPECT_TRUE(registry.registerHandler("rtc.a", &second));

  EXPECT_FALSE(registry.registerHandler2("che.", nullptr));
  EXPECT_FALSE(registry.registerHandler2("", &first));
  EXPECT_TRUE(registry.registerHandler2("che.", &first));
  EXPECT_FALSE(registry.registerHandler2("che.", &second));
  EXPECT_TRUE(registry.unregisterHandler2("che."));
  EXPECT_FALSE(registry.unregisterHandler2("che."));

  EXPECT_TRUE(registry.setDefaultHandler(&first));
  EXPECT_TRUE(registry.setDefaultHandler(nullptr));
  reporter.clear();
  registry.onSetParameters("{\"rtc.z\":1}", false, false);
  EXPECT_EQ(reporter.reports()[0].second, -4);  // the default handler is gone
}

TEST_F(RtcParametersTest, FindHandler2MatchesPrefixesByteForByte) {
  FakeHandler che("che"), video("video");
  registry.registerHandler2("che.", &che);
  registry.registerHandler2("che.video.", &video);
  EXPECT_EQ(registry.findHandler2("che.audio.x"), &che);
  EXPECT_EQ(registry.findHandler2("che.video.x"), &video);  // the longer prefix
  EXPECT_EQ(registry.findHandler2("che."), &che);
  EXPECT_EQ(registry.findHandler2("che"), nullptr);
  EXPECT_EQ(registry.findHandler2("CHE.audio"), nullptr);
  EXPECT_EQ(registry.findHandler2("rtc.x"), nullptr);
  EXPECT_EQ(registry.findHandler2(nullptr), nullptr);
}

// --- pending values and replay ---

TEST_F(RtcParametersTest, CachedValueReachesALaterHandlerAndLeavesThePendingStore) {
  registry.onSetParameters("{\"rtc.later\":1}", true, false);
  EXPECT_TRUE(reporter.reports().empty());
  EXPECT_TRUE(registry.pendingValues().hasNode("rtc.later"));

  FakeHandler later("L", 0);
  EXPECT_TRUE(registry.registerHandler("rtc.later", &later));
  ASSERT_EQ(later.sets.size(), 1u);
  EXPECT_EQ(later.sets[0], std::make_pair(std::string("rtc.later"), std::string("1")));
  EXPECT_FALSE(registry.pendingValues().hasNode("rtc.later"));
  EXPECT_TRUE(reporter.reports().empty());  // replays are not reported
}

TEST_F(RtcParametersTest, RefusedReplayStaysPendingAndRegistrationStillSucceeds) {
  for (int refusal : {-2, -20, -4}) {
    SCOPED_TRACE(refusal);
    const std::string key = "rtc.r" + std::to_string(-refusal);
    registry.onSetParameters(("{\"" + key + "\":5}").c_str(), true, false);
    FakeHandler handler("H", refusal);
    EXPECT_TRUE(registry.registerHandler(key, &handler));
    EXPECT_EQ(handler.sets.size(), 1u);
    EXPECT_EQ(registry.pendingValues().getIntValue(key.c_str(), 0), 5);
    registry.unregisterHandler(key);
  }
}

TEST_F(RtcParametersTest, LaterValueReplacesTheKeptOne) {
  registry.onSetParameters("{\"rtc.x\":1}", true, false);
  registry.onSetParameters("{\"rtc.x\":2}", true, false);
  FakeHandler handler;
  registry.registerHandler("rtc.x", &handler);
  ASSERT_EQ(handler.sets.size(), 1u);
  EXPECT_EQ(handler.sets[0].second, "2");
}

TEST_F(RtcParametersTest, PendingNamesMatchWithoutRegardToCase) {
  registry.onSetParameters("{\"RTC.Mixed\":3}", true, false);
  FakeHandler handler;
  registry.registerHandler("rtc.mixed", &handler);
  ASSERT_EQ(handler.sets.size(), 1u);
  EXPECT_EQ(handler.sets[0], std::make_pair(std::string("rtc.mixed"), std::string("3")));
  EXPECT_FALSE(registry.pendingValues().hasNode("rtc.mixed"));
}

TEST_F(RtcParametersTest, SetParametersKeepsOnlyDottedKeysAndAlwaysAsksToKeep) {
  JsonWrapper value("[1]");
  EXPECT_EQ(registry.setParameters("rtc.a", value.node()), -20);
  EXPECT_EQ(registry.setParameters("plain", value.node()), -20);
  EXPECT_EQ(registry.setParameters(nullptr, value.node()), -20);
  EXPECT_EQ(registry.pendingValues().toString(), "{\"rtc.a\":[1]}");
}

TEST_F(RtcParametersTest, PrefixReplayWalksPendingKeysInOrderAndKeepsFailures) {
  registry.onSetParameters("{\"che.b\":1,\"rtc.x\":2,\"che.a\":3,\"chex\":4,\"che.c\":5}", true,
                           false);
  FakeHandler prefix("P", 0);
  prefix.onSet = [&](const std::string& key) { prefix.setResult = key == "che.a" ? -2 : 0; };
  EXPECT_TRUE(registry.registerHandler2("che.", &prefix));
  std::vector<std::string> keys;
  for (const auto& s : prefix.sets) keys.push_back(s.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"che.b", "che.a", "che.c"}));
  EXPECT_EQ(registry.pendingValues().toString(), "{\"rtc.x\":2,\"che.a\":3}");
}

TEST_F(RtcParametersTest, HandlerSettingParametersDuringItsReplayKeepsThePendingStoreWhole) {
  registry.onSetParameters("{\"rtc.a\":1,\"rtc.z\":2}", true, false);
  FakeHandler handler("A", -2);
  handler.onSet = [&](const std::string&) { registry.onSetParameters("{\"rtc.b\":5}", true, true); };
  registry.registerHandler("rtc.a", &handler);
  // The refused value is back in its place, the new one after the others.
  EXPECT_EQ(registry.pendingValues().toString(), "{\"rtc.a\":1,\"rtc.z\":2,\"rtc.b\":5}");

  // This one asks to keep its values; during its replay it sets its own key
  // again, which lands in the pending store as the newer value.
  FakeHandler replacing("R", -20);
  bool once = false;
  replacing.onSet = [&](const std::string&) {
    if (once) return;
    once = true;
    registry.onSetParameters("{\"rtc.z\":9}", true, true);
  };
  registry.registerHandler("rtc.z", &replacing);
  EXPECT_EQ(replacing.sets.size(), 2u);
  // Not taken, and a newer value arrived meanwhile: the newer one stays.
  EXPECT_EQ(registry.pendingValues().getIntValue("rtc.z", 0), 9);
}

// --- quiet flag ---

TEST_F(RtcParametersTest, QuietSuppressesReportsAndTheLogLineAndIsRestored) {
  fakes::scoped_log_recorder log;
  FakeHandler handler("H", -2);
  registry.registerHandler("rtc.q", &handler);
  registry.onSetParameters("{\"rtc.q\":1}", false, true);
  EXPECT_TRUE(reporter.reports().empty());
  EXPECT_EQ(reporter.suppressed(), 1);
  EXPECT_FALSE(reporter.isQuiet());
  EXPECT_EQ(log->count_containing("[rp] "), 0u);

  registry.onSetParameters("{\"rtc.q\":1}", false, false);
  ASSERT_EQ(reporter.reports().size(), 1u);
  EXPECT_EQ(log->count("[rp] {\"rtc.q\":1}", commons::LOG_INFO), 1u);
}

TEST_F(RtcParametersTest, NestedApplicationRestoresEachLevelsFlag) {
  FakeHandler outer("O", 0), inner("I", 0);
  std::vector<bool> seen;
  outer.onSet = [&](const std::string&) {
    seen.push_back(reporter.isQuiet());
    registry.onSetParameters("{\"rtc.inner\":1}", false, false);
    seen.push_back(reporter.isQuiet());
  };
  inner.onSet = [&](const std::string&) { seen.push_back(reporter.isQuiet()); };
  registry.registerHandler("rtc.outer", &outer);
  registry.registerHandler("rtc.inner", &inner);

  reporter.setQuiet(false);
  registry.onSetParameters("{\"rtc.outer\":1,\"rtc.other\":2}", false, true);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(reporter.isQuiet());
  // Only the inner, loud level reached the application.
  EXPECT_EQ(reporter.reports(),
            (std::vector<std::pair<std::string, int>>{{"rtc.inner", 0}}));
  EXPECT_EQ(reporter.suppressed(), 2);

  // A flag that was already set stays set after a loud application.
  reporter.clear();
  reporter.setQuiet(true);
  registry.onSetParameters("{\"rtc.inner\":1}", false, false);
  EXPECT_TRUE(reporter.isQuiet());
}

// --- queries ---

TEST_F(RtcParametersTest, QueryAnswersTheKeysWhoseHandlersSucceed) {
  FakeHandler callId, profile, fallback;
  callId.answer = "\"ABC\"";
  profile.answer = "[40,1]";
  fallback.getResult = -2;
  registry.registerHandler("rtc.call_id", &callId);
  registry.registerHandler("rtc.video.profile", &profile);
  registry.setDefaultHandler(&fallback);

  JsonWrapper out;
  registry.onGetParameters(
      "[\"rtc.call_id\",\"rtc.video.profile:arg:more\",5,\"\",\"rtc.unknown\",\"rtc.call_id:\"]",
      out);
  EXPECT_EQ(out.toString(), "{\"rtc.call_id\":\"ABC\",\"rtc.video.profile\":[40,1]}");
  ASSERT_EQ(profile.gets.size(), 1u);
  EXPECT_EQ(profile.gets[0].first, "rtc.video.profile");
  EXPECT_EQ(profile.gets[0].second, std::optional<std::string>("arg:more"));
  ASSERT_EQ(callId.gets.size(), 2u);
  EXPECT_EQ(callId.gets[0].second, std::nullopt);
  EXPECT_EQ(callId.gets[1].second, std::nullopt);  // nothing after the colon
  ASSERT_EQ(fallback.gets.size(), 1u);
  EXPECT_EQ(fallback.gets[0].first, "rtc.unknown");
}

TEST_F(RtcParametersTest, QueryAsksExactThenPrefixThenDefaultWithoutFallingThrough) {
  FakeHandler exact, prefix, fallback;
  exact.getResult = -2;
  prefix.answer = "\"p\"";
  fallback.answer = "\"d\"";
  registry.registerHandler("che.exact", &exact);
  registry.registerHandler2("che.", &prefix);
  registry.setDefaultHandler(&fallback);
  JsonWrapper out;
  registry.onGetParameters("[\"che.exact\",\"che.other\",\"rtc.other\"]", out);
  EXPECT_EQ(out.toString(), "{\"che.other\":\"p\",\"rtc.other\":\"d\"}");
  EXPECT_EQ(exact.gets.size(), 1u);
  EXPECT_EQ(prefix.gets.size(), 1u);
  EXPECT_EQ(fallback.gets.size(), 1u);
}

TEST_F(RtcParametersTest, QueryThatIsNotAnArrayLeavesTheAnswerUntouched) {
  FakeHandler fallback;
  registry.setDefaultHandler(&fallback);
  for (const char* bad : {"{\"rtc.a\":1}", "[\"rtc.a\"", "\"rtc.a\""}) {
    JsonWrapper out("{\"kept\":true}");
    registry.onGetParameters(bad, out);
    EXPECT_EQ(out.toString(), "{\"kept\":true}") << bad;
  }
  EXPECT_TRUE(fallback.gets.empty());
}

// --- secrets in the log line ---

TEST_F(RtcParametersTest, SecretsNeverReachTheLog) {
  FakeHandler fallback("D", 0);
  registry.setDefaultHandler(&fallback);
  fakes::scoped_log_recorder log(commons::LOG_INFO | commons::LOG_WARN | commons::LOG_ERROR |
                                 commons::LOG_FATAL | commons::LOG_DEBUG | commons::LOG_DETAIL);
  const std::vector<std::string> secrets = {"MasterS3cret", "ChanKeyAAA", "PermKeyBBB",
                                            "RecKeyCCC", "RecKeyDDD", "ChanKeyEEE",
                                            "NestedFFF", "SecretGGG"};
  registry.onSetParameters(
      "{\"rtc.audio.dtx\":1,"
      "\"rtc.encryption.master_key\":\"MasterS3cret\","
      "\"rtc.renew_channel_key\":\"ChanKeyAAA\","
      "\"rtc.client_role\":[1,\"PermKeyBBB\"],"
      "\"rtc.api.start_recording_service\":\"RecKeyCCC\","
      "\"rtc.api.stop_recording_service\":\"RecKeyDDD\","
      "\"RTC.Renew_Channel_Key\":\"ChanKeyEEE\","
      "\"rtc.netob\":{\"rtc.encryption.master_key\":\"NestedFFF\",\"che.secret\":\"SecretGGG\"}}",
      true, false);
  const auto lines = log->lines();
  ASSERT_EQ(log->count_containing("[rp] "), 1u);
  for (const auto& line : lines) {
    for (const auto& secret : secrets) EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("master_key"), std::string::npos) << line.text;
  }
  std::string logged;
  for (const auto& line : lines)
    if (line.text.rfind("[rp] ", 0) == 0) logged = line.text;
  EXPECT_NE(logged.find("\"rtc.audio.dtx\":1"), std::string::npos) << logged;
  EXPECT_NE(logged.find("\"rtc.renew_channel_key\":\"<redacted>\""), std::string::npos) << logged;
  EXPECT_NE(logged.find("\"rtc.client_role\":[1,\"<redacted>\"]"), std::string::npos) << logged;
  // The members themselves still reached their handler.
  EXPECT_EQ(fallback.sets.size(), 8u);
}

TEST(RtcParametersRedaction, OnlyTheSecretsChange) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"{\"rtc.encryption.master_key\":\"x\",\"rtc.audio.dtx\":1}", "{\"rtc.audio.dtx\":1}"},
      {"{\"rtc.encryption.master_key\":5}", "{}"},
      {"{\"rtc.renew_channel_key\":\"k\"}", "{\"rtc.renew_channel_key\":\"<redacted>\"}"},
      {"{\"rtc.client_role\":[2,\"k\"]}", "{\"rtc.client_role\":[2,\"<redacted>\"]}"},
      {"{\"rtc.client_role\":\"k\"}", "{\"rtc.client_role\":\"<redacted>\"}"},
      {"{\"rtc.api.start_recording_service\":\"k\"}",
       "{\"rtc.api.start_recording_service\":\"<redacted>\"}"},
      {"{\"rtc.api.query_recording_service_status\":true}",
       "{\"rtc.api.query_recording_service_status\":true}"},
      {"{\"rtc.zel_list\":[\"10.0.0.1\"],\"rtc.log_filter\":15}",
       "{\"rtc.zel_list\":[\"10.0.0.1\"],\"rtc.log_filter\":15}"},
      // A stream URL keeps its host and path; credentials and query go.
      {"{\"rtc.api.video.start_play_stream\":\"http://u:pw@127.0.0.1:8080/live.flv?token=s#f\"}",
       "{\"rtc.api.video.start_play_stream\":\"http://***@127.0.0.1:8080/live.flv?***\"}"},
      {"{\"rtc.api.video.start_play_stream\":\"http://127.0.0.1/a@b/live.flv#t\"}",
       "{\"rtc.api.video.start_play_stream\":\"http://127.0.0.1/a@b/live.flv#***\"}"},
      {"{\"RTC.API.VIDEO.START_PLAY_STREAM\":\"u:pw@127.0.0.1\"}",
       "{\"RTC.API.VIDEO.START_PLAY_STREAM\":\"***@127.0.0.1\"}"},
      {"{\"rtc.api.video.start_play_stream\":\"http://127.0.0.1:8080/live.flv\"}",
       "{\"rtc.api.video.start_play_stream\":\"http://127.0.0.1:8080/live.flv\"}"},
      {"{\"rtc.api.video.start_play_stream\":5}", "{\"rtc.api.video.start_play_stream\":5}"},
  };
  for (const Case& c : cases) {
    JsonWrapper in(c.in);
    EXPECT_EQ(RtcParameters::redactedForLog(in), c.out) << c.in;
  }
}

// The recording operations answer -20 while their request runs: nothing of
// them stays in the pending store, so a handler that registers later is
// not handed the key (and the recording started or stopped again).
TEST_F(RtcParametersTest, RequestsUnderWayAreNotKeptForLaterHandlers) {
  FakeHandler fallback("D", kParameterKeepPending);
  registry.setDefaultHandler(&fallback);
  registry.onSetParameters(
      "{\"rtc.api.start_recording_service\":\"rk\",\"RTC.API.stop_recording_service\":\"rk\","
      "\"rtc.api.query_recording_service_status\":true,\"rtc.other\":1}",
      false, false);
  EXPECT_EQ(fallback.sets.size(), 4u);
  EXPECT_TRUE(reporter.reports().empty());
  EXPECT_EQ(registry.pendingValues().toString(), "{\"rtc.other\":1}");
  FakeHandler late("L", 0);
  registry.registerHandler2("rtc.", &late);
  ASSERT_EQ(late.sets.size(), 1u);
  EXPECT_EQ(late.sets[0].first, "rtc.other");
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
