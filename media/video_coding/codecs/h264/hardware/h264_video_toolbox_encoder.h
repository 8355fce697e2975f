// The hardware H.264 encoder: a platform compression session (our stand-in
// on Linux), its length-prefixed samples turned into an Annex B stream with
// the system's SEI and a fragment table. Outputs arrive on the session's
// thread; what they share with the caller's thread is locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/platform/video_toolbox/video_toolbox.h"
#include "media/video_coding/codecs/h264/parser/parser_264.h"
#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

// Appends the sample as an Annex B unit (parameter sets first for a key
// frame) and makes a fragment table of it. A length that runs past the
// block ends the walk. false when the sample cannot be read.
bool H264CMSampleBufferToAnnexBBuffer(video_toolbox::SampleBuffer* sample, bool is_keyframe,
                                      std::vector<uint8_t>* annexb,
                                      std::unique_ptr<RTPFragmentationHeader>* header);

class H264VideoToolboxEncoder : public VideoEncoder {
 public:
  explicit H264VideoToolboxEncoder(int stream_index);
  ~H264VideoToolboxEncoder() override;

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t framerate) override;
  int32_t SetFrameRateToEncoder(uint32_t framerate) override;
  int32_t SetMaxVideoBitrate(uint32_t max_kbps, uint32_t live_target_kbps) override;
  int32_t SetSendFecLevel(uint32_t) override { return 0; }
  int32_t SetFecMode(int, int) override { return 0; }
  int32_t SetCodecApplicationMode(int) override { return 0; }
  int32_t SetCodecSEIInformation(const uint8_t*, uint32_t) override { return 0; }
  int32_t GetEncoderStatistics(EncoderStats* stats) override;
  const char* ImplementationName() const { return "VideoToolbox"; }

  // Session thread. The callback runs under the encoder's lock: it must not
  // call back into this encoder.
  void OnEncodedFrame(video_toolbox::Status status, uint32_t info_flags,
                      video_toolbox::SampleBuffer* sample, const CodecSpecificInfo& info,
                      int width, int height, int64_t render_time_ms, uint32_t timestamp);

  video_toolbox::CompressionSession* session() const { return session_; }
  int stream_index() const { return stream_index_; }

 private:
  int ResetCompressionSession();
  void ConfigureCompressionSession();
  void SetEncoderBitrateBps(uint32_t bps);
  void DestroyCompressionSession();

  const int stream_index_;
  EncodedImageCallback* callback_ = nullptr;  // written under lock_
  video_toolbox::CompressionSession* session_ = nullptr;
  std::atomic<uint32_t> target_bitrate_bps_{0};  // read by the session thread's statistics
  uint32_t encoder_bitrate_bps_ = 0;
  int key_frame_interval_ = 0;
  uint32_t width_ = 0, height_ = 0;
  int max_framerate_ = 15;
  int framerate_ = 15;
  uint64_t pts_ms_ = 0;
  bool inited_ = false;

  // Shared with the session thread.
  std::mutex lock_;
  int64_t pending_start_ms_ = 0;
  int frame_counter_ = -1;
  struct Stats {
    uint32_t total_ms = 0, min_ms = 0, max_ms = 0, received = 0, delivered = 0;
    uint64_t bitrate_sum = 0, qp_sum = 0;
  } stats_;
  Parser_264 parser_;
  std::vector<uint8_t> output_;
  std::vector<uint8_t> annexb_;
};

}  // namespace KovraRTC
