// Return codes, protection kinds and the callback interfaces through which
// the coding module talks to the video engine that owns it.
#pragma once

#include <cstdint>

#include "media/video_coding_types/fec_protection_params.h"
#include "media/video_coding_types/rtp_video_header.h"
#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

enum {
  VCM_OK = 0,
  VCM_GENERAL_ERROR = -1,
  VCM_PARAMETER_ERROR = -4,
  VCM_CODEC_ERROR = -6,
  VCM_UNINITIALIZED = -7,
  VCM_NOT_IMPLEMENTED = -20,
  // An encoder answers this when it produced nothing for a frame; a pending
  // key-frame request stays pending.
  VCM_ENCODER_NO_OUTPUT = -622
};

enum VCMVideoProtection {
  kProtectionNack = 0,
  kProtectionNackSender = 1,
  kProtectionNackReceiver = 2,
  kProtectionDualDecoder = 3,
  kProtectionFEC = 4,
  kProtectionNackFEC = 5,
  kProtectionKeyOnLoss = 6,
  kProtectionKeyOnKeyLoss = 7,
  kProtectionPeriodicKeyFrames = 8
};

enum VCMNackMode { kNackNone = 0, kNackAll = 1, kNackSelective = 2 };

class VCMPacketizationCallback {
 public:
  virtual ~VCMPacketizationCallback() {}
  virtual int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                           int64_t capture_time_ms, const uint8_t* payload, uint32_t size,
                           const RTPFragmentationHeader& fragmentation,
                           const RTPVideoHeader* video_header, uint32_t frame_number,
                           int stream_index) = 0;
  virtual int32_t onEncodeVideoSEI(uint8_t** data, int* length) {
    (void)data;
    (void)length;
    return 0;
  }
};

class VCMSendStatisticsCallback {
 public:
  virtual ~VCMSendStatisticsCallback() {}
  virtual int32_t SendStatistics(uint32_t bitrate, uint32_t framerate, double* psnr) = 0;
};

class VCMProtectionCallback {
 public:
  virtual ~VCMProtectionCallback() {}
  virtual int ProtectionRequest(const FecProtectionParams* delta_params,
                                const FecProtectionParams* key_params, uint32_t* sent_video_rate_bps,
                                uint32_t* sent_nack_rate_bps, uint32_t* sent_fec_rate_bps) = 0;
};

class VCMQMSettingsCallback {
 public:
  virtual ~VCMQMSettingsCallback() {}
  virtual int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) = 0;
};

class VCMVideoFileCallback {
 public:
  virtual ~VCMVideoFileCallback() {}
  virtual void OnEncodedFrame(uint32_t timestamp, uint8_t payload_type, const uint8_t* data,
                              uint32_t length) = 0;
};

class VCMFrameTypeCallback {
 public:
  virtual ~VCMFrameTypeCallback() {}
  virtual int32_t RequestKeyFrame(uint32_t uid) = 0;
  virtual int32_t SliceLossIndicationRequest(uint64_t picture_id) {
    (void)picture_id;
    return -1;
  }
};

class VCMReceiveCallback {
 public:
  virtual ~VCMReceiveCallback() {}
  virtual int32_t FrameToRender(uint32_t uid, I420VideoFrame& frame) = 0;
  virtual int32_t ReceivedDecodedReferenceFrame(uint64_t picture_id) {
    (void)picture_id;
    return -1;
  }
  virtual void IncomingCodecChanged(const VideoCodec& codec) { (void)codec; }
};

class VCMReceiveStatisticsCallback {
 public:
  virtual ~VCMReceiveStatisticsCallback() {}
  virtual int32_t OnReceiveStatisticsUpdate(uint32_t bitrate, uint32_t frame_rate) = 0;
};

class VCMDecoderTimingCallback {
 public:
  virtual ~VCMDecoderTimingCallback() {}
  virtual void OnDecoderTiming(int decode_ms, int max_decode_ms, int current_delay_ms, int target_delay_ms,
                               int jitter_buffer_ms, int min_playout_delay_ms, int render_delay_ms) = 0;
};

class VCMPacketRequestCallback {
 public:
  virtual ~VCMPacketRequestCallback() {}
  virtual int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) = 0;
};

// Receive side only; its operations land with the receive side.
class VCMRenderBufferSizeCallback {
 public:
  virtual ~VCMRenderBufferSizeCallback() {}
  virtual void RenderBufferSizeMs(int buffer_size_ms) = 0;
};

}  // namespace KovraRTC
