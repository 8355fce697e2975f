#include "media/audio_file/audio_file_g7221c.h"

#include <unistd.h>

#include "media/audio_file/audio_file_path.h"
#include "media/codecs/g7221c/g7221c_interface.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

FILE* OpenStream(const char* path, bool for_writing) {
  const int fd = OpenConfinedAudioFile(path, for_writing);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, for_writing ? "wb" : "rb");
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace

AudioFileWriterG7221c::AudioFileWriterG7221c()
    : file_(nullptr), encoder_(nullptr), encode_rate_(48000), pending_samples_(0), encoded_size_(0) {}

AudioFileWriterG7221c::~AudioFileWriterG7221c() { AudioFileClose(); }

bool AudioFileWriterG7221c::AudioFileOpen(const char* path, int sample_rate, int channels) {
  AudioFileClose();
  if (encode_rate_ <= 0 || encode_rate_ / 400 > kG7221cMaxFrameBytes || sample_rate < 100 ||
      channels != 1 || sample_rate / 100 > kG7221cFrameSamples) {
    Trace::Add(kTraceError, kTraceFile, -1, "AudioFileWriterG7221c: unusable rate %d or format",
               encode_rate_);
    return false;
  }
  if (KovraRtcG7221C_CreateEncoder(&encoder_) != 0 || encoder_ == nullptr ||
      KovraRtcG7221C_EncoderInit(encoder_, encode_rate_) != 0) {
    Trace::Add(kTraceError, kTraceFile, -1, "AudioFileWriterG7221c: no G.722.1C encoder");
    if (encoder_ != nullptr) KovraRtcG7221C_FreeEncoder(encoder_);
    encoder_ = nullptr;
    return false;
  }
  file_ = OpenStream(path, true);
  bytes_.Reset();
  if (file_ == nullptr) {
    KovraRtcG7221C_FreeEncoder(encoder_);
    encoder_ = nullptr;
    return false;
  }
  sample_rate_ = sample_rate;
  channels_ = channels;
  size_10ms_ = sample_rate / 100;
  pending_samples_ = 0;
  encoded_size_ = 0;
  return true;
}

void AudioFileWriterG7221c::AudioFileWrite(const int16_t* samples) {
  if (file_ == nullptr || samples == nullptr) return;
  encoded_size_ = 0;
  // The encoder takes blocks that add up to exactly one frame.
  int offset = 0;
  while (offset < size_10ms_) {
    int n = size_10ms_ - offset;
    if (n > kG7221cFrameSamples - pending_samples_) n = kG7221cFrameSamples - pending_samples_;
    int16_t words[kG7221cMaxFrameBytes / 2];
    const int bytes = KovraRtcG7221C_Encode(encoder_, samples + offset, static_cast<int16_t>(n), words);
    offset += n;
    pending_samples_ = (pending_samples_ + n) % kG7221cFrameSamples;
    if (bytes <= 0 || bytes > kG7221cMaxFrameBytes) continue;
    for (int i = 0; i < bytes / 2; ++i) {
      const uint16_t w = static_cast<uint16_t>(words[i]);
      encoded_[2 * i] = static_cast<uint8_t>(w & 0xFF);
      encoded_[2 * i + 1] = static_cast<uint8_t>(w >> 8);
    }
    encoded_size_ = bytes;
    if (bytes_.Take(static_cast<size_t>(bytes))) fwrite(encoded_, 1, bytes, file_);
  }
}

void AudioFileWriterG7221c::AudioFileClose() {
  if (encoder_ != nullptr) KovraRtcG7221C_FreeEncoder(encoder_);
  encoder_ = nullptr;
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
  pending_samples_ = 0;
}

AudioFileReaderG7221c::AudioFileReaderG7221c()
    : file_(nullptr), decoder_(nullptr), decode_rate_(48000), frame_words_(60) {}

AudioFileReaderG7221c::~AudioFileReaderG7221c() { AudioFileClose(); }

bool AudioFileReaderG7221c::AudioFileOpen(const char* path) {
  AudioFileClose();
  if (KovraRtcG7221C_CreateDecoder(&decoder_) != 0 || decoder_ == nullptr) {
    Trace::Add(kTraceError, kTraceFile, -1, "AudioFileReaderG7221c: no G.722.1C decoder");
    decoder_ = nullptr;
    return false;
  }
  // The frame size follows the decode rate; one that would not fit the
  // frame buffer is refused.
  const int words = KovraRtcG7221C_DecoderInit(decoder_, decode_rate_);
  if (words <= 0 || words * 2 > kG7221cMaxFrameBytes) {
    Trace::Add(kTraceError, kTraceFile, -1, "AudioFileReaderG7221c: decode rate %d unusable",
               decode_rate_);
    AudioFileClose();
    return false;
  }
  file_ = OpenStream(path, false);
  if (file_ == nullptr) {
    AudioFileClose();
    return false;
  }
  frame_words_ = words;
  return true;
}

bool AudioFileReaderG7221c::AudioFileRead(int16_t* samples, int* count) {
  if (file_ == nullptr || decoder_ == nullptr) return false;
  uint8_t bytes[kG7221cMaxFrameBytes];
  const size_t wanted = static_cast<size_t>(frame_words_) * 2;
  if (fread(bytes, 1, wanted, file_) != wanted) return false;
  int16_t words[kG7221cMaxFrameBytes / 2];
  for (int i = 0; i < frame_words_; ++i) {
    words[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  const int n = KovraRtcG7221C_Decode(decoder_, words, static_cast<int16_t>(frame_words_), samples);
  if (n != kG7221cFrameSamples) return false;
  if (count != nullptr) *count = n;
  return true;
}

bool AudioFileReaderG7221c::AudioFileClose() {
  if (decoder_ != nullptr) KovraRtcG7221C_FreeDecoder(decoder_);
  decoder_ = nullptr;
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
  return true;
}

bool AudioFileReaderG7221c::AudioFileRewind() {
  if (file_ != nullptr) rewind(file_);
  return true;
}

}  // namespace KovraRTC
