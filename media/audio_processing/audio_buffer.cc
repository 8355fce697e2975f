/*
 * Holds one frame's samples per channel while the processing steps work on them. DeinterleaveFrom
 * starts a frame, either by pointing at a mono frame's own samples or by copying several channels
 * apart; InterleaveTo ends it by writing back what does not already sit in the frame. In between,
 * Mix can fold stereo to mono, and the band accessors give out the split arrays, or the full-band
 * samples as the low band where no split exists.
 */
#include "media/audio_processing/audio_buffer.h"

#include <cstring>

namespace KovraRTC {

namespace {

void StereoToMono(const int16_t* left, const int16_t* right, int16_t* out, int samples) {
  for (int i = 0; i < samples; ++i) {
    // The sum is formed in 32 bits: 30000 + 20000 would not fit 16 bits, yet halves to 25000.
    out[i] = static_cast<int16_t>((static_cast<int32_t>(left[i]) + right[i]) >> 1);
  }
}

}  // namespace

AudioBuffer::AudioBuffer(int max_num_channels, int samples_per_channel)
    : max_num_channels_(max_num_channels),
      num_channels_(0),
      num_mixed_channels_(0),
      num_mixed_low_pass_channels_(0),
      data_was_mixed_(false),
      samples_per_channel_(samples_per_channel),
      samples_per_split_channel_(samples_per_channel),
      reference_copied_(false),
      activity_(AudioFrame::kVadUnknown),
      is_muted_(false),
      data_(nullptr) {
  const size_t n = static_cast<size_t>(max_num_channels_) * kMaxSamplesPerChannel;
  if (max_num_channels_ > 1) {
    channels_.reset(new int16_t[n]());
    mixed_low_pass_channels_.reset(new int16_t[n]());
  }
  low_pass_reference_channels_.reset(new int16_t[n]());
  // These are the 32 and 48 kHz frames of 10 ms. Their bands hold 160 samples each; at other
  // lengths the split length stays equal to the full one.
  if (samples_per_channel_ == 320 || samples_per_channel_ == 480) {
    samples_per_split_channel_ = kSplitSamples;
    split_channels_.reset(new SplitChannel[max_num_channels_]());
  }
}

AudioBuffer::~AudioBuffer() {}

int16_t* AudioBuffer::data(int channel) const {
  // Set for a mono frame only, which has a single channel, so the index is ignored.
  if (data_ != nullptr) return data_;
  if (!channels_) return nullptr;
  return &channels_[static_cast<size_t>(channel) * kMaxSamplesPerChannel];
}

int16_t* AudioBuffer::low_pass_split_data(int channel) const {
  if (!split_channels_) return data(channel);
  return split_channels_[channel].low_pass_data;
}

int16_t* AudioBuffer::high_pass_split_data(int channel) const {
  if (!split_channels_) return nullptr;
  return split_channels_[channel].high_pass_data;
}

int16_t* AudioBuffer::extra_pass_split_data(int channel) const {
  if (!split_channels_) return data(channel);
  return split_channels_[channel].extra_pass_data;
}

int16_t* AudioBuffer::mixed_low_pass_data(int channel) const {
  if (!mixed_low_pass_channels_) return nullptr;
  return &mixed_low_pass_channels_[static_cast<size_t>(channel) * kMaxSamplesPerChannel];
}

int16_t* AudioBuffer::low_pass_reference(int channel) const {
  // The array outlives the frame, so this flag is what keeps an earlier frame's copy from being
  // taken for the current one.
  if (!reference_copied_) return nullptr;
  return &low_pass_reference_channels_[static_cast<size_t>(channel) * kMaxSamplesPerChannel];
}

int32_t* AudioBuffer::analysis_filter_state1(int channel) const {
  return split_channels_ ? split_channels_[channel].analysis_filter_state1 : nullptr;
}
int32_t* AudioBuffer::analysis_filter_state2(int channel) const {
  return split_channels_ ? split_channels_[channel].analysis_filter_state2 : nullptr;
}
int32_t* AudioBuffer::synthesis_filter_state1(int channel) const {
  return split_channels_ ? split_channels_[channel].synthesis_filter_state1 : nullptr;
}
int32_t* AudioBuffer::synthesis_filter_state2(int channel) const {
  return split_channels_ ? split_channels_[channel].synthesis_filter_state2 : nullptr;
}

// Clears the mix and reference marks but leaves the split filter states, because the filters run
// on from one frame to the next. After the mono path the buffer points into the frame, which must
// stay alive until InterleaveTo is done.
void AudioBuffer::DeinterleaveFrom(AudioFrame* frame) {
  num_channels_ = frame->num_channels_;
  num_mixed_channels_ = 0;
  num_mixed_low_pass_channels_ = 0;
  data_was_mixed_ = false;
  reference_copied_ = false;
  activity_ = frame->vad_activity_;
  is_muted_ = frame->energy_ == 0;
  data_ = nullptr;

  if (num_channels_ == 1) {
    // Worked on in place: no copy for the common mono case.
    data_ = frame->data_;
    return;
  }
  for (int c = 0; c < num_channels_ && c < max_num_channels_; ++c) {
    int16_t* dst = data(c);
    const int16_t* src = frame->data_ + c;
    // Channel c of sample i lies at i * num_channels_ + c: with stereo, the right sample 3 is
    // data_[7].
    for (int i = 0; i < samples_per_channel_; ++i) dst[i] = src[i * num_channels_];
  }
}

void AudioBuffer::InterleaveTo(AudioFrame* frame, bool data_changed) const {
  frame->vad_activity_ = activity_;
  if (!data_changed) return;
  if (num_channels_ == 1) {
    // Without a mix the mono samples were changed in the frame itself; after one they are in
    // channels_ and have to be copied.
    if (data_was_mixed_) {
      std::memcpy(frame->data_, data(0), sizeof(int16_t) * samples_per_channel_);
    }
    return;
  }
  for (int c = 0; c < num_channels_; ++c) {
    const int16_t* src = data(c);
    int16_t* dst = frame->data_ + c;
    for (int i = 0; i < samples_per_channel_; ++i) dst[i * num_channels_] = src[i];
  }
}

void AudioBuffer::Mix(int num_mixed_channels) {
  // Only stereo to mono is needed.
  if (num_channels_ != 2 || num_mixed_channels != 1 || !channels_) return;
  // Channel 0 is input and output at once, which works because each sample is read before it is
  // written.
  StereoToMono(data(0), data(1), data(0), samples_per_channel_);
  num_channels_ = num_mixed_channels;
  num_mixed_channels_ = num_mixed_channels;
  data_was_mixed_ = true;
}

void AudioBuffer::CopyAndMixLowPass(int num_mixed_channels) {
  if (num_channels_ != 2 || num_mixed_channels != 1 || !mixed_low_pass_channels_) return;
  StereoToMono(low_pass_split_data(0), low_pass_split_data(1), mixed_low_pass_data(0),
               samples_per_split_channel_);
  // num_channels_ stays 2 here, unlike in Mix: the stereo bands remain and the mono mix lies
  // beside them.
  num_mixed_low_pass_channels_ = num_mixed_channels;
}

void AudioBuffer::CopyLowPassToReference() {
  reference_copied_ = true;
  for (int c = 0; c < num_channels_; ++c) {
    std::memcpy(&low_pass_reference_channels_[static_cast<size_t>(c) * kMaxSamplesPerChannel],
                low_pass_split_data(c), sizeof(int16_t) * samples_per_split_channel_);
  }
}

}  // namespace KovraRTC
