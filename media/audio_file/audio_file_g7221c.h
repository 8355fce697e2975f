// Coded recordings in G.722.1 Annex C: no header, a plain run of coded
// frames (bit rate / 400 bytes each), 16-bit words stored little-endian.
#pragma once

#include <cstdint>
#include <cstdio>

#include "media/audio_file/audio_file_path.h"
#include "media/audio_file/audio_file_writer.h"

struct G7221CEncInst;
struct G7221CDecInst;

namespace KovraRTC {

// Largest coded frame: 48000 bit/s.
const int kG7221cMaxFrameBytes = 120;
const int kG7221cFrameSamples = 640;

class AudioFileWriterG7221c : public AudioFileWriter {
 public:
  AudioFileWriterG7221c();
  ~AudioFileWriterG7221c() override;

  // Rates whose frames exceed 120 bytes are refused at the next open.
  void SetFileEncodeRate(int bit_rate) override { encode_rate_ = bit_rate; }
  bool AudioFileOpen(const char* path, int sample_rate, int channels) override;
  void AudioFileWrite(const int16_t* samples) override;
  // A pending half frame is dropped.
  void AudioFileClose() override;
  const uint8_t* GetEncodedPointer() override { return encoded_; }
  int GetEncodedSize() override { return encoded_size_; }

 private:
  FILE* file_;
  G7221CEncInst* encoder_;
  int encode_rate_;
  int pending_samples_;
  uint8_t encoded_[kG7221cMaxFrameBytes];
  int encoded_size_;
  RecordingBytes bytes_;  // held to the recording caps
};

class AudioFileReaderG7221c : public AudioFileReader {
 public:
  AudioFileReaderG7221c();
  ~AudioFileReaderG7221c() override;

  void SetFileDecodeRate(int bit_rate) override { decode_rate_ = bit_rate; }
  bool AudioFileOpen(const char* path) override;
  bool AudioFileRead(int16_t* /*samples*/) override { return false; }
  // One frame: 640 samples into samples, count = 640. false at the first
  // incomplete frame.
  bool AudioFileRead(int16_t* samples, int* count) override;
  bool AudioFileClose() override;
  bool AudioFileRewind() override;
  int AudioFileChannels() override { return 1; }
  int AudioFileSampleRate() override { return 32000; }
  int AudioFile10msSize() override { return 320; }
  int AudioFileLengthMs() override { return -1; }
  int64_t GetAudioFileCurrentPosition() override { return -1; }
  void SetAudioFileCurrentPosition(int64_t) override {}

  int frame_words() const { return frame_words_; }

 private:
  FILE* file_;
  G7221CDecInst* decoder_;
  int decode_rate_;
  int frame_words_;
};

}  // namespace KovraRTC
