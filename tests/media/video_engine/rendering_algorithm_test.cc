// The large-group stream choice against report texts: what the video
// engine's report says goes in, the calls on a recording engine come out.
#include "media/video_engine/rendering_algorithm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/fakes/recording_group_streaming_video.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace kovra {
namespace media {
namespace {

constexpr int kDurationMs = 4000;

struct User {
  unsigned uid;
  int viewWidth, viewHeight, rendered, high, width, height, connected;
};

// Rendering 10 frames a second on the high stream in a view of the
// picture's size.
User Fluent(unsigned uid) { return {uid, 640, 360, 40, 1, 640, 360, 1}; }

std::vector<User> FluentUsers(unsigned first, int count) {
  std::vector<User> users;
  for (int i = 0; i < count; ++i) users.push_back(Fluent(first + i));
  return users;
}

struct Settings {
  int bps, fps, width, height;
};
constexpr Settings kOriginal{500000, 15, 640, 360};

// The report as the video engine writes it: the remote users, then the
// local user (uid 0), then the send settings.
std::string Report(const std::vector<User>& users, Settings settings) {
  char line[256];
  std::string text;
  snprintf(line, sizeof(line), " users: %d\n", static_cast<int>(users.size()) + 1);
  text += line;
  for (const User& u : users) {
    snprintf(line, sizeof(line),
             " size %d x %d rendered %d high %d vedio %d x %d uid %u connected %d \n",
             u.viewWidth, u.viewHeight, u.rendered, u.high, u.width, u.height, u.uid,
             u.connected);
    text += line;
  }
  text += " size 0 x 0 rendered 0 high 1 vedio 0 x 0 uid 0 connected 0 \n";
  snprintf(line, sizeof(line), " bpscfg %d fpscfg %d sizecfg %d x %d \n", settings.bps,
           settings.fps, settings.width, settings.height);
  return text + line;
}

// One decision run as the worker does it; the calls it made.
std::vector<std::string> DecisionRun(RenderingAlgorithm& algorithm,
                                     fakes::RecordingGroupStreamingVideo& video,
                                     const std::string& report) {
  video.clear();
  video.setReport(report);
  if (algorithm.CollectVideoStatusData(&video, kDurationMs) == 0 && algorithm.MakeDecision() == 0) {
    EXPECT_EQ(algorithm.Execution(&video), 0);
  }
  return video.calls();
}

struct Case {
  const char* name;
  std::vector<User> users;
  Settings settings;
  std::vector<unsigned> high;  // the rest of the remote users get the low stream
  std::vector<std::string> settingCalls;
};

std::vector<std::string> Expected(const Case& c) {
  std::vector<std::string> calls;
  for (const User& u : c.users) {
    bool high = false;
    for (unsigned h : c.high) high = high || h == u.uid;
    calls.push_back("SetUserStream(" + std::to_string(u.uid) + (high ? ",0)" : ",1)"));
  }
  calls.insert(calls.end(), c.settingCalls.begin(), c.settingCalls.end());
  return calls;
}

std::vector<User> With(std::vector<User> users, size_t index, User changed) {
  users[index] = changed;
  return users;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // Size stays (no resolution call), 60 / 5 fps, 400000 / 5 bps.
  cases.push_back({"five users at 640x360 15 fps", FluentUsers(11, 5), kOriginal,
                   {11, 12, 13, 14, 15},
                   {"setMaxVideoBitrate(80000)", "setCodecRates(0,12)"}});
  // Nine high streams at most; the small cap, the minimum frame rate,
  // 400000 / 13 bps.
  cases.push_back({"thirteen users", FluentUsers(11, 13), kOriginal,
                   {11, 12, 13, 14, 15, 16, 17, 18, 19},
                   {"setCodecResolution(240,240)", "setMaxVideoBitrate(30769)",
                    "setCodecRates(0,8)"}});
  // Ties go to the earlier user in the report; the medium cap.
  cases.push_back({"twelve equal users", FluentUsers(11, 12), kOriginal,
                   {11, 12, 13, 14, 15, 16, 17, 18, 19},
                   {"setCodecResolution(320,320)", "setMaxVideoBitrate(33333)",
                    "setCodecRates(0,8)"}});
  // max(60 / 4, 8) = 15 is the original: set back to it.
  cases.push_back({"four users", FluentUsers(11, 4), kOriginal, {11, 12, 13, 14},
                   {"setMaxVideoBitrate(100000)", "setCodecRates(0,15)"}});
  // A quarter of the picture's area in view: low whatever its frame rate.
  cases.push_back({"a view a quarter of the picture",
                   With(FluentUsers(11, 5), 2, {13, 320, 180, 200, 1, 640, 360, 1}), kOriginal,
                   {11, 12, 14, 15},
                   {"setMaxVideoBitrate(80000)", "setCodecRates(0,12)"}});
  cases.push_back({"unknown picture size",
                   With(FluentUsers(11, 5), 0, {11, 640, 360, 40, 1, 0, 0, 1}), kOriginal,
                   {12, 13, 14, 15},
                   {"setMaxVideoBitrate(80000)", "setCodecRates(0,12)"}});
  // Below one frame a second: no candidate.
  cases.push_back({"a user below one frame a second",
                   With(FluentUsers(11, 5), 4, {15, 640, 360, 3, 1, 640, 360, 1}), kOriginal,
                   {11, 12, 13, 14},
                   {"setMaxVideoBitrate(80000)", "setCodecRates(0,12)"}});
  // Between one and three frames a second only a user already on the high
  // stream stays a candidate.
  cases.push_back({"two frames a second on high and on low",
                   With(With(FluentUsers(11, 5), 0, {11, 640, 360, 8, 1, 640, 360, 1}), 1,
                        {12, 1280, 720, 8, 0, 640, 360, 1}),
                   kOriginal, {11, 13, 14, 15},
                   {"setMaxVideoBitrate(80000)", "setCodecRates(0,12)"}});
  // Original settings not known: streams only.
  cases.push_back({"no original bitrate", FluentUsers(11, 5), {0, 15, 640, 360},
                   {11, 12, 13, 14, 15}, {}});
  // A larger original picture is capped at 640 x 360.
  cases.push_back({"five users sending 1280x720", FluentUsers(11, 5), {1000000, 15, 1280, 720},
                   {11, 12, 13, 14, 15},
                   {"setCodecResolution(640,360)", "setMaxVideoBitrate(80000)",
                    "setCodecRates(0,12)"}});
  return cases;
}

TEST(RenderingAlgorithmTest, ReportsBecomeStreamChoicesAndSendSettings) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    RenderingAlgorithm algorithm;
    fakes::RecordingGroupStreamingVideo video;
    EXPECT_EQ(DecisionRun(algorithm, video, Report(c.users, c.settings)), Expected(c));
  }
}

TEST(RenderingAlgorithmTest, FewerThanFourConnectedUsersChangeNothing) {
  // Five listed, three connected.
  std::vector<User> users = FluentUsers(11, 5);
  users[1].connected = 0;
  users[3].connected = 0;
  RenderingAlgorithm algorithm;
  fakes::RecordingGroupStreamingVideo video;
  video.setReport(Report(users, kOriginal));
  ASSERT_EQ(algorithm.CollectVideoStatusData(&video, kDurationMs), 0);
  EXPECT_EQ(algorithm.connectedCount(), 3);
  EXPECT_EQ(algorithm.userCount(), 6);
  EXPECT_EQ(algorithm.MakeDecision(), -1);
  EXPECT_TRUE(video.calls().empty());
}

TEST(RenderingAlgorithmTest, SettingsInForceAreNotSetAgainButStreamsAre) {
  RenderingAlgorithm algorithm;
  fakes::RecordingGroupStreamingVideo video;
  DecisionRun(algorithm, video, Report(FluentUsers(11, 5), kOriginal));
  const std::vector<std::string> second =
      DecisionRun(algorithm, video, Report(FluentUsers(11, 5), {80000, 12, 640, 360}));
  EXPECT_EQ(second, (std::vector<std::string>{"SetUserStream(11,0)", "SetUserStream(12,0)",
                                               "SetUserStream(13,0)", "SetUserStream(14,0)",
                                               "SetUserStream(15,0)"}));
  // The originals stay those of the first report.
  EXPECT_EQ(algorithm.origBps(), 500000);
  EXPECT_EQ(algorithm.origFps(), 15);
}

TEST(RenderingAlgorithmTest, FourUsersSetTheOriginalFrameRateOnEveryRun) {
  RenderingAlgorithm algorithm;
  fakes::RecordingGroupStreamingVideo video;
  for (int run = 0; run < 3; ++run) {
    const std::vector<std::string> calls =
        DecisionRun(algorithm, video, Report(FluentUsers(11, 4), {100000, 15, 640, 360}));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "setCodecRates(0,15)") << "run " << run;
  }
}

TEST(RenderingAlgorithmTest, LowStreamUserInALargeViewScoresRatioAndFrameRate) {
  // Four times the picture's area on the low stream: 4 x 0.25 = 1.0, and
  // 10 frames a second: 0.25 + 2.0.
  std::vector<User> users = FluentUsers(11, 5);
  users[2] = {13, 1280, 720, 40, 0, 640, 360, 1};
  RenderingAlgorithm algorithm;
  fakes::RecordingGroupStreamingVideo video;
  video.setReport(Report(users, kOriginal));
  ASSERT_EQ(algorithm.CollectVideoStatusData(&video, kDurationMs), 0);
  ASSERT_EQ(algorithm.MakeDecision(), 0);
  const RenderingAlgorithm::UserRecord& user = algorithm.users()[2];
  EXPECT_EQ(user.uid, 13u);
  EXPECT_FALSE(user.onHighStream);
  EXPECT_FLOAT_EQ(user.sizeRatio, 1.0f);
  EXPECT_FLOAT_EQ(user.score, 2.25f);
  EXPECT_EQ(user.decision, RenderingAlgorithm::kHighStream);
  // The fluent high-stream users in views of their picture's size: 1 + 2.
  EXPECT_FLOAT_EQ(algorithm.users()[0].score, 3.0f);
}

TEST(RenderingAlgorithmTest, SettingsLoweredForAGroupGoBackOnceWhenItShrinks) {
  RenderingAlgorithm algorithm;
  fakes::RecordingGroupStreamingVideo video;
  DecisionRun(algorithm, video, Report(FluentUsers(11, 13), kOriginal));
  EXPECT_TRUE(algorithm.lowered());
  const Settings lowered{30769, 8, 240, 240};

  // Three connected now: no stream choice, the originals back.
  EXPECT_EQ(DecisionRun(algorithm, video, Report(FluentUsers(11, 3), lowered)),
            (std::vector<std::string>{"setCodecResolution(640,360)",
                                      "setMaxVideoBitrate(500000)", "setCodecRates(0,15)"}));
  EXPECT_FALSE(algorithm.lowered());
  // Once: a later small-group run leaves whatever is in force alone.
  EXPECT_TRUE(DecisionRun(algorithm, video, Report(FluentUsers(11, 3), lowered)).empty());
  EXPECT_TRUE(DecisionRun(algorithm, video, Report(FluentUsers(11, 2), kOriginal)).empty());

  // The group grows and shrinks again: lowered and restored again.
  EXPECT_EQ(DecisionRun(algorithm, video, Report(FluentUsers(11, 5), kOriginal)).back(),
            "setCodecRates(0,12)");
  EXPECT_EQ(DecisionRun(algorithm, video, Report(FluentUsers(11, 1), {80000, 12, 640, 360})),
            (std::vector<std::string>{"setMaxVideoBitrate(500000)", "setCodecRates(0,15)"}));
}

TEST(RenderingAlgorithmTest, NothingIsPutBackWhenNothingWasLowered) {
  RenderingAlgorithm algorithm;
  fakes::RecordingGroupStreamingVideo video;
  // Originals unknown: streams assigned, nothing lowered.
  DecisionRun(algorithm, video, Report(FluentUsers(11, 5), {0, 15, 640, 360}));
  EXPECT_FALSE(algorithm.lowered());
  EXPECT_TRUE(DecisionRun(algorithm, video, Report(FluentUsers(11, 2), {0, 15, 640, 360})).empty());
}

TEST(RenderingAlgorithmTest, UnreadableReportsEndTheRunWithNothingChanged) {
  const std::string good = Report(FluentUsers(11, 5), kOriginal);
  struct Bad {
    const char* name;
    std::string report;
  };
  const std::vector<Bad> reports = {
      {"empty", ""},
      {"no count", " size 640 x 360 rendered 40 high 1 vedio 640 x 360 uid 11 connected 1 \n"},
      {"count zero", " users: 0\n bpscfg 500000 fpscfg 15 sizecfg 640 x 360 \n"},
      {"garbage count", " users: many\n"},
      // Six announced, five lines follow and then nothing.
      {"a user line missing", good.substr(0, good.find(" size 0 x 0"))},
      // Every user line, but no line break before the settings line.
      {"settings line missing", good.substr(0, good.find(" bpscfg") - 1)},
      // A count the text cannot back.
      {"huge count", " users: 4000000000\n" + good.substr(good.find('\n') + 1)},
  };
  for (const Bad& bad : reports) {
    SCOPED_TRACE(bad.name);
    RenderingAlgorithm algorithm;
    fakes::RecordingGroupStreamingVideo video;
    video.setReport(bad.report);
    EXPECT_EQ(algorithm.CollectVideoStatusData(&video, kDurationMs), -1);
    EXPECT_TRUE(video.calls().empty());
    // The next run starts afresh.
    EXPECT_EQ(DecisionRun(algorithm, video, good).back(), "setCodecRates(0,12)");
  }
}

TEST(RenderingAlgorithmTest, AShortUserLineLeavesItsMissingFieldsAtZero) {
  // The first user line stops after its view size: nothing of the next line
  // may be read into it.
  std::string report = " users: 2\n size 640 x 360\n";
  report += " size 320 x 180 rendered 40 high 1 vedio 640 x 360 uid 11 connected 1 \n";
  report += " bpscfg 500000 fpscfg 15 sizecfg 640 x 360 \n";
  RenderingAlgorithm algorithm;
  fakes::RecordingGroupStreamingVideo video;
  video.setReport(report);
  ASSERT_EQ(algorithm.CollectVideoStatusData(&video, kDurationMs), 0);
  ASSERT_EQ(algorithm.users().size(), 2u);
  EXPECT_EQ(algorithm.users()[0].viewWidth, 640);
  EXPECT_EQ(algorithm.users()[0].renderedFrames, 0);
  EXPECT_EQ(algorithm.users()[0].uid, 0u);
  EXPECT_EQ(algorithm.users()[1].uid, 11u);
  EXPECT_FLOAT_EQ(algorithm.users()[1].sizeRatio, 0.25f);
  EXPECT_EQ(algorithm.connectedCount(), 1);
  EXPECT_EQ(algorithm.bps(), 500000);
  EXPECT_EQ(algorithm.height(), 360);
}

TEST(RenderingAlgorithmTest, OriginalsComeOnlyFromACompleteSettingsLine) {
  RenderingAlgorithm algorithm;
  fakes::RecordingGroupStreamingVideo video;
  std::string cut = Report(FluentUsers(11, 5), kOriginal);
  cut = cut.substr(0, cut.find(" fpscfg")) + "\n";
  video.setReport(cut);
  ASSERT_EQ(algorithm.CollectVideoStatusData(&video, kDurationMs), 0);
  EXPECT_EQ(algorithm.origWidth(), 0);
  video.setReport(Report(FluentUsers(11, 5), kOriginal));
  ASSERT_EQ(algorithm.CollectVideoStatusData(&video, kDurationMs), 0);
  EXPECT_EQ(algorithm.origWidth(), 640);
  EXPECT_EQ(algorithm.origBps(), 500000);
}

TEST(RenderingAlgorithmTest, ANullEngineIsRefused) {
  RenderingAlgorithm algorithm;
  EXPECT_EQ(algorithm.CollectVideoStatusData(nullptr, kDurationMs), -1);
  EXPECT_EQ(algorithm.Execution(nullptr), -1);
}

TEST(RenderingAlgorithmTest, EveryStepIsLoggedAtInfoLevel) {
  test::VieTraceLines trace;
  RenderingAlgorithm algorithm;
  fakes::RecordingGroupStreamingVideo video;
  DecisionRun(algorithm, video, Report(FluentUsers(11, 5), kOriginal));
  const KovraRTC::TraceLevel info = KovraRTC::kTraceInfo;
  for (const char* line :
       {"[STREAMING] #########################################", "[STREAMING] Duration: 4000 ms",
        "[STREAMING] max significant remote users = 9 fpsFactor = 1.000000 sizeFactor = 2.000000",
        "[STREAMING] threshold(S=1.0 P=3.0)", "[STREAMING] video engine parameters:",
        "[STREAMING]  users: 6", "[STREAMING] total user count 6",
        "[STREAMING] online remote users: 5", "[STREAMING] user 11 score 3.000000",
        "[STREAMING] user 12 rendered frames 40 duration 4000",
        "[STREAMING] original settings: 640 x 360, bps 500000 fps 15",
        "[STREAMING] Set high resolution video for user 15", "[STREAMING] set video bitrate 80000",
        "[STREAMING] set video fps 12"}) {
    EXPECT_EQ(trace.Count(info, line), 1) << line << "\n" << trace.Text(KovraRTC::kTraceAll);
  }
  EXPECT_EQ(trace.Count(info, "[STREAMING] set video resolution"), 0);
}

}  // namespace
}  // namespace media
}  // namespace kovra
