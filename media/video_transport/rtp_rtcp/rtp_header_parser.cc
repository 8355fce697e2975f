/*
 * Keeps a table of header extensions behind a lock and parses each packet against a private copy
 * of it. Registration can therefore run beside parsing on another thread, and takes effect for the
 * next Parse that copies the table.
 */
#include "media/video_transport/rtp_rtcp/rtp_header_parser.h"

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_transport/rtp_rtcp/rtp_header_extension.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace KovraRTC {

class RtpHeaderParserImpl : public RtpHeaderParser {
 public:
  RtpHeaderParserImpl() : critSect_(CriticalSectionWrapper::CreateCriticalSection()) {}

  bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) const override {
    *header = RTPHeader();
    RtpHeaderExtensionMap map;
    {
      // The scope ends before parsing starts, so the lock covers the copy alone and a long parse
      // holds up neither registration nor other parses.
      CriticalSectionScoped cs(critSect_.get());
      rtp_header_extension_map_.GetCopy(&map);
    }
    RtpUtility::RTPHeaderParser parser(packet, length);
    if (!parser.Parse(*header, &map)) {
      Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "IncomingPacket invalid RTP header");
      return false;
    }
    return true;
  }

  bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) override {
    CriticalSectionScoped cs(critSect_.get());
    return rtp_header_extension_map_.Register(type, id) == 0;
  }

  bool DeregisterRtpHeaderExtension(RTPExtensionType type) override {
    CriticalSectionScoped cs(critSect_.get());
    return rtp_header_extension_map_.Deregister(type) == 0;
  }

 private:
  std::unique_ptr<CriticalSectionWrapper> critSect_;
  RtpHeaderExtensionMap rtp_header_extension_map_;
};

// The caller owns the returned object.
RtpHeaderParser* RtpHeaderParser::Create() { return new RtpHeaderParserImpl(); }

// Needs no instance: the check uses neither the extension table nor the lock.
bool RtpHeaderParser::IsRtcp(const uint8_t* packet, size_t length) {
  return RtpUtility::RTPHeaderParser(packet, length).RTCP();
}

}  // namespace KovraRTC
