// Plays common audio files: WAV, AIFF, FLAC, Ogg and MP3 through
// libsndfile, ADTS AAC through our own stream parser and libavcodec. MP4
// containers are not read. Mono and stereo only, up to 192 kHz.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio_file/audio_file_writer.h"

typedef struct sf_private_tag SNDFILE;

namespace KovraRTC {

class AdtsAacSource;

class AudioFileReaderMac : public AudioFileReader {
 public:
  AudioFileReaderMac();
  ~AudioFileReaderMac() override;

  bool AudioFileOpen(const char* path) override;
  // Reads up to rate / 100 frames; true only for a full block. A partial
  // block is zero-padded; without an open file the block is all zeros.
  bool AudioFileRead(int16_t* samples) override;
  using AudioFileReader::AudioFileRead;
  bool AudioFileClose() override;
  bool AudioFileRewind() override;
  int AudioFileChannels() override { return channels_; }
  int AudioFileSampleRate() override { return sample_rate_; }
  int AudioFile10msSize() override { return size_10ms_; }
  int AudioFileLengthMs() override { return length_ms_; }
  int64_t GetAudioFileCurrentPosition() override;
  void SetAudioFileCurrentPosition(int64_t frame) override;

  bool is_open() const { return sndfile_ != nullptr || aac_ != nullptr; }

 private:
  SNDFILE* sndfile_;
  std::unique_ptr<AdtsAacSource> aac_;
  int64_t sndfile_position_;
  int channels_;
  int sample_rate_;
  int size_10ms_;
  int length_ms_;
};

}  // namespace KovraRTC
