// The voice engine's view for switching and tuning the audio processing
// modules: echo cancellation, noise suppression, gain control and the rest.
// Every operation works on the near-end module unless its name says
// "Farend".
#pragma once

#include <cstdint>

#include "media/audio_processing/agc/gain_control.h"

namespace KovraRTC {

// Only pointers to the engine are used here, so a declaration is enough.
class AudioEngine;

// The zero value is the default argument of both noise suppression setters, so it is what they
// receive when a caller names no mode.
enum NsModes {
  kNsUnchanged = 0,
  kNsDefault = 1,
  kNsConference = 2,
  kNsLowSuppression = 3,
  kNsModerateSuppression = 4,
  kNsHighSuppression = 5,
  kNsVeryHighSuppression = 6,
};

// As with the noise modes, zero is what SetEcStatus receives when the mode is left out.
enum EcModes {
  kEcUnchanged = 0,
  kEcDefault = 1,
  kEcConference = 2,
  kEcAec = 3,
  kEcAecm = 4,
};

// The fields have no initial values, so fill all three before passing the struct to a setter. Both
// numbers are unsigned: a negative value wraps, -3 arriving as 65533.
struct AgcConfig {
  uint16_t targetLeveldBOv;
  uint16_t digitalCompressionGaindB;
  bool limiterEnable;
};

// Far-end voice activity; this engine offers no such reports.
class ChEFarendVadCallback {
 public:
  virtual void OnFarendVadChange(uint32_t uid, bool active) = 0;

 protected:
  // Being protected, it keeps code that holds only this type from deleting the observer; the
  // implementer keeps ownership.
  virtual ~ChEFarendVadCallback() {}
};

// Calls go through the virtual table, so the order of the operations is part of the binary
// contract: callers and implementation must be built with the same order.
class ChEAudioProcessing {
 public:
  // Null for no engine; otherwise one more reference on the engine.
  static ChEAudioProcessing* GetInterface(AudioEngine* engine);
  // Static, so it can be asked before any engine or view exists.
  static bool DriftCompensationSupported() { return false; }

  // Gives back the reference taken by GetInterface; call it once for each view obtained. The
  // protected destructor rules out delete.
  virtual int Release() = 0;
  // Default arguments are taken from the type the call is made through, so callers of this view
  // get the ones written here, whatever an implementation declares.
  virtual int SetNearendNsStatus(bool enable, NsModes mode = kNsUnchanged, int unused = 0) = 0;
  virtual int GetNearendNsStatus(bool& enabled, NsModes& mode) = 0;
  virtual int SetBssTargetAngle(float degrees) = 0;
  virtual int SetBssMicrophoneSpacing(float centimetres) = 0;
  virtual int SetBssDoaTrackingStatus(bool enable) = 0;
  virtual int SetNearendBssStatus(bool enable) = 0;
  virtual int GetNearendBssStatus(bool& enabled) = 0;
  virtual int SetDownlinkCompressionStatus(bool enable) = 0;
  virtual int SetNearendTransSuppStatus(bool enable) = 0;
  virtual int GetNearendTransSuppStatus(bool& enabled) = 0;
  virtual int SetNearendIntelligibilityStatus(bool enable) = 0;
  // The default mode differs by side: adaptive analog here, adaptive digital in
  // SetFarendAgcStatus. Name the mode when both sides should match.
  virtual int SetNearendAgcStatus(bool enable, AgcModes mode = kAgcAdaptiveAnalog) = 0;
  virtual int GetNearendAgcStatus(bool& enabled, AgcModes& mode) = 0;
  // The configuration is passed by value, so later changes to the caller's struct need another
  // call.
  virtual int SetNearendAgcConfig(AgcConfig config) = 0;
  virtual int GetNearendAgcConfig(AgcConfig& config) = 0;
  virtual int SetRecordSignalMultiplier(int percent) = 0;
  // The percentage itself is the return value, unlike the getters that fill a reference and keep
  // the return value for the result.
  virtual int GetRecordSignalMultiplier() = 0;
  virtual int SetAPMMagicIDRouting(int magic_id, int routing) = 0;
  virtual int SetEcStatus(bool enable, EcModes mode = kEcUnchanged) = 0;
  virtual int GetEcStatus(bool& enabled, EcModes& mode) = 0;
  virtual int EnableDriftCompensation(bool enable) = 0;
  // A bool leaves no room for an error code, here and in the other queries of this shape.
  virtual bool DriftCompensationEnabled() = 0;
  virtual int SetDelayOffsetMs(int offset) = 0;
  virtual int DelayOffsetMs() = 0;
  // Three plain ints in a row: swapped arguments still compile, so check the order at each call.
  virtual int SetAECSpecialConfig(int magic_id, int hardware_flag, int delay_offset) = 0;
  virtual int SetEDSpecialConfig(int magic_id, int routing_mode) = 0;
  virtual int EnableAECNLP(bool enable) = 0;
  virtual int EnableAutoDelayOffset(bool enable) = 0;
  virtual bool AutoDelayOffsetEnabled() = 0;
  virtual int SetAecmMode(int routing, bool comfort_noise, int magic_id) = 0;
  virtual int EnableHighPassFilter(bool enable) = 0;
  virtual bool IsHighPassFilterEnabled() = 0;
  // There is no third parameter here, unlike the near-end form, so the two calls are not
  // interchangeable.
  virtual int SetFarendNsStatus(bool enable, NsModes mode = kNsUnchanged) = 0;
  virtual int GetFarendNsStatus(bool& enabled, NsModes& mode) = 0;
  virtual int SetFarendAgcStatus(bool enable, AgcModes mode = kAgcAdaptiveDigital) = 0;
  virtual int GetFarendAgcStatus(bool& enabled, AgcModes& mode) = 0;
  virtual int SetFarendAgcConfig(AgcConfig config) = 0;
  virtual int GetFarendAgcConfig(AgcConfig& config) = 0;
  virtual int RegisterFarendVadObserver(ChEFarendVadCallback& observer) = 0;
  // Takes no argument, so it cannot single out one observer among several.
  virtual int DeRegisterFarendVadObserver() = 0;
  virtual int EnableVoiceDetection(bool enable) = 0;
  virtual int SetEcMetricsStatus(bool enable) = 0;
  virtual int GetEcMetricsStatus(bool& enabled) = 0;
  // All four values come back through references, so a caller has to supply a variable for each,
  // even for those it does not need.
  virtual int GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) = 0;
  virtual int GetEcDelayMetrics(int& delay_median, int& delay_std) = 0;
  virtual int StartDebugRecording(const char* path) = 0;
  virtual int StopDebugRecording() = 0;
  virtual int ClearAudioPacketQueue() = 0;
  virtual int EnableNearEndMusicDetection(bool enable) = 0;
  virtual bool IsNearEndMusicDetectionEnabled() = 0;
  virtual int EnableNearEndExceptionDetection(bool enable) = 0;
  virtual bool IsNearEndExceptionDetectionEnabled() = 0;
  virtual int SetNearEndExceptionDetectionHowlingControl(bool enable) = 0;
  virtual int SetTypingDetectionStatus(bool enable) = 0;
  virtual int GetTypingDetectionStatus(bool& enabled) = 0;
  virtual int TimeSinceLastTyping(int& seconds) = 0;
  // Five ints with no defaults: every call sets the whole group, and a single value cannot be
  // changed alone.
  virtual int SetTypingDetectionParameters(int time_window, int cost_per_typing, int reporting_threshold,
                                           int penalty_decay, int type_event_delay) = 0;
  // Returns nothing, so the query below is the way to learn the resulting state.
  virtual void EnableStereoChannelSwapping(bool enable) = 0;
  virtual bool IsStereoChannelSwappingEnabled() = 0;

 protected:
  ChEAudioProcessing() {}
  // Virtual, so that an implementation is destroyed completely, and protected, so that holders of
  // a view must use Release.
  virtual ~ChEAudioProcessing() {}
};

}  // namespace KovraRTC
