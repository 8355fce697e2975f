// The jitter buffer's own comfort noise: learns the spectrum of the decoded
// audio (minimum statistics over 64-sample blocks with a 128-point real FFT)
// and synthesises noise with that spectrum and random phases. Works at 8, 16
// and 32 kHz (the low band only at 32 kHz); silent at 48 kHz.
#pragma once

#include <cstddef>
#include <cstdint>

struct RingBuffer;

namespace KovraRTC {

class AudioMultiVector;

class LocalCng {
 public:
  static constexpr int kMaxGenerate = 640;

  LocalCng();
  ~LocalCng();
  LocalCng(const LocalCng&) = delete;
  LocalCng& operator=(const LocalCng&) = delete;

  // Creates the rings and clears the estimate; 0, or -1 when memory is short.
  int Init();
  void Free();
  // The next generated piece blends into the playout buffer again.
  void Reset();
  void EnableFading(bool enable) { fading_ = enable; }
  // The post-decode detector's silence mode of the next frame.
  void SetSilenceMode(int mode) { silence_mode_ = mode; }
  // Learns from one decoded frame; -1 for a null frame, a 32 kHz frame
  // shorter than 320 samples or a generator without Init.
  int Update(const int16_t* decoded, size_t length, int fs_hz);
  // Writes length samples of noise into channel 0 of output (see .cc).
  int GenerateCN(size_t length, size_t overlap, AudioMultiVector* output,
                 AudioMultiVector* sync_buffer);
  // Adds noise to the first length samples of channel 0 of output.
  int AddCN(size_t length, size_t overlap, AudioMultiVector* output,
            AudioMultiVector* sync_buffer);

  int fs_hz() const { return fs_hz_; }
  int block_count() const { return block_count_; }
  int silence_block_count() const { return silence_block_count_; }
  int16_t fade_gain() const { return fade_gain_; }
  bool first_call() const { return first_call_; }
  // True when generation produces noise rather than zeros.
  bool Ready() const;

 private:
  static constexpr int kBlock = 64;
  static constexpr int kBins = 65;
  static constexpr int kFrame = 80;
  static constexpr size_t kInputRing = 224;
  static constexpr size_t kOutputRing = 704;

  void FeedFrame(const int16_t* low, const int16_t* high);
  void AnalyseBlock();
  void SynthesiseBlock();
  // n <= kMaxGenerate samples of noise (or zeros while not Ready).
  void Generate(size_t n, int16_t* out);
  void Fade(int16_t* samples, size_t n);
  void BlendIntoSyncBuffer(size_t overlap, const int16_t* noise, AudioMultiVector* sync_buffer);

  int fs_hz_;
  int fs_mult_;
  int16_t band_low_[160];
  int16_t band_high_[160];
  int32_t analysis_state1_[6];
  int32_t analysis_state2_[6];
  int32_t synthesis_state1_[6];
  int32_t synthesis_state2_[6];
  RingBuffer* low_in_;
  RingBuffer* high_in_;
  RingBuffer* low_out_;
  RingBuffer* high_out_;
  float prev_low_[kBlock];
  float cur_low_[kBlock];
  float prev_high_[kBlock];
  float cur_high_[kBlock];
  float smoothed_[kBins];   // S
  float minimum_[kBins];    // M
  float noise_[kBins];      // N
  float overlap_[kBlock];
  const float* generation_spectrum_;
  int block_count_;
  int silence_block_count_;
  uint32_t seed_;
  bool first_call_;
  bool fading_;
  int silence_mode_;
  int16_t fade_gain_;
};

}  // namespace KovraRTC
