// Shared value sets, payload records and the callback interfaces between
// the RTP sender and receiver and their owner (the video engine's packer
// and unpacker, the voice engine's channel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/video_coding_types/rtp_video_header.h"
#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_transport/rtp_rtcp/rtp_header.h"

namespace KovraRTC {

enum { kRtpHeaderSize = 12 };
// Largest RTP packet built or kept anywhere in the stack (header included).
enum { IP_PACKET_SIZE = 1400 };
// Longest CNAME kept, with its terminating zero (RFC 3550 SDES items carry
// at most 255 bytes).
constexpr size_t kRtcpCnameSize = 256;

enum StorageType { kDontStore = 0, kDontRetransmit = 1, kAllowRetransmission = 2 };
enum RtxMode { kRtxOff = 0, kRtxRetransmitted = 1, kRtxAll = 2 };

struct AudioPayload {
  uint32_t frequency;
  uint8_t channels;
  uint32_t rate;
};

struct VideoPayload {
  RtpVideoCodecTypes videoCodecType;
  uint32_t maxRate;
};

union PayloadUnion {
  AudioPayload Audio;
  VideoPayload Video;
};

namespace RtpUtility {

// One registered payload type.
struct Payload {
  char name[kPayloadNameSize];
  bool audio;
  PayloadUnion typeSpecific;
};

}  // namespace RtpUtility

// One received packet's header as the video path gets it. Its own namespace
// keeps it apart from the audio coding module's record of the same name.
namespace rtp {

struct AudioHeaderRecord {
  uint8_t numEnergy;
  uint8_t arrOfEnergy[kRtpCsrcSize];
  bool isCNG;
  uint8_t channel;
};

union RTPTypeHeader {
  AudioHeaderRecord Audio;
  RTPVideoHeader Video;
};

struct KovraRtcRTPHeader {
  RTPHeader header;
  FrameType frameType;
  RTPTypeHeader type;
  // 1 for the plain web peer; 10 and above when H.264 travels as RFC 6184.
  uint8_t interopVersion;
  int64_t timeValue;
};

}  // namespace rtp

// Where the RTP sender's packets go.
class Transport {
 public:
  virtual ~Transport() {}
  // The RTP sender treats a negative answer as a failed send.
  virtual int SendPacket(int channel, const uint8_t* data, int length, int frame_type, uint32_t frame_number,
                         int packet_count, int packet_index, int stream) = 0;
  // > 0 means sent.
  virtual int SendRTCPPacket(int channel, const uint8_t* data, int length) = 0;
};

class RtpData {
 public:
  virtual ~RtpData() {}
  virtual int32_t OnReceivedPayloadData(const uint8_t* payload_data, uint32_t payload_size,
                                        const rtp::KovraRtcRTPHeader* rtp_header) = 0;
  virtual bool OnRecoveredPacket(const uint8_t* packet, int packet_length) = 0;
};

class RtpFeedback {
 public:
  virtual ~RtpFeedback() {}
  // -1 = failure.
  virtual int32_t OnInitializeDecoder(int32_t id, int8_t payload_type, const char payload_name[kPayloadNameSize],
                                      int frequency, uint8_t channels, uint32_t rate) = 0;
  virtual void OnIncomingSSRCChanged(int32_t id, uint32_t ssrc) = 0;
  virtual void OnIncomingCSRCChanged(int32_t id, uint32_t csrc, bool added) = 0;
  virtual void ResetStatistics(uint32_t ssrc) = 0;
};

class RtpAudioFeedback {
 public:
  virtual ~RtpAudioFeedback() {}
  virtual void OnPlayTelephoneEvent(int32_t id, uint8_t event, uint16_t length_ms, uint8_t volume) = 0;
};

class NullRtpData : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, uint32_t, const rtp::KovraRtcRTPHeader*) override { return 0; }
  bool OnRecoveredPacket(const uint8_t*, int) override { return true; }
};

class NullRtpFeedback : public RtpFeedback {
 public:
  int32_t OnInitializeDecoder(int32_t, int8_t, const char[kPayloadNameSize], int, uint8_t, uint32_t) override {
    return 0;
  }
  void OnIncomingSSRCChanged(int32_t, uint32_t) override {}
  void OnIncomingCSRCChanged(int32_t, uint32_t, bool) override {}
  void ResetStatistics(uint32_t) override {}
};

class NullRtpAudioFeedback : public RtpAudioFeedback {
 public:
  void OnPlayTelephoneEvent(int32_t, uint8_t, uint16_t, uint8_t) override {}
};

// An RFC 3611 VoIP metrics report block, in wire order.
struct RTCPVoIPMetric {
  uint8_t lossRate = 0;
  uint8_t discardRate = 0;
  uint8_t burstDensity = 0;
  uint8_t gapDensity = 0;
  uint16_t burstDuration = 0;
  uint16_t gapDuration = 0;
  uint16_t roundTripDelay = 0;
  uint16_t endSystemDelay = 0;
  uint8_t signalLevel = 0;
  uint8_t noiseLevel = 0;
  uint8_t RERL = 0;
  uint8_t Gmin = 0;
  uint8_t Rfactor = 0;
  uint8_t extRfactor = 0;
  uint8_t MOSLQ = 0;
  uint8_t MOSCQ = 0;
  uint8_t RXconfig = 0;
  uint16_t JBnominal = 0;
  uint16_t JBmax = 0;
  uint16_t JBabsMax = 0;
};

// One report block of a received SR or RR: who reported (remoteSSRC)
// about which of our sources (sourceSSRC).
struct RTCPReportBlock {
  uint32_t remoteSSRC = 0;
  uint32_t sourceSSRC = 0;
  uint8_t fractionLost = 0;
  uint32_t cumulativeLost = 0;  // 24 bits
  uint32_t extendedHighSeqNum = 0;
  uint32_t jitter = 0;
  uint32_t lastSR = 0;
  uint32_t delaySinceLastSR = 0;  // 1/65536 s
};
typedef std::vector<RTCPReportBlock> ReportBlockList;

// What the remote sender's latest sender report said.
struct RTCPSenderInfo {
  uint32_t NTPseconds = 0;
  uint32_t NTPfraction = 0;
  uint32_t RTPtimeStamp = 0;
  uint32_t sendPacketCount = 0;
  uint32_t sendOctetCount = 0;
};

// Received RTCP for the application: APP packets, VoIP metrics and any
// packet that is not a sender report from the remote SSRC.
class RtcpFeedback {
 public:
  virtual void OnRtcpAppData(int32_t id, uint8_t sub_type, uint32_t name, uint16_t length, const uint8_t* data) = 0;
  virtual void OnRtcpVoipMetric(int32_t id, const RTCPVoIPMetric& metric) = 0;
  virtual void OnRtcpReceiverReport(int32_t id, uint32_t remote_ssrc) = 0;

 protected:
  virtual ~RtcpFeedback() {}
};

// Key-frame and reference-picture requests received by RTCP.
class RtcpIntraFrameObserver {
 public:
  virtual void OnReceivedIntraFrameRequest(uint32_t ssrc) = 0;
  virtual void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) = 0;
  virtual void OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) = 0;
  virtual void OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) = 0;

 protected:
  virtual ~RtcpIntraFrameObserver() {}
};

// Bandwidth feedback received by RTCP: REMB or TMMBR estimates (bit/s) and
// report blocks with the round trip they gave.
class RtcpBandwidthObserver {
 public:
  virtual void OnReceivedEstimatedBitrate(uint32_t bitrate) = 0;
  virtual void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, uint16_t rtt, int64_t now_ms) = 0;
  // The bitrate controller hands its observers to their callers to own.
  virtual ~RtcpBandwidthObserver() {}
};

// Process-wide do-nothing instances, created on first use.
RtpData* NullObjectRtpData();
RtpFeedback* NullObjectRtpFeedback();
RtpAudioFeedback* NullObjectRtpAudioFeedback();

}  // namespace KovraRTC
