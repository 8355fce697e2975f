// Converts audio between a device's stream format and the engine's format:
// rate (the 10 ms push resampler), sample type (32-bit float or 16-bit
// integer) and channel layout. Like the pull converters of sound APIs, it
// asks an input function for data as it needs it; the input function may
// hand over less than asked, and a non-zero result from it (1: no more
// data) ends the conversion with that result.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/base/common_audio/push_resampler.h"

namespace KovraRTC {

struct ConverterFormat {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  bool is_float = false;  // else 16-bit signed integer
};

// Asked for *packets input frames: points *data at interleaved input frames
// and sets *packets to the frames handed over; 0, or non-zero to stop.
typedef int32_t (*ConverterInputProc)(void* user, uint32_t* packets, const void** data);

class AudioStreamConverter {
 public:
  // None for a format this converter cannot handle (rate whose 10 ms block
  // is not a whole number of frames or too short, no channels).
  static AudioStreamConverter* Create(const ConverterFormat& in, const ConverterFormat& out);

  // Writes *io_frames output frames to out. Returns 0, or the input
  // function's non-zero result with *io_frames set to the frames written.
  int32_t Fill(ConverterInputProc proc, void* user, uint32_t* io_frames, void* out);

  // Drops partial input and pending output.
  void Reset();

  // Output frames converted and not yet handed out (less than a block).
  uint32_t pending_frames() const { return pending_frames_; }

  const ConverterFormat& input_format() const { return in_; }
  const ConverterFormat& output_format() const { return out_; }

 private:
  AudioStreamConverter(const ConverterFormat& in, const ConverterFormat& out);
  void AppendInput(const void* data, uint32_t frames);
  void ConvertBlock();

  ConverterFormat in_;
  ConverterFormat out_;
  uint32_t mid_channels_;
  uint32_t in_block_frames_;
  uint32_t out_block_frames_;
  PushResampler resampler_;
  std::vector<int16_t> in_acc_;
  uint32_t in_acc_frames_ = 0;
  std::vector<int16_t> mid_out_;
  std::vector<float> pending_float_;
  std::vector<int16_t> pending_int_;
  uint32_t pending_pos_ = 0;
  uint32_t pending_frames_ = 0;
};

}  // namespace KovraRTC
