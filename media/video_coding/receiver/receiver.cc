#include "media/video_coding/receiver/receiver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {
const int kMaxReceiverDelayMs = 10000;
// The live pump waits for frames due this soon and no longer.
const int64_t kPumpLookAheadMs = 50;
}  // namespace

VCMReceiver::VCMReceiver(VCMTiming* timing, Clock* clock, EventFactory* event_factory, int32_t vcm_id,
                         int32_t receiver_id, bool master)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      vcm_id_(vcm_id),
      clock_(clock),
      receiver_id_(receiver_id),
      master_(master),
      jitter_buffer_(clock_, event_factory, vcm_id, receiver_id, master),
      timing_(timing),
      render_wait_event_(event_factory->CreateEvent()),
      state_(kPassive),
      max_video_delay_ms_(kMaxReceiverDelayMs) {}

VCMReceiver::~VCMReceiver() { render_wait_event_->Set(); }

void VCMReceiver::Reset() {
  CriticalSectionScoped cs(crit_sect_.get());
  if (!jitter_buffer_.Running())
    jitter_buffer_.Start();
  else
    jitter_buffer_.Flush();
  render_wait_event_->Reset();
  state_ = master_ ? kReceiving : kPassive;
}

int32_t VCMReceiver::Initialize() {
  Reset();
  CriticalSectionScoped cs(crit_sect_.get());
  if (!master_) SetNackMode(kNoNack, -1, -1);
  return VCM_OK;
}

void VCMReceiver::UpdateRtt(uint32_t rtt) { jitter_buffer_.UpdateRtt(rtt); }

int32_t VCMReceiver::InsertPacket(const VCMPacket& packet, uint16_t, uint16_t) {
  if (packet.frameType == kVideoFrameKey)
    Trace::Add(kTraceInfo, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
               "Inserting key frame packet seqnum=%u, timestamp=%u", packet.seqNum, packet.timestamp);
  bool retransmitted = false;
  const VCMFrameBufferEnum ret = jitter_buffer_.InsertPacket(packet, &retransmitted);
  if (ret == kOldPacket) return VCM_OK;
  if (ret == kFlushIndicator) return VCM_FLUSH_INDICATOR;
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
               "Error inserting packet seqnum=%u, timestamp=%u", packet.seqNum, packet.timestamp);
    return VCM_JITTER_BUFFER_ERROR;
  }
  if (ret == kCompleteSession) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_), "Received a frame (type %d)",
               packet.frameType);
    // A retransmitted frame arrives late by design: it says nothing about
    // when its timestamp was due.
    if (!retransmitted) timing_->IncomingTimestamp(packet.timestamp, clock_->TimeInMilliseconds());
  }
  if (master_)
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
               "Packet seqnum=%u timestamp=%u inserted at %u", packet.seqNum, packet.timestamp,
               static_cast<uint32_t>(clock_->TimeInMilliseconds()));
  return VCM_OK;
}

bool VCMReceiver::ComputeRenderTime(uint32_t frame_timestamp, int64_t* next_render_time_ms) {
  timing_->SetJitterDelay(jitter_buffer_.EstimatedJitterMs());
  const int64_t now_ms = clock_->TimeInMilliseconds();
  timing_->UpdateCurrentDelay(frame_timestamp);
  *next_render_time_ms = timing_->RenderTimeMs(frame_timestamp, now_ms);
  bool timing_error = false;
  if (*next_render_time_ms < 0) {
    timing_error = true;
  } else if (std::llabs(*next_render_time_ms - now_ms) > max_video_delay_ms_) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
               "This frame is out of our delay bounds, resetting jitter buffer: %d > %d",
               static_cast<int>(std::llabs(*next_render_time_ms - now_ms)), max_video_delay_ms_);
    timing_error = true;
  } else if (static_cast<int>(timing_->TargetVideoDelay()) > max_video_delay_ms_) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
               "More than %u ms target delay. Flushing jitter buffer andresetting timing.", max_video_delay_ms_);
    timing_error = true;
  }
  if (timing_error) {
    jitter_buffer_.Flush();
    timing_->Reset();
    return false;
  }
  return true;
}

VCMEncodedFrame* VCMReceiver::FrameForDecoding(uint16_t max_wait_time_ms, int64_t& next_render_time_ms,
                                               bool render_timing, VCMReceiver* dual_receiver) {
  const int64_t start_time_ms = clock_->TimeInMilliseconds();
  uint32_t frame_timestamp = 0;
  bool found_frame = jitter_buffer_.NextCompleteTimestamp(max_wait_time_ms, &frame_timestamp);
  if (!found_frame) {
    const bool dual_receiver_enabled_and_passive =
        dual_receiver != nullptr && dual_receiver->State() == kPassive && dual_receiver->NackMode() == kNack;
    if (dual_receiver_enabled_and_passive && !jitter_buffer_.CompleteSequenceWithNextFrame()) {
      // Let the dual receiver start from where this one stands.
      dual_receiver->CopyJitterBufferStateFromReceiver(*this);
    }
    found_frame = jitter_buffer_.NextMaybeIncompleteTimestamp(&frame_timestamp);
  }
  if (!found_frame) return nullptr;
  if (!ComputeRenderTime(frame_timestamp, &next_render_time_ms)) return nullptr;

  if (!render_timing) {
    // The decoder paces itself: wait until the frame is due for decoding.
    uint32_t available_wait_time =
        static_cast<uint32_t>(std::max<int64_t>(max_wait_time_ms - (clock_->TimeInMilliseconds() - start_time_ms), 0));
    uint16_t new_max_wait_time = static_cast<uint16_t>(
        timing_->MaxWaitingTime(next_render_time_ms, clock_->TimeInMilliseconds()));
    if (available_wait_time < new_max_wait_time) {
      render_wait_event_->Wait(max_wait_time_ms);
      return nullptr;
    }
    render_wait_event_->Wait(new_max_wait_time);
  }

  VCMEncodedFrame* frame = jitter_buffer_.ExtractAndSetDecode(frame_timestamp);
  if (frame == nullptr) return nullptr;
  frame->SetRenderTime(next_render_time_ms);
  if (dual_receiver != nullptr) dual_receiver->UpdateState(*frame);
  if (!frame->Complete()) {
    bool retransmitted = false;
    const int64_t last_packet_time_ms = jitter_buffer_.LastPacketTime(frame, &retransmitted);
    if (last_packet_time_ms >= 0 && !retransmitted)
      timing_->IncomingTimestamp(frame_timestamp, last_packet_time_ms);
  }
  return frame;
}

VCMEncodedFrame* VCMReceiver::FrameForDecodingEx(uint16_t max_wait_time_ms, int64_t& next_render_time_ms) {
  uint32_t frame_timestamp = 0;
  if (!jitter_buffer_.NextCompleteTimestamp(max_wait_time_ms, &frame_timestamp)) return nullptr;
  if (!ComputeRenderTime(frame_timestamp, &next_render_time_ms)) return nullptr;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  timing_->UpdateCurrentDelay(next_render_time_ms, now_ms);
  if (next_render_time_ms - now_ms > kPumpLookAheadMs) {
    // Not due yet: the frame stays; sleep a pump period.
    render_wait_event_->Wait(static_cast<unsigned long>(kPumpLookAheadMs));
    return nullptr;
  }
  VCMEncodedFrame* frame = jitter_buffer_.ExtractAndSetDecode(frame_timestamp);
  if (frame == nullptr) return nullptr;
  frame->SetRenderTime(next_render_time_ms);
  return frame;
}

void VCMReceiver::ReleaseFrame(VCMEncodedFrame* frame) { jitter_buffer_.ReleaseFrame(frame); }

void VCMReceiver::ReceiveStatistics(uint32_t* bitrate, uint32_t* framerate) {
  unsigned int fr = 0;
  unsigned int br = 0;
  jitter_buffer_.IncomingRateStatistics(&fr, &br);
  *bitrate = br;
  *framerate = fr;
}

void VCMReceiver::ReceivedFrameCount(VCMFrameCount* frame_count) const {
  jitter_buffer_.FrameStatistics(&frame_count->numDeltaFrames, &frame_count->numKeyFrames);
}

uint32_t VCMReceiver::DiscardedPackets() const { return static_cast<uint32_t>(jitter_buffer_.num_discarded_packets()); }
int VCMReceiver::DropCount() const { return jitter_buffer_.drop_count(); }

void VCMReceiver::SetNackMode(VCMNackModeJB nack_mode, int low_rtt_nack_threshold_ms, int high_rtt_nack_threshold_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  jitter_buffer_.SetNackMode(nack_mode, low_rtt_nack_threshold_ms, high_rtt_nack_threshold_ms);
  if (!master_) state_ = kPassive;
}

void VCMReceiver::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms) {
  jitter_buffer_.SetNackSettings(max_nack_list_size, max_packet_age_to_nack, max_incomplete_time_ms);
}

VCMNackModeJB VCMReceiver::NackMode() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return jitter_buffer_.nack_mode();
}

VCMNackStatus VCMReceiver::NackList(uint16_t* nack_list, uint16_t size, uint16_t* nack_list_length) {
  bool request_key_frame = false;
  uint16_t* internal_nack_list = jitter_buffer_.GetNackList(nack_list_length, &request_key_frame);
  if (*nack_list_length > size) {
    *nack_list_length = 0;
    return kNackNeedMoreMemory;
  }
  if (internal_nack_list != nullptr && *nack_list_length > 0)
    memcpy(nack_list, internal_nack_list, *nack_list_length * sizeof(uint16_t));
  if (request_key_frame) return kNackKeyFrameRequest;
  return kNackOk;
}

bool VCMReceiver::DualDecoderCaughtUp(VCMEncodedFrame* dual_frame, VCMReceiver& dual_receiver) const {
  if (dual_frame == nullptr) return false;
  if (jitter_buffer_.LastDecodedTimestamp() == dual_frame->TimeStamp()) {
    dual_receiver.UpdateState(kWaitForPrimaryDecode);
    return true;
  }
  return false;
}

void VCMReceiver::CopyJitterBufferStateFromReceiver(const VCMReceiver& receiver) {
  jitter_buffer_.CopyFrom(receiver.jitter_buffer_);
}

VCMReceiverState VCMReceiver::State() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return state_;
}

void VCMReceiver::SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) {
  jitter_buffer_.SetDecodeErrorMode(decode_error_mode);
}

VCMDecodeErrorMode VCMReceiver::DecodeErrorMode() const { return jitter_buffer_.decode_error_mode(); }

int VCMReceiver::SetMinReceiverDelay(int desired_delay_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (desired_delay_ms < 0 || desired_delay_ms > kMaxReceiverDelayMs) return -1;
  max_video_delay_ms_ = desired_delay_ms + kMaxReceiverDelayMs;
  timing_->set_min_playout_delay(static_cast<uint32_t>(desired_delay_ms));
  return 0;
}

int VCMReceiver::RenderBufferSizeMs() {
  uint32_t timestamp_start = 0;
  uint32_t timestamp_end = 0;
  jitter_buffer_.RenderBufferSize(&timestamp_start, &timestamp_end);
  if (timestamp_start == timestamp_end) return 0;
  timing_->SetJitterDelay(jitter_buffer_.EstimatedJitterMs());
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const int64_t render_start = timing_->RenderTimeMs(timestamp_start, now_ms);
  const int64_t render_end = timing_->RenderTimeMs(timestamp_end, now_ms);
  return static_cast<int>(render_end - render_start);
}

void VCMReceiver::UpdateState(VCMReceiverState new_state) {
  CriticalSectionScoped cs(crit_sect_.get());
  state_ = new_state;
}

void VCMReceiver::UpdateState(const VCMEncodedFrame& frame) {
  if (jitter_buffer_.nack_mode() == kNoNack) return;
  if (frame.Complete() && frame.FrameType() == kKeyFrame) {
    UpdateState(kPassive);
    return;
  }
  if (State() == kWaitForPrimaryDecode && frame.Complete() && !frame.MissingFrame()) {
    UpdateState(kPassive);
    return;
  }
  if (frame.MissingFrame() || !frame.Complete()) UpdateState(kReceiving);
}

}  // namespace KovraRTC
