#include "media/video_transport/rtp_rtcp/rtp_receiver_impl.h"

#include <cstring>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_transport/rtp_rtcp/rtp_payload_registry.h"

namespace KovraRTC {

RtpReceiver* RtpReceiver::CreateVideoReceiver(int32_t id, Clock* clock, RtpData* incoming_payload_callback,
                                              RtpFeedback* incoming_messages_callback,
                                              RTPPayloadRegistry* rtp_payload_registry) {
  if (!incoming_payload_callback) incoming_payload_callback = NullObjectRtpData();
  if (!incoming_messages_callback) incoming_messages_callback = NullObjectRtpFeedback();
  return new RtpReceiverImpl(id, clock, NullObjectRtpAudioFeedback(), incoming_messages_callback,
                             rtp_payload_registry,
                             RTPReceiverStrategy::CreateVideoStrategy(id, incoming_payload_callback));
}

RtpReceiver* RtpReceiver::CreateAudioReceiver(int32_t id, Clock* clock, RtpAudioFeedback* incoming_audio_feedback,
                                              RtpData* incoming_payload_callback,
                                              RtpFeedback* incoming_messages_callback,
                                              RTPPayloadRegistry* rtp_payload_registry) {
  if (!incoming_audio_feedback) incoming_audio_feedback = NullObjectRtpAudioFeedback();
  if (!incoming_payload_callback) incoming_payload_callback = NullObjectRtpData();
  if (!incoming_messages_callback) incoming_messages_callback = NullObjectRtpFeedback();
  return new RtpReceiverImpl(
      id, clock, incoming_audio_feedback, incoming_messages_callback, rtp_payload_registry,
      RTPReceiverStrategy::CreateAudioStrategy(id, incoming_payload_callback, incoming_audio_feedback));
}

RtpReceiverImpl::RtpReceiverImpl(int32_t id, Clock* clock, RtpAudioFeedback* incoming_audio_messages_callback,
                                 RtpFeedback* incoming_messages_callback, RTPPayloadRegistry* rtp_payload_registry,
                                 RTPReceiverStrategy* rtp_media_receiver)
    : clock_(clock),
      rtp_payload_registry_(rtp_payload_registry),
      rtp_media_receiver_(rtp_media_receiver),
      id_(id),
      cb_rtp_feedback_(incoming_messages_callback),
      critical_section_rtp_receiver_(CriticalSectionWrapper::CreateCriticalSection()) {
  (void)incoming_audio_messages_callback;
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RtpReceiverImpl");
}

RtpReceiverImpl::~RtpReceiverImpl() {
  for (int i = 0; i < num_csrcs_; ++i) cb_rtp_feedback_->OnIncomingCSRCChanged(id_, current_remote_csrc_[i], false);
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~RtpReceiverImpl");
}

RtpVideoCodecTypes RtpReceiverImpl::VideoCodecType() const {
  PayloadUnion media_specific;
  rtp_media_receiver_->GetLastMediaSpecificPayload(&media_specific);
  return media_specific.Video.videoCodecType;
}

int32_t RtpReceiverImpl::RegisterReceivePayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                                uint32_t frequency, uint8_t channels, uint32_t rate) {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  bool created_new_payload = false;
  int32_t result = rtp_payload_registry_->RegisterReceivePayload(payload_name, payload_type, frequency, channels,
                                                                 rate, &created_new_payload);
  if (created_new_payload && rtp_media_receiver_->OnNewPayloadTypeCreated(payload_name, payload_type, frequency) != 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s failed to register payload", "RegisterReceivePayload");
    return -1;
  }
  return result;
}

int32_t RtpReceiverImpl::DeRegisterReceivePayload(int8_t payload_type) {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return rtp_payload_registry_->DeRegisterReceivePayload(payload_type);
}

NACKMethod RtpReceiverImpl::NACK() const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return nack_method_;
}

void RtpReceiverImpl::SetNACKStatus(NACKMethod method) {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  nack_method_ = method;
}

uint32_t RtpReceiverImpl::SSRC() const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return ssrc_;
}

int32_t RtpReceiverImpl::CSRCs(uint32_t array_of_csrcs[kRtpCsrcSize]) const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  if (num_csrcs_ > 0) std::memcpy(array_of_csrcs, current_remote_csrc_, sizeof(uint32_t) * num_csrcs_);
  return num_csrcs_;
}

int32_t RtpReceiverImpl::Energy(uint8_t array_of_energy[kRtpCsrcSize]) const {
  return rtp_media_receiver_->Energy(array_of_energy);
}

TelephoneEventHandler* RtpReceiverImpl::GetTelephoneEventHandler() {
  return rtp_media_receiver_->GetTelephoneEventHandler();
}

uint32_t RtpReceiverImpl::Timestamp() const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return last_received_timestamp_;
}

int32_t RtpReceiverImpl::LastReceivedTimeMs() const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return static_cast<int32_t>(last_received_frame_time_ms_);
}

bool RtpReceiverImpl::IncomingRtpPacket(const RTPHeader& rtp_header, const uint8_t* payload, int payload_length,
                                        PayloadUnion payload_specific, bool in_order, int64_t time_value,
                                        uint8_t interop_version) {
  const int payload_data_length = payload_length - rtp_header.paddingLength;
  if (payload_length < 0 || payload_data_length < 0 || payload_data_length > 0xFFFF ||
      (payload == nullptr && payload_length > 0)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "IncomingRtpPacket");
    return false;
  }
  // Kept for RED: the real payload type is in the first byte.
  const int8_t first_payload_byte = payload_length > 0 ? static_cast<int8_t>(payload[0]) : 0;
  bool is_red = false;
  bool should_reset_statistics = false;
  CheckSSRCChanged(rtp_header);
  if (CheckPayloadChanged(rtp_header, first_payload_byte, &is_red, &payload_specific, &should_reset_statistics) ==
      -1) {
    if (payload_length == 0) return true;  // a keep-alive
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s received invalid payloadtype", "IncomingRtpPacket");
    return false;
  }
  if (should_reset_statistics) cb_rtp_feedback_->ResetStatistics(SSRC());

  rtp::KovraRtcRTPHeader kovra_rtp_header{};
  std::memset(&kovra_rtp_header.type, 0, sizeof(kovra_rtp_header.type));
  kovra_rtp_header.header = rtp_header;
  kovra_rtp_header.timeValue = time_value;
  kovra_rtp_header.interopVersion = interop_version;
  CheckCSRC(kovra_rtp_header);

  bool is_first_packet_in_frame = false;
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    if (HaveReceivedFrame()) {
      is_first_packet_in_frame =
          static_cast<uint16_t>(last_received_sequence_number_ + 1) == rtp_header.sequenceNumber &&
          last_received_timestamp_ != rtp_header.timestamp;
    } else {
      is_first_packet_in_frame = true;
    }
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (rtp_media_receiver_->ParseRtpPacket(&kovra_rtp_header, payload_specific, is_red, payload,
                                          static_cast<uint16_t>(payload_data_length), now_ms,
                                          is_first_packet_in_frame) < 0) {
    return false;
  }
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    last_receive_time_ = now_ms;
    last_received_payload_length_ = static_cast<uint16_t>(payload_data_length);
    if (in_order) {
      if (last_received_timestamp_ != rtp_header.timestamp) {
        last_received_timestamp_ = rtp_header.timestamp;
        last_received_frame_time_ms_ = now_ms;
      }
      last_received_sequence_number_ = rtp_header.sequenceNumber;
    }
  }
  return true;
}

void RtpReceiverImpl::CheckSSRCChanged(const RTPHeader& rtp_header) {
  bool new_ssrc = false;
  bool re_initialize_decoder = false;
  bool stop = false;
  uint32_t old_ssrc = 0;
  char payload_name[kPayloadNameSize] = {};
  uint8_t channels = 1;
  uint32_t rate = 0;
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    const int8_t last_received_payload_type = rtp_payload_registry_->last_received_payload_type();
    if (ssrc_ != rtp_header.ssrc || (last_received_payload_type == -1 && ssrc_ == 0)) {
      new_ssrc = true;
      old_ssrc = ssrc_;
      last_received_timestamp_ = 0;
      last_received_sequence_number_ = 0;
      last_received_frame_time_ms_ = 0;
      // A known stream restarted under a new SSRC: same decoder, fresh.
      if (ssrc_ != 0 && rtp_header.payloadType == static_cast<uint8_t>(last_received_payload_type)) {
        RtpUtility::Payload payload;
        if (!rtp_payload_registry_->PayloadTypeToPayloadCopy(rtp_header.payloadType, &payload)) {
          stop = true;
        } else {
          re_initialize_decoder = true;
          std::memcpy(payload_name, payload.name, kPayloadNameSize - 1);
          if (payload.audio) {
            channels = payload.typeSpecific.Audio.channels;
            rate = payload.typeSpecific.Audio.rate;
          }
        }
      }
      if (!stop) ssrc_ = rtp_header.ssrc;
    }
  }
  if (!new_ssrc) return;
  cb_rtp_feedback_->ResetStatistics(old_ssrc);
  if (stop) return;
  cb_rtp_feedback_->OnIncomingSSRCChanged(id_, rtp_header.ssrc);
  if (re_initialize_decoder &&
      cb_rtp_feedback_->OnInitializeDecoder(id_, static_cast<int8_t>(rtp_header.payloadType), payload_name,
                                            rtp_header.payload_type_frequency, channels, rate) == -1) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Failed to create decoder for payload type:%d",
               rtp_header.payloadType);
  }
}

int32_t RtpReceiverImpl::CheckPayloadChanged(const RTPHeader& rtp_header, int8_t first_payload_byte, bool* is_red,
                                             PayloadUnion* specific_payload, bool* should_reset_statistics) {
  bool re_initialize_decoder = false;
  char payload_name[kPayloadNameSize] = {};
  int8_t payload_type = static_cast<int8_t>(rtp_header.payloadType);
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    const int8_t last_received_payload_type = rtp_payload_registry_->last_received_payload_type();
    if (payload_type == last_received_payload_type) {
      rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
      *is_red = false;
      return 0;
    }
    if (rtp_payload_registry_->red_payload_type() == payload_type) {
      payload_type = first_payload_byte & 0x7F;
      *is_red = true;
      // RED inside RED would pass every later check unseen.
      if (rtp_payload_registry_->red_payload_type() == payload_type) return -1;
      if (payload_type == last_received_payload_type) {
        rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
        return 0;
      }
    }
    bool should_discard_changes = false;
    rtp_media_receiver_->CheckPayloadChanged(payload_type, specific_payload, should_reset_statistics,
                                             &should_discard_changes);
    if (should_discard_changes) {
      *is_red = false;
      return 0;
    }
    RtpUtility::Payload payload;
    if (!rtp_payload_registry_->PayloadTypeToPayloadCopy(static_cast<uint8_t>(payload_type), &payload)) return -1;
    std::memcpy(payload_name, payload.name, kPayloadNameSize - 1);
    rtp_payload_registry_->set_last_received_payload_type(payload_type);
    re_initialize_decoder = true;
    rtp_media_receiver_->SetLastMediaSpecificPayload(payload.typeSpecific);
    rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
    if (!payload.audio && rtp_payload_registry_->ReportMediaPayloadType(static_cast<uint8_t>(payload_type))) {
      // Same media payload type as before: keep the decoder.
      re_initialize_decoder = false;
    }
    if (re_initialize_decoder) *should_reset_statistics = true;
  }
  if (re_initialize_decoder &&
      rtp_media_receiver_->InvokeOnInitializeDecoder(cb_rtp_feedback_, id_, payload_type, payload_name,
                                                     *specific_payload) == -1) {
    return -1;
  }
  return 0;
}

void RtpReceiverImpl::CheckCSRC(const rtp::KovraRtcRTPHeader& rtp_header) {
  int32_t num_csrcs_diff = 0;
  uint32_t old_remote_csrc[kRtpCsrcSize];
  uint8_t old_num_csrcs = 0;
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    if (!rtp_media_receiver_->ShouldReportCsrcChanges(rtp_header.header.payloadType)) return;
    old_num_csrcs = num_csrcs_;
    if (old_num_csrcs > 0) std::memcpy(old_remote_csrc, current_remote_csrc_, num_csrcs_ * sizeof(uint32_t));
    const uint8_t num_csrcs = rtp_header.header.numCSRCs > kRtpCsrcSize ? uint8_t{kRtpCsrcSize}
                                                                         : rtp_header.header.numCSRCs;
    if (num_csrcs > 0) std::memcpy(current_remote_csrc_, rtp_header.header.arrOfCSRCs, num_csrcs * sizeof(uint32_t));
    if (num_csrcs == 0 && old_num_csrcs == 0) return;
    num_csrcs_diff = num_csrcs - old_num_csrcs;
    num_csrcs_ = num_csrcs;
  }
  bool have_called_callback = false;
  for (uint8_t i = 0; i < rtp_header.header.numCSRCs && i < kRtpCsrcSize; ++i) {
    const uint32_t csrc = rtp_header.header.arrOfCSRCs[i];
    bool found_match = false;
    for (uint8_t j = 0; j < old_num_csrcs; ++j) {
      if (csrc == old_remote_csrc[j]) {
        found_match = true;
        break;
      }
    }
    if (!found_match && csrc) {
      have_called_callback = true;
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, csrc, true);
    }
  }
  for (uint8_t i = 0; i < old_num_csrcs; ++i) {
    const uint32_t csrc = old_remote_csrc[i];
    bool found_match = false;
    for (uint8_t j = 0; j < rtp_header.header.numCSRCs && j < kRtpCsrcSize; ++j) {
      if (csrc == rtp_header.header.arrOfCSRCs[j]) {
        found_match = true;
        break;
      }
    }
    if (!found_match && csrc) {
      have_called_callback = true;
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, csrc, false);
    }
  }
  if (!have_called_callback) {
    // The list changed length only (duplicates or zeros): say so.
    if (num_csrcs_diff > 0) {
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, 0, true);
    } else if (num_csrcs_diff < 0) {
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, 0, false);
    }
  }
}

}  // namespace KovraRTC
