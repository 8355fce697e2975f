// Process-wide settings the video engine sets and video coding and video
// transport read, and the rebuilt-frame receiver that the transport's packet
// FEC decoder hands frames to and the video engine's unpacker implements.
#pragma once

#include <atomic>
#include <cstdint>

namespace KovraRTC {

// true: the private packet mode (the default); false: standard RTP.
extern std::atomic<bool> g_tv_fec;
// 1 in live broadcast ("applicationMode" of the profile).
extern std::atomic<int> gApplicationMode;
// "videoStreamType" of the profile (default 0).
extern std::atomic<int> gVideoStreamType;
// Network types last learned (2 at start; 3 marks a weak network).
extern std::atomic<int> gLocalNetworkType;
extern std::atomic<int> gRemoteNetworkType;

enum PrivateFrameCodec : int { kPrivateCodecVp8 = 1, kPrivateCodecH264 = 2 };

// What comes with a rebuilt private-mode frame.
struct PrivateFrameHeader {
  bool marker = true;
  uint8_t payload_type = 100;  // 100 VP8, 107 H.264
  uint32_t timestamp = 0;
  uint8_t rotation = 0;        // quarter turns
  bool is_first_packet = true;
  bool key_frame = false;      // always delta: the decoder finds out
  PrivateFrameCodec codec = kPrivateCodecVp8;
  // VP8: picture id, TL0 index and temporal index unset.
  int16_t picture_id = -1;
  int16_t tl0_pic_idx = -1;
  uint8_t temporal_idx = 255;
  uint32_t frame_number = 0;
  int64_t complete_time_ms = -1;
};

// The video engine's unpacker: takes each rebuilt frame of a user on that
// user's "videoDecodeThread".
class IRebuiltFrameReceiver {
 public:
  virtual int OnReceivedPayloadData(uint32_t user_id, const uint8_t* frame, int length,
                                    const PrivateFrameHeader& header, int stream_flag) = 0;
  virtual ~IRebuiltFrameReceiver() {}
};

}  // namespace KovraRTC
