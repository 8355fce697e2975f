// The receive half of one remote user's video coding module. In the
// standard RTP mode packets go into the receivers' jitter buffers and the
// decoding thread pulls frames at their time; in the private packet mode
// whole frames are checked for their H.264 references and decoded at once
// on the caller's thread. Losses and decode failures end in key-frame
// requests on a fixed timetable.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "media/base/system/clock.h"
#include "media/base/system/event_wrapper.h"
#include "media/video_coding/codec_database.h"
#include "media/video_coding/receiver/generic_decoder.h"
#include "media/video_coding/receiver/receiver.h"
#include "media/video_coding/receiver/timing.h"
#include "media/video_coding/receiver/video_rtp_header.h"
#include "media/video_coding/video_coding_defines.h"
#include "media/video_coding/video_sender.h"

namespace KovraRTC {

class Parser_264;

namespace vcm {

enum VCMKeyRequestMode { kKeyOnError = 0, kKeyOnKeyLoss = 1, kKeyOnLoss = 2 };

// Robustness modes of the receive side.
enum ReceiverRobustness { kNone = 0, kHardNack = 1, kSoftNack = 2, kDualDecoder = 3, kReferenceSelection = 4 };

class VideoReceiver {
 public:
  // Decode failures are tolerated this long before a key-frame request,
  // and this long when the decoder's back channel was not ready.
  static const int64_t kDecodeFailureKeyRequestMs = 2001;
  static const int64_t kShortKeyRequestMs = 301;

  VideoReceiver(int32_t id, Clock* clock, EventFactory* event_factory);
  ~VideoReceiver();

  int32_t InitializeReceiver();
  int32_t RegisterReceiveCodec(const VideoCodec* receive_codec, int32_t number_of_cores, bool require_key_frame);
  int32_t RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type, bool internal_render_timing);
  int32_t RegisterReceiveCallback(VCMReceiveCallback* receive_callback);
  int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* receive_stats);
  int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* decoder_timing);
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* frame_type_callback);
  int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback);
  int RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback);
  int32_t RegisterBcManager(BcManager* manager);
  void SetListener(VideoQualityListener* listener);
  void RegisterVideoFileCallback(VCMVideoFileCallback* callback);

  int32_t Decode(uint16_t max_wait_time_ms);
  int32_t PumpFrame(uint16_t max_wait_time_ms);
  int32_t ResetDecoder();
  int32_t FlushDecoderFrames();
  int32_t ReceiveCodec(VideoCodec* current_receive_codec) const;
  VideoCodecType ReceiveCodec() const;
  int32_t IncomingPacket(const uint8_t* incoming_payload, uint32_t payload_length,
                         const KovraRtcVideoRTPHeader& rtp_info, int stream_type = 0);
  int32_t SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms);
  int32_t SetMaximumPlayoutDelay(uint32_t max_playout_delay_ms);
  int32_t SetRenderDelay(uint32_t time_ms);
  int32_t Delay() const;
  int32_t ReceivedFrameCount(VCMFrameCount* frame_count) const;
  uint32_t DiscardedPackets() const;

  int SetReceiverRobustnessMode(ReceiverRobustness robustness_mode, VCMDecodeErrorMode errorMode);
  void SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode);
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms);
  int SetMinReceiverDelay(int desired_delay_ms);
  int32_t SetReceiveChannelParameters(uint32_t rtt);
  int32_t SetVideoProtection(VCMVideoProtection video_protection, bool enable);

  int32_t Process();
  int32_t TimeUntilNextProcess();
  int32_t DecodeDualFrame(uint16_t max_wait_time_ms);

  int32_t RequestKeyFrame();
  int32_t RequestSliceLossIndication(uint64_t picture_id) const;

  // Test views.
  VCMReceiver* receiver() { return &receiver_; }
  VCMTiming* timing() { return &timing_; }

  int32_t Decode(VCMEncodedFrame& frame);
  int32_t NackList(uint16_t* nack_list, uint16_t* size);

 private:
  bool LiveProfile() const;
  // Runs the decode-failure timetable; true when a key frame was asked for.
  // Takes the process lock for the timetable only: the caller holds none.
  bool MaybeRequestKeyFrameAfterFailure(int64_t now_ms, bool short_wait, const char* why);
  int32_t IncomingPrivateFrame(const uint8_t* payload, uint32_t length, const KovraRtcVideoRTPHeader& rtp_info);
  // Checks the H.264 frame's references; stores the checker's results on the
  // frame when they are present.
  bool H264ReferencesPresent(VCMEncodedFrame* frame, uint32_t frame_num);

  int32_t vcm_id_;
  Clock* clock_;
  mutable std::recursive_mutex process_crit_sect_;
  mutable std::recursive_mutex receive_crit_sect_;
  bool receiver_initialized_ = false;
  VCMTiming timing_;
  VCMTiming dual_timing_;
  VCMReceiver receiver_;
  VCMReceiver dual_receiver_;
  VCMDecodedFrameCallback decoded_frame_callback_;
  VCMDecodedFrameCallback dual_decoded_frame_callback_;
  VCMFrameTypeCallback* frame_type_callback_ = nullptr;
  VCMReceiveStatisticsCallback* receive_stats_callback_ = nullptr;
  VCMDecoderTimingCallback* decoder_timing_callback_ = nullptr;
  VCMPacketRequestCallback* packet_request_callback_ = nullptr;
  VCMRenderBufferSizeCallback* render_buffer_callback_ = nullptr;
  VideoQualityListener* listener_ = nullptr;
  VCMVideoFileCallback* video_file_callback_ = nullptr;
  VCMGenericDecoder* decoder_ = nullptr;
  VCMGenericDecoder* dual_decoder_ = nullptr;
  VCMKeyRequestMode key_request_mode_ = kKeyOnError;
  bool schedule_key_request_ = false;
  size_t max_nack_list_size_ = 0;
  bool supports_render_scheduling_ = true;
  VCMCodecDataBase codec_data_base_;
  VCMProcessTimer receive_stats_timer_;
  VCMProcessTimer retransmission_timer_;
  VCMProcessTimer key_request_timer_;
  int64_t first_decode_failure_ms_ = -1;
  // Totals for the line the receiver writes when it goes (standard path).
  uint64_t frames_decoded_ = 0;
  uint64_t frames_decoded_after_loss_ = 0;  // incomplete, or a frame missing before
  uint64_t key_frame_requests_ = 0;
  BcManager* bc_manager_ = nullptr;
  bool bc_manager_handed_ = false;
  std::unique_ptr<Parser_264> parser_;
  // The private path's frame record, reused so that a frame costs no
  // allocation.
  VCMEncodedFrame private_frame_;
  // The private frame number handed to the decoder last; -1 before the first.
  int64_t last_private_frame_number_ = -1;
  bool reset_decoder_pending_ = false;
  int stream_type_ = 0;
};

}  // namespace vcm
}  // namespace KovraRTC
