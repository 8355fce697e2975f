// The device managers and their lists against a scripted engine: what each
// operation reads or writes, how a media engine device list is parsed, and
// how names are cut into the 128-byte buffers.
#include "engine/rtc/media/device_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/commons/json_wrapper.h"
#include "engine/rtc/media/device_collection.h"
#include "tests/fakes/recording_rtc_engine.h"

namespace kovra {
namespace rtc {
namespace {

using commons::cjson::JsonWrapper;

// True when text is well-formed UTF-8.
bool deviceManagerValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length of the character: 0xxxxxxx is 1, 110xxxxx is 2,
    // 1110xxxx is 3 and 11110xxx is 4. For example 0xD0 >> 5 is 6, so two bytes. A continuation
    // byte in lead position gets 0 and fails below.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Catches a character whose tail was cut off: after 63 whole two-byte characters a lone 0xD0
    // at offset 126 needs 128 bytes but the text has 127. Checking the length first also keeps the
    // loop below inside the text.
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(DeviceListTest, ParsesAndSkipsAsTheKindAsks) {
  // requireId is the rule that differs by kind: false for audio lists, true for camera lists. The
  // expected vectors run in parallel, so ids[k], names[k] and indices[k] describe one kept entry.
  struct Case {
    const char* text;
    bool requireId;
    bool parsed;
    std::vector<std::string> ids;    // in order
    std::vector<std::string> names;  // in order
    std::vector<int> indices;
  };
  const Case cases[] = {
      {"[[0,\"a\",\"A\"],[1,\"b\",\"B\"]]", false, true, {"a", "b"}, {"A", "B"}, {0, 1}},
      // No id: skipped; the position in the list stays the index.
      {"[[0,\"a\",\"A\"],[1],[2,\"c\",\"C\"]]", false, true, {"a", "c"}, {"A", "C"}, {0, 2}},
      {"[[0,5,\"A\"],[1,\"b\",\"B\"]]", false, true, {"b"}, {"B"}, {1}},
      // An empty id is kept for audio, skipped for video.
      {"[[0,\"\",\"default\"],[1,\"b\",\"B\"]]", false, true, {"", "b"}, {"default", "B"}, {0, 1}},
      {"[[0,\"\",\"default\"],[1,\"b\",\"B\"]]", true, true, {"b"}, {"B"}, {1}},
      // A missing name becomes "".
      {"[[0,\"a\"]]", false, true, {"a"}, {""}, {0}},
      {"[]", false, false, {}, {}, {}},
      {"[[0,\"a\",\"A\"]", false, false, {}, {}, {}},
      {"{\"a\":1}", false, false, {}, {}, {}},
      {"", false, false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // A new list for each case, so the cases that fail to parse also check that nothing was added
    // to it.
    std::vector<DeviceEntry> entries;
    EXPECT_EQ(parseDeviceList(c.text, c.requireId, entries), c.parsed) << c.text;
    std::vector<std::string> ids, names;
    std::vector<int> indices;
    for (const DeviceEntry& e : entries) {
      ids.push_back(e.id);
      names.push_back(e.name);
      // The index is the entry's position in the engine's list, not in the filtered result: when
      // [1] is skipped, the entry after it still reports 2.
      indices.push_back(e.index);
    }
    EXPECT_EQ(ids, c.ids) << c.text;
    EXPECT_EQ(names, c.names) << c.text;
    EXPECT_EQ(indices, c.indices) << c.text;
  }
  std::vector<DeviceEntry> entries;
  EXPECT_FALSE(parseDeviceList(nullptr, false, entries));
}

TEST(DeviceListTest, TextsAreCutOnACharacterBoundary) {
  struct Case {
    std::string text;
    size_t expected;  // bytes kept in a 128-byte buffer
  };
  // The limit is 127 bytes of text, since the last byte of the buffer is for the terminator. That
  // is why 127 letters fit whole and 128 lose one.
  const Case cases[] = {
      {"", 0},
      {repeat("a", 127), 127},
      {repeat("a", 128), 127},
      {repeat("a", 300), 127},
      // Two-byte characters: 63 fit (126 bytes), the 64th would end at 128.
      {repeat("\xD0\xB6", 100), 126},
      // A one-byte start shifts the boundary: 1 + 63 * 2 = 127.
      {"a" + repeat("\xD0\xB6", 100), 127},
      // Three bytes each: 42 fit (126).
      {repeat("\xE2\x82\xAC", 50), 126},
      // Four bytes each: 31 fit (124).
      {repeat("\xF0\x9F\x8E\xA4", 40), 124},
      // Exactly 127 bytes of two-byte characters after one ASCII byte fit whole.
      {"a" + repeat("\xD0\xB6", 63), 127},
  };
  for (const Case& c : cases) {
    char buffer[MAX_DEVICE_ID_LENGTH];
    // Filled with a non-zero byte so that a missing terminator shows: copied below is read up to
    // the first zero, which has to come from copyDeviceText.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(copyDeviceText(c.text, buffer, sizeof(buffer)), c.expected) << c.text.size();
    const std::string copied(buffer);
    EXPECT_EQ(copied.size(), c.expected);
    // The kept text is an exact prefix: a character that does not fit is dropped whole, not
    // replaced by something shorter.
    EXPECT_EQ(copied, c.text.substr(0, c.expected));
    EXPECT_TRUE(deviceManagerValidUtf8(copied)) << c.text.size();
  }
}

class DeviceManagerTest : public ::testing::Test {
 protected:
  // The scripted answer: the reference read succeeds, plus the members given.
  void answer(const std::string& members, int result = 0) {
    // The members are raw JSON text joined into one object; the comma is added just when there are
    // some, since a trailing one would break the object. Both reference keys read 0, so a manager
    // can be built and released under any script made here. Each call replaces the former script
    // as a whole.
    engine.setAnswer(result, "{\"rtc.addref_media_engine\":0,\"rtc.delref_media_engine\":0" +
                                 (members.empty() ? std::string() : "," + members) + "}");
  }
  std::vector<std::string> queriedKeys() {
    std::vector<std::string> keys;
    // A recorded query is a JSON array with the key as its first element, so the key is read by
    // position; "" stands in when there is no string there.
    for (const std::string& q : engine.queries()) keys.push_back(JsonWrapper(q.c_str()).getStringValue(0, ""));
    return keys;
  }

  fakes::RecordingRtcEngine engine;
};

TEST_F(DeviceManagerTest, TheManagerHoldsAMediaEngineReferenceForItsLife) {
  answer("");
  int result = 0;
  // Held by a plain pointer, not an AutoPtr, because the test has to look at the queries both
  // before and after the release.
  auto* manager = new AudioDeviceManager(&engine, result);
  EXPECT_EQ(result, 0);
  // The constructor takes the reference and nothing else; the query that gives it back must not
  // show up until release().
  EXPECT_EQ(queriedKeys(), std::vector<std::string>({"rtc.addref_media_engine"}));
  manager->release();
  EXPECT_EQ(queriedKeys(),
            std::vector<std::string>({"rtc.addref_media_engine", "rtc.delref_media_engine"}));
}

TEST_F(DeviceManagerTest, AFailedReferenceReadIsTheResultAndNothingIsGivenBack) {
  // readResult is what the query call itself returns, and answerText is what it hands back. The
  // first matters more: -10 is the result whatever the text says.
  struct Case {
    int readResult;
    const char* answerText;
    int expected;
  };
  // -10: the engine thread did not answer in time; a non-zero value is the
  // result as read; a value of the wrong type is the read's own -2.
  const Case cases[] = {
      {-10, "{}", -10},
      {0, "{\"rtc.addref_media_engine\":3}", 3},
      {0, "{\"rtc.addref_media_engine\":\"x\"}", -2},
      {0, "{}", -1},
  };
  for (const Case& c : cases) {
    // Drops the queries of the case before; otherwise the second case would find two addref keys
    // in the list checked at the end.
    engine.clear();
    engine.setAnswer(c.readResult, c.answerText);
    // Starts at 0, which none of the cases expects, so the code must have been written by the
    // constructor. The last case shows that a missing key reads as -1.
    int result = 0;
    auto* video = new VideoDeviceManager(&engine, result);
    EXPECT_EQ(result, c.expected) << c.answerText;
    // A manager whose reference read failed goes through discard. The query list checked next
    // still has the one addref and no delref: a reference that was not taken must not be given
    // back.
    VideoDeviceManager::discard(video);
    EXPECT_EQ(queriedKeys(), std::vector<std::string>({"rtc.addref_media_engine"}));
  }
  // Here the query call itself is made to fail, and its code comes through the constructor
  // unchanged.
  engine.setQueryResult(-7);
  int result = 0;
  AudioDeviceManager::discard(new AudioDeviceManager(&engine, result));
  EXPECT_EQ(result, -7);
}

TEST_F(DeviceManagerTest, ListsAreSnapshotsWithBoundedIndices) {
  answer("\"che.audio.enum_playback\":[[0,\"\",\"default (spk)\"],[1,\"spk\",\"spk\"],[2,\"spk2\",\"Speaker 2\"]],"
         "\"che.audio.enum_recording\":[[0,\"mic\",\"mic\"]],"
         "\"che.video.local.enum_camera\":[[0,\"\",\"nameless\"],[1,\"cam1\",\"Camera 1\"]]");
  // Starts non-zero so that the 0 asserted below proves the constructor wrote it.
  int result = 1;
  util::AutoPtr<IAudioDeviceManager> audio(new AudioDeviceManager(&engine, result));
  ASSERT_EQ(result, 0);
  // The caller owns the returned collection and ends it with release(), as is done further down.
  IAudioDeviceCollection* playback = audio->enumeratePlaybackDevices();
  ASSERT_NE(playback, nullptr);
  ASSERT_EQ(playback->getCount(), 3);
  char name[MAX_DEVICE_ID_LENGTH];
  char id[MAX_DEVICE_ID_LENGTH];
  // The name buffer comes before the id buffer; both are char arrays of the same size, so swapping
  // them would compile without complaint.
  ASSERT_EQ(playback->getDevice(2, name, id), 0);
  EXPECT_STREQ(name, "Speaker 2");
  EXPECT_STREQ(id, "spk2");
  ASSERT_EQ(playback->getDevice(0, name, id), 0);
  EXPECT_STREQ(name, "default (spk)");
  EXPECT_STREQ(id, "");
  // With three devices, 3 is the first index past the end. A refused index leaves both buffers as
  // they were, which the first byte of one and the last byte of the other stand for.
  for (int bad : {3, -1, 1000}) {
    std::memset(name, 'n', sizeof(name));
    std::memset(id, 'i', sizeof(id));
    EXPECT_EQ(playback->getDevice(bad, name, id), -2) << bad;
    EXPECT_EQ(name[0], 'n');
    EXPECT_EQ(id[MAX_DEVICE_ID_LENGTH - 1], 'i');
  }
  // The engine's list changes; the collection does not.
  answer("\"che.audio.enum_playback\":[[0,\"other\",\"other\"]]");
  // Still three, although the script now lists a single device: the collection reads its own copy
  // and does not ask the engine again.
  EXPECT_EQ(playback->getCount(), 3);
  playback->release();

  IAudioDeviceCollection* recording = audio->enumerateRecordingDevices();
  EXPECT_EQ(recording, nullptr) << "no recording list in the new answer";

  answer("\"che.video.local.enum_camera\":[[0,\"\",\"nameless\"],[1,\"cam1\",\"Camera 1\"]]");
  util::AutoPtr<IVideoDeviceManager> video(new VideoDeviceManager(&engine, result));
  ASSERT_EQ(result, 0);
  IVideoDeviceCollection* cameras = video->enumerateVideoDevices();
  ASSERT_NE(cameras, nullptr);
  // The camera without an id is left out, so cam1, at position 1 in the engine's list, is device 0
  // of the collection and index 1 is out of range.
  ASSERT_EQ(cameras->getCount(), 1);
  ASSERT_EQ(cameras->getDevice(0, name, id), 0);
  EXPECT_STREQ(id, "cam1");
  EXPECT_EQ(cameras->getDevice(1, name, id), -2);
  // Choosing through the list writes the camera id.
  engine.clear();
  // The collection can choose a device by itself, without a call on the manager.
  EXPECT_EQ(cameras->setDevice("cam1"), 0);
  EXPECT_EQ(engine.posted(), std::vector<std::string>({"{\"che.video.local.camera_id\":\"cam1\"}"}));
  cameras->release();
}

TEST_F(DeviceManagerTest, NoDeviceAndFailedReadsGiveNoList) {
  int result = 1;
  // The reference reads must succeed first, so that the null lists below come from the lists
  // themselves and not from a manager that failed to start.
  answer("");
  util::AutoPtr<IAudioDeviceManager> audio(new AudioDeviceManager(&engine, result));
  util::AutoPtr<IVideoDeviceManager> video(new VideoDeviceManager(&engine, result));
  // In turn: empty lists, values that are not lists, cameras without ids, and no list keys at all.
  // The caller sees the same null for each.
  for (const std::string& members :
       {std::string("\"che.audio.enum_playback\":[],\"che.video.local.enum_camera\":[]"),
        std::string("\"che.audio.enum_playback\":\"x\",\"che.video.local.enum_camera\":5"),
        // Every camera without an id: nothing that could be chosen.
        std::string("\"che.video.local.enum_camera\":[[0,\"\",\"a\"]]"), std::string()}) {
    answer(members);
    EXPECT_EQ(audio->enumeratePlaybackDevices(), nullptr) << members;
    EXPECT_EQ(video->enumerateVideoDevices(), nullptr) << members;
  }
  // The text holds a usable list, but the read reports -10; the code decides, and the text is not
  // used.
  answer("\"che.audio.enum_playback\":[[0,\"a\",\"A\"]]", -10);
  EXPECT_EQ(audio->enumeratePlaybackDevices(), nullptr);
}

TEST_F(DeviceManagerTest, AChosenDeviceIsMergedIntoTheProfileAsText) {
  answer("");
  int result = 1;
  util::AutoPtr<IAudioDeviceManager> audio(new AudioDeviceManager(&engine, result));
  ASSERT_EQ(result, 0);
  struct Case {
    const char* id;
    bool playback;
  };
  // The ids carry quotes, a backslash, braces and non-ASCII letters. Pasted unescaped, the second
  // would close its own string and object and start a recordingDevice member, so it has to arrive
  // as plain text.
  const Case cases[] = {
      {"spk2", true},
      {"a\"},\"recordingDevice\":\"evil", true},
      {"mic\\\"2}{", false},
      {"\xD0\xBC\xD0\xB8\xD0\xBA", false},
  };
  for (const Case& c : cases) {
    engine.clear();
    const int r = c.playback ? audio->setPlaybackDevice(c.id) : audio->setRecordingDevice(c.id);
    EXPECT_EQ(r, 0);
    const auto profiles = engine.profiles();
    ASSERT_EQ(profiles.size(), 1u);
    // The second half of the pair is the merge flag: the profile holds one setting and must not
    // replace the rest of the engine's profile.
    EXPECT_TRUE(profiles[0].second) << "merged";
    const JsonWrapper profile(profiles[0].first.c_str());
    ASSERT_TRUE(profile.isObject()) << profiles[0].first;
    // The one member, and only it, holds the id exactly.
    JsonWrapper engineNode = profile.getObject("audioEngine");
    ASSERT_TRUE(engineNode.isObject());
    const char* member = c.playback ? "playoutDevice" : "recordingDevice";
    EXPECT_STREQ(engineNode.getStringValue(member, "<none>"), c.id);
    // The first child has no sibling, so the profile has a single top-level member; the next check
    // says the same of audioEngine. An id that leaked into the structure would add a sibling at
    // one of the two levels.
    EXPECT_EQ(JsonWrapper(profiles[0].first.c_str()).getChild().getNext().isValid(), false);
    EXPECT_EQ(engineNode.getChild().getNext().isValid(), false) << profiles[0].first;
    // Then the media engine's key, with the id as a JSON string.
    const auto posted = engine.posted();
    ASSERT_EQ(posted.size(), 1u);
    const JsonWrapper write(posted[0].c_str());
    EXPECT_STREQ(write.getStringValue(c.playback ? "che.audio.set_playback_device"
                                                 : "che.audio.set_recording_device",
                                      "<none>"),
                 c.id);
  }
  engine.clear();
  // A null id is refused before anything is merged into the profile.
  EXPECT_EQ(audio->setPlaybackDevice(nullptr), -2);
  EXPECT_TRUE(engine.profiles().empty());
}

TEST_F(DeviceManagerTest, VolumesAndCurrentDevices) {
  int result = 1;
  answer("");
  util::AutoPtr<IAudioDeviceManager> audio(new AudioDeviceManager(&engine, result));
  util::AutoPtr<IVideoDeviceManager> video(new VideoDeviceManager(&engine, result));
  // The current playback device has an id of 200 bytes (100 two-byte characters), longer than the
  // buffer it is read into.
  answer("\"che.audio.output.volume\":77,\"che.audio.input.volume\":12,"
         "\"che.audio.get_playback_device\":\"" + repeat("\xD0\xB6", 100) + "\","
         "\"che.audio.get_recording_device\":\"\","
         "\"che.video.local.get_camera_id\":\"cam2\"");
  int volume = -1;
  EXPECT_EQ(audio->getPlaybackDeviceVolume(&volume), 0);
  EXPECT_EQ(volume, 77);
  EXPECT_EQ(audio->getRecordingDeviceVolume(&volume), 0);
  EXPECT_EQ(volume, 12);
  char id[MAX_DEVICE_ID_LENGTH];
  ASSERT_EQ(audio->getPlaybackDevice(id), 0);
  // 63 whole characters, 126 bytes: reading the current device cuts the id by the same rule as the
  // lists.
  EXPECT_EQ(std::strlen(id), 126u);
  EXPECT_TRUE(deviceManagerValidUtf8(id));
  // An empty current id leaves the buffer alone.
  std::strcpy(id, "before");
  // An empty answer counts as success, so a caller can't tell from the code alone that its buffer
  // was left unfilled.
  EXPECT_EQ(audio->getRecordingDevice(id), 0);
  EXPECT_STREQ(id, "before");
  EXPECT_EQ(video->getDevice(id), 0);
  EXPECT_STREQ(id, "cam2");

  // Failed reads: the volume is 0, the code is the read's.
  answer("", -10);
  // Set to a value that is neither the old volume nor 0, so the 0 below must come from the failed
  // read.
  volume = 55;
  EXPECT_EQ(audio->getPlaybackDeviceVolume(&volume), -10);
  EXPECT_EQ(volume, 0);
  answer("\"che.audio.input.volume\":\"loud\"");
  volume = 55;
  // The read succeeded but the value is text, which gives the wrong-type code -2 instead of the
  // engine's own.
  EXPECT_EQ(audio->getRecordingDeviceVolume(&volume), -2);
  EXPECT_EQ(volume, 0);
  answer("", -10);
  // Unlike the volumes, the current camera reports 0 even when the read behind it failed with -10.
  EXPECT_EQ(video->getDevice(id), 0);

  engine.clear();
  EXPECT_EQ(audio->setPlaybackDeviceVolume(200), 0);
  EXPECT_EQ(audio->setRecordingDeviceVolume(30), 0);
  EXPECT_EQ(audio->startPlaybackDeviceTest("ring.wav"), 0);
  EXPECT_EQ(audio->stopPlaybackDeviceTest(), 0);
  EXPECT_EQ(audio->startRecordingDeviceTest(200), 0);
  EXPECT_EQ(audio->stopRecordingDeviceTest(), 0);
  // One write per call, in call order. Volumes and the recording test's argument go out as
  // numbers, the file name as a string, and the stop calls, which have no argument, write true.
  EXPECT_EQ(engine.posted(),
            std::vector<std::string>({
                "{\"che.audio.output.volume\":200}",
                "{\"che.audio.input.volume\":30}",
                "{\"che.audio.test.start_playback_device\":\"ring.wav\"}",
                "{\"che.audio.test.stop_playback_device\":true}",
                "{\"che.audio.test.start_recording_device\":200}",
                "{\"che.audio.test.stop_recording_device\":true}",
            }));
  // The result of the post is what the setter returns.
  engine.setPostResult(-1);
  EXPECT_EQ(audio->setPlaybackDeviceVolume(1), -1);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
