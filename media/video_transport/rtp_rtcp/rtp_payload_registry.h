// The table of receive payload types with the RED, ULPFEC and RTX settings,
// and the restoration of RTX packets (RFC 4588).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

class CriticalSectionWrapper;

// Audio and video differ in what makes two registrations compatible.
class RTPPayloadStrategy {
 public:
  virtual ~RTPPayloadStrategy() {}
  virtual bool CodecsMustBeUnique() const = 0;
  virtual bool PayloadIsCompatible(const RtpUtility::Payload& payload, uint32_t frequency, uint8_t channels,
                                   uint32_t rate) const = 0;
  virtual void UpdatePayloadRate(RtpUtility::Payload* payload, uint32_t rate) const = 0;
  virtual RtpUtility::Payload* CreatePayloadType(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                                 uint32_t frequency, uint8_t channels, uint32_t rate) const = 0;
  virtual int GetPayloadTypeFrequency(const RtpUtility::Payload& payload) const = 0;

  static RTPPayloadStrategy* CreateStrategy(bool handling_audio);
};

class RTPPayloadRegistry {
 public:
  // Takes ownership of the strategy.
  RTPPayloadRegistry(int32_t id, RTPPayloadStrategy* rtp_payload_strategy);
  ~RTPPayloadRegistry();

  int32_t RegisterReceivePayload(const char payload_name[kPayloadNameSize], int8_t payload_type, uint32_t frequency,
                                 uint8_t channels, uint32_t rate, bool* created_new_payload_type);
  int32_t DeRegisterReceivePayload(int8_t payload_type);
  int32_t ReceivePayloadType(const char payload_name[kPayloadNameSize], uint32_t frequency, uint8_t channels,
                             uint32_t rate, int8_t* payload_type) const;

  void SetRtxStatus(bool enable, uint32_t ssrc);
  bool RtxEnabled() const;
  void SetRtxPayloadType(int payload_type);
  bool IsRtx(const RTPHeader& header) const;
  // Undoes an RTX packet into *restored_packet (capacity at least
  // *packet_length): original sequence number, the media SSRC and type.
  bool RestoreOriginalPacket(uint8_t* restored_packet, const uint8_t* packet, int* packet_length,
                             uint32_t original_ssrc, const RTPHeader& header) const;
  bool IsRed(const RTPHeader& header) const;
  bool IsEncapsulated(const RTPHeader& header) const;

  bool GetPayloadSpecifics(uint8_t payload_type, PayloadUnion* payload) const;
  int GetPayloadTypeFrequency(uint8_t payload_type) const;
  bool PayloadTypeToPayload(uint8_t payload_type, RtpUtility::Payload*& payload) const;
  // Copies the record; false when the type is not registered.
  bool PayloadTypeToPayloadCopy(uint8_t payload_type, RtpUtility::Payload* payload) const;

  void ResetLastReceivedPayloadTypes();
  void SetIncomingPayloadType(const RTPHeader& header);
  // True when unchanged; otherwise remembers the type.
  bool ReportMediaPayloadType(uint8_t media_payload_type);

  int8_t red_payload_type() const;
  int8_t ulpfec_payload_type() const;
  int8_t last_received_payload_type() const;
  void set_last_received_payload_type(int8_t last_received_payload_type);
  int8_t last_received_media_payload_type() const;

 private:
  void DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(const char payload_name[kPayloadNameSize],
                                                            size_t payload_name_length, uint32_t frequency,
                                                            uint8_t channels, uint32_t rate);

  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  std::map<int8_t, std::unique_ptr<RtpUtility::Payload>> payload_type_map_;
  int32_t id_;
  std::unique_ptr<RTPPayloadStrategy> rtp_payload_strategy_;
  int8_t red_payload_type_ = -1;
  int8_t ulpfec_payload_type_ = -1;
  int8_t incoming_payload_type_ = -1;
  int8_t last_received_payload_type_ = -1;
  int8_t last_received_media_payload_type_ = -1;
  bool rtx_ = false;
  int payload_type_rtx_ = -1;
  uint32_t ssrc_rtx_ = 0;
};

}  // namespace KovraRTC
