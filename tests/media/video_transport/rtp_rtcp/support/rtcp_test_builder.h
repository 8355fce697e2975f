// Builds RTCP packets for tests straight from the RFC layouts (3550 SR, RR,
// SDES, BYE, APP; 4585 generic NACK, PLI, SLI, RPSI, application layer
// feedback; 5104 FIR, TMMBR, TMMBN; 3611 VoIP metrics; 5450 extended
// jitter), independently of the parser under test. Lengths are filled in
// when each packet is closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KovraRTC {
namespace test {

// Appends RTCP packets to one buffer, so chained calls make a compound packet. A packet method
// writes a header with a zero length, adds its fields in network byte order and ends in Close,
// which patches the length in. open_ keeps the start of the latest packet, so ReportBlock can
// extend it and have the length written again.
class RtcpBuilder {
 public:
  // The reference points into the builder, so copy the bytes when the builder is a temporary in a
  // call chain.
  const std::vector<uint8_t>& bytes() const { return buf_; }

  RtcpBuilder& Sr(uint32_t ssrc, uint32_t ntp_s, uint32_t ntp_f, uint32_t rtp_ts, uint32_t packets,
                  uint32_t octets, int report_blocks) {
    // The count only fills the header; the caller adds that many ReportBlock calls next. An SR
    // alone has 28 bytes, length 6; one block makes 52, length 12.
    Open(report_blocks, 200);
    U32(ssrc), U32(ntp_s), U32(ntp_f), U32(rtp_ts), U32(packets), U32(octets);
    return Close();
  }
  RtcpBuilder& Rr(uint32_t ssrc, int report_blocks) {
    Open(report_blocks, 201);
    U32(ssrc);
    return Close();
  }
  RtcpBuilder& ReportBlock(uint32_t ssrc, uint8_t fraction, uint32_t cumulative, uint32_t ext_high,
                           uint32_t jitter, uint32_t lsr, uint32_t dlsr) {
    U32(ssrc);
    // Only the low 24 bits go out, so 0xFFFFFFFF is sent as FF FF FF, which is -1 in this signed
    // field.
    U8(fraction), U8(cumulative >> 16), U8(cumulative >> 8), U8(cumulative);
    U32(ext_high), U32(jitter), U32(lsr), U32(dlsr);
    return Close();
  }
  // One chunk per (ssrc, cname): a CNAME item, a null item, padding to 4.
  RtcpBuilder& Sdes(const std::vector<std::pair<uint32_t, std::string>>& chunks) {
    Open(static_cast<int>(chunks.size()), 202);
    for (const auto& c : chunks) {
      U32(c.first);
      // Padding is counted from the first item: "abc" takes 2 + 3 + 1 = 6 bytes and gets two more
      // zeros.
      const size_t start = buf_.size();
      U8(1), U8(static_cast<uint8_t>(c.second.size()));
      buf_.insert(buf_.end(), c.second.begin(), c.second.end());
      U8(0);
      while ((buf_.size() - start) % 4) U8(0);
    }
    return Close();
  }
  RtcpBuilder& Bye(const std::vector<uint32_t>& ssrcs) {
    Open(static_cast<int>(ssrcs.size()), 203);
    for (uint32_t s : ssrcs) U32(s);
    return Close();
  }
  RtcpBuilder& App(uint8_t subtype, uint32_t ssrc, const char name[4], const std::vector<uint8_t>& data) {
    Open(subtype, 204);
    U32(ssrc);
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(name[i]));
    // Not padded: data must be whole words, since Close drops a remainder from the length.
    buf_.insert(buf_.end(), data.begin(), data.end());
    return Close();
  }
  RtcpBuilder& Nack(uint32_t sender, uint32_t media, const std::vector<std::pair<uint16_t, uint16_t>>& items) {
    Fb(205, 1, sender, media);
    for (const auto& i : items) U16(i.first), U16(i.second);
    return Close();
  }
  // Items: ssrc, exponent, mantissa, overhead.
  struct Tmmb {
    uint32_t ssrc;
    uint8_t exp;
    uint32_t mantissa;
    uint16_t overhead;
  };
  RtcpBuilder& Tmmbr(uint32_t sender, const std::vector<Tmmb>& items, uint8_t fmt = 3) {
    Fb(205, fmt, sender, 0);
    for (const auto& i : items) {
      U32(i.ssrc);
      // The fields take 6, 17 and 9 bits. Exponent 1, mantissa 1000 and overhead 40 give
      // 0x0407D028, a rate of 1000 * 2 = 2000 bit/s.
      U32((uint32_t{i.exp} << 26) | ((i.mantissa & 0x1FFFF) << 9) | (i.overhead & 0x1FF));
    }
    return Close();
  }
  RtcpBuilder& SrReq(uint32_t sender, uint32_t media) {
    Fb(205, 5, sender, media);
    return Close();
  }
  RtcpBuilder& Pli(uint32_t sender, uint32_t media) {
    Fb(206, 1, sender, media);
    return Close();
  }
  RtcpBuilder& Sli(uint32_t sender, uint32_t media, uint16_t first, uint16_t number, uint8_t picture) {
    Fb(206, 2, sender, media);
    U32((uint32_t{first} << 19) | (uint32_t{number & 0x1FFFu} << 6) | (picture & 0x3F));
    return Close();
  }
  RtcpBuilder& Rpsi(uint32_t sender, uint32_t media, uint8_t pt, const std::vector<uint8_t>& bits,
                    uint8_t padding_bits) {
    Fb(206, 3, sender, media);
    // padding_bits is written as given and has to match the zeros added below: three bytes in bits
    // need three zero bytes, so 24.
    U8(padding_bits), U8(pt & 0x7F);
    buf_.insert(buf_.end(), bits.begin(), bits.end());
    while (buf_.size() % 4) U8(0);  // FCI padded to 32 bits
    return Close();
  }
  RtcpBuilder& Fir(uint32_t sender, const std::vector<std::pair<uint32_t, uint8_t>>& items) {
    Fb(206, 4, sender, 0);
    for (const auto& i : items) U32(i.first), U8(i.second), U8(0), U8(0), U8(0);
    return Close();
  }
  RtcpBuilder& Remb(uint32_t sender, uint8_t exp, uint32_t mantissa, const std::vector<uint32_t>& ssrcs,
                    int announced = -1) {
    Fb(206, 15, sender, 0);
    U8('R'), U8('E'), U8('M'), U8('B');
    // A non-negative announced replaces the real count, so a test can state more or fewer SSRCs
    // than follow.
    U8(static_cast<uint8_t>(announced < 0 ? ssrcs.size() : static_cast<size_t>(announced)));
    // The exponent has 6 bits and the mantissa 18: exponent 2 and mantissa 0x12345 give 09 23 45.
    U8(static_cast<uint8_t>((exp << 2) | ((mantissa >> 16) & 3))), U8(mantissa >> 8), U8(mantissa);
    for (uint32_t s : ssrcs) U32(s);
    return Close();
  }
  RtcpBuilder& ExtendedJitter(const std::vector<uint32_t>& jitters) {
    Open(static_cast<int>(jitters.size()), 195);
    for (uint32_t j : jitters) U32(j);
    return Close();
  }
  // RFC 3611 section 4.7: block type 7, length 8 words.
  RtcpBuilder& XrVoip(uint32_t originator, uint32_t ssrc, const std::vector<uint8_t>& metrics28) {
    Open(0, 207);
    U32(originator);
    // The 8 words are the SSRC and the metrics, so metrics28 must hold exactly 28 bytes.
    U8(7), U8(0), U16(8);
    U32(ssrc);
    buf_.insert(buf_.end(), metrics28.begin(), metrics28.end());
    return Close();
  }
  RtcpBuilder& Raw(const std::vector<uint8_t>& bytes) {
    Close();
    // No packet is open from here, so a later Close leaves the raw bytes alone.
    open_ = -1;
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Sets the open packet's length to what was written so far; the packet
  // stays open so that report blocks may follow an SR or RR.
  RtcpBuilder& Close() {
    if (open_ >= 0) {
      // RTCP lengths are 32-bit words minus one: a 12-byte PLI gives 2.
      const size_t words = (buf_.size() - static_cast<size_t>(open_)) / 4 - 1;
      buf_[static_cast<size_t>(open_) + 2] = static_cast<uint8_t>(words >> 8);
      buf_[static_cast<size_t>(open_) + 3] = static_cast<uint8_t>(words);
    }
    return *this;
  }

 private:
  void Open(int count, uint8_t pt) {
    Close();
    open_ = static_cast<long>(buf_.size());
    // Version 2 without the padding bit. Count, FMT and subtype share the low five bits, so 33
    // would go out as 1.
    U8(static_cast<uint8_t>(0x80 | (count & 0x1F))), U8(pt), U16(0);
  }
  void Fb(uint8_t pt, uint8_t fmt, uint32_t sender, uint32_t media) {
    Open(fmt, pt);
    U32(sender), U32(media);
  }
  void U8(uint32_t v) { buf_.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) { U8(v >> 8), U8(v); }
  void U32(uint32_t v) { U16(v >> 16), U16(v); }

  std::vector<uint8_t> buf_;
  long open_ = -1;
};

}  // namespace test
}  // namespace KovraRTC
