// Collects the packets of one received stream into frames, orders them by
// RTP timestamp, decides which may go to the decoder, keeps the NACK list
// and recovers from loss by dropping frames up to the next key frame.
// Packets come in on the network thread, frames go out on the decoding
// thread; one lock guards all state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/event_wrapper.h"
#include "media/video_coding/receiver/decoding_state.h"
#include "media/video_coding/receiver/frame_buffer.h"
#include "media/video_coding/receiver/inter_frame_delay.h"
#include "media/video_coding/receiver/jitter_estimator.h"
#include "media/video_coding/video_coding_defines.h"

namespace KovraRTC {

enum VCMNackModeJB { kNack = 0, kNoNack = 1 };

// Defaults for NACK when it is switched on without settings: a list long
// enough for a burst of a few frames' packets, packets up to ~1 s old at
// typical rates, and an incomplete stretch of at most 1 s before falling
// back to the next key frame. With all three left at 0 every gap would
// count as too long a list and flush.
enum { kDefaultMaxNackListSize = 250 };
enum { kDefaultMaxPacketAgeToNack = 450 };
enum { kDefaultMaxIncompleteTimeMs = 1000 };

struct TimestampLessThan {
  bool operator()(uint32_t timestamp1, uint32_t timestamp2) const {
    return IsNewerTimestamp(timestamp2, timestamp1);
  }
};

typedef std::vector<VCMFrameBuffer*> UnorderedFrameList;

class FrameList : public std::map<uint32_t, VCMFrameBuffer*, TimestampLessThan> {
 public:
  void InsertFrame(VCMFrameBuffer* frame);
  VCMFrameBuffer* FindFrame(uint32_t timestamp) const;
  VCMFrameBuffer* PopFrame(uint32_t timestamp);
  VCMFrameBuffer* Front() const;
  VCMFrameBuffer* Back() const;
  // Frees frames from the oldest on, at least one, until a key frame leads.
  // The number dropped; key_frame_it points at the key frame or end().
  int RecycleFramesUntilKeyFrame(FrameList::iterator* key_frame_it, UnorderedFrameList* free_frames);
  int CleanUpOldOrEmptyFrames(VCMDecodingState* decoding_state, UnorderedFrameList* free_frames);
  void Reset(UnorderedFrameList* free_frames);
};

class VCMJitterBuffer {
 public:
  VCMJitterBuffer(Clock* clock, EventFactory* event_factory, int vcm_id = -1, int receiver_id = -1,
                  bool master = true);
  ~VCMJitterBuffer();
  VCMJitterBuffer(const VCMJitterBuffer&) = delete;
  VCMJitterBuffer& operator=(const VCMJitterBuffer&) = delete;

  void CopyFrom(const VCMJitterBuffer& rhs);

  void Start();
  void Stop();
  bool Running() const;
  void Flush();

  void FrameStatistics(uint32_t* received_delta_frames, uint32_t* received_key_frames) const;
  int num_discarded_packets() const;
  void IncomingRateStatistics(unsigned int* framerate, unsigned int* bitrate);

  bool CompleteSequenceWithNextFrame();
  bool NextCompleteTimestamp(uint32_t max_wait_time_ms, uint32_t* timestamp);
  bool NextMaybeIncompleteTimestamp(uint32_t* timestamp);
  VCMEncodedFrame* ExtractAndSetDecode(uint32_t timestamp);
  void ReleaseFrame(VCMEncodedFrame* frame);
  int64_t LastPacketTime(const VCMEncodedFrame* frame, bool* retransmitted) const;

  VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, bool* retransmitted);

  uint32_t EstimatedJitterMs();
  void UpdateRtt(uint32_t rtt_ms);

  void SetNackMode(VCMNackModeJB mode, int low_rtt_nack_threshold_ms, int high_rtt_nack_threshold_ms);
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms);
  VCMNackModeJB nack_mode() const;
  uint16_t* GetNackList(uint16_t* nack_list_size, bool* request_key_frame);

  void SetDecodeErrorMode(VCMDecodeErrorMode error_mode);
  VCMDecodeErrorMode decode_error_mode() const { return decode_error_mode_; }
  int64_t LastDecodedTimestamp() const;
  void RenderBufferSize(uint32_t* timestamp_start, uint32_t* timestamp_end);

  // Test views.
  int pool_size() const;
  int drop_count() const;
  size_t held_bytes() const;
  size_t allocated_bytes() const;
  size_t missing_count() const;
  // No frame buffer in two places at once (free, incomplete, decodable).
  bool ListsConsistent() const;

 private:
  class SequenceNumberLessThan {
   public:
    bool operator()(uint16_t sequence_number1, uint16_t sequence_number2) const {
      return IsNewerSequenceNumber(sequence_number2, sequence_number1);
    }
  };
  typedef std::set<uint16_t, SequenceNumberLessThan> SequenceNumberSet;

  VCMFrameBufferEnum GetFrame(const VCMPacket& packet, VCMFrameBuffer** frame);
  void CopyFrames(FrameList* to_list, const FrameList& from_list);
  void CopyFrames(FrameList* to_list, const FrameList& from_list, UnorderedFrameList* free_frames);
  bool IsContinuousInState(const VCMFrameBuffer& frame, const VCMDecodingState& decoding_state) const;
  bool IsContinuous(const VCMFrameBuffer& frame) const;
  void FindAndInsertContinuousFrames(const VCMFrameBuffer& new_frame);
  VCMFrameBuffer* NextFrame() const;
  bool UpdateNackList(uint16_t sequence_number);
  bool TooLargeNackList() const;
  bool HandleTooLargeNackList();
  bool MissingTooOldPacket(uint16_t latest_sequence_number) const;
  bool HandleTooOldPackets(uint16_t latest_sequence_number);
  void DropPacketsFromNackList(uint16_t last_decoded_sequence_number);
  void ReleaseFrameIfNotDecoding(VCMFrameBuffer* frame);
  VCMFrameBuffer* GetEmptyFrame();
  bool TryToIncreaseJitterBufferSize();
  bool RecycleFramesUntilKeyFrame();
  void CountFrame(const VCMFrameBuffer& frame);
  void UpdateAveragePacketsPerFrame(int current_number_packets);
  void CleanUpOldOrEmptyFrames();
  bool IsPacketRetransmitted(const VCMPacket& packet) const;
  void UpdateJitterEstimate(const VCMFrameBuffer& frame, bool incomplete_frame);
  void UpdateJitterEstimate(int64_t latest_packet_time_ms, uint32_t timestamp, unsigned int frame_size,
                            bool incomplete_frame);
  bool WaitForRetransmissions();
  int NonContinuousOrIncompleteDuration();
  uint16_t EstimatedLowSequenceNumber(const VCMFrameBuffer& frame) const;
  size_t HeldBytesLocked() const;
  size_t AllocatedBytesLocked() const;
  void ReturnToFreeList(VCMFrameBuffer* frame);
  void TrimFreeFrames();

  int vcm_id_;
  int receiver_id_;
  Clock* clock_;
  bool running_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  bool master_;
  std::unique_ptr<EventWrapper> frame_event_;
  std::unique_ptr<EventWrapper> packet_event_;
  int max_number_of_frames_;
  std::vector<VCMFrameBuffer*> frame_buffers_;
  UnorderedFrameList free_frames_;
  // Frames handed out by ExtractAndSetDecode and not yet released.
  UnorderedFrameList decoding_frames_;
  FrameList decodable_frames_;
  FrameList incomplete_frames_;
  VCMDecodingState last_decoded_state_;
  bool first_packet_since_reset_;

  uint32_t receive_statistics_[4];
  unsigned int incoming_frame_rate_;
  unsigned int incoming_frame_count_;
  int64_t time_last_incoming_frame_count_;
  unsigned int incoming_bit_count_;
  unsigned int incoming_bit_rate_;
  unsigned int drop_count_;
  int num_consecutive_old_frames_;
  int num_consecutive_old_packets_;
  int num_discarded_packets_;

  VCMJitterEstimator jitter_estimate_;
  VCMInterFrameDelay inter_frame_delay_;
  struct WaitingForCompletion {
    uint32_t frame_size = 0;
    uint32_t timestamp = 0;
    int64_t latest_packet_time = -1;
  } waiting_for_completion_;
  uint32_t rtt_ms_;

  VCMNackModeJB nack_mode_;
  int low_rtt_nack_threshold_ms_;
  int high_rtt_nack_threshold_ms_;
  SequenceNumberSet missing_sequence_numbers_;
  uint16_t latest_received_sequence_number_;
  std::vector<uint16_t> nack_seq_nums_;
  size_t max_nack_list_size_;
  int max_packet_age_to_nack_;
  int max_incomplete_time_ms_;

  VCMDecodeErrorMode decode_error_mode_;
  float average_packets_per_frame_;
  int frame_counter_;
};

}  // namespace KovraRTC
