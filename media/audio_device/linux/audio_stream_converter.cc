/*
 * Turns audio from one stream format into another in blocks of 10 ms. Fill() hands out what is
 * left of the last block, then pulls input until a whole input block is gathered, and
 * ConvertBlock() resamples it and spreads it over the output channels. The audio passes through a
 * 16-bit middle form of one or two channels. Partial input and unused output stay in the object
 * between calls, so one instance serves one continuous stream.
 */
#include "media/audio_device/linux/audio_stream_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KovraRTC {

namespace {

int16_t FloatToS16(float v) {
  const float scaled = v * 32768.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lrintf(scaled));
}

}  // namespace

AudioStreamConverter* AudioStreamConverter::Create(const ConverterFormat& in,
                                                   const ConverterFormat& out) {
  // A 10 ms block must be a whole number of frames: 44100 gives 441, while 22050 would give 220.5
  // and is refused.
  if (in.channels == 0 || out.channels == 0 || in.sample_rate % 100 != 0 ||
      out.sample_rate % 100 != 0 || in.sample_rate == 0 || out.sample_rate == 0) {
    return nullptr;
  }
  // Owned here until release(), so a refused resampler setup frees the converter; on success the
  // caller owns it.
  std::unique_ptr<AudioStreamConverter> c(new AudioStreamConverter(in, out));
  if (c->resampler_.InitializeIfNeeded(static_cast<int>(in.sample_rate),
                                       static_cast<int>(out.sample_rate),
                                       static_cast<int>(c->mid_channels_)) != 0) {
    return nullptr;
  }
  return c.release();
}

// Mono at either end makes the middle form mono. From 48000 Hz stereo to 44100 Hz mono, the blocks
// are 480 and 441 frames and in_acc_ holds 480 samples.
AudioStreamConverter::AudioStreamConverter(const ConverterFormat& in, const ConverterFormat& out)
    : in_(in),
      out_(out),
      mid_channels_((in.channels == 1 || out.channels == 1) ? 1 : 2),
      in_block_frames_(in.sample_rate / 100),
      out_block_frames_(out.sample_rate / 100),
      in_acc_(in_block_frames_ * mid_channels_),
      mid_out_(out_block_frames_ * mid_channels_) {
  if (out.is_float) {
    pending_float_.resize(out_block_frames_ * out.channels);
  } else {
    pending_int_.resize(out_block_frames_ * out.channels);
  }
}

void AudioStreamConverter::Reset() {
  in_acc_frames_ = 0;
  pending_pos_ = 0;
  pending_frames_ = 0;
}

// The caller keeps in_acc_frames_ + frames within one block. Input channels past the second are
// ignored.
void AudioStreamConverter::AppendInput(const void* data, uint32_t frames) {
  const uint32_t ch = in_.channels;
  int16_t* dst = &in_acc_[in_acc_frames_ * mid_channels_];
  for (uint32_t f = 0; f < frames; ++f) {
    int32_t s0;
    int32_t s1;
    if (in_.is_float) {
      const float* src = static_cast<const float*>(data) + f * ch;
      s0 = FloatToS16(src[0]);
      s1 = ch > 1 ? FloatToS16(src[1]) : s0;
    } else {
      const int16_t* src = static_cast<const int16_t*>(data) + f * ch;
      s0 = src[0];
      s1 = ch > 1 ? src[1] : s0;
    }
    if (mid_channels_ == 1) {
      // The sum is taken in 32 bits, so two full-scale samples cannot overflow; mono input has s1
      // equal to s0 and passes unchanged.
      dst[f] = static_cast<int16_t>((s0 + s1) / 2);
    } else {
      dst[2 * f] = static_cast<int16_t>(s0);
      dst[2 * f + 1] = static_cast<int16_t>(s1);
    }
  }
  in_acc_frames_ += frames;
}

void AudioStreamConverter::ConvertBlock() {
  resampler_.Resample(in_acc_.data(), static_cast<int>(in_acc_.size()), mid_out_.data(),
                      static_cast<int>(mid_out_.size()));
  in_acc_frames_ = 0;
  const uint32_t och = out_.channels;
  for (uint32_t f = 0; f < out_block_frames_; ++f) {
    const int16_t l = mid_out_[f * mid_channels_];
    const int16_t r = mid_channels_ == 2 ? mid_out_[f * 2 + 1] : l;
    for (uint32_t c = 0; c < och; ++c) {
      // Mono fills every channel; stereo goes to the first two.
      int16_t v = mid_channels_ == 1 ? l : (c == 0 ? l : (c == 1 ? r : 0));
      if (out_.is_float) {
        pending_float_[f * och + c] = static_cast<float>(v) / 32768.0f;
      } else {
        pending_int_[f * och + c] = v;
      }
    }
  }
  pending_pos_ = 0;
  pending_frames_ = out_block_frames_;
}

int32_t AudioStreamConverter::Fill(ConverterInputProc proc, void* user, uint32_t* io_frames,
                                   void* out) {
  const uint32_t want = *io_frames;
  uint32_t produced = 0;
  const uint32_t och = out_.channels;
  while (produced < want) {
    // With 480-frame output blocks, a first request for 512 takes one block and 32 frames of the
    // next; the other 448 wait for the next call.
    if (pending_frames_ > 0) {
      const uint32_t n = std::min(pending_frames_, want - produced);
      if (out_.is_float) {
        memcpy(static_cast<float*>(out) + produced * och, &pending_float_[pending_pos_ * och],
               n * och * sizeof(float));
      } else {
        memcpy(static_cast<int16_t*>(out) + produced * och, &pending_int_[pending_pos_ * och],
               n * och * sizeof(int16_t));
      }
      pending_pos_ += n;
      pending_frames_ -= n;
      produced += n;
      continue;
    }
    // Frames gathered before an early return stay in in_acc_, and the next call asks just for the
    // rest.
    while (in_acc_frames_ < in_block_frames_) {
      uint32_t packets = in_block_frames_ - in_acc_frames_;
      const void* data = nullptr;
      const int32_t res = proc(user, &packets, &data);
      if (res != 0) {
        *io_frames = produced;
        return res;
      }
      if (packets == 0 || data == nullptr) {
        // The input has nothing now; what was made so far is the answer.
        *io_frames = produced;
        return 0;
      }
      // Keeps AppendInput() inside in_acc_ if the input function reports more than it was asked
      // for.
      packets = std::min(packets, in_block_frames_ - in_acc_frames_);
      AppendInput(data, packets);
    }
    ConvertBlock();
  }
  *io_frames = produced;
  return 0;
}

}  // namespace KovraRTC
