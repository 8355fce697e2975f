// Levels a mono signal towards full scale with a look-ahead envelope and a
// power-law gain. Output is one block late: the first block comes out
// silent and every later block carries the previous block's samples.
#pragma once

#include <cstdint>
#include <memory>

namespace KovraRTC {

class Compressor {
 public:
  // The largest block handled in one step (10 ms at 48 kHz); longer input is
  // processed in pieces.
  static const int kMaxBlockLength = 480;

  Compressor(float ratio, int mode);
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  void SetCompressionRatio(float ratio);
  void SetCompressionFrequency();

  // Compresses length mono samples in place; channels is not used. 0, or -1
  // for null samples or a length <= 0.
  int ProcessBlock(int16_t* samples, int length, int channels);

  // The envelope of x (length n) into envelope, continuing the look-ahead
  // into the previous envelope (length m; none when m is 0).
  void EnvelopFollower(float* x, float* envelope, int n, float* previous, int m);

  float power() const { return power_; }
  int rate() const { return rate_; }

 private:
  void ProcessPiece(int16_t* samples, int length);

  bool ready_;
  float floor_;
  float gate_;
  int quiet_count_;
  float attack_;
  float inverse_attack_;
  float release_;
  float power_;
  float envelope_state_;
  int rate_;
  bool gain_smoothing_;
  bool first_block_;
  float smoothed_gain_;
  int previous_length_;
  std::unique_ptr<float[]> delayed_;
  std::unique_ptr<float[]> previous_envelope_;
  std::unique_ptr<float[]> current_envelope_;
};

}  // namespace KovraRTC
