/*
 * Turns "che." keys into profile merges, calls on the audio control or the video engine, or both,
 * and answers reads as JSON text. The setters compare exact key names in order, pass most
 * "che.video." keys to a video counterpart and return kInvalid for an unknown key. Where a key
 * does both, the profile is merged before the engine is called, and the merge stays even if no
 * engine exists and an error is returned. Keys that start recordings or play files resolve the
 * name through confinePath first. The helper keeps no state of its own beyond two engine pointers,
 * either of which may be null, and the shared profile.
 */
#include "media/audio_engine/chat_engine_parameter_helper.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "media/audio_engine/chat_audio_control.h"
#include "media/audio_engine/chat_engine_profile.h"
#include "media/audio_engine/chat_video_engine_factory.h"
#include "media/audio_file/audio_file_path.h"
#include "media/base/data/json_wrapper.h"
#include "media/base/system/trace/trace.h"

using KovraRTC::JsonWrapper;
using KovraRTC::Trace;

namespace kovra {
namespace media {

namespace {

// Returned when a known audio key needs an engine that is not there. Engine results are passed on
// unchanged, so a caller cannot tell this from an engine's own -1.
constexpr int kNoAudioEngine = -1;
constexpr int kNoVideoEngine = -19;
// Covers an unknown key as well as a value the key cannot take. The readers also return it when
// the engine they need is absent.
constexpr int kInvalid = -22;
// Has to match the 128-byte name and id buffers that ChatAudioControl's device calls write to;
// smaller arrays would be overrun.
constexpr int kDeviceTextSize = 128;

const KovraRTC::TraceModule kModule = KovraRTC::kTraceChatEngine;

// Exact and case-sensitive, unlike the JSON member lookups below. Neither pointer may be null,
// which is why the public methods test the key before anything else.
bool Is(const char* key, const char* name) { return std::strcmp(key, name) == 0; }

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// A key that triggers an action without an argument. It acts on true only; false is refused with
// kInvalid rather than taken as the opposite action.
struct StopKey {
  const char* key;
  int (ChatAudioControl::*stop)();
};

const StopKey kStopKeys[] = {
    {"che.audio.recap.start_play", &ChatAudioControl::startRecapPlaying},
    {"che.audio.stop_recording", &ChatAudioControl::stopCallRecording},
    {"che.audio.stop_nearend_recording", &ChatAudioControl::stopNearEndRecording},
    {"che.audio.stop_farend_recording", &ChatAudioControl::stopFarEndRecording},
    {"che.audio.stop_debug_recording", &ChatAudioControl::stopDebugRecording},
    {"che.audio.stop_file_as_playout", &ChatAudioControl::stopRenderFarendAudioFile},
    {"che.audio.stop_record_intro", &ChatAudioControl::stopRecordIntro},
    {"che.audio.stop_playout_intro", &ChatAudioControl::stopDecodeRecording},
    {"che.audio.test.stop_playback_device", &ChatAudioControl::stopSpeakerTest},
    {"che.audio.test.stop_recording_device", &ChatAudioControl::stopMicrophoneTest},
};

// A key whose value goes to the control unchanged and whose result is the control's own. Adding a
// row is enough to add such a key.
struct BoolKey {
  const char* key;
  int (ChatAudioControl::*set)(bool);
};

const BoolKey kBoolKeys[] = {
    {"che.audio.pause_file_as_playout", &ChatAudioControl::pauseRenderFarendAudioFile},
    {"che.audio.set_file_as_playout_replace", &ChatAudioControl::setRenderFarendAudioFileMode},
    {"che.audio.mute_me", &ChatAudioControl::setMuteStatus},
    {"che.audio.bss_status", &ChatAudioControl::setBssStatus},
    {"che.audio.use.dualmic", &ChatAudioControl::setDualMic},
    {"che.audio.bwe_status", &ChatAudioControl::setBweEnable},
    {"che.audio.transient_status", &ChatAudioControl::setTransientSuppressorEnable},
    {"che.audio.intelligibility_status", &ChatAudioControl::setIntelligibilityEnable},
    {"che.audio.listening_enhancement", &ChatAudioControl::setSpeakerCompressionStatus},
    {"che.audio.mute_output", &ChatAudioControl::setMuteOutput},
    {"che.audio.external_device", &ChatAudioControl::setAudioExternalDevice},
    {"che.audio.headset.monitoring", &ChatAudioControl::setAudioEarsBack},
};

// Keys that only merge into the profile; the trace, when there is one,
// prints the value as %d.
struct ProfileBoolKey {
  const char* key;
  // Holds one %s, which mergeBool fills with a bare true or false, so the profile gets a JSON
  // boolean and not a string.
  const char* format;
  const char* trace;
};

// These are matched before the engine pointer is looked at, so they work and return 0 without an
// audio engine.
const ProfileBoolKey kProfileBoolKeys[] = {
    {"che.audio.keep.audiosession", "{\"audioEngine\":{\"keepAudiosession\":%s}}", nullptr},
    {"che.audio.use.remoteio", "{\"audioEngine\":{\"useRemoteIO\":%s}}", nullptr},
    {"che.audio.use.vpio", "{\"audioEngine\":{\"useVPIO\":%s}}", nullptr},
    {"che.audio.mute.speakerphone", "{\"audioEngine\":{\"muteSpeakerphone\":%s}}", nullptr},
    {"che.audio.enable.builtin.aec", "{\"audioEngine\":{\"useBuiltinAEC\":%s}}",
     "built-in AEC is set to %d"},
    {"che.audio.external.to.apm", "{\"audioEngine\":{\"externalToApm\":%s}}",
     "external to APM is set to %d"},
    {"che.audio.disable.builtin.apm", "{\"audioEngine\":{\"gameStreamingMode\":%s}}",
     "built-in APM is set to %d"},
    {"che.audio.noaec.with.headset", "{\"audioEngine\":{\"noaecWithHeadset\": %s }}",
     "noaecWithHeadset is set to %d"},
};

struct IntKey {
  const char* key;
  int (ChatAudioControl::*set)(int);
};

// Non-negative values only.
const IntKey kIntKeys[] = {
    {"che.audio.output.routing", &ChatAudioControl::setAudioOutputRouting},
    {"che.audio.notify.routing", &ChatAudioControl::notifyAudioOutputRouting},
    {"che.audio.microphone.sensitivity", &ChatAudioControl::setMicSensitivity},
    {"che.audio.record.signal.volume", &ChatAudioControl::setRecordSignalMultiplier},
    {"che.audio.playout.signal.volume", &ChatAudioControl::setPlayoutSignalMultiplier},
    {"che.audio.recap.interval", &ChatAudioControl::setRecapStatus},
    {"che.audio.test.start_recording_device", &ChatAudioControl::startMicrophoneTest},
    {"che.audio.set_file_as_playout_volume", &ChatAudioControl::setRenderFarendAudioFileVolume},
};

// A key that stores its number in the profile and calls no engine; the format holds one %d.
struct ProfileIntKey {
  const char* key;
  const char* format;
};

// Skipped for a negative value.
const ProfileIntKey kProfileIntKeys[] = {
    {"che.audio.set_audio_stream_type", "{\"audioEngine\":{\"audioStreamType\":%d}}"},
    {"che.audio.set_audio_stream_source", "{\"audioEngine\":{\"recordingDeviceIndex\":%d}}"},
    {"che.audio.set_audio_stream_mode", "{\"audioEngine\":{\"audioMode\":%d}}"},
    {"che.audio.set_audio_stream_samplerate", "{\"audioEngine\":{\"audioSampleRate\":%d}}"},
};

// Owns a parsed tree; null for text that is not JSON.
struct JsonTree {
  // The tree owns its strings: a valuestring taken from it is valid only while this object lives.
  // Null text is not handed to the parser and gives a null node.
  explicit JsonTree(const char* text) : node(text != nullptr ? cJSON_Parse(text) : nullptr) {}
  ~JsonTree() {
    if (node != nullptr) cJSON_Delete(node);
  }
  // A copy would hold the same node and free it a second time.
  JsonTree(const JsonTree&) = delete;
  JsonTree& operator=(const JsonTree&) = delete;
  cJSON* node;
};

// Member lookups ignore case.
bool GetInt(const cJSON* object, const char* name, int* value) {
  const cJSON* item = cJSON_GetObjectItem(object, name);
  // The type has to match: a quoted "7" is a string and is refused, while 7.9 is a number and is
  // cut to 7 below. On failure the caller's variable stays as it was.
  if (item == nullptr || !cJSON_IsNumber(item)) return false;
  *value = static_cast<int>(item->valuedouble);
  return true;
}

// Negative numbers are refused before the cast, so a uid of -1 fails the request instead of
// turning into some other user's number.
bool GetUInt(const cJSON* object, const char* name, unsigned int* value) {
  const cJSON* item = cJSON_GetObjectItem(object, name);
  if (item == nullptr || !cJSON_IsNumber(item) || item->valuedouble < 0) return false;
  *value = static_cast<unsigned int>(item->valuedouble);
  return true;
}

// Takes only true and false; a number such as 1 is refused.
bool GetBool(const cJSON* object, const char* name, bool* value) {
  const cJSON* item = cJSON_GetObjectItem(object, name);
  if (item == nullptr || !cJSON_IsBool(item)) return false;
  *value = cJSON_IsTrue(item);
  return true;
}

// A member of the wrong type counts as missing: with a default of 1, {"cycle":"3"} gives 1 and
// {"cycle":3} gives 3.
int IntOr(const cJSON* object, const char* name, int def) {
  int value = def;
  return GetInt(object, name, &value) ? value : def;
}

bool BoolOr(const cJSON* object, const char* name, bool def) {
  bool value = def;
  return GetBool(object, name, &value) ? value : def;
}

// Copies the text cJSON allocated and gives the buffer back through cJSON_free, which matches its
// allocator. A failed print yields an empty string.
std::string Print(cJSON* node) {
  std::string text;
  if (char* printed = cJSON_PrintUnformatted(node)) {
    text = printed;
    cJSON_free(printed);
  }
  return text;
}

// Goes through cJSON so that special characters are escaped: the text a"b becomes "a\"b", which
// the reader of the result can parse as one JSON string. Null is treated as an empty text.
std::string Quoted(const char* text) {
  cJSON* node = cJSON_CreateString(text != nullptr ? text : "");
  std::string quoted = Print(node);
  cJSON_Delete(node);
  return quoted;
}

// The caller owns the returned array until it adds it to a parent, which then frees it.
cJSON* DeviceEntry(int index, const char* id, const char* name) {
  cJSON* entry = cJSON_CreateArray();
  cJSON_AddItemToArray(entry, cJSON_CreateNumber(index));
  cJSON_AddItemToArray(entry, cJSON_CreateString(id));
  cJSON_AddItemToArray(entry, cJSON_CreateString(name));
  return entry;
}

// [index, id, name] per device whose name query succeeds; null when there
// is none.
cJSON* DeviceList(ChatAudioControl* audio, bool playout) {
  int count = 0;
  const int result =
      playout ? audio->getNumOfPlayoutDevices(count) : audio->getNumOfRecordingDevices(count);
  // A failed count and a count of zero both end as null, before a list exists that would need
  // freeing.
  if (result != 0 || count <= 0) return nullptr;
  cJSON* list = cJSON_CreateArray();
  for (int index = 0; index < count; ++index) {
    char name[kDeviceTextSize] = {};
    char id[kDeviceTextSize] = {};
    const int named = playout ? audio->getPlayoutDeviceName(index, name, id)
                              : audio->getRecordingDeviceName(index, name, id);
    // Ends both texts even if the call filled a buffer to its last byte, since DeviceEntry reads
    // them as C strings.
    name[kDeviceTextSize - 1] = '\0';
    id[kDeviceTextSize - 1] = '\0';
    // The entry carries the device's own index, not its place in the list. If device 1 of three
    // cannot be named, the list holds the entries for 0 and 2, and those numbers still work in the
    // name queries.
    if (named == 0) cJSON_AddItemToArray(list, DeviceEntry(index, id, name));
  }
  // An empty list becomes null, so callers need one test for "no devices" and never free a list
  // they did not get.
  if (cJSON_GetArraySize(list) == 0) {
    cJSON_Delete(list);
    return nullptr;
  }
  return list;
}

// Gives the same [index, id, name] entry as DeviceList, for one device. The caller owns it; null
// means a bad index or a failed query.
cJSON* DeviceName(ChatAudioControl* audio, bool playout, int index) {
  // Catches the -1 that FirstIndex returns for unusable args, so it does not reach the device
  // query.
  if (index < 0) return nullptr;
  char name[kDeviceTextSize] = {};
  char id[kDeviceTextSize] = {};
  const int named = playout ? audio->getPlayoutDeviceName(index, name, id)
                            : audio->getRecordingDeviceName(index, name, id);
  if (named != 0) return nullptr;
  name[kDeviceTextSize - 1] = '\0';
  id[kDeviceTextSize - 1] = '\0';
  return DeviceEntry(index, id, name);
}

// The first element of an args array as an index, or -1.
int FirstIndex(const char* args) {
  JsonTree tree(args);
  // The index must be wrapped in an array: "[2]" gives 2, while a bare "2" parses as a number and
  // gives -1.
  if (tree.node == nullptr || !cJSON_IsArray(tree.node)) return -1;
  const cJSON* first = cJSON_GetArrayItem(tree.node, 0);
  if (first == nullptr || !cJSON_IsNumber(first)) return -1;
  return static_cast<int>(first->valuedouble);
}

}  // namespace

// Stores the pointers and the reference without taking ownership, so a helper must not outlive the
// engines or the profile. ChatEngine makes a new one for each call, which keeps the pointers
// current.
ChatEngineParameterHelper::ChatEngineParameterHelper(ChatAudioControl* audio,
                                                     ChatVideoEngine* video,
                                                     ChatEngineProfile& profile)
    : audio_(audio), video_(video), profile_(profile) {}

// The format needs exactly one %s. Text beyond 255 characters would be cut and leave broken JSON,
// so a longer format needs a bigger buffer.
void ChatEngineParameterHelper::mergeBool(const char* format, bool value) {
  char text[256];
  std::snprintf(text, sizeof(text), format, value ? "true" : "false");
  profile_.merge(text);
}

// Same rules as mergeBool, with one %d in the format.
void ChatEngineParameterHelper::mergeInt(const char* format, int value) {
  char text[256];
  std::snprintf(text, sizeof(text), format, value);
  profile_.merge(text);
}

// Checks a file name by the recording rule or the reading rule and writes the path to use into
// *resolved. Callers must open that path and not the original value, and treat false as a refused
// key; the refusal has been traced by then.
bool ChatEngineParameterHelper::confinePath(const char* setter, const char* key,
                                            const char* value, std::string* resolved,
                                            bool recording) {
  // A recording never writes over a file it did not make: the agent keeps
  // its allow-list and the engine's data in the same directory.
  if (recording ? KovraRTC::ConfineRecordingPath(value, resolved)
                : KovraRTC::ConfineAudioFilePath(value, resolved))
    return true;
  // The value came from a page: say which key was refused, not where it
  // pointed.
  Trace::Add(KovraRTC::kTraceWarning, kModule, 0,
             recording ? "%s('%s'): the file must be a new recording in the recordings folder"
                       : "%s('%s'): the file must lie inside the data directory",
             setter, key);
  return false;
}

// ------------------------------------------------------------------ bool

int ChatEngineParameterHelper::setBoolParameter(const char* key, bool value) {
  // Must precede the comparisons below, which dereference the key.
  if (key == nullptr) return kInvalid;
  // The prefix "che.video." is ten characters long. A video key leaves here, so none of the tables
  // below needs to list one.
  if (std::strncmp(key, "che.video.", 10) == 0) return setVideoBool(key, value);

  for (const ProfileBoolKey& entry : kProfileBoolKeys) {
    if (!Is(key, entry.key)) continue;
    // The bool is promoted to int in the variadic call, which is what the %d in the trace text
    // expects.
    if (entry.trace != nullptr) Trace::Add(KovraRTC::kTraceInfo, kModule, 0, entry.trace, value);
    mergeBool(entry.format, value);
    return 0;
  }
  if (Is(key, "che.audio.live_for_comm")) {
    Trace::Add(KovraRTC::kTraceInfo, kModule, 0, "use live mode for communication app");
    profile_.merge("{\"audioEngine\":{\"useLivemodeforComm\": true }}");
    return 0;
  }
  // Both keys are accepted with result 0 and change nothing; only true leaves a warning.
  if (Is(key, "che.audio.postpone.setmode") || Is(key, "che.audio.do.setmode")) {
    if (value) {
      // Skips the ten characters of "che.audio.", so the trace names "postpone.setmode" or
      // "do.setmode".
      Trace::Add(KovraRTC::kTraceWarning, kModule, 0, "%s is not supported on current platform",
                 key + 10);
    }
    return 0;
  }

  ChatAudioControl* audio = audio_;
  for (const StopKey& entry : kStopKeys) {
    if (!Is(key, entry.key)) continue;
    // Checked before the engine, so false gives kInvalid whether or not there is one.
    if (!value) return kInvalid;
    return audio != nullptr ? (audio->*entry.stop)() : kNoAudioEngine;
  }
  for (const BoolKey& entry : kBoolKeys) {
    if (!Is(key, entry.key)) continue;
    return audio != nullptr ? (audio->*entry.set)(value) : kNoAudioEngine;
  }
  // Reports 0 once the engine has been called; SwitchServerMode's own result is not passed on.
  if (Is(key, "che.audio.server_mode")) {
    if (audio == nullptr) return kNoAudioEngine;
    audio->SwitchServerMode(value);
    return 0;
  }
  // The profile is merged first, so that the restart or the codec call runs with the new value
  // already there. An initialised engine is restarted; one that is not yet initialised only gets
  // setCodec(-1).
  if (Is(key, "che.audio.stereo.codec")) {
    Trace::Add(KovraRTC::kTraceInfo, kModule, 0, "SetCodec stereo mode = (%d)", value);
    mergeBool("{\"audioEngine\":{\"stereoAudioCodec\":%s}}", value);
    if (audio == nullptr) return kNoAudioEngine;
    if (audio->isInited()) return audio->restart();
    audio->setCodec(-1);
    return 0;
  }
  // Unlike the stereo key, this never restarts the engine: it merges the flag and calls
  // setCodec(-1) in either state.
  if (Is(key, "che.audio.fullband.codec")) {
    Trace::Add(KovraRTC::kTraceInfo, kModule, 0, "SetCodec fullband mode = (%d)", value);
    mergeBool("{\"audioEngine\":{\"fullbandAudioCodec\":%s}}", value);
    return audio != nullptr ? audio->setCodec(-1) : kNoAudioEngine;
  }
  // Ties each key to its profile member and to the module number that enableAPMmodules takes.
  static const struct {
    const char* key;
    const char* member;
    int module;
  } kProcessing[] = {{"che.audio.enable.aec", "aecOn", 1},
                     {"che.audio.enable.agc", "agcOn", 2},
                     {"che.audio.enable.ns", "nsOn", 3}};
  for (const auto& entry : kProcessing) {
    if (!Is(key, entry.key)) continue;
    // Builds the format in two steps. The doubled percent sign survives this call as %s, so
    // "aecOn" gives {"audioEngine":{"aecOn": %s }}, and mergeBool then puts in the value.
    char format[96];
    std::snprintf(format, sizeof(format), "{\"audioEngine\":{\"%s\": %%s }}", entry.member);
    mergeBool(format, value);
    // Set for on as well as off: it marks that a module was chosen explicitly, whatever the choice
    // was.
    profile_.merge("{\"audioEngine\":{\"overrideAPM\": true }}");
    return audio != nullptr ? audio->enableAPMmodules(entry.module, value) : kNoAudioEngine;
  }
  if (Is(key, "che.audio.restart")) {
    // False is accepted and does nothing, unlike the stop keys, which refuse it.
    if (!value) return 0;
    return audio != nullptr ? audio->restart() : kNoAudioEngine;
  }
  // Stores the switch in the profile first, then brings the call in line with it: true stops a
  // running call and false starts one if none is running.
  if (Is(key, "che.disable.audio")) {
    if (value) {
      profile_.merge("{\"audioEngine\":{\"disableAudio\": true }}");
      if (audio == nullptr) return kNoAudioEngine;
      // With no call running there is nothing to stop, and the uplink status is left alone.
      if (!audio->isCalling()) return 0;
      // The result is kept before the uplink reset so that the caller learns how the stop itself
      // went.
      const int stopped = audio->stopCall();
      audio->resetUplinkModuleStatus();
      return stopped;
    }
    profile_.merge("{\"audioEngine\":{\"disableAudio\": false }}");
    profile_.merge("{\"audioEngine\":{\"muteSpeakerphone\":true}}");
    if (audio == nullptr) return kNoAudioEngine;
    // Repeating the key during a call is harmless: a running call is not started again.
    return audio->isCalling() ? 0 : audio->startCall();
  }
  if (Is(key, "che.audio.alternative.mode")) {
    if (value) {
      profile_.merge("{\"audioEngine\":{\"extendedMode\": true }}");
      Trace::Add(KovraRTC::kTraceInfo, kModule, 0, "alternative mode is activated");
    } else {
      profile_.merge("{\"audioEngine\":{\"extendedMode\": false }}");
      Trace::Add(KovraRTC::kTraceInfo, kModule, 0, "alternative mode is deactivated");
    }
    // The profile already holds the new extendedMode at this point, so it is stored even if this
    // returns an error. With an engine, the mode is applied before the codec is chosen, and 0 is
    // returned whatever those two calls report.
    if (audio == nullptr) return kNoAudioEngine;
    audio->setAppModeForEngine();
    audio->setCodecByName("QERD");
    return 0;
  }
  return kInvalid;
}

// Video half of setBoolParameter. The key must start with "che.video."; most branches return 0
// after calling the engine.
int ChatEngineParameterHelper::setVideoBool(const char* key, bool value) {
  // Handled ahead of the engine check because the profile entry is useful on its own: without a
  // video engine the key still merges and returns 0.
  if (Is(key, "che.video.enableLowBitRateStream")) {
    profile_.merge(value ? "{\"audioEngine\":{\"enableDualStream\":true}}"
                         : "{\"audioEngine\":{\"enableDualStream\":false}}");
    if (video_ != nullptr) video_->EnableLowBitRateStream(value);
    return 0;
  }
  // Separates an unknown key (kInvalid) from a known one that came before the video engine
  // (kNoVideoEngine). It must stay in step with the chain below: a key missing here is refused,
  // and one added only here falls through to the last branch.
  static const char* const kKeys[] = {
      "che.video.local.capture",     "che.video.stop_screen_capture",
      "che.video.local.render",      "che.video.peer.stop_all_renders",
      "che.video.local.send",        "che.video.stopVideoFile",
      "che.video.enableLocalViewMirror", "che.video.enableAutoVideoResize",
      "che.video.server_mode",       "che.video.web_h264_interop_enable"};
  bool known = false;
  for (const char* name : kKeys) known = known || Is(key, name);
  if (!known) return kInvalid;
  ChatVideoEngine* video = video_;
  if (video == nullptr) {
    Trace::Add(KovraRTC::kTraceError, kModule, 0, "setBoolParameter('%s'): video engine not ready",
               key);
    return kNoVideoEngine;
  }
  if (Is(key, "che.video.local.capture")) {
    video->EnableLocalVideoCapture(value);
  } else if (Is(key, "che.video.stop_screen_capture")) {
    video->stopDesktopCapture();
  } else if (Is(key, "che.video.local.render")) {
    video->enableLocalVideoRender(value);
  } else if (Is(key, "che.video.peer.stop_all_renders")) {
    // Returns the engine's own result. False does nothing and succeeds.
    return value ? video->stopRemoteRender() : 0;
  } else if (Is(key, "che.video.local.send")) {
    video->enableLocalVideoSend(value);
  } else if (Is(key, "che.video.stopVideoFile")) {
    video->StopVideoFile();
  } else if (Is(key, "che.video.enableLocalViewMirror")) {
    video->EnableLocalViewMirror(value);
  } else if (Is(key, "che.video.enableAutoVideoResize")) {
    video->EnableAutoVideoResize(value);
  } else if (Is(key, "che.video.server_mode")) {
    video->SwitchServerMode(value);
  } else {
    // Only "che.video.web_h264_interop_enable" is left at this point.
    video->h264WebInteropEnable(value);
  }
  return 0;
}

// ------------------------------------------------------------------- int

int ChatEngineParameterHelper::setIntParameter(const char* key, int value) {
  if (key == nullptr) return kInvalid;
  // Tested before the prefix check below: this key only touches the profile, and setVideoInt does
  // not list it and would refuse it.
  if (Is(key, "che.video.video_content")) {
    mergeInt("{\"audioEngine\":{\"videoContent\":%d}}", value);
    return 0;
  }
  if (Is(key, "che.video.h264_profile")) {
    mergeInt("{\"audioEngine\":{\"h264Profile\":%d}}", value);
    return kInvalid;
  }
  if (std::strncmp(key, "che.video.", 10) == 0) return setVideoInt(key, value);

  for (const ProfileIntKey& entry : kProfileIntKeys) {
    if (!Is(key, entry.key)) continue;
    // A negative value leaves the profile as it is, yet the key still returns 0.
    if (value >= 0) mergeInt(entry.format, value);
    return 0;
  }
  // Accepted without any effect, so callers that set it see success.
  if (Is(key, "che.audio.set_preferred_audio_device_frequency")) return 0;
  if (Is(key, "che.audio.server_fs")) {
    // Other rates are ignored without an error: 44100 returns 0 and leaves audioSampleRate
    // unchanged.
    if (value == 8000 || value == 16000 || value == 32000 || value == 48000)
      mergeInt("{\"audioEngine\":{\"audioSampleRate\":%d}}", value);
    return 0;
  }
  // The bitrate goes into the profile before setCodec(-1), so the codec call finds it there. The
  // merge remains when there is no engine.
  if (Is(key, "che.audio.codec.bitrate")) {
    Trace::Add(KovraRTC::kTraceInfo, kModule, 0, "SetCodec audio bitrate = (%d) bps", value);
    mergeInt("{\"audioEngine\":{\"audioCodecBitrate\":%d}}", value);
    return audio_ != nullptr ? audio_->setCodec(-1) : kNoAudioEngine;
  }

  ChatAudioControl* audio = audio_;
  for (const IntKey& entry : kIntKeys) {
    if (!Is(key, entry.key)) continue;
    // A bad value is reported ahead of a missing engine: -5 gives kInvalid in both cases. Zero is
    // passed on.
    if (value < 0) return kInvalid;
    return audio != nullptr ? (audio->*entry.set)(value) : kNoAudioEngine;
  }
  // The flag picks the speaker or the microphone for the shared code below, which refuses negative
  // values before the unsigned cast.
  const bool output = Is(key, "che.audio.output.volume");
  if (output || Is(key, "che.audio.input.volume")) {
    if (value < 0) return kInvalid;
    if (audio == nullptr) return kNoAudioEngine;
    const unsigned int volume = static_cast<unsigned int>(value);
    return output ? audio->setSpeakerVolume(volume) : audio->setMicrophoneVolume(volume);
  }
  if (Is(key, "che.audio.frame.number") || Is(key, "che.audio.interleave.number")) {
    if (value < 0) return kInvalid;
    if (audio == nullptr) return kNoAudioEngine;
    // Sets one number and passes -1 for the other: a frame number of 3 becomes (3, -1), an
    // interleave number of 2 becomes (-1, 2).
    return Is(key, "che.audio.frame.number") ? audio->setMultiFrameInterleave(value, -1)
                                             : audio->setMultiFrameInterleave(-1, value);
  }
  const bool capture = Is(key, "che.audio.set_capture_raw_audio_interval");
  if (capture || Is(key, "che.audio.set_render_raw_audio_interval")) {
    // Zero is refused too, unlike in the kIntKeys table, because this value is a number of samples
    // per call.
    if (value <= 0) return kInvalid;
    if (audio == nullptr) return kNoAudioEngine;
    return capture ? audio->setCaptureRawDataInterval(value)
                   : audio->setRenderRawDataInterval(value);
  }
  return kInvalid;
}

// Video half of setIntParameter. Branches that return directly pass on the engine's result; the
// others call the engine and end in the 0 at the bottom.
int ChatEngineParameterHelper::setVideoInt(const char* key, int value) {
  // As in setVideoBool, this list decides between kInvalid and kNoVideoEngine, and each entry
  // needs its own branch below. An entry without one would be treated as the live delay key.
  static const char* const kKeys[] = {
      "che.video.local.camera_index",      "che.video.start_screen_capture",
      "che.video.local.max_bitrate",       "che.video.local.low.max_bitrate",
      "che.video.local.low.frame_rate",    "che.video.local.adjust.frame_rate",
      "che.video.capture.rotate",          "che.video.render.rotate",
      "che.video.peer.stop_render",        "che.video.window_share.window_id",
      "che.video.LogcatVideoQoS",          "che.video.set_send_fec_level",
      "che.video.fec.mode",                "che.video.layout.type",
      "che.video.live.default_min_delay",  "che.video.set_screen_capture_window"};
  bool known = false;
  for (const char* name : kKeys) known = known || Is(key, name);
  if (!known) return kInvalid;
  ChatVideoEngine* video = video_;
  if (video == nullptr) {
    Trace::Add(KovraRTC::kTraceError, kModule, 0,
               "setIntParameter('%s''): video engine not ready", key);
    return kNoVideoEngine;
  }
  if (Is(key, "che.video.local.camera_index")) {
    video->setCaptureDevice(value);
  } else if (Is(key, "che.video.set_screen_capture_window")) {
    // A window number, not a camera index: handing it to setCaptureDevice
    // ended the sharing while the page was told it had switched.
    return video->setScreenCaptureWindow(value);
  } else if (Is(key, "che.video.start_screen_capture")) {
    // The window is chosen before the capture starts. A value of 0 still starts the call, with
    // false as its argument.
    video->setWindowSharingID(value);
    video->startDesktopCapture(value != 0);
  } else if (Is(key, "che.video.local.max_bitrate")) {
    video->setMaxVideoBitrate(static_cast<unsigned int>(value));
  } else if (Is(key, "che.video.local.low.max_bitrate")) {
    video->setMaxVideoBitrateLow(value);
  } else if (Is(key, "che.video.local.low.frame_rate")) {
    video->setCodecFramerateLow(value);
  } else if (Is(key, "che.video.local.adjust.frame_rate")) {
    video->adjustCodecFrameRates(value);
  } else if (Is(key, "che.video.capture.rotate")) {
    return video->setCaptureRotation(value);
  } else if (Is(key, "che.video.render.rotate")) {
    return video->setRenderRotation(value);
  } else if (Is(key, "che.video.peer.stop_render")) {
    // The value is the uid of the remote user whose video stops.
    return video->stopRemoteVideo(static_cast<unsigned int>(value));
  } else if (Is(key, "che.video.window_share.window_id")) {
    return video->setWindowSharingID(value);
  } else if (Is(key, "che.video.LogcatVideoQoS")) {
    video->SetVideoQosInterval(value);
  } else if (Is(key, "che.video.set_send_fec_level")) {
    video->setSendFecLevel(static_cast<unsigned int>(value));
  } else if (Is(key, "che.video.fec.mode")) {
    // This form has only a mode, so the second argument is fixed at 1000. The object form of the
    // same key takes it from "interval".
    video->setFecMode(value, 1000);
  } else if (Is(key, "che.video.layout.type")) {
    video->setViewLayoutType(value);
  } else {  // che.video.live.default_min_delay
    // Both ends are allowed: 200 and 10000 pass, 199 and 10001 are refused and the engine keeps
    // its present delay.
    if (value < 200 || value > 10000) return kInvalid;
    video->setDefaultLiveVideoDelay(value);
  }
  return 0;
}

// No key takes a floating-point value, so each call is refused without a look at the key.
int ChatEngineParameterHelper::setNumberParameter(const char* /*key*/, double /*value*/) {
  return kInvalid;
}

// ---------------------------------------------------------------- string

int ChatEngineParameterHelper::setStringParameter(const char* key, const char* value) {
  if (key == nullptr) return kInvalid;
  // Known keys that have no effect here; they return 0 even for a null value.
  if (Is(key, "che.channel_name") || Is(key, "che.record_folder") || Is(key, "che.rtmp.url"))
    return 0;
  if (std::strncmp(key, "che.video.", 10) == 0) return setVideoString(key, value);

  if (Is(key, "che.audio.specify.codec")) {
    // A name pins the codec and marks that in the profile; a null or empty value withdraws it in
    // the branch below. Because empty has a meaning here, this key is handled before the general
    // test that refuses empty values.
    if (!Empty(value)) {
      profile_.merge("{\"audioEngine\":{\"specifyCodec\":true}}");
      Trace::Add(KovraRTC::kTraceInfo, kModule, 0, "SetCodec is specified to be %s", value);
      return audio_ != nullptr ? audio_->setCodecByName(value) : kNoAudioEngine;
    }
    profile_.merge("{\"audioEngine\":{\"specifyCodec\":false}}");
    // Withdrawing clears overrideCodec as well as specifyCodec, so neither flag keeps the old
    // choice alive when "QERD" is set.
    profile_.merge("{\"audioEngine\":{\"overrideCodec\":false}}");
    Trace::Add(KovraRTC::kTraceInfo, kModule, 0, "SetCodec is not specified any more");
    return audio_ != nullptr ? audio_->setCodecByName("QERD") : kNoAudioEngine;
  }

  // Tells how the value is treated before the engine sees it: kName hands it over as it stands,
  // kWrite resolves it by the recording rule of confinePath and kRead by the rule for existing
  // data.
  enum class Kind { kName, kWrite, kRead };
  static const struct {
    const char* key;
    Kind kind;
  } kKeys[] = {
      {"che.audio.codec.name", Kind::kName},
      {"che.audio.start_recording", Kind::kWrite},
      {"che.audio.start_nearend_recording", Kind::kWrite},
      {"che.audio.start_farend_recording", Kind::kWrite},
      {"che.audio.start_debug_recording", Kind::kWrite},
      {"che.audio.start_record_intro", Kind::kWrite},
      {"che.audio.start_playout_intro", Kind::kRead},
      {"che.audio.start_file_as_playout", Kind::kRead},
      {"che.audio.start_file_as_record", Kind::kRead},
      {"che.audio.test.start_playback_device", Kind::kRead},
      {"che.audio.set_playback_device", Kind::kName},
      {"che.audio.set_recording_device", Kind::kName},
      {"che.audio.check_url_compability", Kind::kName},
      {"che.audio.backup_audio_session_category", Kind::kName},
      {"che.audio.backup_audio_session_mode", Kind::kName},
  };
  // The scan finds the kind and also settles the order of errors: unknown key first, then empty
  // value, then missing engine, then a refused path.
  const auto* entry = std::begin(kKeys);
  for (; entry != std::end(kKeys); ++entry) {
    if (Is(key, entry->key)) break;
  }
  if (entry == std::end(kKeys)) return kInvalid;
  if (Empty(value)) return kInvalid;
  ChatAudioControl* audio = audio_;
  if (audio == nullptr) return kNoAudioEngine;

  // Declared at this level because file points into it and is used until the method returns. For
  // kName keys it stays empty, and the calls below use value instead.
  std::string path;
  if (entry->kind != Kind::kName &&
      !confinePath("setStringParameter", key, value, &path, entry->kind == Kind::kWrite))
    return kInvalid;
  const char* file = path.c_str();

  if (Is(key, "che.audio.codec.name")) return audio->setCodecByName(value);
  if (Is(key, "che.audio.start_recording")) return audio->startCallRecording(file);
  if (Is(key, "che.audio.start_nearend_recording")) return audio->startNearEndRecording(file);
  if (Is(key, "che.audio.start_farend_recording")) return audio->startFarEndRecording(file);
  if (Is(key, "che.audio.start_debug_recording")) return audio->startDebugRecording(file);
  // The fixed numbers are a rate of 8000 and a duration of 1000; the playout intro on the next
  // line uses a rate of 48000.
  if (Is(key, "che.audio.start_record_intro")) return audio->startRecordIntro(file, 8000, 1000);
  if (Is(key, "che.audio.start_playout_intro")) return audio->startDecodeRecording(file, 48000);
  // The string form has no room for options and passes repeatCount -1, publish true and replace
  // false. The object form of the same key lets the caller choose them.
  if (Is(key, "che.audio.start_file_as_playout"))
    return audio->startPlayoutFarendAudioFile(file, -1, true, false);
  if (Is(key, "che.audio.start_file_as_record"))
    return audio->startPlayoutNearendAudioFile(file, -1);
  if (Is(key, "che.audio.test.start_playback_device")) return audio->startSpeakerTest(file);
  if (Is(key, "che.audio.set_playback_device")) return audio->setPlayoutDevice(value);
  if (Is(key, "che.audio.set_recording_device")) return audio->setRecordingDevice(value);
  if (Is(key, "che.audio.check_url_compability")) return audio->queryUrlFileSampleRate(value);
  if (Is(key, "che.audio.backup_audio_session_category"))
    return audio->backupAudioSessionCategory(value);
  // The table lookup above leaves only "che.audio.backup_audio_session_mode" here.
  return audio->backupAudioSessionMode(value);
}

// Video half of setStringParameter, with two keys: one starts a file as video, the other picks the
// camera by its id. The engine is checked before the value, so an empty value without an engine
// gives kNoVideoEngine.
int ChatEngineParameterHelper::setVideoString(const char* key, const char* value) {
  const bool file = Is(key, "che.video.start_video_file");
  if (!file && !Is(key, "che.video.local.camera_id")) return kInvalid;
  ChatVideoEngine* video = video_;
  if (video == nullptr) {
    Trace::Add(KovraRTC::kTraceError, kModule, 0,
               "setStringParameter('%s''): video engine not ready", key);
    return kNoVideoEngine;
  }
  if (file) {
    // The page names the file: only one inside the data directory may be
    // read and sent as video.
    std::string path;
    if (Empty(value) || !confinePath("setStringParameter", key, value, &path)) return kInvalid;
    video->StartVideoFile(path.c_str());
    return 0;
  }
  if (Empty(value)) return kInvalid;
  // Reaches the overload that takes a device id; "che.video.local.camera_index" in setVideoInt
  // uses the one that takes a number.
  return video->setCaptureDevice(value);
}

// ---------------------------------------------------------------- object

int ChatEngineParameterHelper::setObjectParameter(const char* key, const char* json) {
  if (key == nullptr) return kInvalid;
  if (Is(key, "che.profile")) {
    if (json != nullptr) profile_.replace(json);
    return kInvalid;
  }
  // Sent on before the shared parse below, because the mode code parses its own tree and also
  // detaches a part of it.
  if (Is(key, "che.engine_mode")) return applyMediaEngineMode(json);
  if (std::strncmp(key, "che.video.", 10) == 0) return setVideoObject(key, json);

  // Lives until the method returns, which matters for the file names below: they point into this
  // tree.
  JsonTree tree(json);
  const cJSON* object = tree.node;
  // False for null, for text that does not parse and for valid JSON of another kind, such as an
  // array.
  const bool isObject = object != nullptr && cJSON_IsObject(object);

  if (Is(key, "che.audio.codec.hq")) {
    // All three members are required and are read before anything is merged, so an incomplete
    // request leaves the profile untouched.
    bool fullband = false, stereo = false, fullBitrate = false;
    if (!isObject || !GetBool(object, "fullband", &fullband) ||
        !GetBool(object, "stereo", &stereo) || !GetBool(object, "fullBitrate", &fullBitrate))
      return kInvalid;
    // With fullBitrate, stereo gives 192000 and mono 96000. Without it the rate is 52000, whatever
    // stereo says.
    const int bitrate = fullBitrate ? (stereo ? 192000 : 96000) : 52000;
    char text[160];
    std::snprintf(text, sizeof(text),
                  "{\"audioEngine\":{\"fullbandAudioCodec\":%s,\"stereoAudioCodec\":%s,"
                  "\"audioCodecBitrate\":%d}}",
                  fullband ? "true" : "false", stereo ? "true" : "false", bitrate);
    profile_.merge(text);
    if (audio_ == nullptr) return kNoAudioEngine;
    // Same rule as the stereo key: restart an initialised engine, otherwise just call
    // setCodec(-1).
    if (audio_->isInited()) return audio_->restart();
    audio_->setCodec(-1);
    return 0;
  }

  // Tested before the JSON and the engine, so an unknown key is refused the same way in every
  // state. The last entry has no test of its own below and is handled at the end of the method.
  static const char* const kKeys[] = {"che.audio.volume_indication",
                                      "che.audio.start_file_as_playout",
                                      "che.audio.set_capture_raw_audio_format",
                                      "che.audio.set_render_raw_audio_format",
                                      "che.audio.start_file_as_record",
                                      "che.audio.network_jitter"};
  bool known = false;
  for (const char* name : kKeys) known = known || Is(key, name);
  if (!known) return kInvalid;
  if (!isObject) return kInvalid;
  ChatAudioControl* audio = audio_;
  if (audio == nullptr) return kNoAudioEngine;

  if (Is(key, "che.audio.volume_indication")) {
    // The default of -1 makes a missing member fail the range check: {"interval":200} is refused
    // because smooth ends up as -1, while {"interval":200,"smooth":3} passes.
    const int interval = IntOr(object, "interval", -1);
    const int smooth = IntOr(object, "smooth", -1);
    if (interval < 0 || smooth < 0 || smooth > 10) return kInvalid;
    return audio->setSpeakersReportStatus(interval, smooth);
  }
  if (Is(key, "che.audio.start_file_as_playout")) {
    const cJSON* item = cJSON_GetObjectItem(object, "filePath");
    // cJSON_IsString accepts null, so a missing member and one of the wrong type both end as an
    // empty name and are refused.
    const char* file = cJSON_IsString(item) ? item->valuestring : "";
    if (Empty(file)) return kInvalid;
    std::string path;
    if (!confinePath("setObjectParameter", key, file, &path)) return kInvalid;
    // With "filePath" alone the file plays for one cycle, is published and does not replace.
    // "loopback": true turns publish off, since the control's argument has the opposite sense.
    return audio->startPlayoutFarendAudioFile(path.c_str(), IntOr(object, "cycle", 1),
                                              !BoolOr(object, "loopback", false),
                                              BoolOr(object, "replace", false));
  }
  if (Is(key, "che.audio.start_file_as_record")) {
    const cJSON* item = cJSON_GetObjectItem(object, "file");
    const char* file = cJSON_IsString(item) ? item->valuestring : "";
    // An empty name opens nothing; refuse it like the string form does.
    if (Empty(file)) return kInvalid;
    std::string path;
    if (!confinePath("setObjectParameter", key, file, &path)) return kInvalid;
    // The default here is 1, whereas the string form of this key passes -1.
    return audio->startPlayoutNearendAudioFile(path.c_str(), IntOr(object, "loop", 1));
  }
  const bool capture = Is(key, "che.audio.set_capture_raw_audio_format");
  if (capture || Is(key, "che.audio.set_render_raw_audio_format")) {
    // Capture and render share the same members; channelCnt falls back to 1 and mode to 0 when
    // they are missing.
    const int rate = IntOr(object, "sampleRate", -1);
    const int channels = IntOr(object, "channelCnt", 1);
    const int mode = IntOr(object, "mode", 0);
    const int samples = IntOr(object, "samplesPerCall", -1);
    const int result = capture ? audio->setCaptureRawDataFormat(rate, channels, mode)
                               : audio->setRenderRawDataFormat(rate, channels, mode);
    // The interval is set only after the format was accepted. A format error is returned as the
    // control gave it, and the old interval stays.
    if (result != 0) return result;
    return capture ? audio->setCaptureRawDataInterval(samples)
                   : audio->setRenderRawDataInterval(samples);
  }
  // che.audio.network_jitter
  int audioJitter = 0, videoJitter = 0;
  unsigned int uid = 0;
  bool received = false;
  // No defaults here: one missing or mistyped member refuses the whole report, so the engine is
  // not given a made-up jitter of 0.
  if (!GetInt(object, "audioJitter", &audioJitter) || !GetInt(object, "videoJitter", &videoJitter) ||
      !GetUInt(object, "uid", &uid) || !GetBool(object, "videoReceived", &received))
    return kInvalid;
  return audio->setExternalJitterInfo(uid, audioJitter, videoJitter, received);
}

// Video half of setObjectParameter. Each branch reads its required members first and calls the
// engine only when all are present and of the right type.
int ChatEngineParameterHelper::setVideoObject(const char* key, const char* json) {
  static const char* const kKeys[] = {
      "che.video.switch_view_by_uid", "che.video.local.resolution",
      "che.video.local.low.resolution", "che.video.local.bitrate",
      "che.video.peer.receive",         "che.video.render_mode",
      "che.video.view_orientation",     "che.video.fec.mode",
      "che.video.avsync",               "che.video.setstream",
      "che.video.codec.sei"};
  bool known = false;
  for (const char* name : kKeys) known = known || Is(key, name);
  // An unknown key is refused before the engine check and before any parsing.
  if (!known) return kInvalid;
  ChatVideoEngine* video = video_;
  if (video == nullptr) {
    Trace::Add(KovraRTC::kTraceError, kModule, 0,
               "setObjectParameter('%s'): video engine not ready", key);
    return kNoVideoEngine;
  }
  // Handled before the parse because the text is passed on raw and need not be JSON. The length
  // leaves out the terminator.
  if (Is(key, "che.video.codec.sei")) {
    if (json == nullptr) return kInvalid;
    return video->setCodecSEI(json, static_cast<unsigned int>(std::strlen(json)));
  }
  JsonTree tree(json);
  const cJSON* o = tree.node;
  if (o == nullptr || !cJSON_IsObject(o)) return kInvalid;
  // Shared scratch variables: each key fills the ones it needs, with a and b holding its numbers
  // in the order its members are read.
  unsigned int uid = 0, uid2 = 0;
  int a = 0, b = 0;
  bool on = false;
  if (Is(key, "che.video.switch_view_by_uid")) {
    if (!GetUInt(o, "uid1", &uid) || !GetUInt(o, "uid2", &uid2)) return kInvalid;
    return video->SwitchViewByUid(uid, uid2);
  }
  if (Is(key, "che.video.local.resolution") || Is(key, "che.video.local.low.resolution")) {
    if (!GetInt(o, "width", &a) || !GetInt(o, "height", &b)) return kInvalid;
    if (Is(key, "che.video.local.low.resolution")) return video->setCodecResolutionLow(a, b);
    Trace::Add(KovraRTC::kTraceInfo, kModule, 0, "ChatEngineParameterHelper::setResolution %d * %d",
               a, b);
    // A size the codec call cannot carry must not wrap into a huge one.
    if (a <= 0 || b <= 0 || a > 0xFFFF || b > 0xFFFF) return kInvalid;
    // The range check above makes both casts exact: 1920 by 1080 passes unchanged, while a width
    // of 65536, which would be cut to 0, has already been refused.
    return video->setCodecResolution(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
  }
  if (Is(key, "che.video.local.bitrate")) {
    if (!GetInt(o, "bitrate", &a) || !GetInt(o, "frame_rate", &b)) return kInvalid;
    Trace::Add(KovraRTC::kTraceInfo, kModule, 0,
               "ChatEngineParameterHelper::setVideoBitrate b/f %d/%d", a, b);
    // Negative rates would wrap into huge unsigned ones.
    if (a < 0 || b < 0) return kInvalid;
    return video->setCodecRates(static_cast<unsigned int>(a), static_cast<unsigned int>(b));
  }
  // The uid and the flag are both required, so a request without "enabled" does not switch a
  // user's video in either direction.
  if (Is(key, "che.video.peer.receive")) {
    if (!GetBool(o, "enabled", &on) || !GetUInt(o, "uid", &uid)) return kInvalid;
    video->EnableRemoteVideo(uid, on);
    return 0;
  }
  if (Is(key, "che.video.render_mode")) {
    if (!GetUInt(o, "uid", &uid) || !GetInt(o, "mode", &a)) return kInvalid;
    Trace::Add(KovraRTC::kTraceInfo, kModule, 0,
               "ChatEngineParameterHelper::setRenderMode for uid %u mode %d", uid, a);
    return video->setRenderMode(uid, a);
  }
  if (Is(key, "che.video.view_orientation")) {
    if (!GetUInt(o, "uid", &uid) || !GetInt(o, "orientation", &a)) return kInvalid;
    Trace::Add(KovraRTC::kTraceInfo, kModule, 0,
               "ChatEngineParameterHelper::setViewOrientation for uid %u orientation %d", uid, a);
    return video->setViewOrientation(uid, a);
  }
  // The object form needs both numbers; the int form of the same key supplies 1000 for the second.
  if (Is(key, "che.video.fec.mode")) {
    if (!GetInt(o, "mode", &a) || !GetInt(o, "interval", &b)) return kInvalid;
    return video->setFecMode(a, b);
  }
  if (Is(key, "che.video.avsync")) {
    if (!GetBool(o, "enabled", &on)) return kInvalid;
    return video->enableAvSync(on);
  }
  // che.video.setstream
  if (!GetUInt(o, "uid", &uid) || !GetInt(o, "stream", &a)) return kInvalid;
  video->SetUserStream(uid, a);
  return 0;
}

// Turns a mode from 0 to 4 into a set of profile members, then gives the mode to the engines as
// the client role. Modes 1 to 3 write a full set, mode 4 only applicationMode, and mode 0 can also
// take a whole new profile from the request.
int ChatEngineParameterHelper::applyMediaEngineMode(const char* json) {
  Trace::Add(KovraRTC::kTraceInfo, kModule, 0, "ChatEngineParameterHelper::applyMediaEngineMode: %s",
             json != nullptr ? json : "");
  JsonTree tree(json);
  cJSON* request = tree.node;
  int mode = -1;
  // The checks run in this order so that GetInt sees only a real object. A missing mode, a mode of
  // 5 and text that is not JSON all leave the profile alone.
  if (request == nullptr || !cJSON_IsObject(request) || !GetInt(request, "mode", &mode) ||
      mode < 0 || mode > 4)
    return kInvalid;

  // Read before this method changes the profile; it is used further down to choose streamMusic in
  // mode 1.
  const int magicId = profile_.getAudioEngineInt("magicId", 0);
  // The root owns everything added below, including the node that engine points to, and frees it
  // on return. The engine pointer must not be deleted separately.
  std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_CreateObject(), cJSON_Delete);
  cJSON* engine = cJSON_AddObjectToObject(root.get(), "audioEngine");
  // Mode 0 gives 0, modes 1, 2 and 3 give 1, and mode 4 gives 2.
  const int applicationMode = mode == 0 ? 0 : (mode == 4 ? 2 : 1);
  cJSON_AddNumberToObject(engine, "applicationMode", applicationMode);
  // A first merge with applicationMode alone, so the hardware codec questions below are asked of a
  // profile that already has the new mode. The same tree is filled further and merged again later.
  profile_.merge(Print(root.get()).c_str());
  const bool hwEncode = profile_.canUseHardwareEncoder();
  const bool hwDecode = profile_.canUseHardwareDecoder();
  Trace::Add(KovraRTC::kTraceInfo, kModule, 0,
             "applyMediaEngineMode(): Hardware encoding %s Hardware decoding %s",
             hwEncode ? "true" : "false", hwDecode ? "true" : "false");

  if (mode == 1 || mode == 2 || mode == 3) {
    // Mode 3 leaves these two members out, so the merge does not touch what the profile says about
    // them. In modes 1 and 2 a request that names neither gets no dual stream and a mirrored local
    // view.
    if (mode != 3) {
      cJSON_AddBoolToObject(engine, "enableDualStream", BoolOr(request, "dualStream", false));
      cJSON_AddBoolToObject(engine, "localVideoMirroring", BoolOr(request, "localMirrored", true));
    }
    cJSON_AddBoolToObject(engine, "standardVP8", true);
    cJSON_AddNumberToObject(engine, "videoCodecIndex", 1);
    // The member already exists in the tree, so it is replaced: adding it would put two members of
    // the same name into the text.
    cJSON_ReplaceItemInObject(engine, "applicationMode", cJSON_CreateNumber(1));
    cJSON_AddBoolToObject(engine, "h264HardwareEncoding", hwEncode);
    cJSON_AddBoolToObject(engine, "h264HardwareDecoding", hwDecode);
    // The three modes differ in these flags: mode 3 sets audienceMode and streamMusic, mode 2 sets
    // soloMode and streamMusic, and mode 1 sets neither audienceMode nor soloMode and decides
    // streamMusic by the profile's magicId.
    if (mode == 3) {
      cJSON_AddBoolToObject(engine, "streamMusic", true);
      cJSON_AddBoolToObject(engine, "soloMode", false);
      cJSON_AddBoolToObject(engine, "audienceMode", true);
    } else {
      cJSON_AddBoolToObject(engine, "audienceMode", false);
      if (mode == 2) {
        cJSON_AddBoolToObject(engine, "streamMusic", true);
        cJSON_AddBoolToObject(engine, "soloMode", true);
      } else {
        // For mode 1 streamMusic is true only if the magicId is in this list: 151 gives true, 10
        // gives false, and so does a profile without one, which reads as 0.
        static const int kMusicIds[] = {8, 9, 11, 21, 151, 152, 170, 180, 801};
        bool music = false;
        for (int id : kMusicIds) music = music || id == magicId;
        cJSON_AddBoolToObject(engine, "soloMode", false);
        cJSON_AddBoolToObject(engine, "streamMusic", music);
      }
    }
  }
  if (mode == 0) {
    // Only a profile that is there replaces the current one: a request
    // without it must not wipe the device's settings.
    cJSON* given = cJSON_DetachItemFromObject(request, "profile");
    if (given != nullptr) {
      if (cJSON_IsObject(given)) profile_.replace(Print(given).c_str());
      // Detaching moved the node out of the request tree, so that tree will no longer free it; it
      // must be deleted here even if it was not an object and was ignored.
      cJSON_Delete(given);
    }
  } else {
    // Modes 1 to 4 end here. For mode 4 the tree still holds only applicationMode, so this repeats
    // the first merge.
    profile_.merge(Print(root.get()).c_str());
  }

  // Both engines are told the mode. If a video engine exists its result is the one returned,
  // replacing the audio result; with no engine at all the profile change alone counts as success.
  int result = audio_ != nullptr ? audio_->setClientRole(mode) : 0;
  if (video_ != nullptr) result = video_->setClientRole(mode, BoolOr(request, "videoEnabled", false));
  return result;
}

// ------------------------------------------------------------------ read

int ChatEngineParameterHelper::getParameter(const char* key, const char* args, std::string& out) {
  if (key == nullptr) return kInvalid;
  // Sent on before the audio engine check, so video reads and "che.jtag.data" work without an
  // audio engine.
  if (std::strncmp(key, "che.video.", 10) == 0 || Is(key, "che.jtag.data"))
    return getVideoParameter(key, args, out);
  ChatAudioControl* audio = audio_;
  if (audio == nullptr) return kInvalid;

  // Tells the playback and recording variants of the device keys apart further down; the exact key
  // has been matched by the time it is used.
  const bool playback = std::strstr(key, "playback") != nullptr;
  if (Is(key, "che.audio.enum_playback") || Is(key, "che.audio.enum_recording")) {
    cJSON* list = DeviceList(audio, Is(key, "che.audio.enum_playback"));
    // No devices and a failed query look the same to the caller: kInvalid, with out unchanged.
    if (list == nullptr) return kInvalid;
    out = Print(list);
    cJSON_Delete(list);
    return 0;
  }
  if (Is(key, "che.audio.output.volume") || Is(key, "che.audio.input.volume")) {
    unsigned int volume = 0;
    const int result = Is(key, "che.audio.output.volume") ? audio->getSpeakerVolume(volume)
                                                          : audio->getMicrophoneVolume(volume);
    // A failed read is reported as volume "0" with result 0, so a caller cannot tell it from a
    // real zero.
    out = std::to_string(result == 0 ? volume : 0u);
    return 0;
  }
  // Getters that answer with one number. They share the rule that a negative value means failure
  // and is not written to out.
  static const struct {
    const char* key;
    int (ChatAudioControl::*get)();
  } kValues[] = {
      {"che.audio.get_mixing_file_length_ms", &ChatAudioControl::getRenderFarendAudioFileLengthMs},
      {"che.audio.get_mixing_file_played_ms", &ChatAudioControl::getRenderFarendAudioFilePlayedMs},
      {"che.audio.get_file_as_playout_volume", &ChatAudioControl::getRenderFarendAudioFileVolume},
      {"che.audio.get_record_signal_volume", &ChatAudioControl::getRecordSignalMultiplier},
  };
  for (const auto& entry : kValues) {
    if (!Is(key, entry.key)) continue;
    const int value = (audio->*entry.get)();
    if (value < 0) return kInvalid;
    out = std::to_string(value);
    return 0;
  }
  if (Is(key, "che.audio.get_playback_device_count") ||
      Is(key, "che.audio.get_recording_device_count")) {
    int count = 0;
    const int result =
        playback ? audio->getNumOfPlayoutDevices(count) : audio->getNumOfRecordingDevices(count);
    if (result != 0) return kInvalid;
    // Zero devices is a valid answer here and gives "0", while the enum keys refuse an empty list.
    out = std::to_string(count);
    return 0;
  }
  if (Is(key, "che.audio.get_playback_device") || Is(key, "che.audio.get_recording_device")) {
    char id[kDeviceTextSize] = {};
    const int result =
        playback ? audio->getCurrentPlayoutDevice(id) : audio->getCurrentRecordingDevice(id);
    if (result != 0) return kInvalid;
    id[kDeviceTextSize - 1] = '\0';
    // Quoted, so the result is a JSON string like the id inside the device entries.
    out = Quoted(id);
    return 0;
  }
  if (Is(key, "che.audio.game.sound.cancellation")) {
    // Starts as false, so the answer is "false" unless the query sets it; the query's own result
    // is not looked at.
    bool required = false;
    audio->queryGameSoundStatus(required);
    out = required ? "true" : "false";
    return 0;
  }
  if (Is(key, "che.audio.get_playback_device_name") ||
      Is(key, "che.audio.get_recording_device_name")) {
    // With args "[1]" this gives [1, id, name] for device 1. Unusable args become index -1, for
    // which DeviceName returns null, and the read ends as kInvalid.
    cJSON* entry = DeviceName(audio, playback, FirstIndex(args));
    if (entry == nullptr) return kInvalid;
    out = Print(entry);
    cJSON_Delete(entry);
    return 0;
  }
  return kInvalid;
}

// Video half of getParameter. It writes to out only on success; a missing video engine gives
// kInvalid here, not the kNoVideoEngine of the setters.
int ChatEngineParameterHelper::getVideoParameter(const char* key, const char* args,
                                                 std::string& out) {
  if (Is(key, "che.jtag.data")) {
    // Needs no video engine, so it comes before that check. An empty dump is refused instead of
    // being returned as an empty string.
    const std::string dump = jtagScan(0);
    if (dump.empty()) return kInvalid;
    out = Quoted(dump.c_str());
    return 0;
  }
  ChatVideoEngine* video = video_;
  if (video == nullptr) return kInvalid;
  char name[kDeviceTextSize] = {};
  char id[kDeviceTextSize] = {};
  if (Is(key, "che.video.local.enum_camera")) {
    const int count = video->numberOfCaptureDevices();
    if (count <= 0) return kInvalid;
    // Freed by the smart pointer, while the entries belong to the list once added.
    std::unique_ptr<cJSON, void (*)(cJSON*)> list(cJSON_CreateArray(), cJSON_Delete);
    for (int index = 0; index < count; ++index) {
      // A camera that cannot be queried is left out and the others keep their own index. If all
      // fail the result is "[]" with 0, unlike the audio lists, which are refused when empty.
      if (video->getCaptureDevice(static_cast<unsigned int>(index), name, sizeof(name), id,
                                  sizeof(id)) == 0)
        cJSON_AddItemToArray(list.get(), DeviceEntry(index, id, name));
    }
    out = Print(list.get());
    return 0;
  }
  if (Is(key, "che.video.local.get_camera_count")) {
    const int count = video->numberOfCaptureDevices();
    // Only a negative count is an error: no camera gives "0" here, while the enum key above
    // refuses it.
    if (count < 0) return kInvalid;
    out = std::to_string(count);
    return 0;
  }
  if (Is(key, "che.video.local.get_camera_id")) {
    out = Quoted(video->getCaptureDeviceId().c_str());
    return 0;
  }
  if (Is(key, "che.video.local.get_camera_name")) {
    const int index = FirstIndex(args);
    // The index is tested first, so the -1 of FirstIndex is not cast to a huge unsigned number.
    if (index < 0 || video->getCaptureDevice(static_cast<unsigned int>(index), name, sizeof(name),
                                             id, sizeof(id)) != 0)
      return kInvalid;
    cJSON* entry = DeviceEntry(index, id, name);
    out = Print(entry);
    cJSON_Delete(entry);
    return 0;
  }
  if (Is(key, "che.video.user.params")) {
    unsigned int uid = 0;
    // Takes a plain decimal uid such as "1234", not a JSON array as the camera name key does;
    // "[1234]" does not match %u and is refused.
    if (args == nullptr || std::sscanf(args, "%u", &uid) != 1) return kInvalid;
    out = Quoted(video->getUserParams(uid).c_str());
    return 0;
  }
  return kInvalid;
}

// Answers several reads in one JSON text. On entry *length is the size of out, and on return it is
// the size needed including the terminator. A buffer that is too small is left unwritten although
// the result is 0, so the caller must compare the two sizes before it reads out.
int ChatEngineParameterHelper::getParameters(const char* request, char* out, size_t* length) {
  if (out == nullptr || length == nullptr) return kNoAudioEngine;
  JsonTree tree(request);
  // The request is an object whose "audioEngine" member is an array, for example
  // {"audioEngine":["codecCount","muteStatus"]}.
  const cJSON* items = tree.node != nullptr ? cJSON_GetObjectItem(tree.node, "audioEngine")
                                            : nullptr;
  if (items == nullptr || !cJSON_IsArray(items)) {
    *length = 0;
    Trace::Add(KovraRTC::kTraceInfo, kModule, 0, "getParameters(): Invalid parameters");
    return -1;
  }
  // Only the first element is looked at for a video request. If it is one, the other elements are
  // ignored and the answer is the bare camera value, not a JSON object.
  const cJSON* first = cJSON_GetArrayItem(items, 0);
  const cJSON* videoRequest = first != nullptr ? cJSON_GetObjectItem(first, "video") : nullptr;
  if (videoRequest != nullptr && cJSON_IsObject(videoRequest)) {
    if (video_ == nullptr) return kNoVideoEngine;
    const cJSON* camera = cJSON_GetObjectItem(videoRequest, "getCameraParameter");
    // Only the name of the first member matters: it is the camera parameter being asked for, and
    // the value beside it is ignored.
    const cJSON* member = camera != nullptr ? camera->child : nullptr;
    std::string value;
    if (member != nullptr && member->string != nullptr &&
        video_->getCameraParameter(member->string, &value)) {
      // The extra byte is the terminator: a value of "30" needs 3, and a buffer of 2 gets nothing
      // written but learns the size below.
      if (value.size() + 1 <= *length) std::memcpy(out, value.c_str(), value.size() + 1);
      *length = value.size() + 1;
    }
    return 0;
  }

  // Holds the whole answer and frees it on return; lists and entries added to result belong to it
  // from then on.
  std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_CreateObject(), cJSON_Delete);
  cJSON* result = cJSON_AddObjectToObject(root.get(), "audioEngine");
  ChatAudioControl* audio = audio_;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, items) {
    // Without an audio engine the answer is an empty "audioEngine" object with result 0, not an
    // error.
    if (audio == nullptr) break;
    if (cJSON_IsArray(item)) {
      // An array asks for one device by name and index, such as ["playoutDeviceName", 0]. Other
      // shapes and other names are skipped without failing the rest of the request.
      const cJSON* what = cJSON_GetArrayItem(item, 0);
      const cJSON* index = cJSON_GetArrayItem(item, 1);
      if (!cJSON_IsString(what) || !cJSON_IsNumber(index)) continue;
      const bool playout = std::strcmp(what->valuestring, "playoutDeviceName") == 0;
      if (!playout && std::strcmp(what->valuestring, "recordingDeviceName") != 0) continue;
      // A device that cannot be named adds nothing, so the caller sees the member missing.
      if (cJSON* entry = DeviceName(audio, playout, static_cast<int>(index->valuedouble)))
        cJSON_AddItemToObject(result, what->valuestring, entry);
      continue;
    }
    // Numbers, booleans and objects in the list are skipped; an unknown name below is passed over
    // in the same way.
    if (!cJSON_IsString(item)) continue;
    const char* name = item->valuestring;
    int count = 0;
    if (std::strcmp(name, "jitterBufferMaxMetric") == 0) {
      cJSON_AddNumberToObject(result, name, audio->getJitterBufferMaxMetric());
    } else if (std::strcmp(name, "codecCount") == 0) {
      cJSON_AddNumberToObject(result, name, audio->numOfCodecs());
    } else if (std::strcmp(name, "codecs") == 0) {
      cJSON* codecs = cJSON_CreateArray();
      const int total = audio->numOfCodecs();
      for (int index = 0; index < total; ++index) {
        char text[256] = {};
        // A codec without text is left out, so the place in the resulting array may differ from
        // the codec index.
        if (audio->getCodecInfo(index, text, sizeof(text)) < 0) continue;
        text[sizeof(text) - 1] = '\0';
        cJSON_AddItemToArray(codecs, cJSON_CreateString(text));
      }
      cJSON_AddItemToObject(result, name, codecs);
    } else if (std::strcmp(name, "playoutDeviceCount") == 0) {
      // A failed count is left out of the answer, which keeps it distinct from a real count of 0.
      if (audio->getNumOfPlayoutDevices(count) == 0) cJSON_AddNumberToObject(result, name, count);
    } else if (std::strcmp(name, "recordingDeviceCount") == 0) {
      if (audio->getNumOfRecordingDevices(count) == 0)
        cJSON_AddNumberToObject(result, name, count);
    } else if (std::strcmp(name, "muteStatus") == 0) {
      cJSON_AddBoolToObject(result, name, audio->isMuted());
    } else if (std::strcmp(name, "playoutDevices") == 0 ||
               std::strcmp(name, "recordingDevices") == 0) {
      // Only the two device list names reach this line, so the first letter is enough to tell them
      // apart. With no devices the list is null and the member is left out.
      if (cJSON* list = DeviceList(audio, name[0] == 'p')) cJSON_AddItemToObject(result, name, list);
    }
  }
  const std::string text = Print(root.get());
  const size_t needed = text.size() + 1;
  // Copies the terminator along with the text, or nothing at all: a partial copy would be broken
  // JSON.
  if (*length >= needed) std::memcpy(out, text.c_str(), needed);
  *length = needed;
  return 0;
}

}  // namespace media
}  // namespace kovra
