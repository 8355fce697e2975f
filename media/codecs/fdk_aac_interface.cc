/*
 * Encodes 16-bit PCM to AAC-LC and decodes AAC back to 16-bit PCM through libavcodec, reporting
 * failure as -1. An encoder is created, then initialised, then fed whole blocks of 1024 samples
 * per channel; its packets go out behind ADTS headers unless raw output was chosen. A decoder
 * created for ADTS is ready at once and walks the frame headers itself, while a raw one must first
 * be given its rate and channels. Decoded samples gather in the instance and reach the caller only
 * once the whole input has decoded. Nothing here locks, so calls on one instance must not overlap.
 */
#include "media/codecs/fdk_aac_interface.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const int kAacFrame = 1024;
const int kAdtsHeaderBytes = 7;

// The position in the table is the rate index that ADTS headers and the AudioSpecificConfig carry,
// so the order must stay: 48000 gives 3, 44100 gives 4. An unlisted rate gives -1.
int SampleRateIndex(int rate) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; i++)
    if (kRates[i] == rate) return i;
  return -1;
}

// Rounds to nearest and saturates: 0.5 gives 16384, while 1.0 scales to 32768 and is held at
// 32767.
int16_t ClampToInt16(float v) {
  float s = v * 32768.0f;
  if (s > 32767.0f) return 32767;
  if (s < -32768.0f) return -32768;
  return static_cast<int16_t>(s >= 0 ? s + 0.5f : s - 0.5f);
}

}  // namespace

// ctx is null until an init succeeds, and an init that fails after its argument check leaves it
// null again, which is how Encode knows the instance is unusable. codec and bit_rate are set at
// creation and survive a new init.
struct FDKAACEncInst {
  const AVCodec* codec = nullptr;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int32_t bit_rate = 0;
  int sample_rate = 0;
  int channels = 0;
  bool adts = true;
};

// For ADTS, ctx is opened at creation; for raw streams it is null until the configuration call,
// and Decode refuses input while it is null.
struct FDKAACDecInst {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool adts = true;
  bool mono = false;
  bool raw_configured = false;
  // Decoded samples gather here first; the caller's buffer only has room
  // for 2048 samples per channel of the stream.
  int16_t scratch[2048 * 2];
};

// The frame length counts header and payload together in 13 bits, so the largest payload is 8191 -
// 7 = 8184 bytes. It is spread over bytes 3 to 5: a payload of 200 gives 207, stored as 0, 25 and
// 7. On -1 nothing has been written.
int KovraRtcAac_WriteAdtsHeader(uint8_t* out, int object_type, int sample_rate,
                                int channels, int payload_bytes) {
  int sf = SampleRateIndex(sample_rate);
  int frame_length = payload_bytes + kAdtsHeaderBytes;
  if (sf < 0 || object_type < 1 || object_type > 4 || channels < 1 || channels > 7 ||
      payload_bytes < 0 || frame_length > 0x1FFF)
    return -1;
  // ADTS stores the object type less one in two bits, hence the limit of 1 to 4; AAC-LC, type 2,
  // is stored as 1.
  const int profile = object_type - 1;
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  // The channel count straddles two bytes, its top bit here and the lower two in the next. AAC-LC
  // at 48000 Hz in stereo gives 0x4C here.
  out[2] = static_cast<uint8_t>((profile << 6) | (sf << 2) | ((channels >> 2) & 1));
  out[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((frame_length >> 11) & 3));
  out[4] = static_cast<uint8_t>((frame_length >> 3) & 0xFF);
  out[5] = static_cast<uint8_t>(((frame_length & 7) << 5) | 0x1F);
  out[6] = 0xFC;  // buffer fullness 0x7FF (variable), one raw data block
  return kAdtsHeaderBytes;
}

// Each free call accepts null and nulls the field, so this also works on a half-built or already
// closed instance.
static void CloseEncoder(FDKAACEncInst* inst) {
  avcodec_free_context(&inst->ctx);
  av_frame_free(&inst->frame);
  av_packet_free(&inst->packet);
}

// Only finds the codec and remembers the bit rate; the context is made by the init call, which has
// to come before Encode.
int16_t KovraRtcFDKAAC_CreateEncoder(FDKAACEncInst** inst, int32_t bit_rate) {
  if (inst == nullptr) return -1;
  *inst = nullptr;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return -1;
  auto* state = new (std::nothrow) FDKAACEncInst;
  if (state == nullptr) return -1;
  state->codec = codec;
  state->bit_rate = bit_rate;
  *inst = state;
  return 0;
}

// Sends one frame (or null to flush) and appends every packet that comes
// out, each behind its ADTS header. Returns the bytes appended or -1.
static int SendAndCollect(FDKAACEncInst* inst, const AVFrame* frame, uint8_t* out,
                          int room) {
  // The encoder may hold input back, so one frame can yield no packet or several; the loop drains
  // it until it wants more input.
  if (avcodec_send_frame(inst->ctx, frame) < 0) return -1;
  int written = 0;
  for (;;) {
    int r = avcodec_receive_packet(inst->ctx, inst->packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) return -1;
    const int header = inst->adts ? kAdtsHeaderBytes : 0;
    const int need = inst->packet->size + header;
    // With a null out the packets are only counted and dropped, which is what priming uses.
    if (out != nullptr) {
      if (written + need > room) {
        av_packet_unref(inst->packet);
        return -1;
      }
      if (header > 0 && KovraRtcAac_WriteAdtsHeader(out + written, 2, inst->sample_rate,
                                                    inst->channels, inst->packet->size) < 0) {
        av_packet_unref(inst->packet);
        return -1;
      }
      std::memcpy(out + written + header, inst->packet->data, inst->packet->size);
    }
    written += need;
    av_packet_unref(inst->packet);
  }
  return written;
}

// Splits interleaved samples into one float plane per channel, scaled by 1/32768; in stereo,
// pcm[0] and pcm[2] go to the first plane, pcm[1] and pcm[3] to the second. A null pcm gives
// silence.
static int FillFrame(FDKAACEncInst* inst, const int16_t* pcm) {
  // The encoder may still hold a reference to the previous block's buffer; the frame then gets a
  // new one instead of overwriting samples in use.
  if (av_frame_make_writable(inst->frame) < 0) return -1;
  for (int c = 0; c < inst->channels; c++) {
    float* dst = reinterpret_cast<float*>(inst->frame->data[c]);
    for (int i = 0; i < kAacFrame; i++)
      dst[i] = pcm ? pcm[i * inst->channels + c] / 32768.0f : 0.0f;
  }
  inst->frame->nb_samples = kAacFrame;
  return 0;
}

int16_t KovraRtcFDKAAC_EncoderInit(FDKAACEncInst* inst, int16_t object_type,
                                   int32_t sample_rate, int16_t channels) {
  return KovraRtcFDKAAC_EncoderInitEx(inst, object_type, sample_rate, channels, 1, 1);
}

int16_t KovraRtcFDKAAC_EncoderInitEx(FDKAACEncInst* inst, int16_t object_type,
                                     int32_t sample_rate, int16_t channels, int prime,
                                     int adts) {
  // Types 2 and 5 both lead to an AAC-LC stream, since the profile and the type in the header are
  // fixed and object_type is not used after this check.
  if (inst == nullptr || (object_type != 2 && object_type != 5) ||
      (channels != 1 && channels != 2) || SampleRateIndex(sample_rate) < 0)
    return -1;
  // Allows a second init on a used instance: the old context goes, along with any input it still
  // held.
  CloseEncoder(inst);
  inst->ctx = avcodec_alloc_context3(inst->codec);
  inst->frame = av_frame_alloc();
  inst->packet = av_packet_alloc();
  if (!inst->ctx || !inst->frame || !inst->packet) {
    CloseEncoder(inst);
    return -1;
  }
  inst->ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  inst->ctx->sample_rate = sample_rate;
  av_channel_layout_default(&inst->ctx->ch_layout, channels);
  inst->ctx->bit_rate = inst->bit_rate;
  inst->ctx->profile = FF_PROFILE_AAC_LOW;
  // Encode cuts its input into blocks of 1024, so an encoder with another frame size is turned
  // away here.
  if (avcodec_open2(inst->ctx, inst->codec, nullptr) < 0 ||
      inst->ctx->frame_size != kAacFrame) {
    CloseEncoder(inst);
    return -1;
  }
  inst->sample_rate = sample_rate;
  inst->channels = channels;
  inst->adts = adts != 0;
  // Format, sample count and channel layout must be in place before av_frame_get_buffer, which
  // sizes the planes from them.
  inst->frame->format = AV_SAMPLE_FMT_FLTP;
  inst->frame->nb_samples = kAacFrame;
  av_channel_layout_copy(&inst->frame->ch_layout, &inst->ctx->ch_layout);
  inst->frame->sample_rate = sample_rate;
  if (av_frame_get_buffer(inst->frame, 0) < 0) {
    CloseEncoder(inst);
    return -1;
  }
  // Prime with one silent frame, so that each later frame in gives one out.
  if (prime &&
      (FillFrame(inst, nullptr) < 0 || SendAndCollect(inst, inst->frame, nullptr, 0) < 0)) {
    CloseEncoder(inst);
    return -1;
  }
  return 0;
}

int16_t KovraRtcFDKAAC_Encode(FDKAACEncInst* inst, const int16_t* pcm, int16_t samples,
                              int16_t max_bytes, uint8_t* encoded) {
  if (inst == nullptr || inst->ctx == nullptr || pcm == nullptr || encoded == nullptr)
    return -1;
  // samples counts values over all channels, so a stereo block is 2048 and an input of 3000 is
  // refused. Zero samples pass and return 0.
  const int block = kAacFrame * inst->channels;
  if (samples < 0 || samples > kKovraAacMaxInputSamples || samples % block != 0 ||
      max_bytes <= 0)
    return -1;
  int written = 0;
  for (int off = 0; off < samples; off += block) {
    if (FillFrame(inst, pcm + off) < 0) return -1;
    // The room shrinks by what earlier blocks wrote. If a later block fails the call returns -1,
    // although earlier packets already lie in the buffer.
    int n = SendAndCollect(inst, inst->frame, encoded + written, max_bytes - written);
    if (n < 0) return -1;
    written += n;
  }
  return static_cast<int16_t>(written);
}

int16_t KovraRtcFDKAAC_FreeEncoder(FDKAACEncInst* inst) {
  if (inst == nullptr) return 0;
  CloseEncoder(inst);
  delete inst;
  return 0;
}

// Replaces any earlier context. With ADTS the rate and channels are ignored, because the frame
// headers carry them; CreateDecoder therefore passes zeros.
static int OpenDecoder(FDKAACDecInst* inst, int sample_rate, int channels) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return -1;
  avcodec_free_context(&inst->ctx);
  inst->ctx = avcodec_alloc_context3(codec);
  if (inst->ctx == nullptr) return -1;
  inst->ctx->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
  if (!inst->adts) {
    // AudioSpecificConfig for AAC-LC: object type, rate index, channels.
    int sf = SampleRateIndex(sample_rate);
    if (sf < 0) return -1;
    // The context frees extradata along with itself, so the memory must come from FFmpeg's
    // allocator; the zeroed padding is there because its readers may run past the end.
    inst->ctx->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (inst->ctx->extradata == nullptr) return -1;
    // Five bits of object type, four of rate index, four of channels: 48000 Hz stereo gives 0x11,
    // 0x90.
    inst->ctx->extradata[0] = static_cast<uint8_t>((2 << 3) | (sf >> 1));
    inst->ctx->extradata[1] = static_cast<uint8_t>(((sf & 1) << 7) | (channels << 3));
    inst->ctx->extradata_size = 2;
  }
  if (avcodec_open2(inst->ctx, codec, nullptr) < 0) {
    avcodec_free_context(&inst->ctx);
    return -1;
  }
  return 0;
}

int16_t KovraRtcFDKAAC_CreateDecoder(FDKAACDecInst** inst, int16_t adts) {
  if (inst == nullptr) return -1;
  *inst = nullptr;
  auto* state = new (std::nothrow) FDKAACDecInst;
  if (state == nullptr) return -1;
  state->adts = adts != 0;
  state->frame = av_frame_alloc();
  state->packet = av_packet_alloc();
  // A raw decoder is not opened yet, as its rate and channels arrive only with
  // KovraRtcFDKAAC_DecoderConfigRaw.
  if (!state->frame || !state->packet || (state->adts && OpenDecoder(state, 0, 0) < 0)) {
    KovraRtcFDKAAC_FreeDecoder(state);
    return -1;
  }
  *inst = state;
  return 0;
}

int16_t KovraRtcFDKAAC_DecoderInit(FDKAACDecInst* inst, int16_t mono) {
  if (inst == nullptr) return -1;
  inst->mono = mono == 1;
  // Drops what the decoder carried over from earlier frames, so a new stream can start; a raw
  // instance not yet configured has nothing to flush.
  if (inst->ctx) avcodec_flush_buffers(inst->ctx);
  return 0;
}

int16_t KovraRtcFDKAAC_DecoderConfigRaw(FDKAACDecInst* inst, int32_t sample_rate,
                                        int16_t channels) {
  if (inst == nullptr || inst->adts || channels < 1 || channels > 2) return -1;
  if (OpenDecoder(inst, sample_rate, channels) < 0) return -1;
  inst->raw_configured = true;
  return 0;
}

// Decodes one frame; appends its samples. Returns samples per channel added
// or -1.
static int DecodeOne(FDKAACDecInst* inst, const uint8_t* data, int size, int16_t* out,
                     int out_room, int* out_used, int* out_channels) {
  // libavcodec may read past the end of a packet, so the input is copied in front of zeroed
  // padding. Decode has already limited size to kKovraAacMaxPayloadBytes.
  uint8_t padded[kKovraAacMaxPayloadBytes + AV_INPUT_BUFFER_PADDING_SIZE];
  std::memcpy(padded, data, size);
  std::memset(padded + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  inst->packet->data = padded;
  inst->packet->size = size;
  int r = avcodec_send_packet(inst->ctx, inst->packet);
  // The data is not reference-counted, so libavcodec made its own copy on send; clearing the
  // pointer keeps the packet from referring to this stack buffer later.
  inst->packet->data = nullptr;
  inst->packet->size = 0;
  if (r < 0) return -1;
  int added = 0;
  for (;;) {
    r = avcodec_receive_frame(inst->ctx, inst->frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) return -1;
    const int in_ch = inst->frame->ch_layout.nb_channels;
    const int out_ch = inst->mono ? 1 : in_ch;
    // A stream may announce any channel layout: mixed down to mono every
    // channel counts, otherwise only the one or two channels callers take.
    if (in_ch < 1 || (!inst->mono && in_ch > 2)) {
      av_frame_unref(inst->frame);
      return -1;
    }
    const int n = inst->frame->nb_samples;
    // Frames from one call are stored back to back under a single channel count, so a change
    // midway fails the call.
    if (*out_channels != 0 && *out_channels != out_ch) {
      av_frame_unref(inst->frame);
      return -1;
    }
    *out_channels = out_ch;
    // out_used counts values over all channels, the return value counts per channel: a stereo
    // frame of 1024 adds 2048 to one and 1024 to the other.
    if (*out_used + n * out_ch > out_room || inst->frame->format != AV_SAMPLE_FMT_FLTP) {
      av_frame_unref(inst->frame);
      return -1;
    }
    int16_t* dst = out + *out_used;
    for (int i = 0; i < n; i++) {
      if (inst->mono) {
        float acc = 0;
        for (int c = 0; c < in_ch; c++)
          acc += reinterpret_cast<const float*>(inst->frame->extended_data[c])[i];
        // Averaging keeps the mix within the range of a single channel: 0.5 and 0.25 give 0.375.
        dst[i] = ClampToInt16(acc / in_ch);
      } else {
        for (int c = 0; c < in_ch; c++)
          dst[i * in_ch + c] =
              ClampToInt16(reinterpret_cast<const float*>(inst->frame->extended_data[c])[i]);
      }
    }
    *out_used += n * out_ch;
    added += n;
    av_frame_unref(inst->frame);
  }
  return added;
}

int16_t KovraRtcFDKAAC_Decode(FDKAACDecInst* inst, const uint8_t* encoded,
                              int16_t len, int16_t* decoded, int16_t* speech_type) {
  if (speech_type) *speech_type = 0;
  if (inst == nullptr || inst->ctx == nullptr || encoded == nullptr || decoded == nullptr)
    return -1;
  if (len <= 0 || len > kKovraAacMaxPayloadBytes) return -1;
  const int room = 2048 * 2;
  int used = 0;
  int channels = 0;
  int total = 0;
  int16_t* scratch = inst->scratch;
  int off = 0;
  // Raw input is taken as one frame without a header; setting off to len then skips the ADTS walk.
  if (!inst->adts) {
    total = DecodeOne(inst, encoded, len, scratch, room, &used, &channels);
    if (total < 0) return -1;
    off = len;
  }
  while (off < len) {
    // Checks the sync bits and the zero layer bits. The mask 0xF6 leaves out the MPEG version and
    // CRC flags, so 0xF1 and 0xF9 both pass.
    if (len - off < kAdtsHeaderBytes || encoded[off] != 0xFF ||
        (encoded[off + 1] & 0xF6) != 0xF0)
      return -1;
    // Undoes the split made in KovraRtcAac_WriteAdtsHeader: 0, 25 and 7 give 25 * 8 + 7 = 207,
    // header included.
    int frame_length = ((encoded[off + 3] & 3) << 11) | (encoded[off + 4] << 3) |
                       (encoded[off + 5] >> 5);
    if (frame_length < kAdtsHeaderBytes || frame_length > len - off) return -1;
    // The header goes in with the payload, because the decoder learns the rate and channels from
    // it.
    int n = DecodeOne(inst, encoded + off, frame_length, scratch, room, &used, &channels);
    if (n < 0) return -1;
    total += n;
    off += frame_length;
  }
  // Scratch holds 4096 values, which in mono would be twice the 2048 the caller has room for, so
  // the excess is refused before the copy.
  if (channels > 0 && used > 2048 * channels) return -1;
  std::memcpy(decoded, scratch, used * sizeof(int16_t));
  return static_cast<int16_t>(total);
}

// Also cleans up after a failed CreateDecoder, where the frame, packet or context may still be
// null.
int16_t KovraRtcFDKAAC_FreeDecoder(FDKAACDecInst* inst) {
  if (inst == nullptr) return 0;
  avcodec_free_context(&inst->ctx);
  av_frame_free(&inst->frame);
  av_packet_free(&inst->packet);
  delete inst;
  return 0;
}
