#include "media/video_transport/rtp_rtcp/rtp_receiver_audio.h"

#include <cstring>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace KovraRTC {

RTPReceiverStrategy* RTPReceiverStrategy::CreateAudioStrategy(int32_t id, RtpData* data_callback,
                                                              RtpAudioFeedback* incoming_messages_callback) {
  return new RTPReceiverAudio(id, data_callback, incoming_messages_callback);
}

RTPReceiverAudio::RTPReceiverAudio(int32_t id, RtpData* data_callback, RtpAudioFeedback* incoming_messages_callback)
    : RTPReceiverStrategy(data_callback), id_(id) {
  (void)incoming_messages_callback;  // events are delivered as data, not played here
  last_payload_.Audio.channels = 1;
}

RTPReceiverAudio::~RTPReceiverAudio() = default;

void RTPReceiverAudio::SetTelephoneEventForwardToDecoder(bool forward_to_decoder) {
  CriticalSectionScoped lock(crit_sect_.get());
  telephone_event_forward_to_decoder_ = forward_to_decoder;
}

bool RTPReceiverAudio::TelephoneEventForwardToDecoder() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return telephone_event_forward_to_decoder_;
}

bool RTPReceiverAudio::TelephoneEventPayloadType(int8_t payload_type) const {
  CriticalSectionScoped lock(crit_sect_.get());
  return telephone_event_payload_type_ == payload_type;
}

bool RTPReceiverAudio::CNGPayloadType(int8_t payload_type, uint32_t* frequency, bool* cng_payload_type_has_changed) {
  CriticalSectionScoped lock(crit_sect_.get());
  *cng_payload_type_has_changed = false;
  const int8_t types[4] = {cng_nb_payload_type_, cng_wb_payload_type_, cng_swb_payload_type_, cng_fb_payload_type_};
  const uint32_t rates[4] = {8000, 16000, 32000, 48000};
  for (int i = 0; i < 4; ++i) {
    if (types[i] != -1 && types[i] == payload_type) {
      *frequency = rates[i];
      if (cng_payload_type_ != -1 && cng_payload_type_ != payload_type) *cng_payload_type_has_changed = true;
      cng_payload_type_ = payload_type;
      return true;
    }
  }
  return false;
}

bool RTPReceiverAudio::ShouldReportCsrcChanges(uint8_t payload_type) const {
  return !TelephoneEventPayloadType(static_cast<int8_t>(payload_type));
}

int32_t RTPReceiverAudio::OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                                  uint32_t frequency) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (RtpUtility::StringCompare(payload_name, "telephone-event", 15)) telephone_event_payload_type_ = payload_type;
  if (RtpUtility::StringCompare(payload_name, "cn", 2)) {
    switch (frequency) {
      case 8000:
        cng_nb_payload_type_ = payload_type;
        break;
      case 16000:
        cng_wb_payload_type_ = payload_type;
        break;
      case 32000:
        cng_swb_payload_type_ = payload_type;
        break;
      case 48000:
        cng_fb_payload_type_ = payload_type;
        break;
      default:
        return -1;
    }
  }
  return 0;
}

int32_t RTPReceiverAudio::ParseRtpPacket(rtp::KovraRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload,
                                         bool is_red, const uint8_t* payload, uint16_t payload_length,
                                         int64_t timestamp_ms, bool is_first_packet) {
  (void)timestamp_ms;
  (void)is_first_packet;
  // The CSRC count of an audio packet carries its energy count.
  rtp_header->type.Audio.numEnergy = rtp_header->header.numCSRCs;
  {
    CriticalSectionScoped lock(crit_sect_.get());
    num_energy_ = rtp_header->type.Audio.numEnergy > kRtpCsrcSize ? uint8_t{kRtpCsrcSize} : rtp_header->type.Audio.numEnergy;
    std::memcpy(current_remote_energy_, rtp_header->type.Audio.arrOfEnergy, num_energy_);
  }
  return ParseAudioCodecSpecific(rtp_header, payload, payload_length, specific_payload.Audio, is_red);
}

int RTPReceiverAudio::GetPayloadTypeFrequency() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return static_cast<int>(last_received_frequency_);
}

int RTPReceiverAudio::ProcessDeadOrAlive(uint16_t last_payload_length) const {
  // Only comfort noise (or nothing) lately: no RTP.
  return last_payload_length < 10 ? 1 : 0;
}

void RTPReceiverAudio::CheckPayloadChanged(int8_t payload_type, PayloadUnion* specific_payload,
                                           bool* should_reset_statistics, bool* should_discard_changes) {
  *should_discard_changes = false;
  *should_reset_statistics = false;
  if (TelephoneEventPayloadType(payload_type)) {
    // Events do not change the media payload.
    *should_discard_changes = true;
    return;
  }
  bool cng_payload_type_has_changed = false;
  uint32_t frequency = 0;
  if (CNGPayloadType(payload_type, &frequency, &cng_payload_type_has_changed)) {
    specific_payload->Audio.frequency = frequency;
    *should_reset_statistics = cng_payload_type_has_changed;
    *should_discard_changes = true;
  }
}

int RTPReceiverAudio::Energy(uint8_t array_of_energy[kRtpCsrcSize]) const {
  CriticalSectionScoped lock(crit_sect_.get());
  if (num_energy_ > 0) std::memcpy(array_of_energy, current_remote_energy_, num_energy_);
  return num_energy_;
}

int32_t RTPReceiverAudio::InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                                    const char payload_name[kPayloadNameSize],
                                                    const PayloadUnion& specific_payload) const {
  if (callback->OnInitializeDecoder(id, payload_type, payload_name, specific_payload.Audio.frequency,
                                    specific_payload.Audio.channels, specific_payload.Audio.rate) == -1) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id, "Failed to create video decoder for payload type:%d", payload_type);
    return -1;
  }
  return 0;
}

int32_t RTPReceiverAudio::ParseAudioCodecSpecific(rtp::KovraRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                                  uint16_t payload_length, const AudioPayload& audio_specific,
                                                  bool is_red) {
  if (payload_length == 0) return 0;
  const bool telephone_event_packet = TelephoneEventPayloadType(static_cast<int8_t>(rtp_header->header.payloadType));
  if (telephone_event_packet) {
    CriticalSectionScoped lock(crit_sect_.get());
    // RFC 4733: events of 4 bytes each.
    if (payload_length % 4 != 0) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "telephone-event payload of %d bytes dropped", payload_length);
      return -1;
    }
    size_t number_of_events = payload_length / 4;
    if (number_of_events >= 10) number_of_events = 10;
    for (size_t n = 0; n < number_of_events; ++n) {
      const uint8_t event = payload_data[4 * n];
      const bool end = (payload_data[4 * n + 1] & 0x80) != 0;
      if (telephone_event_reported_.count(event) == 0) {
        if (!end) telephone_event_reported_.insert(event);
      } else if (end) {
        telephone_event_reported_.erase(event);
      }
    }
  }
  {
    CriticalSectionScoped lock(crit_sect_.get());
    if (!telephone_event_packet) last_received_frequency_ = audio_specific.frequency;
    const int8_t pt = static_cast<int8_t>(rtp_header->header.payloadType);
    const bool is_cng = (pt == cng_nb_payload_type_ || pt == cng_wb_payload_type_ || pt == cng_swb_payload_type_ ||
                         pt == cng_fb_payload_type_) &&
                        pt != -1;
    if (is_cng) {
      rtp_header->type.Audio.isCNG = true;
      rtp_header->frameType = kAudioFrameCN;
    } else {
      rtp_header->frameType = kAudioFrameSpeech;
      rtp_header->type.Audio.isCNG = false;
    }
    if (telephone_event_packet) {
      if (!telephone_event_forward_to_decoder_) return 0;
      // Only DTMF events (0..15) go on to the decoder.
      if (telephone_event_reported_.empty() || *telephone_event_reported_.begin() > 15) return 0;
    }
  }
  if (is_red && !(payload_data[0] & 0x80)) {
    // One block only: its payload type is the first byte.
    rtp_header->header.payloadType = payload_data[0];
    return data_callback_->OnReceivedPayloadData(payload_data + 1, payload_length - 1u, rtp_header) == 0 ? 0 : -1;
  }
  rtp_header->type.Audio.channel = audio_specific.channels;
  return data_callback_->OnReceivedPayloadData(payload_data, payload_length, rtp_header) == 0 ? 0 : -1;
}

}  // namespace KovraRTC
