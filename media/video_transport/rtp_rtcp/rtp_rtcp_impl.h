#pragma once

#include <list>
#include <memory>
#include <set>
#include <vector>

#include "media/video_transport/rtp_rtcp/rtcp/rtcp_receiver.h"
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_sender.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"
#include "media/video_transport/rtp_rtcp/rtp_sender.h"

namespace KovraRTC {

class CriticalSectionWrapper;

class ModuleRtpRtcpImpl : public RtpRtcp, public RTCPReceiverModule {
 public:
  explicit ModuleRtpRtcpImpl(const RtpRtcp::Configuration& configuration);
  ~ModuleRtpRtcpImpl() override;

  int32_t TimeUntilNextProcess() override;
  // Not driven by any process thread in this system.
  int32_t Process() override;

  int32_t SetRemoteSSRC(uint32_t ssrc) override;
  int32_t SetMaxTransferUnit(uint16_t size) override;
  int32_t SetTransportOverhead(bool tcp, bool ipv6, uint8_t authentication_overhead = 0) override;
  uint16_t MaxPayloadLength() const override;
  uint16_t MaxDataPayloadLength() const override;
  int32_t RegisterSendPayload(const CodecInst& voice_codec) override;
  int32_t RegisterSendPayload(const VideoCodec& video_codec) override;
  int32_t DeRegisterSendPayload(int8_t payload_type) override;
  int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
  int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) override;
  uint32_t StartTimestamp() const override;
  int32_t SetStartTimestamp(uint32_t timestamp) override;
  uint16_t SequenceNumber() const override;
  int32_t SetSequenceNumber(uint16_t seq) override;
  uint32_t SSRC() const override;
  int32_t SetSSRC(uint32_t ssrc) override;
  int32_t CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const override;
  int32_t SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) override;
  int32_t SetCSRCStatus(bool include) override;
  int32_t SetRTXSendStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc) override;
  void SetRtxSendPayloadType(int payload_type) override;
  int32_t RTXSendStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const override;
  int32_t SetSendingStatus(bool sending) override;
  bool Sending() const override;
  int32_t SetSendingMediaStatus(bool sending) override;
  bool SendingMedia() const override;
  void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                   uint32_t* nack_rate) const override;
  int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp, int64_t capture_time_ms,
                           const uint8_t* payload_data, uint32_t payload_size,
                           const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* rtp_video_hdr,
                           uint32_t frame_number, int32_t stream_index) override;
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) override;
  int TimeToSendPadding(int bytes) override;
  int32_t IncomingRtcpPacket(const uint8_t* incoming_packet, uint16_t incoming_packet_length) override;
  RTCPMethod RTCP() const override;
  int32_t SetRTCPStatus(RTCPMethod method) override;
  int32_t SetCNAME(const char* c_name) override;
  int32_t CNAME(char c_name[kRtcpCnameSize]) override;
  int32_t RemoteCNAME(uint32_t remote_ssrc, char c_name[kRtcpCnameSize]) const override;
  int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac, uint32_t* rtcp_arrival_time_secs,
                    uint32_t* rtcp_arrival_time_frac, uint32_t* rtcp_timestamp) const override;
  int32_t AddMixedCNAME(uint32_t ssrc, const char* c_name) override;
  int32_t RemoveMixedCNAME(uint32_t ssrc) override;
  int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
              uint16_t* max_rtt) const override;
  int32_t ResetRTT(uint32_t remote_ssrc) override;
  void SetRtt(uint32_t rtt) override;
  int32_t SendRTCP(uint32_t rtcp_packet_type = 0x1) override;
  int32_t SendRTCPReferencePictureSelection(uint64_t picture_id) override;
  int32_t SendRTCPSliceLossIndication(uint8_t picture_id) override;
  int32_t ResetSendDataCountersRTP() override;
  int32_t DataCountersRTP(uint32_t* bytes_sent, uint32_t* packets_sent) const override;
  int32_t RemoteRTCPStat(RTCPSenderInfo* sender_info) override;
  int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const override;
  int32_t AddRTCPReportBlock(uint32_t ssrc, const RTCPReportBlock* receive_block) override;
  int32_t RemoveRTCPReportBlock(uint32_t ssrc) override;
  int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                         uint16_t length) override;
  int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric) override;
  bool REMB() const override;
  int32_t SetREMBStatus(bool enable) override;
  int32_t SetREMBData(uint32_t bitrate, uint8_t number_of_ssrc, const uint32_t* ssrc) override;
  bool IJ() const override;
  int32_t SetIJStatus(bool enable) override;
  bool TMMBR() const override;
  int32_t SetTMMBRStatus(bool enable) override;
  int SelectiveRetransmissions() const override;
  int SetSelectiveRetransmissions(uint8_t settings) override;
  int32_t SendNACK(const uint16_t* nack_list, uint16_t size) override;
  int32_t SetStorePacketsStatus(bool enable, uint16_t number_to_store) override;
  bool StorePackets() const override;
  int32_t SetAudioPacketSize(uint16_t packet_size_samples) override;
  bool SendTelephoneEventActive(int8_t& telephone_event) const override;
  int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) override;
  int32_t SetSendREDPayloadType(int8_t payload_type) override;
  int32_t SendREDPayloadType(int8_t& payload_type) const override;
  int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t id) override;
  int32_t GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& id) const override;
  int32_t SetAudioLevel(uint8_t level_d_bov) override;
  int32_t SetCameraDelay(int32_t delay_ms) override;
  int32_t SetCVO(int32_t rotation) override;
  void SetTargetSendBitrate(const std::vector<uint32_t>& stream_bitrates) override;
  int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) override;
  int32_t GenericFECStatus(bool& enable, uint8_t& payload_type_red, uint8_t& payload_type_fec) override;
  int32_t SetPacedSenderStatus(bool enable) override;
  int32_t NewH264PacketizerEnable(bool enable) override;
  int32_t SetFecParameters(const FecProtectionParams* delta_params, const FecProtectionParams* key_params) override;
  int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) override;
  int32_t RequestKeyFrame() override;
  int8_t SendPayloadType() const override;
  uint32_t PacketCountSent() const override;
  int CurrentSendFrequencyHz() const override;
  uint32_t ByteCountSent() const override;
  RtpVideoCodecTypes SendVideoCodec() const override;
  int32_t BoundingSet(bool* tmmbr_owner, TMMBRSet* bounding_set) override;

  // Callbacks of the RTCP receiver.
  void OnRequestIntraFrame();
  void OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers) override;
  // No sender report is ever sent, so none has a send time: 0.
  int64_t SendTimeOfSendReport(uint32_t last_sr) override;
  void OnRequestSendReport() override;
  // Announces the bounding set with the largest configured video bitrate
  // as the cap.
  void SetTMMBN(const TMMBRSet* bounding_set) override;

  const RTCPSender& rtcp_sender() const { return rtcp_sender_; }
  const RTCPReceiver& rtcp_receiver() const { return rtcp_receiver_; }

  void RegisterChildModule(RtpRtcp* module);
  void DeRegisterChildModule(RtpRtcp* module);

 private:
  RTCPSender::FeedbackState GetFeedbackState();
  void SetRtcpReceiverSsrcs(uint32_t main_ssrc);
  bool HasChildren() const;
  uint16_t AverageRtt() const;

  RTPSender rtp_sender_;
  RTCPSender rtcp_sender_;
  RTCPReceiver rtcp_receiver_;
  Clock* clock_;
  int32_t id_;
  bool audio_;
  bool collision_detected_ = false;
  int64_t last_process_time_;
  int64_t last_bitrate_process_time_;
  int64_t last_rtt_process_time_;
  uint16_t packet_overhead_ = 28;
  std::unique_ptr<CriticalSectionWrapper> critical_section_module_ptrs_;
  std::unique_ptr<CriticalSectionWrapper> critical_section_module_ptrs_feedback_;
  ModuleRtpRtcpImpl* default_module_;
  std::list<ModuleRtpRtcpImpl*> child_modules_;
  uint32_t nack_last_time_sent_full_ = 0;
  uint16_t nack_last_seq_number_sent_ = 0;
  bool simulcast_ = false;
  KeyFrameRequestMethod key_frame_req_method_ = kKeyFrameReqFirRtp;
  RemoteBitrateEstimator* remote_bitrate_;
  RttObserver* rtt_observer_;
};

}  // namespace KovraRTC
