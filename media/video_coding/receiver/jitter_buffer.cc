/*
 * Sorts incoming packets into frames, decides which frames can be decoded in order, and lists the
 * sequence numbers still missing. InsertPacket finds or takes a frame, fills it and files it under
 * decodable_frames_ or incomplete_frames_; a waiting reader gets its timestamp, takes it with
 * ExtractAndSetDecode and gives it back with ReleaseFrame. frame_buffers_ owns the frames, while
 * the other lists just point to them. last_decoded_state_ is the reference for continuity, old
 * packets and trimming the missing list. Public methods lock crit_sect_; it must be re-entrant,
 * since InsertPacket calls Flush while holding it.
 */
#include "media/video_coding/receiver/jitter_buffer.h"

#include <algorithm>
#include <cstring>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

bool HasNonEmptyState(const FrameList::value_type& frame) { return frame.second->GetState() != kStateEmpty; }

bool IsKeyFrame(const FrameList::value_type& frame) { return frame.second->FrameType() == kVideoFrameKey; }

}  // namespace

// The hint is the end of the list, which suits a frame newer than those already listed; any other
// frame still lands in key order.
void FrameList::InsertFrame(VCMFrameBuffer* frame) { insert(rbegin().base(), value_type(frame->TimeStamp(), frame)); }

VCMFrameBuffer* FrameList::FindFrame(uint32_t timestamp) const {
  const_iterator it = find(timestamp);
  return it == end() ? nullptr : it->second;
}

VCMFrameBuffer* FrameList::PopFrame(uint32_t timestamp) {
  iterator it = find(timestamp);
  if (it == end()) return nullptr;
  VCMFrameBuffer* frame = it->second;
  erase(it);
  return frame;
}

// The list must not be empty, here and in Back: neither checks before dereferencing.
VCMFrameBuffer* FrameList::Front() const { return begin()->second; }

VCMFrameBuffer* FrameList::Back() const { return rbegin()->second; }

// Drops the front frame even if it is a key frame, then goes on until the next key frame is at the
// front. From key 1, delta 2, key 3 it drops two and returns an iterator to 3. A non-empty list
// therefore loses at least one frame per call, which the loops that shrink the missing list rely
// on. An empty list gives 0 and end().
int FrameList::RecycleFramesUntilKeyFrame(FrameList::iterator* key_frame_it, UnorderedFrameList* free_frames) {
  int drop_count = 0;
  FrameList::iterator it = begin();
  while (!empty()) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "Recycling: type=%s, low seqnum=%u",
               it->second->FrameType() == kVideoFrameKey ? "key" : "delta", it->second->GetLowSeqNum());
    it->second->Reset();
    free_frames->push_back(it->second);
    // The iterator moves on before the erase, which would otherwise invalidate it.
    erase(it++);
    ++drop_count;
    if (it != end() && it->second->FrameType() == kVideoFrameKey) {
      *key_frame_it = it;
      return drop_count;
    }
  }
  *key_frame_it = end();
  return drop_count;
}

// Works from the oldest frame and stops at the first one worth keeping, so a newer old or empty
// frame behind it stays for now. The removed frames are not reset here;
// VCMJitterBuffer::CleanUpOldOrEmptyFrames does that afterwards.
int FrameList::CleanUpOldOrEmptyFrames(VCMDecodingState* decoding_state, UnorderedFrameList* free_frames) {
  int drop_count = 0;
  while (!empty()) {
    VCMFrameBuffer* oldest_frame = Front();
    bool remove_frame = false;
    // A lone empty frame is not skipped, as its packets may still be coming; it leaves once it
    // counts as old.
    if (oldest_frame->GetState() == kStateEmpty && size() > 1) {
      // Empty frames are skipped when the decoding state allows.
      remove_frame = decoding_state->UpdateEmptyFrame(oldest_frame);
    } else {
      remove_frame = decoding_state->IsOldFrame(oldest_frame);
    }
    if (!remove_frame) break;
    free_frames->push_back(oldest_frame);
    ++drop_count;
    erase(begin());
  }
  return drop_count;
}

void FrameList::Reset(UnorderedFrameList* free_frames) {
  while (!empty()) {
    begin()->second->Reset();
    free_frames->push_back(begin()->second);
    erase(begin());
  }
}

// Starts with a small pool of free frames that TryToIncreaseJitterBufferSize extends later. The
// buffer is not running until Start, so readers get nothing before that.
VCMJitterBuffer::VCMJitterBuffer(Clock* clock, EventFactory* event_factory, int vcm_id, int receiver_id,
                                 bool master)
    : vcm_id_(vcm_id),
      receiver_id_(receiver_id),
      clock_(clock),
      running_(false),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      master_(master),
      frame_event_(event_factory->CreateEvent()),
      packet_event_(event_factory->CreateEvent()),
      max_number_of_frames_(kStartNumberOfFrames),
      first_packet_since_reset_(true),
      incoming_frame_rate_(0),
      incoming_frame_count_(0),
      time_last_incoming_frame_count_(0),
      incoming_bit_count_(0),
      incoming_bit_rate_(0),
      drop_count_(0),
      num_consecutive_old_frames_(0),
      num_consecutive_old_packets_(0),
      num_discarded_packets_(0),
      jitter_estimate_(vcm_id, receiver_id),
      inter_frame_delay_(clock_->TimeInMilliseconds()),
      rtt_ms_(200),
      nack_mode_(kNoNack),
      low_rtt_nack_threshold_ms_(-1),
      high_rtt_nack_threshold_ms_(-1),
      latest_received_sequence_number_(0),
      max_nack_list_size_(kDefaultMaxNackListSize),
      max_packet_age_to_nack_(kDefaultMaxPacketAgeToNack),
      max_incomplete_time_ms_(kDefaultMaxIncompleteTimeMs),
      decode_error_mode_(kNoErrors),
      average_packets_per_frame_(0.0f),
      frame_counter_(0) {
  memset(receive_statistics_, 0, sizeof(receive_statistics_));
  for (int i = 0; i < kStartNumberOfFrames; ++i) {
    frame_buffers_.push_back(new VCMFrameBuffer());
    free_frames_.push_back(frame_buffers_.back());
  }
}

VCMJitterBuffer::~VCMJitterBuffer() {
  Stop();
  // This also deletes frames still out for decoding, so no pointer from ExtractAndSetDecode may be
  // used after this.
  for (VCMFrameBuffer* frame : frame_buffers_) delete frame;
}

// Makes this buffer a deep copy of rhs with the opposite master flag. Frames of rhs that are out
// for decoding are not copied. All frames of this buffer are deleted first, so none of them may be
// out for decoding when it is called.
void VCMJitterBuffer::CopyFrom(const VCMJitterBuffer& rhs) {
  if (this == &rhs) return;
  CriticalSectionScoped lock(crit_sect_.get());
  CriticalSectionScoped rhs_lock(rhs.crit_sect_.get());
  vcm_id_ = rhs.vcm_id_;
  receiver_id_ = rhs.receiver_id_;
  running_ = rhs.running_;
  master_ = !rhs.master_;
  max_number_of_frames_ = rhs.max_number_of_frames_;
  incoming_frame_rate_ = rhs.incoming_frame_rate_;
  incoming_frame_count_ = rhs.incoming_frame_count_;
  time_last_incoming_frame_count_ = rhs.time_last_incoming_frame_count_;
  incoming_bit_count_ = rhs.incoming_bit_count_;
  incoming_bit_rate_ = rhs.incoming_bit_rate_;
  drop_count_ = rhs.drop_count_;
  num_consecutive_old_frames_ = rhs.num_consecutive_old_frames_;
  num_consecutive_old_packets_ = rhs.num_consecutive_old_packets_;
  num_discarded_packets_ = rhs.num_discarded_packets_;
  jitter_estimate_ = rhs.jitter_estimate_;
  inter_frame_delay_ = rhs.inter_frame_delay_;
  waiting_for_completion_ = rhs.waiting_for_completion_;
  rtt_ms_ = rhs.rtt_ms_;
  nack_mode_ = rhs.nack_mode_;
  low_rtt_nack_threshold_ms_ = rhs.low_rtt_nack_threshold_ms_;
  high_rtt_nack_threshold_ms_ = rhs.high_rtt_nack_threshold_ms_;
  max_nack_list_size_ = rhs.max_nack_list_size_;
  max_packet_age_to_nack_ = rhs.max_packet_age_to_nack_;
  max_incomplete_time_ms_ = rhs.max_incomplete_time_ms_;
  missing_sequence_numbers_ = rhs.missing_sequence_numbers_;
  latest_received_sequence_number_ = rhs.latest_received_sequence_number_;
  last_decoded_state_.CopyFrom(rhs.last_decoded_state_);
  decode_error_mode_ = rhs.decode_error_mode_;
  average_packets_per_frame_ = rhs.average_packets_per_frame_;
  frame_counter_ = rhs.frame_counter_;
  first_packet_since_reset_ = rhs.first_packet_since_reset_;
  memcpy(receive_statistics_, rhs.receive_statistics_, sizeof(receive_statistics_));
  for (VCMFrameBuffer* frame : frame_buffers_) delete frame;
  frame_buffers_.clear();
  decoding_frames_.clear();
  free_frames_.clear();
  decodable_frames_.clear();
  incomplete_frames_.clear();
  // Free frames carry no content worth copying, so just their number is matched with new ones.
  for (size_t i = 0; i < rhs.free_frames_.size(); ++i) {
    frame_buffers_.push_back(new VCMFrameBuffer());
    free_frames_.push_back(frame_buffers_.back());
  }
  CopyFrames(&decodable_frames_, rhs.decodable_frames_);
  CopyFrames(&incomplete_frames_, rhs.incomplete_frames_);
}

// The frame's copy constructor gives the copy its own bytes and packet pointers, so the two jitter
// buffers share no bitstream memory.
void VCMJitterBuffer::CopyFrames(FrameList* to_list, const FrameList& from_list) {
  for (const auto& entry : from_list) {
    frame_buffers_.push_back(new VCMFrameBuffer(*entry.second));
    to_list->InsertFrame(frame_buffers_.back());
  }
}

void VCMJitterBuffer::Start() {
  CriticalSectionScoped lock(crit_sect_.get());
  running_ = true;
  incoming_frame_count_ = 0;
  incoming_frame_rate_ = 0;
  incoming_bit_count_ = 0;
  incoming_bit_rate_ = 0;
  time_last_incoming_frame_count_ = clock_->TimeInMilliseconds();
  memset(receive_statistics_, 0, sizeof(receive_statistics_));
  num_consecutive_old_frames_ = 0;
  num_consecutive_old_packets_ = 0;
  num_discarded_packets_ = 0;
  frame_event_->Reset();
  packet_event_->Reset();
  waiting_for_completion_ = WaitingForCompletion();
  first_packet_since_reset_ = true;
  // Stands for an RTT not measured yet; SetNackMode tests for this same number.
  rtt_ms_ = 200;
  last_decoded_state_.Reset();
  Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_), "JB(0x%x): Jitter buffer: start",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

// Rebuilds the free list from the whole pool instead of moving frames list by list. The lock is
// entered and left by hand so that the events are set after it is released: a waiting reader can
// take it at once, see running_ false and return.
void VCMJitterBuffer::Stop() {
  crit_sect_->Enter();
  running_ = false;
  last_decoded_state_.Reset();
  free_frames_.clear();
  decodable_frames_.clear();
  incomplete_frames_.clear();
  for (VCMFrameBuffer* frame : frame_buffers_) {
    // A frame out for decoding comes back through ReleaseFrame; resetting or
    // freeing it now would pull it from under the decoder.
    if (std::find(decoding_frames_.begin(), decoding_frames_.end(), frame) != decoding_frames_.end()) continue;
    frame->Reset();
    free_frames_.push_back(frame);
  }
  crit_sect_->Leave();
  // Wake whoever waits for a frame.
  frame_event_->Set();
  packet_event_->Set();
  Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_), "JB(0x%x): Jitter buffer: stop",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

bool VCMJitterBuffer::Running() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return running_;
}

// Empties both frame lists and forgets the decoding position, but leaves frames out for decoding,
// the RTT and the receive statistics alone. Clearing the missing numbers and setting
// first_packet_since_reset_ belong together: the next packet then becomes the new starting point
// instead of opening a gap back to the old one.
void VCMJitterBuffer::Flush() {
  CriticalSectionScoped lock(crit_sect_.get());
  decodable_frames_.Reset(&free_frames_);
  incomplete_frames_.Reset(&free_frames_);
  last_decoded_state_.Reset();
  num_consecutive_old_frames_ = 0;
  num_consecutive_old_packets_ = 0;
  frame_event_->Reset();
  packet_event_->Reset();
  jitter_estimate_.Reset();
  inter_frame_delay_.Reset(clock_->TimeInMilliseconds());
  waiting_for_completion_ = WaitingForCompletion();
  first_packet_since_reset_ = true;
  missing_sequence_numbers_.clear();
  Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_), "JB(0x%x): Jitter buffer: flush",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

// The indices follow CountFrame: golden frames are added to the key frames and alt-ref frames to
// the delta frames.
void VCMJitterBuffer::FrameStatistics(uint32_t* received_delta_frames, uint32_t* received_key_frames) const {
  CriticalSectionScoped lock(crit_sect_.get());
  *received_delta_frames = receive_statistics_[1] + receive_statistics_[3];
  *received_key_frames = receive_statistics_[0] + receive_statistics_[2];
}

int VCMJitterBuffer::num_discarded_packets() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return num_discarded_packets_;
}

// Reports the cached rates until a second has passed, then starts a new window. The reported frame
// rate is the mean of the previous and the new rate, but the new one alone is stored: 30 frames in
// 1000 ms after a rate of 20 report 25 and store 30.
void VCMJitterBuffer::IncomingRateStatistics(unsigned int* framerate, unsigned int* bitrate) {
  CriticalSectionScoped lock(crit_sect_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  int64_t diff = now - time_last_incoming_frame_count_;
  if (diff < 1000 && incoming_frame_rate_ > 0 && incoming_bit_rate_ > 0) {
    *framerate = incoming_frame_rate_;
    *bitrate = incoming_bit_rate_;
  } else if (incoming_frame_count_ != 0) {
    // Keeps the divisions below from dividing by zero when the clock has not moved.
    if (diff <= 0) diff = 1;
    float rate = 0.5f + ((incoming_frame_count_ * 1000.0f) / diff);
    if (rate < 1.0f) rate = 1.0f;
    *framerate = (incoming_frame_rate_ + static_cast<unsigned int>(rate)) / 2;
    incoming_frame_rate_ = static_cast<unsigned int>(rate);
    if (incoming_bit_count_ == 0) {
      *bitrate = 0;
    } else {
      *bitrate = static_cast<unsigned int>(10 * ((100 * static_cast<int64_t>(incoming_bit_count_)) / diff));
    }
    incoming_bit_rate_ = *bitrate;
    incoming_frame_count_ = 0;
    incoming_bit_count_ = 0;
    time_last_incoming_frame_count_ = now;
  } else {
    time_last_incoming_frame_count_ = now;
    *framerate = 0;
    *bitrate = 0;
    incoming_frame_rate_ = 0;
    incoming_bit_rate_ = 0;
  }
}

// With no decodable frame, up to one incomplete frame still counts as a complete sequence, since
// nothing newer is waiting behind it.
bool VCMJitterBuffer::CompleteSequenceWithNextFrame() {
  CriticalSectionScoped lock(crit_sect_.get());
  CleanUpOldOrEmptyFrames();
  if (!decodable_frames_.empty()) return decodable_frames_.Front()->GetState() == kStateComplete;
  return incomplete_frames_.size() <= 1;
}

// Waits up to the limit until the oldest decodable frame is complete. It just reads the timestamp;
// the frame stays listed until ExtractAndSetDecode, so the lists may change between the two calls.
// A limit of zero checks once without waiting.
bool VCMJitterBuffer::NextCompleteTimestamp(uint32_t max_wait_time_ms, uint32_t* timestamp) {
  crit_sect_->Enter();
  if (!running_) {
    crit_sect_->Leave();
    return false;
  }
  CleanUpOldOrEmptyFrames();
  if (decodable_frames_.empty() || decodable_frames_.Front()->GetState() != kStateComplete) {
    // A fixed end time keeps repeated signals from stretching the wait beyond the limit.
    const int64_t end_wait_time_ms = clock_->TimeInMilliseconds() + max_wait_time_ms;
    int64_t wait_time_ms = max_wait_time_ms;
    while (wait_time_ms > 0) {
      // The lock must be released while waiting, or InsertPacket could not deliver the frame that
      // is waited for.
      crit_sect_->Leave();
      const EventTypeWrapper ret = frame_event_->Wait(static_cast<unsigned long>(wait_time_ms));
      crit_sect_->Enter();
      // A timeout is not yet a failure: the check after the loop still looks at the list once
      // more.
      if (ret != kEventSignaled) break;
      if (!running_) {
        crit_sect_->Leave();
        return false;
      }
      // A signal does not prove that a usable frame is there, so the list is cleaned and tested
      // again after each one.
      CleanUpOldOrEmptyFrames();
      if (decodable_frames_.empty() || decodable_frames_.Front()->GetState() != kStateComplete) {
        wait_time_ms = end_wait_time_ms - clock_->TimeInMilliseconds();
      } else {
        break;
      }
    }
  } else {
    // The frame is already here, so a signal left over from its arrival must not wake the next
    // wait.
    frame_event_->Reset();
  }
  if (decodable_frames_.empty() || decodable_frames_.Front()->GetState() != kStateComplete) {
    crit_sect_->Leave();
    return false;
  }
  *timestamp = decodable_frames_.Front()->TimeStamp();
  crit_sect_->Leave();
  return true;
}

// Gives a frame that may be decoded with packets missing, and therefore works just when the error
// mode permits it. Once other frames are listed besides the oldest, that one is given out even if
// incomplete.
bool VCMJitterBuffer::NextMaybeIncompleteTimestamp(uint32_t* timestamp) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (!running_) return false;
  if (decode_error_mode_ == kNoErrors) return false;
  CleanUpOldOrEmptyFrames();
  if (decodable_frames_.empty()) return false;
  VCMFrameBuffer* oldest_frame = decodable_frames_.Front();
  // A lone incomplete frame may still get its packets.
  if (decodable_frames_.size() == 1 && incomplete_frames_.empty() && oldest_frame->GetState() != kStateComplete)
    return false;
  *timestamp = oldest_frame->TimeStamp();
  return true;
}

// Moves the frame to decoding_frames_ and makes it the new decoding position. The pool still owns
// it, and the caller must return it through ReleaseFrame or it stays out of use. A timestamp in
// neither list gives null.
VCMEncodedFrame* VCMJitterBuffer::ExtractAndSetDecode(uint32_t timestamp) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (!running_) return nullptr;
  // A frame was tested for continuity before it was listed as decodable; one taken from the
  // incomplete list has to be tested now so the decoder learns of a gap.
  VCMFrameBuffer* frame = decodable_frames_.PopFrame(timestamp);
  bool continuous = true;
  if (frame == nullptr) {
    frame = incomplete_frames_.PopFrame(timestamp);
    if (frame == nullptr) return nullptr;
    continuous = last_decoded_state_.ContinuousFrame(frame);
  }
  // A retransmitted packet arrives late because of the repair, not the network's jitter, so such a
  // frame is reported as nacked and its delay is not measured.
  if (frame->GetNackCount() > 0) {
    jitter_estimate_.FrameNacked();
  } else if (frame->Length() > 0) {
    // The earlier partial frame is reported before this one, since the delay calculation refuses
    // timestamps that go backwards.
    if (waiting_for_completion_.latest_packet_time >= 0) {
      UpdateJitterEstimate(waiting_for_completion_.latest_packet_time, waiting_for_completion_.timestamp,
                           waiting_for_completion_.frame_size, true);
    }
    if (frame->GetState() == kStateComplete) {
      UpdateJitterEstimate(*frame, false);
    } else {
      // Wait for the rest of its packets before feeding the estimator.
      waiting_for_completion_.frame_size = frame->Length();
      waiting_for_completion_.latest_packet_time = frame->LatestPacketTimeMs();
      waiting_for_completion_.timestamp = frame->TimeStamp();
    }
  }
  // Comes after the estimator has used the length as received, because this step can remove bytes
  // from the frame.
  frame->PrepareForDecode(continuous);
  decoding_frames_.push_back(frame);
  last_decoded_state_.SetState(frame);
  // Numbers up to the decoded frame are of no use any more and must not be requested again.
  DropPacketsFromNackList(last_decoded_state_.sequence_num());
  // Partial frames are left out, as their packet counts would pull the average down.
  if (frame->GetState() == kStateComplete) UpdateAveragePacketsPerFrame(frame->NumPackets());
  return frame;
}

// The cast matters for Reset, which has to clear the session as well as the base fields. Null is
// ignored. A frame kept out during Stop also comes back to the free list this way.
void VCMJitterBuffer::ReleaseFrame(VCMEncodedFrame* frame) {
  CriticalSectionScoped lock(crit_sect_.get());
  VCMFrameBuffer* frame_buffer = static_cast<VCMFrameBuffer*>(frame);
  if (frame_buffer == nullptr) return;
  auto it = std::find(decoding_frames_.begin(), decoding_frames_.end(), frame_buffer);
  // Only a frame this buffer handed out comes back, and only once.
  if (it == decoding_frames_.end()) return;
  decoding_frames_.erase(it);
  frame_buffer->Reset();
  ReturnToFreeList(frame_buffer);
}

// The frame must not be null; it is dereferenced without a check.
int64_t VCMJitterBuffer::LastPacketTime(const VCMEncodedFrame* frame, bool* retransmitted) const {
  CriticalSectionScoped lock(crit_sect_.get());
  const VCMFrameBuffer* frame_buffer = static_cast<const VCMFrameBuffer*>(frame);
  *retransmitted = frame_buffer->GetNackCount() > 0;
  return frame_buffer->LatestPacketTimeMs();
}

size_t VCMJitterBuffer::HeldBytesLocked() const {
  // What the listed frames have allocated: a frame reset after an error
  // keeps its buffer while it stays listed.
  size_t held = 0;
  for (const auto& e : decodable_frames_) held += e.second->Size();
  for (const auto& e : incomplete_frames_) held += e.second->Size();
  return held;
}

// Counts the whole pool, including free frames and those out for decoding, while HeldBytesLocked
// counts just the two lists. The insertion limit uses the held bytes, and trimming uses this sum.
size_t VCMJitterBuffer::AllocatedBytesLocked() const {
  size_t allocated = 0;
  for (const VCMFrameBuffer* f : frame_buffers_) allocated += f->Size();
  return allocated;
}

// The caller must have reset the frame and taken it off the other lists; GetEmptyFrame hands it
// out again from here.
void VCMJitterBuffer::ReturnToFreeList(VCMFrameBuffer* frame) { free_frames_.push_back(frame); }

// Frames that are listed or being decoded are not touched, so the total may stay above the cap
// until they come back.
void VCMJitterBuffer::TrimFreeFrames() {
  // Keep the pool's memory near the byte cap: free frames give their
  // buffers back instead of keeping them for reuse while the pool holds
  // more than the cap.
  size_t allocated = AllocatedBytesLocked();
  for (VCMFrameBuffer* frame : free_frames_) {
    if (allocated <= static_cast<size_t>(kMaxJitterBufferBytes)) break;
    // The size has to be read before Free gives the buffer up.
    allocated -= frame->Size();
    frame->Free();
  }
}

// Finds the frame for a packet, or takes a free one. A frame from the free list is then in no list
// at all, so InsertPacket has to list it or give it back on each way out. An old packet leaves
// *frame unset by this call.
VCMFrameBufferEnum VCMJitterBuffer::GetFrame(const VCMPacket& packet, VCMFrameBuffer** frame) {
  if (last_decoded_state_.IsOldPacket(&packet)) {
    // Old padding is not counted: neither as discarded nor towards the flush limit.
    if (packet.sizeBytes > 0) {
      ++num_discarded_packets_;
      ++num_consecutive_old_packets_;
    }
    last_decoded_state_.UpdateOldPacket(&packet);
    DropPacketsFromNackList(last_decoded_state_.sequence_num());
    // A long run of old packets suggests that the stream has jumped back. Without the flush, the
    // old decoding position would keep refusing the packets.
    if (num_consecutive_old_packets_ > kMaxConsecutiveOldPackets) {
      Flush();
      return kFlushIndicator;
    }
    return kOldPacket;
  }
  num_consecutive_old_packets_ = 0;

  *frame = incomplete_frames_.FindFrame(packet.timestamp);
  // The incomplete list is searched first, then the decodable one, which can hold frames that
  // still accept packets.
  if (*frame) return kNoError;
  *frame = decodable_frames_.FindFrame(packet.timestamp);
  if (*frame) return kNoError;

  *frame = GetEmptyFrame();
  VCMFrameBufferEnum ret = kNoError;
  if (*frame == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
               "Unable to get empty frame; Recycling.");
    bool found_key_frame = RecycleFramesUntilKeyFrame();
    *frame = GetEmptyFrame();
    if (*frame == nullptr) return kGeneralError;
    // Frames were dropped with no key frame to continue from. The caller still gets a frame for
    // this packet, along with the request to flush.
    if (!found_key_frame) ret = kFlushIndicator;
  }
  (*frame)->Reset();
  return ret;
}

int64_t VCMJitterBuffer::LastDecodedTimestamp() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return last_decoded_state_.time_stamp();
}

// Runs in stages: find the frame, enforce the byte cap, note arrival times, insert the payload,
// update the missing list, then file the frame according to the result. kFlushIndicator tells the
// caller that decoding needs a new key frame, and it can come back even though this packet was
// stored.
VCMFrameBufferEnum VCMJitterBuffer::InsertPacket(const VCMPacket& packet, bool* retransmitted) {
  CriticalSectionScoped lock(crit_sect_.get());

  VCMFrameBuffer* frame = nullptr;
  const VCMFrameBufferEnum error = GetFrame(packet, &frame);
  // A flush result that comes with a frame goes on, so the packet is kept, and is returned at the
  // end.
  if (error != kNoError && frame == nullptr) return error;

  // Too many bytes held across the frames: treat as an exhausted pool.
  VCMFrameBufferEnum cap_result = kNoError;
  // GrowthFor gives -1 for a packet that cannot be taken; counting it as 0 lets the frame refuse
  // that packet itself further down.
  if (packet.frameType != kFrameEmpty &&
      HeldBytesLocked() + static_cast<size_t>(std::max<int64_t>(frame->GrowthFor(packet), 0)) >
          static_cast<size_t>(kMaxJitterBufferBytes)) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
               "Jitter buffer holds too many bytes; Recycling.");
    // Pointers are compared because a freshly reset frame has timestamp 0, and a lookup by that
    // value may find nothing or a different frame.
    const bool frame_listed = incomplete_frames_.FindFrame(frame->TimeStamp()) == frame ||
                              decodable_frames_.FindFrame(frame->TimeStamp()) == frame;
    if (!frame_listed) {
      // An unlisted frame must go back before recycling, or it would be lost when GetFrame fetches
      // one again below.
      frame->Reset();
      ReturnToFreeList(frame);
    }
    const bool found_key_frame = RecycleFramesUntilKeyFrame();
    // Recycling may have freed too little, or left no key frame to start from; in both cases
    // everything is dropped.
    if (!found_key_frame ||
        HeldBytesLocked() + static_cast<size_t>(std::max<int64_t>(frame->GrowthFor(packet), 0)) >
            static_cast<size_t>(kMaxJitterBufferBytes)) {
      Flush();
      TrimFreeFrames();
      return kFlushIndicator;
    }
    // Recycling may have dropped the very frame this packet belonged to, so the lookup has to be
    // repeated.
    VCMFrameBufferEnum again = GetFrame(packet, &frame);
    if (frame == nullptr) return again;
    cap_result = again;
  }

  const int64_t now_ms = clock_->TimeInMilliseconds();
  // After a reset, the delay to an earlier stream's frame means nothing, so measuring starts from
  // this arrival.
  if (first_packet_since_reset_) inter_frame_delay_.Reset(now_ms);

  if (packet.frameType != kFrameEmpty) {
    if (waiting_for_completion_.timestamp == packet.timestamp) {
      waiting_for_completion_.frame_size += packet.sizeBytes;
      waiting_for_completion_.latest_packet_time = now_ms;
    } else if (waiting_for_completion_.latest_packet_time >= 0 &&
               waiting_for_completion_.latest_packet_time + 2000 <= now_ms) {
      // A frame that never completed: give its arrival to the estimator now.
      UpdateJitterEstimate(waiting_for_completion_.latest_packet_time, waiting_for_completion_.timestamp,
                           waiting_for_completion_.frame_size, true);
      waiting_for_completion_ = WaitingForCompletion();
    }
  }

  // Taken before the insertion: comparing it with the new state shows whether the frame has just
  // become usable or was already listed.
  const VCMFrameBufferStateEnum previous_state = frame->GetState();
  const int prev_high_seq_num = frame->GetHighSeqNum();
  (void)prev_high_seq_num;
  FrameData frame_data;
  frame_data.rtt_ms = static_cast<int>(rtt_ms_);
  frame_data.rolling_average_packets_per_frame = average_packets_per_frame_;
  VCMFrameBufferEnum buffer_return = frame->InsertPacket(packet, now_ms, decode_error_mode_, frame_data);
  // The rate, the retransmission count and the missing list are updated just for positive results,
  // so a packet refused with a negative code changes none of them.
  if (buffer_return > 0) {
    incoming_bit_count_ += packet.sizeBytes << 3;
    if (first_packet_since_reset_) {
      // The first packet sets the starting number, so no gap is reported for what came before it.
      latest_received_sequence_number_ = packet.seqNum;
      first_packet_since_reset_ = false;
    } else {
      // Must come before UpdateNackList, which removes the number from the missing set and with it
      // the sign that this packet was awaited.
      if (IsPacketRetransmitted(packet)) frame->IncrementNackCount();
      if (!UpdateNackList(packet.seqNum)) {
        buffer_return = kFlushIndicator;
        Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
                   "Requesting key frame due to flushed NACK list.");
      }
      // Keeps the newer of the two numbers, so a late packet does not move the position back.
      latest_received_sequence_number_ = LatestSequenceNumber(latest_received_sequence_number_, packet.seqNum);
    }
  }

  const bool continuous = IsContinuous(*frame);
  switch (buffer_return) {
    case kGeneralError:
    case kTimeStampError:
    case kSizeError: {
      // Collected from its list later (or now, when it was never listed).
      if (frame->GetState() == kStateEmpty || previous_state == kStateEmpty) {
        // Looked up before Reset, which sets the timestamp to 0 and would make the lookup miss.
        const bool listed = incomplete_frames_.FindFrame(frame->TimeStamp()) == frame ||
                            decodable_frames_.FindFrame(frame->TimeStamp()) == frame;
        frame->Reset();
        if (!listed) ReturnToFreeList(frame);
      } else {
        frame->Reset();
      }
      break;
    }
    case kCompleteSession: {
      if (previous_state != kStateDecodable && previous_state != kStateComplete) {
        // CountFrame reads the counted flag, so the flag is set afterwards.
        CountFrame(*frame);
        frame->SetCountedFrame(true);
        // The frame is not listed yet, but a reader woken here needs the lock, which is held until
        // this method returns, and then finds it listed.
        if (continuous) frame_event_->Set();
      }
    }
      // Fall through.
    case kDecodableSession: {
      *retransmitted = frame->GetNackCount() > 0;
      packet_event_->Set();
      // A frame that was already decodable or complete keeps its place; just the first change to a
      // usable state moves it between lists.
      if (previous_state != kStateDecodable && previous_state != kStateComplete) {
        // A frame of empty packets may already be listed: it leaves too.
        incomplete_frames_.PopFrame(frame->TimeStamp());
        if (continuous) {
          decodable_frames_.InsertFrame(frame);
          // This frame may close the gap that kept later complete frames on the incomplete list.
          FindAndInsertContinuousFrames(*frame);
        } else {
          incomplete_frames_.InsertFrame(frame);
        }
      }
      break;
    }
    case kIncomplete: {
      // Padding that directly continues the decoded sequence moves the decoding position forward
      // by itself, so the frame has nothing left to hold.
      if (frame->GetState() == kStateEmpty && last_decoded_state_.UpdateEmptyFrame(frame)) {
        // A frame listed by earlier padding leaves its list: never in a list
        // and on the free list at once.
        if (incomplete_frames_.FindFrame(frame->TimeStamp()) == frame)
          incomplete_frames_.PopFrame(frame->TimeStamp());
        frame->Reset();
        ReturnToFreeList(frame);
        TrimFreeFrames();
        return kNoError;
      } else if (previous_state == kStateEmpty) {
        // The frame's first packet lists it, so that later packets with the same timestamp find
        // it.
        incomplete_frames_.InsertFrame(frame);
      }
      packet_event_->Set();
      break;
    }
    case kNoError:
    case kOutOfBoundsPacket:
    case kDuplicatePacket: {
      // A frame that took nothing and is listed nowhere goes back.
      if (previous_state == kStateEmpty && frame->GetState() == kStateEmpty) {
        const bool listed = incomplete_frames_.FindFrame(frame->TimeStamp()) == frame ||
                            decodable_frames_.FindFrame(frame->TimeStamp()) == frame;
        if (!listed) {
          frame->Reset();
          ReturnToFreeList(frame);
        }
      }
      break;
    }
    case kFlushIndicator:
      if (previous_state == kStateEmpty) {
        const bool listed = incomplete_frames_.FindFrame(frame->TimeStamp()) == frame ||
                            decodable_frames_.FindFrame(frame->TimeStamp()) == frame;
        // The missing list was given up, but the packet is already in this frame; listing it keeps
        // the frame from dropping out of all lists.
        if (!listed && frame->GetState() != kStateEmpty) incomplete_frames_.InsertFrame(frame);
      }
      return kFlushIndicator;
    default:
      break;
  }
  TrimFreeFrames();
  // A flush from finding the frame or from the byte cap outweighs the packet's own result, as the
  // caller has to ask for a key frame.
  if (error == kFlushIndicator || cap_result == kFlushIndicator) return kFlushIndicator;
  return buffer_return;
}

// With kWithErrors any frame passes, whatever its state. Otherwise it must be decodable or
// complete and also follow directly on the given decoding state.
bool VCMJitterBuffer::IsContinuousInState(const VCMFrameBuffer& frame,
                                          const VCMDecodingState& decoding_state) const {
  if (decode_error_mode_ == kWithErrors) return true;
  return (frame.GetState() == kStateComplete || frame.GetState() == kStateDecodable) &&
         decoding_state.ContinuousFrame(&frame);
}

// Tests the frame against the last decoded one, and then as if the waiting decodable frames had
// been decoded too. With 10 decoded and 11 and 12 waiting, frame 13 passes after 11 and 12 are
// applied. This runs on a copy, so the real decoding position stays as it is.
bool VCMJitterBuffer::IsContinuous(const VCMFrameBuffer& frame) const {
  if (IsContinuousInState(frame, last_decoded_state_)) return true;
  VCMDecodingState decoding_state;
  decoding_state.CopyFrom(last_decoded_state_);
  for (const auto& entry : decodable_frames_) {
    VCMFrameBuffer* decodable_frame = entry.second;
    // Frames newer than the tested one cannot come before it, so the search ends here.
    if (IsNewerTimestamp(decodable_frame->TimeStamp(), frame.TimeStamp())) break;
    decoding_state.SetState(decodable_frame);
    if (IsContinuousInState(frame, decoding_state)) return true;
  }
  return false;
}

// Moves the incomplete frames that have become continuous through new_frame to the decodable list.
// Each moved frame becomes the reference for the next: when 11 arrives, a complete 12 follows it
// and then a complete 13. The caller must have taken new_frame off the incomplete list already.
void VCMJitterBuffer::FindAndInsertContinuousFrames(const VCMFrameBuffer& new_frame) {
  VCMDecodingState decoding_state;
  decoding_state.CopyFrom(last_decoded_state_);
  decoding_state.SetState(&new_frame);
  for (FrameList::iterator it = incomplete_frames_.begin(); it != incomplete_frames_.end();) {
    VCMFrameBuffer* frame = it->second;
    if (IsNewerTimestamp(new_frame.TimeStamp(), frame->TimeStamp())) {
      ++it;
      continue;
    }
    if (IsContinuousInState(*frame, decoding_state)) {
      decodable_frames_.InsertFrame(frame);
      // Advancing before the erase keeps the iterator valid.
      incomplete_frames_.erase(it++);
      decoding_state.SetState(frame);
    } else if (frame->TemporalId() <= 0) {
      break;
    } else {
      ++it;
    }
  }
}

// Returns 0 once the RTT reaches the low threshold: with a threshold of 100, an RTT of 120 gives 0
// and one of 80 gives the estimator's value. A negative threshold turns the test off.
uint32_t VCMJitterBuffer::EstimatedJitterMs() {
  CriticalSectionScoped lock(crit_sect_.get());
  // Low round-trip times make waiting for retransmissions cheaper than
  // buffering for jitter.
  if (low_rtt_nack_threshold_ms_ >= 0 && static_cast<int>(rtt_ms_) >= low_rtt_nack_threshold_ms_) return 0;
  return static_cast<uint32_t>(jitter_estimate_.GetJitterEstimate(1.0));
}

void VCMJitterBuffer::UpdateRtt(uint32_t rtt_ms) {
  CriticalSectionScoped lock(crit_sect_.get());
  rtt_ms_ = rtt_ms;
  jitter_estimate_.UpdateRtt(rtt_ms);
}

void VCMJitterBuffer::SetNackMode(VCMNackModeJB mode, int low_rtt_nack_threshold_ms,
                                  int high_rtt_nack_threshold_ms) {
  CriticalSectionScoped lock(crit_sect_.get());
  nack_mode_ = mode;
  if (mode == kNoNack) missing_sequence_numbers_.clear();
  low_rtt_nack_threshold_ms_ = low_rtt_nack_threshold_ms;
  high_rtt_nack_threshold_ms_ = high_rtt_nack_threshold_ms;
  // 200 is the starting value, not a measurement. With a high threshold of 100 it would switch off
  // waiting for retransmissions before any RTT was known, so it becomes 0.
  if (high_rtt_nack_threshold_ms_ != -1 && rtt_ms_ == 200) rtt_ms_ = 0;
  if (!WaitForRetransmissions()) jitter_estimate_.ResetNackCount();
}

// A max_incomplete_time_ms of zero or less turns off the duration check in GetNackList. The new
// limits take effect at the next check; numbers already listed stay for now.
void VCMJitterBuffer::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                      int max_incomplete_time_ms) {
  CriticalSectionScoped lock(crit_sect_.get());
  max_nack_list_size_ = max_nack_list_size;
  max_packet_age_to_nack_ = max_packet_age_to_nack;
  max_incomplete_time_ms_ = max_incomplete_time_ms;
  nack_seq_nums_.resize(max_nack_list_size_);
}

VCMNackModeJB VCMJitterBuffer::nack_mode() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return nack_mode_;
}

// Measured in timestamp ticks, 90 to a millisecond: from the newest decodable frame, or the oldest
// incomplete one if none is decodable, to the newest incomplete frame. From 90000 to 180000 it is
// 90000 ticks, or one second.
int VCMJitterBuffer::NonContinuousOrIncompleteDuration() {
  if (incomplete_frames_.empty()) return 0;
  uint32_t start_timestamp = incomplete_frames_.Front()->TimeStamp();
  if (!decodable_frames_.empty()) start_timestamp = decodable_frames_.Back()->TimeStamp();
  return static_cast<int>(incomplete_frames_.Back()->TimeStamp() - start_timestamp);
}

// The cast keeps the result in sequence number range: a low number of 0 with the first packet
// missing gives 65535.
uint16_t VCMJitterBuffer::EstimatedLowSequenceNumber(const VCMFrameBuffer& frame) const {
  if (frame.HaveFirstPacket()) return static_cast<uint16_t>(frame.GetLowSeqNum());
  // The first packet is missing: the frame starts at least one earlier.
  return static_cast<uint16_t>(frame.GetLowSeqNum() - 1);
}

// Returns the missing numbers in an array owned by this object, which the next call overwrites.
// Before that it gives up on losses no longer worth repairing, and sets *request_key_frame when no
// buffered key frame can take over. An empty list is returned as null with size 0.
uint16_t* VCMJitterBuffer::GetNackList(uint16_t* nack_list_size, bool* request_key_frame) {
  CriticalSectionScoped lock(crit_sect_.get());
  *request_key_frame = false;
  if (nack_mode_ == kNoNack) {
    *nack_list_size = 0;
    return nullptr;
  }
  // Nothing has been decoded yet, so decoding has to begin with a key frame whose first packet is
  // here; older frames are dropped to reach one.
  if (last_decoded_state_.in_initial_state()) {
    VCMFrameBuffer* next_frame = NextFrame();
    const bool first_frame_is_key =
        next_frame && next_frame->FrameType() == kVideoFrameKey && next_frame->HaveFirstPacket();
    if (!first_frame_is_key) {
      // Checked before recycling empties the lists. If nothing but empty frames was there, no key
      // frame is requested yet.
      bool have_non_empty_frame = decodable_frames_.end() != std::find_if(decodable_frames_.begin(),
                                                                          decodable_frames_.end(), HasNonEmptyState);
      if (!have_non_empty_frame) {
        have_non_empty_frame = incomplete_frames_.end() != std::find_if(incomplete_frames_.begin(),
                                                                        incomplete_frames_.end(), HasNonEmptyState);
      }
      if (have_non_empty_frame)
        Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
                   "First frame is not key; Recycling.");
      bool found_key_frame = RecycleFramesUntilKeyFrame();
      if (!found_key_frame) {
        *request_key_frame = have_non_empty_frame;
        *nack_list_size = 0;
        return nullptr;
      }
    }
  }
  if (TooLargeNackList()) *request_key_frame = !HandleTooLargeNackList();
  if (max_incomplete_time_ms_ > 0) {
    int non_continuous_incomplete_duration = NonContinuousOrIncompleteDuration();
    // The limit is in milliseconds and the duration in ticks, hence the factor 90: a limit of 500
    // ms is 45000 ticks.
    if (non_continuous_incomplete_duration > 90 * max_incomplete_time_ms_) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
                 "Too long non-decodable duration: %d > %d", non_continuous_incomplete_duration,
                 90 * max_incomplete_time_ms_);
      // The search runs from the newest frame back, so as much of the delay as possible is
      // skipped.
      FrameList::reverse_iterator rit =
          std::find_if(incomplete_frames_.rbegin(), incomplete_frames_.rend(), IsKeyFrame);
      if (rit == incomplete_frames_.rend()) {
        *request_key_frame = true;
        *nack_list_size = 0;
        return nullptr;
      }
      // Without the reset, the key frame would still be judged against the frame decoded last;
      // losses before it no longer matter.
      last_decoded_state_.Reset();
      DropPacketsFromNackList(EstimatedLowSequenceNumber(*rit->second));
    }
  }
  nack_seq_nums_.assign(missing_sequence_numbers_.begin(), missing_sequence_numbers_.end());
  *nack_list_size = static_cast<uint16_t>(nack_seq_nums_.size());
  return nack_seq_nums_.empty() ? nullptr : nack_seq_nums_.data();
}

// Decodable frames come first because they are next in line; null means that nothing is listed.
VCMFrameBuffer* VCMJitterBuffer::NextFrame() const {
  if (!decodable_frames_.empty()) return decodable_frames_.Front();
  if (!incomplete_frames_.empty()) return incomplete_frames_.Front();
  return nullptr;
}

// Records the numbers skipped between the newest packet so far and this one: after 10, packet 14
// adds 11, 12 and 13, and a later 12 removes itself again. The 16-bit counter wraps, so 65534
// followed by 1 adds 65535 and 0. False means that frames were dropped and no key frame was found.
bool VCMJitterBuffer::UpdateNackList(uint16_t sequence_number) {
  if (nack_mode_ == kNoNack) return true;
  if (!last_decoded_state_.in_initial_state()) {
    // The decoding position can be ahead of the newest received packet; numbers it has already
    // passed must not be listed as missing.
    latest_received_sequence_number_ =
        LatestSequenceNumber(latest_received_sequence_number_, last_decoded_state_.sequence_num());
  }
  if (IsNewerSequenceNumber(sequence_number, latest_received_sequence_number_)) {
    for (uint16_t i = static_cast<uint16_t>(latest_received_sequence_number_ + 1);
         IsNewerSequenceNumber(sequence_number, i); ++i) {
      missing_sequence_numbers_.insert(missing_sequence_numbers_.end(), i);
    }
    if (TooLargeNackList() && !HandleTooLargeNackList()) return false;
    if (MissingTooOldPacket(sequence_number) && !HandleTooOldPackets(sequence_number)) return false;
  } else {
    missing_sequence_numbers_.erase(sequence_number);
  }
  return true;
}

bool VCMJitterBuffer::TooLargeNackList() const { return missing_sequence_numbers_.size() > max_nack_list_size_; }

// Repeats until the list fits. This ends because each round drops a frame or, once no frames are
// left, clears the list. The result of the last round counts: true when a key frame now heads a
// list.
bool VCMJitterBuffer::HandleTooLargeNackList() {
  Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_), "NACK list has grown too large: %d > %d",
             static_cast<int>(missing_sequence_numbers_.size()), static_cast<int>(max_nack_list_size_));
  bool key_frame_found = false;
  while (TooLargeNackList()) key_frame_found = RecycleFramesUntilKeyFrame();
  return key_frame_found;
}

// The 16-bit subtraction carries the age across a wrap: oldest 65530 and latest 10 give 16.
bool VCMJitterBuffer::MissingTooOldPacket(uint16_t latest_sequence_number) const {
  if (missing_sequence_numbers_.empty()) return false;
  const uint16_t age_of_oldest_missing_packet =
      static_cast<uint16_t>(latest_sequence_number - *missing_sequence_numbers_.begin());
  return age_of_oldest_missing_packet > max_packet_age_to_nack_;
}

// The missing set must not be empty, since the age is read from its first element; UpdateNackList
// makes sure by calling MissingTooOldPacket first.
bool VCMJitterBuffer::HandleTooOldPackets(uint16_t latest_sequence_number) {
  bool key_frame_found = false;
  const uint16_t age_of_oldest_missing_packet =
      static_cast<uint16_t>(latest_sequence_number - *missing_sequence_numbers_.begin());
  Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
             "NACK list contains too old sequence numbers: %d > %d", age_of_oldest_missing_packet,
             max_packet_age_to_nack_);
  while (MissingTooOldPacket(latest_sequence_number)) key_frame_found = RecycleFramesUntilKeyFrame();
  return key_frame_found;
}

// Removes everything up to and including the given number: from 5, 7 and 9, a call with 7 leaves
// 9.
void VCMJitterBuffer::DropPacketsFromNackList(uint16_t last_decoded_sequence_number) {
  missing_sequence_numbers_.erase(missing_sequence_numbers_.begin(),
                                  missing_sequence_numbers_.upper_bound(last_decoded_sequence_number));
}

void VCMJitterBuffer::SetDecodeErrorMode(VCMDecodeErrorMode error_mode) {
  CriticalSectionScoped lock(crit_sect_.get());
  decode_error_mode_ = error_mode;
}

// Covers decodable frames alone; both ends are 0 when there are none.
void VCMJitterBuffer::RenderBufferSize(uint32_t* timestamp_start, uint32_t* timestamp_end) {
  CriticalSectionScoped lock(crit_sect_.get());
  CleanUpOldOrEmptyFrames();
  *timestamp_start = 0;
  *timestamp_end = 0;
  if (decodable_frames_.empty()) return;
  *timestamp_start = decodable_frames_.Front()->TimeStamp();
  *timestamp_end = decodable_frames_.Back()->TimeStamp();
}

// Adds to the pool when no frame is free. Null means that the pool is at its limit, and GetFrame
// then recycles frames.
VCMFrameBuffer* VCMJitterBuffer::GetEmptyFrame() {
  if (free_frames_.empty()) {
    if (!TryToIncreaseJitterBufferSize()) return nullptr;
  }
  VCMFrameBuffer* frame = free_frames_.front();
  free_frames_.erase(free_frames_.begin());
  return frame;
}

// Grows by one frame per call. The new frame is owned by frame_buffers_ and also put on the free
// list, where GetEmptyFrame picks it up.
bool VCMJitterBuffer::TryToIncreaseJitterBufferSize() {
  if (max_number_of_frames_ >= kMaxNumberOfFrames) return false;
  VCMFrameBuffer* new_frame = new VCMFrameBuffer();
  frame_buffers_.push_back(new_frame);
  free_frames_.push_back(new_frame);
  ++max_number_of_frames_;
  Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
             "JB(0x%x) FB(0x%x): Jitter buffer  increased to:%d frames",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(new_frame)), max_number_of_frames_);
  return true;
}

// Sacrifices incomplete frames first and turns to the decodable ones just when no incomplete frame
// could be dropped. Returns true when a key frame now leads the list that was cut.
bool VCMJitterBuffer::RecycleFramesUntilKeyFrame() {
  FrameList::iterator key_frame_it;
  bool key_frame_found = false;
  int dropped_frames = 0;
  dropped_frames += incomplete_frames_.RecycleFramesUntilKeyFrame(&key_frame_it, &free_frames_);
  // The iterator must be compared with the end of the list it came from, so this is settled before
  // the other list is tried.
  key_frame_found = key_frame_it != incomplete_frames_.end();
  if (dropped_frames == 0) {
    dropped_frames += decodable_frames_.RecycleFramesUntilKeyFrame(&key_frame_it, &free_frames_);
    key_frame_found = key_frame_it != decodable_frames_.end();
  }
  drop_count_ += dropped_frames;
  if (dropped_frames)
    Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_), "Jitter buffer drop count:%u",
               drop_count_);
  // Decoding can restart at the key frame, so the old position and the losses before it are
  // forgotten.
  if (key_frame_found) {
    last_decoded_state_.Reset();
    // Without a key frame both lists are empty at this point, and nothing is left that a missing
    // packet could complete. If decodable frames remain, the position is kept, as they still
    // follow on from it.
    DropPacketsFromNackList(EstimatedLowSequenceNumber(*key_frame_it->second));
  } else if (decodable_frames_.empty()) {
    last_decoded_state_.Reset();
    missing_sequence_numbers_.clear();
  }
  return key_frame_found;
}

// Feeds two statistics: the frame count for the incoming rate, taken once per frame, and the
// totals by type, taken for complete frames.
void VCMJitterBuffer::CountFrame(const VCMFrameBuffer& frame) {
  if (!frame.GetCountedFrame()) ++incoming_frame_count_;
  if (frame.IsSessionComplete()) {
    switch (frame.FrameType()) {
      case kVideoFrameKey: ++receive_statistics_[0]; break;
      case kVideoFrameDelta: ++receive_statistics_[1]; break;
      case kVideoFrameGolden: ++receive_statistics_[2]; break;
      case kVideoFrameAltRef: ++receive_statistics_[3]; break;
      default: break;
    }
  }
  if (master_)
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
               "JB(0x%x) FB(0x%x): Complete frame added to jitterbuffer, size:%d type %d",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(&frame)), frame.Length(), frame.FrameType());
}

// The first frame sets the average, the next five weigh 0.4 each and later ones 0.2, so it settles
// quickly and then stays steady. With an average of 10, a frame of 20 packets gives 14 early on
// and 12 later. InsertPacket passes the average on to the frame's session.
void VCMJitterBuffer::UpdateAveragePacketsPerFrame(int current_number_packets) {
  if (frame_counter_ > 5) {
    average_packets_per_frame_ = 0.8f * average_packets_per_frame_ + 0.2f * current_number_packets;
  } else if (frame_counter_ > 0) {
    average_packets_per_frame_ = 0.6f * average_packets_per_frame_ + 0.4f * current_number_packets;
    ++frame_counter_;
  } else {
    average_packets_per_frame_ = static_cast<float>(current_number_packets);
    ++frame_counter_;
  }
}

// Run by the readers before they look at a front frame. The decodable list goes first, since
// skipping an empty frame can move the decoding position that the incomplete list is then tested
// against.
void VCMJitterBuffer::CleanUpOldOrEmptyFrames() {
  drop_count_ += decodable_frames_.CleanUpOldOrEmptyFrames(&last_decoded_state_, &free_frames_);
  drop_count_ += incomplete_frames_.CleanUpOldOrEmptyFrames(&last_decoded_state_, &free_frames_);
  // Frames that went to the free list here were not reset on the way.
  for (VCMFrameBuffer* frame : free_frames_) {
    if (frame->GetState() != kStateEmpty || frame->Length() != 0) frame->Reset();
  }
  // Before the first decoded frame there is no valid sequence number to trim by.
  if (!last_decoded_state_.in_initial_state()) DropPacketsFromNackList(last_decoded_state_.sequence_num());
}

// Being on the missing list is the test, so a packet that was merely reordered counts as
// retransmitted as well.
bool VCMJitterBuffer::IsPacketRetransmitted(const VCMPacket& packet) const {
  return missing_sequence_numbers_.find(packet.seqNum) != missing_sequence_numbers_.end();
}

void VCMJitterBuffer::UpdateJitterEstimate(const VCMFrameBuffer& frame, bool incomplete_frame) {
  if (frame.LatestPacketTimeMs() == -1) return;
  UpdateJitterEstimate(frame.LatestPacketTimeMs(), frame.TimeStamp(), frame.Length(), incomplete_frame);
}

// A time of -1 means that no packet was accepted, so there is nothing to measure. A frame older
// than the last one measured is dropped as well, as its delay would be meaningless.
void VCMJitterBuffer::UpdateJitterEstimate(int64_t latest_packet_time_ms, uint32_t timestamp,
                                           unsigned int frame_size, bool incomplete_frame) {
  if (latest_packet_time_ms == -1) return;
  if (incomplete_frame)
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
               "Received incomplete frame timestamp %u frame size %u at time %u, jitter estimate was %u", timestamp,
               frame_size, static_cast<uint32_t>(latest_packet_time_ms),
               static_cast<uint32_t>(jitter_estimate_.LastEstimateMs()));
  else
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
               "Received complete frame timestamp %u frame type %d frame size %u at time %u, jitter estimate was %u",
               timestamp, 0, frame_size, static_cast<uint32_t>(latest_packet_time_ms),
               static_cast<uint32_t>(jitter_estimate_.LastEstimateMs()));
  int64_t frame_delay;
  bool not_reordered = inter_frame_delay_.CalculateDelay(timestamp, &frame_delay, latest_packet_time_ms);
  if (not_reordered) jitter_estimate_.UpdateEstimate(frame_delay, frame_size, incomplete_frame);
}

// False without NACK, or when the RTT has reached the high threshold and a repair would take too
// long; a negative threshold sets no limit. SetNackMode uses it to decide whether the estimator's
// count of nacked frames still applies.
bool VCMJitterBuffer::WaitForRetransmissions() {
  if (nack_mode_ == kNoNack) return false;
  if (high_rtt_nack_threshold_ms_ >= 0 && static_cast<int>(rtt_ms_) >= high_rtt_nack_threshold_ms_) return false;
  return true;
}

int VCMJitterBuffer::pool_size() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return max_number_of_frames_;
}

int VCMJitterBuffer::drop_count() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return static_cast<int>(drop_count_);
}

size_t VCMJitterBuffer::held_bytes() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return HeldBytesLocked();
}

size_t VCMJitterBuffer::allocated_bytes() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return AllocatedBytesLocked();
}

// True when no frame appears twice across the free, incomplete and decodable lists. A frame in two
// of them could be handed out again while still in use. Frames out for decoding are not part of
// the check.
bool VCMJitterBuffer::ListsConsistent() const {
  CriticalSectionScoped lock(crit_sect_.get());
  std::set<const VCMFrameBuffer*> seen;
  for (const VCMFrameBuffer* f : free_frames_)
    if (!seen.insert(f).second) return false;
  for (const auto& e : incomplete_frames_)
    if (!seen.insert(e.second).second) return false;
  for (const auto& e : decodable_frames_)
    if (!seen.insert(e.second).second) return false;
  return true;
}

size_t VCMJitterBuffer::missing_count() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return missing_sequence_numbers_.size();
}

}  // namespace KovraRTC
