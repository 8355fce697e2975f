// One jitter buffer with its timing: inserts packets, turns jitter-buffer
// results into module results, and hands out the next frame with its render
// time.
#pragma once

#include <cstdint>
#include <memory>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/event_wrapper.h"
#include "media/video_coding/receiver/jitter_buffer.h"
#include "media/video_coding/receiver/packet.h"
#include "media/video_coding/receiver/timing.h"

namespace KovraRTC {

enum VCMNackStatus { kNackOk = 0, kNackNeedMoreMemory = 1, kNackKeyFrameRequest = 2 };

enum VCMReceiverState { kReceiving = 0, kPassive = 1, kWaitForPrimaryDecode = 2 };

// Module results of the receive side.
enum {
  VCM_FRAME_NOT_READY = 3,
  VCM_FLUSH_INDICATOR = 4,
  VCM_MISSING_CALLBACK = 1,
  VCM_MEMORY = -3,
  VCM_NO_CODEC_REGISTERED = -8,
  VCM_JITTER_BUFFER_ERROR = -9
};

class VCMReceiver {
 public:
  VCMReceiver(VCMTiming* timing, Clock* clock, EventFactory* event_factory, int32_t vcm_id, int32_t receiver_id,
              bool master);
  ~VCMReceiver();

  void Reset();
  int32_t Initialize();
  void UpdateRtt(uint32_t rtt);
  int32_t InsertPacket(const VCMPacket& packet, uint16_t frame_width, uint16_t frame_height);
  VCMEncodedFrame* FrameForDecoding(uint16_t max_wait_time_ms, int64_t& next_render_time_ms,
                                    bool render_timing = true, VCMReceiver* dual_receiver = nullptr);
  // Complete frames only, for the live pump.
  VCMEncodedFrame* FrameForDecodingEx(uint16_t max_wait_time_ms, int64_t& next_render_time_ms);
  void ReleaseFrame(VCMEncodedFrame* frame);
  void ReceiveStatistics(uint32_t* bitrate, uint32_t* framerate);
  void ReceivedFrameCount(VCMFrameCount* frame_count) const;
  uint32_t DiscardedPackets() const;
  // Frames the jitter buffer let go undecoded (old, empty or recycled).
  int DropCount() const;

  void SetNackMode(VCMNackModeJB nack_mode, int low_rtt_nack_threshold_ms, int high_rtt_nack_threshold_ms);
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms);
  VCMNackModeJB NackMode() const;
  VCMNackStatus NackList(uint16_t* nack_list, uint16_t size, uint16_t* nack_list_length);

  bool DualDecoderCaughtUp(VCMEncodedFrame* dual_frame, VCMReceiver& dual_receiver) const;
  VCMReceiverState State() const;
  void CopyJitterBufferStateFromReceiver(const VCMReceiver& receiver);

  int SetMinReceiverDelay(int desired_delay_ms);
  void SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode);
  VCMDecodeErrorMode DecodeErrorMode() const;
  int RenderBufferSizeMs();

  // Test view.
  VCMJitterBuffer* jitter_buffer() { return &jitter_buffer_; }

 private:
  void UpdateState(VCMReceiverState new_state);
  void UpdateState(const VCMEncodedFrame& frame);
  // Sets the render time or flushes on a timing error; false on error.
  bool ComputeRenderTime(uint32_t frame_timestamp, int64_t* next_render_time_ms);

  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int32_t vcm_id_;
  Clock* clock_;
  int32_t receiver_id_;
  bool master_;
  VCMJitterBuffer jitter_buffer_;
  VCMTiming* timing_;
  std::unique_ptr<EventWrapper> render_wait_event_;
  VCMReceiverState state_;
  int max_video_delay_ms_;
};

}  // namespace KovraRTC
