// Shared value sets, payload records and the callback interfaces between
// the RTP sender and receiver and their owner (the video engine's packer
// and unpacker, the voice engine's channel).
#pragma once

#include <cstdint>

#include "media/video_coding/rtp_video_header.h"
#include "media/video_coding/video_codec_interface.h"
#include "media/video_transport/rtp_rtcp/rtp_header.h"

namespace KovraRTC {

enum { kRtpHeaderSize = 12 };
// Largest RTP packet built or kept anywhere in the stack (header included).
enum { IP_PACKET_SIZE = 1400 };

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

// Process-wide do-nothing instances, created on first use.
RtpData* NullObjectRtpData();
RtpFeedback* NullObjectRtpFeedback();
RtpAudioFeedback* NullObjectRtpAudioFeedback();

}  // namespace KovraRTC
