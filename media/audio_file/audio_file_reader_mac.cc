/*
 * Decodes an audio file into 10 ms blocks of interleaved 16-bit samples. Opening gets a confined
 * descriptor, looks at its first bytes and hands it to one of two decoders, so at most one of aac_
 * and sndfile_ is set. Reading, seeking and position queries branch on which one that is. Closing
 * drops the decoder but keeps the rate, channel count and block size of the last file opened.
 */
#include "media/audio_file/audio_file_reader_mac.h"

#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "media/audio_file/adts_aac_source.h"
#include "media/audio_file/adts_header.h"
#include "media/audio_file/audio_file_path.h"
#include "media/audio_file/simple_resampler.h"
#include "media/base/system/platform/file_calls.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

bool StartsWithAdts(int fd) {
  uint8_t bytes[AdtsHeader::kSize];
  // A file too short to hold a whole header counts as not ADTS and goes to libsndfile.
  const int64_t n = SystemReadAt(fd, bytes, sizeof(bytes), 0);
  AdtsHeader header;
  return n == static_cast<int64_t>(sizeof(bytes)) && AdtsHeader::Parse(bytes, sizeof(bytes), &header);
}

}  // namespace

AudioFileReaderMac::AudioFileReaderMac()
    : sndfile_(nullptr),
      sndfile_position_(0),
      channels_(0),
      sample_rate_(0),
      size_10ms_(0),
      length_ms_(0) {}

AudioFileReaderMac::~AudioFileReaderMac() { AudioFileClose(); }

bool AudioFileReaderMac::AudioFileOpen(const char* path) {
  AudioFileClose();
  const int fd = OpenConfinedAudioFile(path, false);
  if (fd < 0) return false;

  int rate = 0;
  int channels = 0;
  int64_t frames = 0;
  if (StartsWithAdts(fd)) {
    // On success the stream owns the descriptor; on failure it is still ours to close.
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
      close(fd);
      return false;
    }
    aac_.reset(new AdtsAacSource());
    if (!aac_->Open(file)) {
      aac_.reset();
      Trace::Add(kTraceError, kTraceFile, -1, "AudioFileReaderMac: \"%s\" is no AAC stream", path);
      return false;
    }
    rate = aac_->sample_rate();
    channels = aac_->channels();
    frames = aac_->length_frames();
  } else {
    SF_INFO info = {};
    // SF_TRUE lets sf_close close the descriptor along with the decoder.
    sndfile_ = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (sndfile_ == nullptr) {
      Trace::Add(kTraceError, kTraceFile, -1, "AudioFileReaderMac: \"%s\": %s", path,
                 sf_strerror(nullptr));
      close(fd);
      return false;
    }
    rate = info.samplerate;
    channels = info.channels;
    frames = info.frames;
  }
  // Blocks must fit the engine's 10 ms frames.
  if (rate < 100 || channels < 1 || channels > 2 ||
      rate / 100 * channels > Simple_Resampler::kMaxBlockSamples) {
    Trace::Add(kTraceError, kTraceFile, -1, "AudioFileReaderMac: \"%s\": %d Hz, %d channels unsupported",
               path, rate, channels);
    // Either decoder may be open by now, and AudioFileClose handles both.
    AudioFileClose();
    return false;
  }
  sample_rate_ = rate;
  channels_ = channels;
  // Samples over all channels: 44100 Hz stereo gives 2 * 441 = 882. The check above keeps rate /
  // 100 at 1 or more, so a block is never empty.
  size_10ms_ = channels * (rate / 100);
  // Multiplied in 64 bits before dividing, so fractions of a second survive: 66150 frames at 44100
  // Hz give 1500 ms.
  length_ms_ = static_cast<int>(frames * 1000 / rate);
  sndfile_position_ = 0;
  return true;
}

bool AudioFileReaderMac::AudioFileRead(int16_t* samples) {
  if (!is_open()) {
    // The size is that of the last file opened; before a first successful open it is 0 and the
    // caller's buffer is left untouched.
    if (size_10ms_ > 0) std::memset(samples, 0, sizeof(int16_t) * size_10ms_);
    return false;
  }
  const int wanted = sample_rate_ / 100;
  int got;
  if (aac_) {
    got = aac_->ReadFrames(samples, wanted);
  } else {
    // Counts frames, not samples, as wanted and sndfile_position_ do.
    const sf_count_t n = sf_readf_short(sndfile_, samples, wanted);
    got = n > 0 ? static_cast<int>(n) : 0;
    sndfile_position_ += got;
  }
  if (got < wanted) {
    // At 44100 Hz stereo with 100 of 441 frames read, zeros start at sample 200 and cover 341 * 2
    // = 682 samples.
    std::memset(samples + got * channels_, 0, sizeof(int16_t) * (wanted - got) * channels_);
  }
  return got == wanted;
}

bool AudioFileReaderMac::AudioFileClose() {
  if (sndfile_ != nullptr) sf_close(sndfile_);
  sndfile_ = nullptr;
  aac_.reset();
  return true;
}

bool AudioFileReaderMac::AudioFileRewind() {
  SetAudioFileCurrentPosition(0);
  return true;
}

int64_t AudioFileReaderMac::GetAudioFileCurrentPosition() {
  if (aac_) return aac_->Position();
  return sndfile_ != nullptr ? sndfile_position_ : 0;
}

void AudioFileReaderMac::SetAudioFileCurrentPosition(int64_t frame) {
  if (aac_) {
    aac_->Seek(frame);
  } else if (sndfile_ != nullptr) {
    // sf_seek returns -1 on failure; the recorded position then stays as it was.
    const sf_count_t at = sf_seek(sndfile_, frame, SEEK_SET);
    if (at >= 0) sndfile_position_ = at;
  }
}

}  // namespace KovraRTC
