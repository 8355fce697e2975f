/*
 * Adapts the G.711, G.722, comfort noise, Opus and AAC codec libraries to the AudioDecoder
 * interface. Decode checks lengths before narrowing them to the 16 bits the codecs take, and
 * returns samples summed over all channels, while PacketDuration counts per channel. The AAC
 * decoders differ in that a codec frame does not match the block the jitter buffer wants: frames
 * go through a FIFO from which each successful Decode delivers one fixed block, and the surplus is
 * fetched through the extra cache methods. Init empties that FIFO.
 */
#include "media/audio_coding/jitter_buffer/decoders/audio_decoder_impl.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "media/audio_coding/acm2/acm_hw_aac_adapters.h"
#include "media/audio_coding/neteq/comfort_noise_codec.h"
#include "media/audio_file/audio_file_pcm_buffer.h"
#include "media/base/system/trace/trace.h"
#include "media/codecs/fdk_aac_interface.h"
#include "media/codecs/g711_interface.h"
#include "media/codecs/g722_interface.h"
#include "media/codecs/opus_interface.h"

namespace KovraRTC {

namespace {

constexpr size_t kAacMaxFrame = 2048;  // samples per channel of one HE-AAC frame
constexpr int kAacFifoSamples = 50000;

}  // namespace

// G.711 ---------------------------------------------------------------------

AudioDecoderPcmU::AudioDecoderPcmU(NetEqDecoder type, size_t channels) : AudioDecoder(type) {
  channels_ = channels;
}

int AudioDecoderPcmU::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  // The length limit keeps the cast to int16_t below from turning negative.
  if (!encoded || !decoded || encoded_len > kMaxCodecInput) return -1;
  int16_t type = 1;
  // Whole frames only, as PacketDuration announces them: a trailing byte of
  // a partial frame would be written past the room reserved for the packet.
  const size_t whole = encoded_len - encoded_len % channels_;
  // A stereo payload of 161 bytes is decoded as 160. state_ is still the null set by the base
  // class, since this decoder creates no codec instance.
  const int16_t n = KovraRtcG711_DecodeU(state_, encoded, static_cast<int16_t>(whole), decoded,
                                         &type);
  *speech_type = ConvertSpeechType(type);
  return n;
}

int AudioDecoderPcmU::PacketDuration(const uint8_t*, size_t encoded_len) {
  // One byte is one sample, so 320 stereo bytes last 160 samples per channel.
  return static_cast<int>(encoded_len / channels_);
}

AudioDecoderPcmA::AudioDecoderPcmA(NetEqDecoder type, size_t channels) : AudioDecoder(type) {
  channels_ = channels;
}

// Follows the mu-law decoder step for step; only the codec call differs, so keep the two alike.
int AudioDecoderPcmA::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  if (!encoded || !decoded || encoded_len > kMaxCodecInput) return -1;
  int16_t type = 1;
  // Whole frames only, as PacketDuration announces them: a trailing byte of
  // a partial frame would be written past the room reserved for the packet.
  const size_t whole = encoded_len - encoded_len % channels_;
  const int16_t n = KovraRtcG711_DecodeA(state_, encoded, static_cast<int16_t>(whole), decoded,
                                         &type);
  *speech_type = ConvertSpeechType(type);
  return n;
}

int AudioDecoderPcmA::PacketDuration(const uint8_t*, size_t encoded_len) {
  return static_cast<int>(encoded_len / channels_);
}

// G.722 ---------------------------------------------------------------------

AudioDecoderG722::AudioDecoderG722() : AudioDecoder(kDecoderG722), decoder_(nullptr) {
  KovraRtcG722_CreateDecoder(&decoder_);
  // decoder_ owns the instance and state_ only exposes it. If creation leaves it null, Decode and
  // Init return -1.
  state_ = decoder_;
}

AudioDecoderG722::~AudioDecoderG722() {
  if (decoder_) KovraRtcG722_FreeDecoder(decoder_);
}

int AudioDecoderG722::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  // Each byte becomes two samples, so 16383 bytes give 32766, the most that still fits the int16_t
  // result.
  if (!decoder_ || !encoded || !decoded || encoded_len > 16383) return -1;
  int16_t type = 1;
  const int16_t n = KovraRtcG722_Decode(decoder_, encoded, static_cast<int16_t>(encoded_len),
                                        decoded, &type);
  *speech_type = ConvertSpeechType(type);
  return n;
}

int AudioDecoderG722::Init() {
  return decoder_ ? static_cast<int16_t>(KovraRtcG722_DecoderInit(decoder_)) : -1;
}

int AudioDecoderG722::PacketDuration(const uint8_t*, size_t encoded_len) {
  return static_cast<int>(2 * encoded_len / channels_);
}

AudioDecoderG722Stereo::AudioDecoderG722Stereo()
    : AudioDecoder(kDecoderG722_2ch), left_(nullptr), right_(nullptr) {
  channels_ = 2;
  KovraRtcG722_CreateDecoder(&left_);
  KovraRtcG722_CreateDecoder(&right_);
  // state() can show one instance only, the left one; the right one is reachable just inside this
  // class.
  state_ = left_;
}

AudioDecoderG722Stereo::~AudioDecoderG722Stereo() {
  if (left_) KovraRtcG722_FreeDecoder(left_);
  if (right_) KovraRtcG722_FreeDecoder(right_);
}

int AudioDecoderG722Stereo::Init() {
  if (!left_ || !right_) return -1;
  // Both channels must start from a fresh state; an error on the right returns before the left is
  // touched.
  const int16_t r = KovraRtcG722_DecoderInit(right_);
  if (r < 0) return r;
  return KovraRtcG722_DecoderInit(left_);
}

int AudioDecoderG722Stereo::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                                   SpeechType* speech_type) {
  if (!left_ || !right_ || !encoded || !decoded || encoded_len > 16383) return -1;
  // Byte pair (a, b) holds left code words a>>4, b>>4 and right a&15, b&15.
  const size_t pairs = encoded_len / 2;
  split_.assign(2 * pairs, 0);
  for (size_t i = 0; i < pairs; ++i) {
    const uint8_t a = encoded[2 * i];
    const uint8_t b = encoded[2 * i + 1];
    // The left half of split_ collects the high nibbles and the right half the low ones: the bytes
    // 0x12 and 0x34 become 0x13 for the left and 0x24 for the right.
    split_[i] = static_cast<uint8_t>((a & 0xF0) | (b >> 4));
    split_[pairs + i] = static_cast<uint8_t>((a << 4) | (b & 0x0F));
  }
  int16_t type = 1;
  // Left samples go straight into the front half of the caller's buffer, which must have room for
  // both channels; the right ones wait in right_samples_ for the interleaving.
  const int16_t n_left =
      KovraRtcG722_Decode(left_, split_.data(), static_cast<int16_t>(pairs), decoded, &type);
  if (n_left < 0) return n_left;
  right_samples_.assign(2 * pairs + 2, 0);
  const int16_t n_right = KovraRtcG722_Decode(right_, split_.data() + pairs,
                                              static_cast<int16_t>(pairs), right_samples_.data(), &type);
  *speech_type = ConvertSpeechType(type);
  if (n_left != n_right) return n_right;
  // Interleave in place from the end so no left sample is overwritten early.
  for (int i = n_left - 1; i >= 0; --i) {
    decoded[2 * i + 1] = right_samples_[static_cast<size_t>(i)];
    decoded[2 * i] = decoded[i];
  }
  return 2 * n_left;
}

int AudioDecoderG722Stereo::PacketDuration(const uint8_t*, size_t encoded_len) {
  // With two channels the factors cancel out: 160 bytes last 160 samples per channel.
  return static_cast<int>(2 * encoded_len / channels_);
}

// Comfort noise ---------------------------------------------------------------

AudioDecoderCng::AudioDecoderCng(NetEqDecoder type) : AudioDecoder(type) {
  CNG_dec_inst* inst = nullptr;
  // state_ is set only on success and is the sole owner here, so the destructor and Init need
  // nothing but a null test.
  if (KovraRtcCng_CreateDec(&inst) >= 0) state_ = inst;
}

AudioDecoderCng::~AudioDecoderCng() {
  if (state_) KovraRtcCng_FreeDec(static_cast<CNG_dec_inst*>(state_));
}

int AudioDecoderCng::Init() {
  return state_ ? static_cast<int16_t>(KovraRtcCng_InitDec(static_cast<CNG_dec_inst*>(state_))) : -1;
}

// Opus ----------------------------------------------------------------------

AudioDecoderOpus::AudioDecoderOpus(NetEqDecoder type) : AudioDecoder(type), decoder_(nullptr) {
  channels_ = type == kDecoderOpus_2ch ? 2 : 1;
  // This rate also drives ScaleDuration, so durations and decoded samples stay in the same unit.
  decoder_rate_hz_ = type == kDecoderOpusFb ? 48000 : 16000;
  KovraRtcOpus_DecoderCreate(&decoder_, decoder_rate_hz_, static_cast<int32_t>(channels_));
  state_ = decoder_;
}

AudioDecoderOpus::~AudioDecoderOpus() {
  if (decoder_) KovraRtcOpus_DecoderFree(decoder_);
}

int AudioDecoderOpus::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  // A null payload is not refused here but handed on to the codec, unlike in the duration and FEC
  // queries below.
  if (!decoder_ || !decoded || encoded_len > kMaxCodecInput) return -1;
  int16_t type = 1;
  const int16_t n = KovraRtcOpus_Decode(decoder_, encoded, static_cast<int16_t>(encoded_len),
                                        decoded, &type);
  *speech_type = ConvertSpeechType(type);
  // The codec counts per channel: 320 samples in stereo are returned as 640. Zero and negative
  // results pass unchanged.
  return n > 0 ? n * static_cast<int>(channels_) : n;
}

// Decodes the redundant copy carried inside a packet. PacketHasFec tells whether there is one and
// PacketDurationRedundant how long it lasts.
int AudioDecoderOpus::DecodeRedundant(const uint8_t* encoded, size_t encoded_len,
                                      int16_t* decoded, SpeechType* speech_type) {
  if (!decoder_ || !decoded || encoded_len > kMaxCodecInput) return -1;
  int16_t type = 1;
  const int16_t n = KovraRtcOpus_DecodeFec(decoder_, encoded, static_cast<int16_t>(encoded_len),
                                           decoded, &type);
  *speech_type = ConvertSpeechType(type);
  return n > 0 ? n * static_cast<int>(channels_) : n;
}

int AudioDecoderOpus::Init() {
  return decoder_ ? static_cast<int16_t>(KovraRtcOpus_DecoderInit(decoder_)) : -1;
}

// Converts from 48 kHz units to the decoder's rate: 960 becomes 320 at 16000 Hz. Zero and negative
// codes are returned as they are, so an error is not scaled into another number. The 64-bit
// product matters because at 48000 Hz an int would overflow above 44739.
int AudioDecoderOpus::ScaleDuration(int duration_48khz) const {
  if (duration_48khz <= 0) return duration_48khz;
  return static_cast<int>(static_cast<int64_t>(duration_48khz) * decoder_rate_hz_ / 48000);
}

int AudioDecoderOpus::PacketDuration(const uint8_t* encoded, size_t encoded_len) {
  if (!encoded || encoded_len > kMaxCodecInput) return -1;
  return ScaleDuration(KovraRtcOpus_DurationEst(decoder_, encoded, static_cast<int>(encoded_len)));
}

int AudioDecoderOpus::PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const {
  if (!encoded || encoded_len > kMaxCodecInput) return -1;
  return ScaleDuration(KovraRtcOpus_FecDurationEst(encoded, static_cast<int>(encoded_len)));
}

bool AudioDecoderOpus::PacketHasFec(const uint8_t* encoded, size_t encoded_len) const {
  if (!encoded || encoded_len > kMaxCodecInput) return false;
  // Comparing with 1 makes an error code count as no FEC.
  return KovraRtcOpus_PacketHasFec(encoded, static_cast<int32_t>(encoded_len)) == 1;
}

// AAC -----------------------------------------------------------------------

void WriteAacLcAdtsHeader(int sample_rate_hz, size_t channels, size_t payload_length,
                          uint8_t* header) {
  // The ADTS length field includes the 7 header bytes. It has 13 bits, spread over bytes 3 to 5.
  const size_t length = payload_length + 7;
  uint8_t rate_code;
  switch (sample_rate_hz) {
    case 16000: rate_code = 0x60; break;
    case 22050: rate_code = 0x5C; break;
    case 44100: rate_code = 0x50; break;
    case 48000: rate_code = 0x4C; break;
    // Rates not listed get the code for 32000 Hz.
    default: rate_code = 0x54;
  }
  header[0] = 0xFF;
  header[1] = 0xF9;
  // This byte holds the profile, the rate index and the top bit of the channel count; the two
  // lower channel bits lead the next byte.
  header[2] = static_cast<uint8_t>(rate_code + (channels >> 2));
  header[3] = static_cast<uint8_t>(((channels * 64) & 0xFF) + (length >> 11));
  // For a stereo payload of 200 bytes the length is 207, so bytes 3 to 5 become 0x80, 0x19 and
  // 0xFF.
  header[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  header[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  header[6] = 0xFC;
}

AudioDecoderAacBase::AudioDecoderAacBase(NetEqDecoder type, size_t channels, size_t block,
                                         int sample_rate_hz)
    : AudioDecoder(type),
      block_(block),
      sample_rate_hz_(sample_rate_hz),
      software_(nullptr),
      decode_buffer_(kAacMaxFrame * channels, 0),
      error_code_(0) {
  channels_ = channels;
}

AudioDecoderAacBase::~AudioDecoderAacBase() {
  // The subclasses create software_, but it is freed here, so they must not free it themselves.
  if (software_) KovraRtcFDKAAC_FreeDecoder(software_);
}

void AudioDecoderAacBase::ResetFifo() {
  // Created on first use and then reused; resetting it drops samples left over from an earlier
  // stream.
  if (!fifo_) fifo_.reset(new AudioFilePCMBuffer(kAacFifoSamples));
  fifo_->Reset();
}

int AudioDecoderAacBase::fifo_held() const { return fifo_ ? fifo_->held() : 0; }

int AudioDecoderAacBase::ExtraCacheDataAvailable() {
  // Answers yes or no as 1 or 0, not as a number of samples.
  return fifo_ && fifo_->dataAvailable(static_cast<int>(block_ * channels_)) ? 1 : 0;
}

// When no full block is held the output is filled with silence and 0 is returned, so the caller
// can tell padding from cached audio.
int AudioDecoderAacBase::GetExtraCacheDataPointer(int16_t* out) {
  const int n = static_cast<int>(block_ * channels_);
  if (!out) return 0;
  if (!fifo_ || !fifo_->Pop(out, n)) {
    std::fill(out, out + n, 0);
    return 0;
  }
  return n;
}

// Queues the frame in decode_buffer_ and takes one block out. A stereo frame of 2048 samples per
// channel queues 4096, of which a block of 1920 per channel removes 3840. The 256 left over add up
// to a whole extra block after 15 such frames. If the FIFO cannot supply a block the caller gets
// silence, still counted as n samples.
int AudioDecoderAacBase::Deliver(int samples_per_channel, int16_t* decoded) {
  if (!fifo_) ResetFifo();
  // decode_buffer_ has room for kAacMaxFrame samples per channel, so a larger count must not be
  // read from it.
  const int pushed = std::min(samples_per_channel, static_cast<int>(kAacMaxFrame));
  if (pushed > 0) fifo_->Push(decode_buffer_.data(), pushed * static_cast<int>(channels_));
  const int n = static_cast<int>(block_ * channels_);
  if (!fifo_->Pop(decoded, n)) std::fill(decoded, decoded + n, 0);
  return n;
}

// Returns samples per channel, left in decode_buffer_ for Deliver, or a negative error. Input that
// begins with FF F1 is passed on as it is; everything else is treated as a raw frame.
int AudioDecoderAacBase::DecodeSoftware(const uint8_t* encoded, size_t encoded_len) {
  if (!software_) return -1;
  const uint8_t* input = encoded;
  size_t input_len = encoded_len;
  if (!(encoded_len >= 2 && encoded[0] == 0xFF && encoded[1] == 0xF1)) {
    // A raw frame gets its ADTS header in front; it must fit the frame
    // buffer together with it.
    if (encoded_len > kMaxRawPayload) {
      Trace::Add(kTraceWarning, kTraceAudioCoding, -1,
                 "AAC raw payload of %d bytes exceeds %d bytes", static_cast<int>(encoded_len),
                 static_cast<int>(kMaxRawPayload));
      return -1;
    }
    frame_buffer_.resize(1024);
    WriteAacLcAdtsHeader(sample_rate_hz_, channels_, encoded_len, frame_buffer_.data());
    std::memcpy(frame_buffer_.data() + 7, encoded, encoded_len);
    input = frame_buffer_.data();
    input_len = encoded_len + 7;
  }
  // Bounds input that came with its own header, which skips the raw payload check above.
  if (input_len > 4096) return -1;
  int16_t type = 0;
  return KovraRtcFDKAAC_Decode(software_, input, static_cast<int16_t>(input_len),
                               decode_buffer_.data(), &type);
}

AudioDecoderFdkaac::AudioDecoderFdkaac(NetEqDecoder type)
    : AudioDecoderAacBase(type, type == kDecoderHeAac_2ch ? 2 : 1, 1920,
                          AudioDecoder::CodecSampleRateHz(type)) {
  KovraRtcFDKAAC_CreateDecoder(&software_, 1);
  state_ = software_;
}

int AudioDecoderFdkaac::Init() {
  // Runs before the null test, so the FIFO is emptied even if the codec is absent.
  ResetFifo();
  if (!software_) return -1;
  return static_cast<int16_t>(KovraRtcFDKAAC_DecoderInit(software_, channels_ == 1 ? 1 : 0));
}

int AudioDecoderFdkaac::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                               SpeechType* speech_type) {
  *speech_type = kSpeech;
  if (!encoded || !decoded) return -1;
  const int n = DecodeSoftware(encoded, encoded_len);
  // A result of 0 counts as failure too. The caller sees -1 while error_code_ keeps the codec's
  // own code, and neither the FIFO nor decoded is touched.
  if (n <= 0) {
    // Report the failure instead of replaying the previous frame.
    error_code_ = n < 0 ? n : -1;
    return -1;
  }
  error_code_ = 0;
  return Deliver(n, decoded);
}

AudioDecoderHwaac::AudioDecoderHwaac(NetEqDecoder type)
    : AudioDecoderAacBase(type, type == kDecoderAacLc_2ch ? 2 : 1, 960,
                          AudioDecoder::CodecSampleRateHz(type)) {
  // Stereo AAC-LC skips the platform converter and is decoded in software from the start.
  if (type != kDecoderAacLc_2ch) {
    platform_.reset(new acm2::ACMHwAACDecoderMac);
    if (platform_->HwAACCreateDecoder(sample_rate_hz_) < 0) {
      // No platform converter on this machine: decode in software.
      SwitchToSoftware();
    }
  } else {
    SwitchToSoftware();
  }
}

AudioDecoderHwaac::~AudioDecoderHwaac() {}

// A null platform_ is what sends Init and Decode to the software path, and nothing sets it again,
// so the switch lasts for the object's life. It may happen in the middle of a stream, after Init
// has run, so a new software decoder is initialised here. The FIFO is kept, and samples already
// decoded still play.
void AudioDecoderHwaac::SwitchToSoftware() {
  platform_.reset();
  if (!software_) {
    KovraRtcFDKAAC_CreateDecoder(&software_, 1);
    if (software_) KovraRtcFDKAAC_DecoderInit(software_, channels_ == 1 ? 1 : 0);
  }
  state_ = software_;
}

int AudioDecoderHwaac::Init() {
  ResetFifo();
  if (platform_) return platform_->HwAACDecoderInit();
  if (!software_) return -1;
  return static_cast<int16_t>(KovraRtcFDKAAC_DecoderInit(software_, channels_ == 1 ? 1 : 0));
}

int AudioDecoderHwaac::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                              SpeechType* speech_type) {
  *speech_type = kSpeech;
  if (!encoded || !decoded) return -1;
  if (platform_ && encoded_len >= 2 && encoded[0] == 0xFF && encoded[1] == 0xF1) {
    // ADTS input: the platform path takes raw frames only; software from now on.
    SwitchToSoftware();
  }
  int n;
  if (platform_) {
    if (encoded_len > 1024) {
      n = -1;
    } else {
      // The converter reads its input as 16-bit words; hand it an aligned copy.
      std::vector<int16_t> words((encoded_len + 1) / 2, 0);
      std::memcpy(words.data(), encoded, encoded_len);
      int16_t type = 0;
      n = platform_->HwAACDecode(words.data(), static_cast<int16_t>(encoded_len),
                                 decode_buffer_.data(), &type);
    }
  } else {
    n = DecodeSoftware(encoded, encoded_len);
  }
  // Both paths meet here with samples per channel in n, so failure and delivery work the same
  // whichever decoder ran.
  if (n <= 0) {
    error_code_ = n < 0 ? n : -1;
    return -1;
  }
  error_code_ = 0;
  return Deliver(n, decoded);
}

}  // namespace KovraRTC
