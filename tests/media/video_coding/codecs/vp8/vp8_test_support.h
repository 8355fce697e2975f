// Helpers of the VP8 tests: test pictures from ffmpeg, IVF files, recording
// callbacks and picture comparisons.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_processing/i420_video_frame.h"

namespace KovraRTC {
namespace vp8test {

// Packed I420 pictures from an ffmpeg command line, read one at a time.
class FramePipe {
 public:
  // Runs "ffmpeg ... -f rawvideo -pix_fmt yuv420p -" with the given input
  // arguments.
  FramePipe(const std::string& input_args, int width, int height, int frames);
  ~FramePipe();
  bool Next(std::vector<uint8_t>* packed);

 private:
  FILE* pipe_ = nullptr;
  size_t frame_size_;
};

std::string TempDir();
void RemoveDir(const std::string& dir);
std::string Ffmpeg();

// Fills frame from a packed I420 picture.
void ToFrame(const std::vector<uint8_t>& packed, int width, int height, uint32_t timestamp,
             I420VideoFrame* frame);
std::vector<uint8_t> Packed(const I420VideoFrame& frame);
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height);

struct EncodedFrame {
  std::vector<uint8_t> data;
  VideoFrameType type;
  uint32_t timestamp;
  uint32_t width, height;
  uint32_t frame_number;
  int stream;
  CodecSpecificInfoVP8 vp8;
};

class EncodedRecorder : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                  const RTPFragmentationHeader* fragmentation, uint32_t frame_number,
                  int stream_index) override;
  int32_t EncodeSEI(uint8_t**, int*) override { return 0; }
  std::vector<EncodedFrame> frames;
};

class DecodedRecorder : public DecodedImageCallback {
 public:
  int32_t Decoded(uint32_t uid, I420VideoFrame& image) override;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<int> quality;
  bool keep = true;
};

// An IVF file of VP8 frames.
bool WriteIvf(const std::string& path, int width, int height,
              const std::vector<const EncodedFrame*>& frames);
// ffmpeg's decode of an IVF file, one packed picture per frame.
std::vector<std::vector<uint8_t>> FfmpegDecode(const std::string& ivf, int width, int height);

VideoCodec Vp8Settings(int width, int height, int start_kbps, int max_kbps, int fps);

}  // namespace vp8test
}  // namespace KovraRTC
