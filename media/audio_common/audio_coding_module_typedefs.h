// Types of the audio coding module's interface: the frame types and
// fragmentation record handed to the packetizer, the received packet's
// header, the callbacks the voice engine implements and the receive-side
// settings and statistics.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

// The frame types and the fragment record of the audio coding module; their
// own namespace keeps them apart from the video coding module's types of the
// same names (media/video_coding_types/video_codec_interface.h).
namespace acm {

enum FrameType {
  kFrameEmpty = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
  // Silence-packet schedule only: a silence frame that carries no payload
  // and need not be sent, and one that is to be sent.
  kAudioFrameSilenceSkip = 8,
  kAudioFrameSilenceSend = 9
};

// Up to three blocks of one RFC 2198 payload, newest first.
struct RTPFragmentationHeader {
  enum { kMaxFragments = 3 };
  uint16_t fragmentation_vector_size;
  size_t fragmentation_offset[kMaxFragments];
  size_t fragmentation_length[kMaxFragments];
  uint16_t fragmentation_time_diff[kMaxFragments];
  uint8_t fragmentation_pl_type[kMaxFragments];
};

}  // namespace acm

// What the jitter buffer needs of a received packet's RTP header.
struct KovraRtcRTPHeader {
  bool marker_bit;
  uint8_t payload_type;
  uint16_t sequence_number;
  uint32_t timestamp;
  uint32_t ssrc;
  uint8_t channels;
};

enum AudioPlayoutMode { voice = 0, fax = 1, streaming = 2, off = 3 };

enum DtxModes { kDtxModeNormal = 0, kDtxModeLegacy = 1, kDtxModeSilencePackets = 2 };

struct ACMNetworkStatistics {
  uint16_t currentBufferSize;
  uint16_t preferredBufferSize;
  bool jitterPeaksFound;
  uint16_t currentPacketLossRate;
  uint16_t currentDiscardRate;
  uint16_t currentExpandRate;
  uint16_t currentPreemptiveRate;
  uint16_t currentAccelerateRate;
  int32_t clockDriftPPM;
  int meanWaitingTimeMs;
  int medianWaitingTimeMs;
  int minWaitingTimeMs;
  int maxWaitingTimeMs;
};

struct AudioDecodingCallStats {
  int calls_to_silence_generator;
  int calls_to_neteq;
  int decoded_normal;
  int decoded_plc;
  int decoded_cng;
  int decoded_plc_cng;
};

class AudioPacketizationCallback {
 public:
  virtual ~AudioPacketizationCallback() {}
  // Negative on failure.
  virtual int32_t SendData(acm::FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                           const uint8_t* payload_data, uint16_t payload_len_bytes,
                           const acm::RTPFragmentationHeader* fragmentation) = 0;
};

class ACMVADCallback {
 public:
  virtual ~ACMVADCallback() {}
  // The encoding type of each frame handed to the packetizer.
  virtual int32_t InFrameType(int16_t frame_type) = 0;
};

class ACMAudioFileCallback {
 public:
  virtual ~ACMAudioFileCallback() {}
  // Every 10 ms of playout.
  virtual void OnDecodedAudio(uint32_t timestamp, int reserved, const int16_t* samples,
                              uint32_t bytes) = 0;
  // Every 10 ms handed to the encoder.
  virtual void OnEncoderInput(uint32_t timestamp, int reserved, const int16_t* samples,
                              uint32_t bytes) = 0;
};

}  // namespace KovraRTC
