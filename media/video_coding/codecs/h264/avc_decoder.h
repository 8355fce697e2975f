// The software H.264 decoder: libavcodec behind three plain functions, and
// the VideoDecoder that withholds pictures whose references were lost and
// reports every result to the back channel.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "media/base/system/clock.h"
#include "media/video_coding/codecs/h264/parser/parser_264.h"
#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

class DecoderStatusCallback;

struct AVCDecoderHandle;

// What one decoded picture is: planes stay owned by the library until the
// next call.
struct AVCDecodeRecord {
  const uint8_t* planes[3];
  int strides[3];
  int width;
  int height;
  int coded_picture_number;
  int picture_type;   // 1 I, 2 P, 3 B (libavcodec's picture types)
  bool decodable;     // the library flagged no error in the picture
};

// 1 when the decoder opened (handle set), else 0 (handle null).
int AVCDecoder_Init(AVCDecoderHandle** handle);
// One packet of exactly these bytes: -1 library error or bad argument, 0 no
// picture, 1 a picture (record filled).
int AVCDecoder_DecodeOneFrame(AVCDecoderHandle* handle, const uint8_t* data, int length,
                              AVCDecodeRecord* record);
// The pictures the library still holds (stream reordering), one per call: 1
// and the record filled, 0 when none is left (the decoder then takes new
// packets again), -1 on an error.
int AVCDecoder_Drain(AVCDecoderHandle* handle, AVCDecodeRecord* record);
void AVCDecoder_Release(AVCDecoderHandle* handle);

class AVDecoder : public VideoDecoder {
 public:
  explicit AVDecoder(Clock* clock = Clock::GetRealTimeClock());
  ~AVDecoder() override;

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation, const CodecSpecificInfo* info,
                 int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;
  int32_t SetCodecConfigParameters(const uint8_t*, int32_t) override { return 0; }
  void SetUid(uint32_t uid) override { uid_ = uid; }
  void RegisterBcManager(BcManager* manager) override;
  // Delivers the pictures a reordering stream still holds (end of stream).
  void FlushRemainmingFrames() override;
  int GetDecodeTimeMs() override;
  bool GetIsHardware() override { return false; }

 private:
  int32_t Fail(int32_t code);
  int32_t Deliver();

  Clock* const clock_;
  DecoderStatusCallback* status_;
  I420VideoFrame decoded_image_;
  AVCDecodeRecord record_;
  bool inited_ = false;
  DecodedImageCallback* callback_ = nullptr;
  AVCDecoderHandle* handle_ = nullptr;
  uint32_t uid_ = 0;
  VideoCodec codec_;
  int64_t decode_time_ms_ = 0;
  // Judges whether each unit's references are held.
  std::unique_ptr<Parser_264> parser_;
  uint32_t next_frame_id_ = 0;
  // Per unit given to the library (its index is the library's presentation
  // stamp): references held, and the image's timestamp and rotation for the
  // picture that comes out for it.
  struct Pending {
    int64_t unit;
    bool held;
    uint32_t timestamp;
    int rotation;
  };
  std::deque<Pending> verdicts_;
  int64_t unit_index_ = 0;
};

}  // namespace KovraRTC
