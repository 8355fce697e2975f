// The module's gain control: one automatic gain control instance per output
// channel, the analog level exchanged with the voice engine, and two
// render-side functions of its own: the per-device attenuation of the
// far-end frame and the downlink compressor.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/processing_component.h"

namespace KovraRTC {

class AudioBuffer;
class AudioFrame;
class Compressor;

class GainControlImpl : public GainControl, public ProcessingComponent {
 public:
  explicit GainControlImpl(const AudioProcessingImpl* apm);
  ~GainControlImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_stream_analog_level(int level) override;
  int stream_analog_level() override;
  int set_mode(AgcModes mode) override;
  AgcModes mode() const override;
  int set_target_level_dbfs(int level) override;
  int target_level_dbfs() const override;
  int set_compression_gain_db(int gain) override;
  int compression_gain_db() const override;
  int enable_limiter(bool enable) override;
  bool is_limiter_enabled() const override;
  int set_analog_level_limits(int minimum, int maximum) override;
  int analog_level_minimum() const override;
  int analog_level_maximum() const override;
  bool stream_is_saturated() const override;

  int Initialize() override;

  // Capture and render processing, module lock held; 0 at once when
  // disabled.
  int AnalyzeCaptureAudio(AudioBuffer* audio, int debug);
  int ProcessCaptureAudio(AudioBuffer* audio, int debug);
  int ProcessRenderAudio(AudioBuffer* audio);

  // A ratio <= 1 changes nothing; otherwise the compressor gets the ratio
  // (created with it on first use). 0.
  int SetCompressionParameters(float ratio);
  // The has-echo flag handed to the instances on the last processed capture
  // frame (0 or 1): echo from the echo control, or interference from the
  // source separation. Holds back the analog level while set.
  int16_t last_has_echo() const { return last_has_echo_; }
  // Compresses channel 0 of the far-end buffer in place: 0 at once while the
  // gain control is disabled, -1 without a compressor.
  int ProcessCompressAudio(AudioBuffer* audio);
  // Attenuates a mono far-end frame for the device and route (module lock
  // held); 0.
  int ProcessRenderFrame(AudioFrame* frame);

  // The attenuation factor for a device and route, or 0 when none applies.
  static float DeviceAttenuation(int magic_id, int routing_mode, int application_mode);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  int16_t HasEcho() const;

  // Mode and analog level cross threads (the voice engine sets them while
  // the capture thread processes).
  std::atomic<int> mode_;
  std::atomic<int> minimum_capture_level_;
  std::atomic<int> maximum_capture_level_;
  bool limiter_enabled_;
  int target_level_dbfs_;
  int compression_gain_db_;
  std::vector<int> capture_levels_;  // module lock
  std::atomic<int> analog_capture_level_;
  std::atomic<bool> was_analog_level_set_;
  std::atomic<bool> stream_is_saturated_;
  std::atomic<int16_t> last_has_echo_;
  std::unique_ptr<Compressor> compressor_;
};

}  // namespace KovraRTC
