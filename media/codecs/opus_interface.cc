/*
 * Wraps libopus encoders and decoders in instance structs and turns its error codes into -1.
 * Encoding adds frame lengths that libopus does not take in one call, and reduces a run of
 * discontinuous-transmission packets to its first one. Decoding remembers the length of the last
 * decoded packet so that a later loss can be concealed with the same duration. The remaining
 * functions read durations and the presence of in-band FEC from the packet bytes alone.
 */
#include "media/codecs/opus_interface.h"

#include <opus/opus.h>

#include <cstdlib>
#include <cstring>

struct KovraRtcOpusEncInst {
  OpusEncoder* encoder;
  // 1 while the latest encoded packet was a single byte; Encode uses it to return 0 for the rest
  // of the run.
  int in_dtx;
  int channels;
  int sample_rate;
};

struct KovraRtcOpusDecInst {
  OpusDecoder* decoder;
  // Samples per channel from the last successful Decode. Concealment and FEC decoding leave it
  // alone.
  int prev_decoded_samples;
  int channels;
  int in_dtx;
  int sample_rate;
};

namespace {

const int kMaxEncodeSamples48k = 2880;  // 60 ms at 48 kHz
const int kMaxDecodeSamples = 5760;     // 120 ms at 48 kHz

// Multiplying by 400 keeps the 2.5 ms step in whole numbers. At 48 kHz, 960 samples give 8 times
// the rate and pass, while 1440 samples (30 ms) give 12 times and fail.
bool OneCallFrameSize(int samples, int rate) {
  // 2.5, 5, 10, 20, 40 and 60 ms.
  const int n400 = samples * 400;
  return n400 == rate || n400 == 2 * rate || n400 == 4 * rate || n400 == 8 * rate ||
         n400 == 16 * rate || n400 == 24 * rate;
}

}  // namespace

int16_t KovraRtcOpus_EncoderCreate(OpusEncInst** inst, int32_t sample_rate,
                                   int32_t channels, int32_t application) {
  if (inst == nullptr) return -1;
  *inst = nullptr;
  int app;
  if (application == 0)
    app = OPUS_APPLICATION_VOIP;
  else if (application == 1)
    app = OPUS_APPLICATION_AUDIO;
  else
    return -1;
  // calloc leaves in_dtx at 0, so the first one-byte packet is sent.
  auto* state = static_cast<OpusEncInst*>(std::calloc(1, sizeof(OpusEncInst)));
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  // libopus itself checks the sample rate and channel count; unsupported values end in the error
  // branch.
  state->encoder = opus_encoder_create(sample_rate, channels, app, &error);
  if (error != OPUS_OK || state->encoder == nullptr) {
    if (state->encoder) opus_encoder_destroy(state->encoder);
    std::free(state);
    return -1;
  }
  state->channels = channels;
  state->sample_rate = sample_rate;
  *inst = state;
  return 0;
}

int16_t KovraRtcOpus_EncoderFree(OpusEncInst* inst) {
  if (inst == nullptr) return -1;
  opus_encoder_destroy(inst->encoder);
  std::free(inst);
  return 0;
}

int16_t KovraRtcOpus_Encode(OpusEncInst* inst, const int16_t* audio_in,
                            int16_t samples, int16_t length_encoded_buffer,
                            uint8_t* encoded) {
  if (inst == nullptr || audio_in == nullptr || encoded == nullptr) return -1;
  // samples counts per channel. The limit is 60 ms only at 48 kHz; at lower rates the checks below
  // bound the duration.
  if (samples <= 0 || samples > kMaxEncodeSamples48k || length_encoded_buffer <= 0)
    return -1;
  int res;
  if (OneCallFrameSize(samples, inst->sample_rate)) {
    res = opus_encode(inst->encoder, audio_in, samples, encoded, length_encoded_buffer);
  } else {
    // libopus takes no 30 or 50 ms frame in one call: code 10 ms frames and
    // join them with the repacketizer into one packet of the same duration.
    const int piece = inst->sample_rate / 100;
    // At 48 kHz, 1440 samples make three pieces of 480 and 2400 make five. More than six would
    // overrun the arrays below.
    if (piece <= 0 || samples % piece != 0 || samples / piece > 6) return -1;
    const int pieces = samples / piece;
    // 1276 bytes hold the largest Opus frame, 1275 bytes, plus the TOC byte. The repacketizer
    // keeps pointers into these buffers, so they must stay unchanged until opus_repacketizer_out
    // has run.
    unsigned char parts[6][1276];
    int part_len[6];
    bool all_dtx = true;
    alignas(8) unsigned char rp_storage[1024];
    if (opus_repacketizer_get_size() > static_cast<int>(sizeof(rp_storage))) return -1;
    OpusRepacketizer* rp = opus_repacketizer_init(
        reinterpret_cast<OpusRepacketizer*>(rp_storage));
    for (int i = 0; i < pieces; i++) {
      // The input is interleaved, so a piece starts at i * piece * channels; in stereo at 48 kHz
      // the second one begins at index 960.
      part_len[i] = opus_encode(inst->encoder, audio_in + i * piece * inst->channels,
                                piece, parts[i], sizeof(parts[i]));
      if (part_len[i] <= 0) return -1;
      if (part_len[i] > 1) all_dtx = false;
    }
    // When every piece is a lone TOC byte, a joined packet would be longer than one byte and miss
    // the DTX handling below, so only the first TOC is kept.
    if (all_dtx) {
      encoded[0] = parts[0][0];
      res = 1;
    } else {
      for (int i = 0; i < pieces; i++) {
        // libopus refuses to join pieces whose TOC bytes differ in mode, bandwidth, frame size or
        // channel count; the whole call then returns -1.
        if (opus_repacketizer_cat(rp, parts[i], part_len[i]) != OPUS_OK) return -1;
      }
      res = opus_repacketizer_out(rp, encoded, length_encoded_buffer);
    }
  }
  if (res <= 0) return -1;
  if (res == 1) {
    // A 1-byte packet marks discontinuous transmission: the first of a run
    // goes out, the others need not be sent.
    if (inst->in_dtx) return 0;
    inst->in_dtx = 1;
    return 1;
  }
  // A longer packet ends the run, so the next one-byte packet is sent again.
  inst->in_dtx = 0;
  return static_cast<int16_t>(res);
}

int16_t KovraRtcOpus_SetBitRate(OpusEncInst* inst, int32_t rate) {
  if (inst == nullptr) return -1;
  return opus_encoder_ctl(inst->encoder, OPUS_SET_BITRATE(rate)) == OPUS_OK ? 0 : -1;
}

int16_t KovraRtcOpus_SetPacketLossRate(OpusEncInst* inst, int32_t loss_percent) {
  if (inst == nullptr) return -1;
  return opus_encoder_ctl(inst->encoder, OPUS_SET_PACKET_LOSS_PERC(loss_percent)) == OPUS_OK
             ? 0
             : -1;
}

// libopus adds FEC data only when the expected loss set through KovraRtcOpus_SetPacketLossRate is
// above zero.
int16_t KovraRtcOpus_EnableFec(OpusEncInst* inst) {
  if (inst == nullptr) return -1;
  return opus_encoder_ctl(inst->encoder, OPUS_SET_INBAND_FEC(1)) == OPUS_OK ? 0 : -1;
}

int16_t KovraRtcOpus_EnableDtx(OpusEncInst* inst) {
  if (inst == nullptr) return -1;
  return opus_encoder_ctl(inst->encoder, OPUS_SET_DTX(1)) == OPUS_OK ? 0 : -1;
}

int16_t KovraRtcOpus_DecoderCreate(OpusDecInst** inst, int32_t sample_rate,
                                   int32_t channels) {
  if (inst == nullptr) return -1;
  *inst = nullptr;
  auto* state = static_cast<OpusDecInst*>(std::calloc(1, sizeof(OpusDecInst)));
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->decoder = opus_decoder_create(sample_rate, channels, &error);
  if (error != OPUS_OK || state->decoder == nullptr) {
    if (state->decoder) opus_decoder_destroy(state->decoder);
    std::free(state);
    return -1;
  }
  state->channels = channels;
  state->sample_rate = sample_rate;
  // Lets concealment work before anything was decoded; 960 samples are 20 ms at 48 kHz.
  state->prev_decoded_samples = 960;
  state->in_dtx = 0;
  *inst = state;
  return 0;
}

int16_t KovraRtcOpus_DecoderFree(OpusDecInst* inst) {
  if (inst == nullptr) return -1;
  opus_decoder_destroy(inst->decoder);
  std::free(inst);
  return 0;
}

int16_t KovraRtcOpus_DecoderInit(OpusDecInst* inst) {
  if (inst == nullptr) return -1;
  if (opus_decoder_ctl(inst->decoder, OPUS_RESET_STATE) != OPUS_OK) return -1;
  inst->in_dtx = 0;
  return 0;
}

int KovraRtcOpus_DecoderChannels(const OpusDecInst* inst) {
  return inst ? inst->channels : 0;
}

int16_t KovraRtcOpus_DecodePlc(OpusDecInst* inst, int16_t* decoded,
                               int16_t number_of_lost_frames) {
  if (inst == nullptr || decoded == nullptr || number_of_lost_frames <= 0) return -1;
  // Three lost frames after a 960-sample packet ask for 2880 samples; seven would ask for 6720 and
  // are cut to 5760. decoded must hold that many samples per channel.
  int plc_samples = number_of_lost_frames * inst->prev_decoded_samples;
  if (plc_samples > kMaxDecodeSamples) plc_samples = kMaxDecodeSamples;
  // Null data makes libopus conceal. The requested length must be a multiple of 2.5 ms, which
  // holds for multiples of a decoded packet's length.
  int res = opus_decode(inst->decoder, nullptr, 0, decoded, plc_samples, 0);
  if (res <= 0) return -1;
  return static_cast<int16_t>(res);
}

int16_t KovraRtcOpus_Decode(OpusDecInst* inst, const uint8_t* encoded,
                            int16_t encoded_bytes, int16_t* decoded,
                            int16_t* audio_type) {
  if (inst == nullptr || decoded == nullptr || encoded_bytes < 0) return -1;
  if (encoded_bytes == 0 || encoded == nullptr) {
    // A lost packet: conceal one frame.
    if (audio_type) *audio_type = inst->in_dtx ? 2 : 0;
    return KovraRtcOpus_DecodePlc(inst, decoded, 1);
  }
  // The frame size tells libopus how much room there is per channel, so decoded must hold 5760
  // samples per channel whatever the packet's length.
  int res = opus_decode(inst->decoder, encoded, encoded_bytes, decoded,
                        kMaxDecodeSamples, 0);
  if (res <= 0) return -1;
  if (encoded_bytes == 1) {
    inst->in_dtx = 1;
    if (audio_type) *audio_type = 2;
  } else {
    inst->in_dtx = 0;
    if (audio_type) *audio_type = 0;
  }
  inst->prev_decoded_samples = res;
  return static_cast<int16_t>(res);
}

// Recovers the packet before this one from the redundant data in encoded, so it must run before
// Decode is called on the same packet. Returns 0 when there is no such data, which leaves the
// caller free to conceal instead.
int16_t KovraRtcOpus_DecodeFec(OpusDecInst* inst, const uint8_t* encoded,
                               int16_t encoded_bytes, int16_t* decoded,
                               int16_t* audio_type) {
  if (inst == nullptr || decoded == nullptr) return -1;
  if (KovraRtcOpus_PacketHasFec(encoded, encoded_bytes) != 1) return 0;
  // libopus needs exactly the lost duration, counted at the decoder's rate.
  int fec_samples = opus_packet_get_samples_per_frame(encoded, inst->sample_rate);
  if (fec_samples <= 0 || fec_samples > kMaxDecodeSamples) return -1;
  int res = opus_decode(inst->decoder, encoded, encoded_bytes, decoded, fec_samples, 1);
  if (res <= 0) return -1;
  if (audio_type) *audio_type = 0;
  return static_cast<int16_t>(res);
}

// Counts at 48 kHz whatever the decoder's rate: three 20 ms frames give 2880. A malformed packet,
// or a total outside 2.5 to 120 ms, gives 0.
int KovraRtcOpus_DurationEst(OpusDecInst* /*inst*/, const uint8_t* payload,
                             int payload_length_bytes) {
  if (payload == nullptr || payload_length_bytes <= 0) return 0;
  int frames = opus_packet_get_nb_frames(payload, payload_length_bytes);
  if (frames < 0) return 0;
  int samples = frames * opus_packet_get_samples_per_frame(payload, 48000);
  if (samples < 120 || samples > kMaxDecodeSamples) return 0;
  return samples;
}

int KovraRtcOpus_FecDurationEst(const uint8_t* payload, int payload_length_bytes) {
  if (KovraRtcOpus_PacketHasFec(payload, payload_length_bytes) != 1) return 0;
  int samples = opus_packet_get_samples_per_frame(payload, 48000);
  if (samples < 480 || samples > kMaxDecodeSamples) return 0;
  return samples;
}

// Looks for the redundancy flag at the start of the first frame's SILK data. For each channel that
// data begins with one voice-activity bit per 20 ms SILK frame, followed by the flag.
int KovraRtcOpus_PacketHasFec(const uint8_t* payload, int32_t payload_length_bytes) {
  if (payload == nullptr || payload_length_bytes <= 0) return 0;
  // CELT-only packets carry no in-band FEC.
  if (payload[0] & 0x80) return 0;
  int ms = opus_packet_get_samples_per_frame(payload, 48000) / 48;
  if (ms < 10) ms = 10;
  int silk_frames;
  switch (ms) {
    case 10:
    case 20:
      silk_frames = 1;
      break;
    case 40:
      silk_frames = 2;
      break;
    case 60:
      silk_frames = 3;
      break;
    default:
      return 0;
  }
  const unsigned char* frame_data[48];
  // A packet holds at most 48 frames, 120 ms of 2.5 ms each.
  opus_int16 frame_sizes[48];
  unsigned char toc;
  if (opus_packet_parse(payload, payload_length_bytes, &toc, frame_data, frame_sizes,
                        nullptr) < 0)
    return 0;
  // A first frame of at most one byte is treated as carrying no speech data, and an empty one has
  // no flag byte to read.
  if (frame_sizes[0] <= 1) return 0;
  const int channels = opus_packet_get_nb_channels(payload);
  for (int n = 0; n < channels; n++) {
    // For 20 ms mono the flag is bit index 1, mask 0x40; for 60 ms mono it is index 3, mask 0x10.
    // The second channel of a 60 ms stereo packet ends at index 7, so one byte is always enough.
    if (frame_data[0][0] & (0x80 >> ((n + 1) * (silk_frames + 1) - 1))) return 1;
  }
  return 0;
}
