// Collects the media RTP packets of a frame (or of a few frames), generates
// their ULPFEC packets and wraps media and FEC in RED (RFC 2198, one block
// per packet). No lock: its owner serialises calls.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "media/video_transport/fec/forward_error_correction.h"

namespace KovraRTC {

class RedPacket {
 public:
  explicit RedPacket(int length);
  ~RedPacket();
  RedPacket(const RedPacket&) = delete;
  RedPacket& operator=(const RedPacket&) = delete;

  // Copies the RTP header with the RED payload type (marker kept) and
  // appends the one-byte block header.
  void CreateHeader(const uint8_t* rtp_header, int header_length, int red_pl_type, int pl_type);
  void SetSeqNum(int seq_num);
  void AssignPayload(const uint8_t* payload, int length);
  void ClearMarkerBit();
  uint8_t* data() const { return data_.get(); }
  int length() const { return length_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  int length_;
  int header_length_ = 0;
};

class ProducerFec {
 public:
  explicit ProducerFec(ForwardErrorCorrection* fec);
  ~ProducerFec();
  ProducerFec(const ProducerFec&) = delete;
  ProducerFec& operator=(const ProducerFec&) = delete;

  // Taken up with the next group.
  void SetFecParameters(const FecProtectionParams* params, int max_fec_frames_first_partition);

  RedPacket* BuildRedPacket(const uint8_t* data_buffer, int payload_length, int rtp_header_length,
                            int red_pl_type);
  // 0, or the encoder's -1.
  int AddRtpPacketAndGenerateFec(const uint8_t* data_buffer, int payload_length, int rtp_header_length);
  bool FecAvailable() const;
  // The next FEC packet wrapped in RED (the caller owns it), or null.
  RedPacket* GetFecPacket(int red_pl_type, int fec_pl_type, uint16_t seq_num, int rtp_header_length);

  // FEC packets per media packet in Q8.
  int Overhead() const;
  bool ExcessOverheadBelowMax() const;
  bool MinimumMediaPacketsReached() const;

 private:
  void DeletePackets();

  ForwardErrorCorrection* fec_;
  ForwardErrorCorrection::PacketList media_packets_fec_;
  ForwardErrorCorrection::PacketList fec_packets_;
  int num_frames_ = 0;
  bool incomplete_frame_ = false;
  int num_first_partition_ = 0;
  int minimum_media_packets_fec_ = 1;
  FecProtectionParams params_ = {0, false, 0, kFecMaskRandom};
  FecProtectionParams new_params_ = {0, false, 0, kFecMaskRandom};
};

}  // namespace KovraRTC
