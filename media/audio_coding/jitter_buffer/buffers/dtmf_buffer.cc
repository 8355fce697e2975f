#include "media/audio_coding/jitter_buffer/buffers/dtmf_buffer.h"

#include <algorithm>

#include "media/audio_coding/jitter_buffer/buffers/packet.h"

namespace KovraRTC {

namespace {
// Serial-number order of timestamps: events may span the 32-bit wrap.
bool Before(uint32_t a, uint32_t b) { return IsNewerTimestamp(b, a); }
bool AtOrBefore(uint32_t a, uint32_t b) { return a == b || Before(a, b); }
}  // namespace

DtmfBuffer::DtmfBuffer(int fs_hz) : max_extrapolation_samples_(560), frame_len_samples_(80) {
  SetSampleRate(fs_hz);
}

int DtmfBuffer::ParseEvent(uint32_t rtp_timestamp, const uint8_t* payload,
                           size_t payload_length, DtmfEvent* event) {
  if (payload == nullptr || event == nullptr) return kInvalidPointer;
  if (payload_length < 4) return kPayloadTooShort;
  event->event_no = payload[0];
  event->end_bit = (payload[1] & 0x80) != 0;
  event->volume = payload[1] & 0x3F;
  event->duration = (payload[2] << 8) | payload[3];
  event->timestamp = rtp_timestamp;
  return kOK;
}

int DtmfBuffer::InsertEvent(const DtmfEvent& event) {
  if (event.event_no < 0 || event.event_no > 15 || event.volume < 0 || event.volume > 36 ||
      event.duration <= 0 || event.duration > 65535) {
    return kInvalidEventParameters;
  }
  for (auto it = buffer_.begin(); it != buffer_.end(); ++it) {
    if (MergeEvents(it, event)) return kOK;
  }
  buffer_.push_back(event);
  buffer_.sort(CompareEvents);
  return kOK;
}

bool DtmfBuffer::GetEvent(uint32_t current_timestamp, DtmfEvent* event) {
  auto it = buffer_.begin();
  while (it != buffer_.end()) {
    uint32_t event_end = it->timestamp + static_cast<uint32_t>(it->duration);
    bool next_available = false;
    if (!it->end_bit) {
      event_end += static_cast<uint32_t>(max_extrapolation_samples_);
      auto next = it;
      ++next;
      if (next != buffer_.end()) {
        if (Before(next->timestamp, event_end)) event_end = next->timestamp;
        next_available = true;
      }
    }
    if (AtOrBefore(it->timestamp, current_timestamp) &&
        AtOrBefore(current_timestamp, event_end)) {
      if (event != nullptr) *event = *it;
      if (it->end_bit &&
          AtOrBefore(event_end,
                     current_timestamp + static_cast<uint32_t>(frame_len_samples_))) {
        buffer_.erase(it);
      }
      return true;
    }
    if (Before(event_end, current_timestamp)) {
      if (next_available) {
        it = buffer_.erase(it);
        continue;
      }
      // An event that ended during a gap is still played once.
      if (event != nullptr) *event = *it;
      buffer_.erase(it);
      return true;
    }
    ++it;  // the event lies ahead of the playout point
  }
  return false;
}

int DtmfBuffer::SetSampleRate(int fs_hz) {
  if (fs_hz != 8000 && fs_hz != 16000 && fs_hz != 32000 && fs_hz != 48000)
    return kInvalidSampleRate;
  max_extrapolation_samples_ = 7 * fs_hz / 100;
  frame_len_samples_ = fs_hz / 100;
  return kOK;
}

bool DtmfBuffer::CompareEvents(const DtmfEvent& a, const DtmfEvent& b) {
  if (a.timestamp == b.timestamp) return a.event_no < b.event_no;
  return Before(a.timestamp, b.timestamp);
}

bool DtmfBuffer::SameEvent(const DtmfEvent& a, const DtmfEvent& b) {
  return a.event_no == b.event_no && a.timestamp == b.timestamp;
}

bool DtmfBuffer::MergeEvents(DtmfList::iterator it, const DtmfEvent& event) {
  if (!SameEvent(*it, event)) return false;
  if (!it->end_bit) it->duration = std::max(event.duration, it->duration);
  if (event.end_bit) it->end_bit = true;
  return true;
}

}  // namespace KovraRTC
