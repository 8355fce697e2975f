// Recording stand-ins for the voice engine's seven views and a voice engine
// source that hands them to the audio engine wrapper. Every call is written
// to one shared log as "Name(arg, ...)" in call order; results come from a
// table by name (0 when not set). Lets a test see exactly which voice
// engine operations the wrapper makes and in which order.
#pragma once

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/audio_common/audio_coding_types.h"
#include "media/audio_engine/audio_engine_wrapper.h"
#include "media/audio_engine/voice_engine/api/ch_e_audio_processing.h"
#include "media/audio_engine/voice_engine/api/ch_e_base.h"
#include "media/audio_engine/voice_engine/api/ch_e_codec.h"
#include "media/audio_engine/voice_engine/api/ch_e_hardware.h"
#include "media/audio_engine/voice_engine/api/ch_e_network.h"
#include "media/audio_engine/voice_engine/api/ch_e_volume_control.h"
#include "media/audio_engine/voice_engine/che_neteq.h"
#include "media/audio_engine/voice_engine/api/voe_video_sync.h"

namespace KovraRTC {

// Writes calls made on the voice engine views into one log as text and answers them from a table
// keyed by bare name. RecordingVoiceEngineSource owns the log and the views, and each view holds a
// pointer to that log, so operations on different views stay in one sequence. Most view methods
// just pass their inputs to Rec and return its result; a few also keep an argument or fill an
// output for the test. Nothing here locks, so calls and log reads must not overlap.
class CallLog {
 public:
  // Marks text that is already formatted, so Put writes it unchanged. A plain std::string argument
  // would not compile, because the general Put applies unary plus to its value.
  struct Quoted {
    std::string text;
  };

  // Builds the line, stores it, then looks up the answer. Rec("SetDtxMode", 1) stores
  // SetDtxMode(1) and returns results["SetDtxMode"], or 0 when there is no such entry. The
  // arguments play no part in the lookup, so one entry answers every call of that name.
  template <typename... Args>
  int Rec(const char* name, const Args&... args) {
    std::ostringstream line;
    line << name << "(";
    bool first = true;
    // A braced list is evaluated left to right, which keeps the arguments in order. The leading 0
    // gives the array an element when there are no arguments.
    int expand[] = {0, (Append(line, args, first), 0)...};
    (void)expand;
    (void)first;
    line << ")";
    calls.push_back(line.str());
    // Uses find because operator[] would add an entry for each name asked about. The line is
    // already stored, so a call set up to fail is in the log as well.
    auto it = results.find(name);
    return it != results.end() ? it->second : 0;
  }

  // Whether the call was made (exact text).
  bool Has(const std::string& call) const { return IndexOf(call) >= 0; }
  // Compares whole lines, arguments included: Count("Init(true)") does not count Init(false). Use
  // Named to gather calls whatever their arguments were.
  int Count(const std::string& call) const {
    int n = 0;
    for (const std::string& c : calls) n += c == call ? 1 : 0;
    return n;
  }
  // Position of the first such call; -1 when none.
  int IndexOf(const std::string& call, int from = 0) const {
    // To find a later repeat, pass the previous index plus one as from. A from at or past the end
    // skips the loop and gives -1, and so does a negative one, which becomes a very large size_t.
    for (size_t i = static_cast<size_t>(from); i < calls.size(); ++i) {
      if (calls[i] == call) return static_cast<int>(i);
    }
    return -1;
  }
  // Calls whose name (text before "(") is name, in order.
  std::vector<std::string> Named(const std::string& name) const {
    std::vector<std::string> found;
    for (const std::string& c : calls) {
      // The bracket is part of the comparison, so that a name does not match longer names
      // beginning with it: "Init" finds Init(true) but not InitHWTest(true).
      if (c.compare(0, name.size() + 1, name + "(") == 0) found.push_back(c);
    }
    return found;
  }
  // Forgets the calls but keeps the results table, so configured answers still apply afterwards.
  void Clear() { calls.clear(); }

  std::vector<std::string> calls;
  // Keys are names without brackets, such as "Init", or "Base.Release" for the prefixed ones.
  // Methods that return a fixed value or a bool do not take their answer from here.
  std::map<std::string, int> results;

 private:
  // The separator goes before each argument except the first, so a single argument has no comma
  // and two arguments read as (1, 2). The first flag belongs to Rec and is shared by all the
  // Append calls of one line.
  template <typename T>
  static void Append(std::ostringstream& line, const T& value, bool& first) {
    if (!first) line << ", ";
    first = false;
    Put(line, value);
  }
  // Overload resolution prefers this to the template for a bool; the template's unary plus would
  // print true as 1.
  static void Put(std::ostringstream& line, bool value) { line << (value ? "true" : "false"); }
  static void Put(std::ostringstream& line, const Quoted& value) { line << value.text; }
  template <typename T>
  static void Put(std::ostringstream& line, const T& value) {
    // Unary plus promotes small integers to int, so an 8-bit value prints as a number and not as a
    // character. Scoped enums have no unary plus, so cast an enum to int before passing it to Rec.
    line << +value;
  }
};

// Expected lines must contain the quotes for string arguments, as in StartFileAsInput("a.wav"). A
// null pointer is written as null without quotes, and is never handed to std::string, where it
// would be undefined behaviour.
inline CallLog::Quoted Text(const char* text) {
  return CallLog::Quoted{text != nullptr ? "\"" + std::string(text) + "\"" : std::string("null")};
}

// Base view that, besides logging, keeps the observer and statistics objects registered with it,
// so a test can call them as the engine would. Both are borrowed pointers: the registered objects
// must live for as long as the test uses them.
class RecordingChEBase : public KovraRTC::ChEBase {
 public:
  explicit RecordingChEBase(CallLog* log) : log_(log) {}
  // Each view's Release carries the view's name, because they all write to the same log and would
  // otherwise share one line and one result. The view itself is not destroyed; it belongs to the
  // source.
  int Release() override { return log_->Rec("Base.Release"); }
  int RegisterAudioEngineObserver(AudioEngineObserver& observer) override {
    // Stored before the result is looked up, so observer_ is set even when the table makes the
    // registration answer with an error. Deregistering is only logged and does not reset the
    // pointer.
    observer_ = &observer;
    return log_->Rec("RegisterAudioEngineObserver");
  }
  int registerJitterStatisticsCallBack(ChENetEQ& statistics) override {
    statistics_ = &statistics;
    return log_->Rec("registerJitterStatisticsCallBack");
  }
  // The route reported to the wrapper; -1: the query fails.
  int loudspeaker_route = -1;
  // With loudspeaker_route at 3 this writes 3 to route and returns the table's result, 0 by
  // default. With a negative value it returns -1 and leaves route untouched, and a table entry has
  // no effect. The call is logged in both cases.
  int QueryLoudspeakerStatus(int* route) override {
    const int result = log_->Rec("QueryLoudspeakerStatus");
    if (loudspeaker_route < 0) return -1;
    *route = loudspeaker_route;
    return result;
  }
  // Handed out as the sample rate for any path. The output is written even if the table gives the
  // call an error result, so rate and return value can be set independently.
  int url_file_rate = 0;
  int QueryUrlFileSampleRate(const char* path, int& rate) override {
    rate = url_file_rate;
    return log_->Rec("QueryUrlFileSampleRate", Text(path));
  }
  AudioEngineObserver* observer_ = nullptr;
  ChENetEQ* statistics_ = nullptr;
  int DeRegisterAudioEngineObserver() override { return log_->Rec("DeRegisterAudioEngineObserver"); }
  int Init(bool flag) override { return log_->Rec("Init", flag); }
  int Terminate() override { return log_->Rec("Terminate"); }
  int StartReceive() override { return log_->Rec("StartReceive"); }
  int StopReceive() override { return log_->Rec("StopReceive"); }
  int StartPlayout() override { return log_->Rec("StartPlayout"); }
  int StopPlayout() override { return log_->Rec("StopPlayout"); }
  int StartSend() override { return log_->Rec("StartSend"); }
  int StopSend() override { return log_->Rec("StopSend"); }
  int SetDualChannelProcessing(bool enable) override { return log_->Rec("SetDualChannelProcessing", enable); }
  int InitHWTest(bool enable) override { return log_->Rec("InitHWTest", enable); }
  int TerminateTest() override { return log_->Rec("TerminateTest"); }
  int StartTestSend(int mode) override { return log_->Rec("StartTestSend", mode); }
  int StopTestSend() override { return log_->Rec("StopTestSend"); }
  int StartTestPlayout(const char* path, int mode) override { return log_->Rec("StartTestPlayout", Text(path), mode); }
  int StopTestPlayout(bool flag) override { return log_->Rec("StopTestPlayout", flag); }
  // Writes nothing to the buffer and logs only its capacity. The same holds for the other getters
  // whose output parameter is unnamed: the caller's variable keeps the value it had, and a test
  // controls the return value alone.
  int GetVersion(char* /*buffer*/, size_t capacity) override { return log_->Rec("GetVersion", capacity); }
  int LastError() override { return log_->Rec("LastError"); }
  // The mode appears as its number, so an expected line needs the enum's integer value and not its
  // name.
  int SetOnHoldStatus(bool enable, OnHoldModes mode) override { return log_->Rec("SetOnHoldStatus", enable, static_cast<int>(mode)); }
  int GetOnHoldStatus(bool& /*enabled*/, OnHoldModes& /*mode*/) override { return log_->Rec("GetOnHoldStatus"); }
  int StartRecapPlaying() override { return log_->Rec("StartRecapPlaying"); }
  int StopRecapPlaying() override { return log_->Rec("StopRecapPlaying"); }
  int ClearCodecInternalBuffer() override { return log_->Rec("ClearCodecInternalBuffer"); }
  int SetBweEnable(bool enable) override { return log_->Rec("SetBweEnable", enable); }
  int SetRecapFunctionEnable(int value) override { return log_->Rec("SetRecapFunctionEnable", value); }
  int SetVolumeReportEnable(int interval_ms, int smoothing) override { return log_->Rec("SetVolumeReportEnable", interval_ms, smoothing); }
  int StartFileAsInput(const char* path) override { return log_->Rec("StartFileAsInput", Text(path)); }
  int ReStartFileAsInput() override { return log_->Rec("ReStartFileAsInput"); }
  int StartRecordIntro(const char* path, int a, int b) override { return log_->Rec("StartRecordIntro", Text(path), a, b); }
  int StopRecordIntro() override { return log_->Rec("StopRecordIntro"); }
  // The path is quoted and the flags are words: "a.mp3" played 2 times with publish on and replace
  // off reads StartRenderFarendAudioFile("a.mp3", 2, true, false).
  int StartRenderFarendAudioFile(const char* path, int repeat_count, bool publish, bool replace) override { return log_->Rec("StartRenderFarendAudioFile", Text(path), repeat_count, publish, replace); }
  int StopRenderFarendAudioFile() override { return log_->Rec("StopRenderFarendAudioFile"); }
  int PauseRenderFarendAudioFile(bool pause) override { return log_->Rec("PauseRenderFarendAudioFile", pause); }
  int SetRenderFarendAudioFileMode(bool replace) override { return log_->Rec("SetRenderFarendAudioFileMode", replace); }
  int SetRenderFarendAudioFileVolume(int percent) override { return log_->Rec("SetRenderFarendAudioFileVolume", percent); }
  // The volume is the return value itself, so a results entry under this name sets what the caller
  // reads. Setting a volume does not change it: after SetRenderFarendAudioFileVolume(50) this
  // still returns 0 unless the table says otherwise.
  int GetRenderFarendAudioFileVolume() override { return log_->Rec("GetRenderFarendAudioFileVolume"); }
  int GetRenderFarendAudioFileLengthMs() override { return log_->Rec("GetRenderFarendAudioFileLengthMs"); }
  int GetRenderFarendAudioFilePlayedMs() override { return log_->Rec("GetRenderFarendAudioFilePlayedMs"); }
  int StoreFarendAudioFileState() override { return log_->Rec("StoreFarendAudioFileState"); }
  int RestoreFarendAudioFileState() override { return log_->Rec("RestoreFarendAudioFileState"); }
  int StartCallRecording(const char* path) override { return log_->Rec("StartCallRecording", Text(path)); }
  int StopCallRecording() override { return log_->Rec("StopCallRecording"); }
  int StartNearEndRecording(const char* path) override { return log_->Rec("StartNearEndRecording", Text(path)); }
  int StopNearEndRecording() override { return log_->Rec("StopNearEndRecording"); }
  int StartFarEndRecording(const char* path) override { return log_->Rec("StartFarEndRecording", Text(path)); }
  int StopFarEndRecording() override { return log_->Rec("StopFarEndRecording"); }
  int SetPlayoutSignalMultiplier(int percent) override { return log_->Rec("SetPlayoutSignalMultiplier", percent); }
  int SetCaptureRawDataFormat(int sample_rate, int channels, int mode) override { return log_->Rec("SetCaptureRawDataFormat", sample_rate, channels, mode); }
  int SetCaptureRawDataInterval(int samples_per_call) override { return log_->Rec("SetCaptureRawDataInterval", samples_per_call); }
  int SetRenderRawDataFormat(int sample_rate, int channels, int mode) override { return log_->Rec("SetRenderRawDataFormat", sample_rate, channels, mode); }
  int SetRenderRawDataInterval(int samples_per_call) override { return log_->Rec("SetRenderRawDataInterval", samples_per_call); }
  int EnableStereoPlayout(bool enable) override { return log_->Rec("EnableStereoPlayout", enable); }
  int SetMultiFrameInterleave(int frames, int overlap) override { return log_->Rec("SetMultiFrameInterleave", frames, overlap); }
  int SetNetEQPlayoutMode(NetEqModes mode) override { return log_->Rec("SetNetEQPlayoutMode", static_cast<int>(mode)); }
  int GetNetEQPlayoutMode(NetEqModes& /*mode*/) override { return log_->Rec("GetNetEQPlayoutMode"); }
  int SetNetEQMaximumPlayoutDelay(unsigned int uid, int delay_ms) override { return log_->Rec("SetNetEQMaximumPlayoutDelay", uid, delay_ms); }
  int SetNetEQMinimumPlayoutDelay(unsigned int uid, int delay_ms) override { return log_->Rec("SetNetEQMinimumPlayoutDelay", uid, delay_ms); }
  int SetAudioRouting(int routing) override { return log_->Rec("SetAudioRouting", routing); }
  int SetExternalJitterInfo(unsigned int uid, int delay_ms, bool flag) override { return log_->Rec("SetExternalJitterInfo", uid, delay_ms, flag); }
  int setMuteStatus(bool mute) override { return log_->Rec("setMuteStatus", mute); }
  // The codec view logs its own SetDtxMode under the same name, so the two cannot be told apart in
  // the log and share one results entry.
  int SetDtxMode(int mode) override { return log_->Rec("SetDtxMode", mode); }
  int SetMuteOutput(bool mute) override { return log_->Rec("SetMuteOutput", mute); }
  int NotifyPlayoutDevice(const char* name) override { return log_->Rec("NotifyPlayoutDevice", Text(name)); }
  int NotifyRecordingDevice(const char* name) override { return log_->Rec("NotifyRecordingDevice", Text(name)); }
  int GetPlayoutTimestampNir(unsigned int uid, unsigned int* /*timestamp*/) override { return log_->Rec("GetPlayoutTimestampNir", uid); }
  int deRegisterJitterStatisticsCallBack() override { return log_->Rec("deRegisterJitterStatisticsCallBack"); }

 private:
  // Borrowed, not owned: the log must outlive the view.
  CallLog* log_;
};

// Codec view that serves a list filled by the test and remembers the name of the codec chosen for
// sending. Its owner adds rows through AddCodec before the wrapper looks through the list.
class RecordingChECodec : public KovraRTC::ChECodec {
 public:
  explicit RecordingChECodec(CallLog* log) : log_(log) {}
  int Release() override { return log_->Rec("Codec.Release"); }
  // The codec list the engine offers, in order.
  std::vector<CodecInst> codecs;
  // Returns the real list size and ignores the result of Rec, so a table entry for this name has
  // no effect. The count therefore always agrees with the indexes GetCodec accepts.
  int NumOfCodecs() override {
    log_->Rec("NumOfCodecs");
    return static_cast<int>(codecs.size());
  }
  // Leaves no line in the log, unlike NumOfCodecs. With two codecs, indexes 0 and 1 are answered;
  // -1 and 2 return -1 and leave codec unchanged.
  int GetCodec(int index, CodecInst& codec) override {
    if (index < 0 || index >= static_cast<int>(codecs.size())) return -1;
    codec = codecs[static_cast<size_t>(index)];
    return 0;
  }
  // Logs and keeps the name alone, so a change of rate or packet size cannot be seen in the log.
  // send_codec takes the new name even when the table makes the call return an error.
  int SetSendCodec(const CodecInst& codec) override {
    send_codec = codec.plname;
    return log_->Rec("SetSendCodec", Text(codec.plname));
  }
  int GetSendCodec(CodecInst& /*codec*/) override { return log_->Rec("GetSendCodec"); }
  int GetRecCodec(CodecInst& /*codec*/) override { return log_->Rec("GetRecCodec"); }
  std::string send_codec;
  int SetVADStatus(bool enable, int mode, bool disable_dtx) override { return log_->Rec("SetVADStatus", enable, mode, disable_dtx); }
  int GetVADStatus(bool& /*enabled*/, int& /*mode*/, bool& /*dtx_disabled*/) override { return log_->Rec("GetVADStatus"); }
  int SetDtxMode(int mode) override { return log_->Rec("SetDtxMode", mode); }
  int SetREDStatus(bool enable) override { return log_->Rec("SetREDStatus", enable); }
  int GetREDStatus(bool& /*enabled*/) override { return log_->Rec("GetREDStatus"); }
  int StartAudioFileRecord(const char* path) override { return log_->Rec("StartAudioFileRecord", Text(path)); }
  int StopAudioFileRecord() override { return log_->Rec("StopAudioFileRecord"); }

 private:
  CallLog* log_;
};

// Audio processing view that logs its calls and holds one piece of state, the near-end gain
// control configuration. The remaining settings are not remembered, so a getter does not reflect
// an earlier setter.
class RecordingChEAudioProcessing : public KovraRTC::ChEAudioProcessing {
 public:
  explicit RecordingChEAudioProcessing(CallLog* log) : log_(log) {}
  int Release() override { return log_->Rec("AudioProcessing.Release"); }
  // Starts as zeros with the limiter off. A test may fill it beforehand to decide what the wrapper
  // reads, or check it afterwards for what was last set.
  AgcConfig agc_config{0, 0, false};
  // Stores the whole configuration and logs its three fields in the order target level,
  // compression gain, limiter. A configuration of 3, 9 and true reads SetNearendAgcConfig(3, 9,
  // true), and GetNearendAgcConfig then returns those values.
  int SetNearendAgcConfig(AgcConfig config) override {
    agc_config = config;
    return log_->Rec("SetNearendAgcConfig", config.targetLeveldBOv, config.digitalCompressionGaindB,
                     config.limiterEnable);
  }
  int GetNearendAgcConfig(AgcConfig& config) override {
    config = agc_config;
    return log_->Rec("GetNearendAgcConfig");
  }
  // The far-end configuration is neither logged nor stored, so the log shows only that the call
  // was made.
  int SetFarendAgcConfig(AgcConfig /*config*/) override { return log_->Rec("SetFarendAgcConfig"); }
  int GetFarendAgcConfig(AgcConfig& /*config*/) override { return log_->Rec("GetFarendAgcConfig"); }
  // The observer is not kept, unlike the one given to the base view, so a test has no pointer here
  // through which to call it.
  int RegisterFarendVadObserver(ChEFarendVadCallback& /*observer*/) override {
    return log_->Rec("RegisterFarendVadObserver");
  }
  int SetNearendNsStatus(bool enable, NsModes mode, int unused) override { return log_->Rec("SetNearendNsStatus", enable, static_cast<int>(mode), unused); }
  int GetNearendNsStatus(bool& /*enabled*/, NsModes& /*mode*/) override { return log_->Rec("GetNearendNsStatus"); }
  // A float is written in the stream's default format, without trailing zeros: 30.0f reads 30 and
  // 12.5f reads 12.5. Expected lines must use that form.
  int SetBssTargetAngle(float degrees) override { return log_->Rec("SetBssTargetAngle", degrees); }
  int SetBssMicrophoneSpacing(float centimetres) override { return log_->Rec("SetBssMicrophoneSpacing", centimetres); }
  int SetBssDoaTrackingStatus(bool enable) override { return log_->Rec("SetBssDoaTrackingStatus", enable); }
  int SetNearendBssStatus(bool enable) override { return log_->Rec("SetNearendBssStatus", enable); }
  int GetNearendBssStatus(bool& /*enabled*/) override { return log_->Rec("GetNearendBssStatus"); }
  int SetDownlinkCompressionStatus(bool enable) override { return log_->Rec("SetDownlinkCompressionStatus", enable); }
  int SetNearendTransSuppStatus(bool enable) override { return log_->Rec("SetNearendTransSuppStatus", enable); }
  int GetNearendTransSuppStatus(bool& /*enabled*/) override { return log_->Rec("GetNearendTransSuppStatus"); }
  int SetNearendIntelligibilityStatus(bool enable) override { return log_->Rec("SetNearendIntelligibilityStatus", enable); }
  int SetNearendAgcStatus(bool enable, AgcModes mode) override { return log_->Rec("SetNearendAgcStatus", enable, static_cast<int>(mode)); }
  int GetNearendAgcStatus(bool& /*enabled*/, AgcModes& /*mode*/) override { return log_->Rec("GetNearendAgcStatus"); }
  int SetRecordSignalMultiplier(int percent) override { return log_->Rec("SetRecordSignalMultiplier", percent); }
  int GetRecordSignalMultiplier() override { return log_->Rec("GetRecordSignalMultiplier"); }
  int SetAPMMagicIDRouting(int magic_id, int routing) override { return log_->Rec("SetAPMMagicIDRouting", magic_id, routing); }
  int SetEcStatus(bool enable, EcModes mode) override { return log_->Rec("SetEcStatus", enable, static_cast<int>(mode)); }
  int GetEcStatus(bool& /*enabled*/, EcModes& /*mode*/) override { return log_->Rec("GetEcStatus"); }
  int EnableDriftCompensation(bool enable) override { return log_->Rec("EnableDriftCompensation", enable); }
  // The bool queries of this view log the call and answer false. They do not consult the table, so
  // switching a feature on through its setter or adding a results entry does not change the
  // answer.
  bool DriftCompensationEnabled() override { log_->Rec("DriftCompensationEnabled"); return false; }
  int SetDelayOffsetMs(int offset) override { return log_->Rec("SetDelayOffsetMs", offset); }
  int DelayOffsetMs() override { return log_->Rec("DelayOffsetMs"); }
  int SetAECSpecialConfig(int magic_id, int hardware_flag, int delay_offset) override { return log_->Rec("SetAECSpecialConfig", magic_id, hardware_flag, delay_offset); }
  int SetEDSpecialConfig(int magic_id, int routing_mode) override { return log_->Rec("SetEDSpecialConfig", magic_id, routing_mode); }
  int EnableAECNLP(bool enable) override { return log_->Rec("EnableAECNLP", enable); }
  int EnableAutoDelayOffset(bool enable) override { return log_->Rec("EnableAutoDelayOffset", enable); }
  bool AutoDelayOffsetEnabled() override { log_->Rec("AutoDelayOffsetEnabled"); return false; }
  int SetAecmMode(int routing, bool comfort_noise, int magic_id) override { return log_->Rec("SetAecmMode", routing, comfort_noise, magic_id); }
  int EnableHighPassFilter(bool enable) override { return log_->Rec("EnableHighPassFilter", enable); }
  bool IsHighPassFilterEnabled() override { log_->Rec("IsHighPassFilterEnabled"); return false; }
  int SetFarendNsStatus(bool enable, NsModes mode) override { return log_->Rec("SetFarendNsStatus", enable, static_cast<int>(mode)); }
  int GetFarendNsStatus(bool& /*enabled*/, NsModes& /*mode*/) override { return log_->Rec("GetFarendNsStatus"); }
  int SetFarendAgcStatus(bool enable, AgcModes mode) override { return log_->Rec("SetFarendAgcStatus", enable, static_cast<int>(mode)); }
  int GetFarendAgcStatus(bool& /*enabled*/, AgcModes& /*mode*/) override { return log_->Rec("GetFarendAgcStatus"); }
  int DeRegisterFarendVadObserver() override { return log_->Rec("DeRegisterFarendVadObserver"); }
  int EnableVoiceDetection(bool enable) override { return log_->Rec("EnableVoiceDetection", enable); }
  int SetEcMetricsStatus(bool enable) override { return log_->Rec("SetEcMetricsStatus", enable); }
  int GetEcMetricsStatus(bool& /*enabled*/) override { return log_->Rec("GetEcMetricsStatus"); }
  int GetEchoMetrics(int& /*ERL*/, int& /*ERLE*/, int& /*RERL*/, int& /*A_NLP*/) override { return log_->Rec("GetEchoMetrics"); }
  int GetEcDelayMetrics(int& /*delay_median*/, int& /*delay_std*/) override { return log_->Rec("GetEcDelayMetrics"); }
  int StartDebugRecording(const char* path) override { return log_->Rec("StartDebugRecording", Text(path)); }
  int StopDebugRecording() override { return log_->Rec("StopDebugRecording"); }
  int ClearAudioPacketQueue() override { return log_->Rec("ClearAudioPacketQueue"); }
  int EnableNearEndMusicDetection(bool enable) override { return log_->Rec("EnableNearEndMusicDetection", enable); }
  bool IsNearEndMusicDetectionEnabled() override { log_->Rec("IsNearEndMusicDetectionEnabled"); return false; }
  int EnableNearEndExceptionDetection(bool enable) override { return log_->Rec("EnableNearEndExceptionDetection", enable); }
  bool IsNearEndExceptionDetectionEnabled() override { log_->Rec("IsNearEndExceptionDetectionEnabled"); return false; }
  int SetNearEndExceptionDetectionHowlingControl(bool enable) override { return log_->Rec("SetNearEndExceptionDetectionHowlingControl", enable); }
  int SetTypingDetectionStatus(bool enable) override { return log_->Rec("SetTypingDetectionStatus", enable); }
  int GetTypingDetectionStatus(bool& /*enabled*/) override { return log_->Rec("GetTypingDetectionStatus"); }
  int TimeSinceLastTyping(int& /*seconds*/) override { return log_->Rec("TimeSinceLastTyping"); }
  // Five integers in a row are easy to mix up; the line lists them in parameter order: time
  // window, cost per typing, reporting threshold, penalty decay, event delay.
  int SetTypingDetectionParameters(int time_window, int cost_per_typing, int reporting_threshold, int penalty_decay, int type_event_delay) override { return log_->Rec("SetTypingDetectionParameters", time_window, cost_per_typing, reporting_threshold, penalty_decay, type_event_delay); }
  // Returns nothing, so a results entry for this name has no effect.
  void EnableStereoChannelSwapping(bool enable) override { log_->Rec("EnableStereoChannelSwapping", enable); }
  bool IsStereoChannelSwappingEnabled() override { log_->Rec("IsStereoChannelSwappingEnabled"); return false; }

 private:
  CallLog* log_;
};

// Volume view with no state of its own: levels and mute flags that are set are logged and not read
// back.
class RecordingChEVolumeControl : public KovraRTC::ChEVolumeControl {
 public:
  explicit RecordingChEVolumeControl(CallLog* log) : log_(log) {}
  int Release() override { return log_->Rec("VolumeControl.Release"); }
  // The hardware view logs SetSpeakerVolume and GetSpeakerVolume under the same names.
  // SetSpeakerVolume(100) in the log does not say which view was called, and a results entry
  // answers both.
  int SetSpeakerVolume(unsigned int volume) override { return log_->Rec("SetSpeakerVolume", volume); }
  int GetSpeakerVolume(unsigned int& /*volume*/) override { return log_->Rec("GetSpeakerVolume"); }
  int SetSystemOutputMute(bool enable) override { return log_->Rec("SetSystemOutputMute", enable); }
  int GetSystemOutputMute(bool& /*enabled*/) override { return log_->Rec("GetSystemOutputMute"); }
  int SetMicVolume(unsigned int volume) override { return log_->Rec("SetMicVolume", volume); }
  int GetMicVolume(unsigned int& /*volume*/) override { return log_->Rec("GetMicVolume"); }
  int SetInputMute(bool enable) override { return log_->Rec("SetInputMute", enable); }
  int GetInputMute(bool& /*enabled*/) override { return log_->Rec("GetInputMute"); }
  int SetSystemInputMute(bool enable) override { return log_->Rec("SetSystemInputMute", enable); }
  int GetSystemInputMute(bool& /*enabled*/) override { return log_->Rec("GetSystemInputMute"); }
  int GetSpeechInputLevel(unsigned int& /*level*/) override { return log_->Rec("GetSpeechInputLevel"); }
  int GetSpeechOutputLevel(unsigned int& /*level*/) override { return log_->Rec("GetSpeechOutputLevel"); }
  int GetSpeechInputLevelFullRange(unsigned int& /*level*/) override { return log_->Rec("GetSpeechInputLevelFullRange"); }
  int GetSpeechOutputLevelFullRange(unsigned int& /*level*/) override { return log_->Rec("GetSpeechOutputLevelFullRange"); }
  int SetChannelOutputVolumeScaling(float scaling) override { return log_->Rec("SetChannelOutputVolumeScaling", scaling); }
  int GetChannelOutputVolumeScaling(float& /*scaling*/) override { return log_->Rec("GetChannelOutputVolumeScaling"); }
  // Left comes before right, in default float format: half on the left and full on the right reads
  // SetOutputVolumePan(0.5, 1).
  int SetOutputVolumePan(float left, float right) override { return log_->Rec("SetOutputVolumePan", left, right); }
  int GetOutputVolumePan(float& /*left*/, float& /*right*/) override { return log_->Rec("GetOutputVolumePan"); }

 private:
  CallLog* log_;
};

// Hardware view that reports device names set by the test and logs the remaining device
// operations. Selecting a device does not alter the reported names, so a test that simulates a
// switch must change the strings itself.
class RecordingChEHardware : public KovraRTC::ChEHardware {
 public:
  explicit RecordingChEHardware(CallLog* log) : log_(log) {}
  int Release() override { return log_->Rec("Hardware.Release"); }
  std::string recording_device = "default-mic";
  std::string playout_device = "default-speaker";
  std::string playout_device_type = "Speaker";
  int GetCurrentRecordingDevice(char* device) override {
    // The caller's buffer must hold at least 128 bytes. A longer name is cut to 127 characters
    // plus the terminating zero. The name is copied whatever result the table gives, and the
    // playout getters below work the same way.
    snprintf(device, 128, "%s", recording_device.c_str());
    return log_->Rec("GetCurrentRecordingDevice");
  }
  int GetCurrentPlayoutDevice(char* device) override {
    snprintf(device, 128, "%s", playout_device.c_str());
    return log_->Rec("GetCurrentPlayoutDevice");
  }
  int GetCurrentPlayoutDeviceType(char* type) override {
    snprintf(type, 128, "%s", playout_device_type.c_str());
    return log_->Rec("GetCurrentPlayoutDeviceType");
  }
  int GetNumOfRecordingDevices(int& /*devices*/) override { return log_->Rec("GetNumOfRecordingDevices"); }
  int GetNumOfPlayoutDevices(int& /*devices*/) override { return log_->Rec("GetNumOfPlayoutDevices"); }
  // Logs the index only and fills neither name nor guid, so the caller's arrays keep their earlier
  // contents.
  int GetRecordingDeviceName(int index, char /*name*/[128], char /*guid*/[128]) override { return log_->Rec("GetRecordingDeviceName", index); }
  int GetPlayoutDeviceName(int index, char /*name*/[128], char /*guid*/[128]) override { return log_->Rec("GetPlayoutDeviceName", index); }
  int GetRecordingDeviceStatus(bool& /*is_available*/) override { return log_->Rec("GetRecordingDeviceStatus"); }
  int GetPlayoutDeviceStatus(bool& /*is_available*/) override { return log_->Rec("GetPlayoutDeviceStatus"); }
  int SetRecordingDevice(int index, StereoChannel channel, bool unused) override { return log_->Rec("SetRecordingDevice", index, static_cast<int>(channel), unused); }
  // Shares its name and its results entry with the overload taking an index. The quotes tell them
  // apart in the log: SetRecordingDevice("mic", 0, false) was chosen by id, SetRecordingDevice(2,
  // 0, false) by index.
  int SetRecordingDevice(const char* device_id, StereoChannel channel, bool unused) override { return log_->Rec("SetRecordingDevice", Text(device_id), static_cast<int>(channel), unused); }
  int SetPlayoutDevice(int index) override { return log_->Rec("SetPlayoutDevice", index); }
  int SetPlayoutDevice(const char* device_id) override { return log_->Rec("SetPlayoutDevice", Text(device_id)); }
  int GetCurrentRecordingDeviceType(char* /*type*/) override { return log_->Rec("GetCurrentRecordingDeviceType"); }
  int SetAudioDeviceLayer(AudioLayers layer) override { return log_->Rec("SetAudioDeviceLayer", static_cast<int>(layer)); }
  int GetAudioDeviceLayer(AudioLayers& /*layer*/) override { return log_->Rec("GetAudioDeviceLayer"); }
  int SetAudioDeviceVPIOState(bool enable) override { return log_->Rec("SetAudioDeviceVPIOState", enable); }
  int SetAudioEarsBack(bool enable) override { return log_->Rec("SetAudioEarsBack", enable); }
  int SetAudioExternalDevice(bool enable) override { return log_->Rec("SetAudioExternalDevice", enable); }
  int GetSpeakerVolume(uint32_t& /*volume*/) override { return log_->Rec("GetSpeakerVolume"); }
  int GetMicrophoneVolume(uint32_t& /*volume*/) override { return log_->Rec("GetMicrophoneVolume"); }
  int SetSpeakerVolume(uint32_t volume) override { return log_->Rec("SetSpeakerVolume", volume); }
  int SetMicrophoneVolume(uint32_t volume) override { return log_->Rec("SetMicrophoneVolume", volume); }
  int GetCPULoad(int& /*load_percent*/) override { return log_->Rec("GetCPULoad"); }
  int ResetAudioDevice() override { return log_->Rec("ResetAudioDevice"); }
  int AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3) override { return log_->Rec("AudioDeviceControl", par1, par2, par3); }
  int NotifyLoudspeakerStatus(bool enable) override { return log_->Rec("NotifyLoudspeakerStatus", enable); }
  int SetLoudspeakerStatus(bool enable) override { return log_->Rec("SetLoudspeakerStatus", enable); }
  int BackupAudioSessionCategory(const char* category) override { return log_->Rec("BackupAudioSessionCategory", Text(category)); }
  int BackupAudioSessionMode(const char* mode) override { return log_->Rec("BackupAudioSessionMode", Text(mode)); }
  int GetLoudspeakerStatus(bool& /*enabled*/) override { return log_->Rec("GetLoudspeakerStatus"); }
  int SetRecordingSampleRate(unsigned int samples_per_sec) override { return log_->Rec("SetRecordingSampleRate", samples_per_sec); }
  // A const method can still log, because log_ is a pointer to a non-const CallLog and only the
  // pointer itself is const here.
  int RecordingSampleRate(unsigned int* /*samples_per_sec*/) const override { return log_->Rec("RecordingSampleRate"); }
  int SetPlayoutSampleRate(unsigned int samples_per_sec) override { return log_->Rec("SetPlayoutSampleRate", samples_per_sec); }
  int PlayoutSampleRate(unsigned int* /*samples_per_sec*/) const override { return log_->Rec("PlayoutSampleRate"); }
  // Fixed to false, as is BuiltInAECIsEnabled, so the wrapper sees a device without built-in echo
  // cancellation even after EnableBuiltInAEC(true).
  bool BuiltInAECIsAvailable() const override { log_->Rec("BuiltInAECIsAvailable"); return false; }
  int EnableBuiltInAEC(bool enable) override { return log_->Rec("EnableBuiltInAEC", enable); }
  bool BuiltInAECIsEnabled() const override { log_->Rec("BuiltInAECIsEnabled"); return false; }
  int SetAudioMode(int mode) override { return log_->Rec("SetAudioMode", mode); }
  int GetAudioMode() override { return log_->Rec("GetAudioMode"); }

 private:
  CallLog* log_;
};

// Network view that keeps the ChETransport registered with it, so a test can hand packets to the
// wrapper's transport as the engine would, and logs incoming packets by their sizes and header
// values.
class RecordingChENetwork : public KovraRTC::ChENetwork {
 public:
  explicit RecordingChENetwork(CallLog* log) : log_(log) {}
  int Release() override { return log_->Rec("Network.Release"); }
  // Only the call is logged; this transport is not stored, so transport_ is set by
  // RegisterChETransport alone.
  int RegisterExternalTransport(voe::Transport& /*transport*/) override {
    return log_->Rec("RegisterExternalTransport");
  }
  int RegisterChETransport(ChETransport& transport) override {
    transport_ = &transport;
    return log_->Rec("RegisterChETransport");
  }
  // Null until a transport is registered, and not reset by DeRegisterChETransport. The transport
  // is borrowed and must still exist when a test calls through it.
  ChETransport* transport_ = nullptr;
  int DeRegisterExternalTransport() override { return log_->Rec("DeRegisterExternalTransport"); }
  int DeRegisterChETransport() override { return log_->Rec("DeRegisterChETransport"); }
  // The bytes are not read or copied, so two packets of equal length leave identical lines, and
  // data may be null.
  int ReceivedRTPPacket(const void* /*data*/, unsigned int length) override { return log_->Rec("ReceivedRTPPacket", length); }
  int ReceivedRTCPPacket(const void* /*data*/, unsigned int length) override { return log_->Rec("ReceivedRTCPPacket", length); }
  int ReceivedRawPacket(unsigned int uid, const void* /*data*/, uint16_t length, int payload_type, uint32_t timestamp, uint16_t sequence_number) override { return log_->Rec("ReceivedRawPacket", uid, length, payload_type, timestamp, sequence_number); }

 private:
  CallLog* log_;
};

// Video sync view whose methods log the uid where they take one. Outputs such as timestamps and
// delays are left as the caller had them.
class RecordingVoEVideoSync : public KovraRTC::VoEVideoSync {
 public:
  explicit RecordingVoEVideoSync(CallLog* log) : log_(log) {}
  int Release() override { return log_->Rec("VideoSync.Release"); }
  int GetPlayoutBufferSize(int& /*buffer_ms*/) override { return log_->Rec("GetPlayoutBufferSize"); }
  int SetMinimumPlayoutDelay(uint32_t uid, int delay_ms) override { return log_->Rec("SetMinimumPlayoutDelay", uid, delay_ms); }
  int SetInitialPlayoutDelay(uint32_t uid, int delay_ms) override { return log_->Rec("SetInitialPlayoutDelay", uid, delay_ms); }
  int GetDelayEstimate(uint32_t uid, int* /*jitter_buffer_delay_ms*/, int* /*playout_buffer_delay_ms*/) override { return log_->Rec("GetDelayEstimate", uid); }
  int GetLeastRequiredDelayMs(uint32_t uid) const override { return log_->Rec("GetLeastRequiredDelayMs", uid); }
  int SetInitTimestamp(uint32_t uid, uint32_t timestamp) override { return log_->Rec("SetInitTimestamp", uid, timestamp); }
  // The value is a signed short, so sequence numbers above 32767 appear negative: 40000 is logged
  // as -25536, which is 40000 minus 65536.
  int SetInitSequenceNumber(uint32_t uid, short sequence_number) override { return log_->Rec("SetInitSequenceNumber", uid, sequence_number); }
  int GetPlayoutTimestamp(uint32_t uid, unsigned int& /*timestamp*/) override { return log_->Rec("GetPlayoutTimestamp", uid); }
  int GetNTP(uint32_t uid, uint32_t& /*ntp_high*/, uint32_t& /*ntp_low*/) override { return log_->Rec("GetNTP", uid); }
  int GetLastReceivedTimestamp(uint32_t uid, uint32_t& /*timestamp*/) override { return log_->Rec("GetLastReceivedTimestamp", uid); }
  int GetLastReceivedTimeMs(uint32_t uid, uint64_t& /*time_ms*/) override { return log_->Rec("GetLastReceivedTimeMs", uid); }

 private:
  CallLog* log_;
};


// A stand-in engine object: only its identity matters to the wrapper.
class FakeAudioEngine : public AudioEngine {
 public:
  FakeAudioEngine() {}
  ~FakeAudioEngine() override {}
};

// Hands out the recording views; a view can be made missing, and engine
// creation can fail.
class RecordingVoiceEngineSource : public kovra::media::VoiceEngineSource {
 public:
  // Gives each view the address of the same log. That address points into this object, so the
  // views of a copied source would go on writing to the original's log.
  RecordingVoiceEngineSource()
      : base(&log), codec(&log), audio_processing(&log), volume_control(&log), hardware(&log), network(&log),
        video_sync(&log) {}

  // The attempt is logged before fail_create is checked, so a failed creation appears in the log
  // but does not raise live_engines. The caller owns the returned engine and must give it back
  // through DeleteEngine.
  AudioEngine* CreateEngine() override {
    log.Rec("CreateEngine");
    if (fail_create) return nullptr;
    ++live_engines;
    return new FakeAudioEngine();
  }
  // Logs the call even for a null engine, but then leaves the count alone, and deleting null does
  // nothing. The pointer is taken by reference and set to null, so a second call with the same
  // variable lowers the count no further.
  void DeleteEngine(AudioEngine*& engine) override {
    log.Rec("DeleteEngine");
    if (engine != nullptr) --live_engines;
    // The cast is valid only for engines made by CreateEngine.
    delete static_cast<FakeAudioEngine*>(engine);
    engine = nullptr;
  }
  // The engine argument is ignored, so all engines share the same view and its state. The request
  // itself is not logged. With missing set to "base" the wrapper gets null here, and the other
  // view getters follow the same pattern.
  ChEBase* GetBase(AudioEngine*) override { return missing == "base" ? nullptr : &base; }
  ChECodec* GetCodec(AudioEngine*) override { return missing == "codec" ? nullptr : &codec; }
  ChEAudioProcessing* GetAudioProcessing(AudioEngine*) override {
    return missing == "audio_processing" ? nullptr : &audio_processing;
  }
  ChEVolumeControl* GetVolumeControl(AudioEngine*) override {
    return missing == "volume_control" ? nullptr : &volume_control;
  }
  ChEHardware* GetHardware(AudioEngine*) override { return missing == "hardware" ? nullptr : &hardware; }
  ChENetwork* GetNetwork(AudioEngine*) override { return missing == "network" ? nullptr : &network; }
  VoEVideoSync* GetVideoSync(AudioEngine*) override { return missing == "video_sync" ? nullptr : &video_sync; }

  // Adds a codec row to the list the codec view offers.
  void AddCodec(int pltype, const char* name, int plfreq, int pacsize, int rate) {
    // Empty braces zero the row, so a field not assigned below is zero and not indeterminate.
    CodecInst codec_row{};
    codec_row.pltype = pltype;
    // Bounded by the size of the array, so a longer name is cut and still ends in a zero.
    snprintf(codec_row.plname, sizeof(codec_row.plname), "%s", name);
    codec_row.plfreq = plfreq;
    codec_row.pacsize = pacsize;
    // Rows are always mono; a test that needs another channel count must change the row in
    // codec.codecs afterwards.
    codec_row.channels = 1;
    codec_row.rate = rate;
    // The order of the AddCodec calls decides the index: the first row added is what GetCodec(0)
    // returns.
    codec.codecs.push_back(codec_row);
  }

  // Declared before the views, so it is constructed first and destroyed last, and their pointers
  // to it stay valid throughout their lives.
  CallLog log;
  RecordingChEBase base;
  RecordingChECodec codec;
  RecordingChEAudioProcessing audio_processing;
  RecordingChEVolumeControl volume_control;
  RecordingChEHardware hardware;
  RecordingChENetwork network;
  RecordingVoEVideoSync video_sync;
  bool fail_create = false;
  // Holds one view name at a time, compared exactly: base, codec, audio_processing,
  // volume_control, hardware, network or video_sync. Another text hides no view.
  std::string missing;
  // Engines created and not yet deleted. It returns to 0 once each successful CreateEngine has
  // been matched by a DeleteEngine, so a test can use it to detect a leaked engine.
  int live_engines = 0;
};

}  // namespace KovraRTC
