// The audio processing module: owns the components, keeps the stream
// parameters they read back and runs them in a fixed order on every frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "media/audio_processing/additions/level.h"
#include "media/audio_processing/audio_processing.h"
#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {

class AudioBuffer;
class BssImpl;
class IntelligibilityEnhancer;
class EchoCancellationImplWrapper;
class EchoControlMobileImpl;
class ExceptionDetectionImplWrapper;
class GainControlImpl;
class AgcManagerDirect;
class GainControlForExperimentalAgc;
class HighPassFilterImpl;
class LevelEstimatorImpl;
class MusicDetectionImpl;
class NoiseSuppressionImpl;
class ProcessingComponent;
class PushResampler;
class SplittingFilter;
class ToneRemover;
class VoiceDetectionImpl;

// One queued block of outside audio.
struct AudioPacket {
  int16_t samples_per_channel;
  int16_t num_channels;
  int32_t sample_rate_hz;
  std::unique_ptr<int16_t[]> data;
};

class AudioProcessingImpl : public AudioProcessing {
 public:
  // Packets mixed into the capture path start after this many are queued.
  static const size_t kStartThreshold = 5;
  // The queue keeps at most this many packets; the oldest go first.
  static const size_t kMaxQueuedPackets = 50;
  static const int kMixBufferSamples = 960;

  explicit AudioProcessingImpl(int id);
  ~AudioProcessingImpl() override;

  int32_t ChangeUniqueId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override { return -1; }
  int32_t Process() override { return -1; }

  int Initialize() override;
  void SetExtraOptions(const Config& config) override;
  int set_sample_rate_hz(int rate) override;
  int sample_rate_hz() const override;
  int split_sample_rate_hz() const;
  int set_num_channels(int input_channels, int output_channels) override;
  int num_input_channels() const override;
  int num_output_channels() const override;
  int set_num_reverse_channels(int channels) override;
  int num_reverse_channels() const override;
  void set_output_will_be_muted(bool muted) override;

  void set_magicId_routing(int magic_id, RoutingMode routing) override;
  int get_magicId() const override;
  RoutingMode get_routing_mode() const override;
  void enable_voice_activity_detection(bool enable) override;

  int ProcessStream(AudioFrame* frame) override;
  int AnalyzeReverseStream(AudioFrame* frame) override;
  void PerformFarendVolumeCalculation(AudioFrame* frame) override;
  int ScaleReverseStream(AudioFrame* frame) override;

  int get_apm_call_count() const override;
  int set_apm_call_count(int count) override;

  int PushAudioPacket(const int16_t* samples, int samples_per_channel, int channels,
                      int sample_rate_hz, FileMixMode mode) override;
  void ClearAudioPacketQueue() override;
  // Packets dropped because the queue was full.
  int dropped_audio_packets() const;
  size_t queued_audio_packets() const;

  int set_stream_delay_ms(int delay) override;
  int stream_delay_ms() const override;
  bool was_stream_delay_set() const;
  void set_delay_offset_ms(int offset) override;
  int delay_offset_ms() const override;

  int StartDebugRecording(const char* filename) override;
  int StopDebugRecording() override;

  int SetDownlinkCompressionStatus(bool enable) override;
  int SetTransientSuppressorStatus(bool enable) override;
  bool GetTransientSuppressorStatus() override;
  int SetIntelligibilityStatus(bool enable) override;
  bool GetIntelligibilityStatus() override;
  int GetIntelligibilityIntensity() override;

  int LoudnessOfSignal(LoudnessPosition position) override;
  bool SilenceOfSignal(LoudnessPosition position) override;
  void NotifyUsingStereoCodec(bool stereo) override;

  EchoCancellation* echo_cancellation() const override;
  EchoControlMobile* echo_control_mobile() const override;
  GainControl* gain_control() const override;
  HighPassFilter* high_pass_filter() const override;
  LevelEstimator* level_estimator() const override;
  NoiseSuppression* noise_suppression() const override;
  NoiseSuppression* noise_suppression2() const override;
  VoiceDetection* voice_detection() const override;
  BSS* bss() const override;
  MusicDetection* music_detection() const override;
  ExceptionDetection* exception_detection() const override;

  // Test seam: called on the capture path where the components run (after
  // voice detection); a non-zero result fails the frame as a failing
  // component would.
  void SetCaptureProbeForTesting(std::function<int(const AudioProcessingImpl&)> probe);
  // The tone remover of the current initialisation (capture thread).
  const ToneRemover* tone_remover() const { return tone_remover_.get(); }
  // The far-end intelligibility enhancer, or null when none was created.
  IntelligibilityEnhancer* intelligibility_enhancer() const {
    return intelligibility_enhancer_.get();
  }

  // For the components.
  CriticalSectionWrapper* crit() const { return crit_; }
  // The gain control component itself, behind the adaptor gain_control()
  // hands out.
  GainControlImpl* gain_control_component() const { return gain_control_; }
  // The device profile's "applicationMode" from the module's cached
  // snapshot; module lock held.
  int application_mode() const { return Profile().application_mode; }
  bool is_data_processed() const;
  int InitializeLocked();

 private:
  // The three profile members the frame paths read, refreshed when the
  // device profile changes.
  struct ProfileSnapshot {
    uint64_t version = ~0ull;
    int application_mode = 0;
    int app_mode = 0;
    bool solo_mode = false;
  };
  const ProfileSnapshot& Profile() const;

  void InitializeTransient();
  void InitializePitch();
  void ApplySignalFromFile(AudioFrame* frame);
  void WriteDump(FILE* file, const int16_t* samples, size_t count);
  int ProcessStreamLocked(AudioFrame* frame);

  int id_;
  int debug_recording_;
  float echo_voice_probability_;

  EchoCancellationImplWrapper* echo_cancellation_;
  EchoControlMobileImpl* echo_control_mobile_;
  GainControlImpl* gain_control_;
  // What gain_control() hands out, and the adaptive gain manager created at
  // the first initialisation.
  std::unique_ptr<GainControlForExperimentalAgc> gain_control_for_new_agc_;
  std::unique_ptr<AgcManagerDirect> agc_manager_;
  HighPassFilterImpl* high_pass_filter_;
  LevelEstimatorImpl* level_estimator_;
  NoiseSuppressionImpl* noise_suppression_;
  NoiseSuppressionImpl* noise_suppression2_;
  VoiceDetectionImpl* voice_detection_;
  BssImpl* bss_;
  MusicDetectionImpl* music_detection_;
  ExceptionDetectionImplWrapper* exception_detection_;

  Level near_end_level_;
  // Written on the render thread, read on the capture thread.
  mutable std::mutex far_end_level_lock_;
  Level far_end_level_;

  std::list<ProcessingComponent*> component_list_;
  CriticalSectionWrapper* crit_;
  std::unique_ptr<AudioBuffer> render_audio_;
  std::unique_ptr<AudioBuffer> capture_audio_;

  std::atomic<int> magic_id_;
  std::atomic<int> routing_mode_;
  std::atomic<bool> voice_activity_;
  bool capture_muted_;
  bool intelligibility_permitted_;
  bool transient_suppression_enabled_;
  bool pitch_smoothing_enabled_;
  int downlink_compression_;

  int sample_rate_hz_;
  int split_sample_rate_hz_;
  int samples_per_channel_;
  std::atomic<int> stream_delay_ms_;
  std::atomic<int> delay_offset_ms_;
  std::atomic<bool> was_stream_delay_set_;
  int num_reverse_channels_;
  int num_input_channels_;
  int num_output_channels_;

  std::deque<std::unique_ptr<AudioPacket>> packet_queue_;
  bool file_mixing_started_;
  FileMixMode mix_mode_;
  int dropped_packets_;
  std::unique_ptr<int16_t[]> mix_buffer_;
  std::unique_ptr<PushResampler> resampler_;
  std::atomic<bool> stereo_codec_;

  std::unique_ptr<SplittingFilter> capture_splitter_;
  std::unique_ptr<ToneRemover> tone_remover_;
  std::unique_ptr<IntelligibilityEnhancer> intelligibility_enhancer_;
  void InitializeIntelligibility();
  std::unique_ptr<SplittingFilter> render_splitter_;

  FILE* far_in_file_;
  FILE* near_in_file_;
  FILE* near_out_file_;
  int dump_;

  std::atomic<int> apm_call_count_;
  mutable ProfileSnapshot profile_;  // module lock
  std::function<int(const AudioProcessingImpl&)> capture_probe_;
};

}  // namespace KovraRTC
