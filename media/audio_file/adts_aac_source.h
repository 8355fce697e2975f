// Reads an ADTS (.aac) stream: the frames are indexed by their headers at
// open and decoded with libavcodec's AAC decoder (LC and HE-AAC; the rate is
// the decoder's output rate, so HE-AAC's doubled rate shows).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace KovraRTC {

class AdtsAacSource {
 public:
  AdtsAacSource();
  ~AdtsAacSource();

  // Takes the file over (closed on failure too). false unless it holds at
  // least one ADTS frame that decodes to 1 or 2 channels.
  bool Open(FILE* file);
  void Close();

  int sample_rate() const { return sample_rate_; }
  int channels() const { return channels_; }
  int64_t length_frames() const {
    return static_cast<int64_t>(frame_offsets_.size()) * samples_per_frame_;
  }

  // Up to frames sample frames, interleaved; returns how many.
  int ReadFrames(int16_t* out, int frames);
  int64_t Position() const { return position_; }
  void Seek(int64_t frame);

 private:
  bool ResetDecoder();
  bool DecodeNext();

  FILE* file_;
  AVCodecContext* context_;
  AVFrame* frame_;
  AVPacket* packet_;
  std::vector<int64_t> frame_offsets_;
  std::vector<uint16_t> frame_lengths_;
  size_t next_frame_;
  int sample_rate_;
  int channels_;
  int samples_per_frame_;
  int64_t position_;
  // Decoded samples not yet handed out, interleaved.
  std::vector<int16_t> decoded_;
  size_t decoded_read_;
};

}  // namespace KovraRTC
