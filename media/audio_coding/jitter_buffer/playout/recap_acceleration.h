// Time-scale compressor of the recap replay: a waveform-similarity
// overlap-add on one channel that plays loud passages 1.25 times and quiet
// ones 2.5 times faster.
#pragma once

#include <cstdint>

namespace KovraRTC {

class RecapAcceleration {
 public:
  static constexpr int kBufferSize = 4000;
  // Most samples one cycle writes (48 kHz, loud: 1440).
  static constexpr int kMaxEmit = 1440;

  RecapAcceleration();
  RecapAcceleration(const RecapAcceleration&) = delete;
  RecapAcceleration& operator=(const RecapAcceleration&) = delete;

  // segment_length: 120 x fs / 8000 samples; speed: 0.8 for the owner.
  // Drops buffered input (its pacing no longer holds).
  void RECAP_ParasCalculation(int segment_length, float speed);
  // Appends count samples (input may be null with count 0) and runs at most
  // one cycle, writing *output_length samples (at most kMaxEmit). Returns
  // true when enough input remains for another cycle. Input that would not
  // fit in the buffer is refused whole: *output_length = -1, false returned,
  // nothing changes; feed it in pieces of at most FreeSpace().
  bool RECAP_Process(const int16_t* input, int count, int16_t* output, int* output_length);

  int FreeSpace() const { return kBufferSize - fill_; }
  int buffered() const { return fill_; }
  int advance() const { return advance_; }
  int emit() const { return emit_; }
  int needed() const { return needed_; }
  int segment_length() const { return segment_length_; }
  int cycles() const { return cycles_; }

 private:
  void SetRate(float speed);
  int BestOverlap() const;
  void CrossFade(int overlap);
  void Consume(int count);

  int16_t input_[kBufferSize];
  int fill_;
  int16_t memory_[kBufferSize];
  int segment_length_;
  int search_length_;
  int advance_;
  int emit_;
  int needed_;
  int cycles_;
};

}  // namespace KovraRTC
