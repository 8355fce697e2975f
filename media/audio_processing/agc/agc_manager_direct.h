// The adaptive gain manager: sets the microphone level and the compression
// gain of the gain control (run in fixed digital mode) from the long-term
// loudness of the near-end speech, and steps down on clipping. The module
// calls it under its lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/audio_processing/agc/agc.h"
#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/audio_processing.h"

namespace KovraRTC {

class VolumeCallbacks {
 public:
  virtual ~VolumeCallbacks() {}
  virtual void SetMicVolume(int volume) = 0;
  virtual int GetMicVolume() = 0;
};

// What the voice engine sees as the gain control: everything goes to the
// real component except the microphone level and the mode, which are kept
// here for the manager. Volume and mode cross threads.
class GainControlForExperimentalAgc : public GainControl, public VolumeCallbacks {
 public:
  explicit GainControlForExperimentalAgc(GainControl* gain_control);
  ~GainControlForExperimentalAgc() override;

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

  void SetMicVolume(int volume) override;
  int GetMicVolume() override;

 private:
  GainControl* real_gain_control_;
  std::atomic<int> volume_;
  std::atomic<int> mode_;
};

class AgcManagerDirect {
 public:
  AgcManagerDirect(GainControl* gctrl, VolumeCallbacks* volume_callbacks, int startup_min_level);
  // For tests: a measurement of the caller's choosing.
  AgcManagerDirect(Agc* agc, GainControl* gctrl, VolumeCallbacks* volume_callbacks,
                   int startup_min_level);
  ~AgcManagerDirect();

  int Initialize();
  void AnalyzePreProcess(const int16_t* audio, int num_channels, size_t samples_per_channel);
  void Process(const int16_t* audio, size_t length, int sample_rate_hz, RoutingMode routing);
  void SetCaptureMuted(bool muted);
  bool capture_muted() const { return capture_muted_; }
  float voice_probability();

  int level() const { return level_; }
  int max_level() const { return max_level_; }
  int max_compression_gain() const { return max_compression_gain_; }
  int target_compression() const { return target_compression_; }
  int compression() const { return compression_; }

 private:
  void SetLevel(int new_level);
  void SetMaxLevel(int level);
  int CheckVolumeAndReset();
  void UpdateGain();
  void UpdateCompressor();

  std::unique_ptr<Agc> agc_;
  GainControl* gctrl_;
  VolumeCallbacks* volume_callbacks_;
  int frames_since_clipped_;
  int level_;
  int max_level_;
  int max_compression_gain_;
  int target_compression_;
  int compression_;
  float compression_accumulator_;
  bool capture_muted_;
  bool check_volume_on_next_process_;
  bool startup_;
  int startup_min_level_;
  bool initialized_;
};

// The gain in dB of each microphone level.
extern const int kGainMap[256];

}  // namespace KovraRTC
