// Walks one received compound RTCP packet and presents it as a sequence of
// typed items. Every field is copied out of network byte order into one
// item record; nothing points into the packet once an item is returned.
// Malformed blocks are skipped or end the walk; the parser never reads
// past the range it was given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

namespace RTCPUtility {

// Codes returned by RTCPParserV2::Iterate; the values are fixed.
enum RTCPPacketTypes : int {
  kRtcpNotValidCode = 0,
  kRtcpRrCode = 1,
  kRtcpSrCode = 2,
  kRtcpReportBlockItemCode = 3,
  kRtcpSdesCode = 4,
  kRtcpSdesChunkCode = 5,
  kRtcpByeCode = 6,
  kRtcpExtendedIjCode = 7,
  kRtcpExtendedIjItemCode = 8,
  kRtcpRtpfbNackCode = 9,
  kRtcpRtpfbNackItemCode = 10,
  kRtcpPsfbPliCode = 11,
  kRtcpPsfbRpsiCode = 12,
  kRtcpPsfbSliCode = 13,
  kRtcpPsfbSliItemCode = 14,
  kRtcpPsfbAppCode = 15,
  kRtcpPsfbRembCode = 16,
  kRtcpPsfbRembItemCode = 17,
  kRtcpRtpfbTmmbrCode = 18,
  kRtcpRtpfbTmmbrItemCode = 19,
  kRtcpRtpfbTmmbnCode = 20,
  kRtcpRtpfbTmmbnItemCode = 21,
  kRtcpPsfbFirCode = 22,
  kRtcpPsfbFirItemCode = 23,
  kRtcpRtpfbSrReqCode = 24,
  kRtcpXrVoipMetricCode = 25,
  kRtcpAppCode = 26,
  kRtcpAppItemCode = 27,
};

struct RTCPPacketRR {
  uint32_t SenderSSRC;
  uint8_t NumberOfReportBlocks;
};
struct RTCPPacketSR {
  uint32_t SenderSSRC;
  uint32_t NTPMostSignificant;
  uint32_t NTPLeastSignificant;
  uint32_t RTPTimestamp;
  uint32_t SenderPacketCount;
  uint32_t SenderOctetCount;
  uint8_t NumberOfReportBlocks;
};
struct RTCPPacketReportBlockItem {
  uint32_t SSRC;
  uint8_t FractionLost;
  uint32_t CumulativeNumOfPacketsLost;  // 24 bits
  uint32_t ExtendedHighestSequenceNumber;
  uint32_t Jitter;
  uint32_t LastSR;
  uint32_t DelayLastSR;
};
struct RTCPPacketSDESCName {
  uint32_t SenderSSRC;
  char CName[kRtcpCnameSize];
};
struct RTCPPacketBYE {
  uint32_t SenderSSRC;
};
struct RTCPPacketExtendedJitterReportItem {
  uint32_t Jitter;
};
// NACK, TMMBR, TMMBN, PLI, SLI, RPSI, FIR and application layer feedback.
struct RTCPPacketFeedback {
  uint32_t SenderSSRC;
  uint32_t MediaSSRC;
};
struct RTCPPacketRTPFBNACKItem {
  uint16_t PacketID;
  uint16_t BitMask;
};
struct RTCPPacketRTPFBTMMBRItem {
  uint32_t SSRC;
  uint32_t MaxTotalMediaBitRate;  // kbit/s
  uint32_t MeasuredOverhead;      // 9 bits
};
struct RTCPPacketPSFBSLIItem {
  uint16_t FirstMB;       // 13 bits
  uint16_t NumberOfMB;    // 13 bits
  uint8_t PictureId;      // 6 bits
};
constexpr size_t kRtcpRpsiDataSize = 30;
struct RTCPPacketPSFBRPSI {
  uint32_t SenderSSRC;
  uint32_t MediaSSRC;
  uint8_t PayloadType;
  uint16_t NumberOfValidBits;
  uint8_t NativeBitString[kRtcpRpsiDataSize];
};
struct RTCPPacketPSFBFIRItem {
  uint32_t SSRC;
  uint8_t CommandSequenceNumber;
};
struct RTCPPacketPSFBREMBItem {
  uint32_t BitRate;  // bit/s
  uint8_t NumberOfSSRCs;
  uint32_t SSRCs[255];
};
struct RTCPPacketAPP {
  uint8_t SubType;
  uint32_t Name;
  uint8_t Data[128];
  uint16_t Size;
};
struct RTCPPacketXRVOIPMetricItem {
  uint32_t OriginatorSSRC;
  uint32_t SSRC;
  RTCPVoIPMetric Metric;
};

// The current item; only the member named by the packet type is current.
struct RTCPPacket {
  RTCPPacketRR RR;
  RTCPPacketSR SR;
  RTCPPacketReportBlockItem ReportBlockItem;
  RTCPPacketSDESCName CName;
  RTCPPacketBYE BYE;
  RTCPPacketExtendedJitterReportItem ExtendedJitterReportItem;
  RTCPPacketFeedback Feedback;  // NACK, TMMBR, TMMBN, PLI, SLI, FIR, APP feedback
  RTCPPacketRTPFBNACKItem NACKItem;
  RTCPPacketRTPFBTMMBRItem TMMBRItem;  // TMMBN items too
  RTCPPacketPSFBSLIItem SLIItem;
  RTCPPacketPSFBRPSI RPSI;
  RTCPPacketPSFBFIRItem FIRItem;
  RTCPPacketPSFBREMBItem REMBItem;
  RTCPPacketAPP APP;
  RTCPPacketXRVOIPMetricItem XRVOIPMetricItem;
};

struct RTCPCommonHeader {
  uint8_t V = 0;               // version
  bool P = false;              // padding
  uint8_t IC = 0;              // item count or format
  uint8_t PT = 0;              // packet type
  uint16_t LengthInOctets = 0;  // (length field + 1) * 4
};

// False when fewer than 4 bytes are available, the version is not 2 or the
// length in bytes is 0 as a 16-bit number.
bool RTCPParseCommonHeader(const uint8_t* begin, const uint8_t* end, RTCPCommonHeader* header);

// The mantissa shifted by the exponent, computed wide and held at
// 0xFFFFFFFF so that large exponents cannot overflow.
uint32_t ShiftedBitrate(uint32_t mantissa, uint8_t exponent);

class RTCPParserV2 {
 public:
  RTCPParserV2(const uint8_t* data, size_t length, bool reduced_size_allowed);

  bool IsValid() const { return valid_; }
  RTCPPacketTypes PacketType() const { return packet_type_; }
  const RTCPPacket& Packet() const { return packet_; }
  // Bytes from the position to the end of the whole packet.
  ptrdiff_t LengthLeft() const { return end_ - pos_; }

  RTCPPacketTypes Begin();
  RTCPPacketTypes Iterate();

 private:
  enum class State {
    kTopLevel,
    kReportBlockItem,
    kSdesChunk,
    kExtendedJitterItem,
    kNackItem,
    kTmmbrItem,
    kTmmbnItem,
    kSliItem,
    kRpsiItem,
    kFirItem,
    kPsfbAppItem,
    kPsfbRembItem,
    kAppItem,
  };

  void Validate();
  void IterateTopLevel();
  void IterateReportBlockItem();
  void IterateSdesChunk();
  void IterateExtendedJitterItem();
  void IterateNackItem();
  void IterateTmmbItem(RTCPPacketTypes code);
  void IterateSliItem();
  void IterateRpsiItem();
  void IterateFirItem();
  void IteratePsfbAppItem();
  void IterateRembItem();
  void IterateAppItem();

  bool ParseSr();
  bool ParseRr();
  bool ParseSdes();
  bool ParseBye();
  bool ParseApp(const RTCPCommonHeader& header);
  bool ParseFeedback(const RTCPCommonHeader& header);
  bool ParseXr();
  bool ParseSdesChunk();

  void EndCurrentBlock() { pos_ = block_end_; }
  ptrdiff_t BlockLeft() const { return block_end_ - pos_; }
  uint32_t Read32();
  uint16_t Read16();

  const uint8_t* const begin_;
  const uint8_t* const end_;
  const bool reduced_size_allowed_;
  bool valid_ = false;
  const uint8_t* pos_;
  const uint8_t* block_end_;
  State state_ = State::kTopLevel;
  uint8_t number_of_blocks_ = 0;
  RTCPPacketTypes packet_type_ = kRtcpNotValidCode;
  RTCPPacket packet_{};
};

// A plain walk over the common headers of a compound packet.
class RTCPPacketIterator {
 public:
  RTCPPacketIterator(uint8_t* data, size_t length);
  const RTCPCommonHeader* Begin();
  const RTCPCommonHeader* Iterate();
  const RTCPCommonHeader* Current() const;

 private:
  uint8_t* const begin_;
  uint8_t* const end_;
  uint8_t* pos_;
  bool at_end_ = false;
  RTCPCommonHeader header_;
};

}  // namespace RTCPUtility
}  // namespace KovraRTC
