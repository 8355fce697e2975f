// The uniform codec functions over the G.722.1 Annex C coder: 640-sample
// frames at 32 kHz, bit rate / 800 16-bit words per coded frame. Instances
// hold everything they need; nothing is allocated after Create.
#include "media/codecs/g7221c/g7221c_interface.h"

#include <cstdlib>
#include <cstring>

#include "media/codecs/g7221c/g7221c.h"

namespace {

constexpr int16_t kFrameSamples = g7221c::kFrameSize14k;
constexpr int16_t kRegions = g7221c::kNumRegions14k;
// 60 words, the frame size at the highest rate.
constexpr int kMaxWords = 48000 / 50 / 16;

// The three rates of the Annex C mode.
bool SupportedRate(int32_t bit_rate) {
  // Each rate gives whole words per frame: 480, 640 or 960 bits make 30, 40 or 60 words.
  return bit_rate == 24000 || bit_rate == 32000 || bit_rate == 48000;
}

}  // namespace

// pending and frame collect input until 640 samples are there; history holds the previous frame,
// which the transform needs for the first half of its output.
struct G7221CEncInst {
  bool initialised;
  int32_t bit_rate;
  int16_t bits_per_frame;
  int16_t words_per_frame;
  int16_t bandwidth;
  int16_t pending;  // samples in frame[]
  int16_t history[kFrameSamples];
  int16_t frame[kFrameSamples];
};

// Half a frame of overlap, the old coefficients with their exponent and the random state carry
// over between frames, so frames must be decoded in order with one instance per stream.
struct G7221CDecInst {
  bool initialised;
  int32_t bit_rate;
  int16_t bits_per_frame;
  int16_t words_per_frame;
  int16_t mag_shift;
  int16_t old_mag_shift;
  int16_t old_coefs[kFrameSamples];
  int16_t overlap[kFrameSamples / 2];
  int16_t frame_words[kMaxWords];
  g7221c::Bit_Obj bitobj;
  g7221c::Rand_Obj randobj;
};

// The zeroed memory leaves initialised false, so Encode refuses the instance until EncoderInit has
// succeeded.
int16_t KovraRtcG7221C_CreateEncoder(G7221CEncInst** encoder) {
  if (encoder == nullptr) return -1;
  *encoder = static_cast<G7221CEncInst*>(std::calloc(1, sizeof(G7221CEncInst)));
  return *encoder != nullptr ? 0 : -1;
}

int16_t KovraRtcG7221C_FreeEncoder(G7221CEncInst* encoder) {
  std::free(encoder);
  return 0;
}

// A refused rate changes nothing, so an earlier setup stays in force. A new setup drops pending
// samples and clears the history.
int16_t KovraRtcG7221C_EncoderInit(G7221CEncInst* encoder, int32_t bit_rate) {
  if (encoder == nullptr || !SupportedRate(bit_rate)) return -1;
  encoder->bit_rate = bit_rate;
  encoder->bits_per_frame = static_cast<int16_t>(bit_rate / 50);
  encoder->words_per_frame = static_cast<int16_t>(encoder->bits_per_frame / 16);
  encoder->bandwidth = 14000;
  encoder->pending = 0;
  std::memset(encoder->history, 0, sizeof(encoder->history));
  encoder->initialised = true;
  return 0;
}

int16_t KovraRtcG7221C_Encode(G7221CEncInst* encoder, const int16_t* samples, int16_t count,
                              int16_t* out) {
  if (encoder == nullptr || !encoder->initialised || out == nullptr) return -1;
  // A block that would run past the frame is refused whole, so the frame
  // buffer never overflows and the pending samples stay as they were.
  if (count < 0 || count > kFrameSamples - encoder->pending) return -1;
  if (count > 0 && samples == nullptr) return -1;
  std::memcpy(encoder->frame + encoder->pending, samples, sizeof(int16_t) * count);
  encoder->pending = static_cast<int16_t>(encoder->pending + count);
  // Until the frame is full nothing is written to out, though out must not be null even then.
  if (encoder->pending < kFrameSamples) return 0;

  int16_t coefs[kFrameSamples];
  // The transform also moves this frame into history for the next one, so it has to run exactly
  // once per frame.
  int16_t mag_shift =
      g7221c::samples_to_rmlt_coefs(encoder->frame, encoder->history, coefs, kFrameSamples);
  g7221c::encoder(encoder->bits_per_frame, kRegions, coefs, mag_shift, out);
  encoder->pending = 0;
  // Bytes, not words: at 32000 the 40 words count as 80.
  return static_cast<int16_t>(2 * encoder->words_per_frame);
}

int16_t KovraRtcG7221C_CreateDecoder(G7221CDecInst** decoder) {
  if (decoder == nullptr) return -1;
  *decoder = static_cast<G7221CDecInst*>(std::calloc(1, sizeof(G7221CDecInst)));
  return *decoder != nullptr ? 0 : -1;
}

int16_t KovraRtcG7221C_FreeDecoder(G7221CDecInst* decoder) {
  std::free(decoder);
  return 0;
}

// Clears what is carried from frame to frame, so a new stream starts without remains of the last
// one.
int16_t KovraRtcG7221C_DecoderInit(G7221CDecInst* decoder, int32_t bit_rate) {
  if (decoder == nullptr || !SupportedRate(bit_rate)) return -3;
  decoder->bit_rate = bit_rate;
  decoder->bits_per_frame = static_cast<int16_t>(bit_rate / 50);
  decoder->words_per_frame = static_cast<int16_t>(decoder->bits_per_frame / 16);
  decoder->mag_shift = 0;
  decoder->old_mag_shift = 0;
  std::memset(decoder->old_coefs, 0, sizeof(decoder->old_coefs));
  std::memset(decoder->overlap, 0, sizeof(decoder->overlap));
  g7221c::init_rand_obj(&decoder->randobj);
  decoder->initialised = true;
  return decoder->words_per_frame;
}

// length counts words, whereas Encode returns bytes, so its 80 at 32000 is passed here as 40.
int16_t KovraRtcG7221C_Decode(G7221CDecInst* decoder, const int16_t* words, int16_t length,
                              int16_t* samples) {
  if (decoder == nullptr || !decoder->initialised || words == nullptr || samples == nullptr)
    return -1;
  if (length != decoder->words_per_frame) return -1;
  std::memcpy(decoder->frame_words, words, sizeof(int16_t) * length);
  // The bit reader is set up afresh for each frame, over the instance's own copy of the words.
  g7221c::init_bit_obj(&decoder->bitobj, decoder->frame_words, decoder->bits_per_frame);

  int16_t coefs[kFrameSamples];
  g7221c::decoder(&decoder->bitobj, &decoder->randobj, kRegions, coefs, &decoder->mag_shift,
                  &decoder->old_mag_shift, decoder->old_coefs, 0);
  // Runs after decoder, which gets mag_shift by address and can set the exponent used here.
  g7221c::rmlt_coefs_to_samples(coefs, decoder->overlap, samples, kFrameSamples,
                                decoder->mag_shift);
  // The interface hands out samples with their two lowest bits clear.
  for (int i = 0; i < kFrameSamples; i++) samples[i] = static_cast<int16_t>(samples[i] & 0xFFFC);
  return kFrameSamples;
}
