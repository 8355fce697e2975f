/*
 * Tests the lookup of built-in device profiles by model prefix and the one JSON document that
 * holds the active profile. SetProfile replaces that document, MergeProfile moves members into it,
 * and the audio engine getters read it with a fallback for missing values. GetProfile returns an
 * independent copy, while ReadProfile and UpdateProfile run a callback on the document under its
 * lock. As the document is shared by the whole process, the fixture empties it around each test.
 * The last test runs writers and readers at once to look for half-made changes.
 */
#include "media/base/data/device_profile.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/base/system/trace/trace.h"
#include "tests/media/base/system/trace/trace_test_util.h"

namespace kovra {
namespace profile {
namespace {

using KovraRTC::JsonWrapper;

// The texts are compared character by character, so even the double spaces must match the built-in
// table.
const char kMacBookText[] =
    R"({"audioEngine":{"magicId":4000,  "hwAPM": true, "AESforSpeaker": false}})";
const char kMacminiText[] =
    R"({"audioEngine":{"magicId":4001,  "hwAPM": true, "AESforSpeaker": false}})";
const char kOldProText[] =
    R"({"audioEngine":{"magicId":4002,  "hwAPM": true, "AESforSpeaker": false}})";
const char kAirText[] =
    R"({"audioEngine":{"magicId":4003,  "hwAPM": true, "AESforSpeaker": false}})";

// Empties the shared document before and after each test, so no test sees another's profile. The
// cast on the null is needed because SetProfile also takes a cJSON pointer and a bare nullptr
// would be ambiguous.
class DeviceProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProfile(static_cast<const char*>(nullptr)); }
  void TearDown() override { SetProfile(static_cast<const char*>(nullptr)); }
};

TEST_F(DeviceProfileTest, BuiltInTableInLookupOrder) {
  struct Row {
    const char* prefix;
    const char* text;
  };
  const Row rows[] = {
      {"MacBook", kMacBookText},        {"Macmini", kMacminiText},    {"MacBookPro8", kOldProText},
      {"MacBookPro7", kOldProText},     {"MacBookPro6", kOldProText}, {"MacBookPro5", kOldProText},
      {"MacBookAir", kAirText},
  };
  // A fatal check, because the loop below uses the table's count to index the local rows.
  ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), g_profile_count);
  for (size_t i = 0; i < g_profile_count; ++i) {
    EXPECT_STREQ(rows[i].prefix, g_profiles[i].model_prefix);
    EXPECT_STREQ(rows[i].text, g_profiles[i].profile);
  }
  // The old MacBook Pro rows share one text.
  EXPECT_EQ(g_profiles[2].profile, g_profiles[5].profile);
}

TEST_F(DeviceProfileTest, FindProfilePrefersTheLongestPrefix) {
  struct Case {
    const char* model;
    const char* expected;  // None: no profile.
  };
  // MacBookPro8,2 also begins with MacBook, which stands first in the table, yet the longer
  // MacBookPro8 wins. MacBookPro11,1 matches none of the numbered Pro rows and falls back to
  // MacBook. Matching respects case, and a model shorter than the prefixes, such as MacBoo, finds
  // nothing.
  const Case cases[] = {
      {"MacBookPro8", kOldProText},    {"MacBookPro8,2", kOldProText},
      {"MacBookPro5,5", kOldProText},  {"MacBookPro11,1", kMacBookText},
      {"MacBook8,1", kMacBookText},    {"MacBookAir6,2", kAirText},
      {"Macmini7,1", kMacminiText},    {"iMac14,2", nullptr},
      {"macbookpro8,1", nullptr},      {"MacBoo", nullptr},
      {"", nullptr},                   {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model != nullptr ? c.model : "(null)");
    const char* found = findProfile(c.model);
    if (c.expected == nullptr) {
      EXPECT_EQ(nullptr, found);
    } else {
      EXPECT_STREQ(c.expected, found);
    }
  }
}

TEST_F(DeviceProfileTest, LookupsAreTraced) {
  KovraRTC::testing_util::ScopedLevelFilter filter(KovraRTC::kTraceInfo);
  KovraRTC::Trace::CreateTrace();
  KovraRTC::testing_util::RecordingCallback recorder;
  ASSERT_EQ(0, KovraRTC::Trace::SetTraceCallback(&recorder));
  findProfile("MacBookPro8,1");
  findProfile("iMac14,2");
  findProfile("");
  // Supplies the magicId 4002 that the "Device type" message is expected to show.
  MergeProfile(R"({"audioEngine":{"applicationMode":1,"magicId":4002}})");
  canUseHardwareEncoder();
  // The flush comes before the counting, so that messages still on their way to the callback are
  // recorded.
  KovraRTC::Trace::Flush();
  EXPECT_EQ(1u, recorder.TextsWith("found 'MacBookPro8' for device 'MacBookPro8,1'").size());
  EXPECT_EQ(1u, recorder.TextsWith("found 'NULL' device: 'iMac14,2'").size());
  EXPECT_TRUE(recorder.TextsWith("found 'NULL' device: ''").empty());  // Not even looked up.
  EXPECT_EQ(1u, recorder.TextsWith("Device type: 4002").size());
  // The callback is detached first because the recorder is a local object and must not be called
  // once it is gone. ReturnTrace then pairs with CreateTrace.
  KovraRTC::Trace::SetTraceCallback(nullptr);
  KovraRTC::Trace::ReturnTrace();
}

TEST_F(DeviceProfileTest, HardwareCodecAnswers) {
  struct Case {
    const char* audio_engine;
    bool encoder;
    bool decoder;
  };
  // Both answers need applicationMode to be the number 1; the string "1" does not count. Encoding
  // is then on by default and decoding off. Only real booleans change that: h264HardwareEncoding
  // 0, faultHwEncoder 1 and the string "yes" are ignored, whereas faultHwEncoder true turns
  // encoding off.
  const Case cases[] = {
      {R"({"applicationMode":1})", true, false},
      {R"({"applicationMode":1,"h264HardwareEncoding":0})", true, false},
      {R"({"applicationMode":1,"faultHwEncoder":true})", false, false},
      {R"({"applicationMode":1,"faultHwEncoder":1})", true, false},
      {R"({"applicationMode":1,"h264HardwareEncoding":false,"h264HardwareDecoding":true})", false,
       true},
      {R"({"applicationMode":1,"h264HardwareDecoding":"yes"})", true, false},
      {R"({"applicationMode":2,"h264HardwareEncoding":true,"h264HardwareDecoding":true})", false,
       false},
      {R"({"applicationMode":"1"})", false, false},
      {R"({})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio_engine);
    SetProfile((std::string(R"({"audioEngine":)") + c.audio_engine + "}").c_str());
    EXPECT_EQ(c.encoder, canUseHardwareEncoder());
    EXPECT_EQ(c.decoder, canUseHardwareDecoder());
  }
  // With no document at all, both answers are no.
  SetProfile(static_cast<const char*>(nullptr));
  EXPECT_FALSE(canUseHardwareEncoder());
  EXPECT_FALSE(canUseHardwareDecoder());
}

TEST_F(DeviceProfileTest, MergeAfterABuiltInProfile) {
  EXPECT_EQ(0, SetProfile(findProfile("MacBook8,1")));
  EXPECT_EQ(0, MergeProfile(R"({"audioEngine":{"hwAPM":false}})"));
  // The fallbacks here differ from the stored values, so a lookup that missed would show. Only
  // hwAPM changes in the merge; magicId and AESforSpeaker remain from the built-in text.
  EXPECT_EQ(4000, GetAudioEngineIntValue("magicId", 0));
  EXPECT_FALSE(GetAudioEngineBooleanValue("hwAPM", true));
  EXPECT_FALSE(GetAudioEngineBooleanValue("AESforSpeaker", true));
}

TEST_F(DeviceProfileTest, UnparsableTextEmptiesTheDocument) {
  SetProfile(kMacBookText);
  // Text that cannot be parsed still returns 0 and drops the earlier profile. A caller learns of
  // it through isValid, not through the return value.
  EXPECT_EQ(0, SetProfile("{\"audioEngine\":"));
  EXPECT_FALSE(GetProfile().isValid());
  EXPECT_EQ(-3, GetAudioEngineIntValue("magicId", -3));
  EXPECT_DOUBLE_EQ(0.5, GetAudioEngineDoubleValue("micSpacing", 0.5));
  EXPECT_TRUE(GetAudioEngineBooleanValue("hwAPM", true));
  EXPECT_EQ("dflt", GetAudioEngineStringValue("codec", "dflt"));
  // A null fallback comes back as an empty string.
  EXPECT_EQ("", GetAudioEngineStringValue("codec", nullptr));
}

TEST_F(DeviceProfileTest, MergeIntoAnEmptyDocumentTakesTheTreeOver) {
  EXPECT_EQ(0, MergeProfile(R"({"audioEngine":{"codec":"opus"}})"));
  EXPECT_EQ("opus", GetAudioEngineStringValue("codec", ""));

  SetProfile(static_cast<const char*>(nullptr));
  JsonWrapper built(R"({"audioEngine":{"audioCodecBitrate":32000}})");
  EXPECT_EQ(0, MergeProfile(built));
  // The argument keeps no view into the shared document.
  EXPECT_FALSE(built.isValid());
  EXPECT_EQ(32000, GetAudioEngineIntValue("audioCodecBitrate", 0));

  // The document already has an audioEngine object, so this merge goes member by member: the
  // bitrate is overwritten and the stereo flag added.
  JsonWrapper more(R"({"audioEngine":{"audioCodecBitrate":48000,"stereoAudioCodec":true}})");
  EXPECT_EQ(0, MergeProfile(more));
  EXPECT_EQ(R"({"audioEngine":{}})", more.toString());  // The members moved.
  EXPECT_EQ(48000, GetAudioEngineIntValue("audioCodecBitrate", 0));
  EXPECT_TRUE(GetAudioEngineBooleanValue("stereoAudioCodec", false));
}

TEST_F(DeviceProfileTest, SetProfileFromANodeTakesItOver) {
  cJSON* node = cJSON_Parse(R"({"audioEngine":{"appMode":3}})");
  ASSERT_NE(nullptr, node);
  // The node belongs to the document from here on, so the test must not delete it.
  EXPECT_EQ(0, SetProfile(node));
  EXPECT_EQ(3, GetAudioEngineIntValue("appMode", 0));
  // A null node is accepted and empties the document, which is why appMode reads as its fallback.
  EXPECT_EQ(0, SetProfile(static_cast<cJSON*>(nullptr)));
  EXPECT_EQ(0, GetAudioEngineIntValue("appMode", 0));
}

TEST_F(DeviceProfileTest, SnapshotsOutliveChangesToTheDocument) {
  SetProfile(R"({"audioEngine":{"codec":"g722","magicId":1}})");
  // The snapshot owns a full copy. Replacing and merging the document afterwards neither changes
  // nor frees what it holds.
  JsonWrapper snapshot = GetProfile();
  EXPECT_TRUE(snapshot.isOwned());
  SetProfile(R"({"audioEngine":{"codec":"opus"}})");
  MergeProfile(R"({"audioEngine":{"magicId":2}})");
  EXPECT_STREQ("g722", snapshot.getObject("audioEngine").getStringValue("codec", ""));
  EXPECT_EQ(1, snapshot.getObject("audioEngine").getIntValue("magicId", 0));
  // Changing the copy leaves the document alone.
  snapshot.getObject("audioEngine", true).setIntValue("magicId", 9);
  EXPECT_EQ(2, GetAudioEngineIntValue("magicId", 0));
}

TEST_F(DeviceProfileTest, WritersCreateTheAudioEngineObject) {
  // The document is empty at this point, so the first setter has to create the audioEngine object
  // as well.
  SetAudioEngineIntValue("recordingDevice", 2);
  SetAudioEngineStringValue("playoutDevice", "Speakers");
  SetAudioEngineBooleanValue("muteSpeakerphone", true);
  // A null string neither removes nor blanks the value, so "Speakers" is still in the output
  // below.
  SetAudioEngineStringValue("playoutDevice", nullptr);  // Ignored.
  EXPECT_EQ(R"({"audioEngine":{"recordingDevice":2,"playoutDevice":"Speakers",)"
            R"("muteSpeakerphone":true}})",
            GetProfile().toString());

  // Changes made through the reference go straight into the shared document, unlike changes to a
  // copy from GetProfile.
  UpdateProfile([](JsonWrapper& doc) {
    doc.getObject("audioEngine", true).setIntValue("recordingDevice", 5);
    // Nested calls are allowed: the lock is recursive.
    EXPECT_EQ(5, GetAudioEngineIntValue("recordingDevice", 0));
  });
  int seen = 0;
  ReadProfile([&](const JsonWrapper& doc) {
    seen = doc.getObject("audioEngine").getIntValue("recordingDevice", 0);
  });
  EXPECT_EQ(5, seen);
}

// Media threads read while the engine thread replaces and merges: each
// writer step keeps "a" and "b" equal, so a reader that sees them differ (or
// reads freed memory, which the thread sanitizer build reports) shows a
// missing lock.
TEST_F(DeviceProfileTest, ConcurrentSetMergeAndRead) {
  // The start state already obeys the rule that a equals b and name is "n" plus a, so a reader
  // that runs before the first write sees a match.
  SetProfile(R"({"audioEngine":{"a":0,"b":0,"name":"n0"}})");
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  // The steps rotate by k % 3: 0 replaces the document, 1 merges into it and 2 edits it in place.
  // The last step, k = 300, is a replacement, which fixes the final value of a.
  threads.emplace_back([&] {
    for (int k = 1; k <= 300; ++k) {
      const std::string n = std::to_string(k);
      if (k % 3 == 0) {
        SetProfile((R"({"audioEngine":{"a":)" + n + R"(,"b":)" + n + R"(,"name":"n)" + n + "\"}}")
                       .c_str());
      } else if (k % 3 == 1) {
        MergeProfile((R"({"audioEngine":{"a":)" + n + R"(,"b":)" + n + R"(,"name":"n)" + n +
                      R"(","list":[)" + n + "]}}")
                         .c_str());
      } else {
        // Between the two setIntValue calls a is new and b is old. One UpdateProfile call holds
        // the lock across both; separate setter calls would let a reader see a = 5 with b = 2.
        UpdateProfile([&](JsonWrapper& doc) {
          JsonWrapper engine = doc.getObject("audioEngine", true);
          engine.setIntValue("a", k);
          engine.setStringValue("name", ("n" + n).c_str());
          engine.setIntValue("b", k);
        });
      }
    }
    done = true;
  });
  // A second writer that competes for the lock but touches only "flag", so it cannot upset the
  // match between a, b and name.
  threads.emplace_back([&] {
    for (int k = 0; !done; ++k) {
      SetAudioEngineBooleanValue("flag", (k & 1) != 0);
      findProfile("MacBookPro8,1");
    }
  });
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      // The body runs before the test of done, so each reader completes at least one pass even if
      // the writer has already finished. The check that reads is above 0 relies on this.
      do {
        ReadProfile([&](const JsonWrapper& doc) {
          JsonWrapper engine = doc.getObject("audioEngine");
          // The fallbacks for a and b differ, so a missing audioEngine object or missing members
          // count as torn too.
          const int a = engine.getIntValue("a", -1);
          // The name points into the document itself, so it may be used only inside this callback,
          // while the lock is held.
          const char* name = engine.getStringValue("name", "");
          if (a != engine.getIntValue("b", -2) || std::string("n") + std::to_string(a) != name) {
            ++torn;
          }
        });
        JsonWrapper copy = GetProfile();
        if (copy.getObject("audioEngine").getIntValue("a", -1) !=
            copy.getObject("audioEngine").getIntValue("b", -2)) {
          ++torn;
        }
        // The results are ignored; these calls only add readers that run against the writers.
        GetAudioEngineStringValue("name", "");
        canUseHardwareEncoder();
        canUseHardwareDecoder();
        ++reads;
      } while (!done);
    });
  }
  // The threads use locals by reference, so all must have ended before the counters are read and
  // the function returns.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, torn.load());
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(300, GetAudioEngineIntValue("a", 0));
}

}  // namespace
}  // namespace profile
}  // namespace kovra
