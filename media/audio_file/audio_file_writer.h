// The two small families behind recordings and file playback: writers take
// 10 ms blocks of 16-bit samples and store them, readers deliver them.
#pragma once

#include <cstdint>

namespace KovraRTC {

class AudioFileWriter {
 public:
  AudioFileWriter() : channels_(1), sample_rate_(0), size_10ms_(0) {}
  virtual ~AudioFileWriter() {}

  // Opens (creating or truncating) the file; false, leaving nothing open,
  // on any failure.
  virtual bool AudioFileOpen(const char* path, int sample_rate, int channels) = 0;
  // Stores one 10 ms block of AudioFile10msSize() samples.
  virtual void AudioFileWrite(const int16_t* samples) = 0;
  virtual void AudioFileClose() = 0;
  virtual void AudioFileChannels(int channels) { channels_ = channels; }
  virtual void AudioFileSampleRate(int sample_rate) { sample_rate_ = sample_rate; }
  virtual void AudioFile10msSize(int samples) { size_10ms_ = samples; }
  virtual void SetFileEncodeRate(int /*bit_rate*/) {}
  virtual const uint8_t* GetEncodedPointer() { return nullptr; }
  virtual int GetEncodedSize() { return 0; }

  int channels() const { return channels_; }
  int sample_rate() const { return sample_rate_; }
  int size_10ms() const { return size_10ms_; }

 protected:
  int channels_;
  int sample_rate_;
  int size_10ms_;
};

class AudioFileReader {
 public:
  virtual ~AudioFileReader() {}
  // Opens the file; false, leaving nothing open, on any failure.
  virtual bool AudioFileOpen(const char* path) = 0;
  // One 10 ms block of AudioFile10msSize() samples, channels interleaved;
  // true only for a full block.
  virtual bool AudioFileRead(int16_t* samples) = 0;
  // One codec frame; count receives the samples produced.
  virtual bool AudioFileRead(int16_t* /*samples*/, int* /*count*/) { return false; }
  virtual bool AudioFileClose() = 0;
  virtual bool AudioFileRewind() = 0;
  virtual int AudioFileChannels() = 0;
  virtual int AudioFileSampleRate() = 0;
  // Samples of one 10 ms block over all channels.
  virtual int AudioFile10msSize() = 0;
  virtual int AudioFileLengthMs() = 0;
  virtual int64_t GetAudioFileCurrentPosition() = 0;
  virtual void SetAudioFileCurrentPosition(int64_t frame) = 0;
  virtual void SetFileDecodeRate(int /*bit_rate*/) {}
};

}  // namespace KovraRTC
