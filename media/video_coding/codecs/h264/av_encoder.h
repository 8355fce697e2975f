// The software H.264 encoder: x264 through the wrapper, a low-bit-rate
// second stream, the resolution ladder, SEI insertion through the parser,
// and in the private payload mode the closed loop with the receivers'
// back-channel managers (key frames repeated until acknowledged, loss
// recovery from an acknowledged picture, the send rate from their reports).
// All calls come from the coding module's encode thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding/codecs/h264/avc_encoder_wrapper.h"
#include "media/video_coding/codecs/h264/parser/parser_264.h"
#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

class AVEncoder : public VideoEncoder {
 public:
  enum { kStreams = 2, kMaxAcks = 32 };

  // clock: the engine's monotonic clock (tests drive a simulated one).
  explicit AVEncoder(Clock* clock = Clock::GetRealTimeClock());
  ~AVEncoder() override;

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }
  int32_t SetFrameRateToEncoder(uint32_t framerate) override;
  int32_t SetMaxVideoBitrate(uint32_t max_kbps, uint32_t live_target_kbps) override;
  int32_t SetSendFecLevel(uint32_t level) override;
  int32_t SetFecMode(int mode, int interval) override;
  int32_t SetCodecApplicationMode(int mode) override;
  int32_t SetCodecSEIInformation(const uint8_t* data, uint32_t length) override;
  int32_t Set264spspps(const uint8_t* data, int length) override;
  int32_t CodecConfigParameters(uint8_t*, int32_t) override { return 0; }
  void SetListener(VideoQualityListener* listener) override { listener_ = listener; }
  void RegisterBcManager(uint32_t uid, BcManager* manager) override;
  void DeRegisterBcManager() override;
  void DeRegisterBcManager(uint32_t uid) override;
  void ForceQuickEncKeyFrame(bool quick) override;
  int32_t GetEncoderStatistics(EncoderStats* stats) override;

  int32_t InitEncode_Resize(const VideoCodec* settings);
  int32_t CheckSetting(const VideoCodec* settings) const { return settings == nullptr ? -4 : 0; }
  // Fills the ladder bitrates of cfg from its sizes and frame rate.
  static void UpdateBitrateRange(config_t* cfg, int entries);

  // Ladder sizes from a stream size (entry 0 is the stream itself).
  static int BuildLadder(int width, int height, int* widths, int* heights);
  // The low stream's size for a main stream size.
  static void LowStreamSize(int width, int height, int* low_width, int* low_height);

  // Read-outs for tests and statistics.
  const config_t& stream_config(int stream) const { return streams_[stream].cfg; }
  int ladder_entries() const { return ladder_entries_; }
  int quality_level() const { return level_a_; }
  int bitrate_level() const { return level_b_; }
  int main_bitrate() const { return main_bitrate_; }
  int low_bitrate() const { return low_bitrate_; }
  int low_bitrate_current() const { return low_bitrate_current_; }
  float low_weight() const { return low_weight_; }
  bool connected() const { return connected_; }
  int key_retry_window_ms() const { return key_window_ms_; }
  AVCEncoderHandle* wrapper(int stream) const { return streams_[stream].handle; }
  double back_channel_frame_rate() const { return bc_fps_; }
  int bad_picture_ratio() const { return bad_ratio_; }

  // The resolution step the frame-rate control asked for: 1 smaller, 2 larger.
  int notifyVideoFrameResize(int request);

 private:
  // Grows without zeroing: the encoder and the SEI step write every byte
  // that is read back (up to the unit's length). The two buffers hold twice
  // a raw picture each, and zeroing them made every encoder made (a media
  // engine made only to list devices, too) pay for megabytes of page faults.
  template <typename T>
  struct UnzeroedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = UnzeroedAllocator<U>;
    };
    UnzeroedAllocator() = default;
    template <typename U>
    UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  using UnitBuffer = std::vector<uint8_t, UnzeroedAllocator<uint8_t>>;

  struct Stream {
    config_t cfg;
    AVCEncoderHandle* handle = nullptr;
    UnitBuffer image;   // EncodedImage buffer (unit with SEI)
    UnitBuffer output;  // the wrapper's Annex B unit
    std::unique_ptr<Parser_264> parser;
    std::vector<uint8_t> planes;  // low stream's own picture
    int strides[3] = {0, 0, 0};
    int width = 0, height = 0;
    // Last values given to the wrapper, so unchanged ones are not re-sent.
    int set_bitrate = -1, set_framerate = -1, set_connected = -1;
  };
  struct Receiver {
    bool active;
    BcManager* manager;
  };

  int32_t EncodeForStream(const I420VideoFrame& frame, VideoFrameType type, int stream);
  int OpenStream(int stream, bool resize);
  void SizeBuffers(Stream* s);
  void SetWrapper(Stream* s, int id, int value, int* last);
  std::vector<BcManager*> ActiveManagers();
  // The private-mode loop before the main stream's encode: true skips.
  bool PrivateLoop(bool* key, int64_t now, int frame_pixels);
  int CheckBandwidth(int pixels, int* fec_level, int* strength, int* loss);
  void AfterMainFrame(bool intra, int frame_number, int bytes, int64_t now);
  // Once a second with at least 10 results: the share of bad pictures, and
  // from it the frame rate the back-channel loop counts with.
  void UpdateBackChannelFrameRate(int64_t now, const std::vector<BcManager*>& managers);

  Clock* const clock_;
  BcManager* const bc_;
  std::map<uint32_t, Receiver> receivers_;
  EncodedImageCallback* callback_ = nullptr;
  VideoQualityListener* listener_ = nullptr;
  bool inited_ = false;
  VideoCodec codec_;
  Stream streams_[kStreams];
  float encoder_fps_ = 15;
  float low_weight_ = 0;
  float weight_sum_ = 1;
  int level_a_ = 0;
  int level_b_ = 0;
  int ladder_entries_ = 1;
  int content_mode_ = 0;

  // Private-mode loop.
  bool connected_ = false;
  bool quick_key_ = false;
  int key_window_ms_ = 320;
  int64_t last_key_ms_ = -1;
  int last_key_number_ = -1;
  int first_key_number_ = -1;
  int acks_[kMaxAcks];
  int ack_count_ = 0;
  bool loss_after_ack_ = false;
  int newest_ack_ = -1;
  int fec_ratio_level_ = 0;
  int ref_strength_ = 5;
  int bad_pictures_ = 0;
  int good_results_ = 0;
  int bad_results_ = 0;
  int bad_ratio_ = 0;
  int64_t last_ratio_ms_ = -1;
  double bc_fps_ = 8;
  int connected_rate_ = 0;
  int target_send_rate_ = 0;
  int main_bitrate_ = 200;
  int low_bitrate_ = 30;
  int low_bitrate_current_ = 15;
  int fec_mode_ = 0;
  int fec_interval_ = 1000;
  double fec_factor_ = 1.0;
  int64_t last_intra_check_ms_ = -1;
  int64_t low_last_ms_ = -1;
  bool bandwidth_check_due_ = false;
  int frame_number_ = 0;
  int rtt_max_ = 0, loss_max_ = 0;

  struct Stats {
    uint32_t received = 0, encoded = 0, dropped = 0;
    uint32_t total_ms = 0, min_ms = 0, max_ms = 0;
    uint64_t bytes = 0, rate_sum = 0, bw_sum = 0;
    uint32_t rate_count = 0;
    uint32_t min_fec = 0;
  } stats_;
};

}  // namespace KovraRTC
