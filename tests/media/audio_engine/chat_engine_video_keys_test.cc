// Every "che.video." key of the facade on the real video engine that
// initVideo made (synthetic camera): what the key changed in the engine or
// wrote to its trace, and the code it returned.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio_engine/chat_engine.h"
#include "media/audio_engine/chat_engine_entries.h"
#include "media/audio_engine/chat_video_engine_factory.h"
#include "media/audio_file/audio_file_path.h"
#include "media/base/data/device_profile.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/codecs/factory/video_codec_factory.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "media/video_engine/vie_status_codes.h"
#include "media/video_engine/receive/vie_stream_selector.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace kovra {
namespace media {
namespace {

// Keeps the status codes the engine reports.
class StatusObserver : public IChatEngineObserver {
 public:
  void OnChatEngineEvent(int) override {}
  void OnChatEngineError(int) override {}
  void OnChatEngineWarning(int) override {}
  // Locks, so that a status reported from another thread cannot race with Count. Nothing is ever
  // removed, which is why Check compares the counts from before and after a key.
  void OnChatEngineStatus(int status) override {
    std::lock_guard<std::mutex> lock(lock_);
    statuses_.push_back(status);
  }
  void OnAudioDeviceStateChange(const char*, int, int) override {}
  void OnVideoDeviceStateChange(const char*, int, int) override {}
  int Count(int status) {
    std::lock_guard<std::mutex> lock(lock_);
    int n = 0;
    for (int s : statuses_) n += s == status ? 1 : 0;
    return n;
  }

 private:
  std::mutex lock_;
  std::vector<int> statuses_;
};

using Set = std::function<int(ChatEngine*)>;
using State = std::function<bool(VideoEngine*)>;

// These makers turn one parameter call into a closure that runs later, in Check, so building a
// table changes nothing in the engine. The key is kept as a bare pointer and has to outlive the
// row, as a string literal does.
Set B(const char* key, bool value) {
  return [key, value](ChatEngine* e) { return e->setBoolParameter(key, value); };
}
Set I(const char* key, int value) {
  return [key, value](ChatEngine* e) { return e->setIntParameter(key, value); };
}
// Keeps the pointer as given, which lets a row pass null; the value must outlive the row. Text
// built while the test runs goes through SS instead.
Set S(const char* key, const char* value) {
  return [key, value](ChatEngine* e) { return e->setStringParameter(key, value); };
}
// Owns a copy of the value, so text read or built at run time, such as the camera id, is still
// valid when the row runs. It cannot pass null.
Set SS(const char* key, std::string value) {
  return [key, value](ChatEngine* e) { return e->setStringParameter(key, value.c_str()); };
}
Set O(const char* key, const char* json) {
  return [key, json](ChatEngine* e) { return e->setObjectParameter(key, json); };
}

// -12345 is a value that no row expects, so a missing entry fails the comparison instead of
// passing by chance.
int ProfileInt(const char* name) { return profile::GetAudioEngineIntValue(name, -12345); }
// Callers pass the opposite of what they expect as def. For enableDualStream after switching it
// on, def is false: a missing entry would read as false and fail the row, so a pass proves that
// the entry is there.
bool ProfileBool(const char* name, bool def) {
  return profile::GetAudioEngineBooleanValue(name, def);
}

// One key to set and what must follow from it. Everything beyond the return code is optional:
// Check skips a null state, an empty trace and a zero status.
struct Row {
  std::string what;
  Set set;
  int code;
  State state;                     // null: the trace or status tells
  KovraRTC::TraceLevel level;      // of the trace line below
  std::string trace;               // empty: none looked for
  bool traced;                     // false: the line must not appear
  int status;                      // 0: none looked for
};

// The defaults let a row that looks at just the code and the state stop after four arguments. A
// row that expects a status but no trace line has to fill the places between, as the capture rows
// do with I_, an empty string and true.
Row R(std::string what, Set set, int code, State state, KovraRTC::TraceLevel level = KovraRTC::kTraceInfo,
      std::string trace = "", bool traced = true, int status = 0) {
  return Row{std::move(what), std::move(set), code, std::move(state), level, std::move(trace),
             traced, status};
}

// Runs the keys against a real engine with its own data directory and a synthetic camera. SetUp
// stops after init, and each test calls initVideo itself, because some must merge a codec choice
// into the profile before the video engine is made.
class ChatEngineVideoKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PULSE_SERVER");
    setenv("KOVRANT_SYNTHETIC_CAMERA", "pattern@640x480", 1);
    KovraRTC::UninstallVideoCodecFactories();
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/che_video_keys_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(KovraRTC::SetAudioFileDataDirectory(dir_), 0);
    // Four frames of 64 by 48 pixels in 4:2:0 layout: 64 * 48 * 3 / 2 is 4608 bytes a frame, 18432
    // in all. The content does not matter, as the rows look only for the trace lines about reading
    // the file.
    std::vector<char> frames(64 * 48 * 3 / 2 * 4, 'x');
    std::ofstream(dir_ + "/clip_64x48.yuv").write(frames.data(), frames.size());
    // Null selects the built-in factory, so initVideo makes the real VideoEngine that Video()
    // casts to.
    SetChatVideoEngineFactoryForTesting(nullptr);
    engine_ = static_cast<ChatEngine*>(createChatEngine(nullptr, nullptr));
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(engine_->init(&observer_), 0);
  }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, so the engine may not exist yet. It
    // is stopped and released before its data directory is removed.
    if (engine_ != nullptr) {
      engine_->terminate();
      engine_->release();
    }
    KovraRTC::UninstallVideoCodecFactories();
    // This flag, the profile and the data directory are process-wide and outlive the engine. They
    // are put back here so that no test hands its settings on to the next.
    KovraRTC::g_tv_fec = true;
    profile::SetProfile(static_cast<const char*>(nullptr));
    KovraRTC::SetAudioFileDataDirectory("");
    std::filesystem::remove_all(dir_);
    unsetenv("KOVRANT_SYNTHETIC_CAMERA");
  }
  VideoEngine* Video() { return dynamic_cast<VideoEngine*>(engine_->getVideoEngine()); }

  // Runs the rows in the order given against one engine and resets nothing in between, so a row
  // may rely on what earlier rows left behind. A failed expectation does not stop the loop;
  // SCOPED_TRACE adds the name of the row to the message.
  void Check(const std::vector<Row>& rows) {
    VideoEngine* video = Video();
    ASSERT_NE(video, nullptr);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      // The recorder still holds lines from earlier rows, so the count is taken before the key is
      // set and only the difference is judged. With 2 matching lines before and 3 after, added is
      // 1 and the row passes; an old line alone gives 0 and fails a row that expects one.
      const int lines = row.trace.empty() ? 0 : trace_.Count(row.level, row.trace);
      const int statuses = row.status != 0 ? observer_.Count(row.status) : 0;
      EXPECT_EQ(row.set(engine_), row.code);
      if (row.state) {
        EXPECT_TRUE(row.state(video));
      }
      if (!row.trace.empty()) {
        const int added = trace_.Count(row.level, row.trace) - lines;
        if (row.traced) {
          EXPECT_GE(added, 1) << "no line \"" << row.trace << "\"";
        } else {
          EXPECT_EQ(added, 0) << row.trace;
        }
      }
      if (row.status != 0) {
        EXPECT_GE(observer_.Count(row.status) - statuses, 1) << row.status;
      }
    }
  }

  test::VieTraceLines trace_;
  StatusObserver observer_;
  ChatEngine* engine_ = nullptr;
  std::string dir_;
};

TEST_F(ChatEngineVideoKeysTest, BoolKeys) {
  // VP8 sends: its encoder is the one that reads a video file.
  profile::MergeProfile("{\"audioEngine\":{\"videoCodecIndex\":0}}");
  ASSERT_EQ(engine_->initVideo(), 0);
  ASSERT_EQ(Video()->codecIndex(), 0);
  const auto I_ = KovraRTC::kTraceInfo;
  // The order matters. Capture goes on before the row that switches it off, and on again ahead of
  // the server mode rows, because audience mode is checked by capture stopping and mosaic mode by
  // capture starting again. The video file is likewise started before it is stopped.
  std::vector<Row> rows = {
      R("capture on", B("che.video.local.capture", true), 0,
        [](VideoEngine* v) { return v->localCaptureEnabled() && v->isCapturing(); }, I_, "", true,
        kStatusCaptureEnabled),
      R("capture off", B("che.video.local.capture", false), 0,
        [](VideoEngine* v) { return !v->localCaptureEnabled() && !v->isCapturing(); }, I_, "", true,
        kStatusCaptureDisabled),
      R("render off", B("che.video.local.render", false), 0,
        [](VideoEngine* v) { return !v->localRenderEnabled() && !v->isLocalRendering(); }),
      R("render on", B("che.video.local.render", true), 0,
        [](VideoEngine* v) { return v->localRenderEnabled(); }),
      R("send off", B("che.video.local.send", false), 0,
        [](VideoEngine* v) { return !v->sendEnabled(); }, I_, "", true, kStatusSendingOff),
      R("send on", B("che.video.local.send", true), 0,
        [](VideoEngine* v) { return v->sendEnabled(); }, I_, "", true, kStatusSendingOn),
      R("mirror off", B("che.video.enableLocalViewMirror", false), 0,
        [](VideoEngine* v) { return !v->localMirror(); }),
      R("mirror on", B("che.video.enableLocalViewMirror", true), 0,
        [](VideoEngine* v) { return v->localMirror(); }),
      R("dual stream on", B("che.video.enableLowBitRateStream", true), 0,
        [](VideoEngine* v) { return v->dualStream() && ProfileBool("enableDualStream", false); },
        I_, "dual streams enabled 1"),
      R("dual stream off", B("che.video.enableLowBitRateStream", false), 0,
        [](VideoEngine* v) { return !v->dualStream() && !ProfileBool("enableDualStream", true); },
        I_, "dual streams enabled 0"),
      R("auto resize off", B("che.video.enableAutoVideoResize", false), 0,
        [](VideoEngine* v) { return !v->autoResize(); }),
      R("auto resize on", B("che.video.enableAutoVideoResize", true), 0,
        [](VideoEngine* v) { return v->autoResize(); }),
      R("h264 interop on", B("che.video.web_h264_interop_enable", true), 0,
        [](VideoEngine* v) { return v->h264WebInterop() && ProfileInt("h264Profile") == 66; }, I_,
        "h264WebInteropEnable: enable 1"),
      R("h264 interop off", B("che.video.web_h264_interop_enable", false), 0,
        [](VideoEngine* v) { return !v->h264WebInterop(); }, I_, "h264WebInteropEnable: enable 0"),
      R("capture on again", B("che.video.local.capture", true), 0,
        [](VideoEngine* v) { return v->isCapturing(); }),
      // Audience server mode stops the camera and marks the profile; mosaic
      // mode starts it again.
      R("server mode audience", B("che.video.server_mode", false), 0,
        [](VideoEngine* v) {
          // The defaults are the opposite of what is expected, false here and true in the mosaic
          // row below, so a pass means that both entries are stored with the right value and not
          // merely absent.
          return !v->isCapturing() && ProfileBool("audienceMode", false) &&
                 ProfileBool("videoRecording", false);
        },
        KovraRTC::kTraceApiCall, "SwitchServerMode : mosaic=0"),
      R("server mode mosaic", B("che.video.server_mode", true), 0,
        [](VideoEngine* v) {
          return v->isCapturing() && !ProfileBool("audienceMode", true) &&
                 !ProfileBool("videoRecording", true);
        },
        KovraRTC::kTraceApiCall, "SwitchServerMode : mosaic=1"),
      R("capture off again", B("che.video.local.capture", false), 0,
        [](VideoEngine* v) { return !v->isCapturing(); }),
      // false stops nothing; true ends every remote user's video.
      R("stop all renders false", B("che.video.peer.stop_all_renders", false), 0, nullptr, I_,
        "stopRemoteRender", false),
      R("stop all renders true", B("che.video.peer.stop_all_renders", true), 0, nullptr, I_,
        "StopRemoteVideo: uid=9101"),
      R("video file from the data directory", SS("che.video.start_video_file", "clip_64x48.yuv"), 0,
        nullptr, I_, "Start reading video from file " + dir_ + "/clip_64x48.yuv"),
      R("video file stops", B("che.video.stopVideoFile", true), 0, nullptr, I_,
        "Stop reading video from file"),
  };
  // The rows above are only built so far; the keys run in Check. The user must exist by then,
  // because the row that stops all renders looks for the line that names uid 9101.
  gParticipantsManager().CreateUser(9101);
  Check(rows);
}

TEST_F(ChatEngineVideoKeysTest, IntKeys) {
  ASSERT_EQ(engine_->initVideo(), 0);
  VideoEngine* video = Video();
  ASSERT_NE(video, nullptr);
  const auto I_ = KovraRTC::kTraceInfo;
  const auto W_ = KovraRTC::kTraceWarning;
  // Read before the table runs. The row for 199 compares with it to show that a value under the
  // lowest allowed leaves the engine's own delay alone.
  const int delay = video->liveVideoDelay();
  const int rate = video->maxCaptureFrameRate();
  // The adjust rows send rate - 1 and rate + 1, and at least 2 keeps the lower one positive. A
  // rate of 15 would give 14, which is accepted, and 16, which is refused. Both answer 0, so the
  // trace line alone tells them apart.
  ASSERT_GE(rate, 2);
  // Refused values follow accepted ones, so that there is something to keep: low bitrate 100 is
  // stored, 500 is over the limit of 400, and the state must still be 100. The live delay accepts
  // 200 to 10000 with both ends included: 10001 returns -22 and leaves 10000 in place. A refusal
  // does not show in the code for each key, since the low-stream rows answer 0.
  std::vector<Row> rows = {
      R("camera index", I("che.video.local.camera_index", 3), 0,
        [](VideoEngine* v) { return v->captureDevice() == 3; }, I_, "setCaptureDevice: index=3"),
      R("camera index back", I("che.video.local.camera_index", 0), 0,
        [](VideoEngine* v) { return v->captureDevice() == 0; }),
      R("max bitrate", I("che.video.local.max_bitrate", 500000), 0,
        [](VideoEngine* v) { return v->bitrate() > 0 && v->bitrate() <= 500000; }, I_,
        "setMaxVideoBitrate: max bitrate=500000"),
      R("low max bitrate", I("che.video.local.low.max_bitrate", 100), 0,
        [](VideoEngine* v) { return v->lowBitrate() == 100; }),
      // A refused low-stream value still answers 0 and keeps the old one.
      R("low max bitrate refused", I("che.video.local.low.max_bitrate", 500), 0,
        [](VideoEngine* v) { return v->lowBitrate() == 100; }, I_, "bitrate(500) is more than 400"),
      R("low frame rate", I("che.video.local.low.frame_rate", 10), 0,
        [](VideoEngine* v) { return v->lowFrameRate() == 10; }),
      R("low frame rate refused", I("che.video.local.low.frame_rate", 20), 0,
        [](VideoEngine* v) { return v->lowFrameRate() == 10; }, I_, "framerate(20) is more than 15"),
      R("adjust frame rate", I("che.video.local.adjust.frame_rate", rate - 1), 0, nullptr, I_,
        "adjustCodecFrameRates: adjust frame rate to " + std::to_string(rate - 1)),
      R("adjust frame rate refused", I("che.video.local.adjust.frame_rate", rate + 1), 0, nullptr,
        KovraRTC::kTraceError, "can not adjust frame rate greater than codec max framerate"),
      R("capture rotation", I("che.video.capture.rotate", 90), 0,
        [](VideoEngine* v) { return v->captureRotation() == 90; }, I_, "setCaptureRotation: 90"),
      R("render rotation", I("che.video.render.rotate", 180), 0,
        [](VideoEngine* v) { return v->renderRotation() == 180; }, I_, "setRenderRotation: 180"),
      // One user's video ends: render and decoding; the record stays.
      R("stop one user", I("che.video.peer.stop_render", 9201), 0,
        [](VideoEngine*) { return static_cast<bool>(gParticipantsManager().LockParameters(9201)); },
        I_, "StopRemoteVideo: uid=9201"),
      R("stop an unknown user", I("che.video.peer.stop_render", 9202), -1, nullptr, W_,
        "stopRemoteVideo: no participant 9202"),
      R("stop the local user", I("che.video.peer.stop_render", 0), -1, nullptr, W_,
        "stopRemoteVideo: uid 0 is the local user"),
      // Sharing a window moves capture to the window device (whether or not
      // a display lets it start: the key answers 0); stopping hands the
      // camera back.
      R("start window sharing", I("che.video.start_screen_capture", 7), 0,
        [](VideoEngine* v) { return v->windowSharingId() == 7 && v->captureDevice() == 2049; }),
      R("stop sharing", B("che.video.stop_screen_capture", true), 0,
        [](VideoEngine* v) { return !v->isCapturing() && v->captureDevice() == 0; }),
      R("window id", I("che.video.window_share.window_id", 77), 0,
        [](VideoEngine* v) { return v->windowSharingId() == 77; }),
      R("qos trace on", I("che.video.LogcatVideoQoS", 5), 0,
        [](VideoEngine* v) { return v->qosTraceEnabled() && v->qosTraceEvery() == 3; }),
      R("qos trace off", I("che.video.LogcatVideoQoS", 0), 0,
        [](VideoEngine* v) { return !v->qosTraceEnabled(); }),
      R("send fec level", I("che.video.set_send_fec_level", 2), 0, nullptr, I_, "SetSendFecLevel: 2"),
      R("fec mode", I("che.video.fec.mode", 1), 0, [](VideoEngine* v) { return v->fecMode() == 1; }),
      R("layout type", I("che.video.layout.type", 2), 0,
        [](VideoEngine*) { return gParticipantsManager().GetLayoutType() == 2; }),
      R("live delay below", I("che.video.live.default_min_delay", 199), -22,
        [delay](VideoEngine* v) { return v->liveVideoDelay() == delay; }),
      R("live delay lowest", I("che.video.live.default_min_delay", 200), 0,
        [](VideoEngine* v) { return v->liveVideoDelay() == 200; }),
      R("live delay highest", I("che.video.live.default_min_delay", 10000), 0,
        [](VideoEngine* v) { return v->liveVideoDelay() == 10000; }),
      R("live delay above", I("che.video.live.default_min_delay", 10001), -22,
        [](VideoEngine* v) { return v->liveVideoDelay() == 10000; }),
      R("video content", I("che.video.video_content", 3), 0,
        [](VideoEngine*) { return ProfileInt("videoContent") == 3; }),
      R("h264 profile", I("che.video.h264_profile", 77), -22,
        [](VideoEngine*) { return ProfileInt("h264Profile") == 77; }),
      R("unknown", I("che.video.no_such_key", 1), -22, nullptr),
  };
  gParticipantsManager().CreateUser(9201);
  Check(rows);
}

TEST_F(ChatEngineVideoKeysTest, StringKeys) {
  profile::MergeProfile("{\"audioEngine\":{\"videoCodecIndex\":0}}");
  ASSERT_EQ(engine_->initVideo(), 0);
  VideoEngine* video = Video();
  ASSERT_NE(video, nullptr);
  ASSERT_GE(video->numberOfCaptureDevices(), 1);
  char name[256] = {};
  char id[256] = {};
  ASSERT_EQ(video->getCaptureDevice(0, name, sizeof(name), id, sizeof(id)), 0);
  const std::string camera = id;
  const auto W_ = KovraRTC::kTraceWarning;
  // Shared by the absolute path and the climbing one. This line is what shows that they were
  // turned away for their location, since the code -22 is the same as for an empty name.
  const std::string refused = "setStringParameter('che.video.start_video_file'): the file must lie "
                              "inside the data directory";
  // Camera index 5 first moves the engine off device 0; without that, the camera id row would find
  // 0 even if the key did nothing. The climbing path uses the name of a file that does exist in
  // the data directory, but it leads one level up from there and is refused, while the bare name
  // is accepted.
  std::vector<Row> rows = {
      R("camera id empty", S("che.video.local.camera_id", ""), -22, nullptr),
      R("camera id null", S("che.video.local.camera_id", nullptr), -22, nullptr),
      R("camera id unknown", S("che.video.local.camera_id", "no such camera"), -1, nullptr),
      R("away from the camera", I("che.video.local.camera_index", 5), 0,
        [](VideoEngine* v) { return v->captureDevice() == 5; }),
      R("camera id", SS("che.video.local.camera_id", camera), 0,
        [camera](VideoEngine* v) {
          return v->captureDevice() == 0 && camera == v->getCaptureDeviceId();
        }),
      R("video file empty", S("che.video.start_video_file", ""), -22, nullptr),
      R("video file outside", S("che.video.start_video_file", "/etc/passwd"), -22, nullptr, W_,
        refused),
      R("video file climbing out", S("che.video.start_video_file", "../clip_64x48.yuv"), -22, nullptr,
        W_, refused),
      R("video file inside", S("che.video.start_video_file", "clip_64x48.yuv"), 0, nullptr,
        KovraRTC::kTraceInfo, "Start reading video from file " + dir_ + "/clip_64x48.yuv"),
  };
  Check(rows);
}

TEST_F(ChatEngineVideoKeysTest, ObjectKeys) {
  ASSERT_EQ(engine_->initVideo(), 0);
  const auto I_ = KovraRTC::kTraceInfo;
  // Valid settings come first, so that refused ones have a value to keep. After 320 by 240 is
  // accepted, widths of -1 and 65536 and a height of 0 return -22 and must leave it in place;
  // 65536 is the first number that does not fit in 16 bits. An object with one bad member is
  // refused whole: frame rate 12 beside bitrate -400 leaves the frame rate at 10.
  std::vector<Row> rows = {
      R("switch view same uid", O("che.video.switch_view_by_uid", "{\"uid1\":5,\"uid2\":5}"), -22,
        nullptr, KovraRTC::kTraceWarning, "passing in two identical uids : 5", true,
        kStatusSwitchViewSameUid),
      R("switch view no record", O("che.video.switch_view_by_uid", "{\"uid1\":9301,\"uid2\":9302}"),
        -22, nullptr, KovraRTC::kTraceError, "empty participant 9301", true,
        kStatusSwitchViewNoRecord),
      R("switch view member missing", O("che.video.switch_view_by_uid", "{\"uid1\":9301}"), -22,
        nullptr),
      R("resolution", O("che.video.local.resolution", "{\"width\":320,\"height\":240}"), 0,
        [](VideoEngine* v) { return v->codecWidth() == 320 && v->codecHeight() == 240; }, I_,
        "ChatEngineParameterHelper::setResolution 320 * 240"),
      R("resolution member missing", O("che.video.local.resolution", "{\"width\":640}"), -22,
        [](VideoEngine* v) { return v->codecWidth() == 320; }),
      // Sizes and rates that would wrap in the engine's unsigned types.
      R("resolution negative", O("che.video.local.resolution", "{\"width\":-1,\"height\":240}"), -22,
        [](VideoEngine* v) { return v->codecWidth() == 320 && v->codecHeight() == 240; }),
      R("resolution too wide", O("che.video.local.resolution", "{\"width\":65536,\"height\":240}"),
        -22, [](VideoEngine* v) { return v->codecWidth() == 320; }),
      R("resolution zero", O("che.video.local.resolution", "{\"width\":320,\"height\":0}"), -22,
        [](VideoEngine* v) { return v->codecHeight() == 240; }),
      R("low resolution", O("che.video.local.low.resolution", "{\"width\":160,\"height\":120}"), 0,
        [](VideoEngine* v) { return v->lowWidth() == 160 && v->lowHeight() == 120; }),
      R("low resolution refused", O("che.video.local.low.resolution", "{\"width\":30,\"height\":120}"),
        kLowStreamSettingRejected,
        [](VideoEngine* v) { return v->lowWidth() == 160 && v->lowHeight() == 120; }, I_,
        "width(30) is less than 64"),
      R("bitrate and frame rate", O("che.video.local.bitrate", "{\"bitrate\":400,\"frame_rate\":10}"),
        0, [](VideoEngine* v) { return v->codecFrameRate() == 10; }, I_,
        "ChatEngineParameterHelper::setVideoBitrate b/f 400/10"),
      R("frame rate negative", O("che.video.local.bitrate", "{\"bitrate\":400,\"frame_rate\":-1}"),
        -22, [](VideoEngine* v) { return v->codecFrameRate() == 10; }),
      R("bitrate negative", O("che.video.local.bitrate", "{\"bitrate\":-400,\"frame_rate\":12}"),
        -22, [](VideoEngine* v) { return v->codecFrameRate() == 10; }),
      R("bitrate member missing", O("che.video.local.bitrate", "{\"bitrate\":400}"), -22, nullptr),
      R("peer receive unknown user", O("che.video.peer.receive", "{\"enabled\":false,\"uid\":9303}"),
        0, nullptr, KovraRTC::kTraceWarning, "participant 9303 not found enabled? 0"),
      R("peer receive", O("che.video.peer.receive", "{\"enabled\":false,\"uid\":9304}"), 0,
        [](VideoEngine*) {
          // The handle is false when there is no record, so it is tested before enabled is read.
          // It stays in scope until the lambda returns, so the read happens while it is held.
          auto record = gParticipantsManager().LockParameters(9304);
          return record && !record->enabled;
        }),
      R("render mode without a render", O("che.video.render_mode", "{\"uid\":9304,\"mode\":2}"), -1,
        nullptr, I_, "ChatEngineParameterHelper::setRenderMode for uid 9304 mode 2"),
      R("render mode member missing", O("che.video.render_mode", "{\"uid\":9304}"), -22, nullptr),
      R("view orientation", O("che.video.view_orientation", "{\"uid\":0,\"orientation\":2}"), 0,
        [](VideoEngine*) { return gBarOrientation == 2; }, I_,
        "ChatEngineParameterHelper::setViewOrientation for uid 0 orientation 2"),
      R("fec mode", O("che.video.fec.mode", "{\"mode\":2,\"interval\":500}"), 0,
        [](VideoEngine* v) { return v->fecMode() == 2; }),
      R("fec mode member missing", O("che.video.fec.mode", "{\"mode\":3}"), -22,
        [](VideoEngine* v) { return v->fecMode() == 2; }),
      R("av sync off", O("che.video.avsync", "{\"enabled\":false}"), 0,
        [](VideoEngine* v) { return !v->avSync(); }, I_, "enableAvSync 0"),
      R("av sync on", O("che.video.avsync", "{\"enabled\":true}"), 0,
        [](VideoEngine* v) { return v->avSync(); }, I_, "enableAvSync 1"),
      R("user stream", O("che.video.setstream", "{\"uid\":9304,\"stream\":1}"), 0, nullptr, I_,
        "switchStream (9304): current"),
      // Only the high and the low stream are streams; the answer is 0 all the same.
      R("user stream unknown type", O("che.video.setstream", "{\"uid\":9304,\"stream\":7}"), 0,
        nullptr, I_, "newRequested 7", false),
      R("user stream member missing", O("che.video.setstream", "{\"uid\":9304}"), -22, nullptr),
      R("sei", O("che.video.codec.sei", "{\"ts\":1}"), 0, nullptr, I_, "setCodecSEI: {\"ts\":1}"),
      R("sei null", O("che.video.codec.sei", nullptr), -22, nullptr),
      R("not json", O("che.video.avsync", "enabled"), -22, nullptr),
  };
  // Of the users named in the table, 9304 alone gets a record here. The switch view row for 9301
  // and the receive row for 9303 depend on those two having none.
  gParticipantsManager().CreateUser(9304);
  Check(rows);
}

TEST_F(ChatEngineVideoKeysTest, ReadKeysAnswerFromTheEngine) {
  ASSERT_EQ(engine_->initVideo(), 0);
  VideoEngine* video = Video();
  ASSERT_NE(video, nullptr);
  const int count = video->numberOfCaptureDevices();
  ASSERT_GE(count, 1);
  char name[256] = {};
  char id[256] = {};
  ASSERT_EQ(video->getCaptureDevice(0, name, sizeof(name), id, sizeof(id)), 0);

  // out changes only when the code is 0 and a string came back, so after a refused key it still
  // holds the previous answer and must not be taken for a new one.
  auto get = [this](const char* key, const char* args, std::string* out) {
    util::AutoPtr<util::IString> result;
    const int code = engine_->getParameter(key, args, result);
    if (code == 0 && result.get() != nullptr) *out = result->c_str();
    return code;
  };
  std::string out;
  ASSERT_EQ(get("che.video.local.get_camera_count", nullptr, &out), 0);
  EXPECT_EQ(out, std::to_string(count));

  // The argument is a JSON array holding the device index, and the answer is an array of index, id
  // and name. The id comes before the name there, whereas getCaptureDevice takes the name buffer
  // first, so the two are easy to swap.
  ASSERT_EQ(get("che.video.local.get_camera_name", "[0]", &out), 0);
  cJSON* entry = cJSON_Parse(out.c_str());
  ASSERT_NE(entry, nullptr) << out;
  ASSERT_EQ(cJSON_GetArraySize(entry), 3);
  EXPECT_EQ(cJSON_GetArrayItem(entry, 0)->valueint, 0);
  EXPECT_STREQ(cJSON_GetArrayItem(entry, 1)->valuestring, id);
  EXPECT_STREQ(cJSON_GetArrayItem(entry, 2)->valuestring, name);
  // Items returned by cJSON_GetArrayItem belong to the parsed tree, so their strings have to be
  // compared before this frees it.
  cJSON_Delete(entry);
  EXPECT_EQ(get("che.video.local.get_camera_name", "[-1]", &out), -22);

  ASSERT_EQ(get("che.video.local.enum_camera", nullptr, &out), 0);
  cJSON* list = cJSON_Parse(out.c_str());
  ASSERT_NE(list, nullptr) << out;
  EXPECT_EQ(cJSON_GetArraySize(list), count);
  cJSON_Delete(list);

  ASSERT_EQ(engine_->setStringParameter("che.video.local.camera_id", id), 0);
  ASSERT_EQ(get("che.video.local.get_camera_id", nullptr, &out), 0);
  // The answer is JSON text, so the id arrives in quotes: an id of cam0 would come back as six
  // characters, not four. The plain comparison holds as long as the id has no character that JSON
  // would escape.
  EXPECT_EQ(out, std::string("\"") + id + "\"");

  EXPECT_EQ(get("che.video.user.params", "x", &out), -22);
  EXPECT_EQ(get("che.video.no_such_key", nullptr, &out), -22);
}

}  // namespace
}  // namespace media
}  // namespace kovra
