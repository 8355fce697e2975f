// Receives audio payloads: telephone events (RFC 4733), comfort noise, RED
// with one block, and the energy levels carried in the CSRC count.
#pragma once

#include <set>

#include "media/video_transport/rtp_rtcp/rtp_receiver_strategy.h"

namespace KovraRTC {

class TelephoneEventHandler {
 public:
  virtual ~TelephoneEventHandler() {}
  virtual void SetTelephoneEventForwardToDecoder(bool forward_to_decoder) = 0;
  virtual bool TelephoneEventForwardToDecoder() const = 0;
  virtual bool TelephoneEventPayloadType(int8_t payload_type) const = 0;
};

class RTPReceiverAudio : public RTPReceiverStrategy, public TelephoneEventHandler {
 public:
  RTPReceiverAudio(int32_t id, RtpData* data_callback, RtpAudioFeedback* incoming_messages_callback);
  ~RTPReceiverAudio() override;

  void SetTelephoneEventForwardToDecoder(bool forward_to_decoder) override;
  bool TelephoneEventForwardToDecoder() const override;
  bool TelephoneEventPayloadType(int8_t payload_type) const override;
  bool CNGPayloadType(int8_t payload_type, uint32_t* frequency, bool* cng_payload_type_has_changed);

  int32_t ParseRtpPacket(rtp::KovraRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload, bool is_red,
                         const uint8_t* payload, uint16_t payload_length, int64_t timestamp_ms,
                         bool is_first_packet) override;
  TelephoneEventHandler* GetTelephoneEventHandler() override { return this; }
  int GetPayloadTypeFrequency() const override;
  int ProcessDeadOrAlive(uint16_t last_payload_length) const override;
  bool ShouldReportCsrcChanges(uint8_t payload_type) const override;
  int32_t OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                  uint32_t frequency) override;
  int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                    const char payload_name[kPayloadNameSize],
                                    const PayloadUnion& specific_payload) const override;
  void CheckPayloadChanged(int8_t payload_type, PayloadUnion* specific_payload, bool* should_reset_statistics,
                           bool* should_discard_changes) override;
  int Energy(uint8_t array_of_energy[kRtpCsrcSize]) const override;

 private:
  int32_t ParseAudioCodecSpecific(rtp::KovraRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                  uint16_t payload_length, const AudioPayload& audio_specific, bool is_red);

  int32_t id_;
  uint32_t last_received_frequency_ = 8000;
  bool telephone_event_forward_to_decoder_ = false;
  int8_t telephone_event_payload_type_ = -1;
  std::set<uint8_t> telephone_event_reported_;
  int8_t cng_nb_payload_type_ = -1;
  int8_t cng_wb_payload_type_ = -1;
  int8_t cng_swb_payload_type_ = -1;
  int8_t cng_fb_payload_type_ = -1;
  int8_t cng_payload_type_ = -1;
  uint8_t num_energy_ = 0;
  uint8_t current_remote_energy_[kRtpCsrcSize] = {};
};

}  // namespace KovraRTC
