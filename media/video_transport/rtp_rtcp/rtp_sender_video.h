// The video half of the RTP sender. In the private mode each encoded frame
// leaves as private packets with Reed-Solomon parity; in the standard RTP
// mode it is packetized as VP8, H.264 or the generic one-byte-header format,
// optionally in RED with ULPFEC packets after it. It is also the
// process-wide back-channel sender: back-channel datagrams leave through it.
#pragma once

#include <cstdint>
#include <memory>

#include "media/video_coding_types/fec_protection_params.h"
#include "media/video_transport/back_channel/back_channel_message.h"
#include "media/video_transport/fec/forward_error_correction.h"
#include "media/video_transport/fec/producer_fec.h"
#include "media/video_transport/private_fec/fec_encoder.h"
#include "media/video_transport/rtp_rtcp/bitrate.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"
#include "media/video_transport/rtp_rtcp/rtp_sender.h"

namespace KovraRTC {

class CriticalSectionWrapper;

// Selective retransmission bits.
enum RetransmissionMode {
  kRetransmitOff = 0,
  kRetransmitFECPackets = 1,
  kRetransmitBaseLayer = 2,
  kRetransmitHigherLayers = 4,
  kRetransmitAllPackets = 0xFF
};

class RTPSenderVideo : public IBcSender {
 public:
  // Registers itself as the process-wide back-channel sender.
  RTPSenderVideo(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender);
  ~RTPSenderVideo() override;

  // A back-channel datagram to the network; its length, or -1 when the
  // network refused it.
  int Send(uint32_t user_id, const uint8_t* data, int length) override;

  virtual RtpVideoCodecTypes VideoCodecType() const;
  void SetVideoCodecType(RtpVideoCodecTypes type);

  // A new video payload record (the caller keeps it); 0.
  int32_t RegisterVideoPayload(const char payload_name[kPayloadNameSize], int8_t payload_type, uint32_t max_bitrate,
                               RtpUtility::Payload** payload);

  int32_t SendVideo(RtpVideoCodecTypes video_type, FrameType frame_type, int8_t payload_type,
                    uint32_t capture_timestamp, int64_t capture_time_ms, const uint8_t* payload_data,
                    uint32_t payload_size, const RTPFragmentationHeader* fragmentation,
                    VideoCodecInformation* codec_info, const RTPVideoHeader* rtp_type_hdr, uint32_t frame_number,
                    int stream);

  int32_t SendRTPIntraRequest();

  VideoCodecInformation* CodecInformationVideo() { return nullptr; }
  void SetMaxConfiguredBitrateVideo(uint32_t max_bitrate);
  uint32_t MaxConfiguredBitrateVideo() const;

  int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec);
  int32_t GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec) const;
  // Bytes each media packet gives up to FEC; 0 while FEC is off.
  uint16_t FECPacketOverhead() const;
  int32_t SetFecParameters(const FecProtectionParams* delta_params, const FecProtectionParams* key_params);
  int32_t SetPacedSenderStatus(bool enable);
  int32_t NewH264PacketizerEnable(bool enable);
  bool H264PacketizerEnabled() const;

  void ProcessBitrate();
  uint32_t VideoBitrateSent() const;
  uint32_t FecOverheadRate() const;
  int SelectiveRetransmissions() const;
  int SetSelectiveRetransmissions(uint8_t settings);

 protected:
  virtual int32_t SendVideoPacket(uint8_t* data_buffer, uint16_t payload_length, uint16_t rtp_header_length,
                                  uint32_t capture_timestamp, int64_t capture_time_ms, StorageType storage,
                                  bool protect, FrameType frame_type, uint32_t frame_number, int packet_count,
                                  int packet_index, int stream);

 private:
  // The private packet path: parity at the back channel's FEC level.
  int32_t TrackViewSendVideo(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                             int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                             uint32_t frame_number, int stream);
  int32_t SendGeneric(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                      int64_t capture_time_ms, const uint8_t* payload, uint32_t size, uint32_t frame_number,
                      int stream);
  int32_t SendVP8(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp, int64_t capture_time_ms,
                  const uint8_t* payload_data, uint32_t payload_size, const RTPFragmentationHeader* fragmentation,
                  const RTPVideoHeader* rtp_type_hdr, uint32_t frame_number, int stream);
  int32_t SendH264(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp, int64_t capture_time_ms,
                   const uint8_t* payload_data, uint32_t payload_size, const RTPFragmentationHeader* fragmentation,
                   const RTPVideoHeader* rtp_type_hdr, uint32_t frame_number, int stream);

  int32_t id_;
  RTPSenderInterface* rtp_sender_;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  RtpVideoCodecTypes video_type_ = kRtpVideoGeneric;
  uint32_t max_bitrate_ = 0;
  int32_t retransmission_settings_ = kRetransmitBaseLayer;
  // Private packets of the high (0) and low (1) stream.
  FecEncoder fec_encoder_high_;
  FecEncoder fec_encoder_low_;
  ForwardErrorCorrection fec_;
  ProducerFec producer_fec_;
  bool fec_enabled_ = false;
  bool paced_sender_enabled_ = false;
  bool new_h264_packetizer_enabled_ = false;
  uint8_t payload_type_red_ = 0xFF;
  uint8_t payload_type_fec_ = 0xFF;
  int num_first_partition_ = 0;
  FecProtectionParams delta_fec_params_;
  FecProtectionParams key_fec_params_;
  Bitrate video_bitrate_;
  Bitrate fec_overhead_bitrate_;
  // Frames of stream 0 the standard RTP path sent (under crit_).
  uint32_t standard_frames_sent_ = 0;
};

}  // namespace KovraRTC
