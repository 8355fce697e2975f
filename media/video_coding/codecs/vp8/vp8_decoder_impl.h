// VP8 decoder over libvpx: decodes one encoded frame at a time into I420,
// reports every outcome to the back-channel manager and marks each picture
// with whether it came from intact references.
#pragma once

#include <vpx/vpx_decoder.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding/codecs/vp8/codec_context_extension.h"
#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

class DecoderStatusCallback;

class VP8Decoder {
 public:
  static VideoDecoder* Create();
};

class VP8DecoderImpl : public VideoDecoder {
 public:
  explicit VP8DecoderImpl(Clock* clock = Clock::GetRealTimeClock());
  ~VP8DecoderImpl() override;

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation, const CodecSpecificInfo* info,
                 int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;
  VideoDecoder* Copy() override;
  void SetUid(uint32_t uid) override { uid_ = uid; }
  void RegisterBcManager(BcManager* manager) override;
  int GetDecodeTimeMs() override;
  bool GetIsHardware() override { return false; }

  // The private-mode frame number of the next frame to decode, when the
  // receive side knows it: a gap to the previous one means the "last"
  // reference was lost.
  void SetFrameNumber(uint32_t frame_number);
  // Post-processing (deblocking and demacroblocking) on by default; taken at
  // the next InitDecode.
  void SetPostProcessing(bool on) { postproc_ = on; }
  // Bits 0..2: last, golden, alternate reference decoded from intact data.
  int intact_references() const { return intact_; }

 private:
  int ReturnFrame(const vpx_image_t* img, uint32_t timestamp, int quality, int rotation);
  void Report(bool good, int error);
  int Fail(int code);

  Clock* const clock_;
  DecoderStatusCallback* status_ = nullptr;
  I420VideoFrame decoded_image_;
  DecodedImageCallback* decode_complete_callback_ = nullptr;
  bool inited_ = false;
  bool feedback_mode_ = false;
  std::unique_ptr<vpx_codec_ctx_t> decoder_;
  long init_flags_ = 0;
  VideoCodec codec_;
  bool have_codec_ = false;
  EncodedImage last_keyframe_;
  std::vector<uint8_t> last_keyframe_buffer_;
  int image_format_ = -1;
  vpx_image_t* ref_frame_ = nullptr;
  int propagation_cnt_ = -1;
  bool mfqe_enabled_ = false;
  int64_t decode_time_ms_ = 0;
  uint32_t uid_ = 0;
  bool postproc_ = true;

  CodecContextExtension ext_;
  int intact_ = 0;
  bool have_frame_number_ = false;
  uint32_t next_frame_number_ = 0;
  uint32_t last_frame_number_ = 0;
  bool have_last_frame_number_ = false;
};

}  // namespace KovraRTC
