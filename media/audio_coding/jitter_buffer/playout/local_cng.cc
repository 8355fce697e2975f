/*
 * Learns a noise spectrum from decoded audio and turns it back into noise for the playout path.
 * Update cuts frames into 80-sample pieces, FeedFrame queues them in a ring, and AnalyseBlock
 * takes out 64 samples at a time to refresh the spectrum. In the other direction GenerateCN and
 * AddCN call Generate, which runs SynthesiseBlock until the output ring holds enough. Both
 * directions meet in generation_spectrum_ and the block counters behind Ready. Init has to succeed
 * before Update learns anything, and Reset makes the next piece cross-fade into the playout buffer
 * again.
 */
#include "media/audio_coding/jitter_buffer/playout/local_cng.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/audio_coding/jitter_buffer/buffers/audio_multi_vector.h"
#include "media/audio_processing/aec/aec_rdft.h"
#include "media/audio_processing/splitting_filter.h"
#include "media/base/data/ring_buffer.h"
#include "media/base/signal_processing/signal_processing.h"

namespace KovraRTC {

namespace {

constexpr float kPiF = 3.14159265358979f;

// Square-root Hanning window of the overlap-add synthesis, 65 values.
struct SqrtHanning {
  // There are 65 entries because the falling half reads w[64 - i], which starts at w[64] = 1.
  // Since w[i] squared plus w[64 - i] squared is 1, overlapping blocks with independent phases
  // keep a constant noise power.
  float w[65];
  SqrtHanning() {
    for (int i = 0; i <= 64; ++i) w[i] = std::sin(kPiF * static_cast<float>(i) / 128.0f);
  }
};
const SqrtHanning& Window() {
  static const SqrtHanning window;
  return window;
}

// cos and sin of the synthesis phase 2 pi u / 32768 for every 15-bit random
// value u, computed once with the same float expression the synthesis
// would evaluate (so the noise is the same to the bit), which takes the two
// calls per bin out of every generated block.
struct PhaseTable {
  float cos_sin[2 * 32768];
  PhaseTable() {
    for (int u = 0; u < 32768; ++u) {
      const float phase = 2.0f * kPiF * static_cast<float>(u) / 32768.0f;
      cos_sin[2 * u] = std::cos(phase);
      cos_sin[2 * u + 1] = std::sin(phase);
    }
  }
};
// The table takes 65536 floats and is filled on the first synthesised block, which therefore costs
// far more than later ones.
const float* Phases() {
  static const PhaseTable table;
  return table.cos_sin;
}

// Q15 cross-fade step for an overlap of n samples: 5461, 2979, 1560 and 1057
// for the concealment overlaps at 8, 16, 32 and 48 kHz.
int FadeStep(size_t n) {
  return static_cast<int>((32768 + (n + 1) / 2) / (n + 1));
}

}  // namespace

// The rings stay null until Init, so a generator that is merely constructed refuses Update and
// generates zeros.
LocalCng::LocalCng()
    : fs_hz_(32000), fs_mult_(4), low_in_(nullptr), high_in_(nullptr), low_out_(nullptr),
      high_out_(nullptr), generation_spectrum_(noise_), block_count_(0),
      silence_block_count_(0), seed_(777), first_call_(true), fading_(false), silence_mode_(0),
      fade_gain_(16384) {
  memset(band_low_, 0, sizeof(band_low_));
  memset(band_high_, 0, sizeof(band_high_));
  memset(analysis_state1_, 0, sizeof(analysis_state1_));
  memset(analysis_state2_, 0, sizeof(analysis_state2_));
  memset(synthesis_state1_, 0, sizeof(synthesis_state1_));
  memset(synthesis_state2_, 0, sizeof(synthesis_state2_));
  memset(prev_low_, 0, sizeof(prev_low_));
  memset(cur_low_, 0, sizeof(cur_low_));
  memset(prev_high_, 0, sizeof(prev_high_));
  memset(cur_high_, 0, sizeof(cur_high_));
  memset(smoothed_, 0, sizeof(smoothed_));
  memset(overlap_, 0, sizeof(overlap_));
  std::fill(minimum_, minimum_ + kBins, 100000.0f);
  std::fill(noise_, noise_ + kBins, 100.0f);
}

LocalCng::~LocalCng() { Free(); }

// Nulling the pointers prevents a second release when Init or the destructor runs after this. It
// also makes Update return -1 and Generate write zeros from then on.
void LocalCng::Free() {
  KovraRtc_FreeBuffer(low_in_);
  KovraRtc_FreeBuffer(high_in_);
  KovraRtc_FreeBuffer(low_out_);
  KovraRtc_FreeBuffer(high_out_);
  low_in_ = high_in_ = low_out_ = high_out_ = nullptr;
}

// Also restarts a used generator: the old rings are released first and learning begins at block 0.
// The sample rate, the fading switch and the silence mode keep their values. If one ring cannot be
// created, all are released, so the null checks on a single ring elsewhere are enough.
int LocalCng::Init() {
  Free();
  low_in_ = KovraRtc_CreateBuffer(kInputRing, sizeof(int16_t));
  high_in_ = KovraRtc_CreateBuffer(kInputRing, sizeof(int16_t));
  low_out_ = KovraRtc_CreateBuffer(kOutputRing, sizeof(int16_t));
  high_out_ = KovraRtc_CreateBuffer(kOutputRing, sizeof(int16_t));
  if (low_in_ == nullptr || high_in_ == nullptr || low_out_ == nullptr || high_out_ == nullptr) {
    Free();
    return -1;
  }
  KovraRtc_InitBuffer(low_in_);
  KovraRtc_InitBuffer(high_in_);
  KovraRtc_InitBuffer(low_out_);
  KovraRtc_InitBuffer(high_out_);
  memset(prev_low_, 0, sizeof(prev_low_));
  memset(cur_low_, 0, sizeof(cur_low_));
  memset(prev_high_, 0, sizeof(prev_high_));
  memset(cur_high_, 0, sizeof(cur_high_));
  memset(smoothed_, 0, sizeof(smoothed_));
  std::fill(minimum_, minimum_ + kBins, 100000.0f);
  std::fill(noise_, noise_ + kBins, 100.0f);
  memset(overlap_, 0, sizeof(overlap_));
  generation_spectrum_ = noise_;
  block_count_ = 0;
  seed_ = 777;
  silence_block_count_ = 0;
  // The FFT tables must exist before the first AnalyseBlock or SynthesiseBlock.
  aec_rdft_init();
  first_call_ = true;
  fade_gain_ = 16384;
  return 0;
}

// The learnt spectrum, the counters and any queued noise are kept; the cross-fade is armed again
// and the fade gain returns to 1.0 in Q14.
void LocalCng::Reset() {
  first_call_ = true;
  fade_gain_ = 16384;
}

// At 8 kHz this takes 25 blocks of 64 samples, 200 ms of audio, with at least 5 of them in silence
// mode; at 16 kHz 50 and 10 blocks cover the same time. At 32 kHz the low band runs at 16 kHz, so
// 100 blocks last 400 ms.
bool LocalCng::Ready() const {
  return block_count_ >= 25 * fs_mult_ && silence_block_count_ >= 5 * fs_mult_ &&
         fs_hz_ <= 32000;
}

int LocalCng::Update(const int16_t* decoded, size_t length, int fs_hz) {
  if (decoded == nullptr || low_in_ == nullptr) return -1;
  if (fs_hz == 32000 && length < 320) return -1;
  if (fs_hz != fs_hz_) {
    fs_hz_ = fs_hz;
    fs_mult_ = std::max(1, fs_hz / 8000);
  }
  // At 32 kHz the 320 samples split into two bands of 160, fed as two pairs of 80. Lower rates are
  // fed directly, and a remainder below 80 samples is dropped: 200 samples give two pieces. Above
  // 32 kHz nothing is learnt, yet the result is still 0.
  if (fs_hz == 32000) {
    // Only the first 10 ms of a longer frame are learnt from.
    SplittingFilter::SplittingFilterAnalysis(decoded, band_low_, band_high_, analysis_state1_,
                                             analysis_state2_);
    FeedFrame(band_low_, band_high_);
    FeedFrame(band_low_ + kFrame, band_high_ + kFrame);
  } else if (fs_hz < 32000) {
    const int frames = static_cast<int16_t>(length / kFrame);
    for (int i = 0; i < frames; ++i) FeedFrame(decoded + i * kFrame, nullptr);
  }
  return 0;
}

// At most 63 samples remain after the loop, so the next 80 bring the ring to 143 at most, well
// within its 224.
void LocalCng::FeedFrame(const int16_t* low, const int16_t* high) {
  KovraRtc_WriteBuffer(low_in_, low, kFrame);
  if (high != nullptr) KovraRtc_WriteBuffer(high_in_, high, kFrame);
  while (KovraRtc_available_read(low_in_) >= static_cast<size_t>(kBlock)) AnalyseBlock();
}

void LocalCng::AnalyseBlock() {
  int16_t block[kBlock];
  if (fs_hz_ == 32000) {
    // A short read is padded with zeros, as the high ring can hold less than the low one after a
    // change of rate.
    const size_t got = KovraRtc_ReadBuffer(high_in_, nullptr, block, kBlock);
    for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i)
      cur_high_[i] = i < got ? static_cast<float>(block[i]) : 0.0f;
  }
  KovraRtc_ReadBuffer(low_in_, nullptr, block, kBlock);
  for (int i = 0; i < kBlock; ++i) cur_low_[i] = static_cast<float>(block[i]);

  // Each transform spans the previous and the current block, so successive transforms overlap by
  // half.
  float fft[2 * kBlock];
  memcpy(fft, prev_low_, sizeof(prev_low_));
  memcpy(fft + kBlock, cur_low_, sizeof(cur_low_));
  aec_rdft_forward_128(fft);
  float power[kBins];
  // The packed FFT result keeps the two purely real bins, DC and Nyquist, in its first two slots.
  power[0] = fft[0] * fft[0];
  power[kBins - 1] = fft[1] * fft[1];
  for (int k = 1; k < kBins - 1; ++k)
    power[k] = fft[2 * k] * fft[2 * k] + fft[2 * k + 1] * fft[2 * k + 1];

  // The first two weights smooth the power, growth lets the minimum creep upwards, and a is the
  // share of the old minimum kept when the power falls below it.
  float weight_new, weight_old, growth, a;
  if (silence_mode_ <= 0) {
    weight_new = 0.1f; weight_old = 0.9f; growth = 1.0002f; a = 0.1f;
  } else if (silence_block_count_ < 100) {
    // Learn fast while the first silence comes in.
    ++silence_block_count_;
    weight_new = 0.6f; weight_old = 0.4f; growth = 1.05f; a = 0.05f;
  } else {
    weight_new = 0.24f; weight_old = 0.76f; growth = 1.002f; a = 0.1f;
  }
  for (int k = 0; k < kBins; ++k) smoothed_[k] = power[k] * weight_new + smoothed_[k] * weight_old;
  // The minimum is left alone until 51 blocks have been smoothed, since smoothed_ starts at zero
  // and would otherwise pull it down too far.
  if (block_count_ >= 51) {
    for (int k = 0; k < kBins; ++k) {
      if (minimum_[k] > smoothed_[k]) {
        // With a = 0.1, a minimum of 100000 meeting a smoothed power of 1000 drops to about 10902
        // in one block.
        minimum_[k] = (smoothed_[k] * (1.0f - a) + minimum_[k] * a) * 1.0002f;
      } else {
        minimum_[k] *= growth;
      }
    }
  }
  // The limit is about 4 s of audio: 500 blocks at 8 kHz and 1000 at 16 kHz. The 32 kHz case is
  // separate because its low band runs at 16 kHz although fs_mult_ is 4.
  const int limit = fs_hz_ == 32000 ? 1000 : fs_mult_ * 500;
  if (block_count_ < limit) {
    for (int k = 0; k < kBins; ++k) {
      // During warm-up the estimate falls to a lower minimum at once but rises by 0.1 % of the gap
      // per block: 100 against 100000 becomes 199.9.
      noise_[k] = minimum_[k] <= noise_[k] ? minimum_[k] : noise_[k] * 0.999f + minimum_[k] * 0.001f;
    }
    generation_spectrum_ = noise_;
  } else {
    // The pointer refers to the live array, so later updates of the minimum reach synthesis
    // without a copy.
    generation_spectrum_ = minimum_;
  }
  // The cap lies above the warm-up limit, so a long call neither overflows the counter nor
  // re-enters warm-up.
  block_count_ = std::min(block_count_ + 1, 2000);
  memcpy(prev_low_, cur_low_, sizeof(cur_low_));
  memcpy(prev_high_, cur_high_, sizeof(cur_high_));
}

void LocalCng::SynthesiseBlock() {
  int16_t random[kBlock];
  KovraRtcSpl_RandUArray(random, kBlock, &seed_);
  // The random values lie in 0..32767 (15 bits).
  const float* phases = Phases();
  float fft[2 * kBlock];
  // A zero DC bin keeps the noise free of a constant offset. The Nyquist bin is real, so it takes
  // just the cosine of its random phase.
  fft[0] = 0.0f;
  fft[1] = std::sqrt(generation_spectrum_[kBins - 1]) * phases[2 * (random[kBlock - 1] & 0x7fff)];
  for (int k = 1; k < kBins - 1; ++k) {
    const float magnitude = std::sqrt(generation_spectrum_[k]);
    const float* cs = &phases[2 * (random[k - 1] & 0x7fff)];
    fft[2 * k] = magnitude * cs[0];
    fft[2 * k + 1] = magnitude * cs[1];  // the negated imaginary part
  }
  aec_rdft_inverse_128(fft);
  const float* w = Window().w;
  int16_t out[kBlock];
  for (int i = 0; i < kBlock; ++i) {
    const float x = fft[i] / 64.0f;
    float v = x * w[i] + overlap_[i];
    // Overlap-adding can exceed 16 bits, and converting an out-of-range float to int16_t is
    // undefined.
    v = std::min(32767.0f, std::max(-32768.0f, v));
    out[i] = static_cast<int16_t>(v);
    overlap_[i] = fft[kBlock + i] / 64.0f * w[kBlock - i];
  }
  KovraRtc_WriteBuffer(low_out_, out, kBlock);
  // Silence goes into the high ring so that it fills in step with the low one, and Generate can
  // read 160 samples from each.
  if (fs_hz_ == 32000) {
    const int16_t zeros[kBlock] = {0};
    KovraRtc_WriteBuffer(high_out_, zeros, kBlock);
  }
}

void LocalCng::Generate(size_t n, int16_t* out) {
  n = std::min<size_t>(n, kMaxGenerate);
  if (!Ready() || low_out_ == nullptr) {
    memset(out, 0, sizeof(int16_t) * n);
    return;
  }
  const size_t block_10ms = static_cast<size_t>(fs_hz_ / 100);
  // The request is rounded up to whole 10 ms: 100 samples at 8 kHz need 160. At 32 kHz half as
  // many low-band samples suffice. With at most 639 samples waiting before a 64-sample write, the
  // 704-sample ring does not overflow.
  size_t h = (n + block_10ms - 1) / block_10ms * block_10ms;
  if (fs_hz_ == 32000) h /= 2;
  while (KovraRtc_available_read(low_out_) < h) SynthesiseBlock();
  if (fs_hz_ < 32000) {
    const size_t got = KovraRtc_ReadBuffer(low_out_, nullptr, out, n);
    if (got < n) memset(out + got, 0, sizeof(int16_t) * (n - got));
    return;
  }
  size_t produced = 0;
  while (produced < n) {
    int16_t low[160] = {0}, high[160] = {0}, full[320];
    KovraRtc_ReadBuffer(low_out_, nullptr, low, 160);
    KovraRtc_ReadBuffer(high_out_, nullptr, high, 160);
    SplittingFilter::SplittingFilterSynthesis(low, high, full, synthesis_state1_,
                                              synthesis_state2_);
    // The synthesis filter yields 320 samples at a time; what exceeds the request is discarded.
    const size_t take = std::min<size_t>(320, n - produced);
    memcpy(out + produced, full, sizeof(int16_t) * take);
    produced += take;
  }
}

// The Q14 gain persists between calls, so the fade runs on across pieces. The step is 4 at 8 kHz,
// 3 at 16 kHz and 1 at 32 kHz; at 8 kHz the noise is gone after 4096 samples, 512 ms.
void LocalCng::Fade(int16_t* samples, size_t n) {
  if (!fading_) return;
  const int step = std::max(5 - fs_mult_, 1);
  for (size_t i = 0; i < n; ++i) {
    samples[i] = static_cast<int16_t>((fade_gain_ * samples[i] + 8192) >> 14);
    fade_gain_ = static_cast<int16_t>(std::max(0, fade_gain_ - step));
  }
}

// Cross-fades the last samples of channel 0 from the old signal to the noise, in place. For an
// overlap of 5 the noise weights are 5461, 10922 and so on up to 27305, and each pair of weights
// adds up to 32768, so the result stays within 16 bits.
void LocalCng::BlendIntoSyncBuffer(size_t overlap, const int16_t* noise,
                                   AudioMultiVector* sync_buffer) {
  AudioVector& tail = (*sync_buffer)[0];
  overlap = std::min(overlap, tail.Size());
  if (overlap == 0) return;
  const int step = FadeStep(overlap);
  int mute = 32768 - step;
  int unmute = step;
  const size_t start = tail.Size() - overlap;
  for (size_t i = 0; i < overlap; ++i) {
    tail[start + i] = static_cast<int16_t>((tail[start + i] * mute + noise[i] * unmute + 16384) >> 15);
    mute = std::max(0, mute - step);
    unmute = std::min(32768, unmute + step);
  }
}

// Replaces channel 0 with noise. On a first call for 80 samples with an overlap of 5, it makes 85,
// blends the first 5 into the playout buffer and removes them, leaving 80. A count above
// kMaxGenerate yields zeros instead of noise.
int LocalCng::GenerateCN(size_t length, size_t overlap, AudioMultiVector* output,
                         AudioMultiVector* sync_buffer) {
  if (output == nullptr || sync_buffer == nullptr) return -1;
  const size_t count = first_call_ ? length + overlap : length;
  output->AssertSize(count);
  AudioVector& channel = (*output)[0];
  int16_t noise[kMaxGenerate] = {0};
  if (count <= static_cast<size_t>(kMaxGenerate)) Generate(count, noise);
  const size_t written = std::min<size_t>(count, kMaxGenerate);
  for (size_t i = 0; i < count; ++i) channel[i] = i < written ? noise[i] : 0;
  if (count <= static_cast<size_t>(kMaxGenerate)) {
    Fade(&channel[0], count);
  }
  if (first_call_) {
    const size_t blend = std::min(overlap, count);
    int16_t head[kMaxGenerate];
    for (size_t i = 0; i < std::min<size_t>(blend, kMaxGenerate); ++i) head[i] = channel[i];
    BlendIntoSyncBuffer(std::min<size_t>(blend, kMaxGenerate), head, sync_buffer);
    output->PopFront(overlap);
  }
  first_call_ = false;
  if (output->Size() > length) output->PopBack(output->Size() - length);
  return 0;
}

// Unlike GenerateCN, this keeps the signal already in output and mixes noise over it. On a first
// call the leading overlap samples go to the playout buffer, and mixing starts with the noise that
// follows them.
int LocalCng::AddCN(size_t length, size_t overlap, AudioMultiVector* output,
                    AudioMultiVector* sync_buffer) {
  if (output == nullptr || sync_buffer == nullptr) return -1;
  output->AssertSize(length);
  size_t count = first_call_ ? length + overlap : length;
  count = std::min<size_t>(count, kMaxGenerate);
  int16_t noise[kMaxGenerate];
  Generate(count, noise);
  Fade(noise, count);
  size_t from = 0;
  if (first_call_) {
    from = std::min(overlap, count);
    BlendIntoSyncBuffer(from, noise, sync_buffer);
  }
  AudioVector& channel = (*output)[0];
  const size_t add = std::min(count - from, channel.Size());
  for (size_t i = 0; i < add; ++i) {
    // Saturated: loud concealment plus noise must not wrap into a click.
    const int sum = channel[i] + noise[from + i];
    channel[i] = static_cast<int16_t>(std::min(32767, std::max(-32768, sum)));
  }
  first_call_ = false;
  return 0;
}

}  // namespace KovraRTC
