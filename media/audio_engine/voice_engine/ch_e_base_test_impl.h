// The device callbacks of the hardware test mode: while it runs, captured
// audio drives a level meter or a voice intro recording instead of the send
// path, and playout comes from a test file instead of the output mixer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio_device/audio_device_defines.h"
#include "media/audio_common/audio_frame.h"
#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {

class AudioFileReader;
class AudioFileWriter;
class AudioLevel;
class AudioProcessing;
class ChENetEQ;
class Compressor;
class PushResampler;

// The uid a level report carries: the local microphone, not a remote user.
const uint32_t kTestLevelReportUid = 0xFFFFFFFF;
// Returned (not stored as last error) by a test decode without a path.
const int kTestDecodeNoPath = 10036;
// A raw intro keeps at most this many seconds of audio.
const int kIntroMaxSeconds = 10;

class ChEBaseTestImpl : public AudioTransport {
 public:
  ChEBaseTestImpl(int32_t instance_id, AudioProcessing* near_end_apm);
  ~ChEBaseTestImpl() override;

  // Level test.
  void SetReportInterval(int interval_ms);
  void SetLevelStatistics(ChENetEQ* statistics);

  // Speaker test: 0 when the file opened, 1 when not (the reader stays).
  int OpenPlayoutFile(const char* path);
  void ClosePlayoutFile();
  // Coded recording: 10036 without a path, -1 for a file no decoder
  // reads, 0 when it opened.
  int StartMeetingDecode(const char* path, int decode_rate);
  void StopMeetingDecode();

  // Voice intro recording: -1 when no writer serves the rate or the file
  // cannot be opened.
  int StartRecordIntro(const char* path, int sample_rate, int duration_ms);
  int StopRecordIntro();

  // AudioTransport (device threads).
  int32_t RecordedDataIsAvailable(const void* audio_samples, uint32_t samples, uint8_t bytes_per_sample,
                                  uint8_t channels, uint32_t samples_per_sec, uint32_t total_delay_ms,
                                  int32_t clock_drift, uint32_t current_mic_level, bool key_pressed,
                                  uint32_t& new_mic_level) override;
  int32_t NeedMorePlayData(uint32_t samples, uint8_t bytes_per_sample, uint8_t channels,
                           uint32_t samples_per_sec, void* audio_samples, uint32_t& samples_out) override;
  int32_t LoopbackDataIsAvailable(const void* audio_samples, uint32_t samples, uint8_t bytes_per_sample,
                                  uint8_t channels, uint32_t samples_per_sec) override;
  void OnAudioRoutingChange(int routing) override;

  // For tests and traces.
  int report_interval() const;
  int smoothed_level() const;
  bool intro_active() const;
  int intro_rate() const;
  size_t intro_fill() const;
  size_t intro_buffer_capacity() const;
  size_t playout_buffer_capacity() const;
  bool has_decoder() const;
  bool has_file_reader() const;
  float compressor_gain() const;

 private:
  int32_t TraceId() const;
  // The block as mono at its own rate into mono_scratch_; false when it
  // does not fit.
  bool DownmixToMono(const int16_t* samples, uint32_t samples_per_channel, uint8_t channels);
  // samples_per_channel frames of in_channels at in_rate into the device
  // buffer at out_channels and out_rate; the frames written per channel, or
  // -1.
  int ConvertToDevice(const int16_t* in, int in_rate, int in_channels, int16_t* out, uint32_t out_capacity,
                      int out_rate, int out_channels);
  void LevelTest(const int16_t* samples, uint32_t samples_per_channel, uint8_t channels);
  int RawIntro(const int16_t* samples, uint32_t samples_per_channel, uint8_t channels,
               uint32_t samples_per_sec);
  void FinishRawIntro();

  const int32_t instance_id_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  AudioProcessing* const apm_;

  // Level test.
  ChENetEQ* statistics_ = nullptr;
  int report_interval_ = 0;
  int callback_count_ = 0;
  int smoothed_level_ = 0;
  std::unique_ptr<AudioLevel> level_meter_;
  std::unique_ptr<AudioFrame> level_frame_;

  // Speaker test.
  int playout_mode_ = 0;  // 0 a plain file, 1 a coded recording
  std::unique_ptr<AudioFileReader> file_reader_;
  bool file_open_ = false;
  std::unique_ptr<AudioFileReader> decoder_;
  std::vector<int16_t> pcm_buffer_;
  size_t pcm_fill_ = 0;
  std::vector<uint8_t> read_buffer_;
  std::unique_ptr<PushResampler> playout_resampler_;

  // Intro recording.
  bool intro_active_ = false;
  int16_t intro_rate_ = 32000;
  std::unique_ptr<AudioFileWriter> intro_writer_;
  std::vector<int16_t> intro_buffer_;
  size_t intro_fill_ = 0;
  int block_limit_ = 0;
  std::unique_ptr<PushResampler> intro_resampler_;
  std::unique_ptr<Compressor> compressor_;
  float compressor_gain_ = 0.0f;

  // Scratch for channel conversion, sized per call.
  std::vector<int16_t> mono_scratch_;
  std::vector<int16_t> channel_scratch_;
  std::vector<int16_t> resample_scratch_;
};

}  // namespace KovraRTC
