// The RTP/RTCP module: the one object through which the video engine drives
// RTP sending and RTCP for its local stream. Operations are listed in their
// slot order; the RTCP-only rows (CNAME, remote NTP and statistics, report
// blocks, application data, VoIP metrics, REMB data, IJ, TMMBR sets, RTT
// reads and resets, RTCP packet input) join with the RTCP parser, sender and
// receiver proper.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "media/base/system/module.h"
#include "media/video_coding_types/fec_protection_params.h"
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_sender.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

class Clock;
class PacedSender;
class ReceiveStatistics;
class RemoteBitrateEstimator;
struct CodecInst;
struct VideoCodec;

// A fixed underlying type: a method number from outside is held as given
// and refused when a key frame is asked for.
enum KeyFrameRequestMethod : int { kKeyFrameReqFirRtp = 1, kKeyFrameReqPliRtcp = 2, kKeyFrameReqFirRtcp = 3 };

class RttObserver {
 public:
  virtual void OnRttUpdate(uint32_t rtt_ms) = 0;

 protected:
  virtual ~RttObserver() {}
};

class RtpRtcp : public Module {
 public:
  struct Configuration {
    Configuration();

    int32_t id;
    bool audio;
    Clock* clock;  // null: the real-time clock
    RtpRtcp* default_module;
    ReceiveStatistics* receive_statistics;
    Transport* outgoing_transport;
    RttObserver* rtt_observer;
    RtpAudioFeedback* audio_feedback;
    RemoteBitrateEstimator* remote_bitrate_estimator;
    PacedSender* paced_sender;
    // Receivers of what incoming RTCP asks for; null: not told.
    RtcpIntraFrameObserver* intra_frame_callback;
    RtcpBandwidthObserver* bandwidth_callback;
    RtcpFeedback* rtcp_feedback;
  };

  // A new module, owned by the caller.
  static RtpRtcp* CreateRtpRtcp(const RtpRtcp::Configuration& configuration);

  ~RtpRtcp() override {}

  virtual int32_t SetRemoteSSRC(uint32_t ssrc) = 0;
  // One received compound RTCP packet: 0 when refused for its length or
  // version, -1 when it does not parse, else the receiver's result.
  virtual int32_t IncomingRtcpPacket(const uint8_t* incoming_packet, uint16_t incoming_packet_length) = 0;
  virtual int32_t SetMaxTransferUnit(uint16_t size) = 0;
  virtual int32_t SetTransportOverhead(bool tcp, bool ipv6, uint8_t authentication_overhead = 0) = 0;
  virtual uint16_t MaxPayloadLength() const = 0;
  virtual uint16_t MaxDataPayloadLength() const = 0;
  virtual int32_t RegisterSendPayload(const CodecInst& voice_codec) = 0;
  virtual int32_t RegisterSendPayload(const VideoCodec& video_codec) = 0;
  virtual int32_t DeRegisterSendPayload(int8_t payload_type) = 0;
  virtual int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  virtual int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) = 0;
  virtual uint32_t StartTimestamp() const = 0;
  virtual int32_t SetStartTimestamp(uint32_t timestamp) = 0;
  virtual uint16_t SequenceNumber() const = 0;
  virtual int32_t SetSequenceNumber(uint16_t seq) = 0;
  virtual uint32_t SSRC() const = 0;
  virtual int32_t SetSSRC(uint32_t ssrc) = 0;
  virtual int32_t CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const = 0;
  virtual int32_t SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) = 0;
  virtual int32_t SetCSRCStatus(bool include) = 0;
  virtual int32_t SetRTXSendStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc) = 0;
  virtual void SetRtxSendPayloadType(int payload_type) = 0;
  virtual int32_t RTXSendStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const = 0;
  virtual int32_t SetSendingStatus(bool sending) = 0;
  virtual bool Sending() const = 0;
  virtual int32_t SetSendingMediaStatus(bool sending) = 0;
  virtual bool SendingMedia() const = 0;
  virtual void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                           uint32_t* nack_rate) const = 0;
  virtual int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                                   int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                                   const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* rtp_video_hdr,
                                   uint32_t frame_number, int32_t stream_index) = 0;
  virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) = 0;
  virtual int TimeToSendPadding(int bytes) = 0;
  virtual RTCPMethod RTCP() const = 0;
  virtual int32_t SetRTCPStatus(RTCPMethod method) = 0;
  // Our CNAME (at most 255 characters kept); the output holds 256 bytes.
  virtual int32_t SetCNAME(const char* c_name) = 0;
  virtual int32_t CNAME(char c_name[kRtcpCnameSize]) = 0;
  // The CNAME a remote SSRC announced; -1 when none did.
  virtual int32_t RemoteCNAME(uint32_t remote_ssrc, char c_name[kRtcpCnameSize]) const = 0;
  // The NTP time and RTP timestamp of the last sender report received and
  // when it arrived; null outputs are skipped.
  virtual int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                            uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                            uint32_t* rtcp_timestamp) const = 0;
  virtual int32_t AddMixedCNAME(uint32_t ssrc, const char* c_name) = 0;
  virtual int32_t RemoveMixedCNAME(uint32_t ssrc) = 0;
  // Round trips measured from a reporting SSRC's report blocks; -1 while
  // none arrived from it. Null outputs are skipped.
  virtual int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
                      uint16_t* max_rtt) const = 0;
  virtual int32_t ResetRTT(uint32_t remote_ssrc) = 0;
  // An RTT from outside (kept in 16 bits), used while no report block came.
  virtual void SetRtt(uint32_t rtt) = 0;
  virtual int32_t SendRTCP(uint32_t rtcp_packet_type = 0x1) = 0;
  virtual int32_t SendRTCPReferencePictureSelection(uint64_t picture_id) = 0;
  virtual int32_t SendRTCPSliceLossIndication(uint8_t picture_id) = 0;
  virtual int32_t ResetSendDataCountersRTP() = 0;
  virtual int32_t DataCountersRTP(uint32_t* bytes_sent, uint32_t* packets_sent) const = 0;
  // What the remote sender's last sender report said; -1 before one came.
  virtual int32_t RemoteRTCPStat(RTCPSenderInfo* sender_info) = 0;
  // The report blocks received about our stream.
  virtual int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const = 0;
  // Report blocks our reports would carry for other sources (at most 31).
  virtual int32_t AddRTCPReportBlock(uint32_t ssrc, const RTCPReportBlock* receive_block) = 0;
  virtual int32_t RemoveRTCPReportBlock(uint32_t ssrc) = 0;
  // Length in bytes, a multiple of 4.
  virtual int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                                 uint16_t length) = 0;
  virtual int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric) = 0;
  virtual bool REMB() const = 0;
  virtual int32_t SetREMBStatus(bool enable) = 0;
  virtual int32_t SetREMBData(uint32_t bitrate, uint8_t number_of_ssrc, const uint32_t* ssrc) = 0;
  virtual bool IJ() const = 0;
  virtual int32_t SetIJStatus(bool enable) = 0;
  virtual bool TMMBR() const = 0;
  virtual int32_t SetTMMBRStatus(bool enable) = 0;
  virtual int SelectiveRetransmissions() const = 0;
  virtual int SetSelectiveRetransmissions(uint8_t settings) = 0;
  virtual int32_t SendNACK(const uint16_t* nack_list, uint16_t size) = 0;
  virtual int32_t SetStorePacketsStatus(bool enable, uint16_t number_to_store) = 0;
  virtual bool StorePackets() const = 0;
  virtual int32_t SetAudioPacketSize(uint16_t packet_size_samples) = 0;
  virtual bool SendTelephoneEventActive(int8_t& telephone_event) const = 0;
  virtual int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) = 0;
  virtual int32_t SetSendREDPayloadType(int8_t payload_type) = 0;
  virtual int32_t SendREDPayloadType(int8_t& payload_type) const = 0;
  virtual int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t id) = 0;
  virtual int32_t GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& id) const = 0;
  virtual int32_t SetAudioLevel(uint8_t level_d_bov) = 0;
  virtual int32_t SetCameraDelay(int32_t delay_ms) = 0;
  virtual int32_t SetCVO(int32_t rotation) = 0;
  virtual void SetTargetSendBitrate(const std::vector<uint32_t>& stream_bitrates) = 0;
  virtual int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) = 0;
  virtual int32_t GenericFECStatus(bool& enable, uint8_t& payload_type_red, uint8_t& payload_type_fec) = 0;
  virtual int32_t SetPacedSenderStatus(bool enable) = 0;
  virtual int32_t NewH264PacketizerEnable(bool enable) = 0;
  virtual int32_t SetFecParameters(const FecProtectionParams* delta_params,
                                   const FecProtectionParams* key_params) = 0;
  virtual int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) = 0;
  virtual int32_t RequestKeyFrame() = 0;
  virtual int8_t SendPayloadType() const = 0;
  virtual uint32_t PacketCountSent() const = 0;
  virtual int CurrentSendFrequencyHz() const = 0;
  virtual uint32_t ByteCountSent() const = 0;
  virtual RtpVideoCodecTypes SendVideoCodec() const = 0;
  // The TMMBN set the remote SSRC announced; *tmmbr_owner tells whether it
  // names our SSRC. -1 when nothing was received from the remote SSRC.
  virtual int32_t BoundingSet(bool* tmmbr_owner, TMMBRSet* bounding_set) = 0;
};

}  // namespace KovraRTC
