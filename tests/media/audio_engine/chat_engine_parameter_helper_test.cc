// Every "che." key the media engine understands: its result, the exact
// profile text it merges and the calls it makes, against recording fakes of
// the audio engine, the video engine and the profile.
#include "media/audio_engine/chat_engine_parameter_helper.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/audio_file/audio_file_path.h"
#include "media/base/system/trace/trace.h"
#include "tests/fakes/recording_chat_audio_control.h"

namespace kovra {
namespace media {
namespace {

using testing::RecordingChatAudioControl;
using testing::RecordingChatEngineProfile;
using testing::RecordingChatVideoEngine;
using Strings = std::vector<std::string>;

// Picks the helper setter that Run calls for a row. kInt and kNumber both send Case::i, so the
// same value can be tried on two setters.
enum Setter { kBool, kInt, kString, kObject, kNumber };

// One table row: the input for a setter and everything it may cause. The builders below fill the
// first eight members by position as an aggregate, so a new member belongs at the end with a
// default value. Put in the middle, it would shift the values that follow it in the builders.
struct Case {
  Setter setter;
  // Borrowed pointer, as is text. The tables pass string literals, which live as long as the
  // program, so rows can be copied without copying the characters.
  const char* key;
  // The value: b for kBool, i for kInt, text for kString and kObject (null
  // passes null).
  bool b;
  // Also the value for kNumber, and the number shown in the failure label when text is null.
  int i;
  const char* text;
  // The setter's return value. In the tables 5 is the fake engine's answer passed through, 0 is a
  // success that does not carry the fake's 5, -22 is a refused key or value, and -19 is a video
  // key without a video engine.
  int expected;
  Strings merges;
  // "$D" stands for the resolved data directory.
  Strings calls;
  // Fake state the case needs.
  bool inited = true;
  // Tells the audio fake that a call is running. The che.disable.audio rows need both states: with
  // a running call, true gives stopCall() and a result of 5, while without one it only merges and
  // gives 0.
  bool calling = false;
  // What the fakes return from their operations. The default 5 differs from 0, -1, -19 and -22, so
  // a passed-through engine result cannot be mistaken for an answer the helper chose itself. A row
  // that needs the engine to succeed sets 0.
  int fakeResult = 5;
};

// Builds a setBoolParameter row. The integer stays 0 and the text null, which is why the label
// Check builds for such a row reads like "che.audio.mute_me 0 true".
Case B(const char* key, bool value, int expected, Strings merges, Strings calls) {
  return Case{kBool, key, value, 0, nullptr, expected, std::move(merges), std::move(calls)};
}
// Builds a setIntParameter row. The merges and calls are taken by value and moved on, so a braced
// list in the table can be written in place.
Case I(const char* key, int value, int expected, Strings merges, Strings calls) {
  return Case{kInt, key, false, value, nullptr, expected, std::move(merges), std::move(calls)};
}
// Builds a setStringParameter row. A null value is kept as null and reaches the setter that way,
// so null and empty text can be tested as separate inputs.
Case S(const char* key, const char* value, int expected, Strings merges, Strings calls) {
  return Case{kString, key, false, 0, value, expected, std::move(merges), std::move(calls)};
}
// Builds a setObjectParameter row. The text goes to the setter unparsed, so malformed JSON such as
// "not json" and plain bytes such as the "abc" of che.video.codec.sei are valid rows.
Case O(const char* key, const char* json, int expected, Strings merges, Strings calls) {
  return Case{kObject, key, false, 0, json, expected, std::move(merges), std::move(calls)};
}
// Returns a changed copy, so it can wrap a builder inside an initializer list. It sets all three
// state members: leaving out the last argument puts fakeResult at 5, whatever the row held before.
Case With(Case c, bool inited, bool calling, int fakeResult = 5) {
  c.inited = inited;
  c.calling = calling;
  c.fakeResult = fakeResult;
  return c;
}

// Collects the trace lines of the process-wide trace.
class TraceLines : public KovraRTC::TraceCallback {
 public:
  // Copies the message, so the stored line does not depend on how long the caller's buffer lives.
  // Nothing guards the vector here. The tests therefore flush the trace and remove the callback
  // before they search the lines.
  void Print(KovraRTC::TraceLevel /*level*/, const char* message, int /*length*/) override {
    lines.push_back(message);
  }
  // Looks for the text as a case-sensitive part of a single line, so whatever stands before or
  // after it in the line does not matter. Text spread over two lines is not found.
  bool Contains(const std::string& text) const {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Lines in order of arrival, kept for the whole life of the object. A match therefore says that
  // the line was traced at some point in the test, not which call traced it.
  Strings lines;
};

// Keeps one temporary data directory for the whole suite, while Check gives every row new fakes.
// The directory setting is process-wide, so tests that add files to the tree leave them there for
// the tests that run later.
class ChatEngineParameterHelperTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. A failed ASSERT leaves this function at that
  // point, so the directory tree below it is built only after the data directory has been
  // accepted.
  static void SetUpTestSuite() {
    // An array and not a pointer to a literal, because mkdtemp writes the generated name over the
    // six X characters in place.
    char pattern[] = "/tmp/che_keys_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(KovraRTC::SetAudioFileDataDirectory(dir_), 0);
    // Lets "sub/../../x.wav" climb through a folder that really exists, so its refusal does not
    // hang on a missing directory.
    std::filesystem::create_directory(dir_ + "/sub");
    // The nested folder is the parent of the "sub/call.wav" recording in the string table.
    // create_directories makes both levels, whereas create_directory would fail without
    // Recordings.
    std::filesystem::create_directories(dir_ + "/Recordings/sub");
    // A link that lies inside the data directory by name but leads out of it. "outside/passwd" has
    // no ".." and no leading slash, so only a check that resolves links can tell that it leaves
    // the directory.
    std::filesystem::create_directory_symlink("/etc", dir_ + "/outside");
    // The file the reading keys are pointed at. Four bytes are enough because the fakes record the
    // path and decode nothing. The temporary stream closes at the end of the statement, so the
    // file is complete before a test runs.
    std::ofstream(dir_ + "/music.wav") << "RIFF";
  }
  // The process-wide setting is changed first, so that it no longer names the directory once the
  // tree is gone.
  static void TearDownTestSuite() {
    KovraRTC::SetAudioFileDataDirectory("");
    // remove_all does not follow symbolic links: it deletes the link "outside" itself and leaves
    // the contents of /etc alone.
    std::filesystem::remove_all(dir_);
  }

  // Puts the data directory in place of every "$D". It asks the audio file module for the path
  // instead of using dir_, since the two spellings differ where /tmp is itself a link. Each search
  // starts again at the front, so the loop ends only because the inserted path does not contain
  // "$D" itself.
  static std::string Expand(std::string text) {
    const std::string data = KovraRTC::AudioFileDataDirectory();
    for (size_t at = text.find("$D"); at != std::string::npos; at = text.find("$D"))
      text.replace(at, 2, data);
    return text;
  }

  // Sends the row to the setter it names and hands back that setter's result untouched. All the
  // checking is left to Check.
  int Run(ChatEngineParameterHelper& helper, const Case& c) {
    switch (c.setter) {
      case kBool: return helper.setBoolParameter(c.key, c.b);
      case kInt: return helper.setIntParameter(c.key, c.i);
      case kString: return helper.setStringParameter(c.key, c.text);
      case kObject: return helper.setObjectParameter(c.key, c.text);
      // There is no separate number member: the integer is passed, and converted if the parameter
      // type differs.
      case kNumber: return helper.setNumberParameter(c.key, c.i);
    }
    // Reached only if setter holds a value that is not one of the enumerators. It gives the
    // function a return value on that path too.
    return 0;
  }

  // Runs each row on its own helper with new fakes, so calls, merges and state from one row cannot
  // leak into the next and rows can be reordered freely. The fakes are declared before the helper
  // that points at them and so are destroyed after it. With withVideo false the helper gets a null
  // video engine, while the unused fake still supplies an empty call list.
  void Check(const std::vector<Case>& cases, bool withVideo = true) {
    for (const Case& c : cases) {
      RecordingChatAudioControl audio;
      RecordingChatVideoEngine video;
      RecordingChatEngineProfile profile;
      audio.inited = c.inited;
      audio.calling = c.calling;
      audio.result = c.fakeResult;
      video.result = c.fakeResult;
      ChatEngineParameterHelper helper(&audio, withVideo ? &video : nullptr, profile);
      // Names the row in any failure below, since all rows fail on the same source lines. A null
      // text is replaced by the integer, because building a std::string from a null pointer is
      // undefined. Boolean rows add their value, which the integer 0 would not show.
      SCOPED_TRACE(std::string(c.key) + " " + (c.text != nullptr ? c.text : std::to_string(c.i)) +
                   (c.setter == kBool ? (c.b ? " true" : " false") : ""));
      // These are EXPECT checks, so one wrong row still reports its merges and calls, and the
      // remaining rows still run.
      EXPECT_EQ(Run(helper, c), c.expected);
      EXPECT_EQ(profile.merges, c.merges);
      // Audio calls come first, then video calls, whatever order the helper made them in. A row
      // that touches both engines must list its calls that way, and the order between the two
      // engines is not checked.
      Strings calls = audio.calls;
      calls.insert(calls.end(), video.calls.begin(), video.calls.end());
      Strings expected;
      // Only the calls are expanded. Merges are compared exactly as written in the table, so "$D"
      // has no meaning there.
      for (const std::string& call : c.calls) expected.push_back(Expand(call));
      EXPECT_EQ(calls, expected);
    }
  }

  static std::string dir_;
};

// The class only declares the static member, so it needs this one definition. It is empty until
// SetUpTestSuite fills it.
std::string ChatEngineParameterHelperTest::dir_;

// Pairs of rows show where the value matters. Disabling agc merges agcOn false, still merges
// overrideAPM true, and then calls enableAPMmodules(2, false). For che.disable.audio the running
// call decides: true stops a running call and resets the uplink, false starts a call only if none
// is running, and the other two combinations merge and return 0.
TEST_F(ChatEngineParameterHelperTest, BooleanKeys) {
  // Merges are compared as exact text, spaces included: keepAudiosession is written as ":true}}"
  // but noaecWithHeadset as ": true }}". The stereo codec rows depend on the inited state: an
  // initialised engine is restarted and its 5 returned, while one that is not gets setCodec(-1)
  // and the answer is 0 although the fake returned 5.
  std::vector<Case> cases = {
      // Stop keys: true stops, false is refused.
      B("che.audio.recap.start_play", true, 5, {}, {"startRecapPlaying()"}),
      B("che.audio.stop_recording", true, 5, {}, {"stopCallRecording()"}),
      B("che.audio.stop_recording", false, -22, {}, {}),
      B("che.audio.stop_nearend_recording", true, 5, {}, {"stopNearEndRecording()"}),
      B("che.audio.stop_farend_recording", true, 5, {}, {"stopFarEndRecording()"}),
      B("che.audio.stop_debug_recording", true, 5, {}, {"stopDebugRecording()"}),
      B("che.audio.stop_file_as_playout", true, 5, {}, {"stopRenderFarendAudioFile()"}),
      B("che.audio.stop_record_intro", true, 5, {}, {"stopRecordIntro()"}),
      B("che.audio.stop_playout_intro", true, 5, {}, {"stopDecodeRecording()"}),
      B("che.audio.stop_playout_intro", false, -22, {}, {}),
      B("che.audio.test.stop_playback_device", true, 5, {}, {"stopSpeakerTest()"}),
      B("che.audio.test.stop_recording_device", true, 5, {}, {"stopMicrophoneTest()"}),
      // One operation each, with the value.
      B("che.audio.pause_file_as_playout", true, 5, {}, {"pauseRenderFarendAudioFile(true)"}),
      B("che.audio.set_file_as_playout_replace", false, 5, {},
        {"setRenderFarendAudioFileMode(false)"}),
      B("che.audio.mute_me", true, 5, {}, {"setMuteStatus(true)"}),
      B("che.audio.mute_me", false, 5, {}, {"setMuteStatus(false)"}),
      B("che.audio.bss_status", true, 5, {}, {"setBssStatus(true)"}),
      B("che.audio.use.dualmic", true, 5, {}, {"setDualMic(true)"}),
      B("che.audio.bwe_status", false, 5, {}, {"setBweEnable(false)"}),
      B("che.audio.transient_status", true, 5, {}, {"setTransientSuppressorEnable(true)"}),
      B("che.audio.intelligibility_status", true, 5, {}, {"setIntelligibilityEnable(true)"}),
      B("che.audio.listening_enhancement", true, 5, {}, {"setSpeakerCompressionStatus(true)"}),
      B("che.audio.mute_output", true, 5, {}, {"setMuteOutput(true)"}),
      B("che.audio.external_device", true, 5, {}, {"setAudioExternalDevice(true)"}),
      B("che.audio.headset.monitoring", true, 5, {}, {"setAudioEarsBack(true)"}),
      B("che.audio.server_mode", true, 0, {}, {"SwitchServerMode(true)"}),
      // Profile only.
      B("che.audio.keep.audiosession", true, 0, {"{\"audioEngine\":{\"keepAudiosession\":true}}"},
        {}),
      B("che.audio.keep.audiosession", false, 0,
        {"{\"audioEngine\":{\"keepAudiosession\":false}}"}, {}),
      B("che.audio.use.remoteio", true, 0, {"{\"audioEngine\":{\"useRemoteIO\":true}}"}, {}),
      B("che.audio.use.vpio", false, 0, {"{\"audioEngine\":{\"useVPIO\":false}}"}, {}),
      B("che.audio.mute.speakerphone", true, 0, {"{\"audioEngine\":{\"muteSpeakerphone\":true}}"},
        {}),
      B("che.audio.enable.builtin.aec", true, 0, {"{\"audioEngine\":{\"useBuiltinAEC\":true}}"},
        {}),
      B("che.audio.external.to.apm", false, 0, {"{\"audioEngine\":{\"externalToApm\":false}}"},
        {}),
      B("che.audio.disable.builtin.apm", true, 0,
        {"{\"audioEngine\":{\"gameStreamingMode\":true}}"}, {}),
      B("che.audio.noaec.with.headset", true, 0,
        {"{\"audioEngine\":{\"noaecWithHeadset\": true }}"}, {}),
      B("che.audio.noaec.with.headset", false, 0,
        {"{\"audioEngine\":{\"noaecWithHeadset\": false }}"}, {}),
      B("che.audio.live_for_comm", false, 0, {"{\"audioEngine\":{\"useLivemodeforComm\": true }}"},
        {}),
      B("che.audio.postpone.setmode", true, 0, {}, {}),
      B("che.audio.do.setmode", false, 0, {}, {}),
      // Codec keys.
      B("che.audio.stereo.codec", true, 5, {"{\"audioEngine\":{\"stereoAudioCodec\":true}}"},
        {"restart()"}),
      With(B("che.audio.stereo.codec", false, 0,
             {"{\"audioEngine\":{\"stereoAudioCodec\":false}}"}, {"setCodec(-1)"}),
           false, false),
      B("che.audio.fullband.codec", true, 5, {"{\"audioEngine\":{\"fullbandAudioCodec\":true}}"},
        {"setCodec(-1)"}),
      // Processing switches.
      B("che.audio.enable.aec", true, 5,
        {"{\"audioEngine\":{\"aecOn\": true }}", "{\"audioEngine\":{\"overrideAPM\": true }}"},
        {"enableAPMmodules(1, true)"}),
      B("che.audio.enable.agc", false, 5,
        {"{\"audioEngine\":{\"agcOn\": false }}", "{\"audioEngine\":{\"overrideAPM\": true }}"},
        {"enableAPMmodules(2, false)"}),
      B("che.audio.enable.ns", true, 5,
        {"{\"audioEngine\":{\"nsOn\": true }}", "{\"audioEngine\":{\"overrideAPM\": true }}"},
        {"enableAPMmodules(3, true)"}),
      B("che.audio.restart", false, 0, {}, {}),
      B("che.audio.restart", true, 5, {}, {"restart()"}),
      // Disabling audio stops a running call; enabling starts one.
      With(B("che.disable.audio", true, 5, {"{\"audioEngine\":{\"disableAudio\": true }}"},
             {"stopCall()", "resetUplinkModuleStatus()"}),
           true, true),
      B("che.disable.audio", true, 0, {"{\"audioEngine\":{\"disableAudio\": true }}"}, {}),
      B("che.disable.audio", false, 5,
        {"{\"audioEngine\":{\"disableAudio\": false }}",
         "{\"audioEngine\":{\"muteSpeakerphone\":true}}"},
        {"startCall()"}),
      With(B("che.disable.audio", false, 0,
             {"{\"audioEngine\":{\"disableAudio\": false }}",
              "{\"audioEngine\":{\"muteSpeakerphone\":true}}"},
             {}),
           true, true),
      B("che.audio.alternative.mode", true, 0, {"{\"audioEngine\":{\"extendedMode\": true }}"},
        {"setAppModeForEngine()", "setCodecByName(\"QERD\")"}),
      B("che.audio.alternative.mode", false, 0, {"{\"audioEngine\":{\"extendedMode\": false }}"},
        {"setAppModeForEngine()", "setCodecByName(\"QERD\")"}),
      // Unknown keys, and keys of other setters.
      B("che.audio.stereo_recording", true, -22, {}, {}),
      B("che.audio.MUTE_ME", true, -22, {}, {}),
      B("che.audio.codec.name", true, -22, {}, {}),
      // Video keys with a video engine.
      B("che.video.local.capture", true, 0, {}, {"EnableLocalVideoCapture(true)"}),
      B("che.video.stop_screen_capture", true, 0, {}, {"stopDesktopCapture()"}),
      B("che.video.local.render", false, 0, {}, {"enableLocalVideoRender(false)"}),
      B("che.video.peer.stop_all_renders", true, 5, {}, {"stopRemoteRender()"}),
      B("che.video.peer.stop_all_renders", false, 0, {}, {}),
      B("che.video.local.send", true, 0, {}, {"enableLocalVideoSend(true)"}),
      B("che.video.stopVideoFile", true, 0, {}, {"StopVideoFile()"}),
      B("che.video.enableLocalViewMirror", true, 0, {}, {"EnableLocalViewMirror(true)"}),
      B("che.video.enableLowBitRateStream", true, 0,
        {"{\"audioEngine\":{\"enableDualStream\":true}}"}, {"EnableLowBitRateStream(true)"}),
      B("che.video.enableAutoVideoResize", false, 0, {}, {"EnableAutoVideoResize(false)"}),
      B("che.video.server_mode", true, 0, {}, {"SwitchServerMode(true)"}),
      B("che.video.web_h264_interop_enable", true, 0, {}, {"h264WebInteropEnable(true)"}),
  };
  // The video engine is present by default here. Without it the che.video rows that expect a call
  // would answer -19.
  Check(cases);
}

// Several rows sit on the edge of a range. The live delay takes 200 and 10000 but refuses 199 and
// 10001. The raw audio intervals refuse 0, whereas the playout signal volume takes it.
// che.audio.server_fs merges 8000, 16000, 32000 and 48000, while 44100 returns 0 without a merge,
// so a result of 0 does not prove that the profile changed.
TEST_F(ChatEngineParameterHelperTest, IntegerKeys) {
  // Some keys share one engine call. The frame number and the interleave number both go to
  // setMultiFrameInterleave, with -1 in the place of the one not given: 2 becomes (2, -1) and 3
  // becomes (-1, 3). For screen capture the window is set before capture starts, and the id also
  // picks the flag: 77 passes true, 0 passes false.
  std::vector<Case> cases = {
      I("che.audio.output.routing", 3, 5, {}, {"setAudioOutputRouting(3)"}),
      I("che.audio.output.routing", -1, -22, {}, {}),
      I("che.audio.notify.routing", 1, 5, {}, {"notifyAudioOutputRouting(1)"}),
      I("che.audio.input.volume", 200, 5, {}, {"setMicrophoneVolume(200)"}),
      I("che.audio.output.volume", 100, 5, {}, {"setSpeakerVolume(100)"}),
      I("che.audio.output.volume", -1, -22, {}, {}),
      I("che.audio.microphone.sensitivity", 2, 5, {}, {"setMicSensitivity(2)"}),
      I("che.audio.record.signal.volume", 150, 5, {}, {"setRecordSignalMultiplier(150)"}),
      I("che.audio.playout.signal.volume", 0, 5, {}, {"setPlayoutSignalMultiplier(0)"}),
      I("che.audio.recap.interval", 10, 5, {}, {"setRecapStatus(10)"}),
      I("che.audio.test.start_recording_device", 300, 5, {}, {"startMicrophoneTest(300)"}),
      I("che.audio.test.start_recording_device", -5, -22, {}, {}),
      I("che.audio.set_file_as_playout_volume", 40, 5, {}, {"setRenderFarendAudioFileVolume(40)"}),
      I("che.audio.frame.number", 2, 5, {}, {"setMultiFrameInterleave(2, -1)"}),
      I("che.audio.interleave.number", 3, 5, {}, {"setMultiFrameInterleave(-1, 3)"}),
      I("che.audio.interleave.number", -3, -22, {}, {}),
      I("che.video.video_content", -4, 0, {"{\"audioEngine\":{\"videoContent\":-4}}"}, {}),
      I("che.audio.codec.bitrate", 32000, 5, {"{\"audioEngine\":{\"audioCodecBitrate\":32000}}"},
        {"setCodec(-1)"}),
      I("che.audio.set_preferred_audio_device_frequency", 44100, 0, {}, {}),
      I("che.audio.set_audio_stream_type", 3, 0, {"{\"audioEngine\":{\"audioStreamType\":3}}"}, {}),
      I("che.audio.set_audio_stream_source", 1, 0,
        {"{\"audioEngine\":{\"recordingDeviceIndex\":1}}"}, {}),
      I("che.audio.set_audio_stream_mode", 0, 0, {"{\"audioEngine\":{\"audioMode\":0}}"}, {}),
      I("che.audio.set_audio_stream_mode", -1, 0, {}, {}),
      I("che.audio.set_audio_stream_samplerate", 16000, 0,
        {"{\"audioEngine\":{\"audioSampleRate\":16000}}"}, {}),
      I("che.audio.server_fs", 8000, 0, {"{\"audioEngine\":{\"audioSampleRate\":8000}}"}, {}),
      I("che.audio.server_fs", 16000, 0, {"{\"audioEngine\":{\"audioSampleRate\":16000}}"}, {}),
      I("che.audio.server_fs", 32000, 0, {"{\"audioEngine\":{\"audioSampleRate\":32000}}"}, {}),
      I("che.audio.server_fs", 48000, 0, {"{\"audioEngine\":{\"audioSampleRate\":48000}}"}, {}),
      I("che.audio.server_fs", 44100, 0, {}, {}),
      I("che.audio.set_capture_raw_audio_interval", 160, 5, {}, {"setCaptureRawDataInterval(160)"}),
      I("che.audio.set_capture_raw_audio_interval", 0, -22, {}, {}),
      I("che.audio.set_render_raw_audio_interval", 441, 5, {}, {"setRenderRawDataInterval(441)"}),
      I("che.audio.set_render_raw_audio_interval", -1, -22, {}, {}),
      I("che.audio.mute_me", 1, -22, {}, {}),
      // Video keys with a video engine.
      I("che.video.local.camera_index", 1, 0, {}, {"setCaptureDevice(1)"}),
      I("che.video.start_screen_capture", 77, 0, {},
        {"setWindowSharingID(77)", "startDesktopCapture(true)"}),
      I("che.video.start_screen_capture", 0, 0, {},
        {"setWindowSharingID(0)", "startDesktopCapture(false)"}),
      I("che.video.local.max_bitrate", 800000, 0, {}, {"setMaxVideoBitrate(800000)"}),
      I("che.video.local.low.max_bitrate", 100, 0, {}, {"setMaxVideoBitrateLow(100)"}),
      I("che.video.local.low.frame_rate", 7, 0, {}, {"setCodecFramerateLow(7)"}),
      I("che.video.local.adjust.frame_rate", 15, 0, {}, {"adjustCodecFrameRates(15)"}),
      I("che.video.capture.rotate", 90, 5, {}, {"setCaptureRotation(90)"}),
      I("che.video.render.rotate", 180, 5, {}, {"setRenderRotation(180)"}),
      I("che.video.peer.stop_render", 42, 5, {}, {"stopRemoteVideo(42)"}),
      I("che.video.window_share.window_id", 9, 5, {}, {"setWindowSharingID(9)"}),
      I("che.video.LogcatVideoQoS", 2, 0, {}, {"SetVideoQosInterval(2)"}),
      I("che.video.set_send_fec_level", 3, 0, {}, {"setSendFecLevel(3)"}),
      I("che.video.fec.mode", 1, 0, {}, {"setFecMode(1, 1000)"}),
      I("che.video.layout.type", 2, 0, {}, {"setViewLayoutType(2)"}),
      I("che.video.live.default_min_delay", 199, -22, {}, {}),
      I("che.video.live.default_min_delay", 200, 0, {}, {"setDefaultLiveVideoDelay(200)"}),
      I("che.video.live.default_min_delay", 10000, 0, {}, {"setDefaultLiveVideoDelay(10000)"}),
      I("che.video.live.default_min_delay", 10001, -22, {}, {}),
      I("che.video.set_screen_capture_window", 4, 5, {}, {"setScreenCaptureWindow(4)"}),
      I("che.video.h264_profile", 66, -22, {"{\"audioEngine\":{\"h264Profile\":66}}"}, {}),
      Case{kNumber, "che.audio.output.volume", false, 3, nullptr, -22, {}, {}},
      Case{kNumber, "che.anything", false, 0, nullptr, -22, {}, {}},
  };
  // The last two rows are spelled out as Case values because no builder makes a kNumber row. They
  // show that setNumberParameter refuses che.audio.output.volume with -22 although setIntParameter
  // accepts that key. The h264_profile row is the one that merges and still returns -22.
  Check(cases);
}

// The first three keys are accepted without any effect, even with null, so they must return 0 and
// leave both lists empty. For most other keys empty text and null are refused alike, but
// che.audio.specify.codec takes both as a request to drop the chosen codec: two merges set its
// flags to false, then the codec is set to "QERD".
TEST_F(ChatEngineParameterHelperTest, StringKeys) {
  // The base folder depends on the direction. "intro.wav" becomes "$D/Recordings/intro.wav" for
  // start_record_intro but "$D/intro.wav" for start_playout_intro. That second file is not created
  // by the suite, so a reading key need not find the file to be accepted. The numbers after the
  // path, such as 8000 and 1000, are supplied by the helper, as the key carries only a name.
  std::vector<Case> cases = {
      S("che.channel_name", "demo", 0, {}, {}),
      S("che.record_folder", "/etc", 0, {}, {}),
      S("che.rtmp.url", nullptr, 0, {}, {}),
      S("che.audio.codec.name", "OPUS", 5, {}, {"setCodecByName(\"OPUS\")"}),
      S("che.audio.codec.name", "", -22, {}, {}),
      S("che.audio.codec.name", nullptr, -22, {}, {}),
      // Files are read inside the data directory; recordings go to its
      // recordings folder.
      S("che.audio.start_recording", "call.wav", 5, {},
        {"startCallRecording(\"$D/Recordings/call.wav\")"}),
      S("che.audio.start_recording", "sub/call.wav", 5, {},
        {"startCallRecording(\"$D/Recordings/sub/call.wav\")"}),
      S("che.audio.start_nearend_recording", "near.wav", 5, {},
        {"startNearEndRecording(\"$D/Recordings/near.wav\")"}),
      S("che.audio.start_farend_recording", "far.wav", 5, {},
        {"startFarEndRecording(\"$D/Recordings/far.wav\")"}),
      S("che.audio.start_debug_recording", "dump.bin", 5, {},
        {"startDebugRecording(\"$D/Recordings/dump.bin\")"}),
      S("che.audio.start_record_intro", "intro.wav", 5, {},
        {"startRecordIntro(\"$D/Recordings/intro.wav\", 8000, 1000)"}),
      S("che.audio.start_playout_intro", "intro.wav", 5, {},
        {"startDecodeRecording(\"$D/intro.wav\", 48000)"}),
      S("che.audio.start_file_as_playout", "music.wav", 5, {},
        {"startPlayoutFarendAudioFile(\"$D/music.wav\", -1, true, false)"}),
      S("che.audio.start_file_as_record", "music.wav", 5, {},
        {"startPlayoutNearendAudioFile(\"$D/music.wav\", -1)"}),
      S("che.audio.test.start_playback_device", "music.wav", 5, {},
        {"startSpeakerTest(\"$D/music.wav\")"}),
      S("che.audio.start_recording", "", -22, {}, {}),
      S("che.audio.start_recording", nullptr, -22, {}, {}),
      S("che.audio.set_playback_device", "spk", 5, {}, {"setPlayoutDevice(\"spk\")"}),
      S("che.audio.set_recording_device", "mic", 5, {}, {"setRecordingDevice(\"mic\")"}),
      S("che.audio.set_recording_device", "", -22, {}, {}),
      S("che.audio.check_url_compability", "a.mp3", 5, {}, {"queryUrlFileSampleRate(\"a.mp3\")"}),
      S("che.audio.backup_audio_session_category", "play", 5, {},
        {"backupAudioSessionCategory(\"play\")"}),
      S("che.audio.backup_audio_session_mode", "voice", 5, {},
        {"backupAudioSessionMode(\"voice\")"}),
      S("che.audio.specify.codec", "OPUSFB", 5, {"{\"audioEngine\":{\"specifyCodec\":true}}"},
        {"setCodecByName(\"OPUSFB\")"}),
      S("che.audio.specify.codec", "", 5,
        {"{\"audioEngine\":{\"specifyCodec\":false}}", "{\"audioEngine\":{\"overrideCodec\":false}}"},
        {"setCodecByName(\"QERD\")"}),
      S("che.audio.specify.codec", nullptr, 5,
        {"{\"audioEngine\":{\"specifyCodec\":false}}", "{\"audioEngine\":{\"overrideCodec\":false}}"},
        {"setCodecByName(\"QERD\")"}),
      S("che.audio.unknown", "x", -22, {}, {}),
      // A page names the file: only one inside the data directory is sent.
      S("che.video.start_video_file", "", -22, {}, {}),
      S("che.video.start_video_file", nullptr, -22, {}, {}),
      S("che.video.start_video_file", "../clip_640x480.yuv", -22, {}, {}),
      S("che.video.start_video_file", "outside/passwd", -22, {}, {}),
      S("che.video.start_video_file", "/etc/passwd", -22, {}, {}),
      S("che.video.start_video_file", "music.wav", 0, {}, {"StartVideoFile(\"$D/music.wav\")"}),
      S("che.video.local.camera_id", "", -22, {}, {}),
      S("che.video.local.camera_id", "cam0", 5, {}, {"setCaptureDevice(\"cam0\")"}),
  };
  // The refused video paths rely on the tree from SetUpTestSuite: "outside/passwd" tests the link
  // made there. The URL check differs from the file keys: "a.mp3" reaches the engine unchanged,
  // with no directory put in front.
  Check(cases);
}

// The keys that write or read files refuse every path that leaves the data
// directory, name the key in a warning and call nothing.
TEST_F(ChatEngineParameterHelperTest, FileKeysStayInsideTheDataDirectory) {
  // These keys resolve names from the Recordings folder. The same list stands in the next test, so
  // a new writing key has to be added in both places to be covered by both.
  const char* kWriting[] = {"che.audio.start_recording", "che.audio.start_nearend_recording",
                            "che.audio.start_farend_recording", "che.audio.start_debug_recording",
                            "che.audio.start_record_intro"};
  // These keys resolve names from the data directory itself. The video file key is not listed
  // because this test has no video engine; its refusals are rows of the string table.
  const char* kReading[] = {"che.audio.start_playout_intro", "che.audio.start_file_as_playout",
                            "che.audio.start_file_as_record",
                            "che.audio.test.start_playback_device"};
  // The path as the audio file module reports it, needed to build absolute inputs that match its
  // own spelling.
  const std::string data = KovraRTC::AudioFileDataDirectory();
  // Each entry leaves by another route: climbing, an absolute path elsewhere, climbing through a
  // real folder, and the link. Two start with the data directory's own path, so comparing prefixes
  // would let them through. For writing keys "../x.wav" leads from Recordings to the data
  // directory, which is still outside the folder they may use.
  const std::string escapes[] = {"../x.wav", "/tmp/x.wav", "sub/../../x.wav", "outside/passwd",
                                 data + "/../x.wav", data + "/outside/passwd", "/etc/passwd"};
  TraceLines trace;
  KovraRTC::Trace::CreateTrace();
  // The trace now holds a pointer to a local object, so the callback has to be removed before this
  // function ends.
  KovraRTC::Trace::SetTraceCallback(&trace);
  // Both lists go through the same loop, because the refusal must look the same from outside: -22
  // and no engine call.
  std::vector<const char*> keys(std::begin(kWriting), std::end(kWriting));
  keys.insert(keys.end(), std::begin(kReading), std::end(kReading));
  for (const char* key : keys) {
    for (const std::string& path : escapes) {
      SCOPED_TRACE(std::string(key) + " " + path);
      RecordingChatAudioControl audio;
      RecordingChatEngineProfile profile;
      ChatEngineParameterHelper helper(&audio, nullptr, profile);
      EXPECT_EQ(helper.setStringParameter(key, path.c_str()), -22);
      // The result alone would not show whether the engine was called before the refusal, so the
      // call list is checked as well.
      EXPECT_TRUE(audio.calls.empty());
    }
  }
  // An absolute path inside the recordings folder is taken as it is.
  RecordingChatAudioControl audio;
  RecordingChatEngineProfile profile;
  ChatEngineParameterHelper helper(&audio, nullptr, profile);
  EXPECT_EQ(helper.setStringParameter("che.audio.start_recording",
                                      (data + "/Recordings/in.wav").c_str()),
            5);
  EXPECT_EQ(audio.calls, Strings{"startCallRecording(\"" + data + "/Recordings/in.wav\")"});

  // The order matters. Flush comes first so that pending lines still reach the callback, then the
  // callback is cleared, and last ReturnTrace gives back what CreateTrace took. Only then are the
  // collected lines searched.
  KovraRTC::Trace::Flush();
  KovraRTC::Trace::SetTraceCallback(nullptr);
  KovraRTC::Trace::ReturnTrace();
  for (const char* key : keys) {
    // The quotes on both sides of the key make the match cover the whole name. One line per key is
    // enough to pass, so this does not count a warning for each refused path.
    EXPECT_TRUE(trace.Contains(std::string("setStringParameter('") + key + "')")) << key;
  }
}

// Every key that writes a file, aimed at each of the agent's own files
// (the origin allow-list, the engine's data and configuration, the logs),
// by name or by absolute path, is refused with a warning naming it; the
// files keep their bytes. A bare name lands in the recordings folder.
TEST_F(ChatEngineParameterHelperTest, WritingKeysNeverReachTheAgentsOwnFiles) {
  const std::string data = KovraRTC::AudioFileDataDirectory();
  const char* kWriting[] = {"che.audio.start_recording", "che.audio.start_nearend_recording",
                            "che.audio.start_farend_recording", "che.audio.start_debug_recording",
                            "che.audio.start_record_intro"};
  // Names relative to the data directory. Two of them lie in Logs, so files below a subfolder are
  // covered too.
  const char* kOwn[] = {"allowed_origins", "kovrasdk.dat", "kovrasdk.json", "Logs/kovrasdk.log",
                        "Logs/Kovrant.log"};
  // An ofstream does not create missing folders, and opening the log files would fail without a
  // message. Calling this when the folder already exists is not an error.
  std::filesystem::create_directory(data + "/Logs");
  // Every file holds its own name, for instance "own kovrasdk.dat", so a changed, emptied or
  // swapped file shows up when it is read back.
  for (const char* own : kOwn) std::ofstream(data + "/" + own) << "own " << own;
  TraceLines trace;
  KovraRTC::Trace::CreateTrace();
  KovraRTC::Trace::SetTraceCallback(&trace);
  for (const char* key : kWriting) {
    for (const char* own : kOwn) {
      // Three spellings of one target. Taken from Recordings, "Recordings/../../allowed_origins"
      // goes one folder down and two up, which ends at allowed_origins in the data directory, just
      // like "../allowed_origins". The explicit std::string is needed because two char pointers
      // cannot be added and the braced list needs one common element type.
      for (const std::string& path :
           {data + "/" + own, std::string("../") + own, std::string("Recordings/../../") + own}) {
        SCOPED_TRACE(std::string(key) + " " + path);
        RecordingChatAudioControl audio;
        RecordingChatEngineProfile profile;
        ChatEngineParameterHelper helper(&audio, nullptr, profile);
        EXPECT_EQ(helper.setStringParameter(key, path.c_str()), -22);
        // The fake writes nothing itself, so an empty call list is the direct proof that no path
        // was handed to the engine.
        EXPECT_TRUE(audio.calls.empty());
      }
    }
  }
  // Delivers pending lines and then detaches the local collector, as the searches below read its
  // vector without a lock.
  KovraRTC::Trace::Flush();
  KovraRTC::Trace::SetTraceCallback(nullptr);
  KovraRTC::Trace::ReturnTrace();
  for (const char* key : kWriting) {
    // Here the reason is matched along with the key, while the previous test stops after the key.
    // Changing the wording of this warning breaks this check.
    EXPECT_TRUE(trace.Contains(std::string("setStringParameter('") + key +
                               "'): the file must be a new recording in the recordings folder"))
        << key;
  }
  for (const char* own : kOwn) {
    std::ifstream in(data + "/" + own);
    // Reads the whole file byte by byte, with whitespace kept. The extra parentheses around the
    // first iterator stop the line from being parsed as a function declaration. A missing file
    // gives empty text, which fails the comparison.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string("own ") + own);
  }
  RecordingChatAudioControl audio;
  RecordingChatEngineProfile profile;
  ChatEngineParameterHelper helper(&audio, nullptr, profile);
  // The name alone is no ground for refusal: the place it resolves to decides. The same word that
  // was refused as "../allowed_origins" is accepted here, because it now means a file inside
  // Recordings.
  EXPECT_EQ(helper.setStringParameter("che.audio.start_recording", "allowed_origins"), 5);
  EXPECT_EQ(audio.calls, Strings{"startCallRecording(\"" + data + "/Recordings/allowed_origins\")"});
}

// Member names are matched without regard to case, as "INTERVAL" and "Smooth" show, and smooth is
// accepted at 10 but refused at 11. For the playout file loopback arrives inverted as the third
// argument: true gives false, and leaving it out gives true. A missing cycle counts as 1, whereas
// the string form of the same key passes -1.
TEST_F(ChatEngineParameterHelperTest, ObjectKeys) {
  // The raw format keys make two calls, and the second depends on the first. With the fake
  // returning 5 the format call ends the work and 5 is the answer, so the interval is not set. The
  // rows that expect both calls therefore run with a fake result of 0. Missing members show up as
  // defaults: -1 for the rate, 1 channel, mode 0 and -1 for the samples.
  std::vector<Case> cases = {
      O("che.audio.volume_indication", "{\"interval\":200,\"smooth\":11}", -22, {}, {}),
      O("che.audio.volume_indication", "{\"interval\":200,\"smooth\":10}", 5, {},
        {"setSpeakersReportStatus(200, 10)"}),
      O("che.audio.volume_indication", "{\"INTERVAL\":300,\"Smooth\":3}", 5, {},
        {"setSpeakersReportStatus(300, 3)"}),
      O("che.audio.volume_indication", "{\"smooth\":3}", -22, {}, {}),
      O("che.audio.volume_indication", "not json", -22, {}, {}),
      O("che.audio.start_file_as_playout",
        "{\"filePath\":\"music.wav\",\"loopback\":true,\"replace\":true,\"cycle\":3}", 5, {},
        {"startPlayoutFarendAudioFile(\"$D/music.wav\", 3, false, true)"}),
      O("che.audio.start_file_as_playout", "{\"filePath\":\"music.wav\"}", 5, {},
        {"startPlayoutFarendAudioFile(\"$D/music.wav\", 1, true, false)"}),
      O("che.audio.start_file_as_playout", "{\"filePath\":\"\"}", -22, {}, {}),
      O("che.audio.start_file_as_playout", "{\"filePath\":\"../music.wav\"}", -22, {}, {}),
      O("che.audio.start_file_as_playout", "{\"filePath\":\"/etc/passwd\"}", -22, {}, {}),
      O("che.audio.start_file_as_record", "{\"file\":\"music.wav\",\"loop\":2}", 5, {},
        {"startPlayoutNearendAudioFile(\"$D/music.wav\", 2)"}),
      O("che.audio.start_file_as_record", "{\"file\":\"/tmp/x.wav\"}", -22, {}, {}),
      O("che.audio.start_file_as_record", "{}", -22, {}, {}),
      With(O("che.audio.set_capture_raw_audio_format",
             "{\"sampleRate\":16000,\"channelCnt\":2,\"mode\":1,\"samplesPerCall\":320}", 0, {},
             {"setCaptureRawDataFormat(16000, 2, 1)", "setCaptureRawDataInterval(320)"}),
           true, false, 0),
      O("che.audio.set_capture_raw_audio_format", "{}", 5, {},
        {"setCaptureRawDataFormat(-1, 1, 0)"}),
      With(O("che.audio.set_render_raw_audio_format", "{\"sampleRate\":48000}", 0, {},
             {"setRenderRawDataFormat(48000, 1, 0)", "setRenderRawDataInterval(-1)"}),
           true, false, 0),
      O("che.audio.network_jitter",
        "{\"audioJitter\":30,\"videoJitter\":40,\"uid\":7,\"videoReceived\":true}", 5, {},
        {"setExternalJitterInfo(7, 30, 40, true)"}),
      O("che.audio.network_jitter", "{\"audioJitter\":30,\"videoJitter\":40,\"uid\":7}", -22, {},
        {}),
      O("che.audio.codec.hq", "{\"fullband\":true,\"stereo\":true,\"fullBitrate\":true}", 5,
        {"{\"audioEngine\":{\"fullbandAudioCodec\":true,\"stereoAudioCodec\":true,"
         "\"audioCodecBitrate\":192000}}"},
        {"restart()"}),
      O("che.audio.codec.hq", "{\"fullband\":true,\"stereo\":false,\"fullBitrate\":true}", 5,
        {"{\"audioEngine\":{\"fullbandAudioCodec\":true,\"stereoAudioCodec\":false,"
         "\"audioCodecBitrate\":96000}}"},
        {"restart()"}),
      With(O("che.audio.codec.hq", "{\"fullband\":false,\"stereo\":true,\"fullBitrate\":false}",
             0,
             {"{\"audioEngine\":{\"fullbandAudioCodec\":false,\"stereoAudioCodec\":true,"
              "\"audioCodecBitrate\":52000}}"},
             {"setCodec(-1)"}),
           false, false),
      O("che.audio.codec.hq", "{\"fullband\":true,\"stereo\":true}", -22, {}, {}),
      O("che.engine_mode", "{\"mode\":5}", -22, {}, {}),
      O("che.engine_mode", "{\"profile\":{}}", -22, {}, {}),
      O("che.profile", "{\"audioEngine\":{\"magicId\":3}}", -22, {}, {}),
      O("che.audio.unknown", "{}", -22, {}, {}),
      // Video keys with a video engine.
      O("che.video.switch_view_by_uid", "{\"uid1\":1,\"uid2\":2}", 5, {},
        {"SwitchViewByUid(1, 2)"}),
      O("che.video.local.resolution", "{\"width\":640,\"height\":360}", 5, {},
        {"setCodecResolution(640, 360)"}),
      O("che.video.local.resolution", "{\"width\":640}", -22, {}, {}),
      O("che.video.local.low.resolution", "{\"width\":160,\"height\":90}", 5, {},
        {"setCodecResolutionLow(160, 90)"}),
      O("che.video.local.bitrate", "{\"bitrate\":500,\"frame_rate\":15}", 5, {},
        {"setCodecRates(500, 15)"}),
      O("che.video.peer.receive", "{\"enabled\":false,\"uid\":9}", 0, {},
        {"EnableRemoteVideo(9, false)"}),
      O("che.video.render_mode", "{\"uid\":9,\"mode\":2}", 5, {}, {"setRenderMode(9, 2)"}),
      O("che.video.view_orientation", "{\"uid\":9,\"orientation\":90}", 5, {},
        {"setViewOrientation(9, 90)"}),
      O("che.video.fec.mode", "{\"mode\":1,\"interval\":500}", 5, {}, {"setFecMode(1, 500)"}),
      O("che.video.avsync", "{\"enabled\":true}", 5, {}, {"enableAvSync(true)"}),
      O("che.video.setstream", "{\"uid\":4,\"stream\":1}", 0, {}, {"SetUserStream(4, 1)"}),
      O("che.video.codec.sei", "abc", 5, {}, {"setCodecSEI(\"abc\", 3)"}),
      O("che.video.codec.sei", nullptr, -22, {}, {}),
  };
  // The codec.hq rows tie the bitrate to the three flags: all true gives 192000, without stereo
  // 96000, and stereo alone 52000. With one flag missing the request is refused before anything is
  // merged. The che.video.codec.sei text is passed on as bytes with its length, so "abc" becomes
  // ("abc", 3) and need not be JSON.
  Check(cases);
}

// Without a video engine every video key answers -19 and traces the
// not-ready line of its setter; the dual-stream switch still merges.
TEST_F(ChatEngineParameterHelperTest, VideoKeysBeforeTheVideoEngine) {
  TraceLines trace;
  KovraRTC::Trace::CreateTrace();
  KovraRTC::Trace::SetTraceCallback(&trace);
  // Values that are acceptable with a video engine, such as a delay of 500, are used so that -19
  // can only come from the missing engine. Two keys carry the che.video prefix but still return 0,
  // because their work is a profile merge.
  std::vector<Case> cases = {
      B("che.video.local.capture", true, -19, {}, {}),
      B("che.video.peer.stop_all_renders", true, -19, {}, {}),
      B("che.video.enableLowBitRateStream", false, 0,
        {"{\"audioEngine\":{\"enableDualStream\":false}}"}, {}),
      I("che.video.local.camera_index", 0, -19, {}, {}),
      I("che.video.live.default_min_delay", 500, -19, {}, {}),
      I("che.video.video_content", 1, 0, {"{\"audioEngine\":{\"videoContent\":1}}"}, {}),
      S("che.video.start_video_file", "v.yuv", -19, {}, {}),
      S("che.video.local.camera_id", "cam", -19, {}, {}),
      O("che.video.local.resolution", "{\"width\":1,\"height\":1}", -19, {}, {}),
      O("che.video.codec.sei", "x", -19, {}, {}),
  };
  // The false argument makes Check hand the helper a null video engine.
  Check(cases, false);
  KovraRTC::Trace::Flush();
  KovraRTC::Trace::SetTraceCallback(nullptr);
  KovraRTC::Trace::ReturnTrace();
  EXPECT_TRUE(trace.Contains("setBoolParameter('che.video.local.capture'): video engine not ready"));
  // The search is for exact text. The integer and string setters trace two quotes after the key,
  // the boolean and object setters one, so the four expected lines cannot be built from one
  // pattern.
  EXPECT_TRUE(
      trace.Contains("setIntParameter('che.video.local.camera_index''): video engine not ready"));
  EXPECT_TRUE(trace.Contains(
      "setStringParameter('che.video.start_video_file''): video engine not ready"));
  EXPECT_TRUE(
      trace.Contains("setObjectParameter('che.video.local.resolution'): video engine not ready"));
}

// Without an audio engine, keys that need one answer -1; profile merges
// still happen.
TEST_F(ChatEngineParameterHelperTest, AudioKeysWithoutTheAudioEngine) {
  // One helper serves the whole test, so merges pile up across the calls below. The last check
  // reads the first of them and depends on the order of these calls.
  RecordingChatEngineProfile profile;
  ChatEngineParameterHelper helper(nullptr, nullptr, profile);
  EXPECT_EQ(helper.setBoolParameter("che.audio.mute_me", true), -1);
  EXPECT_EQ(helper.setBoolParameter("che.audio.stop_recording", true), -1);
  EXPECT_EQ(helper.setIntParameter("che.audio.output.volume", 10), -1);
  // Returns -1 and yet leaves a merge behind: the profile is updated before the missing engine
  // ends the work. The last line of the test checks that this merge was made.
  EXPECT_EQ(helper.setIntParameter("che.audio.codec.bitrate", 24000), -1);
  EXPECT_EQ(helper.setStringParameter("che.audio.start_recording", "call.wav"), -1);
  EXPECT_EQ(helper.setObjectParameter("che.audio.volume_indication",
                                      "{\"interval\":200,\"smooth\":3}"),
            -1);
  EXPECT_EQ(helper.setBoolParameter("che.audio.keep.audiosession", true), 0);
  // Engine mode does not need an audio engine: the settings are merged and the answer is 0 instead
  // of the engine's result.
  EXPECT_EQ(helper.setObjectParameter("che.engine_mode", "{\"mode\":3}"), 0);
  // A marker value, to prove that a failed read leaves the output string as it was.
  std::string out = "kept";
  EXPECT_EQ(helper.getParameter("che.audio.output.volume", nullptr, out), -22);
  EXPECT_EQ(out, "kept");
  char buffer[64];
  // Goes in as the capacity of the buffer and comes back as the length of the answer.
  size_t length = sizeof(buffer);
  // An entry that needs the missing engine is left out of the answer instead of failing the query,
  // so what remains is an empty object and a result of 0.
  EXPECT_EQ(helper.getParameters("{\"audioEngine\":[\"codecCount\"]}", buffer, &length), 0);
  EXPECT_STREQ(buffer, "{\"audioEngine\":{}}");
  EXPECT_EQ(profile.merges.front(), "{\"audioEngine\":{\"audioCodecBitrate\":24000}}");
}

// The caller owns the returned tree and releases it with cJSON_Delete. Text that does not parse
// gives null, which Member then reports as a missing member.
cJSON* Parse(const std::string& text) { return cJSON_Parse(text.c_str()); }

// Looks up a setting inside "audioEngine". Either output may be null if it is not wanted, and both
// keep their old value when the member is missing. The cJSON lookup accepts a null object, so a
// null root or an absent "audioEngine" also ends in false and needs no check of its own.
bool Member(const cJSON* root, const char* name, double* number, bool* flag) {
  const cJSON* engine = cJSON_GetObjectItemCaseSensitive(root, "audioEngine");
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(engine, name);
  if (item == nullptr) return false;
  if (number != nullptr) *number = item->valuedouble;
  // Anything except a JSON true reads as false here, so the return value is needed to tell a false
  // member from a missing one.
  if (flag != nullptr) *flag = cJSON_IsTrue(item);
  return true;
}

// Checks two merges per request: a first one with the application mode and a second with the full
// settings for the role. The second is parsed and checked by member, so the order of its members
// and its spacing are free, unlike in the tables above.
TEST_F(ChatEngineParameterHelperTest, EngineModeBuildsTheRoleSettings) {
  struct ModeCase {
    const char* request;
    // Put into the profile fake before the request. In mode 1 the row with 151 expects streamMusic
    // to be true, while the row with 0 expects false.
    int magicId;
    double applicationMode;
    bool streamMusic;
    bool soloMode;
    bool audienceMode;
    bool dualStream;
    bool mirroring;
  };
  // Members left out of a request take defaults: no dualStream means false, no localMirrored means
  // true. The last two columns of the mode 3 row are not compared, because that mode does not send
  // those settings.
  const ModeCase cases[] = {
      {"{\"mode\":1,\"dualStream\":true}", 0, 1, false, false, false, true, true},
      {"{\"mode\":1,\"localMirrored\":false}", 151, 1, true, false, false, false, false},
      {"{\"mode\":2}", 0, 1, true, true, false, false, true},
      {"{\"mode\":3}", 0, 1, true, false, true, false, false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.request);
    RecordingChatAudioControl audio;
    RecordingChatVideoEngine video;
    RecordingChatEngineProfile profile;
    profile.magicId = c.magicId;
    ChatEngineParameterHelper helper(&audio, &video, profile);
    EXPECT_EQ(helper.setObjectParameter("che.engine_mode", c.request), 5);
    // An ASSERT, because the lines below index both merges and would read past the end of a
    // shorter vector.
    ASSERT_EQ(profile.merges.size(), 2u);
    cJSON* first = Parse(profile.merges[0]);
    double number = -1;
    ASSERT_TRUE(Member(first, "applicationMode", &number, nullptr));
    EXPECT_EQ(number, 1);
    cJSON_Delete(first);
    cJSON* full = Parse(profile.merges[1]);
    bool flag = false;
    ASSERT_TRUE(Member(full, "applicationMode", &number, nullptr));
    EXPECT_EQ(number, c.applicationMode);
    ASSERT_TRUE(Member(full, "streamMusic", nullptr, &flag));
    EXPECT_EQ(flag, c.streamMusic);
    ASSERT_TRUE(Member(full, "soloMode", nullptr, &flag));
    EXPECT_EQ(flag, c.soloMode);
    ASSERT_TRUE(Member(full, "audienceMode", nullptr, &flag));
    EXPECT_EQ(flag, c.audienceMode);
    ASSERT_TRUE(Member(full, "standardVP8", nullptr, &flag));
    // This and the next three settings have the same expected value in every row, so they are
    // written here and not in the table.
    EXPECT_TRUE(flag);
    ASSERT_TRUE(Member(full, "videoCodecIndex", &number, nullptr));
    EXPECT_EQ(number, 1);
    ASSERT_TRUE(Member(full, "h264HardwareEncoding", nullptr, &flag));
    EXPECT_FALSE(flag);
    ASSERT_TRUE(Member(full, "h264HardwareDecoding", nullptr, &flag));
    EXPECT_TRUE(flag);
    if (std::string(c.request).find("\"mode\":3") == std::string::npos) {
      ASSERT_TRUE(Member(full, "enableDualStream", nullptr, &flag));
      EXPECT_EQ(flag, c.dualStream);
      ASSERT_TRUE(Member(full, "localVideoMirroring", nullptr, &flag));
      EXPECT_EQ(flag, c.mirroring);
    } else {
      // For mode 3 the member must be absent, not false, so that the merge leaves the value
      // already in the profile alone.
      EXPECT_FALSE(Member(full, "enableDualStream", nullptr, nullptr));
    }
    cJSON_Delete(full);
    // Takes the digit at index 8: in {"mode":1 the brace, the quoted name and the colon fill 0 to
    // 7. It works as long as mode comes first, is written without spaces and has one digit.
    const int mode = std::string(c.request)[8] - '0';
    EXPECT_EQ(audio.calls, Strings{"setClientRole(" + std::to_string(mode) + ")"});
    // The video engine gets the same role number plus a second argument, which is false in all
    // these rows.
    EXPECT_EQ(video.calls, Strings{"setClientRole(" + std::to_string(mode) + ", false)"});
  }

  // Mode 4 carries only the application mode, merged twice; mode 0 hands
  // the request's profile over whole.
  RecordingChatAudioControl audio;
  RecordingChatEngineProfile profile;
  ChatEngineParameterHelper helper(&audio, nullptr, profile);
  EXPECT_EQ(helper.setObjectParameter("che.engine_mode", "{\"mode\":4}"), 5);
  // The parentheses around the list are required: the macro would otherwise split its arguments at
  // the comma between the two strings, since braces do not protect it.
  EXPECT_EQ(profile.merges, (Strings{"{\"audioEngine\":{\"applicationMode\":2}}",
                                     "{\"audioEngine\":{\"applicationMode\":2}}"}));
  // Empties the record so that the next comparison sees the merges of the next request alone.
  profile.merges.clear();
  EXPECT_EQ(helper.setObjectParameter(
                "che.engine_mode", "{\"mode\":0,\"profile\":{\"audioEngine\":{\"magicId\":9}}}"),
            5);
  EXPECT_EQ(profile.merges, Strings{"{\"audioEngine\":{\"applicationMode\":0}}"});
  // The supplied profile arrives through replacements and not merges, so it takes the place of the
  // old one instead of being laid over it. Only the application mode is merged.
  EXPECT_EQ(profile.replacements, Strings{"{\"audioEngine\":{\"magicId\":9}}"});
  // A communication mode without a profile leaves the device's alone.
  profile.replacements.clear();
  EXPECT_EQ(helper.setObjectParameter("che.engine_mode", "{\"mode\":0}"), 5);
  EXPECT_TRUE(profile.replacements.empty());
}

// All reads share one helper and one set of fakes, set up first. The failing answers come last
// because they change the fakes for good.
TEST_F(ChatEngineParameterHelperTest, ReadKeys) {
  RecordingChatAudioControl audio;
  RecordingChatVideoEngine video;
  RecordingChatEngineProfile profile;
  // The third member decides whether a device is listed. "hdmi" has false, so the enumeration
  // skips it but does not renumber: "usb" keeps index 2, the device count stays 3, and asking for
  // the name at index 1 is refused. The quotes in the first name test the escaping in the JSON
  // answer.
  audio.playout = {{"spk", "Speaker \"A\"", true}, {"hdmi", "HDMI", false}, {"usb", "USB", true}};
  audio.recording = {{"mic", "Mic", true}};
  video.cameras = {{"cam0", "Camera", true}};
  ChatEngineParameterHelper helper(&audio, &video, profile);
  struct ReadCase {
    const char* key;
    const char* args;
    int expected;
    // The expected output text. Null marks a failing read, after which the string must still hold
    // "before".
    const char* text;
  };
  // Answers are JSON text, so strings come with their quotes ("\"spk\"") while numbers and
  // booleans come bare. Arguments are JSON too: "[2]" asks for the device at index 2.
  const ReadCase cases[] = {
      {"che.audio.enum_playback", nullptr, 0,
       "[[0,\"spk\",\"Speaker \\\"A\\\"\"],[2,\"usb\",\"USB\"]]"},
      {"che.audio.enum_recording", nullptr, 0, "[[0,\"mic\",\"Mic\"]]"},
      {"che.audio.output.volume", nullptr, 0, "120"},
      {"che.audio.input.volume", nullptr, 0, "80"},
      {"che.audio.get_mixing_file_length_ms", nullptr, 0, "5"},
      {"che.audio.get_playback_device_count", nullptr, 0, "3"},
      {"che.audio.get_recording_device_count", nullptr, 0, "1"},
      {"che.audio.get_playback_device", nullptr, 0, "\"spk\""},
      {"che.audio.get_recording_device", nullptr, 0, "\"mic\""},
      {"che.audio.game.sound.cancellation", nullptr, 0, "true"},
      {"che.audio.get_playback_device_name", "[2]", 0, "[2,\"usb\",\"USB\"]"},
      {"che.audio.get_playback_device_name", "[1]", -22, nullptr},
      {"che.audio.get_playback_device_name", "[-1]", -22, nullptr},
      {"che.audio.get_recording_device_name", "[0]", 0, "[0,\"mic\",\"Mic\"]"},
      {"che.video.local.enum_camera", nullptr, 0, "[[0,\"cam0\",\"Camera\"]]"},
      {"che.video.local.get_camera_name", "[0]", 0, "[0,\"cam0\",\"Camera\"]"},
      {"che.video.user.params", "7", 0, "\"params\""},
      {"che.audio.unknown", nullptr, -22, nullptr},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.key);
    std::string out = "before";
    EXPECT_EQ(helper.getParameter(c.key, c.args, out), c.expected);
    EXPECT_EQ(out, c.text != nullptr ? c.text : "before");
  }
  std::string out;
  // The diagnostic dump is the video side's counter table as a JSON string.
  ASSERT_EQ(helper.getParameter("che.jtag.data", nullptr, out), 0);
  // At least two characters, so that the opening and closing quote checked below cannot be the
  // same character.
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out.front(), '"');
  EXPECT_EQ(out.back(), '"');
  // Only this label is looked for, so the test does not depend on the counter values around it.
  EXPECT_NE(out.find("Period: "), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(helper.getParameter(nullptr, nullptr, out), -22);
  // A failed volume query reads 0; a negative value is refused.
  audio.volumeResult = -1;
  EXPECT_EQ(helper.getParameter("che.audio.output.volume", nullptr, out), 0);
  EXPECT_EQ(out, "0");
  audio.result = -3;
  EXPECT_EQ(helper.getParameter("che.audio.get_record_signal_volume", nullptr, out), -22);
  // A failed count breaks the enumeration too, not just the count key: both refuse with -22
  // although the fake still holds its devices.
  audio.countResult = -1;
  EXPECT_EQ(helper.getParameter("che.audio.get_playback_device_count", nullptr, out), -22);
  EXPECT_EQ(helper.getParameter("che.audio.enum_playback", nullptr, out), -22);
}

// Covers the caller's two-step use: ask with any buffer, learn the needed length, then ask again
// with a buffer of that size. The other checks cover refused input and a video entry inside the
// batch.
TEST_F(ChatEngineParameterHelperTest, BatchQuery) {
  RecordingChatAudioControl audio;
  RecordingChatEngineProfile profile;
  audio.playout = {{"spk", "Speaker", true}};
  // With no recording device the list and the name lookup have nothing to give, and the expected
  // answer leaves both out.
  audio.recording = {};
  audio.codecs = {"OPUS 48000", "PCMU 8000"};
  audio.muted = true;
  // One number feeds two entries, the jitter metric and the codec count. It is larger than the two
  // codec texts on purpose, to show that the list stops at the texts that exist.
  audio.result = 15;
  ChatEngineParameterHelper helper(&audio, nullptr, profile);
  // An entry is either a plain name or a pair of name and index. "bogus" is a name the helper does
  // not know.
  const char* request =
      "{\"audioEngine\":[\"jitterBufferMaxMetric\",\"codecCount\",\"codecs\","
      "\"playoutDeviceCount\",\"muteStatus\",\"playoutDevices\",\"recordingDevices\","
      "[\"playoutDeviceName\",0],[\"recordingDeviceName\",0],\"bogus\"]}";
  // Members follow the order of the request. The recording entries and "bogus" are dropped without
  // a trace in the answer, and the query still returns 0.
  const std::string expected =
      "{\"audioEngine\":{\"jitterBufferMaxMetric\":15,\"codecCount\":15,\"codecs\":"
      "[\"OPUS 48000\",\"PCMU 8000\"],\"playoutDeviceCount\":1,\"muteStatus\":true,"
      "\"playoutDevices\":[[0,\"spk\",\"Speaker\"]],\"playoutDeviceName\":[0,\"spk\",\"Speaker\"]}}";
  // numOfCodecs answers 15 here but only two have texts.
  char small[8] = "xxxxxxx";
  size_t length = sizeof(small);
  EXPECT_EQ(helper.getParameters(request, small, &length), 0);
  // Counts the terminating zero as well, so the value can be used directly as the size of the next
  // buffer. The return value is 0 although the text did not fit, so a caller has to compare the
  // lengths.
  EXPECT_EQ(length, expected.size() + 1);
  EXPECT_STREQ(small, "xxxxxxx");  // too small: nothing copied
  // Exactly the reported size and not a byte more, which shows that this size is enough.
  std::vector<char> buffer(length);
  EXPECT_EQ(helper.getParameters(request, buffer.data(), &length), 0);
  EXPECT_EQ(std::string(buffer.data()), expected);

  // Any non-zero value will do: the check after the call shows that a failed query sets the length
  // to 0. The request fails because "audioEngine" has to be an array, not an object.
  length = 10;
  EXPECT_EQ(helper.getParameters("{\"audioEngine\":{}}", buffer.data(), &length), -1);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(helper.getParameters(request, nullptr, &length), -1);
  EXPECT_EQ(helper.getParameters(request, buffer.data(), nullptr), -1);
  // A video entry without a video engine fails the whole query with -19, unlike an unknown name,
  // which is skipped.
  EXPECT_EQ(helper.getParameters("{\"audioEngine\":[{\"video\":{\"getCameraParameter\":{"
                                 "\"zoom\":0}}}]}",
                                 buffer.data(), &length),
            -19);

  RecordingChatVideoEngine video;
  ChatEngineParameterHelper withVideo(&audio, &video, profile);
  // The calls above have changed length, so the capacity has to be set again before the buffer is
  // reused.
  length = buffer.size();
  EXPECT_EQ(withVideo.getParameters(
                "{\"audioEngine\":[{\"video\":{\"getCameraParameter\":{\"zoom\":0}}}]}",
                buffer.data(), &length),
            0);
  // Two characters and the terminator. A camera query gives back the engine's bare text "on",
  // without quotes or the surrounding "audioEngine" object.
  EXPECT_EQ(length, 3u);
  EXPECT_STREQ(buffer.data(), "on");
  // The parameter is passed by its name alone. The 0 written next to "zoom" in the request does
  // not reach the engine.
  EXPECT_EQ(video.calls, Strings{"getCameraParameter(\"zoom\")"});
}

}  // namespace
}  // namespace media
}  // namespace kovra
