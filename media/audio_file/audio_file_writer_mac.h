// Compressed recordings: AAC-LC in an ADTS stream (.aac), encoded with
// libavcodec's own AAC encoder. "Medium" quality is a fixed 64 kbit/s per
// channel, which that encoder turns into transparent speech at 32 kHz.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "media/audio_file/audio_file_path.h"
#include "media/audio_file/audio_file_writer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace KovraRTC {

class AudioFileWriterMac : public AudioFileWriter {
 public:
  static const int kBitRatePerChannel = 64000;

  AudioFileWriterMac();
  ~AudioFileWriterMac() override;

  // Rates of the MPEG-4 table only (8000 to 96000 Hz), 1 or 2 channels.
  bool AudioFileOpen(const char* path, int sample_rate, int channels) override;
  // One 10 ms block of channels * (rate / 100) samples, interleaved.
  void AudioFileWrite(const int16_t* samples) override;
  // Encodes what is pending, drains the encoder and closes the file.
  void AudioFileClose() override;

  // Samples per channel the encoder puts before the first input sample.
  int priming_samples() const { return priming_samples_; }
  int64_t packets_written() const { return packets_written_; }

 private:
  bool EncodePending(bool final_block);
  bool Drain();
  void Release();

  FILE* file_;
  AVCodecContext* context_;
  AVFrame* frame_;
  AVPacket* packet_;
  int rate_index_;
  int frame_size_;
  int64_t next_pts_;
  int priming_samples_;
  int64_t packets_written_;
  bool write_error_reported_;
  // Pending samples per channel, as floats on the encoder's scale.
  std::vector<float> pending_[2];
  RecordingBytes bytes_;  // held to the recording caps
};

}  // namespace KovraRTC
