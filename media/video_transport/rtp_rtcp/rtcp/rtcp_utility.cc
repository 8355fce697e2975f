/*
 * Decodes compound RTCP packets step by step: the caller starts with Begin, repeats Iterate until
 * it answers kRtcpNotValidCode, and reads the matching member of the packet record after each
 * step. IterateTopLevel reads a block's common header, sets block_end_ and hands over to a Parse
 * method, which reports the block and picks the state for the items inside it. Later calls go
 * straight to that state's handler, which returns one item or, when the block is used up, moves on
 * to the next block. The shared cursor is pos_, and handlers compare BlockLeft with what they need
 * before reading. RTCPPacketIterator is a simpler walk that visits headers only.
 */
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_utility.h"

#include <algorithm>
#include <cstring>

namespace KovraRTC {
namespace RTCPUtility {

namespace {
constexpr uint8_t kPtExtendedJitter = 195;
constexpr uint8_t kPtSr = 200;
constexpr uint8_t kPtRr = 201;
constexpr uint8_t kPtSdes = 202;
constexpr uint8_t kPtBye = 203;
constexpr uint8_t kPtApp = 204;
constexpr uint8_t kPtRtpfb = 205;
constexpr uint8_t kPtPsfb = 206;
constexpr uint8_t kPtXr = 207;

// Accepts 0x20 to 0x7B except the percent sign and backslash. One refused character makes
// ParseSdesChunk give up on the whole SDES block, not just on that name.
bool CnameCharacterAllowed(uint8_t c) { return c >= 0x20 && c <= 0x7B && c != '%' && c != '\\'; }
}  // namespace

// The fields are filled in even when the answer is false, so callers must not use them then. A
// length field of 6 gives (6 + 1) * 4 = 28 bytes.
bool RTCPParseCommonHeader(const uint8_t* begin, const uint8_t* end, RTCPCommonHeader* header) {
  if (begin == nullptr || end - begin < 4) return false;
  header->V = begin[0] >> 6;
  header->P = (begin[0] & 0x20) != 0;
  header->IC = begin[0] & 0x1F;
  header->PT = begin[1];
  header->LengthInOctets = static_cast<uint16_t>((((begin[2] << 8) | begin[3]) + 1) * 4);
  // A length field of 0x3FFF gives 65536, which becomes 0 in 16 bits. Refusing 0 guarantees that
  // an accepted header moves a walk forward by at least 4 bytes, so the loops here end.
  return header->V == 2 && header->LengthInOctets != 0;
}

uint32_t ShiftedBitrate(uint32_t mantissa, uint8_t exponent) {
  if (mantissa == 0) return 0;
  // Must come before the shift, because 6-bit exponents reach 63. Below 32, even a full 32-bit
  // mantissa fits in the 64-bit intermediate. Mantissa 0x20000 with exponent 15 is 2^32, one above
  // the limit, and is held at 0xFFFFFFFF.
  if (exponent >= 32) return 0xFFFFFFFFu;
  const uint64_t wide = static_cast<uint64_t>(mantissa) << exponent;
  return wide > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(wide);
}

// Null data gives an empty range, which Validate leaves invalid, so Iterate then answers
// kRtcpNotValidCode.
RTCPParserV2::RTCPParserV2(const uint8_t* data, size_t length, bool reduced_size_allowed)
    : begin_(data),
      end_(data == nullptr ? data : data + length),
      reduced_size_allowed_(reduced_size_allowed),
      pos_(data),
      block_end_(data) {
  Validate();
}

// Looks at the first header only. Unless reduced size is allowed, the packet has to open with a
// sender or receiver report; later blocks are checked as the walk reaches them.
void RTCPParserV2::Validate() {
  RTCPCommonHeader header;
  if (!RTCPParseCommonHeader(begin_, end_, &header)) return;
  valid_ = reduced_size_allowed_ || header.PT == kPtSr || header.PT == kPtRr;
}

// Rewinds to the first block and returns its code, so a packet can be walked more than once.
RTCPPacketTypes RTCPParserV2::Begin() {
  pos_ = begin_;
  block_end_ = begin_;
  state_ = State::kTopLevel;
  return Iterate();
}

RTCPPacketTypes RTCPParserV2::Iterate() {
  // Cleared first so that a handler which finds nothing more leaves the end marker in place
  // without having to set it.
  packet_type_ = kRtcpNotValidCode;
  if (!valid_) return packet_type_;
  switch (state_) {
    case State::kTopLevel: IterateTopLevel(); break;
    case State::kReportBlockItem: IterateReportBlockItem(); break;
    case State::kSdesChunk: IterateSdesChunk(); break;
    case State::kExtendedJitterItem: IterateExtendedJitterItem(); break;
    case State::kNackItem: IterateNackItem(); break;
    case State::kTmmbrItem: IterateTmmbItem(kRtcpRtpfbTmmbrItemCode); break;
    case State::kTmmbnItem: IterateTmmbItem(kRtcpRtpfbTmmbnItemCode); break;
    case State::kSliItem: IterateSliItem(); break;
    case State::kRpsiItem: IterateRpsiItem(); break;
    case State::kFirItem: IterateFirItem(); break;
    case State::kPsfbAppItem: IteratePsfbAppItem(); break;
    case State::kPsfbRembItem: IterateRembItem(); break;
    case State::kAppItem: IterateAppItem(); break;
  }
  return packet_type_;
}

// Does no bounds check: the caller must already know that 4 bytes are left in the block. The same
// holds for Read16 with 2 bytes.
uint32_t RTCPParserV2::Read32() {
  const uint32_t v = (uint32_t{pos_[0]} << 24) | (uint32_t{pos_[1]} << 16) | (uint32_t{pos_[2]} << 8) | pos_[3];
  pos_ += 4;
  return v;
}

uint16_t RTCPParserV2::Read16() {
  const uint16_t v = static_cast<uint16_t>((pos_[0] << 8) | pos_[1]);
  pos_ += 2;
  return v;
}

// Loops until a block yields a code or no complete block remains. Item handlers call it too once
// their block is used up, so a single Iterate call goes from the last item of one block to the
// code of the next instead of reporting a false end.
void RTCPParserV2::IterateTopLevel() {
  for (;;) {
    state_ = State::kTopLevel;
    RTCPCommonHeader header;
    if (!RTCPParseCommonHeader(pos_, end_, &header)) return;
    if (header.LengthInOctets > end_ - pos_) return;  // runs past the packet
    // Item reads are bounded by this block and not by the packet, so a short block cannot take
    // bytes from its neighbour.
    block_end_ = pos_ + header.LengthInOctets;
    bool produced = false;
    switch (header.PT) {
      case kPtExtendedJitter:
        pos_ += 4;
        number_of_blocks_ = header.IC;
        state_ = State::kExtendedJitterItem;
        packet_type_ = kRtcpExtendedIjCode;
        produced = true;
        break;
      case kPtSr:
        number_of_blocks_ = header.IC;
        produced = ParseSr();
        break;
      case kPtRr:
        number_of_blocks_ = header.IC;
        produced = ParseRr();
        break;
      case kPtSdes:
        number_of_blocks_ = header.IC;
        produced = ParseSdes();
        break;
      case kPtBye:
        number_of_blocks_ = header.IC;
        produced = ParseBye();
        break;
      case kPtApp:
        produced = ParseApp(header);
        break;
      case kPtRtpfb:
      case kPtPsfb:
        produced = ParseFeedback(header);
        break;
      case kPtXr:
        produced = ParseXr();
        break;
      default:
        break;
    }
    if (produced) return;
    // Reached when a Parse method refused the block or its type is unknown. Jumping to block_end_
    // works however far the method had advanced, and the methods set packet_type_ only once they
    // accept, so no stale code is left behind.
    EndCurrentBlock();
  }
}

// Needs 28 bytes: the 4-byte header plus six 32-bit fields.
bool RTCPParserV2::ParseSr() {
  if (BlockLeft() < 28) return false;
  pos_ += 4;
  packet_type_ = kRtcpSrCode;
  packet_.SR.SenderSSRC = Read32();
  packet_.SR.NTPMostSignificant = Read32();
  packet_.SR.NTPLeastSignificant = Read32();
  packet_.SR.RTPTimestamp = Read32();
  packet_.SR.SenderPacketCount = Read32();
  packet_.SR.SenderOctetCount = Read32();
  packet_.SR.NumberOfReportBlocks = number_of_blocks_;
  if (number_of_blocks_ > 0) {
    state_ = State::kReportBlockItem;
  } else {
    // Without report blocks the state stays kTopLevel. ParseRr enters the item state regardless,
    // and a count of 0 there falls through to the next block with the same result.
    EndCurrentBlock();
  }
  return true;
}

bool RTCPParserV2::ParseRr() {
  if (BlockLeft() < 8) return false;
  pos_ += 4;
  packet_type_ = kRtcpRrCode;
  packet_.RR.SenderSSRC = Read32();
  packet_.RR.NumberOfReportBlocks = number_of_blocks_;
  state_ = State::kReportBlockItem;
  return true;
}

// Reports only that an SDES block has started; the names follow one by one through
// IterateSdesChunk.
bool RTCPParserV2::ParseSdes() {
  if (BlockLeft() < 8) return false;
  pos_ += 4;
  packet_type_ = kRtcpSdesCode;
  state_ = State::kSdesChunk;
  return true;
}

bool RTCPParserV2::ParseBye() {
  pos_ += 4;
  // A BYE that lists no source is skipped without being reported. Advancing by 4 beforehand is
  // within bounds because an accepted header has a length of at least 4.
  if (number_of_blocks_ == 0 || BlockLeft() < 4) return false;
  packet_type_ = kRtcpByeCode;
  packet_.BYE.SenderSSRC = Read32();
  // The other SSRCs and the reason are not items; the block is done.
  EndCurrentBlock();
  return true;
}

bool RTCPParserV2::ParseApp(const RTCPCommonHeader& header) {
  if (BlockLeft() < 12) return false;
  pos_ += 4;
  pos_ += 4;  // SSRC
  packet_type_ = kRtcpAppCode;
  packet_.APP.SubType = header.IC;
  packet_.APP.Name = Read32();
  // The payload has not been read yet, so Size stays 0 until IterateAppItem delivers the first
  // piece.
  packet_.APP.Size = 0;
  state_ = State::kAppItem;
  return true;
}

// Maps the packet type and format to a code and the state that reads its items. Unlisted formats
// are skipped as whole blocks. PLI and the SR request keep kTopLevel because nothing is read after
// their two SSRCs.
bool RTCPParserV2::ParseFeedback(const RTCPCommonHeader& header) {
  if (BlockLeft() < 12) return false;
  RTCPPacketTypes code = kRtcpNotValidCode;
  State next = State::kTopLevel;
  if (header.PT == kPtRtpfb) {
    switch (header.IC) {
      case 1: code = kRtcpRtpfbNackCode; next = State::kNackItem; break;
      case 3: code = kRtcpRtpfbTmmbrCode; next = State::kTmmbrItem; break;
      case 4: code = kRtcpRtpfbTmmbnCode; next = State::kTmmbnItem; break;
      case 5: code = kRtcpRtpfbSrReqCode; break;
      default: return false;
    }
  } else {
    switch (header.IC) {
      case 1: code = kRtcpPsfbPliCode; break;
      case 2: code = kRtcpPsfbSliCode; next = State::kSliItem; break;
      case 3: code = kRtcpPsfbRpsiCode; next = State::kRpsiItem; break;
      case 4: code = kRtcpPsfbFirCode; next = State::kFirItem; break;
      case 15: code = kRtcpPsfbAppCode; next = State::kPsfbAppItem; break;
      default: return false;
    }
  }
  pos_ += 4;
  packet_type_ = code;
  packet_.Feedback.SenderSSRC = Read32();
  packet_.Feedback.MediaSSRC = Read32();
  state_ = next;
  if (next == State::kTopLevel) EndCurrentBlock();
  return true;
}

bool RTCPParserV2::ParseXr() {
  if (BlockLeft() < 8) return false;
  pos_ += 4;
  const uint32_t originator = Read32();
  // Only a VoIP metrics block in first place is read.
  if (BlockLeft() < 4 || pos_[0] != 7 || pos_[1] != 0 || pos_[3] != 8) return false;
  pos_ += 4;
  // The 32 bytes are the SSRC and 28 bytes of metrics, including the reserved one. With the
  // headers and originator SSRC before them, the whole XR block needs at least 44 bytes. Any
  // further report blocks are dropped by EndCurrentBlock.
  if (BlockLeft() < 32) return false;
  RTCPPacketXRVOIPMetricItem& item = packet_.XRVOIPMetricItem;
  item.OriginatorSSRC = originator;
  item.SSRC = Read32();
  RTCPVoIPMetric& m = item.Metric;
  m.lossRate = *pos_++;
  m.discardRate = *pos_++;
  m.burstDensity = *pos_++;
  m.gapDensity = *pos_++;
  m.burstDuration = Read16();
  m.gapDuration = Read16();
  m.roundTripDelay = Read16();
  m.endSystemDelay = Read16();
  m.signalLevel = *pos_++;
  m.noiseLevel = *pos_++;
  m.RERL = *pos_++;
  m.Gmin = *pos_++;
  m.Rfactor = *pos_++;
  m.extRfactor = *pos_++;
  m.MOSLQ = *pos_++;
  m.MOSCQ = *pos_++;
  m.RXconfig = *pos_++;
  pos_++;  // reserved
  m.JBnominal = Read16();
  m.JBmax = Read16();
  m.JBabsMax = Read16();
  packet_type_ = kRtcpXrVoipMetricCode;
  EndCurrentBlock();
  return true;
}

void RTCPParserV2::IterateReportBlockItem() {
  // Stops at whichever comes first, the announced count or the end of the block, so an exaggerated
  // count is harmless and extra bytes after the last report are skipped.
  if (BlockLeft() < 24 || number_of_blocks_ == 0) {
    EndCurrentBlock();
    IterateTopLevel();
    return;
  }
  RTCPPacketReportBlockItem& b = packet_.ReportBlockItem;
  b.SSRC = Read32();
  b.FractionLost = *pos_++;
  b.CumulativeNumOfPacketsLost = (uint32_t{pos_[0]} << 16) | (uint32_t{pos_[1]} << 8) | pos_[2];
  pos_ += 3;
  b.ExtendedHighestSequenceNumber = Read32();
  b.Jitter = Read32();
  b.LastSR = Read32();
  b.DelayLastSR = Read32();
  --number_of_blocks_;
  packet_type_ = kRtcpReportBlockItemCode;
}

// Finds the next chunk with a CNAME, passing over chunks without one. The code is set only after
// the chunk's terminator and padding have been checked, so a truncated chunk is not reported even
// if its name was already copied. If a chunk holds two CNAMEs, the later one wins.
bool RTCPParserV2::ParseSdesChunk() {
  while (number_of_blocks_ > 0) {
    --number_of_blocks_;
    if (BlockLeft() < 4) return false;
    const uint32_t ssrc = Read32();
    const uint8_t* const items_start = pos_;
    bool found = false;
    for (;;) {
      if (BlockLeft() < 1) return false;
      const uint8_t type = *pos_++;
      if (type == 0) {
        // The chunk ends at the next multiple of 4 from its first item.
        const ptrdiff_t used = pos_ - items_start;
        // With a 4-character CNAME the items take 2 + 4 bytes and the terminator 1, so used is 7
        // and pad is 1. With 5 characters used is 8 and pad is 0.
        const ptrdiff_t pad = (4 - used % 4) % 4;
        if (pad > BlockLeft()) return false;
        pos_ += pad;
        break;
      }
      if (BlockLeft() < 1) return false;
      const uint8_t length = *pos_++;
      if (type == 1) {
        // The CNAME must leave room for the chunk's terminating item.
        if (length >= BlockLeft()) return false;
        for (uint8_t i = 0; i < length; ++i) {
          if (!CnameCharacterAllowed(pos_[i])) return false;
        }
        // The one-byte length is at most 255, so the terminating zero lands at index 255 at the
        // latest.
        std::memcpy(packet_.CName.CName, pos_, length);
        packet_.CName.CName[length] = 0;
        found = true;
      } else if (length > BlockLeft()) {
        return false;
      }
      pos_ += length;
    }
    if (found) {
      packet_.CName.SenderSSRC = ssrc;
      packet_type_ = kRtcpSdesChunkCode;
      return true;
    }
  }
  return false;
}

void RTCPParserV2::IterateSdesChunk() {
  if (!ParseSdesChunk()) {
    EndCurrentBlock();
    IterateTopLevel();
  }
}

void RTCPParserV2::IterateExtendedJitterItem() {
  if (BlockLeft() < 4 || number_of_blocks_ == 0) {
    EndCurrentBlock();
    IterateTopLevel();
    return;
  }
  --number_of_blocks_;
  packet_.ExtendedJitterReportItem.Jitter = Read32();
  packet_type_ = kRtcpExtendedIjItemCode;
}

void RTCPParserV2::IterateNackItem() {
  // NACK blocks carry no item count, so pairs are read until the block runs out. The mask is
  // passed on unexpanded.
  if (BlockLeft() < 4) {
    EndCurrentBlock();
    IterateTopLevel();
    return;
  }
  packet_.NACKItem.PacketID = Read16();
  packet_.NACKItem.BitMask = Read16();
  packet_type_ = kRtcpRtpfbNackItemCode;
}

void RTCPParserV2::IterateTmmbItem(RTCPPacketTypes code) {
  if (BlockLeft() < 8) {
    EndCurrentBlock();
    IterateTopLevel();
    return;
  }
  RTCPPacketRTPFBTMMBRItem& item = packet_.TMMBRItem;
  item.SSRC = Read32();
  const uint32_t word = Read32();
  // The word holds 6 bits of exponent, 17 of mantissa and 9 of overhead. Exponent 3 with mantissa
  // 125000 is 1,000,000 bit/s, stored as 1000 kbit/s; the division rounds down, so anything below
  // 1000 bit/s becomes 0.
  const uint8_t exponent = static_cast<uint8_t>(word >> 26);
  const uint32_t mantissa = (word >> 9) & 0x1FFFF;
  item.MaxTotalMediaBitRate = ShiftedBitrate(mantissa, exponent) / 1000;
  item.MeasuredOverhead = word & 0x1FF;
  packet_type_ = code;
}

void RTCPParserV2::IterateSliItem() {
  if (BlockLeft() < 4) {
    EndCurrentBlock();
    IterateTopLevel();
    return;
  }
  const uint32_t word = Read32();
  packet_.SLIItem.FirstMB = static_cast<uint16_t>(word >> 19);
  packet_.SLIItem.NumberOfMB = static_cast<uint16_t>((word >> 6) & 0x1FFF);
  packet_.SLIItem.PictureId = static_cast<uint8_t>(word & 0x3F);
  packet_type_ = kRtcpPsfbSliItemCode;
}

void RTCPParserV2::IterateRpsiItem() {
  const ptrdiff_t left = BlockLeft();
  // The padding may not cover more bits than the string holds.
  if (left < 4 || left > 32 || pos_[0] > (left - 2) * 8) {
    EndCurrentBlock();
    IterateTopLevel();
    return;
  }
  const uint8_t padding_bits = *pos_++;
  packet_.RPSI.SenderSSRC = packet_.Feedback.SenderSSRC;
  packet_.RPSI.MediaSSRC = packet_.Feedback.MediaSSRC;
  packet_.RPSI.PayloadType = *pos_++;
  const size_t bytes = static_cast<size_t>(left - 2);
  std::memcpy(packet_.RPSI.NativeBitString, pos_, bytes);
  packet_.RPSI.NumberOfValidBits = static_cast<uint16_t>(bytes * 8 - padding_bits);
  EndCurrentBlock();
  state_ = State::kTopLevel;
  packet_type_ = kRtcpPsfbRpsiCode;
}

void RTCPParserV2::IterateFirItem() {
  if (BlockLeft() < 8) {
    EndCurrentBlock();
    IterateTopLevel();
    return;
  }
  packet_.FIRItem.SSRC = Read32();
  packet_.FIRItem.CommandSequenceNumber = *pos_;
  // Steps over the sequence number and the three bytes after it, which are not read.
  pos_ += 4;
  packet_type_ = kRtcpPsfbFirItemCode;
}

void RTCPParserV2::IteratePsfbAppItem() {
  // Application feedback that does not start with this identifier is dropped after its block code
  // was reported.
  if (BlockLeft() < 4 || std::memcmp(pos_, "REMB", 4) != 0) {
    EndCurrentBlock();
    IterateTopLevel();
    return;
  }
  pos_ += 4;
  state_ = State::kPsfbRembItem;
  packet_type_ = kRtcpPsfbRembCode;
}

void RTCPParserV2::IterateRembItem() {
  if (BlockLeft() < 4) {
    EndCurrentBlock();
    IterateTopLevel();
    return;
  }
  const uint8_t count = pos_[0];
  const uint8_t exponent = pos_[1] >> 2;
  const uint32_t mantissa = (uint32_t{pos_[1] & 0x03u} << 16) | (uint32_t{pos_[2]} << 8) | pos_[3];
  // Checked before the first SSRC is read. The count is one byte, so at most 255 entries are
  // written, exactly the size of SSRCs.
  if (4 + 4 * ptrdiff_t{count} > BlockLeft()) {
    EndCurrentBlock();
    IterateTopLevel();
    return;
  }
  pos_ += 4;
  packet_.REMBItem.NumberOfSSRCs = count;
  // Mantissa 250000 with exponent 2 gives 1,000,000 bit/s, which is kept in bit/s, unlike the
  // TMMBR rate.
  packet_.REMBItem.BitRate = ShiftedBitrate(mantissa, exponent);
  for (int i = 0; i < count; ++i) packet_.REMBItem.SSRCs[i] = Read32();
  EndCurrentBlock();
  state_ = State::kTopLevel;
  packet_type_ = kRtcpPsfbRembItemCode;
}

void RTCPParserV2::IterateAppItem() {
  if (BlockLeft() <= 3) {
    EndCurrentBlock();
    IterateTopLevel();
    return;
  }
  // Longer payloads arrive in pieces because the state stays kAppItem: 200 bytes give one item of
  // 128 and one of 72. The caller has to join them if it wants the whole.
  const size_t take = std::min<size_t>(128, static_cast<size_t>(BlockLeft()));
  std::memcpy(packet_.APP.Data, pos_, take);
  packet_.APP.Size = static_cast<uint16_t>(take);
  pos_ += take;
  packet_type_ = kRtcpAppItemCode;
}

RTCPPacketIterator::RTCPPacketIterator(uint8_t* data, size_t length)
    : begin_(data), end_(data == nullptr ? data : data + length), pos_(data) {}

const RTCPCommonHeader* RTCPPacketIterator::Begin() {
  pos_ = begin_;
  at_end_ = false;
  return Iterate();
}

// Returns a pointer to header_, which the next call overwrites. A bad or cut-off block ends the
// walk without moving pos_, so further calls keep answering null.
const RTCPCommonHeader* RTCPPacketIterator::Iterate() {
  if (!RTCPParseCommonHeader(pos_, end_, &header_) || header_.LengthInOctets > end_ - pos_) {
    at_end_ = true;
    return nullptr;
  }
  pos_ += header_.LengthInOctets;
  at_end_ = false;
  return &header_;
}

// The failed parse may have left unusable values in header_, hence the at_end_ test. Before Begin
// or Iterate has run, this gives a default header.
const RTCPCommonHeader* RTCPPacketIterator::Current() const { return at_end_ ? nullptr : &header_; }

}  // namespace RTCPUtility
}  // namespace KovraRTC
