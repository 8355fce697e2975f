// ChEAudioProcessing over the voice engine's shared data: near-end
// operations go to the capture processing module, "Farend" ones to the
// far-end module.
#pragma once

#include "media/audio_engine/voice_engine/api/ch_e_audio_processing.h"
#include "media/audio_processing/ns/noise_suppression.h"

namespace KovraRTC {

class AudioProcessing;
class SharedData;

class ChEAudioProcessingImpl : public ChEAudioProcessing {
 public:
  int SetNearendNsStatus(bool enable, NsModes mode = kNsUnchanged, int unused = 0) override;
  int GetNearendNsStatus(bool& enabled, NsModes& mode) override;
  int SetBssTargetAngle(float degrees) override;
  int SetBssMicrophoneSpacing(float centimetres) override;
  int SetBssDoaTrackingStatus(bool enable) override;
  int SetNearendBssStatus(bool enable) override;
  int GetNearendBssStatus(bool& enabled) override;
  int SetDownlinkCompressionStatus(bool enable) override;
  int SetNearendTransSuppStatus(bool enable) override;
  int GetNearendTransSuppStatus(bool& enabled) override;
  int SetNearendIntelligibilityStatus(bool enable) override;
  int SetNearendAgcStatus(bool enable, AgcModes mode = kAgcAdaptiveAnalog) override;
  int GetNearendAgcStatus(bool& enabled, AgcModes& mode) override;
  int SetNearendAgcConfig(AgcConfig config) override;
  int GetNearendAgcConfig(AgcConfig& config) override;
  int SetRecordSignalMultiplier(int percent) override;
  int GetRecordSignalMultiplier() override;
  int SetAPMMagicIDRouting(int magic_id, int routing) override;
  int SetEcStatus(bool enable, EcModes mode = kEcUnchanged) override;
  int GetEcStatus(bool& enabled, EcModes& mode) override;
  int EnableDriftCompensation(bool enable) override;
  bool DriftCompensationEnabled() override;
  int SetDelayOffsetMs(int offset) override;
  int DelayOffsetMs() override;
  int SetAECSpecialConfig(int magic_id, int hardware_flag, int delay_offset) override;
  int SetEDSpecialConfig(int magic_id, int routing_mode) override;
  int EnableAECNLP(bool enable) override;
  int EnableAutoDelayOffset(bool enable) override;
  bool AutoDelayOffsetEnabled() override;
  int SetAecmMode(int routing, bool comfort_noise, int magic_id) override;
  int EnableHighPassFilter(bool enable) override;
  bool IsHighPassFilterEnabled() override;
  int SetFarendNsStatus(bool enable, NsModes mode = kNsUnchanged) override;
  int GetFarendNsStatus(bool& enabled, NsModes& mode) override;
  int SetFarendAgcStatus(bool enable, AgcModes mode = kAgcAdaptiveDigital) override;
  int GetFarendAgcStatus(bool& enabled, AgcModes& mode) override;
  int SetFarendAgcConfig(AgcConfig config) override;
  int GetFarendAgcConfig(AgcConfig& config) override;
  int RegisterFarendVadObserver(ChEFarendVadCallback& observer) override;
  int DeRegisterFarendVadObserver() override;
  int EnableVoiceDetection(bool enable) override;
  int SetEcMetricsStatus(bool enable) override;
  int GetEcMetricsStatus(bool& enabled) override;
  int GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) override;
  int GetEcDelayMetrics(int& delay_median, int& delay_std) override;
  int StartDebugRecording(const char* path) override;
  int StopDebugRecording() override;
  int ClearAudioPacketQueue() override;
  int EnableNearEndMusicDetection(bool enable) override;
  bool IsNearEndMusicDetectionEnabled() override;
  int EnableNearEndExceptionDetection(bool enable) override;
  bool IsNearEndExceptionDetectionEnabled() override;
  int SetNearEndExceptionDetectionHowlingControl(bool enable) override;
  int SetTypingDetectionStatus(bool enable) override;
  int GetTypingDetectionStatus(bool& enabled) override;
  int TimeSinceLastTyping(int& seconds) override;
  int SetTypingDetectionParameters(int time_window, int cost_per_typing, int reporting_threshold,
                                   int penalty_decay, int type_event_delay) override;
  void EnableStereoChannelSwapping(bool enable) override;
  bool IsStereoChannelSwappingEnabled() override;

  // NsModes to the suppressors' levels and back; -1 for a mode or level
  // outside the tables.
  static int NsModeToLevel(NsModes mode, NoiseSuppression::Level current);
  static int NsLevelToMode(NoiseSuppression::Level level);

 protected:
  explicit ChEAudioProcessingImpl(SharedData* shared);
  ~ChEAudioProcessingImpl() override;

 private:
  // false (with 8026) when the engine is not initialised.
  bool CheckInitialized(const char* operation);
  // Sets 8097 at ERROR level with the text and returns -1.
  int Fail(const char* text);
  int32_t TraceId() const;
  int SetAgcConfigOn(AudioProcessing* apm, AgcConfig config, const char* const texts[3]);

  SharedData* const shared_;
  bool is_aec_mode_ = true;
};

}  // namespace KovraRTC
