// Plain 16-bit PCM WAV recordings. The header's lengths are brought up to
// date every few seconds so that a file cut short by a crash still plays up
// to the last update.
#pragma once

#include <cstdint>

#include "media/audio_file/audio_file_path.h"
#include "media/audio_file/audio_file_writer.h"

typedef struct sf_private_tag SNDFILE;

namespace KovraRTC {

class AudioFileWriterWave : public AudioFileWriter {
 public:
  static const int64_t kDefaultHeaderUpdateIntervalMs = 4000;

  explicit AudioFileWriterWave(int64_t header_update_interval_ms = kDefaultHeaderUpdateIntervalMs);
  ~AudioFileWriterWave() override;

  bool AudioFileOpen(const char* path, int sample_rate, int channels) override;
  void AudioFileWrite(const int16_t* samples) override;
  void AudioFileClose() override;

  int64_t samples_written() const { return sample_count_; }

 private:
  SNDFILE* file_;
  int64_t header_update_interval_ms_;
  int64_t last_header_update_ms_;
  int64_t sample_count_;
  RecordingBytes bytes_;  // held to the recording caps
};

}  // namespace KovraRTC
