// The sending half of the RTP/RTCP module: one outgoing RTP stream's SSRC,
// sequence numbers, timestamps, CSRCs, header extensions and send payload
// types; the history for pacing and retransmission (optionally as RTX),
// padding, and what was sent.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <random>

#include "media/video_transport/congestion/paced_sender.h"
#include "media/video_transport/rtp_rtcp/bitrate.h"
#include "media/video_transport/rtp_rtcp/rtp_header_extension.h"
#include "media/video_transport/rtp_rtcp/rtp_packet_history.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

// Forward declarations are enough because this header holds these types behind pointers. Code that
// dereferences or deletes one needs the full definition.
class Clock;
class CriticalSectionWrapper;
class RTPSenderAudio;
class RTPSenderVideo;
class SSRCDatabase;
struct VideoCodecInformation;
struct FecProtectionParams;

// Length of the two parallel arrays nack_byte_count_times_ and nack_byte_count_, so an index into
// either must stay within 0 to 59.
enum { NACK_BYTECOUNT_SIZE = 60 };

// What the audio and video senders use of the RTP sender.
class RTPSenderInterface {
 public:
  RTPSenderInterface() {}
  // Virtual so that deleting an implementation through this interface runs the derived destructor.
  virtual ~RTPSenderInterface() {}

  virtual uint32_t SSRC() const = 0;
  // RTPSenderAudio::SendAudio reads this before and after BuildRTPheader and uses the difference
  // as the time offset of a redundant block. It therefore has to return the timestamp of the
  // header built last.
  virtual uint32_t Timestamp() const = 0;

  // Header length, or -1 (more than 15 CSRCs).
  virtual int32_t BuildRTPheader(uint8_t* data_buffer, int8_t payload_type, bool marker_bit,
                                 uint32_t capture_timestamp, int64_t capture_time_ms,
                                 bool time_stamp_provided = true, bool inc_sequence_number = true,
                                 int stream = 0) = 0;

  virtual uint16_t RTPHeaderLength() const = 0;
  virtual uint16_t IncrementSequenceNumber() = 0;
  virtual uint16_t SequenceNumber() const = 0;
  // RTPSenderAudio compares header plus payload with this value, so in that use it limits the
  // whole RTP packet and not just the part behind the header.
  virtual uint16_t MaxPayloadLength() const = 0;
  virtual uint16_t MaxDataPayloadLength() const = 0;
  virtual uint16_t PacketOverHead() const = 0;
  virtual uint16_t ActualSendBitrateKbit() const = 0;

  // The buffer starts with rtp_header_length bytes of header, followed by payload_length bytes
  // that do not count the header: a telephone event passes 4 and 12. The audio sender passes a
  // buffer on its stack, so an implementation that keeps the packet must copy it before returning.
  // Zero means success; the audio sender stops repeating an event end on any other value.
  virtual int32_t SendToNetwork(uint8_t* data_buffer, int payload_length, int rtp_header_length,
                                int64_t capture_time_ms, StorageType storage, PacedSender::Priority priority,
                                FrameType frame_type, uint32_t frame_number, int packet_count, int packet_index,
                                int stream) = 0;
  virtual bool SendPacketToNetwork(const uint8_t* packet, uint32_t size, FrameType frame_type,
                                   uint32_t frame_number, int packet_count, int packet_index, int stream) = 0;
  virtual bool SendMessageToNetwork(uint32_t channel, const uint8_t* data, uint32_t length) = 0;
  virtual int32_t PacedSenderUpdateBitrate(int target_kbps, int max_kbps, int min_kbps) = 0;
};

// Implements the interface that the audio and video senders call back into. They decide what goes
// in a payload, while the SSRC, sequence numbers, timestamp and CSRCs for the headers are kept
// here, so that one object numbers the stream whichever sender produced the packet.
class RTPSender : public RTPSenderInterface {
 public:
  RTPSender(int32_t id, bool audio, Clock* clock, Transport* transport, RtpAudioFeedback* audio_feedback,
            PacedSender* paced_sender);
  // Has to be defined where RTPSenderAudio, RTPSenderVideo and CriticalSectionWrapper are complete
  // types, because the unique_ptr members delete them and this header merely declares them.
  ~RTPSender() override;

  void ProcessBitrate();
  uint16_t ActualSendBitrateKbit() const override;
  uint32_t VideoBitrateSent() const;
  uint32_t FecOverheadRate() const;
  uint32_t NackOverheadRate() const;

  void SetTargetSendBitrate(uint32_t bits);
  uint16_t MaxDataPayloadLength() const override;
  // The array bound on payload_name is not enforced by the compiler, since the parameter is really
  // a pointer. The same goes for the CSRC arrays below.
  int32_t RegisterPayload(const char payload_name[kPayloadNameSize], int8_t payload_type, uint32_t frequency,
                          uint8_t channels, uint32_t rate);
  int32_t DeRegisterSendPayload(int8_t payload_type);
  int8_t SendPayloadType() const;
  int SendPayloadFrequency() const;

  void SetSendingStatus(bool enabled);
  void SetSendingMediaStatus(bool enabled);
  bool SendingMedia() const;

  void ResetDataCounters();
  uint32_t Packets() const;
  uint32_t Bytes() const;

  uint32_t StartTimestamp() const;
  void SetStartTimestamp(uint32_t timestamp, bool force);
  uint32_t GenerateNewSSRC();
  void SetSSRC(uint32_t ssrc);
  uint16_t SequenceNumber() const override;
  // The counter for packets of the second (low-bitrate) stream.
  uint16_t SecondStreamSequenceNumber() const;
  void SetSequenceNumber(uint16_t seq);
  // The caller provides room for kRtpCsrcSize entries; no length is passed that could be checked.
  int32_t CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const;
  void SetCSRCStatus(bool include);
  // More than 15 entries are refused (-1).
  int32_t SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length);
  int32_t SetMaxPayloadLength(uint16_t length, uint16_t packet_over_head);

  int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                           int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                           const RTPFragmentationHeader* fragmentation, VideoCodecInformation* codec_info,
                           const RTPVideoHeader* rtp_type_hdr, uint32_t frame_number, int stream);

  int32_t SetTransmissionTimeOffset(int32_t transmission_time_offset);
  int32_t SetAbsoluteSendTime(uint32_t absolute_send_time);
  int32_t SetCVO(int cvo);
  int32_t RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  int32_t DeregisterRtpHeaderExtension(RTPExtensionType type);
  uint16_t RtpHeaderExtensionTotalLength() const;
  uint16_t BuildRTPHeaderExtension(uint8_t* data_buffer) const;

  bool TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms);
  int TimeToSendPadding(int bytes);

  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;
  int32_t ReSendPacket(uint16_t packet_id, uint32_t min_resend_time = 0);
  bool ProcessNACKBitRate(uint32_t now);
  void OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers, uint16_t avg_rtt);

  void SetRTXStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc);
  void RTXStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const;
  void SetRtxPayloadType(int payload_type);

  // RTPSenderInterface.
  uint32_t SSRC() const override;
  uint32_t Timestamp() const override;
  // Default arguments are taken from the static type of the call, not from the override that runs.
  // These must stay equal to the ones in RTPSenderInterface, or a call through the interface would
  // behave differently from a direct one.
  int32_t BuildRTPheader(uint8_t* data_buffer, int8_t payload_type, bool marker_bit, uint32_t capture_timestamp,
                         int64_t capture_time_ms, bool time_stamp_provided = true,
                         bool inc_sequence_number = true, int stream = 0) override;
  uint16_t RTPHeaderLength() const override;
  uint16_t IncrementSequenceNumber() override;
  uint16_t MaxPayloadLength() const override;
  uint16_t PacketOverHead() const override;
  int32_t SendToNetwork(uint8_t* data_buffer, int payload_length, int rtp_header_length, int64_t capture_time_ms,
                        StorageType storage, PacedSender::Priority priority, FrameType frame_type,
                        uint32_t frame_number, int packet_count, int packet_index, int stream) override;
  bool SendPacketToNetwork(const uint8_t* packet, uint32_t size, FrameType frame_type, uint32_t frame_number,
                           int packet_count, int packet_index, int stream) override;
  bool SendMessageToNetwork(uint32_t channel, const uint8_t* data, uint32_t length) override;
  int32_t PacedSenderUpdateBitrate(int target_kbps, int max_kbps, int min_kbps) override;

  // Audio.
  int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);
  bool SendTelephoneEventActive(int8_t* telephone_event) const;
  int32_t SetAudioPacketSize(uint16_t packet_size_samples);
  int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t id);
  int32_t AudioLevelIndicationStatus(bool* enable, uint8_t* id) const;
  int32_t SetAudioLevel(uint8_t level_d_bov);
  int32_t SetRED(int8_t payload_type);
  int32_t RED(int8_t* payload_type) const;

  // Video.
  VideoCodecInformation* CodecInformationVideo();
  RtpVideoCodecTypes VideoCodecType() const;
  uint32_t MaxConfiguredBitrateVideo() const;
  int32_t SendRTPIntraRequest();
  int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec);
  int32_t GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec) const;
  int32_t NewH264PacketizerEnable(bool enable);
  int32_t SetFecParameters(const FecProtectionParams* delta_params, const FecProtectionParams* key_params);
  int SelectiveRetransmissions() const;
  int SetSelectiveRetransmissions(uint8_t settings);
  int32_t SetPacedSenderStatus(bool enable);

  // Padding to reach the target bitrate; true when (nearly) all was sent.
  bool SendPaddingAccordingToBitrate(int8_t payload_type, uint32_t capture_timestamp, int64_t capture_time_ms);
  int SendPadData(int payload_type, uint32_t timestamp, int64_t capture_time_ms, int32_t bytes,
                  StorageType store, bool force_full_size_packets, bool only_pad_after_markerbit);

 private:
  int32_t CheckPayloadType(int8_t payload_type, RtpVideoCodecTypes* video_type);
  // SSRC, sequence number and CSRCs come in as arguments, so one routine can serve streams that
  // number their packets separately. Being const, it cannot advance a counter; the caller has to.
  // The fixed part of an RTP header is 12 bytes and each CSRC adds 4, so two CSRCs give 20 bytes
  // before any extension.
  int32_t CreateRTPHeader(uint8_t* header, int8_t payload_type, uint32_t ssrc, bool marker_bit,
                          uint32_t timestamp, uint16_t sequence_number, const uint32_t* csrcs,
                          uint8_t num_csrcs) const;
  int BuildPaddingPacket(uint8_t* packet, int header_length, int32_t bytes);
  // False when the source does not parse or would not fit.
  bool BuildRtxPacket(uint8_t* buffer, uint16_t* length, uint8_t* buffer_rtx);
  void UpdateNACKBitRate(uint32_t bytes, uint32_t now);
  // The const covers this object and not the packet: rtp_packet is a writable buffer, and
  // rtp_packet_length is the bound for any write into it.
  void UpdateTransmissionTimeOffset(uint8_t* rtp_packet, uint16_t rtp_packet_length, const RTPHeader& rtp_header,
                                    int64_t time_diff_ms) const;
  void UpdateAbsoluteSendTime(uint8_t* rtp_packet, uint16_t rtp_packet_length, const RTPHeader& rtp_header,
                              int64_t now_ms) const;
  // Where a one-byte element of the type starts in the packet, or -1 when
  // it is not there to rewrite.
  int ExtensionElementOffset(RTPExtensionType type, const uint8_t* rtp_packet, uint16_t rtp_packet_length,
                             const RTPHeader& rtp_header) const;
  uint16_t DrawSequenceNumber();

  Clock* clock_;
  Bitrate bitrate_sent_;
  int32_t id_;
  // Const, so the choice between audio and video is fixed for the lifetime of the object.
  const bool audio_configured_;
  // RTPSenderAudio keeps a plain pointer to the RTPSenderInterface it was given. Members are
  // destroyed in reverse order of declaration, so those declared below are already gone when
  // audio_ and video_ are destroyed; their destructors must not call back into this object.
  std::unique_ptr<RTPSenderAudio> audio_;
  std::unique_ptr<RTPSenderVideo> video_;
  // A plain pointer, unlike the unique_ptr members around it: nothing here frees it automatically,
  // and it has to stay valid for as long as it is used.
  PacedSender* paced_sender_;
  // Const methods can lock this too, because a const unique_ptr still hands out a non-const
  // pointer. The const getters of RTPSenderAudio rely on the same property.
  std::unique_ptr<CriticalSectionWrapper> send_critsect_;
  Transport* transport_;
  bool sending_media_ = true;
  // The 28 subtracted here is the same as the default of packet_over_head_; change the two
  // together. SetMaxPayloadLength likewise takes both values in one call.
  uint16_t max_payload_length_ = IP_PACKET_SIZE - 28;
  // Sixteen bits wide, while SetTargetSendBitrate takes a 32-bit number of bits, so a rate above
  // 65535 cannot be held here unscaled.
  uint16_t target_send_bitrate_ = 0;
  uint16_t packet_over_head_ = 28;
  // RTP payload types have seven bits, 0 to 127, so -1 can stand for none without clashing with a
  // real one.
  int8_t payload_type_ = -1;
  // Owns its records, one for each payload type. RTPSenderAudio::RegisterAudioPayload hands out a
  // plain pointer made with new, which must end up with exactly one such owner.
  std::map<int8_t, std::unique_ptr<RtpUtility::Payload>> payload_type_map_;
  RtpHeaderExtensionMap rtp_header_extension_map_;
  int32_t transmission_time_offset_ = 0;
  uint32_t absolute_send_time_ = 0;
  int32_t cvo_ = 0;
  // Entry i here belongs with entry i of nack_byte_count_, so the two arrays have to be shifted
  // and written together.
  uint32_t nack_byte_count_times_[NACK_BYTECOUNT_SIZE] = {};
  int32_t nack_byte_count_[NACK_BYTECOUNT_SIZE] = {};
  Bitrate nack_bitrate_;
  RTPPacketHistory packet_history_;
  // A second lock beside send_critsect_. Code that needs both must take them in one fixed order,
  // or two threads could block each other.
  std::unique_ptr<CriticalSectionWrapper> statistics_crit_;
  uint32_t packets_sent_ = 0;
  uint32_t payload_bytes_sent_ = 0;
  bool start_time_stamp_forced_ = false;
  uint32_t start_time_stamp_ = 0;
  SSRCDatabase* ssrc_db_;
  bool sequence_number_forced_ = false;
  // Three separate 16-bit counters follow, each wrapping from 65535 to 0. Comparing them with a
  // plain less-than therefore goes wrong around the wrap.
  uint16_t sequence_number_ = 0;
  uint16_t sequence_number_low_ = 0;
  uint16_t sequence_number_rtx_ = 0;
  bool ssrc_forced_ = false;
  uint32_t ssrc_ = 0;
  uint32_t timestamp_ = 0;
  int64_t capture_time_ms_ = 0;
  bool last_packet_marker_bit_ = false;
  // Number of valid entries at the front of csrcs_. The RTP header has four bits for this count,
  // which is where the limit of 15 comes from; 15 entries take up 60 bytes.
  uint8_t num_csrcs_ = 0;
  uint32_t csrcs_[kRtpCsrcSize] = {};
  bool include_csrcs_ = true;
  RtxMode rtx_ = kRtxOff;
  uint32_t ssrc_rtx_ = 0;
  // Starts at -1, which is no valid RTP payload type, so an unset value can be told from type 0.
  int payload_type_rtx_ = -1;
  // Drawing a number changes the generator's state, so it cannot be used from a const method, and
  // concurrent draws need a lock.
  std::minstd_rand random_;
};

}  // namespace KovraRTC
