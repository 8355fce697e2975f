/*
 * Turns encoded audio frames and queued telephone events into RTP packets and passes them to the
 * RTPSenderInterface given at construction. Each SendAudio call looks at the event queue first: a
 * running event takes the place of the frame, otherwise the frame gets a marker decision, a
 * header, an optional audio level extension and a plain or redundant payload. SendTelephoneEvent
 * merely queues, so events advance through later SendAudio calls, which may carry empty frames.
 * Sending state is guarded by send_audio_critsect_, while the queue and the feedback callback have
 * locks of their own.
 */
#include "media/video_transport/rtp_rtcp/rtp_sender_audio.h"

#include <cstring>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace KovraRTC {

DTMFqueue::DTMFqueue() : dtmf_critsect_(CriticalSectionWrapper::CreateCriticalSection()) {}

DTMFqueue::~DTMFqueue() = default;

// Entries 0 to next_empty_index_ - 1 are in use, oldest first, with one event spread over three
// arrays at the same index. A full queue refuses the new event with -1 and keeps what it has.
int32_t DTMFqueue::AddDTMF(uint8_t key, uint16_t len, uint8_t level) {
  CriticalSectionScoped cs(dtmf_critsect_.get());
  if (next_empty_index_ >= kDtmfOutbandMax) return -1;
  dtmf_key_[next_empty_index_] = key;
  dtmf_length_[next_empty_index_] = len;
  dtmf_level_[next_empty_index_] = level;
  next_empty_index_++;
  return 0;
}

// Takes the oldest event from slot 0 and moves the later ones down, so events play in the order
// they were added. With two queued, the count goes from 2 to 1 and the second event lands in slot
// 0. An empty queue gives -1 and leaves the outputs unwritten.
int8_t DTMFqueue::NextDTMF(uint8_t* dtmf_key, uint16_t* len, uint8_t* level) {
  CriticalSectionScoped cs(dtmf_critsect_.get());
  if (next_empty_index_ == 0) return -1;
  *dtmf_key = dtmf_key_[0];
  *len = dtmf_length_[0];
  *level = dtmf_level_[0];
  std::memmove(&dtmf_key_[0], &dtmf_key_[1], next_empty_index_ * sizeof(uint8_t));
  std::memmove(&dtmf_length_[0], &dtmf_length_[1], next_empty_index_ * sizeof(uint16_t));
  std::memmove(&dtmf_level_[0], &dtmf_level_[1], next_empty_index_ * sizeof(uint8_t));
  next_empty_index_--;
  return 0;
}

// The answer may be outdated once the lock is released, which is why SendAudio still checks the
// result of NextDTMF.
bool DTMFqueue::PendingDTMF() {
  CriticalSectionScoped cs(dtmf_critsect_.get());
  return next_empty_index_ > 0;
}

// Clears just the count; old values stay in the arrays until AddDTMF overwrites them.
void DTMFqueue::ResetDTMF() {
  CriticalSectionScoped cs(dtmf_critsect_.get());
  next_empty_index_ = 0;
}

// The clock and the RTP sender are used later without null checks, so both must be valid and
// outlive this object.
RTPSenderAudio::RTPSenderAudio(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender)
    : id_(id),
      clock_(clock),
      rtp_sender_(rtp_sender),
      audio_feedback_critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      send_audio_critsect_(CriticalSectionWrapper::CreateCriticalSection()) {}

RTPSenderAudio::~RTPSenderAudio() = default;

// Null switches the callback off, as SendAudio tests the pointer. The callback runs under this
// same lock, so when this returns, no other thread is still inside the previous one.
int32_t RTPSenderAudio::RegisterAudioCallback(RtpAudioFeedback* messages_callback) {
  CriticalSectionScoped cs(audio_feedback_critsect_.get());
  audio_feedback_ = messages_callback;
  return 0;
}

// SendAudio uses this rate to convert an event's milliseconds to samples at its start, so a change
// during an event does not alter that event's length.
void RTPSenderAudio::SetAudioFrequency(uint32_t f) {
  CriticalSectionScoped cs(send_audio_critsect_.get());
  frequency_ = f;
}

int RTPSenderAudio::AudioFrequency() const {
  CriticalSectionScoped cs(send_audio_critsect_.get());
  return static_cast<int>(frequency_);
}

// Sets the smallest timestamp step between event packets when empty frames drive the event.
int32_t RTPSenderAudio::SetAudioPacketSize(uint16_t packet_size_samples) {
  CriticalSectionScoped cs(send_audio_critsect_.get());
  packet_size_samples_ = packet_size_samples;
  return 0;
}

// On success the caller owns the record stored in payload. A telephone-event registration also
// returns 0 but creates no record and leaves payload unwritten, so the caller should set it to
// null beforehand to tell the cases apart.
int32_t RTPSenderAudio::RegisterAudioPayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                             uint32_t frequency, uint8_t channels, uint32_t rate,
                                             RtpUtility::Payload** payload) {
  CriticalSectionScoped cs(send_audio_critsect_.get());
  // Comfort noise has one payload type per sampling rate, and MarkerBit compares against all four.
  // A known rate goes on to get a record as well; any other rate fails before anything is stored.
  if (RtpUtility::StringCompare(payload_name, "cn", 2)) {
    switch (frequency) {
      case 8000:
        cngnb_payload_type_ = payload_type;
        break;
      case 16000:
        cngwb_payload_type_ = payload_type;
        break;
      case 32000:
        cngswb_payload_type_ = payload_type;
        break;
      case 48000:
        cngfb_payload_type_ = payload_type;
        break;
      default:
        return -1;
    }
  }
  if (RtpUtility::StringCompare(payload_name, "telephone-event", 15)) {
    dtmf_payload_type_ = payload_type;
    return 0;
  }
  RtpUtility::Payload* record = new RtpUtility::Payload;
  // Zeroing first keeps the name terminated, since the copy below stops one byte short of the end.
  std::memset(record, 0, sizeof(*record));
  std::strncpy(record->name, payload_name, kPayloadNameSize - 1);
  record->audio = true;
  record->typeSpecific.Audio.frequency = frequency;
  record->typeSpecific.Audio.channels = channels;
  record->typeSpecific.Audio.rate = rate;
  *payload = record;
  return 0;
}

// Decides whether a packet starts a new stretch of sound. It also updates inband_vad_active_, so
// it must run once per audio packet. Speech, comfort noise and speech again on one payload type,
// from a fresh start, give true, false, true.
bool RTPSenderAudio::MarkerBit(FrameType frame_type, int8_t payload_type) {
  CriticalSectionScoped cs(send_audio_critsect_.get());
  bool marker_bit = false;
  if (last_payload_type_ != payload_type) {
    // A switch to a comfort noise payload type is not marked. SendAudio then records that type as
    // the last one, so the return to a speech type counts as a change and gets the marker.
    if (payload_type != -1 && (cngnb_payload_type_ == payload_type || cngwb_payload_type_ == payload_type ||
                               cngswb_payload_type_ == payload_type || cngfb_payload_type_ == payload_type)) {
      return false;
    }
    // No audio packet has gone before. Speech is marked at once; comfort noise just sets the flag,
    // so that the first speech after it is marked.
    if (last_payload_type_ == -1) {
      if (frame_type != kAudioFrameCN) return true;
      inband_vad_active_ = true;
      return false;
    }
    marker_bit = true;
  }
  if (frame_type == kAudioFrameCN) {
    inband_vad_active_ = true;
  } else if (inband_vad_active_) {
    // Clearing the flag limits the marker to the first frame after the comfort noise.
    inband_vad_active_ = false;
    marker_bit = true;
  }
  return marker_bit;
}

// A result of 0 does not prove that a packet went out: it is also returned for an empty frame and
// for an event that has nothing to send yet. Refused input and header failures give -1.
int32_t RTPSenderAudio::SendAudio(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                  const uint8_t* payload_data, uint32_t data_size,
                                  const RTPFragmentationHeader* fragmentation) {
  const uint16_t max_payload_length = rtp_sender_->MaxPayloadLength();

  // Start the next queued telephone event, at least 100 ms after the last.
  bool dtmf_event_started = false;
  // Local copies of the event, so that the callback below can run after send_audio_critsect_ is
  // released.
  uint8_t key = 0, level = 0;
  uint16_t duration_ms = 0;
  {
    CriticalSectionScoped cs(send_audio_critsect_.get());
    // The queue takes its own lock here inside send_audio_critsect_. SendTelephoneEvent releases
    // the latter before queueing; nesting the two the other way round could deadlock.
    if (!dtmf_event_is_on_ && PendingDTMF() && clock_->TimeInMilliseconds() - dtmf_time_last_sent_ > 100) {
      dtmf_timestamp_ = capture_timestamp;
      if (NextDTMF(&key, &duration_ms, &level) >= 0) {
        dtmf_event_first_packet_sent_ = false;
        dtmf_key_ = key;
        dtmf_level_ = level;
        // At 8000 Hz an event of 160 ms becomes 8 * 160 = 1280 samples. The division comes first,
        // so a rate that is no multiple of 1000 is rounded down.
        dtmf_length_samples_ = (frequency_ / 1000) * duration_ms;
        dtmf_event_is_on_ = true;
        dtmf_event_started = true;
      }
    }
  }
  if (dtmf_event_started) {
    CriticalSectionScoped cs(audio_feedback_critsect_.get());
    if (audio_feedback_) audio_feedback_->OnPlayTelephoneEvent(id_, key, duration_ms, level);
  }

  // While an event runs it replaces the audio.
  bool event_on = false;
  bool send_event = false;
  bool ended = false;
  bool first_event_packet = false;
  uint32_t event_timestamp = 0;
  uint32_t dtmf_duration_samples = 0;
  {
    CriticalSectionScoped cs(send_audio_critsect_.get());
    if (dtmf_event_is_on_) {
      event_on = true;
      // Empty frames drive events through silence, no faster than packets.
      if (frame_type == kFrameEmpty && packet_size_samples_ > capture_timestamp - dtmf_timestamp_last_sent_)
        return 0;
      dtmf_timestamp_last_sent_ = capture_timestamp;
      // Unsigned subtraction stays right when the timestamp wraps: from 0xFFFFFF60 to 0x40 is 224
      // samples.
      dtmf_duration_samples = capture_timestamp - dtmf_timestamp_;
      // The call that starts an event normally finds a duration of 0 and sends nothing. For 1280
      // samples in steps of 160, updates go out at 160 up to 1120, and the call at 1280 ends the
      // event.
      if (dtmf_length_samples_ > dtmf_duration_samples) {
        send_event = dtmf_duration_samples > 0;
      } else {
        ended = true;
        send_event = true;
        dtmf_event_is_on_ = false;
        dtmf_time_last_sent_ = clock_->TimeInMilliseconds();
      }
      if (send_event) {
        // The first packet of an event gets the marker. Longer durations go through the segment
        // path, which passes false for it.
        if (dtmf_duration_samples <= 0xFFFF) {
          first_event_packet = !dtmf_event_first_packet_sent_;
          dtmf_event_first_packet_sent_ = true;
        }
        event_timestamp = dtmf_timestamp_;
      }
    }
  }
  if (event_on) {
    if (!send_event) return 0;
    if (dtmf_duration_samples > 0xFFFF) {
      // RFC 4733 long events: close this segment, go on in a new one.
      SendTelephoneEventPacket(ended, event_timestamp, 0xFFFF, false);
      {
        CriticalSectionScoped cs(send_audio_critsect_.get());
        dtmf_timestamp_ = capture_timestamp;
        dtmf_length_samples_ -= 0xFFFF;
        event_timestamp = dtmf_timestamp_;
      }
      return SendTelephoneEventPacket(ended, event_timestamp, static_cast<uint16_t>(dtmf_duration_samples - 0xFFFF),
                                      false);
    }
    return SendTelephoneEventPacket(ended, event_timestamp, static_cast<uint16_t>(dtmf_duration_samples),
                                    first_event_packet);
  }

  // Checked after the event code because an empty frame may have had an event to drive. Without
  // one, an empty frame is fine, while any other frame type without data is an error.
  if (payload_data == nullptr || data_size == 0) return frame_type == kFrameEmpty ? 0 : -1;

  uint8_t data_buffer[IP_PACKET_SIZE];
  // Called once and kept, because the call changes state and the result decides both the header
  // bit and the use of redundancy.
  const bool marker_bit = MarkerBit(frame_type, payload_type);
  int8_t red_payload_type;
  {
    CriticalSectionScoped cs(send_audio_critsect_.get());
    red_payload_type = red_payload_type_;
  }
  // Fragment 0 is the primary block and fragment 1 the redundant one. A marked packet goes out
  // without redundancy.
  const bool use_red = red_payload_type >= 0 && fragmentation != nullptr &&
                       fragmentation->fragmentationVectorSize > 1 && !marker_bit;
  uint16_t timestamp_offset = 0;
  int32_t rtp_header_length;
  if (use_red) {
    // Has to be read before BuildRTPheader replaces it: 48000 before and 48960 after give an
    // offset of 960.
    const uint32_t old_timestamp = rtp_sender_->Timestamp();
    rtp_header_length = rtp_sender_->BuildRTPheader(data_buffer, red_payload_type, false, capture_timestamp,
                                                    clock_->TimeInMilliseconds());
    if (rtp_header_length <= 0) return -1;
    timestamp_offset = static_cast<uint16_t>(rtp_sender_->Timestamp() - old_timestamp);
  } else {
    rtp_header_length = rtp_sender_->BuildRTPheader(data_buffer, payload_type, marker_bit, capture_timestamp,
                                                    clock_->TimeInMilliseconds());
  }
  if (rtp_header_length <= 0) return -1;
  {
    CriticalSectionScoped cs(send_audio_critsect_.get());
    if (include_audio_level_indication_) {
      // Sets the header's extension bit. The block is written directly behind the header, and
      // adding its 8 bytes to rtp_header_length moves the payload back and includes them in the
      // size checks.
      data_buffer[0] |= 0x10;
      uint8_t* ext = data_buffer + rtp_header_length;
      ext[0] = 0xBE;
      ext[1] = 0xDE;
      ext[2] = 0x00;
      // The length counts 32-bit words after these first four bytes: one word, holding id, level
      // and two padding bytes.
      ext[3] = 0x01;
      // The low four bits hold the data length minus one, so zero means one byte. Id 3 gives 0x30.
      ext[4] = static_cast<uint8_t>(audio_level_indication_id_ << 4);
      // The top bit flags speech and the other seven hold the level: level 30 gives 0x9E in speech
      // and 0x1E otherwise.
      ext[5] = static_cast<uint8_t>(audio_level_dbov_ | (frame_type == kAudioFrameSpeech ? 0x80 : 0x00));
      ext[6] = 0;
      ext[7] = 0;
      rtp_header_length += 8;
    }
  }
  // Covers the input as a whole; the branches below that add block headers of 1 or 5 bytes check
  // again with those included.
  if (static_cast<uint32_t>(rtp_header_length) + data_size > max_payload_length) return -1;

  uint32_t payload_size = 0;
  uint8_t* out = data_buffer + rtp_header_length;
  if (use_red) {
    // The offset field of a redundant block has 14 bits, so 16383 is the largest value it can
    // hold.
    if (timestamp_offset > 0x3FFF) {
      // Too long a silence for the redundant block's offset: primary only.
      if (1 + fragmentation->fragmentationLength[0] + rtp_header_length > max_payload_length) return -1;
      out[0] = fragmentation->fragmentationPlType[0];
      std::memcpy(out + 1, payload_data + fragmentation->fragmentationOffset[0],
                  fragmentation->fragmentationLength[0]);
      payload_size = 1 + fragmentation->fragmentationLength[0];
    } else {
      if (fragmentation->fragmentationVectorSize != 2) return -1;
      const uint32_t red_len = fragmentation->fragmentationLength[1];
      const uint32_t primary_len = fragmentation->fragmentationLength[0];
      // The block length field has 10 bits; a larger value would spill into the offset beside it.
      if (red_len > 1023) return -1;
      if (5 + red_len + primary_len + rtp_header_length > max_payload_length) return -1;
      // The top bit says that another block header follows. The primary's header in out[4] leaves
      // it clear and carries no length, as that block fills the rest of the packet.
      out[0] = 0x80 | fragmentation->fragmentationPlType[1];
      // Offset 960 and length 50 give 983090, written as the bytes 0F 00 32.
      const uint32_t block = (uint32_t{timestamp_offset} << 10) + red_len;
      RtpUtility::AssignUWord24ToBuffer(out + 1, block);
      out[4] = fragmentation->fragmentationPlType[0];
      // Data follows in the order of the block headers, so the redundant fragment 1 comes before
      // the primary fragment 0.
      std::memcpy(out + 5, payload_data + fragmentation->fragmentationOffset[1], red_len);
      std::memcpy(out + 5 + red_len, payload_data + fragmentation->fragmentationOffset[0], primary_len);
      payload_size = 5 + red_len + primary_len;
    }
  } else if (fragmentation != nullptr && fragmentation->fragmentationVectorSize > 0) {
    const uint32_t len = fragmentation->fragmentationLength[0];
    if (1 + len + rtp_header_length > max_payload_length) return -1;
    out[0] = fragmentation->fragmentationPlType[0];
    std::memcpy(out + 1, payload_data + fragmentation->fragmentationOffset[0], len);
    payload_size = 1 + len;
  } else {
    std::memcpy(out, payload_data, data_size);
    payload_size = data_size;
  }
  {
    CriticalSectionScoped cs(send_audio_critsect_.get());
    // Stored after MarkerBit has compared with the previous value, and before the send, so a
    // packet whose send fails counts too.
    last_payload_type_ = payload_type;
  }
  return rtp_sender_->SendToNetwork(data_buffer, static_cast<int>(payload_size), rtp_header_length, -1,
                                    kAllowRetransmission, PacedSender::kHighPriority, kVideoFrameKey, 0xFFFFFFFF, 0,
                                    0, 0);
}

// Sends one state of the current event. Every repeat builds a new header with the same timestamp
// and the default sequence increment, so the copies are separate packets describing the same
// event. A header failure returns -1, and a failed send ends the repeats and returns its result.
int32_t RTPSenderAudio::SendTelephoneEventPacket(bool ended, uint32_t dtmf_timestamp, uint16_t duration,
                                                 bool marker_bit) {
  uint8_t dtmf_buffer[IP_PACKET_SIZE];
  int send_count = ended ? 3 : 1;  // the end is repeated (RFC 4733)
  int32_t ret_val = 0;
  do {
    {
      CriticalSectionScoped cs(send_audio_critsect_.get());
      const int32_t header_length = rtp_sender_->BuildRTPheader(dtmf_buffer, dtmf_payload_type_, marker_bit,
                                                                dtmf_timestamp, clock_->TimeInMilliseconds());
      if (header_length <= 0) return -1;
      // A bare 12-byte header: no CSRCs, no extension block.
      dtmf_buffer[0] &= 0xE0;
      dtmf_buffer[12] = dtmf_key_;
      // The level is cut to six bits below the end flag: level 10 gives 0x0A while the event runs
      // and 0x8A at its end.
      dtmf_buffer[13] = static_cast<uint8_t>((ended ? 0x80 : 0x00) | (dtmf_level_ & 0x3F));
      RtpUtility::AssignUWord16ToBuffer(dtmf_buffer + 14, duration);
    }
    ret_val = rtp_sender_->SendToNetwork(dtmf_buffer, 4, 12, -1, kAllowRetransmission, PacedSender::kHighPriority,
                                         kVideoFrameKey, 0xFFFFFFFF, 0, 0, 0);
    --send_count;
  } while (send_count > 0 && ret_val == 0);
  return ret_val;
}

// In the one-byte extension form the id has four bits, of which 0 marks padding and 15 is
// reserved. When disabling, the id is stored unchecked.
int32_t RTPSenderAudio::SetAudioLevelIndicationStatus(bool enable, uint8_t id) {
  if (enable && (id < 1 || id > 14)) return -1;
  CriticalSectionScoped cs(send_audio_critsect_.get());
  include_audio_level_indication_ = enable;
  audio_level_indication_id_ = id;
  return 0;
}

int32_t RTPSenderAudio::AudioLevelIndicationStatus(bool* enable, uint8_t* id) const {
  CriticalSectionScoped cs(send_audio_critsect_.get());
  *enable = include_audio_level_indication_;
  *id = audio_level_indication_id_;
  return 0;
}

// The level shares a byte with the speech flag in SendAudio; a value above 127 would set that
// flag.
int32_t RTPSenderAudio::SetAudioLevel(uint8_t level_d_bov) {
  if (level_d_bov > 127) return -1;
  CriticalSectionScoped cs(send_audio_critsect_.get());
  audio_level_dbov_ = level_d_bov;
  return 0;
}

// Minus one turns redundancy off, because SendAudio requires a type of 0 or more.
int32_t RTPSenderAudio::SetRED(int8_t payload_type) {
  if (payload_type < -1) return -1;
  CriticalSectionScoped cs(send_audio_critsect_.get());
  red_payload_type_ = payload_type;
  return 0;
}

// With redundancy off this returns -1 and does not write payload_type.
int32_t RTPSenderAudio::RED(int8_t* payload_type) const {
  CriticalSectionScoped cs(send_audio_critsect_.get());
  if (red_payload_type_ == -1) return -1;
  *payload_type = red_payload_type_;
  return 0;
}

// Needs a payload type registered under the telephone-event name first, and otherwise fails with
// -1, as it does when the queue is full.
int32_t RTPSenderAudio::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
  {
    CriticalSectionScoped cs(send_audio_critsect_.get());
    if (dtmf_payload_type_ < 0) return -1;
  }
  return AddDTMF(key, time_ms, level);
}

// Still reports the last key for just under 100 ms after an event ends. If it ended at 1000 ms,
// 1099 is active and 1100 is not, while SendAudio starts the next event from 1101.
bool RTPSenderAudio::SendTelephoneEventActive(int8_t* telephone_event) const {
  CriticalSectionScoped cs(send_audio_critsect_.get());
  if (dtmf_event_is_on_ || clock_->TimeInMilliseconds() - dtmf_time_last_sent_ < 100) {
    *telephone_event = static_cast<int8_t>(dtmf_key_);
    return true;
  }
  *telephone_event = -1;
  return false;
}

}  // namespace KovraRTC
