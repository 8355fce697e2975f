#include "media/audio_file/audio_file_writer_wave.h"

#include <sndfile.h>
#include <unistd.h>

#include "media/audio_file/audio_file_path.h"
#include "media/base/system/tick_util.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

AudioFileWriterWave::AudioFileWriterWave(int64_t header_update_interval_ms)
    : file_(nullptr),
      header_update_interval_ms_(header_update_interval_ms),
      last_header_update_ms_(0),
      sample_count_(0) {}

AudioFileWriterWave::~AudioFileWriterWave() { AudioFileClose(); }

bool AudioFileWriterWave::AudioFileOpen(const char* path, int sample_rate, int channels) {
  AudioFileClose();
  if (sample_rate < 100 || channels < 1 || channels > 2 ||
      sample_rate / 100 * channels > 3840) {
    Trace::Add(kTraceError, kTraceFile, -1, "AudioFileWriterWave: unusable format %d Hz, %d ch",
               sample_rate, channels);
    return false;
  }
  const int fd = OpenConfinedAudioFile(path, true);
  if (fd < 0) return false;
  SF_INFO info = {};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (file_ == nullptr) {
    Trace::Add(kTraceError, kTraceFile, -1, "AudioFileWriterWave: %s", sf_strerror(nullptr));
    close(fd);
    return false;
  }
  // Only the lengths change later; the header itself goes out now.
  sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  sample_rate_ = sample_rate;
  channels_ = channels;
  size_10ms_ = channels * (sample_rate / 100);
  sample_count_ = 0;
  bytes_.Reset();
  last_header_update_ms_ = TickTime::MillisecondTimestamp();
  return true;
}

void AudioFileWriterWave::AudioFileWrite(const int16_t* samples) {
  if (file_ == nullptr || samples == nullptr) return;
  const sf_count_t frames = size_10ms_ / channels_;
  // Short writes (a full disk) are not the caller's to handle; the header
  // only ever counts what was written.
  if (!bytes_.Take(static_cast<size_t>(frames) * channels_ * sizeof(int16_t))) return;
  sample_count_ += sf_writef_short(file_, samples, frames) * channels_;
  const int64_t now = TickTime::MillisecondTimestamp();
  if (now - last_header_update_ms_ > header_update_interval_ms_) {
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    last_header_update_ms_ = now;
  }
}

void AudioFileWriterWave::AudioFileClose() {
  if (file_ == nullptr) return;
  sf_close(file_);
  file_ = nullptr;
}

}  // namespace KovraRTC
