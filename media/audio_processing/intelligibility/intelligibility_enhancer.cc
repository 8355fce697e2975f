/*
 * Tracks the power of render speech against that of capture noise and derives a compression ratio
 * from the two. Noise estimates are queued by SetCaptureNoiseEstimate and drained by
 * ProcessRenderAudio, which then sets the speech flag and runs the transform. The transform calls
 * back into ProcessAudioBlock, where the speech power and the ratio are updated.
 * CompressRenderAudio applies the latest ratio to the samples, as the transform itself serves only
 * for analysis.
 */
#include "media/audio_processing/intelligibility/intelligibility_enhancer.h"

#include <algorithm>
#include <cmath>

#include "media/audio_processing/additions/compressor.h"
#include "media/audio_processing/vad/voice_activity_detector.h"
#include "media/base/common_audio/audio_util.h"
#include "media/base/system/trace/logging.h"
#include "media/base/common_audio/window_generator.h"

namespace KovraRTC {

namespace {

constexpr size_t kBlockLength = 256;
constexpr size_t kShift = 128;
constexpr float kKbdAlpha = 1.5f;
constexpr float kClearDecay = 0.995f;
constexpr float kNoiseDecay = 0.95f;
constexpr float kVoiceThreshold = 0.6f;
constexpr int kChunksForSpeech = 10;
constexpr float kMaxRatio = 8.0f;
constexpr float kRatioDecay = 0.992f;
constexpr float kLoudNoise = 1e9f;

// Rounds 16 ms of samples up to a power of two and returns the bins of its real spectrum: 16000 Hz
// gives 256 samples and 129 bins.
size_t ComplexLength(int rate) {
  size_t n = 1;
  const size_t samples = static_cast<size_t>(rate) * 16 / 1000;
  while (n < samples) n <<= 1;
  return n / 2 + 1;
}

}  // namespace

IntelligibilityEnhancer::IntelligibilityEnhancer(int sample_rate_hz, size_t num_render_channels,
                                                 size_t num_noise_bins, SpeechProbability speech)
    : active_(false),
      num_freqs_(ComplexLength(sample_rate_hz)),
      chunk_length_(static_cast<size_t>(sample_rate_hz / 100)),
      sample_rate_hz_(sample_rate_hz),
      num_render_channels_(num_render_channels),
      num_noise_bins_(num_noise_bins),
      clear_power_(num_freqs_, kClearDecay),
      noise_power_(num_noise_bins, kNoiseDecay),
      window_(kBlockLength),
      speech_(std::move(speech)),
      vad_(speech_ ? nullptr : new VoiceActivityDetector()),
      vad_buffer_(chunk_length_),
      chunks_since_voice_(kChunksForSpeech),
      is_speech_(false),
      snr_(128.0f),
      compression_ratio_(1.0f),
      compressor_(new Compressor(2.0f, 1)),
      queue_(kNoiseSlots, std::vector<float>(num_noise_bins, 0.0f)),
      queue_head_(0),
      queue_count_(0),
      noise_(num_noise_bins, 0.0f) {
  // The window has to be filled before the transform is built from it.
  WindowGenerator::KaiserBesselDerived(kKbdAlpha, kBlockLength, window_.data());
  // The transform receives this object as its callback, so the enhancer must stay at the same
  // address.
  transform_.reset(new LappedTransform(num_render_channels, num_render_channels, chunk_length_,
                                       window_.data(), kBlockLength, kShift, this));
}

IntelligibilityEnhancer::~IntelligibilityEnhancer() = default;

bool IntelligibilityEnhancer::SetCaptureNoiseEstimate(const std::vector<float>& noise) {
  if (!active_) return false;
  // A full queue refuses the new estimate and keeps the older ones.
  if (queue_count_ == kNoiseSlots) return false;
  std::vector<float>& slot = queue_[(queue_head_ + queue_count_) % kNoiseSlots];
  // Clearing first leaves zeros in the upper bins when the estimate is shorter than the slot; a
  // longer one is cut.
  std::fill(slot.begin(), slot.end(), 0.0f);
  std::copy(noise.begin(), noise.begin() + std::min(noise.size(), slot.size()), slot.begin());
  ++queue_count_;
  return true;
}

void IntelligibilityEnhancer::ProcessRenderAudio(float* const* audio, int sample_rate_hz,
                                                 size_t num_channels) {
  if (!active_) return;
  if (sample_rate_hz != sample_rate_hz_) {
    LOG(LS_ERROR) << "Error in Intelligibility Enhancement, sample_rate_hz_("
                        << sample_rate_hz_ << ") != sample_rate_hz(" << sample_rate_hz << ")";
  }
  if (num_channels != num_render_channels_) {
    LOG(LS_ERROR) << "Error in Intelligibility Enhancement, num_render_channels_("
                        << num_render_channels_ << ") != num_channels(" << num_channels << ")";
  }
  while (queue_count_ > 0) {
    // Swapping avoids a copy and leaves the slot with a buffer of the same size for reuse.
    noise_.swap(queue_[queue_head_]);
    queue_head_ = (queue_head_ + 1) % kNoiseSlots;
    --queue_count_;
    noise_power_.Step(noise_.data());
  }
  // Must precede the transform, whose callback reads the flag. Only the first channel is judged.
  is_speech_ = IsSpeech(audio[0]);
  // The transform reads the chunk; its output is not used.
  transform_->ProcessChunk(audio, audio);
}

bool IntelligibilityEnhancer::IsSpeech(const float* chunk) {
  FloatS16ToS16(chunk, chunk_length_, vad_buffer_.data());
  float p = 0.0f;
  if (speech_) {
    p = speech_(vad_buffer_.data(), chunk_length_, sample_rate_hz_);
  } else {
    vad_->ProcessChunk(vad_buffer_.data(), chunk_length_, sample_rate_hz_);
    p = vad_->last_voice_probability();
  }
  // Speech is held over short pauses: after a voiced chunk the next nine quiet ones still count,
  // and the tenth ends it. The counter starts at and stops at the limit, so nothing counts as
  // speech before the first voiced chunk.
  if (p > kVoiceThreshold) {
    chunks_since_voice_ = 0;
  } else if (chunks_since_voice_ < kChunksForSpeech) {
    ++chunks_since_voice_;
  }
  return chunks_since_voice_ < kChunksForSpeech;
}

void IntelligibilityEnhancer::ProcessAudioBlock(const std::complex<float>* const* in_block,
                                                size_t /*num_in_channels*/,
                                                size_t /*num_frequencies*/,
                                                size_t /*num_out_channels*/,
                                                std::complex<float>* const* /*out_block*/) {
  // Pauses do not dilute the speech power, but the ratio is still updated on every block.
  if (is_speech_) clear_power_.Step(in_block[0]);
  SnrBasedEffectActivation();
}

void IntelligibilityEnhancer::SnrBasedEffectActivation() {
  float s = 0.0f, n = 0.0f;
  for (size_t i = 0; i < num_freqs_; ++i) s += clear_power_.power()[i];
  s *= 0.08f;
  for (size_t i = 0; i < std::min(num_freqs_, num_noise_bins_); ++i) n += noise_power_.power()[i];
  // Leaky average with weights 0.08 and 0.92, so a steady power ratio of 100 settles at 8 + 92 =
  // 100. The tiny term prevents division by zero, and the cap limits the result when there is
  // hardly any noise.
  snr_ = std::min(1000.0f, s / (n + std::ldexp(1.0f, -23)) + 0.92f * snr_);
  const float step = 1.0f - kRatioDecay;
  // With this step alone the ratio drifts back to 1, meaning no compression.
  float b = step;
  if (n > kLoudNoise) {
    // In loud noise the ratio drifts towards c instead: an snr_ of 16 gives 3.6, and 100 gives
    // 1.2. At 256 it would be 0.6, so the target stays 1.
    const float c = std::min(16.0f / std::sqrt(snr_) - 0.4f, kMaxRatio);
    b = c >= 1.0f ? step * c : step;
  }
  // Moves 0.8 percent of the way per block; from 1 towards 3.6 the first step gives 1.0208.
  compression_ratio_ = std::max(1.0f, std::min(kMaxRatio, kRatioDecay * compression_ratio_ + b));
  compressor_->SetCompressionRatio(compression_ratio_);
}

// Does not check active_, and uses whatever ratio was last set.
int IntelligibilityEnhancer::CompressRenderAudio(int16_t* samples, int length, int channels) {
  return compressor_->ProcessBlock(samples, length, channels);
}

}  // namespace KovraRTC
