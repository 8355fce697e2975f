// The audio half of the RTP sender: marker bit rules, RED (RFC 2198) with
// one redundant block, the client-to-mixer audio level element and the
// queue of telephone events (RFC 4733).
#pragma once

#include <cstdint>
#include <memory>

#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"
#include "media/video_transport/rtp_rtcp/rtp_sender.h"

namespace KovraRTC {

class Clock;
class CriticalSectionWrapper;

// Outgoing telephone events, at most 20 waiting.
class DTMFqueue {
 public:
  DTMFqueue();
  virtual ~DTMFqueue();
  int32_t AddDTMF(uint8_t dtmf_key, uint16_t len, uint8_t level);
  int8_t NextDTMF(uint8_t* dtmf_key, uint16_t* len, uint8_t* level);
  bool PendingDTMF();
  void ResetDTMF();

 private:
  enum { kDtmfOutbandMax = 20 };
  std::unique_ptr<CriticalSectionWrapper> dtmf_critsect_;
  uint8_t next_empty_index_ = 0;
  uint8_t dtmf_key_[kDtmfOutbandMax] = {};
  uint16_t dtmf_length_[kDtmfOutbandMax] = {};
  uint8_t dtmf_level_[kDtmfOutbandMax] = {};
};

class RTPSenderAudio : public DTMFqueue {
 public:
  RTPSenderAudio(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender);
  ~RTPSenderAudio() override;

  int32_t RegisterAudioPayload(const char payload_name[kPayloadNameSize], int8_t payload_type, uint32_t frequency,
                               uint8_t channels, uint32_t rate, RtpUtility::Payload** payload);
  int32_t SendAudio(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                    const uint8_t* payload_data, uint32_t payload_size,
                    const RTPFragmentationHeader* fragmentation);

  int32_t SetAudioPacketSize(uint16_t packet_size_samples);
  int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t id);
  int32_t AudioLevelIndicationStatus(bool* enable, uint8_t* id) const;
  int32_t SetAudioLevel(uint8_t level_d_bov);
  int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);
  bool SendTelephoneEventActive(int8_t* telephone_event) const;
  void SetAudioFrequency(uint32_t f);
  int AudioFrequency() const;
  int32_t SetRED(int8_t payload_type);
  int32_t RED(int8_t* payload_type) const;
  int32_t RegisterAudioCallback(RtpAudioFeedback* messages_callback);

 private:
  bool MarkerBit(FrameType frame_type, int8_t payload_type);
  int32_t SendTelephoneEventPacket(bool ended, uint32_t dtmf_timestamp, uint16_t duration, bool marker_bit);

  int32_t id_;
  Clock* clock_;
  RTPSenderInterface* rtp_sender_;
  std::unique_ptr<CriticalSectionWrapper> audio_feedback_critsect_;
  RtpAudioFeedback* audio_feedback_ = nullptr;
  std::unique_ptr<CriticalSectionWrapper> send_audio_critsect_;
  uint32_t frequency_ = 8000;
  uint16_t packet_size_samples_ = 160;
  bool dtmf_event_is_on_ = false;
  bool dtmf_event_first_packet_sent_ = false;
  uint32_t dtmf_timestamp_ = 0;
  uint8_t dtmf_key_ = 0;
  uint32_t dtmf_length_samples_ = 0;
  uint8_t dtmf_level_ = 0;
  // When the last event ended (ms).
  int64_t dtmf_time_last_sent_ = 0;
  uint32_t dtmf_timestamp_last_sent_ = 0;
  int8_t dtmf_payload_type_ = -1;
  int8_t red_payload_type_ = -1;
  bool inband_vad_active_ = false;
  int8_t cngnb_payload_type_ = -1;
  int8_t cngwb_payload_type_ = -1;
  int8_t cngswb_payload_type_ = -1;
  int8_t cngfb_payload_type_ = -1;
  int8_t last_payload_type_ = -1;
  bool include_audio_level_indication_ = false;
  uint8_t audio_level_indication_id_ = 0;
  uint8_t audio_level_dbov_ = 0;
};

}  // namespace KovraRTC
