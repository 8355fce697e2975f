// The audio processing module: cleans every 10 ms captured frame before it
// is encoded and analyses every 10 ms far-end frame before it is played.
#pragma once

#include "media/audio_common/file_mix_mode.h"

#include <cstdint>
#include <string>

#include "media/audio_common/audio_frame.h"
#include "media/base/data/config.h"
#include "media/base/system/module.h"

namespace KovraRTC {

class EchoCancellation;
class EchoControlMobile;
class GainControl;
class HighPassFilter;
class LevelEstimator;
class NoiseSuppression;
class VoiceDetection;
class BSS;
class MusicDetection;
class ExceptionDetection;

// The current audio output route (0 to 4).
typedef int RoutingMode;


// Which meter LoudnessOfSignal reads.
enum LoudnessPosition { kLoudnessNearEnd = 0, kLoudnessLevelEstimator = 1, kLoudnessFarEnd = 2 };

// Sets the directory the debug dumps go to (the engine's log directory);
// empty turns debug recording off. The directory must exist. 0, or -1 when
// it cannot be resolved (nothing changes then).
int SetAudioProcessingDumpDirectory(const std::string& directory);
std::string AudioProcessingDumpDirectory();

class AudioProcessing : public Module {
 public:
  enum Error {
    kNoError = 0,
    kUnspecifiedError = -1,
    kCreationFailedError = -2,
    kUnsupportedComponentError = -3,
    kUnsupportedFunctionError = -4,
    kNullPointerError = -5,
    kBadParameterError = -6,
    kBadSampleRateError = -7,
    kBadDataLengthError = -8,
    kBadNumberChannelsError = -9,
    kFileError = -10,
    kStreamParameterNotSetError = -11,
    kNotEnabledError = -12,
    kBadStreamParameterWarning = -13,
    kNoHandleError = -14,
  };

  // A module initialised once, or null when that fails.
  static AudioProcessing* Create(int id);

  ~AudioProcessing() override {}

  virtual int Initialize() = 0;
  virtual void SetExtraOptions(const Config& config) = 0;

  virtual int set_sample_rate_hz(int rate) = 0;
  virtual int sample_rate_hz() const = 0;
  virtual int set_num_channels(int input_channels, int output_channels) = 0;
  virtual int num_input_channels() const = 0;
  virtual int num_output_channels() const = 0;
  virtual int set_num_reverse_channels(int channels) = 0;
  virtual int num_reverse_channels() const = 0;
  virtual void set_output_will_be_muted(bool muted) = 0;

  virtual void set_magicId_routing(int magic_id, RoutingMode routing) = 0;
  virtual int get_magicId() const = 0;
  virtual RoutingMode get_routing_mode() const = 0;
  virtual void enable_voice_activity_detection(bool enable) = 0;

  // Capture thread.
  virtual int ProcessStream(AudioFrame* frame) = 0;
  // Render thread.
  virtual int AnalyzeReverseStream(AudioFrame* frame) = 0;
  virtual void PerformFarendVolumeCalculation(AudioFrame* frame) = 0;
  virtual int ScaleReverseStream(AudioFrame* frame) = 0;

  virtual int get_apm_call_count() const = 0;
  virtual int set_apm_call_count(int count) = 0;

  // Queues one block (at most 10 ms) of outside audio to be mixed into the
  // captured frames. 0; -5 null samples; -6 a block longer than 10 ms, a
  // channel count other than 1 or 2, or a rate <= 0.
  virtual int PushAudioPacket(const int16_t* samples, int samples_per_channel, int channels,
                              int sample_rate_hz, FileMixMode mode) = 0;
  virtual void ClearAudioPacketQueue() = 0;

  virtual int set_stream_delay_ms(int delay) = 0;
  virtual int stream_delay_ms() const = 0;
  virtual void set_delay_offset_ms(int offset) = 0;
  virtual int delay_offset_ms() const = 0;

  virtual int StartDebugRecording(const char* filename) = 0;
  virtual int StopDebugRecording() = 0;

  virtual int SetDownlinkCompressionStatus(bool enable) = 0;
  virtual int SetTransientSuppressorStatus(bool enable) = 0;
  virtual bool GetTransientSuppressorStatus() = 0;
  virtual int SetIntelligibilityStatus(bool enable) = 0;
  virtual bool GetIntelligibilityStatus() = 0;
  virtual int GetIntelligibilityIntensity() = 0;

  // Capture thread (far end: any thread).
  virtual int LoudnessOfSignal(LoudnessPosition position) = 0;
  virtual bool SilenceOfSignal(LoudnessPosition position) = 0;
  virtual void NotifyUsingStereoCodec(bool stereo) = 0;

  virtual EchoCancellation* echo_cancellation() const = 0;
  virtual EchoControlMobile* echo_control_mobile() const = 0;
  virtual GainControl* gain_control() const = 0;
  virtual HighPassFilter* high_pass_filter() const = 0;
  virtual LevelEstimator* level_estimator() const = 0;
  virtual NoiseSuppression* noise_suppression() const = 0;
  virtual NoiseSuppression* noise_suppression2() const = 0;
  virtual VoiceDetection* voice_detection() const = 0;
  virtual BSS* bss() const = 0;
  virtual MusicDetection* music_detection() const = 0;
  virtual ExceptionDetection* exception_detection() const = 0;
};

}  // namespace KovraRTC
