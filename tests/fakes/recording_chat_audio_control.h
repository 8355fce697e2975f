// Recording fakes of what the media engine's parameter keys reach: the
// audio engine operations, the video engine and the device profile. Every
// call is kept as text ("name(arg, arg)"); results come from the fields.
#pragma once

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "media/audio_engine/chat_audio_control.h"
#include "media/audio_engine/chat_engine_profile.h"
#include "media/audio_engine/chat_video_engine_factory.h"

namespace kovra {
namespace testing {

// Turns calls into readable text and answers them from public fields that the test sets. The audio
// and video fakes inherit the recorder, pass their arguments to Record and mostly return its
// result; queries with output arguments fill them from fields of the fake. Each fake object has
// its own call list, so the order between an audio call and a video call is not kept. Recorded
// setters leave the state fields alone: after setMuteStatus(true), isMuted() still answers what
// the test chose. There is no lock, so use and inspection must not overlap across threads.
class CallRecorder {
 public:
  // Holds calls in order, repeats included. Nothing here empties it, so a test that wants a fresh
  // start clears it itself.
  std::vector<std::string> calls;
  // What every recorded operation answers.
  int result = 5;

 protected:
  // The fold expression runs from left to right: the separator is empty before the first argument
  // and becomes ", " after it. Record("setRenderMode", 7u, 2) therefore stores setRenderMode(7,
  // 2). Format picks the spelling of each argument by its type.
  template <class... Args>
  int Record(const char* name, Args... args) {
    std::ostringstream text;
    text << name << "(";
    const char* separator = "";
    ((text << separator << Format(args), separator = ", "), ...);
    text << ")";
    calls.push_back(text.str());
    return result;
  }
  // Chosen over the template when there are no arguments, since a non-template function wins an
  // equally good match.
  int Record(const char* name) {
    calls.push_back(std::string(name) + "()");
    return result;
  }

 private:
  // Null is written without quotes, so a null pointer and the text "null" stay distinct. Quotes
  // inside the text are not escaped.
  static std::string Format(const char* text) {
    return text != nullptr ? "\"" + std::string(text) + "\"" : "null";
  }
  // Needed beside the template: std::to_string would promote the bool and write 1 or 0.
  static std::string Format(bool value) { return value ? "true" : "false"; }
  // Takes the remaining arithmetic types. Small ones such as uint16_t are promoted to int, so 640
  // is written as digits and not as a character. A std::string does not compile here and would
  // need an overload of its own.
  template <class T>
  static std::string Format(T value) {
    return std::to_string(value);
  }
};

// One entry of a device list; its position in the vector is the index the name queries use.
struct FakeDevice {
  std::string id;
  std::string name;
  // Read by Name for the two audio lists; getCaptureDevice of the video fake does not look at it.
  bool named = true;  // the name query succeeds
};

// The volume, device and codec lookups return codes of their own, so a test can make them fail
// without touching the other operations. Plain operations return result. As that is 5 by default,
// a test can tell a value that was passed through from a 0 that the code under test made up
// itself.
class RecordingChatAudioControl : public media::ChatAudioControl, public CallRecorder {
 public:
  // These three answer isInited, isCalling and isMuted. startCall, stopCall and setMuteStatus do
  // not change them.
  bool inited = true;
  bool calling = false;
  bool muted = false;
  bool gameSound = true;
  unsigned int speakerVolume = 120;
  unsigned int microphoneVolume = 80;
  // Return code of both volume getters. The volume is written even when this code reports a
  // failure.
  int volumeResult = 0;
  std::vector<FakeDevice> playout;
  std::vector<FakeDevice> recording;
  // Return code of both device counts; the count itself is filled in regardless.
  int countResult = 0;
  // The current device ids are not looked up in the lists, so a test may name a device that
  // playout or recording does not contain.
  std::string currentPlayout = "spk";
  std::string currentRecording = "mic";
  // Serves getCodecInfo by index. numOfCodecs does not look here but answers result, so a test
  // that needs the two to agree sets result to the size of this list.
  std::vector<std::string> codecs;

  // These state queries leave no entry in calls, so polling them does not disturb an expected call
  // list.
  bool isInited() override { return inited; }
  bool isCalling() override { return calling; }
  bool isMuted() override { return muted; }
  // Recorded before the range check, so a failed lookup shows up too. With two codecs, indexes 0
  // and 1 return 0; -1 and 2 return -1 and leave text untouched.
  int getCodecInfo(int index, char* text, int capacity) override {
    Record("getCodecInfo", index);
    if (index < 0 || index >= static_cast<int>(codecs.size())) return -1;
    // Cuts the text to capacity - 1 characters and terminates it. The "%s" keeps a percent sign in
    // the codec text from being read as a format.
    std::snprintf(text, capacity, "%s", codecs[index].c_str());
    return 0;
  }
  // Fills required and still returns result, so with the defaults the caller sees 5 together with
  // true.
  int queryGameSoundStatus(bool& required) override {
    required = gameSound;
    return Record("queryGameSoundStatus");
  }
  // The value returned by Record is dropped; volumeResult decides the outcome, here and in the
  // microphone getter.
  int getSpeakerVolume(unsigned int& volume) override {
    Record("getSpeakerVolume");
    volume = speakerVolume;
    return volumeResult;
  }
  int getMicrophoneVolume(unsigned int& volume) override {
    Record("getMicrophoneVolume");
    volume = microphoneVolume;
    return volumeResult;
  }
  // Three entries in playout give a count of 3, whatever countResult says.
  int getNumOfPlayoutDevices(int& count) override {
    Record("getNumOfPlayoutDevices");
    count = static_cast<int>(playout.size());
    return countResult;
  }
  int getNumOfRecordingDevices(int& count) override {
    Record("getNumOfRecordingDevices");
    count = static_cast<int>(recording.size());
    return countResult;
  }
  // The index is recorded but the two output buffers are not. Range check and copying are shared
  // with the recording devices through Name.
  int getPlayoutDeviceName(int index, char* name, char* id) override {
    Record("getPlayoutDeviceName", index);
    return Name(playout, index, name, id);
  }
  int getRecordingDeviceName(int index, char* name, char* id) override {
    Record("getRecordingDeviceName", index);
    return Name(recording, index, name, id);
  }
  int getCurrentPlayoutDevice(char* id) override {
    Record("getCurrentPlayoutDevice");
    // The caller's buffer must have room for 128 bytes: a longer id is cut to 127 characters and
    // the terminator.
    std::snprintf(id, 128, "%s", currentPlayout.c_str());
    return 0;
  }
  int getCurrentRecordingDevice(char* id) override {
    Record("getCurrentRecordingDevice");
    std::snprintf(id, 128, "%s", currentRecording.c_str());
    return 0;
  }

  // The operations from here on are plain forwards. The recorded name is a literal, so renaming a
  // method leaves the recorded text unchanged until the literal is edited too, and tests compare
  // against that text.
  int restart() override { return Record("restart"); }
  int startCall() override { return Record("startCall"); }
  int stopCall() override { return Record("stopCall"); }
  int resetUplinkModuleStatus() override { return Record("resetUplinkModuleStatus"); }
  // The video fake records the same text for its own SwitchServerMode; the list it lands in tells
  // which engine was switched.
  int SwitchServerMode(bool mosaic) override { return Record("SwitchServerMode", mosaic); }
  int setCodec(int index) override { return Record("setCodec", index); }
  int setCodecByName(const char* name) override { return Record("setCodecByName", name); }
  // There is no return value, so result has no influence here.
  void setAppModeForEngine() override { Record("setAppModeForEngine"); }
  int setClientRole(int role) override { return Record("setClientRole", role); }
  int setMultiFrameInterleave(int frames, int interleave) override {
    return Record("setMultiFrameInterleave", frames, interleave);
  }
  int numOfCodecs() override { return Record("numOfCodecs"); }
  int getJitterBufferMaxMetric() override { return Record("getJitterBufferMaxMetric"); }
  int setMuteStatus(bool mute) override { return Record("setMuteStatus", mute); }
  int setBssStatus(bool on) override { return Record("setBssStatus", on); }
  int setDualMic(bool on) override { return Record("setDualMic", on); }
  int setBweEnable(bool on) override { return Record("setBweEnable", on); }
  int setTransientSuppressorEnable(bool on) override {
    return Record("setTransientSuppressorEnable", on);
  }
  int setIntelligibilityEnable(bool on) override { return Record("setIntelligibilityEnable", on); }
  int setSpeakerCompressionStatus(bool on) override {
    return Record("setSpeakerCompressionStatus", on);
  }
  int setMuteOutput(bool mute) override { return Record("setMuteOutput", mute); }
  int setAudioExternalDevice(bool on) override { return Record("setAudioExternalDevice", on); }
  int setAudioEarsBack(bool on) override { return Record("setAudioEarsBack", on); }
  // Mixed argument types keep their own spelling: module 3 and true give enableAPMmodules(3,
  // true).
  int enableAPMmodules(int module, bool on) override {
    return Record("enableAPMmodules", module, on);
  }
  int setAudioOutputRouting(int routing) override {
    return Record("setAudioOutputRouting", routing);
  }
  int notifyAudioOutputRouting(int routing) override {
    return Record("notifyAudioOutputRouting", routing);
  }
  int setMicSensitivity(int level) override { return Record("setMicSensitivity", level); }
  int setRecordSignalMultiplier(int percent) override {
    return Record("setRecordSignalMultiplier", percent);
  }
  // Answers result, not the percentage last given to setRecordSignalMultiplier.
  int getRecordSignalMultiplier() override { return Record("getRecordSignalMultiplier"); }
  int setPlayoutSignalMultiplier(int percent) override {
    return Record("setPlayoutSignalMultiplier", percent);
  }
  int setRecapStatus(int interval) override { return Record("setRecapStatus", interval); }
  int startRecapPlaying() override { return Record("startRecapPlaying"); }
  int setSpeakersReportStatus(int interval, int smooth) override {
    return Record("setSpeakersReportStatus", interval, smooth);
  }
  // Unsigned arguments keep their type in the template, so a uid of 4294967295 is written in full
  // and not as -1.
  int setExternalJitterInfo(unsigned int uid, int audioJitter, int videoJitter,
                            bool videoReceived) override {
    return Record("setExternalJitterInfo", uid, audioJitter, videoJitter, videoReceived);
  }
  // Does not feed speakerVolume; a later getSpeakerVolume still reports the value the test stored.
  int setSpeakerVolume(unsigned int volume) override { return Record("setSpeakerVolume", volume); }
  int setMicrophoneVolume(unsigned int volume) override {
    return Record("setMicrophoneVolume", volume);
  }
  // The path appears in quotes, and a null path gives startCallRecording(null). No file is opened.
  int startCallRecording(const char* path) override { return Record("startCallRecording", path); }
  int stopCallRecording() override { return Record("stopCallRecording"); }
  int startNearEndRecording(const char* path) override {
    return Record("startNearEndRecording", path);
  }
  int stopNearEndRecording() override { return Record("stopNearEndRecording"); }
  int startFarEndRecording(const char* path) override {
    return Record("startFarEndRecording", path);
  }
  int stopFarEndRecording() override { return Record("stopFarEndRecording"); }
  int startDebugRecording(const char* path) override { return Record("startDebugRecording", path); }
  int stopDebugRecording() override { return Record("stopDebugRecording"); }
  int startRecordIntro(const char* path, int rate, int duration) override {
    return Record("startRecordIntro", path, rate, duration);
  }
  int stopRecordIntro() override { return Record("stopRecordIntro"); }
  int startDecodeRecording(const char* path, int rate) override {
    return Record("startDecodeRecording", path, rate);
  }
  int stopDecodeRecording() override { return Record("stopDecodeRecording"); }
  // The path "a.wav", one repeat, true and false give startPlayoutFarendAudioFile("a.wav", 1,
  // true, false).
  int startPlayoutFarendAudioFile(const char* path, int repeatCount, bool publish,
                                  bool replace) override {
    return Record("startPlayoutFarendAudioFile", path, repeatCount, publish, replace);
  }
  int stopRenderFarendAudioFile() override { return Record("stopRenderFarendAudioFile"); }
  int pauseRenderFarendAudioFile(bool pause) override {
    return Record("pauseRenderFarendAudioFile", pause);
  }
  int setRenderFarendAudioFileMode(bool replace) override {
    return Record("setRenderFarendAudioFileMode", replace);
  }
  int setRenderFarendAudioFileVolume(int percent) override {
    return Record("setRenderFarendAudioFileVolume", percent);
  }
  // Volume, length and played time share the one result field, so a test that needs different
  // numbers changes result between the calls.
  int getRenderFarendAudioFileVolume() override { return Record("getRenderFarendAudioFileVolume"); }
  int getRenderFarendAudioFileLengthMs() override {
    return Record("getRenderFarendAudioFileLengthMs");
  }
  int getRenderFarendAudioFilePlayedMs() override {
    return Record("getRenderFarendAudioFilePlayedMs");
  }
  int startPlayoutNearendAudioFile(const char* path, int loopCount) override {
    return Record("startPlayoutNearendAudioFile", path, loopCount);
  }
  int queryUrlFileSampleRate(const char* path) override {
    return Record("queryUrlFileSampleRate", path);
  }
  int setCaptureRawDataFormat(int sampleRate, int channels, int mode) override {
    return Record("setCaptureRawDataFormat", sampleRate, channels, mode);
  }
  int setCaptureRawDataInterval(int samples) override {
    return Record("setCaptureRawDataInterval", samples);
  }
  int setRenderRawDataFormat(int sampleRate, int channels, int mode) override {
    return Record("setRenderRawDataFormat", sampleRate, channels, mode);
  }
  int setRenderRawDataInterval(int samples) override {
    return Record("setRenderRawDataInterval", samples);
  }
  int startMicrophoneTest(int interval) override { return Record("startMicrophoneTest", interval); }
  int stopMicrophoneTest() override { return Record("stopMicrophoneTest"); }
  int startSpeakerTest(const char* path) override { return Record("startSpeakerTest", path); }
  int stopSpeakerTest() override { return Record("stopSpeakerTest"); }
  // Takes the id as text; whether playout contains it is not checked.
  int setPlayoutDevice(const char* id) override { return Record("setPlayoutDevice", id); }
  int setRecordingDevice(const char* id) override { return Record("setRecordingDevice", id); }
  int backupAudioSessionCategory(const char* category) override {
    return Record("backupAudioSessionCategory", category);
  }
  int backupAudioSessionMode(const char* mode) override {
    return Record("backupAudioSessionMode", mode);
  }

 private:
  // Shared lookup for both device directions. An index outside the list, or an entry with named
  // set to false, returns -1 before either buffer is written. On success both buffers need room
  // for 128 bytes, and longer texts are cut to 127 characters.
  static int Name(const std::vector<FakeDevice>& list, int index, char* name, char* id) {
    if (index < 0 || index >= static_cast<int>(list.size()) || !list[index].named) return -1;
    std::snprintf(name, 128, "%s", list[index].name.c_str());
    std::snprintf(id, 128, "%s", list[index].id.c_str());
    return 0;
  }
};

// Serves cameras by index and the string queries from text_; the plain operations return result,
// as in the audio fake.
class RecordingChatVideoEngine : public media::ChatVideoEngine, public CallRecorder {
 public:
  std::vector<FakeDevice> cameras;
  // One text for two queries: getCaptureDeviceId and getUserParams both return it, so calls tells
  // which was asked.
  std::string text_ = "params";
  // The answer of getCameraParameter, independent of the value it writes.
  bool flag_ = true;
  std::string cameraValue = "on";

  media::IVideoEngine* videoEngine() override { return nullptr; }
  // The index is unsigned, so the upper bound is the one check needed. Unlike the audio lookups,
  // each text is cut to the length the caller passes in. The return value is 0 or -1, not result.
  int getCaptureDevice(unsigned int index, char* name, unsigned int nameLength, char* id,
                       unsigned int idLength) override {
    Record("getCaptureDevice", index);
    if (index >= cameras.size()) return -1;
    std::snprintf(name, nameLength, "%s", cameras[index].name.c_str());
    std::snprintf(id, idLength, "%s", cameras[index].id.c_str());
    return 0;
  }
  // Writes cameraValue even when flag_ is false, so a caller that ignores the return value still
  // sees the text. The value pointer must not be null.
  bool getCameraParameter(const char* name, std::string* value) override {
    Record("getCameraParameter", name);
    *value = cameraValue;
    return flag_;
  }

  int init() override { return Record("init"); }
  int terminate() override { return Record("terminate"); }
  int EnableLocalVideoCapture(bool on) override { return Record("EnableLocalVideoCapture", on); }
  int stopDesktopCapture() override { return Record("stopDesktopCapture"); }
  int enableLocalVideoRender(bool on) override { return Record("enableLocalVideoRender", on); }
  int stopRemoteRender() override { return Record("stopRemoteRender"); }
  int enableLocalVideoSend(bool on) override { return Record("enableLocalVideoSend", on); }
  int StopVideoFile() override { return Record("StopVideoFile"); }
  int EnableLocalViewMirror(bool on) override { return Record("EnableLocalViewMirror", on); }
  int EnableLowBitRateStream(bool on) override { return Record("EnableLowBitRateStream", on); }
  int EnableAutoVideoResize(bool on) override { return Record("EnableAutoVideoResize", on); }
  int SwitchServerMode(bool mosaic) override { return Record("SwitchServerMode", mosaic); }
  int h264WebInteropEnable(bool on) override { return Record("h264WebInteropEnable", on); }
  // The overload that takes an id records the same name. The quotes tell them apart: index 1 gives
  // setCaptureDevice(1), id "1" gives setCaptureDevice("1").
  int setCaptureDevice(int index) override { return Record("setCaptureDevice", index); }
  int setWindowSharingID(int id) override { return Record("setWindowSharingID", id); }
  int startDesktopCapture(bool window) override { return Record("startDesktopCapture", window); }
  int setScreenCaptureWindow(int id) override { return Record("setScreenCaptureWindow", id); }
  int setMaxVideoBitrate(unsigned int bitrate) override {
    return Record("setMaxVideoBitrate", bitrate);
  }
  int setMaxVideoBitrateLow(int bitrate) override {
    return Record("setMaxVideoBitrateLow", bitrate);
  }
  int setCodecFramerateLow(int frameRate) override {
    return Record("setCodecFramerateLow", frameRate);
  }
  int adjustCodecFrameRates(int frameRate) override {
    return Record("adjustCodecFrameRates", frameRate);
  }
  int setCaptureRotation(int rotation) override { return Record("setCaptureRotation", rotation); }
  int setRenderRotation(int rotation) override { return Record("setRenderRotation", rotation); }
  int stopRemoteVideo(unsigned int uid) override { return Record("stopRemoteVideo", uid); }
  int SetVideoQosInterval(int interval) override { return Record("SetVideoQosInterval", interval); }
  int setSendFecLevel(unsigned int level) override { return Record("setSendFecLevel", level); }
  int setFecMode(int mode, int interval) override { return Record("setFecMode", mode, interval); }
  int setViewLayoutType(int type) override { return Record("setViewLayoutType", type); }
  int setDefaultLiveVideoDelay(int delayMs) override {
    return Record("setDefaultLiveVideoDelay", delayMs);
  }
  int StartVideoFile(const char* path) override { return Record("StartVideoFile", path); }
  int setCaptureDevice(const char* id) override { return Record("setCaptureDevice", id); }
  int SwitchViewByUid(unsigned int uid1, unsigned int uid2) override {
    return Record("SwitchViewByUid", uid1, uid2);
  }
  int setCodecResolution(uint16_t width, uint16_t height) override {
    return Record("setCodecResolution", width, height);
  }
  int setCodecResolutionLow(int width, int height) override {
    return Record("setCodecResolutionLow", width, height);
  }
  int setCodecRates(unsigned int bitrate, unsigned int frameRate) override {
    return Record("setCodecRates", bitrate, frameRate);
  }
  int EnableRemoteVideo(unsigned int uid, bool on) override {
    return Record("EnableRemoteVideo", uid, on);
  }
  int setRenderMode(unsigned int uid, int mode) override {
    return Record("setRenderMode", uid, mode);
  }
  int setViewOrientation(unsigned int uid, int orientation) override {
    return Record("setViewOrientation", uid, orientation);
  }
  int enableAvSync(bool on) override { return Record("enableAvSync", on); }
  int SetUserStream(unsigned int uid, int stream) override {
    return Record("SetUserStream", uid, stream);
  }
  // The data is written as a C string up to its first zero byte, and so must be terminated. The
  // length is a separate argument and does not limit what is read.
  int setCodecSEI(const char* data, unsigned int length) override {
    return Record("setCodecSEI", data, length);
  }
  // Takes two arguments where the audio fake takes one, so the same role change reads
  // setClientRole(1, true) here and setClientRole(1) there.
  int setClientRole(int role, bool videoEnabled) override {
    return Record("setClientRole", role, videoEnabled);
  }
  // Answers result, not the size of cameras. With the defaults a caller is told 5 and every
  // getCaptureDevice lookup fails, so a test that lists cameras sets both.
  int numberOfCaptureDevices() override { return Record("numberOfCaptureDevices"); }
  std::string getCaptureDeviceId() override {
    Record("getCaptureDeviceId");
    return text_;
  }
  // The uid is recorded but does not select the text.
  std::string getUserParams(unsigned int uid) override {
    Record("getUserParams", uid);
    return text_;
  }
};

// Keeps every merged and replacing text; reads answer from the fields.
class RecordingChatEngineProfile : public media::ChatEngineProfile {
 public:
  // A null text is stored as the word null without a mark, so it looks the same as a text that
  // reads null.
  std::vector<std::string> merges;
  std::vector<std::string> replacements;
  int magicId = 0;
  bool hardwareEncoder = false;
  bool hardwareDecoder = true;

  void merge(const char* text) override { merges.push_back(text != nullptr ? text : "null"); }
  void replace(const char* text) override {
    replacements.push_back(text != nullptr ? text : "null");
  }
  // Only the name "magicId" is answered from a field, also when that field is 0; other names get
  // the caller's default back. The name must not be null, as strcmp reads it.
  int getAudioEngineInt(const char* name, int def) override {
    return std::strcmp(name, "magicId") == 0 ? magicId : def;
  }
  // Returns the caller's default for any name, so code under test runs with its own built-in
  // settings.
  bool getAudioEngineBool(const char* /*name*/, bool def) override { return def; }
  bool canUseHardwareEncoder() override { return hardwareEncoder; }
  bool canUseHardwareDecoder() override { return hardwareDecoder; }
};

}  // namespace testing
}  // namespace kovra
